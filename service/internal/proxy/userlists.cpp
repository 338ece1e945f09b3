/*
 * Merges the block and allow lists into one hash map, then judges a name, already normalized by
 * LowerCaseName, by looking up the name and its parents in turn.
 */
#include "proxy/userlists.h"

#include <algorithm>

namespace velnord::proxy {

UserListMatcher::UserListMatcher(structs::UserListsSnapshot lists) : m_source(std::move(lists))
{
    if (!m_source) return;
    m_entries.reserve(m_source->Allow.size() + m_source->Block.size());
    for (const auto& entry : m_source->Block)
        m_entries.emplace(entry, ListVerdict::Block);
    // An entry in both lists allows.
    for (const auto& entry : m_source->Allow)
        m_entries.insert_or_assign(std::string_view(entry), ListVerdict::Allow);
}

ListMatch UserListMatcher::Match(std::string_view name) const
{
    if (m_entries.empty()) return {};
    // For "a.b.com" the keys tried are "a.b.com", "b.com" and "com"; the first hit has the most
    // labels, so it decides.
    while (!name.empty()) {
        if (const auto it = m_entries.find(name); it != m_entries.end()) return {it->second, it->first};
        const auto dot = name.find('.');
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    return {};
}

void LowerCaseName(std::string_view name, std::string& out)
{
    // Only one dot is removed, so "." becomes empty, which Match never looks up.
    if (name.ends_with('.')) name.remove_suffix(1);
    out.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

} // namespace velnord::proxy
