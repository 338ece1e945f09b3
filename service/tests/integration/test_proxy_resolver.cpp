// The proxy against real peers: the development filtering resolver over DNSCrypt, split-DNS
// servers on port 53, and kdig as a client. Each test process moves into a private network
// namespace first (root only), so that port 53 and the built-in resolver's address are ours.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>

#include <atomic>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "build_settings.h"
#include "configuration/configuration.h"
#include "dnscrypt/upstream.h"
#include "events/events.h"
#include "fakes/capturing_sink.h"
#include "fakes/devresolver.h"
#include "fakes/dns_client.h"
#include "fakes/udp_responder.h"
#include "proxy/extradns.h"
#include "proxy/proxy.h"
#include "statistic/statistic.h"

using namespace velnord;
using velnord::testing::AnswerTo;
using velnord::testing::Bytes;
using velnord::testing::DnsClient;
using velnord::testing::Query;
using velnord::testing::TcpDnsClient;
using velnord::testing::UdpResponder;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Output and exit status of a shell command (the tools' own flags; every one bounded by its
// time-out option).
std::pair<int, std::string> run(const std::string& command, const fs::path& dir)
{
    // Each call in the same directory overwrites the same file, so the output has to be read back
    // before the next call; it is returned as a string and survives later runs.
    const auto out = (dir / "command.out").string();
    // This is the raw value of std::system, a wait status and not the bare exit code (on Linux
    // exit 1 reads as 256), so callers just compare it with 0.
    const int status = std::system((command + " > " + out + " 2>&1").c_str());
    std::ifstream in(out);
    return {status, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
}

std::string hex(std::span<const std::uint8_t> bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// The character strings of the first answer's TXT record.
std::vector<std::string> txtStrings(const Bytes& reply)
{
    // An unparsable reply, an empty answer section or a first record of another type all give an
    // empty list, so callers check the size before they index.
    std::vector<std::string> out;
    const auto view = dns::Parse(reply);
    if (!view || view->Answers().empty() || view->Answers()[0].type != dns::kTypeTXT) return out;
    const auto& rr = view->Answers()[0];
    // TXT data is a row of strings, each led by its length byte. For 05 "19=00" 03 "20=" the first
    // pass takes five bytes and moves on by 6, the second takes three and moves on by 4, which
    // reaches the end.
    for (std::size_t at = rr.rdataOffset; at < rr.end;) {
        const std::size_t len = reply[at];
        out.emplace_back(reply.begin() + static_cast<std::ptrdiff_t>(at + 1),
                         reply.begin() + static_cast<std::ptrdiff_t>(at + 1 + len));
        at += 1 + len;
    }
    return out;
}

class ProxyWithResolver : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The namespace must change before the resolver and the loop thread are started, because
        // threads and child processes inherit it from their creator. Any early return here leaves
        // s_resolver null, which makes SetUp skip the tests instead of failing them.
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return;
        const std::string own = velnord::build::kOwnDomainsResolver;
        in_addr probe{};
        // inet_pton gives 1 just for a well-formed IPv4 text. With any other value no address is
        // added, and the checks that need the built-in server are left out.
        const bool ownIsV4 = inet_pton(AF_INET, own.c_str(), &probe) == 1;
        // A new namespace starts with its loopback interface down, so it is raised first. The /32
        // then makes the built-in resolver's address local, so that a test responder can bind to
        // it.
        const std::string command =
            "ip link set lo up" + (ownIsV4 ? " && ip addr add " + own + "/32 dev lo" : std::string());
        if (std::system(command.c_str()) != 0) return;
        // Set after the command has succeeded, so true means that the address really is on the
        // interface.
        s_ownResolverReachable = ownIsV4;
        // The process id in the file name keeps test processes that run side by side from sharing
        // the file.
        s_resolver = new velnord::testing::DevResolver(fs::temp_directory_path() /
                                                       ("velnor-devresolver-" + std::to_string(::getpid()) + ".json"));
    }

    static void TearDownTestSuite()
    {
        // Deleting null is harmless when the set-up gave up early. The pointer is cleared because
        // a derived suite runs the set-up again, and a stale one would hide a failure there.
        delete s_resolver;
        s_resolver = nullptr;
    }

    void SetUp() override
    {
        // Skipping here keeps the test body from running, but TearDown still runs, which is why it
        // checks for a joinable thread and a non-empty directory.
        if (!s_resolver) GTEST_SKIP() << "needs root for a private network namespace";
        m_dir = fs::temp_directory_path() / ("velnor-proxy-it-" + std::to_string(::getpid()));
        // Tests in one process share this path, and a crashed run with the same process id may
        // have left files, so every test begins with an empty directory.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The configuration starts with the development resolver's stamp, so filtered queries go
        // there until a test sets another one.
        m_conf = configuration::Configuration::New((m_dir / "config.ini").string(), s_resolver->Stamp());
        m_subscription = m_bus->Subscribe([this](const events::EventPtr& e) {
            // Events are published while queries are handled on the loop thread, and the test
            // reads the list from its own thread, hence the lock.
            std::lock_guard lock(m_mutex);
            m_events.push_back(structs::ToJson(*e).dump());
        });
        proxy::Proxy::Options options;  // the service's settings, but a shorter split-DNS wait
        options.queryTimeout = 1500ms;
        // The configuration is asked at the time of the call and not copied now, so a test that
        // turns protection off or pauses it in mid-run changes what the proxy does next.
        options.protectionOn = [this] { return m_conf->Enabled(); };
        // Real time plus an offset: a test that adds 60 s to m_clockAhead ages the cached answers
        // at once, without sleeping for a minute.
        options.cacheClock = [this] { return std::chrono::steady_clock::now() + m_clockAhead.load(); };
        auto created = proxy::Proxy::New(m_ioc, "127.0.0.1:53", *m_conf, m_stats, *m_bus, options);
        // A failed assertion returns from SetUp before the thread exists; TearDown copes with
        // that.
        ASSERT_TRUE(created) << created.GetError().Text();
        m_proxy = *created;
        // Run comes before the thread starts, so the proxy is set going while nothing else is
        // using the io_context.
        m_proxy->Run();
        m_thread = std::thread([this] { m_ioc.run(); });
    }

    void TearDown() override
    {
        // Dropping the guard lets run() end when work is out, and stop() ends it even with
        // receives still pending. The join must come before the members are destroyed, as the loop
        // uses them through the callbacks that captured this.
        m_work.reset();
        m_ioc.stop();
        if (m_thread.joinable()) m_thread.join();
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    std::optional<Bytes> ask(const Bytes& query, std::chrono::milliseconds timeout = 3000ms)
    {
        // A new client for each call, so that a late reply to an earlier question does not turn up
        // as the answer to this one. No reply within the time-out gives an empty optional.
        DnsClient client(53);
        return client.Exchange(query, timeout);
    }

    std::vector<std::string> events()
    {
        // A copy is returned, so callers can index it without the lock; two calls may see
        // different lengths if an event arrives in between.
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // How many queries for `name` the filtering backend has received.
    static int received(const std::string& name)
    {
        // This asks the backend's own port and goes round the proxy, so counting leaves the
        // proxy's cache, statistics and events as they were.
        DnsClient backend(s_resolver->BackendPort());
        const auto reply = backend.Exchange(Query(1, name + ".received.test", dns::kTypeTXT), 2000ms);
        // -1 stands for a missing or unusable reply, so that a failed lookup cannot pass for a
        // count of 0 in tests that expect the resolver not to have been asked.
        if (!reply) return -1;
        const auto strings = txtStrings(*reply);
        // The first string carries the number after a two-character prefix, which substr(2) drops
        // before the conversion.
        return strings.empty() ? -1 : std::stoi(strings[0].substr(2));
    }

    static std::string resolveEvent(const std::string& query, const std::string& answer, const std::string& server)
    {
        // Events are compared as dumped JSON text, so the order of the keys and the spacing
        // matter. The values go in unescaped, and the query is written with its trailing dot, as
        // in "aopt.test.".
        return R"({"module":"proxy","level":"Info","message":"resolve","info":{"answer":")" + answer +
               R"(","query":")" + query + R"(","server":")" + server + R"("}})";
    }

    // Owned by the suite hooks; null means that the environment could not be set up.
    inline static velnord::testing::DevResolver* s_resolver = nullptr;
    inline static bool s_ownResolverReachable = false;

    // Declared ahead of the other per-test members, so it is built before them and destroyed after
    // them, and what they log in between is captured.
    velnord::testing::ScopedCapture m_capture;
    fs::path m_dir;
    std::shared_ptr<configuration::Configuration> m_conf;
    statistic::Statistic m_stats;
    std::shared_ptr<events::Controller> m_bus = events::Controller::New();
    events::Subscription m_subscription;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    // Declared before the guard, the proxy and the thread that depend on it, so it is destroyed
    // after them.
    asio::io_context m_ioc;
    // Keeps run() from returning in a moment when the loop has nothing to do.
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_ioc);
    std::shared_ptr<proxy::Proxy> m_proxy;
    std::thread m_thread;
    std::atomic<std::chrono::seconds> m_clockAhead{0s};  // moves the answer cache's clock
};

// What the resolver received, by the user's settings.
struct OptionCase {
    std::string what;
    structs::Filters filters;
    structs::RegionsConfiguration regions;
    // Hex text of the one filter byte.
    std::string option19;
    // Hex text of the continent mask. Empty means that option 20 is present without data, which
    // differs from "0000", a mask sent with no bit set.
    std::string option20;
};

// GoogleTest finds this overload by argument type and prints the label in place of the raw bytes
// of the parameter.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.what; }

// As a suite of its own it runs the inherited suite hooks again, and so gets another namespace and
// another resolver.
class SentOptions : public ProxyWithResolver, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(SentOptions, CarryTheFilterByteAndTheContinentMask)
{
    // Both settings are changed while the proxy is already running, so the options must come from
    // the configuration as it is when the query is handled.
    m_conf->SetFilters(GetParam().filters);
    m_conf->SetRegionsConfiguration(GetParam().regions);
    auto query = Query(0x4242, "echo.test", dns::kTypeTXT);
    // Byte 2 of a DNS header holds the QR, opcode, AA and TC bits and, lowest, RD. Zero leaves an
    // ordinary query that does not ask for recursion.
    query[2] = 0;  // RD clear: the proxy sets it
    const auto reply = ask(query);
    ASSERT_TRUE(reply);
    const auto strings = txtStrings(*reply);
    ASSERT_GE(strings.size(), 5u);
    EXPECT_EQ(strings[0], "19=" + GetParam().option19);
    EXPECT_EQ(strings[1], "20=" + GetParam().option20);
    EXPECT_EQ(strings[2], "udp=0");  // the OPT record the proxy adds advertises 0
    EXPECT_EQ(strings[3], "rd=1");
    // The resolver lists the options in the order in which they arrived, so this also pins 19
    // before 20 and shows that nothing else was added.
    EXPECT_EQ(strings[5], "opts=19:" + GetParam().option19 + ",20:" + GetParam().option20);
}

// In the filter byte basic counts 4, family 2 and media 1, so basic with media is 4 + 1 = 05 and
// all three are 07. In the mask Europe is 0800 and Asia 0400, together 0c00. Continents are
// matched by their exact name, so "europe" sets no bit, and entries that are countries or
// unchecked add none either.
INSTANTIATE_TEST_SUITE_P(
    Proxy, SentOptions,
    ::testing::Values(
        OptionCase{"all off", {}, {}, "00", ""},
        OptionCase{"basic and media", {true, false, true}, {}, "05", ""},
        OptionCase{"Europe and Asia", {true, true, true},
                   {{"Europe", "EU", "continent", true}, {"Asia", "AS", "continent", true}}, "07", "0c00"},
        OptionCase{"countries and unchecked continents left out", {true, false, false},
                   {{"France", "FR", "country", true}, {"Europe", "EU", "continent", true},
                    {"Africa", "AF", "continent", false}},
                   "04", "0800"},
        OptionCase{"unknown continent name still sends the option", {}, {{"europe", "EU", "continent", true}}, "00",
                   "0000"}));

TEST_F(ProxyWithResolver, ClientOptionsStayAndTheOptionsFollowThem)
{
    // A query with its own OPT record (UDP size 1232, option 65000 = 0xabcd).
    auto query = Query(7, "echo.test", dns::kTypeTXT);
    // The low byte of the additional-record count (bytes 10 and 11); without it the record
    // appended below would be stray bytes after the message.
    query[11] = 1;
    // Root name 0, type 41 (OPT), size 0x04d0 = 1232 in the class field, four zero bytes in the
    // TTL field and a data length of 6. The data is option code 0xfde8 = 65000, length 2, then the
    // value abcd.
    const Bytes opt{0, 0, 41, 0x04, 0xd0, 0, 0, 0, 0, 0, 6, 0xfd, 0xe8, 0, 2, 0xab, 0xcd};
    query.insert(query.end(), opt.begin(), opt.end());
    m_conf->SetFilters({true, false, false});
    const auto reply = ask(query);
    ASSERT_TRUE(reply);
    const auto strings = txtStrings(*reply);
    ASSERT_GE(strings.size(), 6u);
    EXPECT_EQ(strings[2], "udp=1232");
    // The client's option keeps its place and value, and the proxy's two come after it. Option 20
    // is empty because no regions are set.
    EXPECT_EQ(strings[5], "opts=65000:abcd,19:04,20:");
}

// Each name makes the resolver answer in a different form, and the test then checks that one reply
// leads to the same verdict in the counters, the log and the published event.
TEST_F(ProxyWithResolver, BlockedNamesAreCountedPublishedAndAnsweredWithTheResolversReply)
{
    m_conf->SetFilters({true, true, true});
    m_conf->SetRegionsConfiguration({{"Europe", "EU", "continent", true}, {"North America", "NA", "continent", true}});
    struct Step {
        std::string name;
        std::string answer;
    };
    // The first seven replies are blocks, two of them with a reason that cannot be read. The last
    // two look like blocks in part but must pass as normal answers.
    const std::vector<Step> steps{{"basic.blocked.test", "blocked"}, {"eu.geo.test", "blocked"},
                                  {"na.geo.test", "blocked"},        {"mediaeu.blocked.test", "blocked"},
                                  {"reason6.blocked.test", "blocked"}, {"twobits20.blocked.test", "blocked"},
                                  {"noreason.blocked.test", "blocked"}, {"hinfosecond.test", "192.0.2.1"},
                                  {"aopt.test", "192.0.2.1"}};
    std::uint16_t id = 100;
    for (const auto& step : steps) {
        const auto reply = ask(Query(++id, step.name));
        ASSERT_TRUE(reply) << step.name;
        EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, step.answer) << step.name;
    }
    // All nine queries count as requests and as answered by the filtering resolver, blocked or
    // not.
    EXPECT_EQ(m_stats.TotalRequests(), steps.size());
    EXPECT_EQ(m_stats.ProcessedByOwnDNS(), steps.size());
    // The reasons do not add up to this number: mediaeu counts under both media and Europe, while
    // twobits20 and noreason count as blocked with no reason at all.
    EXPECT_EQ(m_stats.BlockedRequests(), 7u);
    EXPECT_EQ(m_stats.BlockedByBasic(), 2u);  // basic, reason6 (6: basic only)
    EXPECT_EQ(m_stats.BlockedByFamily(), 0u);
    // From mediaeu, which also supplies one of the two Europe blocks below; the other comes from
    // eu.geo.
    EXPECT_EQ(m_stats.BlockedByMedia(), 1u);
    // The keys are built with the last field false although the configuration above has it true,
    // so the counter does not depend on whether the user has the region checked.
    EXPECT_EQ(m_stats.BlockedByGeo(), (std::map<structs::Region, std::uint64_t>{
                                          {{"Europe", "EU", "continent", false}, 2},
                                          {{"North America", "NA", "continent", false}, 1},
                                      }));
    // A mask of 12 is 8 + 4, two bits at once, so it names no single continent; the block is still
    // counted and the problem is logged.
    EXPECT_TRUE(m_capture->Contains("lvl=eror msg=\"can't load continent from response\" module=proxy mask=12"));
    EXPECT_TRUE(m_capture->Contains("lvl=eror msg=\"response doesn't contain information about restriction\" module=proxy answer="));
    EXPECT_TRUE(m_capture->Contains("lvl=info msg=resolve module=proxy query=basic.blocked.test. answer=blocked server=VelnorDNS"));
    const auto published = events();
    // The size is asserted first, since indexing the front or back of a shorter list would be
    // undefined.
    ASSERT_EQ(published.size(), steps.size());
    EXPECT_EQ(published[0], resolveEvent("basic.blocked.test.", "blocked", "VelnorDNS"));
    EXPECT_EQ(published.back(), resolveEvent("aopt.test.", "192.0.2.1", "VelnorDNS"));

    // The same name with the filter off is answered normally.
    m_conf->SetFilters({false, false, false});
    // This name was answered as blocked a moment ago, so the open answer also shows that a filter
    // change keeps the remembered block from being used again.
    const auto open = ask(Query(++id, "basic.blocked.test"));
    ASSERT_TRUE(open);
    EXPECT_EQ(dns::AnalyzeAnswer(*open).answer, "192.0.2.1");
}

TEST_F(ProxyWithResolver, ReplyReachesTheClientByteForByte)
{
    m_conf->SetFilters({true, false, true});
    // With EDNS, so that the reply's OPT record is the asker's to see.
    const auto query = *dns::BuildQuery(0x5151, "mediaeu.blocked.test", dns::kTypeA, 1232);
    const auto viaProxy = ask(query);
    ASSERT_TRUE(viaProxy);

    // The same prepared query, exchanged directly with the resolver.
    asio::io_context ioc;
    dnscrypt::Upstream upstream(ioc.get_executor());
    // The filters repeat the ones set in the configuration, and nullopt stands for no continents,
    // so this matches what the proxy builds for itself.
    auto prepared = dns::PrepareFilteredQuery(query, structs::BitMask({true, false, true}), std::nullopt);
    ASSERT_TRUE(prepared);
    std::optional<Result<Bytes>> direct;
    // The coroutine takes everything as parameters, which are kept in its frame. Captures would
    // live in the lambda object, a temporary that is gone before the coroutine resumes.
    asio::co_spawn(
        ioc,
        [](dnscrypt::Upstream& u, std::string stamp, Bytes q, std::optional<Result<Bytes>>& out) -> asio::awaitable<void> {
            out.emplace(co_await u.Exchange(std::move(stamp), q));
        }(upstream, s_resolver->Stamp(), *prepared, direct),
        [](std::exception_ptr e) {
            // Rethrowing lets an exception leave run_for and fail the test, instead of being lost
            // with the coroutine.
            if (e) std::rethrow_exception(e);
        });
    // Returns as soon as the exchange is finished; five seconds is the upper bound for one that
    // hangs.
    ioc.run_for(5s);
    // Both layers are checked: the optional is empty if the coroutine did not finish in time, and
    // the result inside it may hold an error. The double dereference below needs both to be good.
    ASSERT_TRUE(direct && *direct);
    EXPECT_EQ(*viaProxy, **direct);  // OPT record with options 19 and 20 included
    EXPECT_NE(dns::Presentation(*viaProxy).find("HINFO"), std::string::npos);
}

TEST_F(ProxyWithResolver, UnansweredOrFailedUpstreamGivesNoReply)
{
    DnsClient client(53);
    client.Send(Query(1, "drop.test"));
    // The wait is longer than the exchange's own time-out, so by now the failure has been logged
    // and the lines can be read without polling.
    EXPECT_FALSE(client.Receive(1500ms));
    const auto lines = m_capture->Lines();
    // The start and the end of the record are matched separately, because the error detail between
    // them is left open.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("lvl=eror msg=\"resolve dns\" module=proxy error=\"exchange dns crypt: ", 0) == 0 &&
               l.ends_with("externalDNS=nil domains=[drop.test]");
    }));
    // A failed query publishes no event and does not count as answered by the resolver.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(m_stats.ProcessedByOwnDNS(), 0u);

    // A stamp that cannot be dialled fails the query with the bare dial error.
    m_conf->SetDNSCryptStamp("sdns://not-a-stamp");
    // Earlier records are dropped, so that the check below can match just what the second query
    // logs.
    m_capture->Clear();
    client.Send(Query(2, "plain.test"));
    EXPECT_FALSE(client.Receive(2500ms));
    EXPECT_TRUE(m_capture->Contains("msg=\"resolve dns\" module=proxy error=\"can't connect to EDNS\" externalDNS=nil domains=[plain.test]"));
}

TEST_F(ProxyWithResolver, FilteredQueriesDoNotWaitForEachOther)
{
    // slow.test is answered 1.5 s late, after the exchange has given up; a query sent after it
    // must not queue behind it.
    DnsClient slow(53);
    slow.Send(Query(1, "slow.test"));
    const auto reply = ask(Query(2, "plain.test"));
    ASSERT_TRUE(reply);
    const auto end = std::chrono::steady_clock::now() + 3s;
    // The failure is logged on the loop thread at a time the test does not control, so this polls
    // every 10 ms, up to three seconds, instead of sleeping for a fixed time.
    while (!m_capture->Contains("externalDNS=nil domains=[slow.test]") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    const auto lines = m_capture->Lines();
    // Gives the position of the first line with the text, or the number of lines if none has it.
    const auto indexOf = [&lines](const std::string& part) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }) -
               lines.begin();
    };
    const auto answered = indexOf("msg=resolve module=proxy query=plain.test.");
    const auto failed = indexOf("msg=\"resolve dns\" module=proxy error=\"exchange dns crypt: ");
    // Equality would mean that the failure was not logged. With that ruled out, the comparison
    // below also fails if the answer's line is missing, as its index would then be the number of
    // lines.
    ASSERT_LT(failed, static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_LT(answered, failed);
    // The resolver's late reply must not be passed on after the query has been given up.
    EXPECT_FALSE(slow.Receive(100ms));
}

TEST_F(ProxyWithResolver, SplitDnsOnPort53UserRulesBuiltInRulesAndIPv6)
{
    // Builds a responder callback for one fixed address. It keeps the bare pointer, which works
    // because the callers pass string literals.
    const auto answer = [](const char* address) {
        return [address](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
            return UdpResponder::To(from, len, AnswerTo(q, address));
        };
    };
    // The responders share port 53 with the proxy on addresses of their own, and the different
    // answers show which server a query reached.
    UdpResponder user("127.0.0.2", 53, answer("192.0.2.2"));
    UdpResponder v6("::1", 53, answer("192.0.2.6"));
    const auto& own = proxy::OwnExtraDnsServersConfiguration();
    std::optional<UdpResponder> ownServer;
    // Binding works just where the suite set-up put the built-in address on the loopback
    // interface.
    if (s_ownResolverReachable) ownServer.emplace(own[0].DnsServers[0], 53, answer("192.0.2.9"));

    // The second rule has the built-in server but another pattern: it counts as a user rule.
    const structs::ExtraDnsServer corp{"*.corp.test", {"127.0.0.2"}};
    const structs::ExtraDnsServer lookalike{"*.lookalike.test", own[0].DnsServers};
    // The braces list alternatives, so a.six.test and b.six.test fall under the rule and
    // c.six.test does not.
    const structs::ExtraDnsServer six{"{a,b}.six.test", {"::1"}};
    m_conf->SetExtraDnsServersConfiguration({corp, lookalike, six});

    auto reply = ask(Query(1, "www.corp.test"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, "192.0.2.2");
    reply = ask(Query(2, "b.six.test"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, "192.0.2.6");
    reply = ask(Query(3, "c.six.test"));  // not under the rule: filtered
    ASSERT_TRUE(reply);
    EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, "192.0.2.1");

    // User rules are counted under "pattern -> server", one entry for each pair that was used.
    std::map<std::string, std::uint64_t> expected{{"*.corp.test -> 127.0.0.2", 1}, {"{a,b}.six.test -> ::1", 1}};
    if (s_ownResolverReachable) {
        const auto ownName = "www." + own[0].Domain.substr(2);
        reply = ask(Query(4, ownName));
        ASSERT_TRUE(reply);
        EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, "192.0.2.9");
        reply = ask(Query(5, "x.lookalike.test"));
        ASSERT_TRUE(reply);
        expected["*.lookalike.test -> " + own[0].DnsServers[0]] = 1;
        // The lookalike query came last, so the event of the built-in rule is the one before it.
        EXPECT_EQ(events()[events().size() - 2], resolveEvent(ownName + ".", "192.0.2.9", own[0].DnsServers[0]));
    }
    // The built-in rule must not show up here, even though the lookalike rule with the same server
    // does: the pattern decides, not the address.
    EXPECT_EQ(m_stats.ProcessedByExtraDNS(), expected);
    const std::uint64_t ownCount = s_ownResolverReachable ? 1 : 0;
    EXPECT_EQ(m_stats.ProcessedByOwnDNS(), ownCount + 1);  // the built-in rule, plus c.six.test filtered
    EXPECT_EQ(events().front(), resolveEvent("www.corp.test.", "192.0.2.2", "127.0.0.2"));
}

TEST_F(ProxyWithResolver, KdigGetsTheBlockedAnswer)
{
    m_conf->SetFilters({true, false, false});
    const std::string out = (m_dir / "kdig.out").string();
    const std::string command =
        "kdig @127.0.0.1 -p 53 +timeout=3 +retry=0 basic.blocked.test A > " + out + " 2>&1";
    // std::system blocks this thread while the proxy answers kdig on the loop thread.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("HINFO"), std::string::npos) << text;
    // A block is sent as a successful reply that carries an HINFO record, not as a DNS error.
    EXPECT_NE(text.find("status: NOERROR"), std::string::npos) << text;
    // With +retry=0 kdig asks once, so the count is exact.
    EXPECT_EQ(m_stats.BlockedByBasic(), 1u);
}

TEST_F(ProxyWithResolver, ARepeatIsAnsweredFromMemoryLikeAFreshAnswer)
{
    const auto first = ask(Query(0x0101, "repeat.cache.test"));
    ASSERT_TRUE(first);
    EXPECT_EQ(received("repeat.cache.test"), 1);
    std::this_thread::sleep_for(1100ms);  // at least one whole second in the cache

    // Another id and other letter case, so that the cached reply has to be rewritten for this
    // asker in both.
    const auto mixed = Query(0x0202, "REPEAT.Cache.test");
    const auto repeat = ask(mixed);
    ASSERT_TRUE(repeat);
    EXPECT_EQ(received("repeat.cache.test"), 1);  // the resolver was not asked again
    // The first two bytes of the message are the id, here 0x0202.
    EXPECT_EQ((*repeat)[0], 0x02);
    EXPECT_EQ((*repeat)[1], 0x02);
    EXPECT_EQ(dns::AnalyzeAnswer(*repeat).query, "REPEAT.Cache.test.");  // the asker's letter case
    const auto view = dns::Parse(*repeat);
    ASSERT_TRUE(view && !view->Answers().empty());
    // The bounds fit a lifetime of 60 s: after at least one full second in the cache no more than
    // 59 may be left, and the lower bound of 50 leaves room for a slow machine.
    EXPECT_LE(view->Answers()[0].ttl, 59u);
    EXPECT_GE(view->Answers()[0].ttl, 50u);

    // Counted, logged and published like the first answer; a debug record names the cache.
    EXPECT_EQ(m_stats.TotalRequests(), 2u);
    EXPECT_EQ(m_stats.ProcessedByOwnDNS(), 2u);
    EXPECT_EQ(events(), (std::vector<std::string>{resolveEvent("repeat.cache.test.", "192.0.2.1", "VelnorDNS"),
                                                  resolveEvent("REPEAT.Cache.test.", "192.0.2.1", "VelnorDNS")}));
    EXPECT_TRUE(m_capture->Contains("lvl=dbug msg=\"answered from cache\" module=proxy domains=[REPEAT.Cache.test]"));
    EXPECT_TRUE(m_capture->Contains("lvl=info msg=resolve module=proxy query=REPEAT.Cache.test. answer=192.0.2.1 server=VelnorDNS"));

    // Once its TTL has run out the resolver is asked again.
    m_clockAhead = 60s;
    ASSERT_TRUE(ask(Query(3, "repeat.cache.test")));
    EXPECT_EQ(received("repeat.cache.test"), 2);
}

TEST_F(ProxyWithResolver, ABlockedRepeatCountsAsBlockedWithItsReasonEachTime)
{
    m_conf->SetFilters({true, true, true});
    for (std::uint16_t id = 1; id <= 3; ++id) {
        const auto reply = ask(Query(id, "cached.mediaeu.blocked.test"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, "blocked");
    }
    // One of the three queries went upstream and the other two came from the cache, yet each
    // counter below shows 3, so the reasons have to be remembered along with the answer.
    EXPECT_EQ(received("cached.mediaeu.blocked.test"), 1);
    EXPECT_EQ(m_stats.BlockedRequests(), 3u);
    EXPECT_EQ(m_stats.BlockedByMedia(), 3u);
    EXPECT_EQ(m_stats.BlockedByGeo(),
              (std::map<structs::Region, std::uint64_t>{{{"Europe", "EU", "continent", false}, 3}}));
    EXPECT_EQ(events().size(), 3u);
}

TEST_F(ProxyWithResolver, EverySettingChangeMakesTheNextQueryGoUpstream)
{
    const std::string name = "changes.cache.test";
    // The changes are applied in turn and add up. Several have no bearing on the asked name, and
    // the stamp is set to the value it already has; each must still make the proxy ask again.
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"filters",
         [this] {
             m_conf->SetFilters({true, false, true});
         }},
        {"continents",
         [this] {
             m_conf->SetRegionsConfiguration({{"Asia", "AS", "continent", true}});
         }},
        {"split-DNS rules",
         [this] {
             m_conf->SetExtraDnsServersConfiguration({{"*.elsewhere.test", {"127.0.0.9"}}});
         }},
        {"stamp", [this] { m_conf->SetDNSCryptStamp(s_resolver->Stamp()); }},
        {"user lists",
         [this] { (void)m_conf->SetUserLists(std::vector<std::string>{"elsewhere.test"}, std::nullopt); }},
    };
    std::uint16_t id = 1;
    // The first query fills the cache and the second is served from it, so the count starts at 1.
    ASSERT_TRUE(ask(Query(id++, name)));
    ASSERT_TRUE(ask(Query(id++, name)));
    int expected = 1;
    EXPECT_EQ(received(name), expected);
    for (const auto& [what, change] : changes) {
        change();
        ASSERT_TRUE(ask(Query(id++, name))) << what;
        // The count rises by exactly one for each change, from 1 to 6 over the five, and the
        // repeat that follows leaves it there.
        EXPECT_EQ(received(name), ++expected) << what;
        ASSERT_TRUE(ask(Query(id++, name))) << what;
        EXPECT_EQ(received(name), expected) << what << ": cached again";
    }
}

TEST_F(ProxyWithResolver, UserBlockedNamesAreAnsweredHereWithoutAskingTheResolver)
{
    UdpResponder split("127.0.0.2", 53, [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
        return UdpResponder::To(from, len, AnswerTo(q, "192.0.2.2"));
    });
    // corp.test is on the block list and under a split-DNS rule as well, which the last query uses
    // to show which of the two is tried first.
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.2"}}});
    (void)m_conf->SetUserLists(std::nullopt, std::vector<std::string>{"ads.userlist.test", "corp.test"});

    struct Case {
        std::uint16_t type;
        std::string answer;
    };
    std::uint16_t id = 0x7000;
    // A blocked name gets the unspecified address of the family asked for; other types get a
    // successful reply without records.
    for (const auto& c : {Case{dns::kTypeA, "0.0.0.0"}, Case{dns::kTypeAAAA, "::"}, Case{dns::kTypeMX, ""}}) {
        const auto reply = ask(Query(++id, "WWW.Ads.userlist.test", c.type));
        ASSERT_TRUE(reply) << c.type;
        const auto view = dns::Parse(*reply);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->header.id, id);
        EXPECT_EQ(view->header.Rcode(), 0);
        EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, c.answer) << c.type;
        if (!c.answer.empty()) EXPECT_EQ(view->Answers()[0].ttl, 10u);
    }
    // The subdomain was blocked by its parent's entry and nothing reached the backend. A result of
    // 0 also shows that the backend itself did reply.
    EXPECT_EQ(received("www.ads.userlist.test"), 0);

    // The split-DNS rules come first.
    const auto corp = ask(Query(++id, "www.corp.test"));
    ASSERT_TRUE(corp);
    EXPECT_EQ(dns::AnalyzeAnswer(*corp).answer, "192.0.2.2");

    // Three blocked queries and one that took the split-DNS rule; that one is in the total but not
    // in the blocked count.
    EXPECT_EQ(m_stats.TotalRequests(), 4u);
    EXPECT_EQ(m_stats.BlockedRequests(), 3u);
    EXPECT_EQ(m_stats.BlockedByUser(), 3u);
    EXPECT_EQ(m_stats.BlockedByBasic() + m_stats.BlockedByFamily() + m_stats.BlockedByMedia(), 0u);
    const auto published = events();
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(published[0], resolveEvent("WWW.Ads.userlist.test.", "blocked", "VelnorDNS"));
    EXPECT_TRUE(m_capture->Contains(
        "lvl=info msg=resolve module=proxy query=WWW.Ads.userlist.test. answer=blocked server=VelnorDNS"));
    const auto recent = m_stats.RecentlyBlocked();
    // The list keeps one entry for each name, in lower case and without the trailing dot, and
    // counts repeats in it. The event and the log line keep the asker's spelling.
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].name, "www.ads.userlist.test");
    EXPECT_EQ(recent[0].count, 3u);
    EXPECT_EQ(recent[0].reasons, std::vector<std::string>{"user"});

    // kdig, as a person would ask.
    const auto [status, text] = run("kdig @127.0.0.1 -p 53 +short +timeout=3 +retry=0 x.ads.userlist.test A", m_dir);
    ASSERT_EQ(status, 0);
    // With +short kdig prints just the record data, so the whole output can be compared.
    EXPECT_EQ(text, "0.0.0.0\n");
}

// The canary names that keep Firefox's automatic DNS over HTTPS and iCloud Private Relay off: NXDOMAIN
// from the service itself while protection is on, ahead of a split-DNS rule that would take them;
// while off or paused, and for a name the user allows, they go their usual road.
TEST_F(ProxyWithResolver, CanaryNamesGetNxdomainFromTheServiceWhileProtectionIsOn)
{
    // Atomic because the responder's callback and the test body may run on different threads.
    std::atomic<int> splitAsked{0};
    UdpResponder split("127.0.0.2", 53, [&splitAsked](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
        ++splitAsked;
        return UdpResponder::To(from, len, AnswerTo(q, "192.0.2.2"));
    });
    m_conf->SetExtraDnsServersConfiguration({{"*.icloud.com", {"127.0.0.2"}}});
    m_conf->SetEnabled(true);

    // The header counts are checked as well as the parsed answers, so an authority record in the
    // reply would be noticed too.
    const auto isCanaryAnswer = [](const Bytes& reply, std::uint16_t id) {
        const auto view = dns::Parse(reply);
        return view && view->header.id == id && view->header.Rcode() == dns::kRcodeNxDomain &&
               view->Answers().empty() && view->header.ancount == 0 && view->header.nscount == 0;
    };
    std::uint16_t id = 0x7100;
    int asked = 0;
    for (const std::string name : {"use-application-dns.net", "MASK.icloud.com", "mask-h2.icloud.com"}) {
        // Three names with four types make 12 queries; the TCP and kdig ones below bring the total
        // to 14.
        for (const std::uint16_t type : {dns::kTypeA, dns::kTypeAAAA, std::uint16_t{65}, dns::kTypeTXT}) {
            const auto reply = ask(Query(++id, name, type));
            ++asked;
            ASSERT_TRUE(reply) << name << " " << type;
            EXPECT_TRUE(isCanaryAnswer(*reply, id)) << name << " " << type;
        }
    }
    // Over TCP too, and with a trailing-dot spelling through kdig.
    TcpDnsClient tcp(53);
    const auto overTcp = tcp.Exchange(Query(++id, "mask.icloud.com"), 3000ms);
    ++asked;
    ASSERT_TRUE(overTcp);
    EXPECT_TRUE(isCanaryAnswer(*overTcp, id));
    const auto [status, text] = run("kdig @127.0.0.1 -p 53 +timeout=3 +retry=0 use-application-dns.net. A", m_dir);
    ++asked;
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("status: NXDOMAIN"), std::string::npos) << text;

    EXPECT_EQ(received("use-application-dns.net"), 0);
    EXPECT_EQ(received("mask.icloud.com"), 0);
    // The rule for *.icloud.com covers both mask names, so 0 shows that the canary check comes
    // before split DNS.
    EXPECT_EQ(splitAsked.load(), 0);
    EXPECT_EQ(m_stats.BlockedByCanary(), static_cast<std::uint64_t>(asked));
    EXPECT_EQ(m_stats.BlockedRequests(), static_cast<std::uint64_t>(asked));
    EXPECT_EQ(m_stats.BlockedByUser(), 0u);
    const auto recent = m_stats.RecentlyBlocked();
    // MASK.icloud.com and mask.icloud.com share an entry, so 14 queries leave three names. The
    // newest comes first, which is the one kdig asked for last.
    ASSERT_EQ(recent.size(), 3u);
    for (const auto& item : recent) EXPECT_EQ(item.reasons, std::vector<std::string>{"canary"}) << item.name;
    EXPECT_EQ(recent.front().name, "use-application-dns.net");
    EXPECT_TRUE(m_capture->Contains("lvl=info msg=\"answer canary name\" module=proxy domain=mask.icloud.com"));
    EXPECT_TRUE(m_capture->Contains(
        "lvl=info msg=resolve module=proxy query=MASK.icloud.com. answer=NXDOMAIN server=VelnorDNS"));
    EXPECT_EQ(events().front(), resolveEvent("use-application-dns.net.", "NXDOMAIN", "VelnorDNS"));

    // The user's allow list overrides it: the name takes its usual road (here the split-DNS rule).
    (void)m_conf->SetUserLists(std::vector<std::string>{"icloud.com"}, std::nullopt);
    // The allow entry icloud.com also covers its subdomains, and the split-DNS server now sees its
    // first query.
    const auto allowed = ask(Query(++id, "mask.icloud.com"));
    ASSERT_TRUE(allowed);
    EXPECT_EQ(dns::AnalyzeAnswer(*allowed).answer, "192.0.2.2");
    EXPECT_EQ(splitAsked.load(), 1);
    (void)m_conf->SetUserLists(std::vector<std::string>{}, std::nullopt);

    // Paused, then off: asked upstream every time, never answered from memory.
    const int before = received("use-application-dns.net");
    ASSERT_TRUE(m_conf->Pause(60s));
    const auto paused = ask(Query(++id, "use-application-dns.net"));
    ASSERT_TRUE(paused);
    EXPECT_EQ(dns::AnalyzeAnswer(*paused).answer, "192.0.2.1");
    EXPECT_EQ(received("use-application-dns.net"), before + 1);
    m_conf->SetEnabled(true); // ends the pause
    const auto again = ask(Query(++id, "use-application-dns.net"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(isCanaryAnswer(*again, id));
    m_conf->SetEnabled(false);
    for (int i = 0; i < 2; ++i) {
        const auto off = ask(Query(++id, "mask-h2.icloud.com"));
        ASSERT_TRUE(off);
        EXPECT_EQ(dns::AnalyzeAnswer(*off).answer, "192.0.2.2"); // the split-DNS rule's server
    }
    // Unchanged since the pause: the query after it was answered by the service, and the mask-h2
    // ones went to the split-DNS server.
    EXPECT_EQ(received("use-application-dns.net"), before + 1);
    // The one extra is the query made after protection was turned on again; those sent while
    // allowed, paused or off are not counted.
    EXPECT_EQ(m_stats.BlockedByCanary(), static_cast<std::uint64_t>(asked + 1));
}

// An asker flooding distinct blocked names keeps the recently-blocked list at its bound.
TEST_F(ProxyWithResolver, AFloodOfBlockedNamesKeepsRecentlyBlockedBounded)
{
    (void)m_conf->SetUserLists(std::nullopt, std::vector<std::string>{"flood.test"});
    DnsClient client(53);
    constexpr int kNames = 600;
    int answered = 0;
    for (int i = 0; i < kNames; ++i) {
        client.Send(Query(static_cast<std::uint16_t>(i), "n" + std::to_string(i) + ".flood.test"));
        // After every 50th query the replies are read until they catch up: at i = 49 the loop ends
        // with 50 answered. This keeps socket buffers from overflowing and losing datagrams. A
        // receive that times out ends the round, and the next one goes on from the same count.
        if (i % 50 == 49)
            while (answered <= i && client.Receive(1000ms))
                ++answered; // at most 50 in flight
    }
    EXPECT_EQ(answered, kNames);
    EXPECT_EQ(m_stats.BlockedByUser(), static_cast<std::uint64_t>(kNames));
    const auto recent = m_stats.RecentlyBlocked();
    // 600 names went in and 200 remain. The newest is at the front, so the older ones are the ones
    // dropped.
    ASSERT_EQ(recent.size(), 200u);
    EXPECT_EQ(recent.front().name, "n599.flood.test");
}

// The resolver blocks by option 19/20: an allowed name must arrive with both at zero.
TEST_F(ProxyWithResolver, AllowedNamesReachTheResolverWithoutFilterChoices)
{
    m_conf->SetFilters({true, true, true});
    // A region is configured, so without the allow list option 20 would carry Europe's bit. For an
    // allowed name it keeps its two bytes, all zero.
    m_conf->SetRegionsConfiguration({{"Europe", "EU", "continent", true}});
    (void)m_conf->SetUserLists(std::vector<std::string>{"echo.test", "al.family.blocked.test", "al.eu.geo.test"},
                               std::vector<std::string>{"blocked.test", "al.eu.geo.test"});

    const auto echo = ask(Query(1, "echo.test", dns::kTypeTXT));
    ASSERT_TRUE(echo);
    const auto strings = txtStrings(*echo);
    ASSERT_GE(strings.size(), 2u);
    EXPECT_EQ(strings[0], "19=00");
    EXPECT_EQ(strings[1], "20=0000");

    struct Step {
        std::string name;
        std::string answer;
    };
    std::uint16_t id = 10;
    // The first name is allowed although blocked.test would cover it, and the second is covered by
    // the first one's allow entry. The last has just the block entry, so the service answers it
    // with 0.0.0.0.
    for (const auto& step :
         {Step{"al.family.blocked.test", "192.0.2.1"}, Step{"www.al.family.blocked.test", "192.0.2.1"},
          Step{"al.eu.geo.test", "192.0.2.1"}, // in both lists: allowed
          Step{"al.basic.blocked.test", "0.0.0.0"}}) {
        const auto reply = ask(Query(++id, step.name));
        ASSERT_TRUE(reply) << step.name;
        EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, step.answer) << step.name;
    }
    // One and not two, as the www name is counted separately.
    EXPECT_EQ(received("al.family.blocked.test"), 1);
    EXPECT_EQ(received("al.basic.blocked.test"), 0);
    EXPECT_EQ(m_stats.BlockedRequests(), 1u);
    EXPECT_EQ(m_stats.BlockedByUser(), 1u);
    EXPECT_EQ(m_stats.ProcessedByOwnDNS(), 4u); // the allowed ones, answered by the resolver

    // Taken off the allow list, the name is filtered again.
    (void)m_conf->SetUserLists(std::vector<std::string>{}, std::nullopt);
    const auto again = ask(Query(++id, "al.family.blocked.test"));
    ASSERT_TRUE(again);
    EXPECT_EQ(dns::AnalyzeAnswer(*again).answer, "0.0.0.0"); // now under the block entry blocked.test
}

TEST_F(ProxyWithResolver, ResolverBlocksAreRememberedWithTheirReasonsAlsoFromTheCache)
{
    m_conf->SetFilters({false, true, true});
    m_conf->SetRegionsConfiguration({{"Europe", "EU", "continent", true}});
    std::uint16_t id = 0;
    // The first and third names differ just in letter case, so five queries make four names, and
    // the third is a cache hit.
    for (const char* name : {"Rb.Family.Blocked.test", "rb.eu.geo.test", "rb.family.blocked.test",
                             "rb.mediaeu.blocked.test", "rb.plain.test"})
        ASSERT_TRUE(ask(Query(++id, name))) << name;
    EXPECT_EQ(received("rb.family.blocked.test"), 1); // the repeat came from the cache
    const auto recent = m_stats.RecentlyBlocked();
    // The plain name was not blocked and is not listed. The order is by last block: the repeat
    // moved the family name ahead of rb.eu.geo.test, which was asked after its first query.
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].name, "rb.mediaeu.blocked.test");
    EXPECT_EQ(recent[0].reasons, (std::vector<std::string>{"media", "Europe"}));
    EXPECT_EQ(recent[1].name, "rb.family.blocked.test");
    EXPECT_EQ(recent[1].count, 2u);
    EXPECT_EQ(recent[1].reasons, std::vector<std::string>{"family"});
    EXPECT_EQ(recent[2].name, "rb.eu.geo.test");
    EXPECT_EQ(recent[2].reasons, std::vector<std::string>{"Europe"});
    // Not strictly greater, since two blocks in quick succession may carry the same time.
    EXPECT_GE(recent[0].last, recent[2].last);
}

TEST_F(ProxyWithResolver, ConcurrentIdenticalQueriesShareOneUpstreamExchange)
{
    // wait.test is answered 0.2 s late, so all of them arrive while the first is on its way.
    std::vector<std::unique_ptr<DnsClient>> clients;
    // Names are compared without regard to case, so the three spellings must join the same
    // exchange, and each asker still gets its own spelling back.
    const std::vector<std::string> spellings{"shared.wait.test", "SHARED.wait.test", "Shared.Wait.Test"};
    for (std::uint16_t i = 0; i < 9; ++i) {
        clients.push_back(std::make_unique<DnsClient>(53));
        clients.back()->Send(Query(static_cast<std::uint16_t>(100 + i), spellings[i % 3]));
    }
    for (std::uint16_t i = 0; i < 9; ++i) {
        const auto reply = clients[i]->Receive(3000ms);
        ASSERT_TRUE(reply) << i;
        // The ids run from 100 to 108 and fit in the low byte, so checking that byte is enough to
        // tell the askers apart.
        EXPECT_EQ((*reply)[1], 100 + i);
        EXPECT_EQ(dns::AnalyzeAnswer(*reply).query, spellings[i % 3] + ".");
        EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, "192.0.2.1");
    }
    // One exchange upstream, but nine counted answers and nine events: sharing saves traffic and
    // changes nothing in the statistics.
    EXPECT_EQ(received("shared.wait.test"), 1);
    EXPECT_EQ(m_stats.ProcessedByOwnDNS(), 9u);
    EXPECT_EQ(events().size(), 9u);
}

TEST_F(ProxyWithResolver, WithTheCacheOffEveryQueryIsAsked)
{
    proxy::Proxy::Options options;
    options.cacheSize = 0;
    // Port 0 lets the system pick a free port, as the fixture's proxy already holds 53;
    // LocalEndpoint tells which one it became. Both proxies run on the same event loop.
    auto uncached = proxy::Proxy::New(m_ioc, "127.0.0.1:0", *m_conf, m_stats, *m_bus, options);
    ASSERT_TRUE(uncached);
    (*uncached)->Run();
    DnsClient client((*uncached)->LocalEndpoint().port());
    for (std::uint16_t id = 1; id <= 3; ++id) ASSERT_TRUE(client.Exchange(Query(id, "off.cache.test"), 3000ms));
    EXPECT_EQ(received("off.cache.test"), 3);
    (*uncached)->Stop();
}

TEST_F(ProxyWithResolver, SplitDnsRepeatsAreAnsweredFromMemoryWithTheServerAsLabel)
{
    UdpResponder server("127.0.0.2", 53, [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
        return UdpResponder::To(from, len, AnswerTo(q, "192.0.2.2"));
    });
    m_conf->SetExtraDnsServersConfiguration({{"*.corp.test", {"127.0.0.2"}}});
    for (std::uint16_t id = 1; id <= 3; ++id) {
        // The second query is spelled differently, which must neither miss the cache nor start
        // another entry.
        const auto reply = ask(Query(id, id == 2 ? "WWW.corp.test" : "www.corp.test"));
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)[1], id);
    }
    EXPECT_EQ(server.Received(), 1);
    // The two cached answers are counted under the same rule and server as the first, although the
    // server received a single query.
    EXPECT_EQ(m_stats.ProcessedByExtraDNS(), (std::map<std::string, std::uint64_t>{{"*.corp.test -> 127.0.0.2", 3}}));
    EXPECT_EQ(events().back(), resolveEvent("www.corp.test.", "192.0.2.2", "127.0.0.2"));
}

}  // namespace

TEST_F(ProxyWithResolver, LargeAnswersReachDigKdigAndDnspythonOverUdpAndTcp)
{
    // big.test: 40 TXT records of 100 bytes from the resolver (TC over UDP, whole over TCP).
    const auto [digTcp, digTcpText] = run("dig @127.0.0.1 -p 53 +tcp +time=3 +tries=1 big.test TXT", m_dir);
    ASSERT_EQ(digTcp, 0) << digTcpText;
    // dig puts a comma after the count and kdig a semicolon; taking the mark into the search keeps
    // 40 from matching a longer number.
    EXPECT_NE(digTcpText.find("ANSWER: 40,"), std::string::npos) << digTcpText;

    const auto [kdigTcp, kdigText] = run("kdig @127.0.0.1 -p 53 +tcp +timeout=3 +retry=0 big.test TXT", m_dir);
    ASSERT_EQ(kdigTcp, 0) << kdigText;
    EXPECT_NE(kdigText.find("ANSWER: 40;"), std::string::npos) << kdigText;

    // dig over UDP without EDNS gets TC and asks again over TCP by itself.
    const auto [digUdp, digUdpText] = run("dig @127.0.0.1 -p 53 +noedns +time=3 +tries=1 big.test TXT", m_dir);
    ASSERT_EQ(digUdp, 0) << digUdpText;
    EXPECT_NE(digUdpText.find("Truncated, retrying in TCP mode"), std::string::npos) << digUdpText;
    EXPECT_NE(digUdpText.find("ANSWER: 40,"), std::string::npos) << digUdpText;

    // dnspython: UDP without EDNS (512 bytes, TC, no OPT), UDP at 1232, TCP whole.
    const std::string script = R"(
import dns.flags, dns.message, dns.query
q = dns.message.make_query("big.test", "TXT", use_edns=False)
wire = dns.query.udp(q, "127.0.0.1", port=53, timeout=3, ignore_trailing=True, raise_on_truncation=False)
print("udp", len(wire.to_wire()) <= 512, bool(wire.flags & dns.flags.TC), wire.edns)
q = dns.message.make_query("big.test", "TXT", use_edns=0, payload=1232)
r = dns.query.udp(q, "127.0.0.1", port=53, timeout=3, raise_on_truncation=False)
print("edns", len(r.to_wire()) <= 1232, bool(r.flags & dns.flags.TC), r.edns)
r = dns.query.tcp(dns.message.make_query("big.test", "TXT"), "127.0.0.1", port=53, timeout=3)
print("tcp", sum(len(a) for a in r.answer), bool(r.flags & dns.flags.TC))
)";
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // before Python opens it.
    std::ofstream(m_dir / "ask.py") << script;
    const auto [py, pyText] = run("/usr/bin/python3 " + (m_dir / "ask.py").string(), m_dir);
    ASSERT_EQ(py, 0) << pyText;
    // The columns are size within the limit, TC set and EDNS version. The -1 means that the reply
    // had no OPT record, as none was sent, and 0 is EDNS version 0. The TCP line has all 40
    // records and no TC.
    EXPECT_EQ(pyText, "udp True True -1\nedns True True 0\ntcp 40 False\n");
}

// A TCP client that sends its queries and half-closes (shutdown of its writing side, as some
// stub resolvers do) still gets every answer, the late one too, before the service closes.
TEST_F(ProxyWithResolver, HalfClosedTcpClientGetsEveryPendingAnswer)
{
    const std::string script = R"(
import socket, struct, dns.message
s = socket.create_connection(("127.0.0.1", 53), timeout=5)
asked = {}
for i, (name, kind) in enumerate([("wait.test", "A"), ("plain.test", "A"), ("big.test", "TXT")]):
    q = dns.message.make_query(name, kind)
    q.id = 100 + i
    asked[q.id] = name
    wire = q.to_wire()
    s.sendall(struct.pack("!H", len(wire)) + wire)
s.shutdown(socket.SHUT_WR)
data = b""
while True:
    piece = s.recv(65536)
    if not piece:
        break
    data += piece
answered = []
while len(data) >= 2:
    length = struct.unpack("!H", data[:2])[0]
    answered.append(asked[dns.message.from_wire(data[2:2 + length]).id])
    data = data[2 + length:]
print(" ".join(sorted(answered)), len(data))
)";
    std::ofstream(m_dir / "halfclose.py") << script;
    const auto [py, pyText] = run("/usr/bin/python3 " + (m_dir / "halfclose.py").string(), m_dir);
    ASSERT_EQ(py, 0) << pyText;
    // The names are sorted because answers may arrive in any order; the late wait.test was asked
    // first. The final 0 is the number of bytes left after the last framed message. The script
    // reads until the service closes the connection, so a service that left it open would run into
    // the time-out.
    EXPECT_EQ(pyText, "big.test plain.test wait.test 0\n");
}

// The stampede: 10,000 askers (100 sockets, 100 queries each, no EDNS) of one ~1 KB answer that
// arrives 0.3 s late and must be cut to 512 bytes for each (those that come after it, from the
// cache). Every one is answered (or given
// SERVFAIL): the listening socket's large receive buffer holds the queries, and the copies are
// cut and sent across turns of the event loop, so the receive loop keeps reading.
TEST_F(ProxyWithResolver, AStampedeOfAskersOfOneAnswerIsAnsweredInFull)
{
    const std::string script = R"(
import select, socket, time, dns.flags, dns.message, dns.rcode
sockets = []
for _ in range(100):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, 33, 4 << 20)  # SO_RCVBUFFORCE (root), else the default
    s.setblocking(False)
    sockets.append(s)
for i in range(100):
    for n, s in enumerate(sockets):
        q = dns.message.make_query("kb.test", "TXT", use_edns=False)
        q.id = i
        s.sendto(q.to_wire(), ("127.0.0.1", 53))
answered, servfail, cut, deadline = set(), 0, 0, time.monotonic() + 20
while len(answered) < 10000 and time.monotonic() < deadline:
    ready, _, _ = select.select(sockets, [], [], 0.5)
    for s in ready:
        while True:
            try:
                wire = s.recv(4096)
            except BlockingIOError:
                break
            r = dns.message.from_wire(wire, ignore_trailing=True, raise_on_truncation=False)
            answered.add((s.fileno(), r.id))
            servfail += r.rcode() == dns.rcode.SERVFAIL
            cut += bool(r.flags & dns.flags.TC) and len(wire) <= 512
print(len(answered), servfail + cut == len(answered))
)";
    std::ofstream(m_dir / "stampede.py") << script;
    const auto [py, pyText] = run("/usr/bin/python3 " + (m_dir / "stampede.py").string(), m_dir);
    ASSERT_EQ(py, 0) << pyText;
    // Ids repeat between sockets, so an asker is the pair of socket and id, 100 x 100 = 10,000.
    // True means that every reply was either SERVFAIL or cut to at most 512 bytes with TC set. The
    // two counters count replies and the set counts askers, so a duplicate would break the
    // equality too.
    EXPECT_EQ(pyText, "10000 True\n");
}

TEST_F(ProxyWithResolver, TruncatedSplitAnswerIsAskedAgainOverTcpForATcpAsker)
{
    // dnsdist as the company's server on 127.0.0.3:53 (UDP and TCP), in front of the backend,
    // which truncates big.test over UDP.
    std::ofstream(m_dir / "split.conf") << "setSecurityPollSuffix(\"\")\nsetLocal(\"127.0.0.3:53\")\n"
                                        << "newServer({address=\"127.0.0.1:" << s_resolver->BackendPort()
                                        << "\"}):setUp()\n";
    const std::string conf = (m_dir / "split.conf").string();
    // posix_spawnp wants non-const pointers and a null at the end. The path points into conf,
    // which therefore has to stay alive until the call is made.
    char* argv[] = {const_cast<char*>("dnsdist"),          const_cast<char*>("--supervised"),
                    const_cast<char*>("--disable-syslog"), const_cast<char*>("-C"),
                    const_cast<char*>(conf.c_str()),       nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "dnsdist", nullptr, nullptr, argv, environ), 0);
    struct Reap {
        pid_t pid;
        // Done in a destructor because a failed assertion returns early from the test; otherwise
        // dnsdist would go on running. The wait collects the child so that it does not stay behind
        // as a zombie.
        ~Reap()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{pid};
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        // dnsdist gives no signal when it is ready, so it is asked directly, past the proxy, until
        // dig gets a reply and exits with 0. There are at most 100 tries with 100 ms between them.
        up = run("dig @127.0.0.3 -p 53 +time=1 +tries=1 echo.test TXT", m_dir).first == 0;
        if (!up) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(up) << "dnsdist did not start";
    m_conf->SetExtraDnsServersConfiguration({{"big.test", {"127.0.0.3"}}});

    TcpDnsClient tcp(53);
    ASSERT_TRUE(tcp.Connected());
    const auto whole = tcp.Exchange(Query(0x7777, "big.test", dns::kTypeTXT), 3000ms);
    ASSERT_TRUE(whole);
    const auto view = dns::Parse(*whole);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->header.id, 0x7777);
    // The server's UDP answer has TC set, so a whole reply with 40 records shows that the proxy
    // fetched it again over TCP before answering.
    EXPECT_FALSE(view->header.Tc());
    EXPECT_EQ(view->header.ancount, 40u);

    // A UDP asker gets the truncated answer and asks again over TCP itself.
    const auto cut = ask(Query(0x7778, "big.test", dns::kTypeTXT));
    ASSERT_TRUE(cut);
    EXPECT_TRUE(dns::ParseHeader(*cut)->Tc());
    // The query had no OPT record, so the classic 512-byte limit applies.
    EXPECT_LE(cut->size(), 512u);
}

TEST_F(ProxyWithResolver, NetworkLoginFallbackEndsAtTheResolversFirstAnswer)
{
    struct Network final : proxy::ILocalNetwork {
        std::shared_ptr<const proxy::LocalNetwork> Current() const override { return network; }
        std::shared_ptr<const proxy::LocalNetwork> network =
            std::make_shared<proxy::LocalNetwork>(proxy::LocalNetwork{{"127.0.0.2"}, {}, 1});
    } network;
    UdpResponder portal("127.0.0.2", 53, [](const Bytes& q, const sockaddr_storage& from, socklen_t len) {
        return UdpResponder::To(from, len, AnswerTo(q, "198.51.100.80"));
    });
    const auto stamp = s_resolver->Stamp();
    m_conf->SetDNSCryptStamp("sdns://not-a-stamp"); // the resolver is out of reach
    proxy::Proxy::Options options;
    options.localNetwork = &network;
    options.protectionOn = [] { return true; };
    // Short times, so that the fallback starts after 200 ms of failure and the resolver is tried
    // again every 100 ms.
    options.loginFailFor = 200ms;
    options.loginProbeEvery = 100ms;
    // A second proxy with the fallback configured, next to the fixture's one, with which it shares
    // the loop, the configuration and the counters.
    auto created = proxy::Proxy::New(m_ioc, "127.0.0.1:5300", *m_conf, m_stats, *m_bus, options);
    ASSERT_TRUE(created);
    auto login = *created;
    // The loop is already running on its own thread, so Run is posted to it instead of being
    // called from here. The lambda holds a shared pointer, which keeps the proxy alive until then.
    asio::post(m_ioc, [login] { login->Run(); });
    DnsClient client(5300);
    // The first failure starts the count. The 300 ms wait and the 250 ms pause together exceed
    // loginFailFor, so the second query finds the fallback active.
    EXPECT_FALSE(client.Exchange(Query(1, "basic.blocked.test"), 300ms));
    std::this_thread::sleep_for(250ms);
    auto reply = client.Exchange(Query(2, "basic.blocked.test"), 2000ms);
    ASSERT_TRUE(reply);
    EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, "198.51.100.80"); // unfiltered, from the network
    ASSERT_TRUE(login->NetworkLogin().active);

    m_conf->SetDNSCryptStamp(stamp); // the user logged in: the resolver answers again
    // No client query is sent here, so it is the proxy's own probe that must notice the resolver.
    // The loop allows about two seconds, many times the probe interval.
    for (int i = 0; i < 100 && login->NetworkLogin().active; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(login->NetworkLogin().active);
    EXPECT_TRUE(m_capture->Contains(
        "msg=\"network login fallback ended\" module=proxy reason=\"the filtering resolver answers\""));
    m_conf->SetFilters({true, false, false});
    reply = client.Exchange(Query(3, "basic.blocked.test"), 3000ms);
    ASSERT_TRUE(reply);
    // The same name that the network's server answered a moment ago is filtered again, so that
    // earlier answer is not reused.
    EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, "blocked");
    login->Stop();
}
