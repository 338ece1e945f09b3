/*
 * Runs a real DNS proxy on loopback and checks from the outside what its clients receive, what its
 * servers are asked, and what it logs, counts and publishes. The main fixture starts one proxy on
 * its own io_context thread; a test then changes the shared configuration, sends queries through
 * UDP or TCP clients and compares the replies with what the fake server would answer. Tests that
 * need other options start a second proxy on the same thread, which shares the configuration,
 * statistics and event bus. State touched by both the test thread and the DNS or responder threads
 * goes through locks, atomics, tasks posted to the DNS thread, or polling with a deadline.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "configuration/configuration.h"
#include "events/events.h"
#include "fakes/capturing_sink.h"
#include "fakes/dns_client.h"
#include "fakes/udp_responder.h"
#include "proxy/proxy.h"
#include "statistic/statistic.h"

using namespace velnord;
using velnord::testing::AnswerTo;
using velnord::testing::Bytes;
using velnord::testing::DnsClient;
using velnord::testing::Query;
using velnord::testing::TcpDnsClient;
using velnord::testing::TxtAnswer;
using velnord::testing::UdpResponder;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A proxy on its own DNS thread with the real configuration store, statistics and event bus. The
// filtering resolver is unreachable here (the stamp does not parse); split-DNS servers are real
// UDP servers on loopback.
class ProxyTest : public ::testing::Test {
protected:
    // The order matters: the event subscription exists before the proxy does, Run() is called
    // before the DNS thread starts, and the log is cleared only once the start-up line has been
    // seen.
    void SetUp() override
    {
        // Process ID and test name keep test processes that run side by side out of each other's
        // directories.
        m_dir = fs::temp_directory_path() / ("velnor-proxy-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier process with the same ID would otherwise hand its old
        // settings to this test.
        fs::remove_all(m_dir);
        // The name of a parameterised test holds a slash, as in "CountsAndLogs/0", so the path can
        // be two new levels deep; creating a single directory would fail there.
        fs::create_directories(m_dir);
        m_conf = configuration::Configuration::New((m_dir / "config.ini").string(), "sdns://not-a-stamp");
        // The callback can run on the DNS thread while a test reads the list, so both sides take
        // m_mutex. Events are kept as JSON text, which lets a test compare the whole event as one
        // string.
        m_subscription = m_bus->Subscribe([this](const events::EventPtr& e) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(structs::ToJson(*e).dump());
        });
        proxy::Proxy::Options options;
        // Short deadlines let a failing exchange finish well within the 2000 ms most clients wait,
        // so a test can tell a late answer from none.
        options.queryTimeout = 400ms;
        options.dnsCryptTimeout = 200ms;
        options.extraDnsPort = m_server.Port();
        // Called by the proxy when it needs the time for its cache. Raising m_clockAhead expires
        // cached answers at once, without a sleep.
        options.cacheClock = [this] { return std::chrono::steady_clock::now() + m_clockAhead.load(); };
        auto created = proxy::Proxy::New(m_ioc, "127.0.0.1:0", *m_conf, m_stats, *m_bus, options);
        // On failure this returns from SetUp before the thread exists, which is why TearDown asks
        // whether the thread is joinable.
        ASSERT_TRUE(created) << created.GetError().Text();
        m_proxy = *created;
        // No other thread runs m_ioc yet, so a direct call is fine here. Proxies started later
        // have to post Run() to the DNS thread instead.
        m_proxy->Run();
        m_thread = std::thread([this] { m_ioc.run(); });
        ASSERT_TRUE(waitForLine("Listening for DNS queries"));
        // Tests compare the list of proxy lines exactly, so the start-up lines must be gone, and
        // must not arrive after this point either.
        m_capture->Clear();
    }

    // The DNS thread has to be joined before the members are destroyed: the proxy's callbacks use
    // them, and destroying a joinable std::thread terminates the process.
    void TearDown() override
    {
        m_work.reset();
        // Releasing the work guard is not enough, because run() would go on while the proxy still
        // has a receive pending. stop() makes it return with operations outstanding.
        m_ioc.stop();
        if (m_thread.joinable()) m_thread.join();
        fs::remove_all(m_dir);
    }

    // The proxy binds port 0, so the system picks a free port, and the real number is known only
    // from the bound endpoint.
    std::uint16_t port() const { return m_proxy->LocalEndpoint().port(); }

    // A second proxy with `options` on the same DNS thread; null (and a failure) when it cannot start.
    std::shared_ptr<proxy::Proxy> startProxy(const proxy::Proxy::Options& options)
    {
        auto created = proxy::Proxy::New(m_ioc, "127.0.0.1:0", *m_conf, m_stats, *m_bus, options);
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns one; EXPECT records the failure and the caller gets null.
        EXPECT_TRUE(created) << (created ? std::string() : created.GetError().Text());
        if (!created) return nullptr;
        auto started = *created;
        // The DNS thread is already running, so Run() is handed to it rather than called here. The
        // lambda holds its own shared_ptr, which keeps the proxy alive until the task has run.
        asio::post(m_ioc, [started] { started->Run(); });
        return started;
    }
    // One whose filtered road is `upstream`, with an answer cache.
    std::shared_ptr<proxy::Proxy> startWithFilteredUpstream(std::shared_ptr<proxy::IUpstream> upstream)
    {
        // The other options keep their defaults here; extraDnsPort is not set, so a test that
        // needs split rules answered by m_server has to build its own options.
        proxy::Proxy::Options options;
        options.filteredUpstream = std::move(upstream);
        options.cacheSize = 100;
        return startProxy(options);
    }

    // Polls every 5 ms, since the lines are written by another thread, and returns false when the
    // limit passes. An older matching line satisfies it at once, so clear the capture before
    // waiting for a second occurrence.
    bool waitForLine(const std::string& part, std::chrono::milliseconds limit = 3000ms)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (m_capture->Contains(part)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Keeps only lines with the proxy's module field. Lines written through the root logger, such
    // as the "connect to dnscrypt server" error, have no such field and must be looked up in the
    // full capture.
    std::vector<std::string> proxyLines()
    {
        std::vector<std::string> out;
        for (auto& line : m_capture->Lines())
            if (line.find(" module=proxy") != std::string::npos) out.push_back(line);
        return out;
    }

    std::vector<std::string> events()
    {
        // Returns a copy made under the lock, so the caller can compare it while the DNS thread
        // goes on adding events.
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    std::atomic<std::chrono::steady_clock::duration> m_clockAhead{}; // the cache's clock runs this much ahead
    velnord::testing::ScopedCapture m_capture;
    // The default answer is AnswerTo(query), sent back to the address the query came from. This
    // member and its mutex are declared before m_server because the responder's callback uses
    // both, so they must be constructed first and destroyed last.
    std::function<std::vector<velnord::testing::Outgoing>(const Bytes&, const sockaddr_storage&, socklen_t)> m_answer =
        [](const Bytes& q, const sockaddr_storage& from, socklen_t len) { return UdpResponder::To(from, len, AnswerTo(q)); };
    std::mutex m_answerMutex;  // m_answer is replaced by tests while the server thread runs
    UdpResponder m_server{"127.0.0.1", 0, [this](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
                              // The lock is held while the answer is made. An answer function that
                              // sleeps therefore also holds up a test that wants to replace it.
                              std::lock_guard lock(m_answerMutex);
                              return m_answer(q, from, len);
                          }};
    fs::path m_dir;
    std::shared_ptr<configuration::Configuration> m_conf;
    statistic::Statistic m_stats;
    // Carries the same module field as the proxy's own lines, so that proxyLines() also finds what
    // analyzeDNSCryptResponse logs when a test calls it directly.
    log::Logger m_proxyLogger = log::Root().New({"module", "proxy"});
    std::shared_ptr<events::Controller> m_bus = events::Controller::New();
    events::Subscription m_subscription;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    asio::io_context m_ioc;
    // Keeps run() from returning at a moment when nothing is pending; a stopped loop would never
    // run the tasks the tests post later.
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_ioc);
    std::shared_ptr<proxy::Proxy> m_proxy;
    std::thread m_thread;
};

// Two questions in one message: `first`, then `second`.
Bytes twoQuestions(std::uint16_t id, const std::string& first, const std::string& second)
{
    // Starts from a complete one-question message, so its ID and flags are those of the result.
    auto message = Query(id, first);
    const auto other = Query(id, second);
    // Bytes 4 and 5 of a DNS header hold the question count, high byte first, so writing 2 into
    // byte 5 makes the count 0x0002.
    message[5] = 2;
    // Only what follows the second message's 12-byte header is appended; its own ID and count must
    // not end up in the middle of the question section.
    message.insert(message.end(), other.begin() + dns::kHeaderSize, other.end());
    return message;
}

}  // namespace

// Address errors must come back as a value with an exact text, both for addresses that do not
// parse and for a port that is already taken.
TEST(ProxyNew, BadOrBusyAddressIsReturned)
{
    // Never run: New() itself has to bind the socket and report the failure, with no event loop
    // going.
    asio::io_context ioc;
    auto conf = configuration::Configuration::New("", "sdns://x");
    statistic::Statistic stats;
    auto bus = events::Controller::New();
    // Holds a real UDP port for the whole test, so that binding the same address again fails in
    // the system call.
    UdpResponder busy("127.0.0.1", 0, [](const Bytes&, const sockaddr_storage&, socklen_t) {
        return std::vector<velnord::testing::Outgoing>{};
    });
    const std::vector<std::pair<std::string, std::string>> cases{
        {"127.0.0.1", "address 127.0.0.1: missing port in address"},
        {"[::1:53", "address [::1:53: missing ']' in address"},
        {"::1:53", "address ::1:53: too many colons in address"},
        {"127.0.0.1:" + std::to_string(busy.Port()),
         "listen udp 127.0.0.1:" + std::to_string(busy.Port()) + ": bind: Address already in use"},
    };
    for (const auto& [address, error] : cases) {
        auto created = proxy::Proxy::New(ioc, address, *conf, stats, *bus);
        ASSERT_FALSE(created) << address;
        EXPECT_EQ(created.GetError().Text(), error);
    }
    // The brackets separate the IPv6 address from the port. This needs a host with the loopback
    // address ::1.
    auto v6 = proxy::Proxy::New(ioc, "[::1]:0", *conf, stats, *bus);
    ASSERT_TRUE(v6) << v6.GetError().Text();
    EXPECT_TRUE(v6.Value()->LocalEndpoint().address().is_v6());
}

TEST_F(ProxyTest, SplitDnsRuleIsAnsweredByItsServerWithTheQueryUnchangedButItsId)
{
    UdpResponder silent("127.0.0.2", m_server.Port(), [](const Bytes&, const sockaddr_storage&, socklen_t) {
        return std::vector<velnord::testing::Outgoing>{};
    });
    const structs::ExtraDnsServer rule{"*.corp.test", {"127.0.0.2", "127.0.0.1"}};
    m_conf->SetExtraDnsServersConfiguration({rule});
    // Drops the lines written by the settings change, because the proxy's lines are compared as a
    // complete list below.
    m_capture->Clear();

    DnsClient client(port());
    auto query = Query(0xbeef, "www.corp.test");
    // Byte 2 is the upper half of the flags, with RD as its lowest bit. Clearing the whole byte
    // leaves an ordinary query in which the only difference is the missing RD.
    query[2] = 0;  // RD clear: the query must reach the server exactly as the client sent it
    const auto reply = client.Exchange(query, 2000ms);
    ASSERT_TRUE(reply);
    // AnswerTo keeps the ID of the query it is given, so this equality also proves that the
    // asker's ID 0xbeef was put back.
    EXPECT_EQ(*reply, AnswerTo(query));
    ASSERT_EQ(m_server.Queries().size(), 1u);
    // A fresh random ID upstream; the asker's ID is back on its reply.
    const auto sent = m_server.Queries()[0];
    // The first two bytes are the ID, which the proxy replaces; from byte 2 on the message must be
    // identical.
    EXPECT_EQ(Bytes(sent.begin() + 2, sent.end()), Bytes(query.begin() + 2, query.end()));

    EXPECT_EQ(proxyLines(), (std::vector<std::string>{
                                "lvl=info msg=\"new query\" module=proxy address=" + client.LocalAddress(),
                                "lvl=dbug msg=\"dns query\" module=proxy domains=[www.corp.test]",
                                "lvl=info msg=resolve module=proxy query=www.corp.test. answer=192.0.2.7 server=127.0.0.1",
                            }));
    EXPECT_EQ(events(), std::vector<std::string>{R"({"module":"proxy","level":"Info","message":"resolve","info":{"answer":"192.0.2.7","query":"www.corp.test.","server":"127.0.0.1"}})"});
    EXPECT_EQ(m_stats.TotalRequests(), 1u);
    EXPECT_EQ(m_stats.ProcessedByOwnDNS(), 0u);
    // The counter's key is built from the rule itself: its pattern, an arrow, then its servers
    // joined by commas. A rule with the same pattern but other servers is therefore counted apart.
    EXPECT_EQ(m_stats.ProcessedByExtraDNS(),
              (std::map<std::string, std::uint64_t>{{"*.corp.test -> 127.0.0.2,127.0.0.1", 1}}));

    // A configuration change drops the counters of rules that are gone, and the new rules apply
    // to the next query.
    m_conf->SetExtraDnsServersConfiguration({{"*.other.test", {"127.0.0.1"}}});
    // Read without waiting, so the old counters have to be gone by the time the setter returns.
    EXPECT_TRUE(m_stats.ProcessedByExtraDNS().empty());
    ASSERT_TRUE(client.Exchange(Query(2, "a.other.test"), 2000ms));
    EXPECT_EQ(m_stats.ProcessedByExtraDNS(), (std::map<std::string, std::uint64_t>{{"*.other.test -> 127.0.0.1", 1}}));
}

TEST_F(ProxyTest, TwoQuestionsRouteByBothNamesAndTheEventNamesTheFirst)
{
    {
        std::lock_guard lock(m_answerMutex);
        m_answer = [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            Bytes echo = q;
            // Setting the top bit of byte 2 (QR) turns the query into a response. The echo has no
            // answer records, which is why the event below carries an empty answer.
            echo[2] = static_cast<std::uint8_t>(echo[2] | 0x80);
            return UdpResponder::To(from, len, echo);
        };
    }
    // Only the second question matches this pattern. If the route were chosen by the first name
    // alone, the query would take the filtered road, which fails in this fixture.
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    DnsClient client(port());
    const auto query = twoQuestions(5, "first.test", "x.corp.test");
    ASSERT_TRUE(client.Exchange(query, 2000ms));
    // The list is quoted in this line because it contains a space; with a single name it is
    // written without quotes.
    EXPECT_TRUE(m_capture->Contains("msg=\"dns query\" module=proxy domains=\"[first.test x.corp.test]\""));
    EXPECT_EQ(events(), std::vector<std::string>{R"({"module":"proxy","level":"Info","message":"resolve","info":{"answer":"","query":"first.test.","server":"127.0.0.1"}})"});
}

TEST_F(ProxyTest, FailedResolutionSendsNothing)
{
    // Takes the query but sends nothing, so the exchange can end only by its deadline.
    UdpResponder silent("127.0.0.2", m_server.Port(), [](const Bytes&, const sockaddr_storage&, socklen_t) {
        return std::vector<velnord::testing::Outgoing>{};
    });
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.2"}}});
    DnsClient client(port());

    client.Send(Query(1, "plain.test"));  // filtered route: the stamp cannot be dialled
    // There is no reply to wait for, so the error line is the sign that the query has been dealt
    // with.
    ASSERT_TRUE(waitForLine("msg=\"resolve dns\""));
    EXPECT_TRUE(m_capture->Contains("lvl=eror msg=\"resolve dns\" module=proxy error=\"can't connect to EDNS\" "
                                    "externalDNS=nil domains=[plain.test]"));
    EXPECT_TRUE(m_capture->Contains("lvl=eror msg=\"connect to dnscrypt server\" stampStr=sdns://not-a-stamp"));

    // Without this the next wait would be satisfied by the first query's line.
    m_capture->Clear();
    client.Send(Query(2, "www.corp.test"));  // split route: the server never answers
    ASSERT_TRUE(waitForLine("msg=\"resolve dns\""));
    // The deadline here is the fixture's queryTimeout of 400 ms, and the line names the whole rule
    // that was tried, not only the server.
    EXPECT_TRUE(m_capture->Contains("lvl=eror msg=\"resolve dns\" module=proxy error=\"context deadline exceeded\" "
                                    "externalDNS=\"&{Domain:*.corp.test DnsServers:[127.0.0.2]}\" domains=[www.corp.test]"));
    EXPECT_FALSE(client.Receive(100ms));
    // Both queries count as requests, but the per-road counters rise only for queries that were
    // answered, and an event too is published only for an answer.
    EXPECT_EQ(m_stats.TotalRequests(), 2u);
    EXPECT_EQ(m_stats.ProcessedByOwnDNS(), 0u);
    EXPECT_TRUE(m_stats.ProcessedByExtraDNS().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(ProxyTest, EmptyAndMalformedDatagramsAreCountedLoggedAndNeverAnswered)
{
    DnsClient client(port());
    // A zero-length datagram is valid UDP and is delivered as a read of no bytes; the proxy must
    // count and log it rather than take it as the end of input.
    client.Send({});
    ASSERT_TRUE(waitForLine("msg=\"parse dns query\""));
    // The expected error text is asked from RequestedDomains itself, so the test checks that the
    // proxy passes the error on and does not depend on its wording.
    EXPECT_EQ(proxyLines(), (std::vector<std::string>{
                                "lvl=info msg=\"new query\" module=proxy address=" + client.LocalAddress(),
                                "lvl=eror msg=\"parse dns query\" module=proxy error=\"" +
                                    dns::RequestedDomains(Bytes{}).GetError().Text() + "\"",
                            }));
    EXPECT_EQ(m_stats.TotalRequests(), 1u);

    // A good header with a broken question: a root-logger warning, then routing with no names.
    m_capture->Clear();
    auto broken = Query(3, "a.test");
    // Leaves 12 + 3 = 15 bytes. The question is then 1, 'a', 4: the second label announces four
    // characters and none follow, while the header still claims one question.
    broken.resize(dns::kHeaderSize + 3);
    client.Send(broken);
    ASSERT_TRUE(waitForLine("msg=\"resolve dns\""));
    const auto lines = m_capture->Lines();
    // The prefix test demands that error= comes directly after the message, so a line that carries
    // a module field in that place does not match.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("lvl=warn msg=\"parse dns query\" error=", 0) == 0;
    }));
    EXPECT_TRUE(m_capture->Contains("lvl=dbug msg=\"dns query\" module=proxy domains=[]"));

    // Random bytes and damaged copies of a good query (bounded, fixed seed).
    std::mt19937 random(7);
    const auto good = Query(4, "www.example.test");
    // Even rounds send 0 to 63 random bytes; odd rounds send a good query with one byte
    // overwritten and the end cut off. The fixed seed makes a failing sequence repeatable.
    for (int i = 0; i < 200; ++i) {
        Bytes datagram;
        if (i % 2 == 0) {
            datagram.resize(random() % 64);
            for (auto& b : datagram) b = static_cast<std::uint8_t>(random());
        } else {
            datagram = good;
            datagram[random() % datagram.size()] = static_cast<std::uint8_t>(random());
            // The remainder ranges from 0 to the full size, and max() lifts 0 to 1, so the damaged
            // copy is never empty but may keep its whole length.
            datagram.resize(std::max<std::size_t>(1, random() % (datagram.size() + 1)));
        }
        client.Send(datagram);
    }
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (m_stats.TotalRequests() < 202 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    // One empty datagram, one broken question and the 200 of the loop make 202.
    EXPECT_EQ(m_stats.TotalRequests(), 202u);
    // Longer than the fixture's 200 ms filtered timeout, so a reply sent when the last exchange
    // fails would still be seen.
    EXPECT_FALSE(client.Receive(300ms));
}

TEST_F(ProxyTest, DatagramLongerThanTheBufferIsNeverPassedOnCut)
{
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    DnsClient client(port());
    auto query = Query(8, "long.corp.test");
    // The question in front is intact, so a proxy that cut the datagram to its buffer would still
    // see a valid name with a matching rule and pass on a shortened query.
    query.resize(3000, 0xab);  // trailing bytes after the question
    EXPECT_FALSE(client.Exchange(query, 300ms));
    EXPECT_TRUE(m_server.Queries().empty());
    // The oversized datagram is refused but still counts as a request.
    EXPECT_EQ(m_stats.TotalRequests(), 1u);
    // One that fits the buffer goes on whole.
    query.resize(2048);
    ASSERT_TRUE(client.Exchange(query, 2000ms));
    ASSERT_EQ(m_server.Queries().size(), 1u);
    // 2048 bytes is taken and 3000 is not; the length seen by the server proves that the trailing
    // bytes were forwarded too.
    EXPECT_EQ(m_server.Queries()[0].size(), 2048u);
}

TEST_F(ProxyTest, ConcurrentSplitQueriesAreAllAnswered)
{
    // The queries are sent before the first reply is read, so they are in flight together.
    // Different names keep one query's answer from serving another, and separate sockets show
    // whether a reply went to the right asker.
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    std::vector<std::unique_ptr<DnsClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<DnsClient>(port()));
        clients.back()->Send(Query(static_cast<std::uint16_t>(100 + i), "n" + std::to_string(i) + ".corp.test"));
    }
    for (int i = 0; i < 20; ++i) {
        const auto reply = clients[i]->Receive(2000ms);
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(*reply, AnswerTo(Query(static_cast<std::uint16_t>(100 + i), "n" + std::to_string(i) + ".corp.test")));
    }
    EXPECT_EQ(m_stats.ProcessedByExtraDNS().at("*.corp.test -> 127.0.0.1"), 20u);
}

// InFlight counts every query until it is answered, failed or dropped, whatever its road, so a
// stop never waits for work that is already done. After Stop nothing more is received, while a
// query already in flight still gets its reply.
TEST_F(ProxyTest, StopTakesNoNewQueriesAndLetsOneInFlightBeAnswered)
{
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    // The counter may drop a moment after the client has its reply, so it is polled for up to 3 s
    // instead of being read once.
    const auto settles = [this] {
        const auto end = std::chrono::steady_clock::now() + 3000ms;
        while (m_proxy->InFlight() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return m_proxy->InFlight() == 0;
    };
    DnsClient client(port());
    ASSERT_TRUE(client.Exchange(Query(1, "www.corp.test"), 2000ms)); // split road, upstream
    ASSERT_TRUE(client.Exchange(Query(2, "WWW.corp.test"), 2000ms)); // from the cache
    client.Send(Bytes{0x12});                                        // malformed
    EXPECT_FALSE(client.Exchange(Query(3, "filtered.test"), 500ms)); // filtered road fails here
    EXPECT_TRUE(settles()) << m_proxy->InFlight();

    {
        std::lock_guard lock(m_answerMutex);
        // The 300 ms delay leaves time to call Stop() while the exchange is open, yet stays below
        // the 400 ms query timeout, so the answer still counts.
        m_answer = [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            std::this_thread::sleep_for(300ms);
            return UdpResponder::To(from, len, AnswerTo(q));
        };
    }
    client.Send(Query(4, "slow.corp.test"));
    const auto asked = std::chrono::steady_clock::now() + 2000ms;
    // The server has received two queries: number 1 and this slow one. Number 2 came from the
    // cache, the malformed datagram went nowhere, and number 3 took the filtered road.
    while (m_server.Received() < 2 && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(m_server.Received(), 2);
    EXPECT_GT(m_proxy->InFlight(), 0u);
    m_proxy->Stop();
    client.Send(Query(5, "www.corp.test")); // would come from the cache, but is never read

    const auto reply = client.Receive(2000ms);
    ASSERT_TRUE(reply);
    // The reply must be the one for query 4, which was in flight when the proxy stopped.
    EXPECT_EQ(*reply, AnswerTo(Query(4, "slow.corp.test")));
    EXPECT_TRUE(settles()) << m_proxy->InFlight();
    EXPECT_FALSE(client.Receive(300ms));
    // Queries 1 to 4 and the malformed datagram make five; query 5, sent after Stop(), was not
    // even counted.
    EXPECT_EQ(m_stats.TotalRequests(), 5u);
}

// Block reasons read from the facts of a filtering resolver's reply.
struct ReasonCase {
    std::string what;
    dns::ReplyInfo reply;
    std::vector<std::uint64_t> counts;  // blocked, basic, family, media, geo entries
    std::vector<std::string> lines;     // proxy lines, without a trailing " answer=..." text
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the namespace of
// ReasonCase. It names the case in a failure message instead of dumping its bytes.
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.what; }

// Inherits the whole proxy fixture, so that each case starts with zero counters and an empty log
// capture.
class ReasonTable : public ProxyTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(ReasonTable, CountsAndLogs)
{
    const Bytes none;
    // Called directly with hand-made facts; no query goes through the proxy. The raw reply is
    // empty because only the facts decide the counters.
    proxy::detail::analyzeDNSCryptResponse(GetParam().reply, none, m_stats, m_proxyLogger);
    std::uint64_t geo = 0;
    // Sums over the regions, since the table only states how many geo entries are expected and not
    // which region they belong to.
    for (const auto& [region, count] : m_stats.BlockedByGeo()) geo += count;
    EXPECT_EQ((std::vector<std::uint64_t>{m_stats.BlockedRequests(), m_stats.BlockedByBasic(), m_stats.BlockedByFamily(),
                                          m_stats.BlockedByMedia(), geo}),
              GetParam().counts);
    auto lines = proxyLines();
    // The answer text at the end of a line is not what this test checks, so it is cut off before
    // the comparison.
    for (auto& line : lines)
        if (const auto at = line.find(" answer="); at != std::string::npos) line.resize(at);
    EXPECT_EQ(lines, GetParam().lines);
}

// Expected when a blocked reply has an OPT record but nothing in it yields a reason. Without an
// OPT record the block is counted and this line is not written.
constexpr const char* kNoReason = "lvl=eror msg=\"response doesn't contain information about restriction\" module=proxy";

// The three flags stand for: blocked, has an additional record, and the first additional record is
// an OPT. Passing false for `opt` gives a reply whose first additional record is of another type.
dns::ReplyInfo blocked(std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> options, bool opt = true)
{
    return dns::ReplyInfo{true, true, opt, std::move(options)};
}

// Option 19 carries the filter bits, in which the cases show 4 as basic, 2 as family and 1 as
// media. Only the strongest counts: 6 = 4 + 2 is basic, 3 = 2 + 1 is family. Option 20 carries the
// continent, which must be a single bit: 8 is accepted as Europe, but 12 = 8 + 4 is logged and not
// counted. A geo reason is counted in addition to a filter reason. An option whose data is not
// exactly one byte gives no reason; for filters it also leaves a warning for each such option.
INSTANTIATE_TEST_SUITE_P(
    Proxy, ReasonTable,
    ::testing::Values(
        ReasonCase{"not blocked", dns::ReplyInfo{false, true, true, {{19, {4}}}}, {0, 0, 0, 0, 0}, {}},
        ReasonCase{"no additional", dns::ReplyInfo{true, false, false, {}}, {1, 0, 0, 0, 0}, {}},
        ReasonCase{"first additional not OPT", blocked({}, false), {1, 0, 0, 0, 0}, {}},
        ReasonCase{"OPT without options", blocked({}), {1, 0, 0, 0, 0}, {kNoReason}},
        ReasonCase{"basic wins over family", blocked({{19, {6}}}), {1, 1, 0, 0, 0}, {}},
        ReasonCase{"family wins over media", blocked({{19, {3}}}), {1, 0, 1, 0, 0}, {}},
        ReasonCase{"no known filter bit", blocked({{19, {0x80}}}), {1, 0, 0, 0, 0}, {kNoReason}},
        ReasonCase{"filter byte of wrong length", blocked({{19, {}}, {19, {4, 0}}}), {1, 0, 0, 0, 0},
                   {"lvl=warn msg=\"parse filters OpData in response\" module=proxy error=\"OpData is empty\"",
                    "lvl=warn msg=\"parse filters OpData in response\" module=proxy error=\"OpData is empty\"", kNoReason}},
        ReasonCase{"two continents in one byte", blocked({{20, {12}}}), {1, 0, 0, 0, 0},
                   {"lvl=eror msg=\"can't load continent from response\" module=proxy mask=12", kNoReason}},
        ReasonCase{"continent byte of wrong length", blocked({{20, {8, 0}}}), {1, 0, 0, 0, 0}, {kNoReason}},
        ReasonCase{"media and Europe", blocked({{19, {1}}, {20, {8}}}), {1, 0, 0, 1, 1}, {}},
        ReasonCase{"other options skipped", blocked({{65001, {0xff}}, {19, {4}}}), {1, 1, 0, 0, 0}, {}}));

// Checks the key under which a geo block is stored: one continent bit becomes a complete region
// entry, not just a number.
TEST_F(ProxyTest, GeoBlockIsCountedUnderTheContinentRegion)
{
    proxy::detail::analyzeDNSCryptResponse(blocked({{20, {16}}}), Bytes{}, m_stats, m_proxyLogger);
    EXPECT_EQ(m_stats.BlockedByGeo(),
              (std::map<structs::Region, std::uint64_t>{{{"North America", "NA", "continent", false}, 1}}));
}

struct EndpointCase {
    const char* address;
    std::uint16_t port;
    const char* text;
};

class EndpointTextTable : public ::testing::TestWithParam<EndpointCase> {};

// IPv6 addresses are put in brackets so that the port's colon cannot be taken for part of the
// address; IPv4 addresses are not.
TEST_P(EndpointTextTable, MatchesTheAddressTextAndPort)
{
    const auto& c = GetParam();
    const asio::ip::udp::endpoint endpoint(asio::ip::make_address(c.address), c.port);
    EXPECT_EQ(proxy::detail::endpointText(endpoint), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Proxy, EndpointTextTable,
    ::testing::Values(EndpointCase{"127.0.0.1", 5000, "127.0.0.1:5000"}, EndpointCase{"0.0.0.0", 0, "0.0.0.0:0"},
                      EndpointCase{"255.255.255.255", 65535, "255.255.255.255:65535"},
                      EndpointCase{"10.0.20.9", 53, "10.0.20.9:53"}, EndpointCase{"192.168.100.1", 1000, "192.168.100.1:1000"},
                      EndpointCase{"::1", 5300, "[::1]:5300"}, EndpointCase{"fe80::1", 9, "[fe80::1]:9"}));

TEST_F(ProxyTest, LargeAnswerIsCutForUdpAskersAndWholeOverTcp)
{
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    {
        std::lock_guard lock(m_answerMutex);
        m_answer = [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            return UdpResponder::To(from, len, TxtAnswer(q, 40)); // 4.5 KB with an OPT record
        };
    }
    DnsClient client(port());
    struct Case {
        Bytes query;
        std::size_t limit;
        bool opt;
    };
    // A query without an OPT record allows only the classic 512 bytes; the second one announces
    // 1232. The names differ so that the second answer cannot come from the entry stored for the
    // first.
    const std::vector<Case> cases{
        {Query(1, "txt.corp.test", dns::kTypeTXT), 512, false},
        {*dns::BuildQuery(2, "txt2.corp.test", dns::kTypeTXT, 1232), 1232, true},
    };
    for (const auto& c : cases) {
        const auto reply = client.Exchange(c.query, 2000ms);
        ASSERT_TRUE(reply);
        EXPECT_LE(reply->size(), c.limit);
        const auto view = dns::Parse(*reply);
        ASSERT_TRUE(view);
        // The TC flag tells the asker that the answer was cut and should be asked for again over
        // TCP.
        EXPECT_TRUE(view->header.Tc());
        // An OPT record may appear only in a reply to an asker who sent one, even though the
        // server's answer always contains it.
        EXPECT_EQ(dns::InspectReply(*reply)->firstAdditionalIsOpt, c.opt);
    }

    // TCP is served under the same port number as UDP.
    TcpDnsClient tcp(port());
    ASSERT_TRUE(tcp.Connected());
    const auto query = Query(3, "txt3.corp.test", dns::kTypeTXT);
    const auto whole = tcp.Exchange(query, 2000ms);
    ASSERT_TRUE(whole);
    const auto view = dns::Parse(*whole);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->header.Tc());
    // The 40 records arrive complete, as a TCP answer is not bound by the UDP sizes above.
    EXPECT_EQ(view->header.ancount, 40u);
    EXPECT_FALSE(dns::InspectReply(*whole)->hasAdditional); // the asker sent no OPT
}

TEST_F(ProxyTest, TcpConnectionCarriesManyQueriesAndDropsOnlyABadFrame)
{
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    TcpDnsClient tcp(port());
    ASSERT_TRUE(tcp.Connected());
    // The five frames are sent before the first reply is read, so the proxy has to find the frame
    // boundaries itself and keep several queries open on one connection.
    for (std::uint16_t id = 10; id < 15; ++id)
        ASSERT_TRUE(tcp.SendFrame(Query(id, "n" + std::to_string(id) + ".corp.test")));
    std::set<std::uint16_t> ids;
    for (int i = 0; i < 5; ++i) {
        const auto reply = tcp.ReceiveFrame(2000ms);
        ASSERT_TRUE(reply) << i;
        // Replies may come back in another order than the queries, so they are matched by ID. The
        // expected name follows from it: a reply with ID 12 must answer n12.corp.test.
        ids.insert(dns::ParseHeader(*reply)->id);
        EXPECT_EQ(*reply, AnswerTo(Query(dns::ParseHeader(*reply)->id,
                                         "n" + std::to_string(dns::ParseHeader(*reply)->id) + ".corp.test")));
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(m_stats.TotalRequests(), 5u);

    // A frame shorter than a header closes that connection; UDP and other connections go on.
    TcpDnsClient other(port());
    // The two-byte length prefix says 3, which is less than the 12 bytes of a DNS header, so this
    // can never become a query.
    ASSERT_TRUE(tcp.SendRaw({0, 3, 1, 2, 3}));
    EXPECT_TRUE(tcp.ClosedByPeer(2000ms));
    // This connection was open when the other one was closed, which shows that the bad frame ended
    // only its own connection.
    EXPECT_TRUE(other.Exchange(Query(20, "x.corp.test"), 2000ms));
    DnsClient udp(port());
    EXPECT_TRUE(udp.Exchange(Query(21, "y.corp.test"), 2000ms));
}

TEST_F(ProxyTest, TcpLimitsCloseIdleAndStalledPeers)
{
    // Short limits on a second proxy: 2 connections, 100 ms idle.
    proxy::Proxy::Options options;
    options.extraDnsPort = m_server.Port();
    // With a bound of two, the third client below is the one that forces a connection out.
    options.tcpLimits.maxConnections = 2;
    options.tcpLimits.idleTimeout = 300ms;
    auto limited = startProxy(options);
    ASSERT_TRUE(limited);
    const auto limitedPort = limited->LocalEndpoint().port();
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});

    // Slowloris: a frame that never completes is closed after the idle time.
    TcpDnsClient slow(limitedPort);
    // The prefix announces 40 bytes and only one follows, so the frame stays incomplete for good.
    ASSERT_TRUE(slow.SendRaw({0, 40, 1}));
    EXPECT_TRUE(slow.ClosedByPeer(2000ms));

    // Past the bound the oldest idle connection goes.
    TcpDnsClient first(limitedPort), second(limitedPort);
    // Gives the first two connections time to be accepted before the third, so that "oldest" is
    // well defined, and stays far below the 300 ms idle limit.
    std::this_thread::sleep_for(50ms);
    TcpDnsClient third(limitedPort);
    EXPECT_TRUE(first.ClosedByPeer(1000ms));
    EXPECT_TRUE(third.Exchange(Query(5, "z.corp.test"), 2000ms));
    limited->Stop();
}

TEST_F(ProxyTest, ConnectionFloodIsTakenAtTheAcceptPaceWhileUdpIsAnswered)
{
    proxy::Proxy::Options options;
    options.extraDnsPort = m_server.Port();
    // Five connections can be taken at once, then five more per second.
    options.tcpLimits.acceptsPerSecond = 5;
    options.tcpLimits.acceptBurst = 5;
    auto paced = startProxy(options);
    ASSERT_TRUE(paced);
    const auto pacedPort = paced->LocalEndpoint().port();
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    // The connection count is read on the DNS thread, which owns it. Capturing the promise by
    // reference works because get() blocks until the task has set it; calling this on the DNS
    // thread itself would block forever.
    const auto connections = [this, &paced] {
        std::promise<std::size_t> count;
        asio::post(m_ioc, [&] { count.set_value(paced->TcpConnections()); });
        return count.get_future().get();
    };

    // Forty connection attempts at once, none waiting to be taken.
    const auto started = std::chrono::steady_clock::now();
    asio::io_context clientIoc;
    std::vector<asio::ip::tcp::socket> flood;
    const asio::ip::tcp::endpoint to(asio::ip::make_address("127.0.0.1"), pacedPort);
    for (int i = 0; i < 40; ++i) {
        flood.emplace_back(clientIoc);
        flood.back().open(asio::ip::tcp::v4());
        // Non-blocking, so that the forty attempts start at once instead of each waiting for the
        // one before it.
        flood.back().non_blocking(true);
        // The system call itself: Asio's connect waits for the handshake even on a non-blocking socket.
        (void)::connect(flood.back().native_handle(), to.data(), static_cast<socklen_t>(to.size()));
    }
    // Past the kernel's first retry of the attempts it had no room for (1 s): unpaced, every
    // one of them would have been taken by now.
    std::this_thread::sleep_for(1500ms);
    const auto taken = connections();
    // Measured after the count was taken, so the time used for the bound is never shorter than the
    // time the proxy really had.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(taken, 5u);
    // Burst plus pace plus a margin of three: after 1.5 s that is 5 + 7.5 + 3 = 15.5, so at most
    // 15 of the 40 may have been taken.
    EXPECT_LE(static_cast<double>(taken), 5 + 5 * seconds + 3) << "after " << seconds << " s";
    DnsClient udp(pacedPort);
    EXPECT_TRUE(udp.Exchange(Query(1, "u.corp.test"), 2000ms));
    paced->Stop();
}

TEST_F(ProxyTest, SplitRulesMatchWithoutLetterCase)
{
    m_conf->SetExtraDnsServersConfiguration({{"*.Corp.Test", {"127.0.0.1"}}});
    DnsClient client(port());
    // Each spelling must match the rule, and each reply must repeat the question in the asker's
    // own spelling, because AnswerTo(query) copies it.
    for (const char* name : {"WIKI.CORP.TEST", "wiki.corp.test", "wIkI.cOrP.tEsT"}) {
        const auto query = Query(9, name);
        const auto reply = client.Exchange(query, 2000ms);
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(*reply, AnswerTo(query)) << name;
    }
    // Three queries count under a single key, which keeps the letter case in which the rule was
    // written.
    EXPECT_EQ(m_stats.ProcessedByExtraDNS().at("*.Corp.Test -> 127.0.0.1"), 3u);
}

TEST_F(ProxyTest, ForgedRepliesAreNeverServedNorStored)
{
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    {
        std::lock_guard lock(m_answerMutex);
        m_answer = [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            // Another ID, then the right ID for another question: neither is the answer.
            auto wrongId = AnswerTo(q, "203.0.113.66");
            // Adding one to the low byte always gives a different ID, even at 255, where it wraps
            // to 0.
            wrongId[1] = static_cast<std::uint8_t>(wrongId[1] + 1);
            auto otherQuestion = AnswerTo(Query(0, "evil.corp.test"), "203.0.113.66");
            // The ID now matches what the proxy sent, so only a comparison of the question can
            // unmask this reply.
            otherQuestion[0] = q[0], otherQuestion[1] = q[1];
            auto out = UdpResponder::To(from, len, wrongId);
            auto more = UdpResponder::To(from, len, otherQuestion);
            // Both forgeries go out for the same query, so rejecting the first must not make the
            // proxy accept the second.
            out.insert(out.end(), more.begin(), more.end());
            return out;
        };
    }
    DnsClient client(port());
    const auto query = Query(0x0707, "bank.corp.test");
    EXPECT_FALSE(client.Exchange(query, 700ms)); // the proxy waits out its 400 ms deadline
    {
        std::lock_guard lock(m_answerMutex);
        m_answer = [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            return UdpResponder::To(from, len, AnswerTo(q));
        };
    }
    const auto reply = client.Exchange(query, 2000ms);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, AnswerTo(query));
}

TEST_F(ProxyTest, StaleAnswerServesAFailedExchangeWithTtl30)
{
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    DnsClient client(port());
    const auto query = Query(0x0808, "stale.corp.test");
    // The first exchange puts the answer into the cache; everything after it depends on that
    // entry.
    const auto fresh = client.Exchange(query, 2000ms);
    ASSERT_TRUE(fresh);
    {
        std::lock_guard lock(m_answerMutex);
        // From here on the server stays silent, so an exchange ends at the 400 ms deadline and
        // only a stored answer can help.
        m_answer = [](const Bytes&, const sockaddr_storage&, socklen_t) {
            return std::vector<velnord::testing::Outgoing>{};
        };
    }
    m_clockAhead = std::chrono::minutes(5); // past the answer's 60 s
    m_capture->Clear();
    // The reply comes only after the upstream exchange has failed, still well inside the client's
    // 2 s.
    const auto stale = client.Exchange(query, 2000ms);
    ASSERT_TRUE(stale);
    const auto view = dns::Parse(*stale);
    ASSERT_TRUE(view);
    // The reply carries 30 s instead of the stored 60 s, which limits how long the asker itself
    // keeps an outdated answer.
    EXPECT_EQ(view->Answers()[0].ttl, 30u);
    EXPECT_TRUE(m_capture->Contains("answered from stale cache"));

    // A setting change empties the stale part too.
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}, {"*.other.test", {"127.0.0.1"}}});
    // The first rule is unchanged and the server is still silent, so the only possible source of
    // an answer would be the stale entry.
    EXPECT_FALSE(client.Exchange(query, 700ms));
}

TEST_F(ProxyTest, SplitQueriesLeaveWithRandomIdsFromSeveralPorts)
{
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    // Filled on the responder thread through references held by the answer function, so both sides
    // use m_answerMutex.
    std::set<std::uint16_t> ids, ports;
    {
        std::lock_guard lock(m_answerMutex);
        m_answer = [&](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            // The ID is stored high byte first: bytes 0x12 and 0x34 give 0x1234.
            ids.insert(static_cast<std::uint16_t>(q[0] << 8 | q[1]));
            ports.insert(ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port));
            return UdpResponder::To(from, len, AnswerTo(q));
        };
    }
    DnsClient client(port());
    for (int i = 0; i < 40; ++i) {
        // The asker's ID stays the same on purpose, so any variety seen upstream is the proxy's
        // own. A new name per round makes sure that the query really leaves instead of being
        // answered from the cache.
        const auto query = Query(0x1111, "r" + std::to_string(i) + ".corp.test");
        const auto reply = client.Exchange(query, 2000ms);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, AnswerTo(query)); // the asker's ID is back
    }
    std::lock_guard lock(m_answerMutex);
    // Forty random 16-bit IDs may repeat now and then, so 35 different ones are enough; passing on
    // the asker's ID would give exactly one.
    EXPECT_GE(ids.size(), 35u); // one asker ID, fresh ones upstream
    EXPECT_GE(ports.size(), 3u);
}

namespace {

// The network's own DNS as the test sets it.
class FixedLocalNetwork final : public proxy::ILocalNetwork {
public:
    explicit FixedLocalNetwork(proxy::LocalNetwork network)
        : m_network(std::make_shared<proxy::LocalNetwork>(std::move(network)))
    {
    }
    // Hands out the same snapshot on each call, so the proxy sees one network that never changes
    // while the test runs.
    std::shared_ptr<const proxy::LocalNetwork> Current() const override { return m_network; }

private:
    std::shared_ptr<const proxy::LocalNetwork> m_network;
};

} // namespace

TEST_F(ProxyTest, LocalNetworkNamesGoToTheNetworksOwnDnsOrGetNxdomain)
{
    // Without a known server (this fixture's proxy): NXDOMAIN at once, nothing sent anywhere.
    DnsClient client(port());
    // One name from the home zone and one reverse name of a private address: questions about the
    // local network that must not leave it.
    for (const char* name : {"printer.home.arpa", "7.1.168.192.in-addr.arpa"}) {
        const auto reply = client.Exchange(Query(3, name, dns::kTypeA), 2000ms);
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(dns::ParseHeader(*reply)->Rcode(), dns::kRcodeNxDomain) << name;
    }
    EXPECT_TRUE(m_server.Queries().empty());

    // With the network's server (the test responder) and a search domain.
    FixedLocalNetwork network({{"127.0.0.1"}, {"office.test"}});
    proxy::Proxy::Options options;
    options.extraDnsPort = m_server.Port();
    options.queryTimeout = 400ms;
    // The option takes an address, so `network` is declared before the proxy and stays in scope
    // until after Stop().
    options.localNetwork = &network;
    auto withNetwork = startProxy(options);
    ASSERT_TRUE(withNetwork);
    DnsClient local(withNetwork->LocalEndpoint().port());
    // The first name is local by its ending, the second only because office.test is a search
    // domain of this network.
    for (const char* name : {"nas.lan", "desk.office.test"}) {
        const auto query = Query(4, name);
        const auto reply = local.Exchange(query, 2000ms);
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(*reply, AnswerTo(query)) << name;
    }
    EXPECT_EQ(m_server.Queries().size(), 2u);
    // These answers came over the network's own road, so they do not count under the user's split
    // rules.
    EXPECT_TRUE(m_stats.ProcessedByExtraDNS().empty());

    // A network server that answers garbage ends in SERVFAIL, not in silence.
    {
        std::lock_guard lock(m_answerMutex);
        m_answer = [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            // The ID is kept and 40 bytes of 0xEE follow, so the reply matches the query by ID but
            // not by its question.
            Bytes garbage(q.begin(), q.begin() + 2);
            garbage.insert(garbage.end(), 40, 0xEE);
            return UdpResponder::To(from, len, garbage);
        };
    }
    const auto failed = local.Exchange(Query(6, "tv.lan"), 2000ms);
    ASSERT_TRUE(failed);
    EXPECT_EQ(dns::ParseHeader(*failed)->Rcode(), dns::kRcodeServFail);
    {
        std::lock_guard lock(m_answerMutex);
        m_answer = [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            return UdpResponder::To(from, len, AnswerTo(q));
        };
    }

    // A user's rule comes first.
    UdpResponder company("127.0.0.2", m_server.Port(), [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
        return UdpResponder::To(from, len, AnswerTo(q, "192.0.2.77"));
    });
    m_conf->SetExtraDnsServersConfiguration({{"*.lan", {"127.0.0.2"}}});
    // The same name was answered by the network's server above; the new answer shows both that the
    // user's rule wins and that the rule change removed the cached one.
    const auto reply = local.Exchange(Query(5, "nas.lan"), 2000ms);
    ASSERT_TRUE(reply);
    EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, "192.0.2.77");
    withNetwork->Stop();
}

// A VPN's supplemental resolvers: a name equal to or below one of their domains goes to that
// resolver's servers (the longest domain wins), after the user's rules; other names stay filtered.
TEST_F(ProxyTest, SupplementalResolversAreAutomaticSplitDnsRules)
{
    // The two resolvers answer with different addresses, so each reply tells which of them was
    // chosen.
    UdpResponder vpn("127.0.0.3", m_server.Port(), [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
        return UdpResponder::To(from, len, AnswerTo(q, "10.8.0.80"));
    });
    UdpResponder lab("127.0.0.4", m_server.Port(), [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
        return UdpResponder::To(from, len, AnswerTo(q, "10.9.0.90"));
    });
    proxy::LocalNetwork known;
    known.supplemental = {{"corp.example", {"127.0.0.3"}}, {"lab.corp.example", {"127.0.0.4"}}};
    FixedLocalNetwork network(known);
    proxy::Proxy::Options options;
    options.extraDnsPort = m_server.Port();
    options.queryTimeout = 400ms;
    options.dnsCryptTimeout = 100ms;
    options.localNetwork = &network;
    auto withVpn = startProxy(options);
    ASSERT_TRUE(withVpn);
    DnsClient client(withVpn->LocalEndpoint().port());
    struct Case {
        const char* name;
        const char* answer; // null: not answered (the filtered road of this fixture never answers)
    };
    std::uint16_t id = 0;
    // The first four names are equal to or below a domain, whatever the letter case or a final
    // dot. host.lab.corp.example lies below both domains and goes to the longer one. The last two
    // must not match: notcorp.example ends in the same letters but not at a label boundary, and
    // the other one has the domain at its front.
    for (const auto& c : {Case{"corp.example", "10.8.0.80"}, Case{"Intranet.Corp.Example.", "10.8.0.80"},
                          Case{"host.lab.corp.example", "10.9.0.90"}, Case{"lab.corp.example", "10.9.0.90"},
                          Case{"notcorp.example", nullptr}, Case{"corp.example.evil.test", nullptr}}) {
        // For names without an answer 300 ms is enough, since the filtered road gives up after 100
        // ms.
        const auto reply = client.Exchange(Query(++id, c.name), c.answer ? 2000ms : 300ms);
        if (!c.answer) {
            EXPECT_FALSE(reply) << c.name;
            continue;
        }
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, c.answer) << c.name;
    }
    EXPECT_TRUE(m_server.Queries().empty());
    // The user's rule comes first.
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.example", {"127.0.0.4"}}});
    const auto user = client.Exchange(Query(++id, "www.corp.example"), 2000ms);
    ASSERT_TRUE(user);
    EXPECT_EQ(dns::AnalyzeAnswer(*user).answer, "10.9.0.90");
    withVpn->Stop();
}

TEST_F(ProxyTest, NetworkLoginFallbackAnswersThroughTheNetworksDnsOnceAndForAWhile)
{
    // The filtering resolver of this fixture never answers; the network's DNS is the test responder.
    FixedLocalNetwork network({{"127.0.0.1"}, {}});
    // Atomic because the proxy calls protectionOn on its own thread.
    std::atomic<bool> protection{true};
    proxy::Proxy::Options options;
    options.extraDnsPort = m_server.Port();
    options.dnsCryptTimeout = 100ms;
    options.localNetwork = &network;
    options.protectionOn = [&protection] { return protection.load(); };
    // The fallback needs failures that last at least 200 ms, and once started it may run for 800
    // ms.
    options.loginFailFor = 200ms;
    options.loginMaxActive = 800ms;
    options.loginProbeEvery = 100ms;
    auto login = startProxy(options);
    ASSERT_TRUE(login);
    DnsClient client(login->LocalEndpoint().port());

    EXPECT_FALSE(client.Exchange(Query(1, "first.example"), 300ms)); // fails: the outage starts
    // One failure only marks the start of the outage; it must not open the unfiltered road yet.
    EXPECT_FALSE(login->NetworkLogin().active);
    // Moves past the 200 ms, so the next failure belongs to an outage that is old enough.
    std::this_thread::sleep_for(250ms);
    const auto viaNetwork = client.Exchange(Query(2, "login.example"), 2000ms); // 3 s (here 200 ms) of failures
    ASSERT_TRUE(viaNetwork);
    EXPECT_EQ(*viaNetwork, AnswerTo(Query(2, "login.example")));
    ASSERT_TRUE(login->NetworkLogin().active);
    // `until` is given in whole seconds of system time, so it is compared with a margin that
    // covers the rounding of the 800 ms.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_GE(login->NetworkLogin().until, now);
    EXPECT_LE(login->NetworkLogin().until, now + 2);
    EXPECT_TRUE(m_capture->Contains("lvl=warn msg=\"network login fallback started\""));
    // Straight to the network's DNS now, unfiltered.
    const auto next = client.Exchange(Query(3, "portal.example"), 2000ms);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, AnswerTo(Query(3, "portal.example")));

    // Bounded in time; then not again on the same network.
    ASSERT_TRUE(waitForLine("msg=\"network login fallback ended\" module=proxy reason=\"time limit reached\""));
    EXPECT_FALSE(login->NetworkLogin().active);
    // The server's query count is frozen here. The same steps that started the fallback before are
    // repeated, and this number must not move.
    const auto asked = m_server.Queries().size();
    EXPECT_FALSE(client.Exchange(Query(4, "again.example"), 300ms));
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(client.Exchange(Query(5, "again2.example"), 500ms));
    EXPECT_EQ(m_server.Queries().size(), asked);
    login->Stop();
}

TEST_F(ProxyTest, NetworkLoginFallbackNeedsProtectionOnAKnownNetworkServerAndNoStrictMode)
{
    struct Case {
        bool on;
        bool serverKnown;
        bool strict;
    };
    // Each case breaks exactly one condition: protection is off, no network server is known, or
    // strict mode is on.
    for (const auto [on, serverKnown, strict] : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
        FixedLocalNetwork network({serverKnown ? std::vector<std::string>{"127.0.0.1"} : std::vector<std::string>{}, {}});
        proxy::Proxy::Options options;
        options.extraDnsPort = m_server.Port();
        options.dnsCryptTimeout = 100ms;
        options.localNetwork = &network;
        options.protectionOn = [on] { return on; };
        options.strictMode = [strict] { return strict; };
        options.loginFailFor = 100ms;
        auto created = proxy::Proxy::New(m_ioc, "127.0.0.1:0", *m_conf, m_stats, *m_bus, options);
        ASSERT_TRUE(created);
        auto login = *created;
        asio::post(m_ioc, [login] { login->Run(); });
        DnsClient client(login->LocalEndpoint().port());
        EXPECT_FALSE(client.Exchange(Query(1, "a.example"), 250ms));
        // Together with the failed query before it this exceeds loginFailFor, so the second
        // failure would start the fallback if the conditions allowed it.
        std::this_thread::sleep_for(150ms);
        EXPECT_FALSE(client.Exchange(Query(2, "b.example"), 400ms)) << on;
        EXPECT_FALSE(login->NetworkLogin().active);
        login->Stop();
    }
    // Checked once for the three cases together: not a single query reached the network's DNS.
    EXPECT_TRUE(m_server.Queries().empty());
}

TEST_F(ProxyTest, TcpFloodsGarbageAndPeersThatNeverReadLeaveUdpAnswered)
{
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    {
        std::lock_guard lock(m_answerMutex);
        // Too large for a plain UDP reply, so UDP askers get a cut answer, and a peer that does
        // not read its TCP answers piles up data quickly.
        m_answer = [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            return UdpResponder::To(from, len, TxtAnswer(q, 40));
        };
    }
    const auto connections = [this] {
        std::promise<std::size_t> count;
        asio::post(m_ioc, [&] { count.set_value(m_proxy->TcpConnections()); });
        return count.get_future().get();
    };
    DnsClient udp(port());
    const auto udpAnswered = [&udp](std::uint16_t id) {
        const auto reply = udp.Exchange(Query(id, "u" + std::to_string(id) + ".corp.test", dns::kTypeTXT), 2000ms);
        // A plain query allows 512 bytes, so a correct UDP reply must have the TC flag set here.
        return reply && dns::ParseHeader(*reply)->Tc();
    };

    // 2,000 connection attempts, each left open: never more than 200 held.
    std::vector<std::unique_ptr<TcpDnsClient>> flood;
    for (int i = 0; i < 2000; ++i) {
        flood.push_back(std::make_unique<TcpDnsClient>(port()));
        // The test keeps at most 300 sockets open, which is still more than the 200 the proxy may
        // hold.
        if (flood.size() > 300) flood.erase(flood.begin()); // our own descriptors stay bounded
    }
    EXPECT_TRUE(udpAnswered(1));
    EXPECT_LE(connections(), 200u);
    flood.clear();

    // A 64 KiB frame of garbage closes that connection only.
    TcpDnsClient garbage(port());
    // 65535 is the largest length that the two-byte frame prefix can express.
    Bytes frame(65535, 0xEE);
    // Bytes 4 and 5 of the message are the question count, so the header announces one question
    // that then fails to parse.
    frame[4] = 0, frame[5] = 1; // one question, then nonsense
    ASSERT_TRUE(garbage.SendFrame(frame));
    EXPECT_TRUE(garbage.ClosedByPeer(2000ms));
    EXPECT_TRUE(udpAnswered(2));
    // No query is that long: its length alone closes the connection, before its bytes are
    // buffered (200 such peers would otherwise hold 13 MB).
    TcpDnsClient announced(port());
    // Sends the prefix 65535 and only two bytes of the frame. The connection must end within a
    // second although the rest never arrives.
    ASSERT_TRUE(announced.SendRaw({0xFF, 0xFF, 0, 1}));
    EXPECT_TRUE(announced.ClosedByPeer(1000ms));

    // A peer that asks and never reads: its unread answers are bounded, then it is closed.
    TcpDnsClient deaf(port());
    // Sends until a write fails or 3000 queries are out, without reading a reply. How many get
    // through depends on the socket buffers, so only "more than none" is required.
    const int sent = [&] {
        int n = 0;
        for (; n < 3000; ++n)
            if (!deaf.SendFrame(
                    Query(static_cast<std::uint16_t>(n), "d" + std::to_string(n) + ".corp.test", dns::kTypeTXT)))
                break;
        return n;
    }();
    EXPECT_GT(sent, 0);
    EXPECT_TRUE(udpAnswered(3));
    bool closed = false;
    // Waits up to 200 × 50 ms = 10 s. The test keeps its end of this connection open, so the count
    // can reach zero only when the proxy closes it.
    for (int i = 0; i < 200 && !closed; ++i) {
        closed = connections() == 0;
        if (!closed) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(waitForLine("tcp client does not read its answers"));
}

TEST_F(ProxyTest, WaitersOfASharedExchangeGetServfailInsteadOfAskingAgain)
{
    // The server answers without a question section (as to a malformed query): the answer fits
    // the first asker only by its ID, and no waiter of the same question can take it.
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    {
        std::lock_guard lock(m_answerMutex);
        m_answer = [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            std::this_thread::sleep_for(100ms); // the others arrive meanwhile
            // Only the 12-byte header is returned. Bytes 4 and 5 (questions) and 10 and 11
            // (additional records) are zeroed, so the message is consistent in itself but does not
            // say which question it answers.
            Bytes reply(q.begin(), q.begin() + 12);
            reply[2] |= 0x80;
            reply[3] = 0x80;
            reply[4] = reply[5] = reply[10] = reply[11] = 0;
            return UdpResponder::To(from, len, reply);
        };
    }
    std::vector<std::unique_ptr<DnsClient>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<DnsClient>(port()));
        // The fifty askers send the same question under different IDs while the server is still
        // sleeping on the first one.
        clients.back()->Send(Query(static_cast<std::uint16_t>(i), "same.corp.test"));
    }
    int servfail = 0;
    for (auto& client : clients) {
        const auto reply = client->Receive(2000ms);
        ASSERT_TRUE(reply);
        servfail += dns::ParseHeader(*reply)->Rcode() == dns::kRcodeServFail;
    }
    EXPECT_EQ(m_server.Queries().size(), 1u); // one exchange for all fifty
    // The first asker receives the server's header-only reply with response code 0; the other 49
    // get SERVFAIL.
    EXPECT_EQ(servfail, 49);
}

namespace {

// An upstream the test drives: it keeps every exchange the proxy starts and answers one when told
// (on the DNS thread, as a real upstream does); with `dropNext` it refuses the next one.
class ScriptedUpstream final : public proxy::IUpstream {
public:
    explicit ScriptedUpstream(asio::io_context& ioc) : m_ioc(ioc) {}

    // Returning false refuses the exchange, and `done` is then neither kept nor called. Returning
    // true means the callback is stored until the test calls Answer().
    bool Exchange(const proxy::UpstreamRequest& request, Done done) override
    {
        std::lock_guard lock(m_mutex);
        // Reads and clears the flag in one step, so exactly one exchange is refused each time the
        // test sets it.
        if (dropNext.exchange(false)) return false;
        // The message is copied because the test reads it long after this call has returned.
        m_asked.push_back({Bytes(request.message.begin(), request.message.end()), std::move(done)});
        return true;
    }

    std::size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_asked.size();
    }
    Bytes Message(std::size_t i)
    {
        std::lock_guard lock(m_mutex);
        // at() throws for an exchange that has not arrived, so wait with WaitForCount() first.
        return m_asked.at(i).message;
    }
    // Answers exchange `i` with what the default fake server answers to its message.
    void Answer(std::size_t i)
    {
        std::lock_guard lock(m_mutex);
        auto& asked = m_asked.at(i);
        // Posting runs the callback on the DNS thread and outside m_mutex, so it may start another
        // Exchange() without a deadlock. The callback is moved out, which means an exchange can be
        // answered only once.
        asio::post(m_ioc, [done = std::move(asked.done), reply = AnswerTo(asked.message)] {
            done(proxy::UpstreamReply{reply, "scripted"});
        });
    }
    bool WaitForCount(std::size_t count)
    {
        // At most 400 × 5 ms = 2 s; the count is checked once more afterwards, so a late arrival
        // still counts.
        for (int i = 0; i < 400 && Count() < count; ++i) std::this_thread::sleep_for(5ms);
        return Count() >= count;
    }

    // Atomic because the test thread sets it while Exchange() reads it on the DNS thread.
    std::atomic<bool> dropNext{false};

private:
    struct Asked {
        Bytes message;
        Done done;
    };
    asio::io_context& m_ioc;
    std::mutex m_mutex;
    std::vector<Asked> m_asked;
};

} // namespace

TEST_F(ProxyTest, ScriptedFilteredUpstreamGetsTheFiltersOnceForSharedAskersThenTheCacheAnswers)
{
    m_conf->SetFilters({.Basic = true, .Family = true});
    auto upstream = std::make_shared<ScriptedUpstream>(m_ioc);
    auto scripted = startWithFilteredUpstream(upstream);
    ASSERT_TRUE(scripted);
    const auto scriptedPort = scripted->LocalEndpoint().port();

    std::vector<std::unique_ptr<DnsClient>> askers;
    for (std::uint16_t id = 1; id <= 3; ++id) {
        askers.push_back(std::make_unique<DnsClient>(scriptedPort));
        askers.back()->Send(Query(id, "shared.example.test"));
    }
    ASSERT_TRUE(upstream->WaitForCount(1));
    std::this_thread::sleep_for(50ms); // the other two join the first exchange
    ASSERT_EQ(upstream->Count(), 1u);
    const auto sent = dns::ParseQuery(upstream->Message(0));
    ASSERT_TRUE(sent);
    const auto filters = std::find_if(sent->options.begin(), sent->options.end(),
                                      [](const dns::EdnsOption& o) { return o.code == dns::kOptionFilters; });
    ASSERT_NE(filters, sent->options.end());
    // The option's data must be exactly one byte that contains both enabled filters.
    EXPECT_EQ(std::vector<std::uint8_t>(filters->data.begin(), filters->data.end()),
              std::vector<std::uint8_t>{structs::BitMask(structs::Filters{.Basic = true, .Family = true})});

    upstream->Answer(0);
    for (std::uint16_t id = 1; id <= 3; ++id) {
        const auto reply = askers[id - 1]->Receive(2000ms);
        ASSERT_TRUE(reply) << id;
        // One upstream answer serves three askers, so each copy needs the ID of its own query.
        EXPECT_EQ(dns::ParseHeader(*reply)->id, id);
    }
    DnsClient later(scriptedPort);
    EXPECT_TRUE(later.Exchange(Query(9, "shared.example.test"), 2000ms));
    // Checked after the fourth query: the upstream has still seen a single exchange.
    EXPECT_EQ(upstream->Count(), 1u) << "answered from the cache";
    scripted->Stop();
}

TEST_F(ProxyTest, ADroppedExchangeLeavesNoSharedWaitBehind)
{
    // Refused by the upstream (too much in flight): the asker gets nothing, and the next asker of
    // the same question starts an exchange of its own instead of joining one that never ends.
    auto upstream = std::make_shared<ScriptedUpstream>(m_ioc);
    auto scripted = startWithFilteredUpstream(upstream);
    ASSERT_TRUE(scripted);
    const auto scriptedPort = scripted->LocalEndpoint().port();

    upstream->dropNext = true;
    DnsClient first(scriptedPort);
    // This asker gets no reply, not even an error, so the wait has to run out.
    EXPECT_FALSE(first.Exchange(Query(1, "dropped.example.test"), 300ms));
    DnsClient second(scriptedPort);
    second.Send(Query(2, "dropped.example.test"));
    ASSERT_TRUE(upstream->WaitForCount(1));
    // Index 0 is the second asker's exchange, because a refused one is never stored. If the second
    // asker had joined the refused exchange, WaitForCount above would have failed.
    upstream->Answer(0);
    const auto reply = second.Receive(2000ms);
    ASSERT_TRUE(reply);
    EXPECT_EQ(dns::ParseHeader(*reply)->id, 2);
    scripted->Stop();
}

namespace {

// A change of one setting while an answer sits in the cache, and whether it alters answers.
struct SettingChangeCase {
    const char* name;
    std::function<void(configuration::Configuration&)> change;
    bool altersAnswers;
};

// Combines the proxy fixture with the table, so each setting is tried on a fresh configuration and
// cache.
class CacheAfterSettingChange : public ProxyTest, public ::testing::WithParamInterface<SettingChangeCase> {};

} // namespace

// Only a change that alters answers empties the cache: the next asker of a cached question is then
// answered by the upstream again; any other change leaves the cached answer in use.
TEST_P(CacheAfterSettingChange, EmptiesTheCacheOnlyWhenAnswersChange)
{
    m_conf->SetEnabled(true); // so that a pause can be taken
    auto upstream = std::make_shared<ScriptedUpstream>(m_ioc);
    auto scripted = startWithFilteredUpstream(upstream);
    ASSERT_TRUE(scripted);
    DnsClient client(scripted->LocalEndpoint().port());
    client.Send(Query(1, "cached.example.test"));
    ASSERT_TRUE(upstream->WaitForCount(1));
    upstream->Answer(0);
    ASSERT_TRUE(client.Receive(2000ms));
    // Proves that the answer is in the cache before the setting changes; otherwise a second
    // upstream exchange later would show nothing.
    ASSERT_TRUE(client.Exchange(Query(2, "cached.example.test"), 2000ms));
    ASSERT_EQ(upstream->Count(), 1u);

    GetParam().change(*m_conf);
    // Sent right after the setter returned, so the cache has to be emptied by then and not at some
    // later time.
    client.Send(Query(3, "cached.example.test"));
    if (GetParam().altersAnswers) {
        ASSERT_TRUE(upstream->WaitForCount(2)) << "answered from the cache";
        // The upstream answers only when told to, so without this call the client below would get
        // nothing.
        upstream->Answer(1);
    }
    ASSERT_TRUE(client.Receive(2000ms));
    // In the "false" cases the count stays at 1, which shows that the reply came from the cached
    // answer.
    EXPECT_EQ(upstream->Count(), GetParam().altersAnswers ? 2u : 1u);
    scripted->Stop();
}

// The first seven settings influence which answer a client gets; the last three do not and must
// leave the cache alone. The case name becomes part of the test name, so it has to be unique and
// made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Settings, CacheAfterSettingChange,
    ::testing::Values(
        SettingChangeCase{"Filters", [](auto& c) { c.SetFilters({.Basic = true, .Family = true}); }, true},
        SettingChangeCase{"Regions", [](auto& c) { c.SetRegionsConfiguration({{"Europe", "EU", "continent", true}}); },
                          true},
        SettingChangeCase{"Stamp", [](auto& c) { c.SetDNSCryptStamp("sdns://another"); }, true},
        SettingChangeCase{"SplitRules", [](auto& c) { c.SetExtraDnsServersConfiguration({{"*.corp.test", {"10.0.0.1"}}}); },
                          true},
        SettingChangeCase{"UserLists", [](auto& c) { (void)c.SetUserLists(std::nullopt, std::vector<std::string>{"ads.test"}); },
                          true},
        SettingChangeCase{"Pause", [](auto& c) { ASSERT_TRUE(c.Pause(std::chrono::seconds(60))); }, true},
        SettingChangeCase{"State", [](auto& c) { c.SetEnabled(false); }, true},
        SettingChangeCase{"DohAddress", [](auto& c) { c.SetDohServerURL("https://doh.test/dns-query"); }, false},
        SettingChangeCase{"StrictMode", [](auto& c) { c.SetStrictMode(true); }, false},
        SettingChangeCase{"HistoryDays", [](auto& c) { c.SetHistoryDays(30); }, false}),
    [](const auto& info) { return info.param.name; });

namespace {

// Keeps a copy of every query the proxy hands to the history.
class RecordingHistory final : public proxy::IQueryRecorder {
public:
    struct Entry {
        std::string name;
        std::uint16_t type;
        proxy::Road road;
        bool blocked;
        std::vector<std::string> reasons;
        std::uint8_t rcode;
        std::chrono::microseconds latency;
    };
    void Record(const proxy::AnsweredQuery& q) override
    {
        std::lock_guard lock(m_mutex);
        // The name and the reasons are copied into strings owned by the entry, because it is read
        // on the test thread long after this call has returned.
        m_entries.push_back({std::string(q.name), q.type, q.road, q.blocked,
                             std::vector<std::string>(q.reasons.begin(), q.reasons.end()), q.rcode, q.latency});
    }
    // Returns a copy, or nothing while no query has been recorded, so that no reference into the
    // growing vector leaves the lock.
    std::optional<Entry> Last()
    {
        std::lock_guard lock(m_mutex);
        if (m_entries.empty()) return std::nullopt;
        return m_entries.back();
    }
    std::size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

class ProxyHistoryTest : public ProxyTest {
protected:
    RecordingHistory m_recorder; // outlives the DNS thread, which TearDown ends
};

} // namespace

TEST_F(ProxyHistoryTest, EveryAnsweredQueryIsRecordedWithItsRoad)
{
    auto upstream = std::make_shared<ScriptedUpstream>(m_ioc);
    proxy::Proxy::Options options;
    options.filteredUpstream = upstream;
    options.cacheSize = 100;
    options.extraDnsPort = m_server.Port();
    options.queryTimeout = 400ms;
    // The second proxy needs the movable clock too, or the stale step at the end could not expire
    // its cache.
    options.cacheClock = [this] { return std::chrono::steady_clock::now() + m_clockAhead.load(); };
    options.queryRecorder = &m_recorder;
    auto recorded = startProxy(options);
    ASSERT_TRUE(recorded);
    DnsClient client(recorded->LocalEndpoint().port());
    // The record may be written just after the client has its reply, so the count is polled for up
    // to 200 × 5 ms = 1 s. It must then match exactly, which also catches a query recorded twice.
    const auto expectLast = [this](std::size_t count, const char* name, proxy::Road road, bool blocked,
                                   std::vector<std::string> reasons, std::uint8_t rcode) {
        for (int i = 0; i < 200 && m_recorder.Count() < count; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(m_recorder.Count(), count) << name;
        const auto last = *m_recorder.Last();
        EXPECT_EQ(last.name, name);
        EXPECT_EQ(last.road, road) << name;
        EXPECT_EQ(last.blocked, blocked) << name;
        EXPECT_EQ(last.reasons, reasons) << name;
        EXPECT_EQ(last.rcode, rcode) << name;
        EXPECT_GE(last.latency.count(), 0) << name;
    };

    // Filtered, then the same question from the cache.
    client.Send(Query(1, "Fresh.Example.Test", dns::kTypeAAAA));
    ASSERT_TRUE(upstream->WaitForCount(1));
    upstream->Answer(0);
    ASSERT_TRUE(client.Receive(2000ms));
    // The name is recorded in the asker's own letter case.
    expectLast(1, "Fresh.Example.Test", proxy::Road::Filtered, false, {}, 0);
    EXPECT_EQ(m_recorder.Last()->type, dns::kTypeAAAA);
    ASSERT_TRUE(client.Exchange(Query(2, "Fresh.Example.Test", dns::kTypeAAAA), 2000ms));
    expectLast(2, "Fresh.Example.Test", proxy::Road::Cache, false, {}, 0);

    // The user's block list, a split-DNS rule, a local name without the network's DNS.
    m_conf->SetUserLists(std::nullopt, std::vector<std::string>{"ads.test"});
    // The list entry ads.test also blocks names below it. The reply has response code 0, so only
    // the blocked flag and the reason "user" mark it as blocked.
    ASSERT_TRUE(client.Exchange(Query(3, "www.ads.test"), 2000ms));
    expectLast(3, "www.ads.test", proxy::Road::User, true, {"user"}, 0);
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.1"}}});
    ASSERT_TRUE(client.Exchange(Query(4, "wiki.corp.test"), 2000ms));
    expectLast(4, "wiki.corp.test", proxy::Road::Split, false, {}, 0);
    // No localNetwork option is set here, so the proxy itself answers with NXDOMAIN, and that is
    // recorded as well.
    ASSERT_TRUE(client.Exchange(Query(5, "printer.home.arpa"), 2000ms));
    expectLast(5, "printer.home.arpa", proxy::Road::Local, false, {}, dns::kRcodeNxDomain);

    // The split server falls silent after its answer expired: the stale answer is recorded so.
    {
        std::lock_guard lock(m_answerMutex);
        m_answer = [](const Bytes&, const sockaddr_storage&, socklen_t) {
            return std::vector<velnord::testing::Outgoing>{};
        };
    }
    m_clockAhead = std::chrono::minutes(5);
    // Answered only after the silent server has used up the 400 ms deadline; the record then names
    // the stale road instead of the split one.
    ASSERT_TRUE(client.Exchange(Query(6, "wiki.corp.test"), 2000ms));
    expectLast(6, "wiki.corp.test", proxy::Road::Stale, false, {}, 0);

    // An unanswered query is not recorded.
    client.Send(Query(7, "never.example.test"));
    // The upstream has been asked twice in the whole test: for the first name and for this one,
    // which is deliberately left unanswered.
    ASSERT_TRUE(upstream->WaitForCount(2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_recorder.Count(), 6u);
    recorded->Stop();
}
