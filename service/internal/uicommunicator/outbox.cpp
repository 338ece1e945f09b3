/*
 * Holds outgoing items between the threads that make them and the writer that pops them. Queue
 * state changes under one mutex, and the callbacks run after it is released. An empty Pop marks
 * the writer idle, and the next accepted item or Close takes that mark and wakes it once. The
 * writer must therefore pop until it gets nothing before it sleeps.
 */
#include "uicommunicator/outbox.h"

#include <utility>

namespace velnord::uicommunicator::detail {

Outbox::Outbox(std::size_t maxBatches, std::size_t maxBytes, std::chrono::steady_clock::duration reportInterval,
               std::function<void()> wake, std::function<void()> reportDrops)
    : m_maxBatches(maxBatches),
      m_maxBytes(maxBytes),
      m_reportThrottle(reportInterval),
      m_wake(std::move(wake)),
      m_reportDrops(std::move(reportDrops))
{
}

bool Outbox::PushBatch(PushBatchPtr batch)
{
    if (!batch) return false;
    const std::size_t size = batch->frames.size();
    const std::size_t pushes = batch->pushes;
    bool accepted = false;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        // Both limits must hold: with maxBytes 100 and 80 bytes queued, a batch of 20 fits and one
        // of 21 is refused. Replies count towards neither.
        accepted = m_batches < m_maxBatches && m_bytes + size <= m_maxBytes;
        if (accepted) {
            m_bytes += size;
            ++m_batches;
            m_items.push_back(Item{{}, std::move(batch)});
            wake = std::exchange(m_writerIdle, false);
        } else {
            m_refused = true;
        }
    }
    if (!accepted) {
        dropped(pushes);
        return false;
    }
    if (wake && m_wake) m_wake();
    return true;
}

void Outbox::PushReply(std::string text)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_items.push_back(Item{std::move(text), nullptr});
        wake = std::exchange(m_writerIdle, false);
    }
    if (wake && m_wake) m_wake();
}

void Outbox::CountDropped(std::uint64_t pushes)
{
    if (pushes > 0) dropped(pushes);
}

void Outbox::dropped(std::uint64_t pushes)
{
    m_dropped.fetch_add(pushes, std::memory_order_relaxed);
    // The count has already grown when the throttle withholds a report, so a later TakeDropped
    // includes these pushes.
    if (m_reportThrottle.Allow() && m_reportDrops) m_reportDrops();
}

std::optional<Outbox::Item> Outbox::Pop()
{
    std::lock_guard lock(m_mutex);
    if (m_items.empty()) {
        // Set under the same lock as the emptiness test, so an item pushed right afterwards still
        // wakes the writer.
        m_writerIdle = !m_closed;
        return std::nullopt;
    }
    Item item = std::move(m_items.front());
    m_items.pop_front();
    if (item.batch) {
        m_bytes -= item.batch->frames.size();
        --m_batches;
        // Only a batch frees room, so taking a reply leaves the refused state as it is.
        m_refused = false;
    }
    return item;
}

void Outbox::Close()
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_closed = true;
        m_items.clear();
        m_bytes = 0;
        m_batches = 0;
        wake = std::exchange(m_writerIdle, false);
    }
    if (wake && m_wake) m_wake();
}

bool Outbox::Full() const
{
    std::lock_guard lock(m_mutex);
    return m_refused || m_closed;
}

bool Outbox::Closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

}  // namespace velnord::uicommunicator::detail
