/*
 * Exercises the DNS answer cache with hand-built wire messages and a clock that moves only when a
 * test moves it. A query is turned into a key, a reply built from that same query is stored under
 * it, and a later lookup passes the asker's own query so that the returned copy can be parsed and
 * compared with it. The fixture's helpers join these steps and share one cache and one clock;
 * tests that need another capacity build their own cache on the same clock. Stores also carry a
 * generation number, which has to match the cache's current one.
 */
#include <gtest/gtest.h>

#include "fakes/udp_responder.h"
#include "proxy/answercache.h"

using namespace velnord;
using velnord::testing::AnswerTo;
using velnord::testing::Bytes;
using velnord::testing::Query;
using Cache = proxy::AnswerCache;
using namespace std::chrono_literals;

namespace {

// One resource record of a reply under construction: owner (wire bytes; {0xC0, 0x0C} points at
// the question), type, TTL and RDATA.
struct Rr {
    Bytes owner;
    std::uint16_t type;
    std::uint32_t ttl;
    Bytes rdata;
};

// 0xC0 marks a compression pointer and 0x0C is offset 12, the first byte after the fixed-size
// header, where the question's name starts.
const Bytes kAtQuestion{0xC0, 0x0C};

// Gives 22 bytes: two root names, then five 32-bit numbers in network order. MINIMUM has to come
// last, because its position is all that identifies it; 45 ends the data as 0, 0, 0, 45.
Bytes soaRdata(std::uint32_t minimum)
{
    Bytes r{0, 0};  // MNAME and RNAME: the root
    for (std::uint32_t v : {1u, 2u, 3u, 4u, minimum})
        for (int shift = 24; shift >= 0; shift -= 8) r.push_back(static_cast<std::uint8_t>(v >> shift));
    return r;
}

// A reply to `query`: its header with QR and `rcode`, its question, then `answers` and `authority`.
Bytes makeReply(const Bytes& query, std::vector<Rr> answers, std::vector<Rr> authority = {}, std::uint8_t rcode = 0,
                bool truncated = false)
{
    // The result is used unchecked, so `query` must be a message that parses.
    const auto view = dns::Parse(query);
    // Cuts the copy before the query's first record, so an OPT record in the query does not end up
    // ahead of the answers.
    const std::size_t questionEnd = view->records.empty() ? view->end : view->records.front().offset;
    Bytes out(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(questionEnd));
    // Opcode and RD stay as the query had them; QR is added, and TC on request.
    out[2] = static_cast<std::uint8_t>(out[2] | 0x80 | (truncated ? 0x02 : 0));
    // Overwrites the whole byte: RA is set, and a CD bit from the query is lost.
    out[3] = static_cast<std::uint8_t>(0x80 | rcode);
    // Only the low byte of each count is written, so a section can hold at most 255 records.
    out[6] = 0, out[7] = static_cast<std::uint8_t>(answers.size());
    out[8] = 0, out[9] = static_cast<std::uint8_t>(authority.size());
    // The query's additional count was copied with its header and must be cleared, since its
    // records were left out. A test that appends an additional record has to raise byte 11 itself.
    out[10] = out[11] = 0;
    const auto put16 = [&out](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    // Answers go first, because a parser assigns records to sections purely by the header counts.
    for (const auto* section : {&answers, &authority}) {
        for (const auto& rr : *section) {
            out.insert(out.end(), rr.owner.begin(), rr.owner.end());
            // The 32-bit TTL goes out as two halves, high one first: 86400 is 0x00015180, written
            // as 0x0001 and then 0x5180.
            put16(rr.type), put16(dns::kClassIN), put16(rr.ttl >> 16), put16(rr.ttl & 0xFFFF);
            put16(static_cast<std::uint32_t>(rr.rdata.size()));
            out.insert(out.end(), rr.rdata.begin(), rr.rdata.end());
        }
    }
    return out;
}

Rr a(std::uint32_t ttl, Bytes owner = kAtQuestion) { return {std::move(owner), dns::kTypeA, ttl, {192, 0, 2, 1}}; }

// The message must parse, as the view is not checked; a record index out of range throws from
// `at`, which fails the test.
std::uint32_t ttlAt(const Bytes& message, std::size_t record)
{
    const auto view = dns::Parse(message);
    return view->records.at(record).ttl;
}

// A clock the test moves by hand.
struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    Cache::Clock Fn()
    {
        // The returned function reads `now` through `this`, so later changes show up at once, and
        // the FakeClock must outlive every cache that holds the function.
        return [this] { return now; };
    }
};

class AnswerCacheTest : public ::testing::Test {
protected:
    // Empty when the query may not use the cache at all.
    std::optional<Cache::QueryKey> key(const Bytes& query, Cache::Road road = Cache::Road::Filtered)
    {
        return Cache::KeyOf(query, road);
    }
    // False means either that the query has no key or that the cache refused the reply. Passing
    // the current generation rules out a refusal for being outdated.
    bool store(const Bytes& query, const Bytes& reply, Cache::Road road = Cache::Road::Filtered)
    {
        const auto k = key(query, road);
        return k && m_cache.Store(*k, reply, "VelnorDNS", m_cache.Generation());
    }
    // The query is needed twice: for the key, and again so that the hit can carry this asker's ID
    // and spelling.
    std::optional<Cache::Hit> lookup(const Bytes& query, Cache::Road road = Cache::Road::Filtered)
    {
        const auto k = key(query, road);
        return k ? m_cache.Lookup(*k, query) : std::nullopt;
    }

    // Declared before the cache, so it is built first and destroyed last; the cache's clock
    // function points into it.
    FakeClock m_clock;
    Cache m_cache{100, m_clock.Fn()};
};

}  // namespace

TEST_F(AnswerCacheTest, RepeatGetsTheAskersIdAndCaseAndLoweredTtls)
{
    const auto first = Query(0x1111, "www.example.test");
    // The second owner is the label "www" followed by a pointer, so a partly compressed name is
    // covered too. Its 120 s is the smaller TTL and decides the entry's life.
    ASSERT_TRUE(store(first, makeReply(first, {a(300), a(120, {3, 'w', 'w', 'w', 0xC0, 0x0C})})));
    EXPECT_EQ(m_cache.Size(), 1u);

    m_clock.now += 61500ms;  // whole seconds count: 61
    const auto mixed = Query(0x2222, "WwW.ExAmPlE.test");
    const auto hit = lookup(mixed);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->server, "VelnorDNS");
    EXPECT_FALSE(hit->blocked);
    EXPECT_EQ(hit->reply[0], 0x22);
    EXPECT_EQ(hit->reply[1], 0x22);
    // The question bytes are the asker's, so names compressed against it read in its case too.
    EXPECT_EQ(Bytes(hit->reply.begin() + 12, hit->reply.begin() + static_cast<std::ptrdiff_t>(key(mixed)->questionEnd)),
              Bytes(mixed.begin() + 12, mixed.end()));
    EXPECT_EQ(dns::AnalyzeAnswer(hit->reply).query, "WwW.ExAmPlE.test.");
    EXPECT_EQ(ttlAt(hit->reply, 0), 300u - 61u);
    EXPECT_EQ(ttlAt(hit->reply, 1), 120u - 61u);

    // Lives for the smallest TTL (120 s); then only a failed exchange may use it, with TTL 30, for
    // one more day.
    m_clock.now += 59s;
    // 61.5 s + 59 s = 120.5 s, just past the 120 s life. The ordinary lookup misses, yet the entry
    // still counts in Size because the stale lookup below needs it.
    EXPECT_FALSE(lookup(first));
    EXPECT_EQ(m_cache.Size(), 1u);
    const auto stale = m_cache.LookupStale(*key(first), first);
    ASSERT_TRUE(stale);
    EXPECT_EQ(ttlAt(stale->reply, 0), 30u);
    EXPECT_EQ(ttlAt(stale->reply, 1), 30u);
    m_clock.now += 24h;
    // Now 120.5 s + 24 h after storing, half a second beyond the extra day, so the stale lookup
    // misses too and the entry is gone.
    EXPECT_FALSE(m_cache.LookupStale(*key(first), first));
    EXPECT_EQ(m_cache.Size(), 0u);
}

struct StoreCase {
    std::string what;
    // A function rather than fixed bytes, because most replies are built from the query they
    // answer.
    std::function<Bytes(const Bytes& query)> reply;
    bool stored;
    std::uint32_t lifetime = 0;  // seconds, when stored
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StoreCase. Failures then show the case's description instead of a byte dump.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.what; }

// Every case runs on a fresh fixture, so no entry or clock change carries over to the next one.
class StoreRules : public AnswerCacheTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreRules, DecideWhatIsKeptAndForHowLong)
{
    const auto query = Query(7, "name.test");
    EXPECT_EQ(store(query, GetParam().reply(query)), GetParam().stored);
    // Storing a reply that others wait for decides the same and hands over what Shareable gives.
    Cache other{100, m_clock.Fn()};
    std::optional<Bytes> shareable;
    // Uses a second cache so that the entry stored above cannot influence the result. The reply is
    // built anew for each call, which gives equal bytes each time.
    EXPECT_EQ(other.StoreAndShare(*key(query), GetParam().reply(query), "VelnorDNS", other.Generation(), shareable),
              GetParam().stored);
    // Compares optionals, so a reply that may not be shared has to come out empty on both sides.
    EXPECT_EQ(shareable, Cache::Shareable(*key(query), GetParam().reply(query)));
    // Returning here also keeps refused cases away from `lifetime - 1`, which would wrap around
    // for their unsigned 0.
    if (!GetParam().stored) {
        EXPECT_FALSE(lookup(query));
        return;
    }
    // Pins the exact boundary: an entry with a 60 s life is still served at 59 s and no longer at
    // 60 s.
    m_clock.now += std::chrono::seconds(GetParam().lifetime - 1);
    EXPECT_TRUE(lookup(query));
    m_clock.now += 1s;
    EXPECT_FALSE(lookup(query));
}

// The refused RCODE and truncation cases carry the same 60 s record as the plain answer, so the
// header alone accounts for the refusal. Negative answers live for the smaller of the SOA's TTL
// and MINIMUM: min(3600, 45) = 45 and min(20, 900) = 20. With positive answers the authority
// counts as well: min(600, 30) = 30.
INSTANTIATE_TEST_SUITE_P(
    AnswerCache, StoreRules,
    ::testing::Values(
        StoreCase{"plain answer", [](const Bytes& q) { return makeReply(q, {a(60)}); }, true, 60},
        StoreCase{"TTL 0 is not kept", [](const Bytes& q) { return makeReply(q, {a(0)}); }, false},
        StoreCase{"TTL 2^31-1 is capped at a day", [](const Bytes& q) { return makeReply(q, {a(0x7FFFFFFF)}); }, true,
                  86400},
        StoreCase{"TTL with the top bit set counts as 0", [](const Bytes& q) { return makeReply(q, {a(0x80000000)}); },
                  false},
        StoreCase{"authority TTL bounds the life",
                  [](const Bytes& q) { return makeReply(q, {a(600)}, {{kAtQuestion, dns::kTypeNS, 30, {0}}}); }, true, 30},
        StoreCase{"NXDOMAIN lives for the SOA's MINIMUM",
                  [](const Bytes& q) { return makeReply(q, {}, {{{0}, dns::kTypeSOA, 3600, soaRdata(45)}}, 3); }, true,
                  45},
        StoreCase{"NODATA lives for the SOA's TTL when smaller",
                  [](const Bytes& q) { return makeReply(q, {}, {{{0}, dns::kTypeSOA, 20, soaRdata(900)}}); }, true, 20},
        StoreCase{"negative answer without SOA is not kept", [](const Bytes& q) { return makeReply(q, {}, {}, 3); },
                  false},
        StoreCase{"SERVFAIL", [](const Bytes& q) { return makeReply(q, {a(60)}, {}, 2); }, false},
        StoreCase{"REFUSED", [](const Bytes& q) { return makeReply(q, {a(60)}, {}, 5); }, false},
        StoreCase{"FORMERR", [](const Bytes& q) { return makeReply(q, {a(60)}, {}, 1); }, false},
        StoreCase{"truncated", [](const Bytes& q) { return makeReply(q, {a(60)}, {}, 0, true); }, false},
        StoreCase{"reply for another type",
                  [](const Bytes&) { return AnswerTo(Query(7, "name.test", dns::kTypeAAAA)); }, false},
        StoreCase{"reply for another name", [](const Bytes&) { return AnswerTo(Query(7, "other.test")); }, false},
        StoreCase{"not a reply (QR clear)", [](const Bytes& q) { return q; }, false},
        StoreCase{"record running past the end",
                  [](const Bytes& q) {
                      auto r = makeReply(q, {a(60)});
                      // The record still announces 4 bytes of RDATA, but only 3 are left.
                      r.pop_back();
                      return r;
                  },
                  false},
        StoreCase{"records whose owner differs from the question are kept for this question only",
                  [](const Bytes& q) { return makeReply(q, {a(60, {5, 'o', 't', 'h', 'e', 'r', 0})}); }, true, 60}));

TEST_F(AnswerCacheTest, QueriesThatMustNotUseTheCache)
{
    auto twoQuestions = Query(1, "a.test");
    // Low byte of the question count; the second question is appended below without its 12-byte
    // header.
    twoQuestions[5] = 2;
    const auto second = Query(1, "b.test");
    twoQuestions.insert(twoQuestions.end(), second.begin() + 12, second.end());
    EXPECT_FALSE(key(twoQuestions));

    auto withSubnet = *dns::BuildQuery(1, "a.test", dns::kTypeA, 1232);
    // Client subnet (option 8) changes the answer.
    const Bytes ecs{0, 8, 0, 7, 0, 1, 24, 0, 192, 0, 2};
    // BuildQuery's OPT record comes last and has no options, so the message's final byte is the
    // low byte of its RDATA length. It must be set before the insert, which moves the end.
    withSubnet[withSubnet.size() - 1] = static_cast<std::uint8_t>(ecs.size());
    withSubnet.insert(withSubnet.end(), ecs.begin(), ecs.end());
    // Shows that the message is well formed, so the missing key is due to the option and not to a
    // parse failure.
    ASSERT_TRUE(dns::Parse(withSubnet));
    EXPECT_FALSE(key(withSubnet));

    auto withCookie = *dns::BuildQuery(1, "a.test", dns::kTypeA, 1232);
    const Bytes cookie{0, 10, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    withCookie[withCookie.size() - 1] = static_cast<std::uint8_t>(cookie.size());
    withCookie.insert(withCookie.end(), cookie.begin(), cookie.end());
    ASSERT_TRUE(dns::Parse(withCookie));
    // Unlike client subnet, a cookie does not keep a query out of the cache.
    EXPECT_TRUE(key(withCookie));

    auto notify = Query(1, "a.test");
    notify[2] = static_cast<std::uint8_t>(notify[2] | (4 << 3));  // opcode NOTIFY
    EXPECT_FALSE(key(notify));
    EXPECT_FALSE(key(AnswerTo(Query(1, "a.test"))));  // a reply sent to us
    EXPECT_FALSE(key(Bytes{1, 2, 3}));
    // Tries every shorter length, from empty to one byte missing. Results are ignored; what
    // matters is that each call returns.
    for (std::size_t cut = 0; cut < withCookie.size(); ++cut)
        (void)key(Bytes(withCookie.begin(), withCookie.begin() + static_cast<std::ptrdiff_t>(cut)));
}

// Each lookup differs from the stored query in one respect, so a miss shows that this property is
// part of the key.
TEST_F(AnswerCacheTest, KeysKeepDoCdRoadAndOnTheSplitRoadRdAndEdnsApart)
{
    const auto plain = Query(1, "a.test");
    ASSERT_TRUE(store(plain, makeReply(plain, {a(60)})));
    auto cd = plain;
    // 0x10 in the fourth header byte is the CD bit.
    cd[3] = static_cast<std::uint8_t>(cd[3] | 0x10);
    EXPECT_FALSE(lookup(cd));
    auto withDo = *dns::BuildQuery(1, "a.test", dns::kTypeA, 1232);
    // The record ends with a 4-byte TTL and a 2-byte length, so the TTL's third byte, whose top
    // bit is DO, is fourth from the end.
    withDo[withDo.size() - 4] = 0x80;  // the OPT TTL's DO bit
    EXPECT_FALSE(lookup(withDo));
    EXPECT_TRUE(lookup(*dns::BuildQuery(2, "a.test", dns::kTypeA, 1232)));  // EDNS alone: same key here
    // The reply was stored on the Filtered road only, so the same question misses on the other
    // one.
    EXPECT_FALSE(lookup(plain, Cache::Road::Split));

    ASSERT_TRUE(store(plain, makeReply(plain, {a(60)}), Cache::Road::Split));
    auto noRd = plain;
    noRd[2] = static_cast<std::uint8_t>(noRd[2] & ~0x01);
    EXPECT_FALSE(lookup(noRd, Cache::Road::Split));
    // The same kind of query that hit on the Filtered road above: on the Split road, EDNS alone
    // makes a different key.
    EXPECT_FALSE(lookup(*dns::BuildQuery(2, "a.test", dns::kTypeA, 1232), Cache::Road::Split));
    EXPECT_TRUE(lookup(plain, Cache::Road::Split));
}

TEST_F(AnswerCacheTest, RepliesAreServedWholeAndWithoutTheFirstAskersCookie)
{
    // The stored reply is whole; each asker's copy is fitted to it when it is sent.
    auto edns = *dns::BuildQuery(1, "big.test", dns::kTypeTXT, 4096);
    const auto big = AnswerTo(edns, "", 700);
    ASSERT_TRUE(store(edns, big));
    EXPECT_EQ(lookup(edns)->reply.size(), big.size());

    // A reply that echoes the first asker's cookie: no later asker sees it.
    const auto withCookie = *dns::BuildQuery(2, "c.test", dns::kTypeA, 1232);
    auto reply = makeReply(withCookie, {a(60)});
    // makeReply set the additional count to zero; without this the appended OPT would be trailing
    // bytes rather than a record.
    reply[11] = 1;
    // In order: root owner, type, class 0x04D0 (a payload size of 1232), zero TTL, RDATA length
    // 12, then the cookie option with its 8 bytes of data.
    const Bytes opt{0, 0, dns::kTypeOPT, 0x04, 0xD0, 0, 0, 0, 0, 0, 12, 0, dns::kOptionCookie, 0, 8, 1, 2, 3, 4, 5, 6,
                    7, 8};
    reply.insert(reply.end(), opt.begin(), opt.end());
    const auto hasCookie = [](const Bytes& message) {
        const auto info = dns::InspectReply(message);
        // Also false for a message that cannot be inspected, so a false result alone does not
        // prove that the cookie was removed.
        return info && std::any_of(info->firstOptOptions.begin(), info->firstOptOptions.end(),
                                   [](const auto& option) { return option.first == dns::kOptionCookie; });
    };
    // Confirms that the helper sees a cookie when there is one, which gives the negative checks
    // below their meaning.
    ASSERT_TRUE(hasCookie(reply));
    ASSERT_TRUE(store(withCookie, reply));
    const auto hit = lookup(withCookie);
    ASSERT_TRUE(hit);
    EXPECT_FALSE(hasCookie(hit->reply));
    // Just the option is dropped; the OPT record itself stays in the reply.
    EXPECT_TRUE(dns::InspectReply(hit->reply)->firstAdditionalIsOpt);
    // A reply handed straight to a waiting asker bypasses the store, so the cookie has to be
    // removed on this path as well.
    const auto shared = Cache::Adapt(*key(withCookie), reply, withCookie);
    ASSERT_TRUE(shared);
    EXPECT_FALSE(hasCookie(*shared));
}

TEST_F(AnswerCacheTest, ClearEmptiesAndKeepsOlderRepliesOut)
{
    const auto query = Query(1, "a.test");
    const auto k = *key(query);
    // Taken before Clear, as for a fetch that starts under the old settings and finishes later.
    const auto before = m_cache.Generation();
    ASSERT_TRUE(m_cache.Store(k, makeReply(query, {a(60)}), "x", before));
    m_cache.Clear();
    EXPECT_EQ(m_cache.Size(), 0u);
    EXPECT_FALSE(lookup(query));
    // An answer fetched under the old settings arrives after the change.
    EXPECT_FALSE(m_cache.Store(k, makeReply(query, {a(60)}), "x", before));
    // Same key and same reply, now with the current generation: the refusal above came from the
    // number alone.
    EXPECT_TRUE(m_cache.Store(k, makeReply(query, {a(60)}), "x", m_cache.Generation()));
}

TEST_F(AnswerCacheTest, AFloodOfDistinctNamesStaysInsideTheBoundsLeastRecentlyUsedFirst)
{
    Cache cache(1000, m_clock.Fn());
    const auto keep = Query(1, "keep.test");
    const auto keepKey = *Cache::KeyOf(keep, Cache::Road::Filtered);
    // A new cache starts at generation 0, so the literal 0 is current for as long as Clear is not
    // called.
    ASSERT_TRUE(cache.Store(keepKey, makeReply(keep, {a(600)}), "x", 0));
    for (int i = 0; i < 100000; ++i) {
        // The ID wraps after 65536 queries, which is harmless because the ID is not part of the
        // key; the names stay distinct.
        const auto q = Query(static_cast<std::uint16_t>(i), "n" + std::to_string(i) + ".flood.test");
        (void)cache.Store(*Cache::KeyOf(q, Cache::Road::Filtered), makeReply(q, {a(600)}), "x", 0);
        // At most 500 new names arrive between two uses, fewer than the 1000 entries allowed, so
        // this entry never becomes the oldest. An interval of 1000 or more would let it be
        // evicted.
        if (i % 500 == 0) ASSERT_TRUE(cache.Lookup(keepKey, keep));  // used: stays
        ASSERT_LE(cache.Size(), 1000u);
        ASSERT_LE(cache.Bytes(), 1000u * Cache::kBytesPerEntry);
    }
    EXPECT_EQ(cache.Size(), 1000u);
    EXPECT_TRUE(cache.Lookup(keepKey, keep));
    const auto old = Query(1, "n0.flood.test");
    // The clock has not moved and the TTL is 600 s, so this name is missing through eviction, not
    // expiry.
    EXPECT_FALSE(cache.Lookup(*Cache::KeyOf(old, Cache::Road::Filtered), old));

    // The byte bound holds with large replies too.
    Cache small(10, m_clock.Fn());
    for (int i = 0; i < 50; ++i) {
        const auto q = *dns::BuildQuery(1, "big" + std::to_string(i) + ".test", dns::kTypeTXT, 4096);
        (void)small.Store(*Cache::KeyOf(q, Cache::Road::Filtered), AnswerTo(q, "", 1500), "x", 0);
        ASSERT_LE(small.Bytes(), 10u * Cache::kBytesPerEntry);
    }
    EXPECT_GT(small.Size(), 0u);
    // Fewer than 10 entries although 50 were offered: with replies this large the byte limit is
    // reached before the entry limit.
    EXPECT_LT(small.Size(), 10u);
}

// A hostile negative answer whose authority owner name is a compression pointer that reads on
// through the record's own TTL field: serving it with a lowered TTL would change that name and
// make the copy undecodable. It is never kept (found by the answer-cache fuzz target).
TEST_F(AnswerCacheTest, AReplyWhoseNamesReadThroughItsTtlsIsNotKept)
{
    const auto q = *dns::BuildQuery(0x4242, "Name.Test", dns::kTypeA, 1232);
    const Bytes hostile{
        0x42, 0x42, 0x81, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x04, 0x4e, 0x61, 0x6d, 0x65,
        0x04, 0x54, 0x65, 0x73, 0x74, 0x00, 0x00, 0x01, 0x00, 0x01, 0xc0, 0x18, 0x00, 0x06, 0x20, 0x01, 0x00,
        0x00, 0x01, 0x2c, 0x00, 0x16, 0x00, 0x00, 0xf8, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02, 0x02,
        0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
        0x02, 0x02, 0xff, 0x00, 0x02, 0x02, 0x02, 0x02, 0x02, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x01, 0x04, 0x4e, 0x61, 0x6d, 0x65, 0x04, 0x54, 0x65, 0x4e, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00};
    // False could also mean that the query has no key; the last check stores under the same query
    // and rules that out.
    EXPECT_FALSE(store(q, hostile));
    EXPECT_FALSE(lookup(q));
    // An ordinary reply whose names point at the question is kept as before.
    EXPECT_TRUE(store(q, makeReply(q, {a(60)})));
}

TEST_F(AnswerCacheTest, OffStoresNothing)
{
    // A capacity of 0 turns the cache off. KeyOf is static and still yields a key, so Store and
    // Lookup themselves have to decline.
    Cache off(0, m_clock.Fn());
    const auto q = Query(1, "a.test");
    EXPECT_FALSE(off.Enabled());
    EXPECT_FALSE(off.Store(*Cache::KeyOf(q, Cache::Road::Filtered), makeReply(q, {a(60)}), "x", 0));
    EXPECT_FALSE(off.Lookup(*Cache::KeyOf(q, Cache::Road::Filtered), q));
}

TEST_F(AnswerCacheTest, AdaptGivesASharedReplyToAnotherAsker)
{
    const auto leader = Query(0x0101, "shared.test");
    const auto follower = Query(0x0202, "SHARED.test");
    const auto reply = makeReply(leader, {a(0)});  // TTL 0: shared, though never stored
    // Adapt is static and touches no cache entry: it checks the reply against the leader's key,
    // then writes the follower's ID and spelling into a copy. The key ignores case, so both askers
    // belong to the same question.
    const auto adapted = Cache::Adapt(*key(leader), reply, follower);
    ASSERT_TRUE(adapted);
    EXPECT_EQ((*adapted)[0], 0x02);
    EXPECT_EQ(dns::AnalyzeAnswer(*adapted).query, "SHARED.test.");
    // A reply to a different question is not passed on, even though it is well formed.
    EXPECT_FALSE(Cache::Adapt(*key(leader), AnswerTo(Query(1, "other.test")), follower));
    // 14 bytes are the 12-byte header and the first two bytes of the question, so the name is cut
    // off in the middle.
    EXPECT_FALSE(Cache::Adapt(*key(leader), Bytes(reply.begin(), reply.begin() + 14), follower));
}
