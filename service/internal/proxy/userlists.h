#pragma once
// The user's allow and block lists as the query path asks them: one hash lookup per label of the
// query name, longest entry first.

#include <bitset>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "proxy/snapshotcache.h"
#include "structs/userlists.h"

namespace velnord::proxy {

enum class ListVerdict { None, Allow, Block };

struct ListMatch {
    ListVerdict verdict = ListVerdict::None;
    std::string_view entry; // the deciding entry; valid while the matcher lives
};

// The compiled form of one lists snapshot. An entry covers its name and every name below it; the
// entry with the most labels that equals the name or is a parent of it decides, and an entry in
// both lists allows. Immutable once built, so any thread may call Match.
class UserListMatcher {
public:
    explicit UserListMatcher(structs::UserListsSnapshot lists);

    // `name`: lower case, without a trailing dot (see LowerCaseName). Costs one pass over the
    // name plus one hash lookup per suffix whose label count some entry has; allocates nothing.
    ListMatch Match(std::string_view name) const;
    bool Empty() const { return m_entries.empty(); }
    const structs::UserListsSnapshot& Source() const { return m_source; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    structs::UserListsSnapshot m_source; // owns the text the keys point into
    std::unordered_map<std::string_view, ListVerdict, Hash, std::equal_to<>> m_entries;
};

// The matcher of the current lists, rebuilt only when their snapshot changes.
using UserListCache = SnapshotCache<UserListMatcher, structs::UserListsSnapshot>;

// `name` (presentation text of a question name, trailing dot optional) in ASCII lower case without
// its trailing dot, written over `out` so that its capacity is reused.
void LowerCaseName(std::string_view name, std::string& out);

} // namespace velnord::proxy
