#pragma once
// The user's own allow and block lists: domain names, each covering itself and every name below it.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace velnord::structs {

// Both lists in their stored form: lower case, no trailing dot, no leading "*.", no duplicates,
// first order kept. JSON (configuration file): "allow_list", "block_list", arrays of strings.
struct UserLists {
    std::vector<std::string> Allow;
    std::vector<std::string> Block;
    friend bool operator==(const UserLists&, const UserLists&) = default;
};

// A shared immutable snapshot; never null once it leaves the configuration store.
using UserListsSnapshot = std::shared_ptr<const UserLists>;

inline constexpr std::size_t kMaxUserListEntries = 2000;
inline constexpr std::size_t kMaxUserListNameLength = 253;

// The stored form of one entry: "*.Example.COM." → "example.com". Fails for anything that is not a
// domain name of 1–253 characters with labels of 1–63 letters, digits, '-' or '_' (the error
// names the entry, cut to 64 bytes so that a hostile entry does not fill the log).
[[nodiscard]] Result<std::string> NormalizeUserListEntry(std::string_view entry);

// A whole list from JSON: an array of at most kMaxUserListEntries strings, each normalised,
// duplicates dropped after normalisation. Any other type, any invalid entry or too many entries
// fail the whole list.
[[nodiscard]] Result<std::vector<std::string>> UserListFromJson(const nlohmann::json& json);

} // namespace velnord::structs
