#pragma once
// The outgoing queue of one control connection: replies and batches of pushes in the order they
// were made, drained by the connection's writer.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "uicommunicator/pushbatcher.h"
#include "util/throttle.h"

namespace velnord::uicommunicator::detail {

// PushBatch() may be called from any thread and never waits for the connection: a batch that does
// not fit (by queued batches or bytes) is dropped, and its pushes are counted. Replies are always
// queued, since their number is bounded by the reader, which waits for each reply to be written.
// The two callbacks run on the calling thread without the queue's lock, and must only post work
// elsewhere (never log, never write): `wake` when an item arrives while the writer sleeps (at most
// once per sleep), and `reportDrops` when pushes were dropped and no report was asked for within
// the report interval.
class Outbox {
public:
    // A reply (text, newline included) or a batch of pushes (batch set).
    struct Item {
        std::string text;
        PushBatchPtr batch;
        bool reply() const { return !batch; }
    };

    Outbox(std::size_t maxBatches, std::size_t maxBytes, std::chrono::steady_clock::duration reportInterval,
           std::function<void()> wake, std::function<void()> reportDrops);

    // Queues a batch of pushes, shared with other connections. False when dropped (or closed).
    bool PushBatch(PushBatchPtr batch);
    void PushReply(std::string text);
    // True from a refused batch until the writer takes one: the connection reads nothing now.
    bool Full() const;
    // Counts pushes dropped before they reached this queue.
    void CountDropped(std::uint64_t pushes);

    // Writer side: the oldest item, or nothing, after which the next item wakes the writer.
    std::optional<Item> Pop();
    // Ends the queue: drops what is queued and ignores later items; wakes a sleeping writer.
    void Close();
    bool Closed() const;

    // Drops counted since the last call.
    std::uint64_t TakeDropped() { return m_dropped.exchange(0); }

    // While set, event pushes of this connection are held back (see SessionState).
    std::atomic<bool> suppressEvents{false};

private:
    void dropped(std::uint64_t pushes);

    const std::size_t m_maxBatches;
    const std::size_t m_maxBytes;
    util::Throttle m_reportThrottle;
    const std::function<void()> m_wake;
    const std::function<void()> m_reportDrops;

    mutable std::mutex m_mutex;
    std::deque<Item> m_items;
    std::size_t m_batches = 0;  // batches among m_items
    std::size_t m_bytes = 0;    // of the batches
    bool m_writerIdle = false;
    bool m_refused = false;
    bool m_closed = false;
    std::atomic<std::uint64_t> m_dropped{0};
};

}  // namespace velnord::uicommunicator::detail
