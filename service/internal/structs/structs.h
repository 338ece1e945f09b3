#pragma once
// Records shared by the configuration file, the proxy and the control channel.

#include <cstdint>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace velnord::structs {

// Filter categories sent to the filtering resolver. JSON: "basic", "family", "media".
struct Filters {
    bool Basic = false;
    bool Family = false;
    bool Media = false;
    friend bool operator==(const Filters&, const Filters&) = default;
};

// A continent or country with its blocked state. Two regions are the same only when all four
// fields are equal. JSON: "name", "abbreviation", "type", "checked".
struct Region {
    std::string Name;
    std::string Abbreviation;
    std::string Type;  // "continent" for a continent
    bool Checked = false;
    friend bool operator==(const Region&, const Region&) = default;
    friend auto operator<=>(const Region&, const Region&) = default;
};

// A split-DNS rule: a glob pattern and the servers that answer names matching it.
// JSON: "domain", "dns_servers".
struct ExtraDnsServer {
    std::string Domain;
    std::vector<std::string> DnsServers;
    friend bool operator==(const ExtraDnsServer&, const ExtraDnsServer&) = default;
};

using ExtraDnsServersConfiguration = std::vector<ExtraDnsServer>;
using RegionsConfiguration = std::vector<Region>;

// Lists are shared immutable snapshots; a null pointer is a list that was never set (JSON null).
using ExtraDnsServersList = std::shared_ptr<const ExtraDnsServersConfiguration>;
using RegionsList = std::shared_ptr<const RegionsConfiguration>;

using EventLevel = std::string;

// One event of the in-process bus. JSON keys in this order: "module", "level", "message", "info".
struct Event {
    std::string Module;
    EventLevel Level;
    std::string Message;
    nlohmann::json Info = nlohmann::json::object();  // keys sorted (std::map)
};

// JSON forms. Encoders write keys in the order of the fields above. Decoders are strict: a known
// key holding a value of the wrong type fails the whole decode; null leaves the zero value; unknown
// keys are ignored.
nlohmann::ordered_json ToJson(const Filters& filters);
nlohmann::ordered_json ToJson(const Region& region);
nlohmann::ordered_json ToJson(const ExtraDnsServer& server);
nlohmann::ordered_json ToJson(const Event& event);
// A list as a JSON array, or null for a list that was never set.
nlohmann::ordered_json ToJson(const ExtraDnsServersList& list);
nlohmann::ordered_json ToJson(const RegionsList& list);

Result<Filters> FiltersFromJson(const nlohmann::json& json);
Result<Region> RegionFromJson(const nlohmann::json& json);
Result<ExtraDnsServer> ExtraDnsServerFromJson(const nlohmann::json& json);
// JSON null gives a null list; an array gives a (possibly empty) list; anything else fails.
Result<ExtraDnsServersList> ExtraDnsServersFromJson(const nlohmann::json& json);
Result<RegionsList> RegionsFromJson(const nlohmann::json& json);

// Bounds of the split-DNS rules the service accepts. Every query is matched against every rule, so
// an unbounded list (or a pattern with thousands of brace alternatives) would slow down all DNS.
struct ExtraDnsServersBounds {
    std::size_t maxRules = 256;
    std::size_t maxPatternBytes = 253; // the longest domain name
    std::size_t maxAlternatives = 32;  // brace alternatives ("{a,b}" counts 2) in one pattern
};
// Fails with the first bound the list passes ("too many rules: 300 > 256", ...).
Status CheckExtraDnsServersBounds(const ExtraDnsServersConfiguration& list, const ExtraDnsServersBounds& bounds = {});

// Bounds of the regions a client may store: the application keeps one entry per continent and
// country it shows, with short names; anything beyond only grows config.ini.
struct RegionsBounds {
    std::size_t maxRegions = 64;
    std::size_t maxStringBytes = 64; // each of name, abbreviation and type, in UTF-8
};
// Ok within `bounds`; else why not ("too many regions: 65 > 64", "region name too long: ...").
Status CheckRegionsBounds(const RegionsConfiguration& list, const RegionsBounds& bounds = {});

// The filter byte sent to the resolver: media 1, family 2, basic 4.
std::uint8_t BitMask(const Filters& filters);
// Filters from a byte: basic from 4, family from 2, media from 1; other bits ignored.
Filters FiltersFromMask(std::uint8_t mask);

}  // namespace velnord::structs
