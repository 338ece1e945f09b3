#pragma once
// The outgoing queue of one control connection: replies and pushes in the order they were made,
// drained by the connection's writer.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "util/throttle.h"

namespace velnord::uicommunicator::detail {

// Push() may be called from any thread and never waits for the connection: a push that does not
// fit (by count or bytes) is dropped and counted. Replies are always queued, since their number is
// bounded by the reader, which waits for each reply to be written. The two callbacks run on the
// pushing thread without the queue's lock, and must only post work elsewhere (never log, never
// write): `wake` when a push arrives while the writer sleeps (at most once per sleep) and for
// every reply (which ends the writer's wait for more pushes, see ReplyQueued), and
// `reportDrops` when pushes were dropped and no report was asked for within the report interval.
class Outbox {
public:
    struct Item {
        std::string text;
        bool reply = false;
    };

    Outbox(std::size_t maxItems, std::size_t maxBytes, std::chrono::steady_clock::duration reportInterval,
           std::function<void()> wake, std::function<void()> reportDrops);

    // Queues a push made by `make` (called only when there is room). False when dropped.
    template <typename Make>
    bool Push(Make&& make)
    {
        if (m_full.load(std::memory_order_relaxed)) return dropped();
        return pushText(std::forward<Make>(make)(), false);
    }
    void PushReply(std::string text) { (void)pushText(std::move(text), true); }

    // Writer side: the oldest item, or nothing, after which the next push wakes the writer.
    std::optional<Item> Pop();
    // Items queued now (a hint for the writer: more may arrive at any time).
    std::size_t Pending() const;
    // True while a reply is queued: the writer must not hold back then.
    bool ReplyQueued() const;
    // Ends the queue: drops what is queued and ignores later pushes; wakes a sleeping writer.
    void Close();
    bool Closed() const;

    // Drops counted since the last call.
    std::uint64_t TakeDropped() { return m_dropped.exchange(0); }

    // While set, event pushes of this connection are held back (see SessionState).
    std::atomic<bool> suppressEvents{false};

private:
    bool pushText(std::string text, bool reply);
    bool dropped();

    const std::size_t m_maxItems;
    const std::size_t m_maxBytes;
    util::Throttle m_reportThrottle;
    const std::function<void()> m_wake;
    const std::function<void()> m_reportDrops;

    mutable std::mutex m_mutex;
    std::deque<Item> m_items;
    std::size_t m_bytes = 0;
    std::size_t m_replies = 0;  // replies among m_items
    bool m_writerIdle = false;
    bool m_closed = false;
    std::atomic<bool> m_full{false};
    std::atomic<std::uint64_t> m_dropped{0};
};

}  // namespace velnord::uicommunicator::detail
