#pragma once
// The continents the filtering resolver knows, each as one bit of a byte, and the conversions
// between the user's region list and the bytes carried in EDNS0 options 20.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "structs/structs.h"

namespace velnord::constants {

struct Continent {
    std::string_view Name;
    std::string_view Abbreviation;
    std::uint8_t Bit;
};

// Fixed at build time; the bit value 128 belongs to no continent.
inline constexpr std::array<Continent, 7> AllContinents{{
    {"Africa", "AF", 1},
    {"Antarctica", "AN", 2},
    {"Asia", "AS", 4},
    {"Europe", "EU", 8},
    {"North America", "NA", 16},
    {"Oceania", "OC", 32},
    {"South America", "SA", 64},
}};

// Names of the checked entries whose type is exactly "continent", in list order, duplicates kept.
// Countries and unchecked entries are left out; the names are not checked against the table.
std::vector<std::string> Continents(const structs::RegionsConfiguration& regions);

// Bitwise OR of the bits of the names found in AllContinents (exact, case-sensitive);
// unknown names add nothing.
std::uint8_t ContinentsMask(const std::vector<std::string>& names);

// The continent whose bit equals `bit` exactly, as a region of type "continent", not checked.
// Nothing for 0, 128 or a byte with several bits set.
std::optional<structs::Region> ContinentFromUint8(std::uint8_t bit);

}  // namespace velnord::constants
