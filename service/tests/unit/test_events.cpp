/*
 * Exercises the event bus from subscription to removal: how often a published event reaches its
 * callbacks, what unsubscribing does, and when the bus reports interest. The first two tests count
 * calls in local variables that the callbacks capture by reference. They read the counts right
 * after Publish returns or the publishing threads are joined, so they rely on callbacks having run
 * by then.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "events/events.h"

using namespace velnord;

TEST(Events, SubscribeUnsubscribeAndDuplicateCallbacks)
{
    auto bus = events::Controller::New();
    structs::Event ev{"proxy", "Info", "resolve", {{"query", "a.test."}}};
    bus->Publish(ev);  // nobody listens: nothing happens

    int a = 0, b = 0;
    auto countA = [&a](const events::EventPtr& e) {
        EXPECT_EQ(e->Message, "resolve");
        ++a;
    };
    auto subA1 = bus->Subscribe(countA);
    auto subA2 = bus->Subscribe(countA);
    auto subB = bus->Subscribe([&b](const events::EventPtr&) { ++b; });
    EXPECT_NE(subA1.ID(), subA2.ID());

    bus->Publish(ev);
    EXPECT_EQ(a, 2);  // the same callback subscribed twice runs twice
    EXPECT_EQ(b, 1);

    subA1.Unsubscribe();
    subA1.Unsubscribe();  // harmless
    bus->Publish(ev);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 2);
}

TEST(Events, UnsubscribeFromInsideACallbackAndConcurrentPublish)
{
    auto bus = events::Controller::New();
    std::atomic<int> seen{0};
    // Declared before the lambda that captures it and assigned from Subscribe, so the callback
    // finds a live handle when the first Publish runs it.
    events::Subscription self;
    self = bus->Subscribe([&](const events::EventPtr&) {
        ++seen;
        self.Unsubscribe();
    });
    bus->Publish(structs::Event{});
    bus->Publish(structs::Event{});
    EXPECT_EQ(seen.load(), 1);

    std::atomic<int> hits{0};
    auto sub = bus->Subscribe([&](const events::EventPtr&) { ++hits; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) bus->Publish(structs::Event{});
        });
    for (auto& t : threads) t.join();
    // 4 threads with 1000 publishes each: the exact sum shows that no call was lost or doubled.
    EXPECT_EQ(hits.load(), 4000);
    EXPECT_EQ(Uuid::Parse(sub.ID().ToString()), sub.ID());
}

TEST(Events, WantedOnlyWhileSomebodyIsSubscribed)
{
    auto bus = events::Controller::New();
    EXPECT_FALSE(bus->Wanted());
    auto a = bus->Subscribe([](const events::EventPtr&) {});
    auto b = bus->Subscribe([](const events::EventPtr&) {});
    EXPECT_TRUE(bus->Wanted());
    a.Unsubscribe();
    EXPECT_TRUE(bus->Wanted());
    b.Unsubscribe();
    EXPECT_FALSE(bus->Wanted());
}
