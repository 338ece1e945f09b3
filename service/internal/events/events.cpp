/*
 * Keeps callbacks in a map by random id under a shared mutex; Publish copies the callback pointers
 * under the shared lock and calls them after releasing it, so a callback may itself subscribe or
 * unsubscribe without deadlocking.
 */
#include "events/events.h"

#include <mutex>
#include <vector>

namespace velnord::events {

void Subscription::Unsubscribe()
{
    if (auto ctl = m_ctl.lock()) ctl->Unsubscribe(m_id);
}

std::shared_ptr<Controller> Controller::New()
{
    return std::shared_ptr<Controller>(new Controller());
}

Subscription Controller::Subscribe(Callback callback)
{
    const Uuid id = Uuid::NewRandom();
    {
        std::unique_lock lock(m_mutex);
        m_subs.emplace(id, std::make_shared<const Callback>(std::move(callback)));
        // Stored under the lock so the count follows the map's changes in order; Publish reads it
        // through Wanted() before taking the lock.
        m_count.store(m_subs.size(), std::memory_order_relaxed);
    }
    return Subscription(id, weak_from_this());
}

void Controller::Unsubscribe(const Uuid& id)
{
    std::unique_lock lock(m_mutex);
    m_subs.erase(id);
    m_count.store(m_subs.size(), std::memory_order_relaxed);
}

void Controller::Publish(EventPtr event)
{
    if (!event || !Wanted()) return;
    std::vector<std::shared_ptr<const Callback>> callbacks;
    {
        std::shared_lock lock(m_mutex);
        if (m_subs.empty()) return;
        callbacks.reserve(m_subs.size());
        for (const auto& [id, fn] : m_subs) callbacks.push_back(fn);
    }
    for (const auto& fn : callbacks) (*fn)(event);
}

}  // namespace velnord::events
