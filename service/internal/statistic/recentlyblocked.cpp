/*
 * Keeps a bounded, recency-ordered list of blocked names, with a hash index from each name to its
 * list node so that a repeat is found and moved to the front without a scan.
 */
#include "statistic/recentlyblocked.h"
#include "util/unixtime.h"

#include <algorithm>

namespace velnord::statistic {

namespace {

// Reasons come from a fixed vocabulary (three filters, seven continents, "user"); the cap only
// guards against a caller that does not keep to it.
constexpr std::size_t kMaxReasons = 16;

} // namespace

// At least one place is kept, so a full list in Record has a last item to evict.
RecentlyBlocked::RecentlyBlocked(std::size_t capacity, Clock now)
    : m_capacity(std::max<std::size_t>(capacity, 1)), m_now(now ? std::move(now) : Clock(util::UnixNow))
{
}

void RecentlyBlocked::Record(std::string_view name, const std::vector<std::string>& reasons)
{
    const std::int64_t now = m_now();
    std::lock_guard lock(m_mutex);
    auto it = m_index.find(name);
    if (it == m_index.end()) {
        if (m_items.size() >= m_capacity) {
            // The index entry goes first: its key is a view into the item that pop_back destroys.
            m_index.erase(m_items.back().name);
            m_items.pop_back();
        }
        m_items.push_front({std::string(name), 0, now, {}});
        it = m_index.emplace(m_items.front().name, m_items.begin()).first;
    } else {
        // Splicing relinks the node without moving it, so the stored iterator and the key's view
        // stay valid.
        m_items.splice(m_items.begin(), m_items, it->second);
    }
    auto& item = *it->second;
    ++item.count;
    item.last = now;
    for (const auto& reason : reasons)
        if (item.reasons.size() < kMaxReasons &&
            std::find(item.reasons.begin(), item.reasons.end(), reason) == item.reasons.end())
            item.reasons.push_back(reason);
}

std::vector<uicommunicator::BlockedItem> RecentlyBlocked::Items() const
{
    std::lock_guard lock(m_mutex);
    return {m_items.begin(), m_items.end()};
}

void RecentlyBlocked::Clear()
{
    std::lock_guard lock(m_mutex);
    m_index.clear();
    m_items.clear();
}

} // namespace velnord::statistic
