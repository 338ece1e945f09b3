#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "fakes/capturing_sink.h"
#include "fakes/fake_ui_client.h"
#include "fakes/fake_ui_configurator.h"
#include "fakes/fake_ui_events.h"
#include "fakes/process_memory.h"
#include "uicommunicator/uicommunicator.h"
#include "fakes/wait.h"

using namespace velnord;
using namespace std::chrono_literals;
using velnord::testing::UiTestClient;

namespace {

bool startsWith(const std::string& s, std::string_view prefix)
{
    // rfind with position 0 can match only at index 0, so a long message is not searched any
    // further when the prefix is absent.
    return s.rfind(prefix, 0) == 0;
}

// The server on a free loopback port with fakes behind it, served by its own thread. The root
// sink is the service's: the log handler first, then a capturing sink.
class UiServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root sink is global to the process, so the old one is kept here for TearDown to put
        // back; otherwise later tests would log into this fixture's capture.
        m_previousSink = log::RootSink();
        log::SetRootSink(std::make_shared<log::MultiSink>(
            std::vector<std::shared_ptr<log::Sink>>{uicommunicator::NewLogHandler(), capture}));
        // These numbers come back in the GetStatistic case: total 10 as totalRequests, blocked 4
        // as blockedRequests, own 6 as processedByOwnDNS. Europe is listed before Asia here, while
        // the reply has Asia first, which shows that the reply's keys are sorted.
        stat.total = 10;
        stat.blocked = 4;
        stat.basic = 1;
        stat.family = 1;
        stat.own = 6;
        stat.geo = {{{"Europe", "EU", "continent", false}, 2}, {{"Asia", "AS", "continent", false}, 1}};
        stat.extra = {{"*.corp -> 10.0.0.1:53,10.0.0.2:53", 3}};
    }

    void TearDown() override
    {
        // This handler is a fresh one, not the one installed in SetUp, so the call relies on the
        // subscription being shared between handlers. It keeps a log subscription from reaching
        // into the next test.
        uicommunicator::NewLogHandler()->Unsubscribe();
        // Dropping the guard and stopping the context makes run() return even with operations
        // pending. The join must follow, and the sink is restored only after it, so that no server
        // handler is still logging when the sinks are swapped.
        m_work.reset();
        ioc.stop();
        // The thread exists only once start() got past its port check; joining a thread that was
        // never started would throw.
        if (m_thread.joinable()) m_thread.join();
        log::SetRootSink(m_previousSink);
    }

    // Builds and runs the server under the given limits. The port is opened on the calling thread,
    // so when this returns without a failure clients can connect at once, even if the new thread
    // has not been scheduled yet.
    void start(uicommunicator::Limits limits = {})
    {
        auto tokens = uicommunicator::ControlTokens::Generate();
        // The hex forms have to be taken before the tokens are moved into the server below.
        userToken = tokens.user.Hex();
        adminToken = tokens.admin.Hex();
        // Port 0 lets the system pick a free port, so test runs side by side do not collide;
        // LocalPort() tells which one it was.
        comm = uicommunicator::UICommunicator::New(ioc, "127.0.0.1:0", config, stat, events, std::move(tokens), limits)
                   .Value();
        comm->Run();
        port = comm->LocalPort();
        // LocalPort() stays 0 when listening failed. The assertion returns from start() only, not
        // from the test that called it.
        ASSERT_NE(port, 0);
        m_thread = std::thread([this] { ioc.run(); });
    }

    // Connects with the user's token and upgrades; fails the test otherwise.
    void open(UiTestClient& client)
    {
        client.SetToken(userToken);
        // 101 is the HTTP status for a completed upgrade. As in start(), a failure here leaves
        // this helper but not the calling test.
        ASSERT_EQ(client.Connect(port), 101);
    }

    static bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s)
    {
        // Connections end and log lines appear on the server's thread, so a condition is polled
        // until it holds or the limit runs out, rather than checked once.
        return velnord::testing::WaitUntil(cond, limit, 5ms);
    }

    // Subscribes `client` to events and log lines, and reads up to the replies.
    static bool subscribeToEverything(UiTestClient& client)
    {
        if (!client.Send(R"({"command":"subscribeEvents"})") || !client.Send(R"({"command":"subscribeLog"})"))
            return false;
        // Neither subscription is acknowledged. The reply to the sentinel, which is sent after
        // them on the same connection, shows that both are in force.
        drainUntilSentinel(client);
        return true;
    }

    // Sends a request that is always answered and reads up to its reply; returns what came
    // before it (pushes, or replies nobody expected).
    static std::vector<std::string> drainUntilSentinel(UiTestClient& client)
    {
        // EXPECT is used because an ASSERT can only stand in a function that returns void.
        EXPECT_TRUE(client.Send(R"({"command":"getDNSCryptStamp"})"));
        auto got = client.ReadUntil([](const std::string& m) { return startsWith(m, R"({"command":"getDNSCryptStamp")"); });
        EXPECT_FALSE(got.empty());
        // Removes the sentinel's own reply, so an empty result means that nothing else was sent.
        // The check matters because pop_back on an empty vector is undefined.
        if (!got.empty()) got.pop_back();
        return got;
    }

    std::shared_ptr<velnord::testing::CapturingSink> capture = std::make_shared<velnord::testing::CapturingSink>();
    // Members are destroyed in reverse order. The fakes are declared before the io_context and the
    // server, so they outlive both the server that refers to them and any handlers the context
    // still holds.
    velnord::testing::FakeUiConfigurator config;
    velnord::testing::FakeUiStatistic stat;
    velnord::testing::CountingEventsProvider events;
    boost::asio::io_context ioc;
    // Declared after ioc, so the fixture's reference to the server goes before the context it runs
    // on.
    std::shared_ptr<uicommunicator::UICommunicator> comm;
    unsigned short port = 0;
    // Both tokens are empty until start() fills them, so a client may only be given one
    // afterwards.
    std::string userToken;
    std::string adminToken;

private:
    std::shared_ptr<log::Sink> m_previousSink;
    // Keeps ioc.run() from returning whenever no operation happens to be pending. It is built from
    // ioc's executor and so has to be declared after it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work{ioc.get_executor()};
    std::thread m_thread;
};

// One row of the table: the requests go out in order on a single connection, and the replies are
// what must come back, in that order. There may be fewer replies than requests, as some commands
// are silent.
struct CommandCase {
    const char* name;
    std::vector<std::string> requests;
    std::vector<std::string> replies;  // without the newline each carries
    // Sends the requests as binary frames instead of text frames.
    bool binary = false;
};

// Each row runs as a test of its own with a new fixture, so settings changed by one row are not
// seen by the next.
class UiCommands : public UiServer, public ::testing::WithParamInterface<CommandCase> {};

// The info keys are deliberately out of alphabetical order (query, answer, server), while the
// expected push below has them sorted (answer, query, server).
const structs::Event kEvent{"proxy", "Info", "resolve", {{"query", "a.test. A"}, {"answer", "a.test. 60 IN A 1.2.3.4"}, {"server", "dnscrypt"}}};
// The whole frame a subscriber receives for kEvent, with its closing newline. Tests compare it
// byte for byte, so a change to kEvent has to be made here as well.
const std::string kEventPush =
    R"({"command":"event","data":{"module":"proxy","level":"Info","message":"resolve","info":{"answer":"a.test. 60 IN A 1.2.3.4","query":"a.test. A","server":"dnscrypt"}}})"
    "\n";

}  // namespace

// The exact bytes of every command's reply; requests without a reply are followed by one that has.
TEST_P(UiCommands, ReplyBytes)
{
    start();
    UiTestClient client;
    open(client);
    // The requests are all sent before the first reply is read, so the comparison also covers the
    // order in which they are handled.
    for (const auto& r : GetParam().requests) ASSERT_TRUE(client.Send(r, GetParam().binary));
    std::vector<std::string> got;
    // Counts the expected replies, not the requests: waiting for an answer to a silent command
    // would hang or fail.
    for (std::size_t i = 0; i < GetParam().replies.size(); ++i) {
        auto msg = client.Read();
        ASSERT_TRUE(msg) << client.Error().message();
        ASSERT_FALSE(msg->empty());
        // Each reply ends in a newline, which is checked here and then cut off so that the table
        // can leave it out.
        EXPECT_EQ(msg->back(), '\n');
        got.push_back(msg->substr(0, msg->size() - 1));
    }
    EXPECT_EQ(got, GetParam().replies);
    EXPECT_TRUE(drainUntilSentinel(client).empty());  // nothing more was sent
}

INSTANTIATE_TEST_SUITE_P(
    Table, UiCommands,
    ::testing::Values(
        CommandCase{"GetState", {R"({"command":"getState"})"}, {R"({"command":"getState","enabled":false})"}},
        CommandCase{
            "SetState", {R"({"command":"setState","enabled":true})"}, {R"({"command":"setState","enabled":true})"}},
        CommandCase{"SetStateWithoutKey",
                    {R"({"command":"setState","other":1})"},
                    {R"({"command":"setState","enabled":false})"}},
        CommandCase{"GetFilters",
                    {R"({"command":"getFilters"})"},
                    {R"({"basic":true,"command":"getFilters","family":false,"media":false})"}},
        CommandCase{"SetFiltersIsSilent",
                    {R"({"command":"setFilters","family":true})", R"({"command":"getFilters"})"},
                    {R"({"basic":false,"command":"getFilters","family":true,"media":false})"}},
        CommandCase{
            "GetStatistic",
            {R"({"command":"getStatistic"})"},
            {R"({"command":"getStatistic","statistic":{"blockedByBasic":1,"blockedByCanary":0,"blockedByFamily":1,"blockedByGeo":{"Asia":1,"Europe":2},)"
             R"("blockedByMedia":0,"blockedByUser":0,"blockedRequests":4,"processedByExtraDNS":{"*.corp -\u003e 10.0.0.1:53,10.0.0.2:53":3},)"
             R"("processedByOwnDNS":6,"totalRequests":10}})"}},
        CommandCase{"ExtraNeverSet",
                    {R"({"command":"getExtraDnsServersConfiguration"})"},
                    {R"({"command":"getExtraDnsServersConfiguration","data":"null"})"}},
        CommandCase{"ExtraEmpty",
                    {R"({"command":"setExtraDnsServersConfiguration","data":"[]"})",
                     R"({"command":"getExtraDnsServersConfiguration"})"},
                    {R"({"command":"setExtraDnsServersConfiguration","data":"[]"})",
                     R"({"command":"getExtraDnsServersConfiguration","data":"[]"})"}},
        CommandCase{
            "ExtraRoundTripEscapesTwice",
            {R"({"command":"setExtraDnsServersConfiguration","data":"[{\"dns_servers\":[\"10.0.0.1:53\"],\"domain\":\"a<b&c\"}]"})",
             R"({"command":"getExtraDnsServersConfiguration"})"},
            {R"({"command":"setExtraDnsServersConfiguration","data":"[{\"dns_servers\":[\"10.0.0.1:53\"],\"domain\":\"a\u003cb\u0026c\"}]"})",
             R"({"command":"getExtraDnsServersConfiguration","data":"[{\"domain\":\"a\\u003cb\\u0026c\",\"dns_servers\":[\"10.0.0.1:53\"]}]"})"}},
        CommandCase{"ExtraUndecodableIsSilent",
                    {R"({"command":"setExtraDnsServersConfiguration","data":"not json"})",
                     R"({"command":"getExtraDnsServersConfiguration"})"},
                    {R"({"command":"getExtraDnsServersConfiguration","data":"null"})"}},
        CommandCase{
            "Regions",
            {R"({"command":"getRegionsConfiguration"})",
             R"({"command":"setRegionsConfiguration","data":"[{\"checked\":true,\"name\":\"Europe\",\"type\":\"continent\",\"abbreviation\":\"EU\"}]"})",
             R"({"command":"getRegionsConfiguration"})"},
            {R"({"command":"getRegionsConfiguration","data":"null"})",
             R"({"command":"setRegionsConfiguration","data":"[{\"checked\":true,\"name\":\"Europe\",\"type\":\"continent\",\"abbreviation\":\"EU\"}]"})",
             R"({"command":"getRegionsConfiguration","data":"[{\"name\":\"Europe\",\"abbreviation\":\"EU\",\"type\":\"continent\",\"checked\":true}]"})"}},
        CommandCase{"DohUrl",
                    {R"({"command":"getDohServerUrl"})", R"({"command":"setDohServerUrl","url":""})",
                     R"({"command":"setDohServerUrl","url":7})",
                     R"({"command":"setDohServerUrl","url":"https://x.test/q?a=1&b=<2>"})"},
                    {R"({"command":"getDohServerUrl","url":"https://doh.test/dns-query"})",
                     R"({"command":"setDohServerUrl","url":"https://doh.test/dns-query"})",
                     R"({"command":"setDohServerUrl","url":"https://x.test/q?a=1\u0026b=\u003c2\u003e"})"}},
        CommandCase{"Stamp",
                    {R"({"command":"getDNSCryptStamp"})", R"({"command":"setDNSCryptStamp"})",
                     R"({"command":"setDNSCryptStamp","stamp":"sdns://new"})"},
                    {R"({"command":"getDNSCryptStamp","stamp":"sdns://initial"})",
                     R"({"command":"setDNSCryptStamp","stamp":"sdns://new"})"}},
        CommandCase{"Unanswered",
                    {"null", "{}", R"({"command":"nope"})", R"({"command":"getstate"})", R"({"command":["getState"]})",
                     R"({"command":"subscribeEvents"})", R"({"command":"unsubscribeEvents"})",
                     R"({"command":"unsubscribeLog"})"},
                    {}},
        CommandCase{"FirstValueOnly",
                    {R"({"command":"getState"} {"command":"setState","enabled":true})"},
                    {R"({"command":"getState","enabled":false})"}},
        CommandCase{"BinaryFrame", {R"({"command":"getState"})"}, {R"({"command":"getState","enabled":false})"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A message that must end its connection, together with the log text that explains it.
struct EndCase {
    const char* name;
    std::string message;
    bool binary;
    // Looked up with Contains, so despite its name it may be a piece from the middle of a line, as
    // in the DeepNesting row, which gives just the error part.
    const char* logPrefix;
};

class UiEnds : public UiServer, public ::testing::WithParamInterface<EndCase> {};

TEST_P(UiEnds, TheServerClosesTheConnectionAndLogsWhy)
{
    start();
    UiTestClient client;
    open(client);
    ASSERT_TRUE(client.Send(GetParam().message, GetParam().binary));
    // No reply comes before the close, so the read has to end empty-handed.
    EXPECT_FALSE(client.Read());
    // This code stands for a proper WebSocket close handshake; a connection that was simply cut
    // would give a different error.
    EXPECT_EQ(client.Error(), boost::beast::websocket::error::closed) << client.Error().message();
    // The log is checked right after this without polling, which counts on the reason being logged
    // before the connection stops being counted.
    ASSERT_TRUE(waitFor([&] { return comm->Connections() == 0; }));
    EXPECT_TRUE(capture->Contains(GetParam().logPrefix)) << GetParam().logPrefix;
    // A refused message must not have changed the configuration on its way out, for instance
    // setState with the number 1 for enabled.
    EXPECT_EQ(config.sets.load(), 0);

    UiTestClient next;  // the server goes on serving
    open(next);
    EXPECT_TRUE(drainUntilSentinel(next).empty());
}

// Messages that cannot be read as a JSON object are logged as "read command"; a readable command
// with a missing or wrongly typed value is logged as "handle command". DeepNesting sends 5000
// opening brackets against a bound of 64 levels. The array row holds a valid command inside, which
// still must not be carried out.
INSTANTIATE_TEST_SUITE_P(
    Table, UiEnds,
    ::testing::Values(
        EndCase{"Array", R"([{"command":"getState"}])", false, R"(lvl=eror msg="read command" module=UICommunicator error="request is array, not an object")"},
        EndCase{"Truncated", R"({"command":"getSt)", true, R"(lvl=eror msg="read command" module=UICommunicator error=)"},
        EndCase{"DeepNesting", std::string(5000, '['), false, R"(error="JSON nested deeper than 64 levels")"},
        EndCase{"InvalidUtf8Text", "{\"command\":\"get\xff\"}", false, R"(lvl=eror msg="read command" module=UICommunicator error=)"},
        EndCase{"EnabledNotBoolean", R"({"command":"setState","enabled":1})", false,
                R"(lvl=eror msg="handle command" module=UICommunicator error="request key \"enabled\" is number, not a boolean")"},
        EndCase{"FilterNotBoolean", R"({"command":"setFilters","media":"no"})", false, R"(msg="handle command")"},
        EndCase{"ListDataMissing", R"({"command":"setRegionsConfiguration"})", false, R"(msg="handle command")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UiServer, InvalidUtf8InABinaryFrameIsReplacedNotFatal)
{
    start();
    UiTestClient client;
    open(client);
    // WebSocket demands valid UTF-8 of text frames only, so the same stray byte that ends the
    // connection in the InvalidUtf8Text row can be let through in a binary frame.
    ASSERT_TRUE(client.Send("{\"command\":\"setDohServerUrl\",\"url\":\"x\xff\"}", true));
    // The byte 0xff comes back as ef bf bd, the UTF-8 form of the replacement character U+FFFD.
    // The literal is in pieces because raw strings do not interpret hex escapes.
    EXPECT_EQ(client.Read(), R"({"command":"setDohServerUrl","url":"x)" "\xef\xbf\xbd" "\"}\n");
}

TEST_F(UiServer, TheLastLogSubscriberTakesTheLinesFromTheFirst)
{
    start();
    // This logger writes to the root sink, and so passes through the log handler SetUp installed,
    // just as the service's own lines do.
    const auto probe = log::Root().New({"module", "test"});
    UiTestClient a, b;
    open(a);
    open(b);
    ASSERT_TRUE(a.Send(R"({"command":"subscribeLog"})"));
    drainUntilSentinel(a);  // the subscription is in place
    // Logged at debug level, so its arrival also shows that subscribers get more than the higher
    // levels.
    probe.Debug("probe", {"n", 1});
    ASSERT_TRUE(b.Send(R"({"command":"subscribeLog"})"));
    // The line with n 2 may be logged only after b's subscription has been handled; otherwise it
    // could still go to a.
    drainUntilSentinel(b);
    probe.Info("probe", {"n", 2});

    // Other log lines may be pushed to the subscriber as well, so the comparison is limited to the
    // probe lines.
    auto probes = [](const std::vector<std::string>& got) {
        std::vector<std::string> out;
        for (const auto& m : got)
            if (m.find("probe") != std::string::npos) out.push_back(m);
        return out;
    };
    // Client a must hold n 1 and nothing later, and b only n 2: the subscription moves, it is not
    // shared, and earlier lines are not repeated to the newcomer.
    EXPECT_EQ(probes(drainUntilSentinel(a)), std::vector<std::string>{R"({"command":"logEntry","data":"dbug: probe: [module test n 1]"})" "\n"});
    EXPECT_EQ(probes(drainUntilSentinel(b)), std::vector<std::string>{R"({"command":"logEntry","data":"info: probe: [module test n 2]"})" "\n"});

    // The receiver's connection ends: its lines are lost, nothing fails, until someone subscribes.
    b.Close();
    // The server has to have noticed that b is gone before n 3 is logged. Client a staying
    // connected accounts for the 1.
    ASSERT_TRUE(waitFor([&] { return comm->Connections() == 1; }));
    probe.Info("probe", {"n", 3});
    // The subscription does not fall back to a when b leaves.
    EXPECT_TRUE(probes(drainUntilSentinel(a)).empty());
    ASSERT_TRUE(a.Send(R"({"command":"unsubscribeLog"})"));
    drainUntilSentinel(a);
    // With nobody subscribed the handler turns down even critical lines.
    EXPECT_FALSE(uicommunicator::NewLogHandler()->Enabled(log::Level::Crit));
}

TEST_F(UiServer, ABurstOfPushesArrivesWholeAndInOrderAroundAReply)
{
    // Far more pushes than the writer sends one at a time: most leave several to a socket write.
    start();
    const auto probe = log::Root().New({"module", "test"});
    UiTestClient client;
    open(client);
    ASSERT_TRUE(subscribeToEverything(client));
    constexpr int kCount = 2000;
    // At 300 characters these frames are several times the size of the log lines, so batches hold
    // frames of mixed length.
    const structs::Event big{"proxy", "Info", "resolve", {{"answer", std::string(300, 'a')}}};
    for (int i = 0; i < kCount; ++i) {
        probe.Info("burst", {"n", i});
        // One event for every ten lines, 200 in all.
        if (i % 10 == 0) events.bus->Publish(big);  // larger frames in between
        // At i = 1000 a request goes in among the pushes. Its reply may land anywhere between them
        // but must appear exactly once.
        if (i == kCount / 2) ASSERT_TRUE(client.Send(R"({"command":"getState"})"));
    }
    const auto got = drainUntilSentinel(client);
    // The number the next log line has to carry. A lost, repeated or swapped line breaks the
    // sequence at the line where it happens.
    int next = 0;
    int replies = 0;
    for (const auto& m : got) {
        if (m == "{\"command\":\"getState\",\"enabled\":false}\n") ++replies;
        const auto at = m.find("burst: [module test n ");
        // Events and the getState reply are mixed in with the log lines and do not advance the
        // sequence.
        if (at == std::string::npos) continue;
        // The full frame is compared, so one that is cut short or run together with its neighbour
        // fails even if its number is right.
        EXPECT_EQ(m, R"({"command":"logEntry","data":"info: burst: [module test n )" + std::to_string(next) + "]\"}\n");
        ++next;
    }
    EXPECT_EQ(next, kCount);
    EXPECT_EQ(replies, 1);
}

TEST_F(UiServer, EventsOncePerConnectionInOrderWithRepliesAndEndingWithTheConnection)
{
    start();
    UiTestClient client;
    open(client);
    ASSERT_TRUE(client.Send(R"({"command":"subscribeEvents"})"));
    // Subscribing a second time on the same connection must not add a second subscription, which
    // would deliver each event twice.
    ASSERT_TRUE(client.Send(R"({"command":"subscribeEvents"})"));
    drainUntilSentinel(client);
    EXPECT_EQ(events.Live(), 1);

    events.bus->Publish(kEvent);
    events.bus->Publish(kEvent);
    ASSERT_TRUE(client.Send(R"({"command":"getState"})"));
    EXPECT_EQ(client.Read(), kEventPush);  // pushes queued before the request come before its reply
    EXPECT_EQ(client.Read(), kEventPush);
    EXPECT_EQ(client.Read(), "{\"command\":\"getState\",\"enabled\":false}\n");

    // A list that does not decode holds events back until one decodes again.
    ASSERT_TRUE(client.Send(R"({"command":"setRegionsConfiguration","data":"{"})"));
    // Makes sure the bad list has been handled before the next event is published.
    drainUntilSentinel(client);
    events.bus->Publish(kEvent);
    // The held event is lost, not delayed: the check further down finds one push, not two.
    EXPECT_TRUE(drainUntilSentinel(client).empty());
    // This sets the other list, the DNS servers instead of the regions. A valid empty list is
    // enough to let events flow again.
    ASSERT_TRUE(client.Send(R"({"command":"setExtraDnsServersConfiguration","data":"[]"})"));
    // Takes the setter's reply out of the way, so that the next drain returns pushes only.
    client.Read();
    events.bus->Publish(kEvent);
    EXPECT_EQ(drainUntilSentinel(client), std::vector<std::string>{kEventPush});

    // The command has no reply, so the drain that follows is what makes it safe to look at Live()
    // without polling.
    ASSERT_TRUE(client.Send(R"({"command":"unsubscribeEvents"})"));
    drainUntilSentinel(client);
    EXPECT_EQ(events.Live(), 0);
    ASSERT_TRUE(client.Send(R"({"command":"subscribeEvents"})"));
    drainUntilSentinel(client);
    EXPECT_EQ(events.Live(), 1);
    // The client vanishes without unsubscribing, so the server has to release the event
    // subscription itself.
    client.Abort();
    EXPECT_TRUE(waitFor([&] { return events.Live() == 0 && comm->Connections() == 0; }));
}

// Each event reaches every subscribed connection, formatted once for all of them.
TEST_F(UiServer, EventsAreFormattedOnceForEveryConnection)
{
    start();
    UiTestClient a, b;
    open(a);
    open(b);
    for (auto* client : {&a, &b}) {
        ASSERT_TRUE(client->Send(R"({"command":"subscribeEvents"})"));
        // Each client's subscription must be in place before the first event, or it would see
        // fewer than 50.
        drainUntilSentinel(*client);
    }
    EXPECT_EQ(events.Live(), 1);  // one subscription to the bus serves both
    // A baseline, so that only the events published below count towards the difference.
    const auto before = comm->PushesFormatted();
    constexpr int kCount = 50;
    for (int i = 0; i < kCount; ++i) events.bus->Publish(kEvent);
    // The expected value is 50 copies of the same frame for either client.
    for (auto* client : {&a, &b}) EXPECT_EQ(drainUntilSentinel(*client), std::vector<std::string>(kCount, kEventPush));
    // Two clients receive 100 frames between them, but the counter may rise by 50 only.
    EXPECT_EQ(comm->PushesFormatted() - before, static_cast<std::uint64_t>(kCount));
}

TEST_F(UiServer, SetterSubscribersFinishBeforeTheReplyAndPushesFlowMeanwhile)
{
    start();
    std::atomic<bool> applied{false};
    // Set before any client connects, so the server's side cannot be calling it while it is being
    // assigned.
    config.onChange = [&] {
        events.bus->Publish(kEvent);  // from inside the setter, as a query might meanwhile
        // Widens the gap between the change and the end of the callback: a reply sent too early
        // would be read while applied is still false.
        std::this_thread::sleep_for(300ms);
        applied = true;
    };
    UiTestClient client;
    open(client);
    ASSERT_TRUE(client.Send(R"({"command":"subscribeEvents"})"));
    ASSERT_TRUE(client.Send(R"({"command":"setState","enabled":true})"));
    // The event was published inside the setter, so its push has to come ahead of the setter's
    // reply.
    EXPECT_EQ(client.Read(), kEventPush);
    EXPECT_EQ(client.Read(), "{\"command\":\"setState\",\"enabled\":true}\n");
    // Checked straight after the reply, without polling, because the reply itself promises that
    // the callback has returned.
    EXPECT_TRUE(applied.load());
}

struct HandshakeCase {
    const char* name;
    std::string target;
    UiTestClient::Headers headers;
    std::string host;  // "" = 127.0.0.1:<port>; "{port}" is replaced
    // The HTTP status expected for the upgrade request, 101 when it succeeds.
    int status;
    const char* log;  // expected line part, or ""
};

class UiHandshake : public UiServer, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(UiHandshake, OnlyOurOwnHostsWithoutOriginAreUpgraded)
{
    start();
    std::string host = GetParam().host;
    // The port is known only after start(), hence the placeholder in the table. The 6 is the
    // length of "{port}", so "localhost:{port}" turns into "localhost:" plus the real number.
    if (const auto at = host.find("{port}"); at != std::string::npos) host.replace(at, 6, std::to_string(port));
    // The client presents a valid token, so a refusal comes from the host, origin, path or version
    // under test and not from authorization.
    UiTestClient client(userToken);
    EXPECT_EQ(client.Connect(port, GetParam().target, GetParam().headers, host), GetParam().status);
    // An empty log text means the row makes no claim about the log.
    if (*GetParam().log) EXPECT_TRUE(waitFor([&] { return capture->Contains(GetParam().log); })) << GetParam().log;
    if (GetParam().status == 101) EXPECT_TRUE(drainUntilSentinel(client).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UiHandshake,
    ::testing::Values(
        HandshakeCase{"Plain", "/ws", {}, "", 101, "lvl=info msg=\"new websocket connection\" module=UICommunicator"},
        HandshakeCase{"Localhost", "/ws?x=1", {}, "localhost:{port}", 101, ""},
        HandshakeCase{"LocalhostNoPort", "/ws", {}, "LOCALHOST", 101, ""},
        HandshakeCase{"Origin", "/ws", {{"Origin", "http://127.0.0.1"}}, "", 403,
                      R"(lvl=eror msg="upgrade connection" module=UICommunicator error="request origin not allowed: http://127.0.0.1")"},
        HandshakeCase{"ForeignHost", "/ws", {}, "rebind.example:{port}", 403, R"(error="request host not allowed: rebind.example:)"},
        HandshakeCase{"OtherPort", "/ws", {}, "127.0.0.1:1", 403, R"(error="request host not allowed: 127.0.0.1:1")"},
        HandshakeCase{"OtherPath", "/", {}, "", 404, ""},
        HandshakeCase{"BadVersion", "/ws", {{"Sec-WebSocket-Version", "12"}}, "", 426, R"(msg="upgrade connection")"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tokens are generated anew by start(), so the rows hold marks that the test fills in at run time.
struct AuthCase {
    const char* name;
    std::string target;
    // "{user}" and "{admin}" stand for the tokens, "{USER}" for the user's in capitals, "{short}"
    // for it without its last digit.
    UiTestClient::Headers headers;
    int status;
};

class UiAuthorization : public UiServer, public ::testing::WithParamInterface<AuthCase> {};

// Only one Authorization header with "Bearer" and a token of ours is upgraded; everything else is
// HTTP 401, one log line without what was sent, and no reply, log line or event for the client.
TEST_P(UiAuthorization, OnlyABearerTokenOfOursIsUpgraded)
{
    uicommunicator::Limits limits;
    // Long enough for the three refusals below to fall into one reporting interval, however slow
    // the machine.
    limits.refusalReportInterval = 1h;
    start(limits);
    // Replaces each mark by its value. The search starts over after each replacement and still
    // ends, since hex digits cannot contain another mark.
    auto fill = [&](std::string text) {
        std::string upper = userToken;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can have.
        for (auto& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{user}", userToken},
                                          {"{admin}", adminToken},
                                          {"{USER}", upper},
                                          {"{short}", userToken.substr(0, 63)}})
            for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
                text.replace(at, mark.size(), value);
        return text;
    };
    UiTestClient::Headers headers;
    for (const auto& [name, value] : GetParam().headers)
        headers.emplace_back(name, fill(value));
    for (int attempt = 0; attempt < 3; ++attempt) {
        UiTestClient client;
        ASSERT_EQ(client.Connect(port, fill(GetParam().target), headers), GetParam().status);
        if (GetParam().status == 101) {
            EXPECT_TRUE(drainUntilSentinel(client).empty());
            // An accepted token needs one attempt only, and the log checks below apply to
            // refusals.
            return;
        }
        EXPECT_EQ(client.RefusalBody(), "Unauthorized\n");
    }
    // The client can have the refusal in hand before the log line reaches the capture, so this
    // waits for it.
    EXPECT_TRUE(waitFor([&] { return capture->Contains("msg=\"refuse control connection\""); }));
    const auto lines = capture->Lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.find("refuse control connection") != std::string::npos; }),
        1); // three refusals within the interval: one line
    for (const auto& line : lines) {
        // Looks for the first 16 digits instead of the whole token, so that a shortened token in
        // the log is caught too.
        EXPECT_EQ(line.find(userToken.substr(0, 16)), std::string::npos) << line;
        EXPECT_EQ(line.find("new websocket connection"), std::string::npos) << line;
    }
    EXPECT_TRUE(waitFor([&] { return comm->Connections() == 0; }));
    EXPECT_EQ(events.Live(), 0);
}

// The scheme is accepted in any case but the token is not. WrongToken has the right length and
// valid digits, so only its value is wrong; TokenCutShort has 63 digits and TokenTooLong 65.
// TwoHeaders repeats a good header and is refused all the same, and a token in the query does not
// count.
INSTANTIATE_TEST_SUITE_P(
    Table, UiAuthorization,
    ::testing::Values(
        AuthCase{"UserToken", "/ws", {{"Authorization", "Bearer {user}"}}, 101},
        AuthCase{"AdminToken", "/ws", {{"Authorization", "Bearer {admin}"}}, 101},
        AuthCase{"SchemeInAnyCase", "/ws", {{"Authorization", "bEARER {user}"}}, 101},
        AuthCase{"NoHeader", "/ws", {}, 401}, AuthCase{"TokenInTheQuery", "/ws?token={user}", {}, 401},
        AuthCase{"WrongToken", "/ws", {{"Authorization", "Bearer " + std::string(64, 'a')}}, 401},
        AuthCase{"TokenInCapitals", "/ws", {{"Authorization", "Bearer {USER}"}}, 401},
        AuthCase{"TokenCutShort", "/ws", {{"Authorization", "Bearer {short}"}}, 401},
        AuthCase{"TokenTooLong", "/ws", {{"Authorization", "Bearer {user}0"}}, 401},
        AuthCase{"TwoHeaders", "/ws", {{"Authorization", "Bearer {user}"}, {"Authorization", "Bearer {user}"}}, 401},
        AuthCase{"OtherScheme", "/ws", {{"Authorization", "Basic {user}"}}, 401},
        AuthCase{"NoBlank", "/ws", {{"Authorization", "Bearer{user}"}}, 401},
        AuthCase{"TwoBlanks", "/ws", {{"Authorization", "Bearer  {user}"}}, 401}),
    [](const auto& info) { return std::string(info.param.name); });

// A header of a mebibyte is cut off at the header bound: no upgrade, and the server serves on.
TEST_F(UiServer, AHugeHeaderIsRefusedAndTheServerServesOn)
{
    start();
    // The raw socket is used with blocking calls only, so nobody has to run this second context.
    boost::asio::io_context client;
    boost::asio::ip::tcp::socket raw(client);
    raw.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    // Host and token are valid, which leaves the size of the padding header as the reason for
    // refusal.
    const std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + userToken +
                                "\r\nX-Pad: " + std::string(1024 * 1024, 'x') + "\r\n\r\n";
    boost::system::error_code ec;
    boost::asio::write(raw, boost::asio::buffer(request), ec); // the server may stop reading early
    std::string answer;
    boost::asio::read(raw, boost::asio::dynamic_buffer(answer), ec);
    // Closing a socket that still has unread input can reach the peer as a reset instead of a
    // clean end, so either one counts as closed.
    EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
    EXPECT_EQ(answer.find("101"), std::string::npos) << answer;
    UiTestClient app;
    open(app);
    EXPECT_TRUE(drainUntilSentinel(app).empty());
}

TEST_F(UiServer, MessagesUpToOneMebibyteAreReadLargerOnesEndTheConnection)
{
    start();
    const std::size_t max = uicommunicator::Limits{}.maxMessageBytes;
    // Builds a valid command of exactly the given size. The head takes 29 characters and the
    // closing quote and brace 2, so size 100 gets 69 characters of padding. A size below 31 would
    // wrap around in the subtraction.
    auto padded = [](std::size_t size) {
        const std::string head = R"({"command":"getState","pad":")";
        return head + std::string(size - head.size() - 2, 'x') + "\"}";
    };
    UiTestClient client;
    open(client);
    // The bound itself is still allowed; one byte more, sent below, is not.
    ASSERT_TRUE(client.Send(padded(max)));
    EXPECT_EQ(client.Read(), "{\"command\":\"getState\",\"enabled\":false}\n");
    ASSERT_TRUE(client.Send(padded(max + 1)));
    EXPECT_FALSE(client.Read());
    EXPECT_EQ(client.CloseCode(), 1009);  // too big
    // Polled, because the client may see the close before the line is written.
    EXPECT_TRUE(waitFor([&] { return capture->Contains(R"(msg="read command")"); }));
}

TEST_F(UiServer, FragmentedMessagesAreJoinedAndCountTowardsTheLimit)
{
    start();
    UiTestClient client;
    open(client);
    // The pieces are not valid JSON on their own, so a correct reply shows that they were joined
    // before parsing.
    ASSERT_TRUE(client.SendFragmented(R"({"command":"getState"})", 5));
    EXPECT_EQ(client.Read(), "{\"command\":\"getState\",\"enabled\":false}\n");
    // The padding alone uses up the whole limit; the 31 characters around it push the joined
    // message over.
    const std::string big = R"({"command":"getState","pad":")" + std::string(uicommunicator::Limits{}.maxMessageBytes, 'x') + "\"}";
    client.SendFragmented(big, 64);  // the server may close before the last fragment
    EXPECT_FALSE(client.Read());
    EXPECT_EQ(client.CloseCode(), 1009);
}

// Idle connections once locked the application out with HTTP 503 for as long as they stayed. Past
// the bound the connection silent for longest is closed and the new one is served.
TEST_F(UiServer, PastTheBoundTheLongestIdleConnectionMakesRoom)
{
    start();
    const std::size_t bound = uicommunicator::Limits{}.maxConnections;
    // Holds the clients so that their connections stay open for the length of the test.
    std::vector<std::unique_ptr<UiTestClient>> idle;
    // Opened one after another, which fixes their order by idle time: index 0 has been silent
    // longest at first.
    for (std::size_t i = 0; i < bound; ++i) {
        idle.push_back(std::make_unique<UiTestClient>());
        open(*idle.back());
    }
    // The first one asks something now, so the second has been silent longest.
    EXPECT_TRUE(drainUntilSentinel(*idle.front()).empty());

    UiTestClient app;
    open(app);
    EXPECT_TRUE(drainUntilSentinel(app).empty());
    EXPECT_FALSE(idle[1]->Read()); // closed by the server
    EXPECT_TRUE(capture->Contains(
        R"(lvl=warn msg="close idle connection" module=UICommunicator error="too many connections")"));
    // One connection left and one came, so the count is back at the bound.
    EXPECT_TRUE(waitFor([&] { return comm->Connections() == bound; }));
    // The connection that spoke recently and the newest of the idle ones must both have survived.
    EXPECT_TRUE(drainUntilSentinel(*idle.front()).empty());
    EXPECT_TRUE(drainUntilSentinel(*idle.back()).empty());
}

TEST_F(UiServer, AHandshakeThatNeverFinishesTimesOut)
{
    uicommunicator::Limits limits;
    // Shortens the default so that the test does not have to sit it out.
    limits.handshakeTimeout = 200ms;
    start(limits);
    boost::asio::io_context client;
    boost::asio::ip::tcp::socket raw(client);
    raw.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    // A connection is counted from the moment it is accepted, before any upgrade. The polling has
    // to see the 1 within the 200 ms.
    ASSERT_TRUE(waitFor([&] { return comm->Connections() == 1; }));
    EXPECT_TRUE(waitFor([&] { return comm->Connections() == 0; }));  // the server gave up
    boost::system::error_code ec;
    char byte;
    // A clean end of file shows that the server closed the socket and did not merely stop counting
    // it.
    boost::asio::read(raw, boost::asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, boost::asio::error::eof);
}

// Connections that never finish their upgrade (as many as the cap of established ones, opened
// again as soon as they are dropped) once locked the application out for the whole handshake
// time-out. They are counted apart, so the application's connection gets through at once, and
// each of them is dropped after the short handshake time-out.
TEST_F(UiServer, HalfOpenConnectionsDoNotLockOutTheApplication)
{
    start();
    // The same defaults start() used, read here for the connection bound and the time-out.
    const uicommunicator::Limits limits;
    boost::asio::io_context client;
    std::vector<boost::asio::ip::tcp::socket> halfOpen;
    for (std::size_t i = 0; i < limits.maxConnections; ++i) {
        halfOpen.emplace_back(client);
        halfOpen.back().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        // Only the request line is sent. Without the blank line that ends a header, the server
        // goes on waiting for the rest.
        boost::asio::write(halfOpen.back(), boost::asio::buffer(std::string_view("GET /ws HTTP/1.1\r\n")));
    }
    // Makes sure the half-open connections are all in place before the application tries to
    // connect.
    ASSERT_TRUE(waitFor([&] { return comm->Connections() == limits.maxConnections; }));

    const auto start = std::chrono::steady_clock::now();
    UiTestClient app;
    open(app);
    // Far from an exact figure: it only has to tell being served at once from waiting for others
    // to time out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(app.Send(R"({"command":"getState"})"));
    EXPECT_EQ(app.Read(), "{\"command\":\"getState\",\"enabled\":false}\n");

    // The half-open ones are given up after the handshake time-out; the application stays.
    EXPECT_TRUE(waitFor([&] { return comm->Connections() == 1; }, limits.handshakeTimeout + 3s));
    ASSERT_TRUE(app.Send(R"({"command":"getState"})"));
    EXPECT_EQ(app.Read(), "{\"command\":\"getState\",\"enabled\":false}\n");
}

// Past the bound of pending connections the oldest one is dropped, not the new one: a flood of
// silent connections cannot keep the application out.
TEST_F(UiServer, TooManyPendingConnectionsDropTheOldest)
{
    uicommunicator::Limits limits;
    // A small bound that the eight connections below exceed by four.
    limits.maxPendingConnections = 4;
    start(limits);
    boost::asio::io_context client;
    std::vector<boost::asio::ip::tcp::socket> silent;
    for (int i = 0; i < 8; ++i) {
        silent.emplace_back(client);
        silent.back().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        // The count runs 1, 2, 3, 4 and then stays at 4. Waiting after each connection has the
        // first ones accepted in a known order, so it is clear which is the oldest.
        ASSERT_TRUE(waitFor([&] { return comm->Connections() == std::min<std::size_t>(i + 1, 4); }));
    }
    UiTestClient app;
    // The application is itself pending until its upgrade is done, so it gets in by pushing out an
    // older silent connection.
    open(app);
    ASSERT_TRUE(app.Send(R"({"command":"getState"})"));
    EXPECT_EQ(app.Read(), "{\"command\":\"getState\",\"enabled\":false}\n");
    boost::system::error_code ec;
    char byte;
    boost::asio::read(silent.front(), boost::asio::buffer(&byte, 1), ec);  // the first was dropped
    EXPECT_EQ(ec, boost::asio::error::eof);
    EXPECT_TRUE(capture->Contains("too many pending connections: the oldest is dropped"));
}

// A client that reads nothing: pushes are dropped and counted, publishing never waits, and the
// connection still works once the client reads again.
TEST_F(UiServer, AStalledClientLosesPushesButNeverSlowsThePublisher)
{
    uicommunicator::Limits limits;
    // With room for two batches only, a client that does not read reaches the bound quickly.
    limits.maxQueuedBatches = 2;
    start(limits);
    UiTestClient client;
    open(client);
    ASSERT_TRUE(subscribeToEverything(client));

    // 20000 of these carry about 80 MB of text, which is why the socket buffers cannot hide the
    // stall.
    const structs::Event big{"proxy", "Info", "resolve", {{"answer", std::string(4000, 'a')}}};
    const auto proxyLog = log::Root().New({"module", "proxy"});
    constexpr int kCount = 20000;  // far more than the socket buffers hold
    for (int i = 0; i < kCount; ++i) {
        events.bus->Publish(big);
        // Mixes in 5000 log lines, so both kinds of push meet the full queue.
        if (i % 4 == 0) proxyLog.Debug("dns query", {"i", i});
    }
    ASSERT_TRUE(waitFor([&] { return capture->Contains(R"(lvl=warn msg="drop pushes" module=UICommunicator dropped=)"); }));

    // The client reads for the first time since the burst. Getting the sentinel's reply proves
    // that replies still pass although pushes were dropped.
    const auto got = drainUntilSentinel(client);
    EXPECT_GT(got.size(), 0u);
    // Fewer messages than events published, so some were dropped.
    EXPECT_LT(got.size(), static_cast<std::size_t>(kCount));

    // A stalled client that goes away ends its connection at once, with a last drop report.
    for (int i = 0; i < kCount; ++i) events.bus->Publish(big);
    // Forgets the reports of the bursts, so the one checked below has to come from the time around
    // the disconnect.
    capture->Clear();
    client.Abort();
    EXPECT_TRUE(waitFor([&] { return comm->Connections() == 0; }));
    // No polling here: the report has to be written before the connection leaves the count.
    EXPECT_TRUE(capture->Contains(R"(lvl=warn msg="drop pushes" module=UICommunicator dropped=)"));
}

// Pushes dropped in a batch that is still open when its only subscriber goes away are that
// subscriber's: its connection reports them as it ends, not never.
TEST_F(UiServer, DropsOfABatchStillOpenAreReportedByTheSubscriberThatLeaves)
{
    uicommunicator::Limits limits;
    limits.pushInterval = 60s;  // the batch stays open for the whole test
    // At 4000 characters each, about 16 events fit into 64 KiB; the other 84 or so of the hundred
    // published below are dropped.
    limits.maxBatchBytes = 64 * 1024;
    start(limits);
    UiTestClient client;
    open(client);
    ASSERT_TRUE(client.Send(R"({"command":"subscribeEvents"})"));
    drainUntilSentinel(client);

    const structs::Event big{"proxy", "Info", "resolve", {{"answer", std::string(4000, 'a')}}};
    for (int i = 0; i < 100; ++i) events.bus->Publish(big);  // far beyond one batch's bound
    // Clears earlier lines, so that a match below is a report made while the connection ends.
    capture->Clear();
    client.Abort();
    ASSERT_TRUE(waitFor([&] { return comm->Connections() == 0; }));
    EXPECT_TRUE(capture->Contains(R"(lvl=warn msg="drop pushes" module=UICommunicator dropped=)")) << capture->Text();
}

// A subscriber that reads nothing while far more passes by than the bounds hold: the service's
// memory grows by the bounds at most (not by what passed), and the drops are reported.
TEST_F(UiServer, AStalledSubscriberKeepsMemoryBoundedAndDropsAreReported)
{
    // Only warnings are kept here: the lines logged below must not pile up in the capture.
    log::SetRootSink(std::make_shared<log::MultiSink>(std::vector<std::shared_ptr<log::Sink>>{
        uicommunicator::NewLogHandler(), std::make_shared<log::LevelFilterSink>(log::Level::Warn, capture)}));
    uicommunicator::Limits limits;
    // Together the two bounds allow 768 KiB, well below the 4 MiB of growth the test accepts.
    limits.maxBatchBytes = 256 * 1024;
    limits.maxQueuedBytes = 512 * 1024;
    start(limits);
    UiTestClient client;
    open(client);
    ASSERT_TRUE(subscribeToEverything(client));

    const structs::Event event{"proxy", "Info", "resolve", {{"answer", std::string(1000, 'a')}, {"query", "q.test. A"}}};
    const auto proxyLog = log::Root().New({"module", "proxy"});
    // Publishes events and log lines for the given time. The cap of two million rounds ends the
    // loop earlier on a very fast machine.
    auto publish = [&](std::chrono::milliseconds length) {
        const auto end = std::chrono::steady_clock::now() + length;
        for (int i = 0; i < 2'000'000 && std::chrono::steady_clock::now() < end; ++i) {
            events.bus->Publish(event);
            proxyLog.Info("resolve", {"query", "q.test. A", "answer", std::string(200, 'b'), "i", i});
        }
    };
    publish(500ms);  // the socket buffers fill and the queue reaches its bounds
    // Measured after the first phase, so memory taken while the queue filled up is not counted as
    // growth.
    const long before = velnord::testing::RssKiB();
    publish(2000ms);  // about 20 intervals more
    const long growth = velnord::testing::RssKiB() - before;
    // The figure covers the whole process, test and client included, so the margin over the
    // server's own bounds is generous.
    EXPECT_LT(growth, 4 * 1024) << "kB";
    EXPECT_TRUE(waitFor([&] { return capture->Contains(R"(lvl=warn msg="drop pushes" module=UICommunicator dropped=)"); }));
}

TEST_F(UiServer, AClientGoneDuringABurstEndsItsConnectionAtOnce)
{
    // The socket fails in the middle of a batch of frames; the writer must not try it again.
    start();
    UiTestClient client;
    open(client);
    ASSERT_TRUE(client.Send(R"({"command":"subscribeEvents"})"));
    drainUntilSentinel(client);
    const structs::Event small{"proxy", "Info", "resolve", {{"answer", std::string(150, 'a')}}};
    // Some 45 MB of text in small frames, which the client leaves unread, so that there is data
    // outstanding when it disappears.
    for (int i = 0; i < 300000; ++i) events.bus->Publish(small);
    client.Abort();
    EXPECT_TRUE(waitFor([&] { return comm->Connections() == 0; }));
}

TEST_F(UiServer, AbruptDisconnectsDuringPushesEndTheirConnections)
{
    start();
    std::atomic<bool> stop{false};
    // Publishes without a pause from a third thread, so that connecting, subscribing and
    // disconnecting each happen while events are arriving.
    std::thread publisher([&] {
        while (!stop) events.bus->Publish(kEvent);
    });
    for (int round = 0; round < 5; ++round) {
        UiTestClient client;
        open(client);
        ASSERT_TRUE(client.Send(R"({"command":"subscribeEvents"})"));
        // Waits for a first push, so the abort comes while pushes are flowing and not before the
        // subscription has taken effect.
        ASSERT_TRUE(client.Read());
        client.Abort();
    }
    // Checked with the publisher still running: connections have to end under load, not only once
    // it is quiet.
    EXPECT_TRUE(waitFor([&] { return comm->Connections() == 0 && events.Live() == 0; }));
    // The publisher uses the fixture's event bus, so it has to be stopped and joined before the
    // fixture is taken down.
    stop = true;
    publisher.join();
}

// Stands outside the fixture, whose start() insists on a port other than 0. No thread runs the
// io_context, since the failure is reported within Run() itself.
TEST(UiCommunicator, APortInUseLeavesTheServiceWithoutAControlChannel)
{
    velnord::testing::ScopedCapture capture;
    boost::asio::io_context ioc;
    // Takes a free port and keeps it for the whole test, so the server's attempt to bind the same
    // address must fail.
    boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto address = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
    velnord::testing::FakeUiConfigurator config;
    velnord::testing::FakeUiStatistic stat;
    velnord::testing::CountingEventsProvider events;
    // Creating the server succeeds even though the port is taken; the address is not bound until
    // Run().
    auto comm = uicommunicator::UICommunicator::New(ioc, address, config, stat, events,
                                                    uicommunicator::ControlTokens::Generate())
                    .Value();
    comm->Run();
    // Zero is how a caller can tell that there is no control channel; no exception is thrown.
    EXPECT_EQ(comm->LocalPort(), 0);
    const auto lines = capture->Lines();
    // Has to be an ASSERT, as the lines are indexed below. It also shows that nothing beyond
    // start, error and stop is logged.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "lvl=info msg=\"run configurator\" module=UICommunicator address=" + address);
    // The end of the text is the operating system's own message for the error, so it depends on
    // the platform.
    EXPECT_EQ(lines[1], "lvl=eror msg=\"create websocket\" module=UICommunicator error=\"listen tcp " + address +
                            ": bind: Address already in use\"");
    EXPECT_EQ(lines[2], "lvl=info msg=\"stop configurator\" module=UICommunicator address=" + address);
}
