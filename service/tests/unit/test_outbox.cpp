#include <gtest/gtest.h>

#include <thread>

#include "uicommunicator/outbox.h"

using velnord::uicommunicator::detail::Outbox;
using namespace std::chrono_literals;

TEST(Outbox, BoundsPushesButNeverReplies)
{
    int wakes = 0, reports = 0;
    Outbox box(3, 1000, 60s, [&] { ++wakes; }, [&] { ++reports; });
    EXPECT_FALSE(box.Pop());  // the writer goes to sleep: the next push wakes it, once
    for (int i = 0; i < 5; ++i) box.Push([i] { return "p" + std::to_string(i); });
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(box.ReplyQueued());
    box.PushReply("reply");  // beyond the bound, behind the pushes
    EXPECT_EQ(wakes, 2);     // a reply always wakes: it ends the writer's wait for more pushes
    EXPECT_TRUE(box.ReplyQueued());
    EXPECT_EQ(box.TakeDropped(), 2u);
    EXPECT_EQ(reports, 1);  // one report asked for within the interval
    box.Push([] { return std::string("p5"); });
    EXPECT_EQ(reports, 1);

    std::vector<std::string> order;
    while (auto item = box.Pop()) order.push_back(item->text + (item->reply ? "!" : ""));
    EXPECT_EQ(order, (std::vector<std::string>{"p0", "p1", "p2", "reply!"}));
    EXPECT_FALSE(box.ReplyQueued());
    EXPECT_TRUE(box.Push([] { return std::string("after"); }));  // room again
    EXPECT_EQ(wakes, 3);
}

TEST(Outbox, ByteBoundAndAnOversizedPushDoNotBlockLaterPushes)
{
    Outbox box(100, 10, 60s, {}, {});
    EXPECT_FALSE(box.Push([] { return std::string(11, 'x'); }));
    EXPECT_TRUE(box.Push([] { return std::string(6, 'a'); }));
    EXPECT_FALSE(box.Push([] { return std::string(6, 'b'); }));
    EXPECT_TRUE(box.Push([] { return std::string(4, 'c'); }));
    EXPECT_FALSE(box.Push([] { return std::string(1, 'd'); }));  // full: not even built
    EXPECT_EQ(box.TakeDropped(), 3u);
}

TEST(Outbox, CloseDropsQueuedItemsAndWakesASleepingWriter)
{
    int wakes = 0;
    Outbox box(10, 1000, 60s, [&] { ++wakes; }, {});
    box.Push([] { return std::string("x"); });
    box.Close();
    EXPECT_TRUE(box.Closed());
    EXPECT_FALSE(box.Pop());
    EXPECT_FALSE(box.Push([] { return std::string("y"); }));
    EXPECT_EQ(box.TakeDropped(), 0u);  // pushes after the end are not drops

    Outbox sleeping(10, 1000, 60s, [&] { ++wakes; }, {});
    EXPECT_FALSE(sleeping.Pop());
    sleeping.Close();
    EXPECT_EQ(wakes, 1);
}

TEST(Outbox, ConcurrentPushersLoseNothingThatFits)
{
    Outbox box(100000, 1 << 30, 60s, {}, {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&box] {
            for (int i = 0; i < 10000; ++i) box.Push([] { return std::string("e"); });
        });
    for (auto& t : threads) t.join();
    int n = 0;
    while (box.Pop()) ++n;
    EXPECT_EQ(n, 40000);
}
