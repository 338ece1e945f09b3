#include <gtest/gtest.h>

#include <thread>

#include "uicommunicator/outbox.h"

using velnord::uicommunicator::detail::Outbox;
using velnord::uicommunicator::detail::PushBatch;
using velnord::uicommunicator::detail::PushBatchPtr;
using namespace std::chrono_literals;

namespace {

PushBatchPtr batch(std::string frames, std::size_t pushes = 1)
{
    auto out = std::make_shared<PushBatch>();
    out->frames = std::move(frames);
    out->pushes = pushes;
    return out;
}

}  // namespace

TEST(Outbox, BoundsBatchesButNeverReplies)
{
    int wakes = 0, reports = 0;
    Outbox box(3, 1000, 60s, [&] { ++wakes; }, [&] { ++reports; });
    EXPECT_FALSE(box.Pop());  // the writer goes to sleep: the next item wakes it, once
    for (int i = 0; i < 5; ++i) box.PushBatch(batch("p" + std::to_string(i), 10));
    EXPECT_EQ(wakes, 1);
    box.PushReply("reply");  // beyond the bound, behind the batches
    EXPECT_EQ(box.TakeDropped(), 20u);  // two batches of ten pushes
    EXPECT_EQ(reports, 1);  // one report asked for within the interval
    box.PushBatch(batch("p5"));
    box.CountDropped(7);  // dropped before reaching the queue
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(box.TakeDropped(), 8u);

    std::vector<std::string> order;
    while (auto item = box.Pop()) order.push_back(item->reply() ? item->text + "!" : item->batch->frames);
    EXPECT_EQ(order, (std::vector<std::string>{"p0", "p1", "p2", "reply!"}));
    EXPECT_TRUE(box.PushBatch(batch("after")));  // room again
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(box.Pop());
    EXPECT_FALSE(box.Pop());
    box.PushReply("late");  // a reply wakes a sleeping writer too
    EXPECT_EQ(wakes, 3);
}

TEST(Outbox, ByteBoundAndAnOversizedBatchDoNotBlockLaterBatches)
{
    Outbox box(100, 10, 60s, {}, {});
    EXPECT_FALSE(box.PushBatch(batch(std::string(11, 'x'))));
    EXPECT_TRUE(box.PushBatch(batch(std::string(6, 'a'))));
    EXPECT_FALSE(box.PushBatch(batch(std::string(6, 'b'))));
    EXPECT_TRUE(box.PushBatch(batch(std::string(4, 'c'))));
    EXPECT_FALSE(box.PushBatch(batch(std::string(1, 'd'))));
    EXPECT_EQ(box.TakeDropped(), 3u);
    box.Pop();  // the writer took "a": its bytes are free again
    EXPECT_TRUE(box.PushBatch(batch(std::string(6, 'e'))));
}

TEST(Outbox, CloseDropsQueuedItemsAndWakesASleepingWriter)
{
    int wakes = 0;
    Outbox box(10, 1000, 60s, [&] { ++wakes; }, {});
    box.PushBatch(batch("x"));
    box.Close();
    EXPECT_TRUE(box.Closed());
    EXPECT_FALSE(box.Pop());
    EXPECT_FALSE(box.PushBatch(batch("y")));
    EXPECT_EQ(box.TakeDropped(), 0u);  // batches after the end are not drops

    Outbox sleeping(10, 1000, 60s, [&] { ++wakes; }, {});
    EXPECT_FALSE(sleeping.Pop());
    sleeping.Close();
    EXPECT_EQ(wakes, 1);
}

TEST(Outbox, ConcurrentPushersLoseNothingThatFits)
{
    Outbox box(100000, 1 << 30, 60s, {}, {});
    const auto shared = batch("e");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&box, &shared] {
            for (int i = 0; i < 10000; ++i) box.PushBatch(shared);
        });
    for (auto& t : threads) t.join();
    int n = 0;
    while (box.Pop()) ++n;
    EXPECT_EQ(n, 40000);
}
