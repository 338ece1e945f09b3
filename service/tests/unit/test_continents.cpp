/*
 * Checks the conversions between continent names, a one-byte mask with one bit per continent, and
 * Region values. Two value tables drive parameterised tests, one from names to mask and one from
 * bit to region. The last test filters a region list into names and feeds those names to the mask
 * function.
 */
#include <gtest/gtest.h>

#include "constants/continents.h"

using namespace velnord;
using structs::Region;

struct MaskCase {
    std::vector<std::string> names;
    std::uint8_t mask;
};

class ContinentsMaskTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ContinentsMaskTable, OrsTheBitsOfKnownNamesOnly)
{
    EXPECT_EQ(constants::ContinentsMask(GetParam().names), GetParam().mask);
}

// Bits are combined with OR: Europe 8 and Asia 4 give 12, Europe twice is still 8, and an unknown
// name adds nothing. All seven names set the low seven bits, 127.
INSTANTIATE_TEST_SUITE_P(Continents, ContinentsMaskTable,
                         ::testing::Values(MaskCase{{}, 0}, MaskCase{{"Europe", "Asia"}, 12},
                                           MaskCase{{"europe"}, 0},  // case-sensitive
                                           MaskCase{{"Europe", "Europe"}, 8},
                                           MaskCase{{"Atlantis", "South America"}, 64},
                                           MaskCase{{"Africa", "Antarctica", "Asia", "Europe", "North America",
                                                     "Oceania", "South America"},
                                                    127}));

struct ByteCase {
    std::uint8_t bit;
    std::optional<Region> region;
};

class ContinentFromByteTable : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ContinentFromByteTable, MatchesExactlyOneBit)
{
    EXPECT_EQ(constants::ContinentFromUint8(GetParam().bit), GetParam().region);
}

// 24 is 8 | 16, two continents at once, so it has no region. 128 is a single bit but belongs to no
// continent.
INSTANTIATE_TEST_SUITE_P(Continents, ContinentFromByteTable,
                         ::testing::Values(ByteCase{16, Region{"North America", "NA", "continent", false}},
                                           ByteCase{1, Region{"Africa", "AF", "continent", false}},
                                           ByteCase{64, Region{"South America", "SA", "continent", false}},
                                           ByteCase{24, std::nullopt}, ByteCase{0, std::nullopt},
                                           ByteCase{128, std::nullopt}, ByteCase{255, std::nullopt}));

TEST(Continents, OnlyCheckedContinentsInListOrder)
{
    // An entry passes when its type is exactly "continent" and its last field is true. Names
    // aren't checked and repeats stay, so "europe" passes here but adds nothing to the mask.
    const structs::RegionsConfiguration regions{
        {"France", "FR", "country", true},   {"Europe", "EU", "continent", true},
        {"Asia", "AS", "continent", false},  {"europe", "EU", "continent", true},
        {"Europe", "EU", "Continent", true}, {"Europe", "EU", "continent", true},
    };
    const auto names = constants::Continents(regions);
    EXPECT_EQ(names, (std::vector<std::string>{"Europe", "europe", "Europe"}));
    EXPECT_EQ(constants::ContinentsMask(names), 8);
}
