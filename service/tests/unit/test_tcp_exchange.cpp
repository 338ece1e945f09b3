/*
 * Tests a single DNS exchange over TCP against a loopback peer that follows a script: how it
 * splits the reply frame, and where it closes or goes silent. Peer and client run as coroutines on
 * one io_context driven by one thread, so they share local variables without locks, and the end of
 * the client's exchange stops both. Each case expects either the whole reply or an error that
 * starts with a given text. A last test covers exchanges that fail without any peer: a refused
 * connection, a deadline already past and a request too long to frame.
 */
#include "dns/tcp_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "dns/framing.h"
#include "fakes/udp_responder.h"
#include "fakes/test_name.h"

using namespace velnord;
using velnord::testing::AnswerTo;
using velnord::testing::Bytes;
using velnord::testing::Query;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Makes each operation return its error code as the first tuple element instead of throwing, so
// the peer can simply stop when the client hangs up.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// What the peer does once it has read the whole request frame: write these pieces, one by one
// with a short pause between them, then either close or stay silent until the test ends.
struct PeerScript {
    // Each piece is a separate write, which lets a case break the frame at any byte.
    std::vector<Bytes> pieces;
    // Keeps the connection open after the last piece, so only the client's deadline can end the
    // exchange.
    bool staySilent = false;
};

struct ExchangeCase {
    const char* name;
    // Receives the correct reply without its length prefix; the case frames it and cuts it as it
    // needs.
    std::function<PeerScript(const Bytes& reply)> script;
    std::string error; // empty: the reply comes back whole
};

class TcpExchange : public ::testing::TestWithParam<ExchangeCase> {
protected:
    // Runs one exchange against a loopback peer playing `script`; the request frame the peer read.
    Result<Bytes> exchange(const Bytes& request, const std::function<PeerScript(const Bytes&)>& script,
                           std::chrono::milliseconds timeout, Bytes& received)
    {
        asio::io_context io;
        // Port 0 lets the system pick a free one. The acceptor listens before the client starts,
        // so the connection cannot be refused.
        tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        const auto server = acceptor.local_endpoint();
        // Lives outside the coroutine so that a silent peer stays connected after its coroutine
        // has returned; a local socket would close there and end the client's wait early.
        std::optional<tcp::socket> peer;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                auto [acceptEc, socket] = co_await acceptor.async_accept(kUseTuple);
                if (acceptEc) co_return;
                peer.emplace(std::move(socket));
                std::array<std::uint8_t, 2> prefix{};
                auto [prefixEc, n] = co_await asio::async_read(*peer, asio::buffer(prefix), kUseTuple);
                if (prefixEc) co_return;
                // The length comes high byte first: the bytes 1 and 2 mean 1 * 256 + 2 = 258.
                Bytes body(std::size_t{prefix[0]} << 8 | prefix[1]);
                auto [bodyEc, m] = co_await asio::async_read(*peer, asio::buffer(body), kUseTuple);
                if (bodyEc) co_return;
                // Puts the prefix back, so the caller can compare the whole frame with the one it
                // expects to have been sent.
                received = dns::Frame(body);
                const PeerScript plan = script(AnswerTo(body));
                asio::steady_timer pause(io);
                for (const Bytes& piece : plan.pieces) {
                    auto [writeEc, w] = co_await asio::async_write(*peer, asio::buffer(piece), kUseTuple);
                    if (writeEc) co_return;
                    // A short gap makes the pieces likely to arrive in separate reads instead of
                    // merged into one.
                    pause.expires_after(5ms);
                    co_await pause.async_wait(kUseTuple);
                }
                if (!plan.staySilent) peer->close();
            },
            asio::detached);

        std::optional<Result<Bytes>> outcome;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                outcome.emplace(
                    co_await dns::ExchangeOverTcp(server, request, std::chrono::steady_clock::now() + timeout));
                // Ends run_for as soon as the client is done, even if the peer is still pausing or
                // waiting.
                io.stop();
            },
            asio::detached);
        io.run_for(5s);
        // Still empty after five seconds means that the exchange ignored its deadline; this
        // becomes an error and not a hang.
        if (!outcome) return Error("the exchange did not end");
        return std::move(*outcome);
    }
};

// Builds a bare length prefix, high byte first: 258 gives 1 and 2. With 0 it is a complete frame
// that has no body.
Bytes prefixOf(std::size_t length)
{
    return {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

TEST_P(TcpExchange, OneFramedRequestOneFramedReplyWithinTheDeadline)
{
    const auto& c = GetParam();
    const Bytes request = Query(0x4242, "a.test");
    Bytes received;
    const auto started = std::chrono::steady_clock::now();
    const auto reply = exchange(request, c.script, 300ms, received);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 2s) << c.name; // bounded by the deadline, not by the peer
    if (c.error.empty()) {
        ASSERT_TRUE(reply) << c.name << ": " << reply.GetError().Text();
        EXPECT_EQ(*reply, AnswerTo(request)) << c.name;
        EXPECT_EQ(received, dns::Frame(request)) << c.name;
    } else {
        ASSERT_FALSE(reply) << c.name;
        // Only the start is compared, because "tcp reply: " is followed by a system message that
        // can differ.
        EXPECT_EQ(reply.GetError().Text().substr(0, c.error.size()), c.error) << c.name;
    }
}

// The names contain spaces, which are not valid in a test name, so TestName converts them first.
INSTANTIATE_TEST_SUITE_P(
    Peers, TcpExchange,
    ::testing::Values(
        ExchangeCase{"whole", [](const Bytes& r) { return PeerScript{{dns::Frame(r)}}; }, ""},
        ExchangeCase{"byte by byte length then body",
                     [](const Bytes& r) {
                         const Bytes frame = dns::Frame(r);
                         return PeerScript{{Bytes{frame[0]}, Bytes{frame[1]}, Bytes(frame.begin() + 2, frame.end())}};
                     },
                     ""},
        ExchangeCase{"closes without a reply", [](const Bytes&) { return PeerScript{}; }, "tcp reply: "},
        ExchangeCase{"closes inside the length", [](const Bytes& r) { return PeerScript{{Bytes{dns::Frame(r)[0]}}}; },
                     "tcp reply: "},
        ExchangeCase{"closes inside the body",
                     [](const Bytes& r) {
                         const Bytes frame = dns::Frame(r);
                         // One byte short and then closed: the length promises more than arrives,
                         // so the partial body must not be returned as a reply.
                         return PeerScript{{Bytes(frame.begin(), frame.end() - 1)}};
                     },
                     "tcp reply: "},
        ExchangeCase{"silent",
                     [](const Bytes&) {
                         return PeerScript{{}, true};
                     },
                     "tcp reply timed out"},
        ExchangeCase{"silent inside the body",
                     [](const Bytes& r) {
                         const Bytes frame = dns::Frame(r);
                         return PeerScript{{Bytes(frame.begin(), frame.end() - 3)}, true};
                     },
                     "tcp reply timed out"},
        ExchangeCase{"frame shorter than a header",
                     [](const Bytes&) {
                         // The length of 3 matches the three bytes that follow, so reading
                         // succeeds and the size check has to reject it: a DNS header takes 12
                         // bytes.
                         return PeerScript{{Bytes{0, 3, 1, 2, 3}}};
                     },
                     "tcp reply shorter than a DNS header"},
        ExchangeCase{"empty frame", [](const Bytes&) { return PeerScript{{prefixOf(0)}}; },
                     "tcp reply shorter than a DNS header"}),
    [](const auto& info) { return velnord::testing::TestName(info.param.name); });

// Outcome of one exchange with nobody or nothing to talk to.
Result<Bytes> exchangeAlone(tcp::endpoint server, const Bytes& request, std::chrono::steady_clock::time_point deadline)
{
    asio::io_context io;
    std::optional<Result<Bytes>> outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { outcome.emplace(co_await dns::ExchangeOverTcp(server, request, deadline)); },
        asio::detached);
    // Needs no stop call, as the context runs out of work once this one coroutine ends.
    io.run_for(5s);
    if (!outcome) return Error("the exchange did not end");
    return std::move(*outcome);
}

TEST(TcpExchangeFailures, RefusedPastDeadlineAndOversizeEndAtOnce)
{
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto closedPort = acceptor.local_endpoint();
    // The port was free a moment ago and nobody listens on it now, so connecting is refused.
    acceptor.close();
    const auto later = std::chrono::steady_clock::now() + 2s;
    const Bytes request = Query(1, "a.test");

    // 13 is the length of "tcp connect: "; the system's own text after it is not compared.
    EXPECT_EQ(exchangeAlone(closedPort, request, later).GetError().Text().substr(0, 13), "tcp connect: ");
    // The same closed port, but a deadline that has already passed is reported as a timeout and
    // not as a refusal.
    EXPECT_EQ(exchangeAlone(closedPort, request, std::chrono::steady_clock::now() - 1s).GetError().Text(),
              "tcp connect timed out");
    // A two-byte length reaches only 65535, so 70000 bytes cannot be framed. The size error is
    // reported even though the port is closed.
    EXPECT_EQ(exchangeAlone(closedPort, Bytes(70000, 0), later).GetError().Text(), "tcp request too long");
}

} // namespace
