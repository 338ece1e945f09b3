#include "uicommunicator/outbox.h"

#include <utility>

namespace velnord::uicommunicator::detail {

Outbox::Outbox(std::size_t maxItems, std::size_t maxBytes, std::chrono::steady_clock::duration reportInterval,
               std::function<void()> wake, std::function<void()> reportDrops)
    : m_maxItems(maxItems),
      m_maxBytes(maxBytes),
      m_reportThrottle(reportInterval),
      m_wake(std::move(wake)),
      m_reportDrops(std::move(reportDrops))
{
}

bool Outbox::pushText(std::string text, bool reply)
{
    bool wake = false;
    bool fits = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        fits = reply || (m_items.size() < m_maxItems && m_bytes + text.size() <= m_maxBytes);
        if (fits) {
            m_bytes += text.size();
            m_items.push_back(Item{std::move(text), reply});
            if (reply) ++m_replies;
            wake = std::exchange(m_writerIdle, false) || reply;
            if (m_items.size() >= m_maxItems || m_bytes >= m_maxBytes) m_full.store(true, std::memory_order_relaxed);
        }
    }
    if (!fits) return dropped();
    if (wake && m_wake) m_wake();
    return true;
}

bool Outbox::dropped()
{
    m_dropped.fetch_add(1, std::memory_order_relaxed);
    if (m_reportThrottle.Allow() && m_reportDrops) m_reportDrops();
    return false;
}

std::optional<Outbox::Item> Outbox::Pop()
{
    std::lock_guard lock(m_mutex);
    if (m_items.empty()) {
        m_writerIdle = !m_closed;
        return std::nullopt;
    }
    Item item = std::move(m_items.front());
    m_items.pop_front();
    m_bytes -= item.text.size();
    if (item.reply) --m_replies;
    m_full.store(m_items.size() >= m_maxItems || m_bytes >= m_maxBytes, std::memory_order_relaxed);
    return item;
}

std::size_t Outbox::Pending() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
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
        m_replies = 0;
        wake = std::exchange(m_writerIdle, false);
    }
    if (wake && m_wake) m_wake();
}

bool Outbox::ReplyQueued() const
{
    std::lock_guard lock(m_mutex);
    return m_replies > 0;
}

bool Outbox::Closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

}  // namespace velnord::uicommunicator::detail
