// Upstream against a real DNSCrypt server: Debian's dnsdist started by tools/devresolver on a free
// loopback port, in front of its filtering backend.

#include "dnscrypt/upstream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dns/message.h"
#include "dnscrypt/stamp.h"
#include "fakes/capturing_sink.h"

extern char** environ;

namespace velnord::dnscrypt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string kDevresolver = std::string(VELNOR_SOURCE_DIR) + "/tools/devresolver/devresolver";

// Runs a program to completion; returns its exit status.
int runProgram(std::vector<std::string> args)
{
    // posix_spawn wants writable char pointers ended by a null pointer. args is taken by value, so
    // the pointers stay valid for the whole call.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, like a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// velnor_fastresponder on a free loopback port, for the lifetime of the object.
class FastResponder {
public:
    // Binds a socket with port 0, asks which port the kernel chose, closes the socket so that the
    // port is free again, and passes the address to the program on its command line.
    FastResponder()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        close(fd);
        m_address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        std::string program = std::string(VELNOR_BINARY_DIR) + "/tools/fastresponder/velnor_fastresponder";
        std::vector<char*> argv = {program.data(), m_address.data(), nullptr};
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
        // Nothing here waits for a sign of readiness; the pause gives the child time to bind.
        std::this_thread::sleep_for(200ms);
    }
    ~FastResponder()
    {
        // -1 marks a failed spawn. The test matters because kill with -1 would signal each process
        // this user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    const std::string& Address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
};

// One devresolver for the lifetime of the object; stopped with SIGTERM.
class Devresolver {
public:
    // Starts the script with its stdout on a pipe and waits for a line with the stamp. On failure
    // the stamp stays empty, which the tests check before use.
    explicit Devresolver(std::vector<std::string> extra = {})
    {
        // The counter keeps objects of one process apart, such as the two that the parameterised
        // suite holds at once.
        m_dir = std::filesystem::temp_directory_path() / ("velnor-upstream-" + std::to_string(getpid()) + "-" +
                                                           std::to_string(s_counter++));
        std::filesystem::create_directories(m_dir);
        m_infoFile = (m_dir / "info.json").string();
        std::vector<std::string> args = {"/usr/bin/python3", kDevresolver, "--info-file", m_infoFile};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // While the parent held its own copy of the write end, read could not report the end of
        // the output if the child died early.
        close(out[1]);
        // The stamp line appears once dnsdist serves its certificate; allow 20 s on a loaded machine.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Ends at the first newline, at the end of the output or at the deadline. poll waits at
        // most 200 ms at a time so that the deadline is looked at again, and the line may arrive
        // in several pieces.
        while (m_pid > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        if (line.rfind("sdns://", 0) == 0) m_stamp = line.substr(0, line.find('\n'));
    }

    ~Devresolver()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        // The directory goes only after the child has ended. The error_code form reports a file
        // system error without throwing, which a destructor must not do.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    const std::string& Stamp() const { return m_stamp; }

    // Loads a certificate with the next serial into the running dnsdist.
    bool Rotate(std::vector<std::string> extra)
    {
        // The same info file as at the start ties the command to this instance. The call returns
        // after the script has ended, so a test that gets true can go on to use the new
        // certificate.
        std::vector<std::string> args = {"/usr/bin/python3", kDevresolver, "--rotate", "--info-file", m_infoFile};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args) == 0;
    }

private:
    static inline int s_counter = 0;
    std::filesystem::path m_dir;
    std::string m_infoFile;
    pid_t m_pid = -1;
    std::string m_stamp;
};

// Runs `task` on `io` until it completes (at most 30 s).
template <typename T>
std::optional<T> run(asio::io_context& io, asio::awaitable<T> task)
{
    // The wrapper coroutine stores the result in out, which stays empty if the task throws, since
    // detached drops the exception.
    std::optional<T> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await std::move(task); }, asio::detached);
    // A context that has run out of work stays stopped; without restart a later call on the same
    // io would return at once with no result.
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // run_one_for gives 0 when no work is left and also when a full second passes without a
    // handler, so the wait can end well before the 30 s.
    while (!out && std::chrono::steady_clock::now() < deadline && io.run_one_for(1s) != 0) {
    }
    return out;
}

Bytes aQuery(const std::string& name, std::uint16_t type = dns::kTypeA, std::uint16_t id = 0x2222)
{
    return *dns::BuildQuery(id, name, type, std::nullopt);
}

// The first answer's text, or the error text.
std::string exchangeText(asio::io_context& io, Upstream& upstream, const std::string& stamp, const std::string& name)
{
    const Bytes query = aQuery(name);
    // There are two layers: the outer optional is empty if run gave up, the inner Result holds the
    // reply or an error.
    auto reply = run(io, upstream.Exchange(stamp, query));
    if (!reply) return "<did not complete>";
    if (!*reply) return "error: " + reply->GetError().Text();
    return dns::AnalyzeAnswer(**reply).answer;
}

// A different stamp text for the same server (other props).
std::string sameServerOtherStamp(const std::string& stamp)
{
    auto parsed = *ParseStamp(stamp);
    // Flips a single bit and leaves address and key alone, so the server still answers but the
    // text no longer equals the cached stamp.
    parsed.props ^= 4;
    return EncodeStamp(parsed);
}

// The parameter, 1 or 2, picks slot 0 or 1 of the two resolvers. The whole suite shares them,
// because starting one can take many seconds.
class UpstreamIntegration : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite()
    {
        s_resolvers[0] = std::make_unique<Devresolver>(std::vector<std::string>{"--es-version", "1"});
        s_resolvers[1] = std::make_unique<Devresolver>();
    }
    static void TearDownTestSuite()
    {
        s_resolvers[0].reset();
        s_resolvers[1].reset();
    }
    void SetUp() override { ASSERT_FALSE(stamp().empty()) << "devresolver did not start"; }

    const std::string& stamp() const { return s_resolvers[GetParam() - 1]->Stamp(); }

    asio::io_context m_io;
    static inline std::unique_ptr<Devresolver> s_resolvers[2];
};

TEST_P(UpstreamIntegration, ExchangesAndCarriesOptions)
{
    Upstream upstream(m_io.get_executor());
    EXPECT_EQ(exchangeText(m_io, upstream, stamp(), "www.example.test"), "192.0.2.1");

    // A prepared query reaches the backend byte for byte (from byte 2: dnsdist rewrites the ID).
    const Bytes prepared = *dns::PrepareFilteredQuery(aQuery("echo.test", dns::kTypeTXT), 6, std::uint8_t{12});
    auto reply = run(m_io, upstream.Exchange(stamp(), prepared));
    ASSERT_TRUE(reply && *reply);
    const auto msg = *dns::Parse(**reply);
    ASSERT_EQ(msg.Answers().size(), 1U);
    const std::string txt = dns::RdataText(msg, msg.Answers()[0]);
    // The backend returns the options it saw as hex text: the 6 arrives as 06 and the 12 as 0c00.
    EXPECT_NE(txt.find("\"19=06\" \"20=0c00\""), std::string::npos) << txt;
    EXPECT_NE(txt.find("\"tcp=0\""), std::string::npos) << txt;
    EXPECT_EQ(upstream.DialCount(), 1U);
}

TEST_P(UpstreamIntegration, TruncatedReplyIsRetriedOverTcp)
{
    Upstream upstream(m_io.get_executor());
    const Bytes query = aQuery("big.test", dns::kTypeTXT);
    auto reply = run(m_io, upstream.Exchange(stamp(), query));
    ASSERT_TRUE(reply && *reply) << (reply ? reply->GetError().Text() : "timeout");
    const auto msg = *dns::Parse(**reply);
    // The shortened UDP reply must not reach the caller: a clear Tc bit and all 40 records show
    // that the TCP one did.
    EXPECT_FALSE(msg.header.Tc());
    EXPECT_EQ(msg.Answers().size(), 40U);
}

TEST_P(UpstreamIntegration, StampChangeRedialsAndReplyInFlightKeepsItsKey)
{
    Upstream upstream(m_io.get_executor(), 3000ms);
    const std::string other = sameServerOtherStamp(stamp());
    // slow.test is answered 1.5 s late; meanwhile another stamp replaces the cached session.
    const Bytes slow = aQuery("slow.test");
    std::optional<Result<Bytes>> slowReply;
    asio::co_spawn(m_io, [&]() -> asio::awaitable<void> { slowReply = co_await upstream.Exchange(stamp(), slow); },
                   asio::detached);
    // Runs the context just until the first dial is counted, so that the slow exchange has begun
    // with the first stamp before the other one is used.
    while (upstream.DialCount() == 0 && m_io.run_one_for(1s) != 0) {
    }
    EXPECT_EQ(exchangeText(m_io, upstream, other, "a.test"), "192.0.2.1");
    EXPECT_EQ(upstream.DialCount(), 2U);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!slowReply && std::chrono::steady_clock::now() < deadline) m_io.run_one_for(1s);
    ASSERT_TRUE(slowReply);
    ASSERT_TRUE(*slowReply) << slowReply->GetError().Text();
    EXPECT_EQ(dns::AnalyzeAnswer(**slowReply).answer, "192.0.2.1");
}

TEST_P(UpstreamIntegration, TimeOutsRedialAtMostOncePer10Seconds)
{
    Upstream upstream(m_io.get_executor(), 300ms);
    EXPECT_EQ(exchangeText(m_io, upstream, stamp(), "a.test"), "192.0.2.1");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchangeText(m_io, upstream, stamp(), "drop.test"), "error: udp reply timed out");
    // Far more than one 300 ms timeout, yet low enough to catch a long series of retries.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // The first failure drops the cached server, so the next query dials again ...
    EXPECT_EQ(exchangeText(m_io, upstream, stamp(), "b.test"), "192.0.2.1");
    EXPECT_EQ(upstream.DialCount(), 2U);
    // ... but a second failure within 10 s keeps it: lost or forged replies cannot force dials.
    EXPECT_EQ(exchangeText(m_io, upstream, stamp(), "drop.test"), "error: udp reply timed out");
    EXPECT_EQ(exchangeText(m_io, upstream, stamp(), "c.test"), "192.0.2.1");
    EXPECT_EQ(upstream.DialCount(), 2U);
}

INSTANTIATE_TEST_SUITE_P(EsVersions, UpstreamIntegration, ::testing::Values(1, 2),
                         [](const auto& info) { return "Es" + std::to_string(info.param); });

// A burst of queries on the shared socket. The backend is the C++ fast responder: the Python
// filtering backend drops part of such a burst in its socket buffer.
TEST(UpstreamBurst, ConcurrentExchangesAllCompleteWithOneDial)
{
    FastResponder backend;
    ASSERT_TRUE(backend.Started());
    Devresolver resolver({"--backend", backend.Address()});
    ASSERT_FALSE(resolver.Stamp().empty());
    asio::io_context io;
    const std::string& stamp = resolver.Stamp();
    Upstream upstream(io.get_executor(), 3000ms);
    constexpr int kCount = 200;
    // Filled completely before the first spawn, because the coroutines use its elements and growth
    // would move them.
    std::vector<Bytes> queries;
    for (int i = 0; i < kCount; ++i)
        queries.push_back(aQuery("host" + std::to_string(i) + ".test", dns::kTypeA, static_cast<std::uint16_t>(i)));
    int ok = 0, done = 0;
    for (int i = 0; i < kCount; ++i) {
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                auto reply = co_await upstream.Exchange(stamp, queries[static_cast<std::size_t>(i)]);
                // Each query has its own id, 0 to 199, so a reply handed to the wrong waiter is
                // not counted as ok.
                if (reply && dns::ParseHeader(*reply)->id == i) ++ok;
                ++done;
            },
            asio::detached);
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (done < kCount && std::chrono::steady_clock::now() < deadline) io.run_one_for(1s);
    EXPECT_EQ(done, kCount);
    EXPECT_EQ(ok, kCount);
    // All 200 exchanges are started with no session cached and must share the one dial.
    EXPECT_EQ(upstream.DialCount(), 1U);
}

TEST(UpstreamDial, FailureIsLoggedAndReported)
{
    velnord::testing::ScopedCapture capture;
    asio::io_context io;
    Upstream upstream(io.get_executor(), 200ms);
    // A valid stamp for a loopback port where nothing answers.
    Stamp s;
    s.host = "127.0.0.1";
    s.port = 9;
    s.providerName = "2.dnscrypt-cert.velnor.test";
    const std::string unreachable = EncodeStamp(s);
    // The caller gets one general text both for a dial that fails and for a stamp that can't be
    // decoded; the cause is in the log line.
    EXPECT_EQ(exchangeText(io, upstream, unreachable, "a.test"), "error: can't connect to EDNS");
    EXPECT_EQ(exchangeText(io, upstream, "sdns://bad", "a.test"), "error: can't connect to EDNS");
    const auto lines = capture->Lines();
    ASSERT_EQ(lines.size(), 2U);
    // rfind with position 0 tests for a prefix. The text after error= is left open here, whereas
    // the decoding error is compared in full.
    EXPECT_EQ(lines[0].rfind("lvl=eror msg=\"connect to dnscrypt server\" stampStr=" + unreachable + " error=", 0), 0U)
        << lines[0];
    EXPECT_EQ(lines[1], "lvl=eror msg=\"connect to dnscrypt server\" stampStr=sdns://bad "
                        "error=\"stamp is not url-safe base64 without padding\"");
}

TEST(UpstreamRotation, ExpiredCertificateIsReplacedWithoutRestart)
{
    Devresolver resolver({"--cert-valid-for", "3600"});
    ASSERT_FALSE(resolver.Stamp().empty());
    asio::io_context io;
    auto now = std::chrono::system_clock::now();
    // The clock is a callback that reads now by reference, so changing the local moves upstream's
    // time without waiting.
    Upstream upstream(io.get_executor(), 500ms, [&now] { return now; });
    EXPECT_EQ(exchangeText(io, upstream, resolver.Stamp(), "a.test"), "192.0.2.1");
    // Rotation comes before the clock moves, so the dial after the jump of 7200 s finds a
    // certificate good for 86400 s; the first was good for 3600 s.
    ASSERT_TRUE(resolver.Rotate({"--valid-for", "86400"}));
    now += 2h;  // the first certificate has expired; only the rotated one is valid
    EXPECT_EQ(exchangeText(io, upstream, resolver.Stamp(), "b.test"), "192.0.2.1");
    EXPECT_EQ(upstream.DialCount(), 2U);
}

TEST(UpstreamRotation, DroppedKeyIsPickedUpAfterAFailedExchange)
{
    Devresolver resolver;
    ASSERT_FALSE(resolver.Stamp().empty());
    asio::io_context io;
    Upstream upstream(io.get_executor(), 300ms);
    EXPECT_EQ(exchangeText(io, upstream, resolver.Stamp(), "a.test"), "192.0.2.1");
    ASSERT_TRUE(resolver.Rotate({"--drop-old"}));
    // The resolver no longer knows our key: this exchange fails and drops the cache ...
    EXPECT_EQ(exchangeText(io, upstream, resolver.Stamp(), "b.test").rfind("error: ", 0), 0U);
    // ... so the next one dials again and gets the new certificate.
    EXPECT_EQ(exchangeText(io, upstream, resolver.Stamp(), "c.test"), "192.0.2.1");
    // One dial for a.test and one for c.test; the failed exchange in between adds none.
    EXPECT_EQ(upstream.DialCount(), 2U);
}

}  // namespace
}  // namespace velnord::dnscrypt
