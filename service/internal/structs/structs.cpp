/*
 * Turns the shared records into JSON and back, packs filter flags into one byte, and measures rule
 * and region lists against size bounds. Decoding works bottom up: a list decoder calls the record
 * decoder for each item, which uses the two typed readers, and the first failure comes back as an
 * Error in place of a partial result. Decoders do not apply the bounds, so a caller that wants
 * them must run the matching check on the decoded list. Nothing here keeps state between calls.
 */
#include "structs/structs.h"

#include <fmt/format.h>

namespace velnord::structs {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Reads an optional boolean member; null or absent leaves `out` unchanged.
bool readBool(const json& obj, const char* key, bool& out)
{
    const auto it = obj.find(key);
    // True means "no type conflict", not "value found", so a caller's default survives a missing
    // key without being reported as an error.
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// Follows the same rule as readBool: false is returned just for a value of the wrong type, and
// `out` is then untouched.
bool readString(const json& obj, const char* key, std::string& out)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

Error typeError(const char* what)
{
    // The text names the target type and not the offending key, for example "json: cannot
    // unmarshal into Region".
    return Error(std::string("json: cannot unmarshal into ") + what);
}

}  // namespace

ordered_json ToJson(const Filters& filters)
{
    ordered_json j = ordered_json::object();
    j["basic"] = filters.Basic;
    j["family"] = filters.Family;
    j["media"] = filters.Media;
    return j;
}

ordered_json ToJson(const Region& region)
{
    ordered_json j = ordered_json::object();
    j["name"] = region.Name;
    j["abbreviation"] = region.Abbreviation;
    j["type"] = region.Type;
    j["checked"] = region.Checked;
    return j;
}

ordered_json ToJson(const ExtraDnsServer& server)
{
    ordered_json j = ordered_json::object();
    j["domain"] = server.Domain;
    j["dns_servers"] = server.DnsServers;
    return j;
}

ordered_json ToJson(const Event& event)
{
    ordered_json j = ordered_json::object();
    j["module"] = event.Module;
    j["level"] = event.Level;
    j["message"] = event.Message;
    // A null Info is written as {}, so "info" is an object in that case too and not null.
    j["info"] = event.Info.is_null() ? ordered_json::object() : ordered_json(event.Info);
    return j;
}

ordered_json ToJson(const ExtraDnsServersList& list)
{
    // Null and empty stay distinct: an unset list becomes null and an empty one [], which
    // RegionsFromJson and ExtraDnsServersFromJson read back as different values.
    if (!list) return nullptr;
    ordered_json j = ordered_json::array();
    for (const auto& s : *list) j.push_back(ToJson(s));
    return j;
}

ordered_json ToJson(const RegionsList& list)
{
    if (!list) return nullptr;
    ordered_json j = ordered_json::array();
    for (const auto& r : *list) j.push_back(ToJson(r));
    return j;
}

Result<Filters> FiltersFromJson(const json& j)
{
    Filters f;
    if (j.is_null()) return f;
    if (!j.is_object()) return typeError("Filters");
    // The || chain stops at the first wrong type; `f` is local, so a half-read record never
    // reaches the caller.
    if (!readBool(j, "basic", f.Basic) || !readBool(j, "family", f.Family) || !readBool(j, "media", f.Media))
        return typeError("Filters");
    return f;
}

Result<Region> RegionFromJson(const json& j)
{
    Region r;
    if (j.is_null()) return r;
    if (!j.is_object()) return typeError("Region");
    if (!readString(j, "name", r.Name) || !readString(j, "abbreviation", r.Abbreviation) ||
        !readString(j, "type", r.Type) || !readBool(j, "checked", r.Checked))
        return typeError("Region");
    return r;
}

Result<ExtraDnsServer> ExtraDnsServerFromJson(const json& j)
{
    ExtraDnsServer s;
    if (j.is_null()) return s;
    if (!j.is_object()) return typeError("ExtraDnsServer");
    if (!readString(j, "domain", s.Domain)) return typeError("ExtraDnsServer");
    const auto it = j.find("dns_servers");
    // A missing or null "dns_servers" leaves the vector empty and is no error.
    if (it != j.end() && !it->is_null()) {
        if (!it->is_array()) return typeError("ExtraDnsServer");
        for (const auto& item : *it) {
            if (item.is_null()) {
                // A null item becomes an empty string instead of being skipped, so ["a", null]
                // gives two servers.
                s.DnsServers.emplace_back();
                continue;
            }
            if (!item.is_string()) return typeError("ExtraDnsServer");
            s.DnsServers.push_back(item.get<std::string>());
        }
    }
    return s;
}

Result<ExtraDnsServersList> ExtraDnsServersFromJson(const json& j)
{
    if (j.is_null()) return ExtraDnsServersList{};
    if (!j.is_array()) return typeError("[]ExtraDnsServer");
    auto list = std::make_shared<ExtraDnsServersConfiguration>();
    list->reserve(j.size());
    for (const auto& item : j) {
        auto s = ExtraDnsServerFromJson(item);
        // One bad item drops the whole list. A null item is not bad: [null] gives a list with one
        // default record.
        if (!s) return s.GetError();
        list->push_back(std::move(*s));
    }
    // The pointer converts to one to const here, so holders of the snapshot cannot alter it
    // through this type.
    return ExtraDnsServersList(std::move(list));
}

Result<RegionsList> RegionsFromJson(const json& j)
{
    if (j.is_null()) return RegionsList{};
    if (!j.is_array()) return typeError("[]Region");
    auto list = std::make_shared<RegionsConfiguration>();
    list->reserve(j.size());
    for (const auto& item : j) {
        auto r = RegionFromJson(item);
        if (!r) return r.GetError();
        list->push_back(std::move(*r));
    }
    return RegionsList(std::move(list));
}

// Basic and Media together give 4 | 1 = 5; FiltersFromMask must use the same bits.
std::uint8_t BitMask(const Filters& filters)
{
    std::uint8_t mask = 0;
    if (filters.Media) mask |= 1;
    if (filters.Family) mask |= 2;
    if (filters.Basic) mask |= 4;
    return mask;
}

Filters FiltersFromMask(std::uint8_t mask)
{
    // The values fill the fields by position (Basic, Family, Media), so reordering the struct
    // would swap filters without a compile error. Mask 5 gives Basic and Media.
    return Filters{(mask & 4) != 0, (mask & 2) != 0, (mask & 1) != 0};
}

namespace {

// Alternatives of the brace groups in `pattern`: each group counts its comma-separated branches.
// Escaped characters and characters inside a "[...]" set do not count.
std::size_t braceAlternatives(std::string_view pattern)
{
    // The count is a sum over all groups, nested ones included: "{a,b{c,d}}" adds one for each of
    // two braces and two commas, giving 4.
    std::size_t total = 0;
    int depth = 0;
    bool inSet = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            // Steps over the escaped character, inside a set as well, so "\]" does not close it. A
            // trailing backslash just ends the loop.
            ++i;
        } else if (inSet) {
            if (c == ']') inSet = false;
        } else if (c == '[') {
            inSet = true;
        } else if (c == '{') {
            ++depth;
            ++total;
        } else if (c == '}' && depth > 0) {
            // Needs an open group, so a stray '}' cannot push the depth below zero.
            --depth;
        } else if (c == ',' && depth > 0) {
            ++total;
        }
    }
    return total;
}

} // namespace

Status CheckExtraDnsServersBounds(const ExtraDnsServersConfiguration& list, const ExtraDnsServersBounds& bounds)
{
    // Limits are inclusive: with the defaults 256 rules pass and 257 fail. The length test comes
    // before the brace count, so an overlong pattern is never scanned.
    if (list.size() > bounds.maxRules)
        return Error(fmt::format("too many rules: {} > {}", list.size(), bounds.maxRules));
    for (const auto& rule : list) {
        if (rule.Domain.size() > bounds.maxPatternBytes)
            return Error(fmt::format("pattern too long: {} bytes > {}", rule.Domain.size(), bounds.maxPatternBytes));
        if (const auto alternatives = braceAlternatives(rule.Domain); alternatives > bounds.maxAlternatives)
            return Error(
                fmt::format("too many alternatives in a pattern: {} > {}", alternatives, bounds.maxAlternatives));
    }
    return Status::Ok();
}

Status CheckRegionsBounds(const RegionsConfiguration& list, const RegionsBounds& bounds)
{
    if (list.size() > bounds.maxRegions)
        return Error(fmt::format("too many regions: {} > {}", list.size(), bounds.maxRegions));
    for (const auto& region : list) {
        // Pairs each field's name with a pointer to its text, so one loop covers all three without
        // copying strings, and the error can say which field failed.
        for (const auto& [what, text] :
             {std::pair{"name", &region.Name}, std::pair{"abbreviation", &region.Abbreviation},
              std::pair{"type", &region.Type}}) {
            if (text->size() > bounds.maxStringBytes)
                return Error(
                    fmt::format("region {} too long: {} bytes > {}", what, text->size(), bounds.maxStringBytes));
        }
    }
    return Status::Ok();
}

}  // namespace velnord::structs
