#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "fakes/capturing_sink.h"
#include "fakes/udp_responder.h"
#include "proxy/extradns.h"

using namespace velnord;
using velnord::testing::AnswerTo;
using velnord::testing::Bytes;
using velnord::testing::Query;
using velnord::testing::UdpResponder;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Servers share one port on different loopback addresses, because the controller dials every
// server on the same port.
class ExtraDnsTest : public ::testing::Test {
protected:
    using Outcome = Result<proxy::ExtraDnsResult>;

    // Runs Resolve to its end on this thread, in steps, for at most 5 s.
    Outcome resolve(std::vector<std::string> hosts, const Bytes& query, std::chrono::milliseconds budget = 2000ms)
    {
        auto outcome = start(std::move(hosts), query, budget);
        drive([&] { return outcome->has_value(); });
        EXPECT_TRUE(outcome->has_value());
        return outcome->has_value() ? std::move(**outcome) : Outcome(Error("not finished"));
    }

    std::shared_ptr<std::optional<Outcome>> start(std::vector<std::string> hosts, const Bytes& query,
                                                  std::chrono::milliseconds budget)
    {
        auto out = std::make_shared<std::optional<Outcome>>();
        auto run = [](proxy::ExtraDNSConnectionController& c, std::vector<std::string> h, Bytes q,
                      std::chrono::steady_clock::time_point deadline,
                      std::shared_ptr<std::optional<Outcome>> result) -> asio::awaitable<void> {
            result->emplace(co_await c.Resolve(std::move(h), q, deadline));
        };
        asio::co_spawn(m_ioc, run(m_controller, std::move(hosts), query, std::chrono::steady_clock::now() + budget, out),
                       [](std::exception_ptr e) {
                           if (e) std::rethrow_exception(e);
                       });
        return out;
    }

    template <typename Done>
    void drive(Done done, std::chrono::milliseconds limit = 5000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) m_ioc.run_one_for(20ms);
    }

    void settle(std::chrono::milliseconds time)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) m_ioc.run_one_for(10ms);
    }

    static UdpResponder::Handler answer(std::size_t txtBytes = 0)
    {
        return [txtBytes](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            return UdpResponder::To(from, len, AnswerTo(q, "192.0.2.7", txtBytes));
        };
    }
    static std::vector<velnord::testing::Outgoing> silence(const Bytes&, const sockaddr_storage&, socklen_t)
    {
        return {};
    }

    static std::string questionName(const Bytes& message)
    {
        auto names = dns::RequestedDomains(message);
        return names && !names->names.empty() ? names->names[0] : "";
    }

    velnord::testing::ScopedCapture m_capture;
    UdpResponder m_first{"127.0.0.1", 0, answer()};
    asio::io_context m_ioc;
    proxy::ExtraDNSConnectionController m_controller{m_ioc.get_executor(), m_first.Port()};
};

}  // namespace

TEST_F(ExtraDnsTest, FirstAnswerWinsAndSocketsAreReused)
{
    UdpResponder silent("127.0.0.2", m_first.Port(), silence);
    const auto query = Query(0x1234, "host.corp.test");
    auto result = resolve({"127.0.0.2", "127.0.0.1"}, query);
    ASSERT_TRUE(result) << result.GetError().Text();
    EXPECT_EQ(result->host, "127.0.0.1");
    EXPECT_EQ(result->data, AnswerTo(query));

    settle(100ms);
    // The silent server's thread may record the datagram after the other server already answered.
    for (int i = 0; i < 200 && silent.Received() == 0; ++i) settle(10ms);
    EXPECT_EQ(silent.Received(), 1);
    EXPECT_EQ(m_capture->Lines(),
              (std::vector<std::string>{
                  "lvl=info msg=\"create connection to extra DNS server\" module=extraDNSConnectionController host=127.0.0.2",
                  "lvl=info msg=\"create connection to extra DNS server\" module=extraDNSConnectionController host=127.0.0.1",
              }));  // the abandoned exchange with the silent server logs nothing

    m_capture->Clear();
    for (std::uint16_t id = 0x1235; id < 0x1235 + 20; ++id) {
        result = resolve({"127.0.0.1"}, Query(id, "other.corp.test"));
        ASSERT_TRUE(result);
        EXPECT_EQ(questionName(result->data), "other.corp.test");
    }
    // Queries are spread over a small pool of sockets per server, opened once each.
    for (const auto& line : m_capture->Lines())
        EXPECT_NE(line.find("create connection"), std::string::npos) << line;
    EXPECT_LE(m_capture->Lines().size(), 8u);
    EXPECT_EQ(m_controller.ConnectionCount(), 2u);
}

TEST_F(ExtraDnsTest, LongAnswerArrivesWhole)
{
    UdpResponder big("127.0.0.2", m_first.Port(), answer(16000));
    const auto query = Query(7, "big.corp.test");
    const auto result = resolve({"127.0.0.2"}, query);
    ASSERT_TRUE(result);
    const auto full = AnswerTo(query, "", 16000);
    ASSERT_GT(full.size(), 16000u);
    EXPECT_EQ(result->data, full);
}

TEST_F(ExtraDnsTest, ConcurrentQueriesOnOneSocketEachGetTheirOwnAnswer)
{
    // Holds three queries, then answers in reverse order after a stray reply nobody asked for.
    std::vector<std::pair<Bytes, std::pair<sockaddr_storage, socklen_t>>> held;
    UdpResponder reordering("127.0.0.2", m_first.Port(), [&held](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
        held.push_back({q, {from, len}});
        std::vector<velnord::testing::Outgoing> out;
        if (held.size() < 3) return out;
        out.push_back({AnswerTo(Query(0x0bad, "stray.corp.test")), from, len});
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            out.push_back({AnswerTo(it->first), it->second.first, it->second.second});
        return out;
    });
    // Two of them share a message ID: the question tells them apart.
    const std::vector<Bytes> queries{Query(1, "a.corp.test"), Query(1, "b.corp.test"), Query(2, "a.corp.test")};
    std::vector<std::shared_ptr<std::optional<Outcome>>> outcomes;
    for (const auto& q : queries) outcomes.push_back(start({"127.0.0.2"}, q, 2000ms));
    drive([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->has_value(); });
    });
    for (std::size_t i = 0; i < queries.size(); ++i) {
        ASSERT_TRUE(outcomes[i]->has_value());
        ASSERT_TRUE(**outcomes[i]) << (**outcomes[i]).GetError().Text();
        EXPECT_EQ((**outcomes[i])->data, AnswerTo(queries[i])) << i;
    }
    EXPECT_EQ(m_controller.ConnectionCount(), 2u - 1u);  // one socket for the one server
}

TEST_F(ExtraDnsTest, ServerGivenAsIPv6AddressIsReached)
{
    UdpResponder v6("::1", m_first.Port(), answer());
    for (const std::string host : {"::1", "[::1]"}) {
        const auto result = resolve({host}, Query(9, "v6.corp.test"));
        ASSERT_TRUE(result) << host << ": " << result.GetError().Text();
        EXPECT_EQ(result->host, host);
    }
}

TEST_F(ExtraDnsTest, HostNameIsLookedUp)
{
    const auto result = resolve({"localhost"}, Query(10, "n.corp.test"));
    ASSERT_TRUE(result) << result.GetError().Text();
    EXPECT_EQ(result->host, "localhost");
}

TEST_F(ExtraDnsTest, FailuresAreLoggedAndOnlyABrokenSocketIsDropped)
{
    // 127.0.0.3: nobody listens, so the kernel reports "connection refused" on the connected socket.
    UdpResponder silent("127.0.0.2", m_first.Port(), silence);
    auto result = resolve({"", "127.0.0.3", "127.0.0.2"}, Query(3, "x.corp.test"), 300ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.GetError().Text(), "context deadline exceeded");
    settle(50ms);
    const auto lines = m_capture->Lines();
    const auto has = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("lvl=eror msg=\"dial udp\" module=extraDNSConnectionController error=\"dial udp :" +
                    std::to_string(m_first.Port()) + ": missing address\" host=\"\""));
    EXPECT_TRUE(has("lvl=eror msg=\"read udp answer\" module=extraDNSConnectionController error=\"Connection refused\""));
    EXPECT_TRUE(has("lvl=eror msg=\"read udp answer\" module=extraDNSConnectionController error=\"i/o timeout\""));
    EXPECT_EQ(lines.size(), 6u);  // plus a "create connection" line per host
    EXPECT_EQ(m_controller.ConnectionCount(), 1u);  // the silent server's socket stays

    // The refused server gets a new socket on the next query.
    m_capture->Clear();
    (void)resolve({"127.0.0.3"}, Query(4, "x.corp.test"), 200ms);
    EXPECT_TRUE(m_capture->Contains("msg=\"create connection to extra DNS server\" module=extraDNSConnectionController host=127.0.0.3"));
}

TEST_F(ExtraDnsTest, EmptyServerListWaitsForTheDeadline)
{
    const auto begin = std::chrono::steady_clock::now();
    const auto result = resolve({}, Query(5, "x.corp.test"), 200ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.GetError().Text(), "context deadline exceeded");
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 190ms);
}

TEST_F(ExtraDnsTest, CloseForgetsTheSocket)
{
    ASSERT_TRUE(resolve({"127.0.0.1"}, Query(6, "c.corp.test")));
    EXPECT_EQ(m_controller.ConnectionCount(), 1u);
    m_controller.Close("127.0.0.1");
    m_controller.Close("127.0.0.1");  // unknown: nothing happens
    EXPECT_EQ(m_controller.ConnectionCount(), 0u);
    ASSERT_TRUE(resolve({"127.0.0.1"}, Query(7, "c.corp.test")));
}

TEST_F(ExtraDnsTest, ASilentServerHoldsOnlyBoundedWorkAndOthersAreStillAnswered)
{
    // A flood at a server that never answers: each query would wait out its deadline.
    UdpResponder silent("127.0.0.2", m_first.Port(), silence);
    proxy::ExtraDNSConnectionController controller(m_ioc.get_executor(), m_first.Port(), {50, 80});
    const auto deadline = std::chrono::steady_clock::now() + 1500ms;
    int started = 0;
    int finished = 0;
    for (int i = 0; i < 500; ++i) {
        const auto query = Query(static_cast<std::uint16_t>(i), "n" + std::to_string(i) + ".corp.test");
        started += controller.Start(std::vector<std::string>{"127.0.0.2"}, query, deadline, [&finished](Result<proxy::ExtraDnsResult>) { ++finished; });
        if (i == 0) drive([&] { return controller.ConnectionCount() == 1; });  // the socket is opened once
    }
    EXPECT_EQ(started, 50);
    EXPECT_EQ(controller.InFlight(), 50u);
    EXPECT_EQ(controller.Dropped(), 450u);
    std::size_t dropLines = 0;
    for (const auto& line : m_capture->Lines())
        dropLines += line.rfind("lvl=warn msg=\"split dns queries dropped\" module=extraDNSConnectionController dropped=1 inFlight=50", 0) == 0;
    EXPECT_EQ(dropLines, 1u);  // one line a second, not one a query

    // The full server is skipped; a rule with another server is still answered, and the total bound
    // leaves room for other rules.
    std::optional<Result<proxy::ExtraDnsResult>> other;
    ASSERT_TRUE(controller.Start(std::vector<std::string>{"127.0.0.2", "127.0.0.1"}, Query(9000, "x.corp.test"), deadline,
                                 [&other](Result<proxy::ExtraDnsResult> r) { other.emplace(std::move(r)); }));
    drive([&] { return other.has_value(); });
    ASSERT_TRUE(other && *other);
    EXPECT_EQ((*other)->host, "127.0.0.1");

    // At the deadline every waiting query ends, and nothing stays in flight.
    drive([&] { return finished == 50; });
    EXPECT_EQ(finished, 50);
    EXPECT_EQ(controller.InFlight(), 0u);
    EXPECT_EQ(silent.Received(), 50);
}

TEST(ExchangeKey, QuestionIgnoringNameCase)
{
    // The ID is matched on its own (each query gets a random one); the key is the question.
    const auto lower = Query(0x0102, "a.corp.test");
    const auto upper = Query(0x0102, "A.Corp.TEST");
    EXPECT_EQ(proxy::detail::exchangeKey(lower), proxy::detail::exchangeKey(upper));
    EXPECT_NE(proxy::detail::exchangeKey(lower), proxy::detail::exchangeKey(Query(0x0102, "b.corp.test")));
    EXPECT_NE(proxy::detail::exchangeKey(lower), proxy::detail::exchangeKey(Query(0x0102, "a.corp.test", dns::kTypeAAAA)));
    EXPECT_EQ(proxy::detail::exchangeKey(lower), proxy::detail::exchangeKey(AnswerTo(lower)));
    // A damaged message has no key, so no reply can match by its question.
    for (std::size_t cut = 0; cut < lower.size(); ++cut)
        EXPECT_TRUE(proxy::detail::exchangeKey(Bytes(lower.begin(), lower.begin() + cut)).empty()) << cut;

    // The key of the parsed query the proxy hands over is the key of its bytes.
    auto twoQuestions = Query(1, "a.test");
    const auto second = Query(1, "B.Test", dns::kTypeAAAA);
    twoQuestions[5] = 2;
    twoQuestions.insert(twoQuestions.end(), second.begin() + 12, second.end());
    Bytes escaped = Query(2, "xdot.Test");
    escaped[14] = '.'; // the label "x.ot", presented as x\.ot
    Bytes root = Query(3, "a");
    root.erase(root.begin() + 12, root.begin() + 14);
    std::vector<Bytes> messages{lower, upper, AnswerTo(lower), twoQuestions, escaped, root};
    for (std::size_t cut = 12; cut < lower.size(); ++cut)
        messages.emplace_back(lower.begin(), lower.begin() + cut);
    for (const auto& message : messages) {
        const auto parsed = dns::ParseQuery(message);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(proxy::detail::exchangeKey(*parsed), proxy::detail::exchangeKey(message)) << message.size();
    }
    EXPECT_FALSE(proxy::detail::exchangeKey(*dns::ParseQuery(escaped)).empty());
}
