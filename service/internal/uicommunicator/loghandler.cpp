/*
 * Passes log records to at most one receiver; an atomic flag mirrors whether one is set, so
 * logging without a receiver takes no lock.
 */
#include "uicommunicator/loghandler.h"

namespace velnord::uicommunicator {

void LogHandler::Log(const log::Record& record)
{
    if (!m_hasReceiver.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(m_mutex);
    // Tested again because Unsubscribe may have run between the flag check and the lock.
    if (m_fn) m_fn(record);
}

bool LogHandler::Enabled(log::Level) const
{
    return m_hasReceiver.load(std::memory_order_relaxed);
}

void LogHandler::Subscribe(Receiver receiver)
{
    std::lock_guard lock(m_mutex);
    m_fn = std::move(receiver);
    m_hasReceiver.store(static_cast<bool>(m_fn), std::memory_order_relaxed);
}

void LogHandler::Unsubscribe()
{
    // Log calls the receiver under this lock, so the old receiver is no longer running once this
    // returns.
    std::lock_guard lock(m_mutex);
    m_fn = nullptr;
    m_hasReceiver.store(false, std::memory_order_relaxed);
}

std::shared_ptr<LogHandler> NewLogHandler()
{
    static const auto handler = std::make_shared<LogHandler>();
    return handler;
}

}  // namespace velnord::uicommunicator
