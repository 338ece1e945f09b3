/*
 * Checks the counters kept for DNS requests: plain totals, one count per extra-server rule and one
 * per blocked region. Rules are counted under a text key made from their domain and servers, so
 * the key decides which queries share a count and which entries survive a cleanup. The last test
 * writes from several threads with no lock of its own.
 */
#include <gtest/gtest.h>

#include <thread>

#include "statistic/statistic.h"

using namespace velnord;
using structs::ExtraDnsServer;

TEST(Statistic, FreshStartIsAllZero)
{
    statistic::Statistic s;
    EXPECT_EQ(s.TotalRequests() + s.BlockedRequests() + s.BlockedByBasic() + s.BlockedByFamily() + s.BlockedByMedia() +
                  s.ProcessedByOwnDNS(),
              0u);
    EXPECT_TRUE(s.BlockedByGeo().empty());
    EXPECT_TRUE(s.ProcessedByExtraDNS().empty());
}

TEST(Statistic, KeysJoinServersWithoutBlanks)
{
    EXPECT_EQ(statistic::detail::makeExtraDNSKey({"*.corp.test", {"10.0.0.1", "10.0.0.2"}}),
              "*.corp.test -> 10.0.0.1,10.0.0.2");
    // An empty server list still gives the arrow and the blank after it.
    EXPECT_EQ(statistic::detail::makeExtraDNSKey({"a.test", {}}), "a.test -> ");
}

TEST(Statistic, ClearNonExistedKeepsConfiguredRulesOnly)
{
    statistic::Statistic s;
    const ExtraDnsServer kept{"*.corp.test", {"10.0.0.1", "10.0.0.2"}};
    const ExtraDnsServer sameKey{"*.corp.test", {"10.0.0.1", "10.0.0.2"}};
    const ExtraDnsServer reordered{"*.corp.test", {"10.0.0.2", "10.0.0.1"}};
    s.IncExternalDNS(kept);
    // Equal values in a different object add to the same entry, while the same servers in another
    // order count as a separate rule.
    s.IncExternalDNS(sameKey);
    s.IncExternalDNS(reordered);
    EXPECT_EQ(s.ProcessedByExtraDNS(), (std::map<std::string, std::uint64_t>{
                                           {"*.corp.test -> 10.0.0.1,10.0.0.2", 2},
                                           {"*.corp.test -> 10.0.0.2,10.0.0.1", 1},
                                       }));

    // Changing the servers of a rule removes the old entry; the new one starts with its first query.
    s.ClearNonExisted({kept});
    EXPECT_EQ(s.ProcessedByExtraDNS(), (std::map<std::string, std::uint64_t>{{"*.corp.test -> 10.0.0.1,10.0.0.2", 2}}));
    s.ClearNonExisted({});
    EXPECT_TRUE(s.ProcessedByExtraDNS().empty());
    s.IncExternalDNS(kept);
    EXPECT_EQ(s.ProcessedByExtraDNS().at("*.corp.test -> 10.0.0.1,10.0.0.2"), 1u);  // re-added: starts anew
}

TEST(Statistic, GeoBlocksKeyedByWholeRegionAndReadersGetCopies)
{
    statistic::Statistic s;
    const structs::Region europe{"Europe", "EU", "continent", false};
    s.IncGeoBlock(europe);
    s.IncGeoBlock(europe);
    // Only the last field differs, yet this counts as another region.
    s.IncGeoBlock({"Europe", "EU", "continent", true});
    // Taken before the next increment: the copy must stay at 2 while the statistic moves on to 3.
    auto copy = s.BlockedByGeo();
    s.IncGeoBlock(europe);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.at(europe), 2u);
    EXPECT_EQ(s.BlockedByGeo().at(europe), 3u);
}

TEST(Statistic, ConcurrentWritersLoseNoCount)
{
    statistic::Statistic s;
    const ExtraDnsServer rule{"x", {"1.1.1.1"}};
    constexpr int kPerThread = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                s.IncTotalRequests();
                s.IncExternalDNS(rule);
                // Each thread also takes 100 copies of the map while the others write, so reading
                // is mixed with counting. No write may get lost: 4 x 10000 = 40000 in each
                // counter.
                if (i % 100 == 0) (void)s.ProcessedByExtraDNS();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(s.TotalRequests(), 4u * kPerThread);
    EXPECT_EQ(s.ProcessedByExtraDNS().at("x -> 1.1.1.1"), 4u * kPerThread);
}
