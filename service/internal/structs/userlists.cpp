/*
 * Brings domain names to a single stored form and refuses text that is not one. UserListFromJson
 * passes each string through NormalizeUserListEntry and compares the results, so different
 * spellings of a name count as duplicates. The first failure ends the whole list.
 */
#include "structs/userlists.h"

#include <unordered_set>

#include <fmt/format.h>

namespace velnord::structs {

namespace {

bool labelChar(char c)
{
    // Capitals fail here, so the caller must lower the letter first.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string shown(std::string_view entry)
{
    constexpr std::size_t kShown = 64;
    std::string out;
    // Replacing bytes outside printable ASCII keeps line breaks out of the error text.
    for (const char c : entry.substr(0, kShown))
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (entry.size() > kShown) out += "...";
    return out;
}

} // namespace

Result<std::string> NormalizeUserListEntry(std::string_view entry)
{
    // Strips one prefix and one dot at most, before the length test: "*." becomes empty and fails,
    // "*.*.a" fails on the remaining '*'.
    if (entry.starts_with("*.")) entry.remove_prefix(2);
    if (entry.ends_with('.')) entry.remove_suffix(1);
    if (entry.empty() || entry.size() > kMaxUserListNameLength)
        return Error(fmt::format("invalid domain name \"{}\": length {} not in 1..{}", shown(entry), entry.size(),
                                 kMaxUserListNameLength));
    std::string name;
    name.reserve(entry.size());
    std::size_t label = 0;
    for (const char raw : entry) {
        const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
        if (c == '.') {
            if (label == 0) return Error(fmt::format("invalid domain name \"{}\": empty label", shown(entry)));
            label = 0;
        } else if (!labelChar(c)) {
            return Error(fmt::format("invalid domain name \"{}\": character not allowed", shown(entry)));
        } else if (++label > 63) {
            return Error(fmt::format("invalid domain name \"{}\": label longer than 63", shown(entry)));
        }
        name += c;
    }
    // The loop checks a label when its dot arrives, so the last one is checked here; "a.." reaches
    // this as "a.".
    if (label == 0) return Error(fmt::format("invalid domain name \"{}\": empty label", shown(entry)));
    return name;
}

Result<std::vector<std::string>> UserListFromJson(const nlohmann::json& json)
{
    if (!json.is_array()) return Error(fmt::format("list is {}, not an array", json.type_name()));
    // Counts items before duplicates are dropped.
    if (json.size() > kMaxUserListEntries)
        return Error(fmt::format("too many entries: {} > {}", json.size(), kMaxUserListEntries));
    std::vector<std::string> out;
    out.reserve(json.size());
    std::unordered_set<std::string> seen;
    for (const auto& item : json) {
        if (!item.is_string()) return Error(fmt::format("entry is {}, not a string", item.type_name()));
        auto name = NormalizeUserListEntry(item.get_ref<const std::string&>());
        if (!name) return name.GetError();
        // The set takes a copy, which leaves the name intact for the move: ["*.A.com", "a.com."]
        // stores one "a.com".
        if (seen.insert(*name).second) out.push_back(std::move(*name));
    }
    return out;
}

} // namespace velnord::structs
