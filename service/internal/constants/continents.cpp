/*
 * Turns checked continent regions into names, names into a bit mask, and a single table bit back
 * into a region, with AllContinents linking names and bits.
 */
#include "constants/continents.h"

namespace velnord::constants {

std::vector<std::string> Continents(const structs::RegionsConfiguration& regions)
{
    std::vector<std::string> names;
    for (const auto& region : regions)
        if (region.Checked && region.Type == "continent") names.push_back(region.Name);
    return names;
}

std::uint8_t ContinentsMask(const std::vector<std::string>& names)
{
    std::uint8_t mask = 0;
    // Names missing from the table add no bits, and duplicates change nothing because bits are
    // combined with OR.
    for (const auto& name : names)
        for (const auto& continent : AllContinents)
            if (continent.Name == name) mask = static_cast<std::uint8_t>(mask | continent.Bit);
    return mask;
}

std::optional<structs::Region> ContinentFromUint8(std::uint8_t bit)
{
    for (const auto& continent : AllContinents)
        if (continent.Bit == bit)
            return structs::Region{std::string(continent.Name), std::string(continent.Abbreviation), "continent", false};
    return std::nullopt;
}

}  // namespace velnord::constants
