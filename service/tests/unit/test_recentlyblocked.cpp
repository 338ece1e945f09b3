// The recently-blocked names: order, counts, reasons and the bound under a flood.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "statistic/recentlyblocked.h"
#include "statistic/statistic.h"

using namespace velnord;
using uicommunicator::BlockedItem;

TEST(RecentlyBlocked, NewestFirstWithCountLastTimeAndTheUnionOfReasons)
{
    std::int64_t now = 1000;
    // The clock is passed in, so the test sets the time by hand; 200 is the capacity.
    statistic::RecentlyBlocked recent(200, [&now] { return now; });
    recent.Record("a.test", {"family"});
    now = 1001;
    recent.Record("b.test", {"user"});
    now = 1002;
    // The second record moves a.test back to the front, raises its count to 2 and adds only the
    // reason it did not have.
    recent.Record("a.test", {"family", "Europe"});
    EXPECT_EQ(recent.Items(),
              (std::vector<BlockedItem>{{"a.test", 2, 1002, {"family", "Europe"}}, {"b.test", 1, 1001, {"user"}}}));
    recent.Clear();
    EXPECT_TRUE(recent.Items().empty());
    recent.Record("c.test", {});
    EXPECT_EQ(recent.Items(), (std::vector<BlockedItem>{{"c.test", 1, 1002, {}}}));
}

TEST(RecentlyBlocked, AFloodOfNamesKeepsTheNewestUpToTheCapacity)
{
    std::int64_t now = 0;
    statistic::RecentlyBlocked recent(200, [&now] { return now; });
    recent.Record("kept.test", {"user"});
    for (int i = 0; i < 10'000; ++i) {
        ++now;
        recent.Record("n" + std::to_string(i) + ".test", {"basic"});
        // At most 150 names come between two records of kept.test, fewer than the capacity of 200.
        // The last one is at i = 9900; 99 newer names follow, so it ends at index 99.
        if (i % 150 == 0) recent.Record("kept.test", {"user"}); // blocked again: stays in
    }
    const auto items = recent.Items();
    ASSERT_EQ(items.size(), 200u);
    EXPECT_EQ(items.front().name, "n9999.test");
    bool kept = false;
    for (std::size_t i = 1; i < items.size(); ++i) {
        // Equal times occur, because kept.test shares the time of the name recorded just before
        // it, so the order is not strict.
        EXPECT_GE(items[i - 1].last, items[i].last);
        kept = kept || items[i].name == "kept.test";
    }
    EXPECT_TRUE(kept);
}

TEST(RecentlyBlocked, WritersAndReadersOnSeveralThreads)
{
    statistic::Statistic stats;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const auto items = stats.RecentlyBlocked();
            ASSERT_LE(items.size(), 200u);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&stats, t] {
            for (int i = 0; i < 2000; ++i) {
                // Three writers with 300 names each make 900 names, far more than the 200 the list
                // may hold.
                stats.RecordBlocked("w" + std::to_string(t) + "-" + std::to_string(i % 300) + ".test", {"user"});
                stats.IncUserBlock();
                if (i % 500 == 0) stats.ClearRecentlyBlocked();
            }
        });
    for (auto& w : writers)
        w.join();
    done = true;
    reader.join();
    // 3 x 2000 calls; clearing the list leaves this counter alone.
    EXPECT_EQ(stats.BlockedByUser(), 6000u);
    EXPECT_LE(stats.RecentlyBlocked().size(), 200u);
}
