#pragma once
// The in-process event bus: the proxy publishes one event per resolved query; control-channel
// connections subscribe callbacks that push events to the user interface.
//
// An event travels as a shared, immutable object: every subscriber receives the same pointer and
// may keep it (the control channel queues it and formats it later, off the publisher's thread).
// Publish() runs every callback on the publisher's thread and returns when all have returned, so
// callbacks must be quick (keep the pointer, never format or write). Subscribe, Unsubscribe and
// Publish may run concurrently: a subscription added during a publication may miss that event, and
// one removed during a publication may still receive it once.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>

#include "structs/structs.h"
#include "util/uuid.h"

namespace velnord::events {

using EventPtr = std::shared_ptr<const structs::Event>;
using Callback = std::function<void(const EventPtr&)>;

class Controller;

// A subscriber's handle. Unsubscribe() is idempotent; dropping the handle does not unsubscribe.
class Subscription {
public:
    Subscription() = default;
    Uuid ID() const { return m_id; }
    void Unsubscribe();

private:
    friend class Controller;
    Subscription(Uuid id, std::weak_ptr<Controller> ctl) : m_id(id), m_ctl(std::move(ctl)) {}
    Uuid m_id;
    std::weak_ptr<Controller> m_ctl;
};

// Publishing side, used by the proxy.
class EventsPublisher {
public:
    virtual ~EventsPublisher() = default;
    virtual void Publish(EventPtr event) = 0;
    // Publishes a shared copy of `event`.
    void Publish(const structs::Event& event) { Publish(std::make_shared<const structs::Event>(event)); }
    // False when nobody would receive an event published now, so the publisher may skip building
    // it. A subscription made concurrently may miss events either way.
    virtual bool Wanted() const { return true; }
};

// Subscribing side, used by the control channel.
class EventsProvider {
public:
    virtual ~EventsProvider() = default;
    virtual Subscription Subscribe(Callback callback) = 0;
};

class Controller final : public EventsPublisher, public EventsProvider, public std::enable_shared_from_this<Controller> {
public:
    static std::shared_ptr<Controller> New();

    using EventsPublisher::Publish;
    Subscription Subscribe(Callback callback) override;
    void Publish(EventPtr event) override;
    bool Wanted() const override { return m_count.load(std::memory_order_relaxed) != 0; }
    void Unsubscribe(const Uuid& id);

private:
    Controller() = default;
    std::atomic<std::size_t> m_count{0};  // size of m_subs, read without the lock
    mutable std::shared_mutex m_mutex;
    // Callbacks are held by shared_ptr so a publication can run them after releasing the lock.
    std::map<Uuid, std::shared_ptr<const Callback>> m_subs;
};

}  // namespace velnord::events
