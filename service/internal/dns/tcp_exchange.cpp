/*
 * Sends one message to a TCP server and reads one reply in a straight line of awaited steps:
 * connect, write, two length bytes, then the body. The steps share one socket and one timer, which
 * must be armed before the connect so that it covers them all. The first step that fails ends the
 * exchange with an error.
 */
#include "dns/tcp_exchange.h"

#include <array>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "dns/deadline_socket.h"
#include "dns/framing.h"
#include "dns/message.h"

namespace velnord::dns {

namespace asio = boost::asio;

namespace {

// Delivers the error code as a value, so a failed step becomes a Result error instead of an
// exception.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

} // namespace

asio::awaitable<Result<std::vector<std::uint8_t>>> ExchangeOverTcp(asio::ip::tcp::endpoint server,
                                                                   std::span<const std::uint8_t> message,
                                                                   std::chrono::steady_clock::time_point deadline)
{
    const std::vector<std::uint8_t> frame = Frame(message);
    if (frame.empty()) co_return Error("tcp request too long");
    // A deadline already past is reported as a time-out before a socket is made.
    if (std::chrono::steady_clock::now() >= deadline) co_return StepError("tcp connect", {}, true);
    const auto executor = co_await asio::this_coro::executor;
    const auto timed = std::make_shared<DeadlineSocket<asio::ip::tcp::socket>>(executor);
    asio::steady_timer timer(executor, deadline);
    CloseAtExpiry(timer, timed);

    const auto [connectEc] = co_await timed->socket.async_connect(server, kUseTuple);
    if (connectEc) co_return StepError("tcp connect", connectEc, timed->timedOut);
    const auto [writeEc, written] = co_await asio::async_write(timed->socket, asio::buffer(frame), kUseTuple);
    if (writeEc) co_return StepError("tcp send", writeEc, timed->timedOut);
    // async_read stops short of a full buffer only on an error, so a split prefix needs no loop.
    std::array<std::uint8_t, 2> prefix{};
    const auto [prefixEc, prefixRead] = co_await asio::async_read(timed->socket, asio::buffer(prefix), kUseTuple);
    if (prefixEc) co_return StepError("tcp reply", prefixEc, timed->timedOut);
    // Most significant byte first: 0x01 0x2C gives 300. Two bytes cap the allocation below at
    // 65535.
    const std::size_t length = *Read16(prefix, 0);
    if (length < kHeaderSize) co_return Error("tcp reply shorter than a DNS header");
    std::vector<std::uint8_t> reply(length);
    const auto [replyEc, replyRead] = co_await asio::async_read(timed->socket, asio::buffer(reply), kUseTuple);
    if (replyEc) co_return StepError("tcp reply", replyEc, timed->timedOut);
    co_return reply;
}

} // namespace velnord::dns
