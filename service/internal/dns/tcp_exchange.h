#pragma once
// One DNS exchange over TCP (RFC 7766): a fresh connection, one framed message out, one framed
// reply back (framing.h), all before one deadline. Used for both plain DNS and DNSCrypt over TCP,
// whose packets travel in the same two-byte length frames.
//
// Time-out: a timer at `deadline` closes the socket, which ends the step under way, or the next
// one when it fires between two, with "<step> timed out". Errors read
// "tcp connect: <cause>", "tcp send: ...", "tcp reply: ..." or "<step> timed out"; a reply frame
// shorter than a DNS header is refused ("tcp reply shorter than a DNS header"). The reply is
// returned as it came: its ID, flags and question are the caller's to check.
//
// Run from a coroutine on a single-threaded executor; `message` must stay valid until the
// awaitable completes.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "util/result.h"

namespace velnord::dns {

[[nodiscard]] boost::asio::awaitable<Result<std::vector<std::uint8_t>>>
ExchangeOverTcp(boost::asio::ip::tcp::endpoint server, std::span<const std::uint8_t> message,
                std::chrono::steady_clock::time_point deadline);

} // namespace velnord::dns
