#pragma once
// The names blocked lately, for the user to see and allow: memory only, never written to disk.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "uicommunicator/interfaces.h"

namespace velnord::statistic {

// Up to `capacity` distinct names, each with how often and when it was last blocked and the union
// of its reasons in the order first seen. A new name beyond the capacity pushes out the one blocked
// longest ago, so a flood of distinct names keeps the store bounded. Thread-safe; Record takes a
// short lock and allocates only for a name not yet held.
class RecentlyBlocked {
public:
    static constexpr std::size_t kDefaultCapacity = 200;
    // Unix seconds.
    using Clock = std::function<std::int64_t()>;

    explicit RecentlyBlocked(std::size_t capacity = kDefaultCapacity, Clock now = {});

    void Record(std::string_view name, const std::vector<std::string>& reasons);
    // Newest first.
    std::vector<uicommunicator::BlockedItem> Items() const;
    void Clear();

private:
    const std::size_t m_capacity;
    const Clock m_now;
    mutable std::mutex m_mutex;
    std::list<uicommunicator::BlockedItem> m_items; // most recently blocked first
    std::unordered_map<std::string_view, std::list<uicommunicator::BlockedItem>::iterator>
        m_index; // views into m_items
};

} // namespace velnord::statistic
