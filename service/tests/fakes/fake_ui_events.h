#pragma once
// An events provider in front of the real bus that counts the callbacks still subscribed.

#include <atomic>
#include <memory>

#include "events/events.h"

namespace velnord::testing {

class CountingEventsProvider final : public events::EventsProvider {
public:
    events::Subscription Subscribe(events::Callback callback) override
    {
        // The token dies with the bus's copy of the callback, i.e. when the subscription ends.
        struct Token {
            std::atomic<int>& live;
            explicit Token(std::atomic<int>& l) : live(l) { ++live; }
            ~Token() { --live; }
        };
        auto token = std::make_shared<Token>(m_live);
        return bus->Subscribe([token, callback = std::move(callback)](const events::EventPtr& e) { callback(e); });
    }
    int Live() const { return m_live.load(); }

    std::shared_ptr<events::Controller> bus = events::Controller::New();

private:
    std::atomic<int> m_live{0};
};

}  // namespace velnord::testing
