#pragma once
// The DNSCrypt v2 upstream of the proxy: dials the resolver named by an sdns:// stamp (certificate
// fetch and verification), caches the result and exchanges encrypted queries with it.
//
// Concurrency: exchanges run concurrently on one connected UDP socket per server, told apart by
// their own client nonce; the packets of one event-loop turn leave in one sendmmsg and replies
// are read with recvmmsg. Each exchange keeps the shared key it was sent with until its reply is
// read, so a certificate switch never breaks a reply in flight. The cached server information is only read
// or replaced under a short lock; a dial in progress is shared by every query waiting for it.
//
// The cache is dropped and the server dialled again when
//   - the cached certificate has expired (now > ts_end),
//   - the stamp passed in differs from the one the cache was dialled with,
//   - a reply echoing the query's nonce failed to open (the resolver changed its key), at once,
//     at most once a second;
//   - an exchange failed (time-out, or every reply dropped), at most once every 10 s, so that a
//     resolver that rotated its key is picked up without a restart and forged packets cannot
//     force a dial storm;
// and it is refreshed in the background once it is an hour old or expires within the hour.
// One dial runs at a time and is shared by every query that waits for it. After a failed dial,
// queries for the same stamp fail at once with that dial's error for a back-off of 100 ms,
// doubled per further failure up to 2 s, so an unreachable resolver is not dialled per query and
// its recovery is seen within about 2 s.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/result.h"

namespace velnord::dnscrypt {

enum class UpstreamErrc {
    DialFailed = 1, // "can't connect to EDNS": no server information (the dial failed or is backing off)
};
std::error_code make_error_code(UpstreamErrc e) noexcept;

// Wall clock used for certificate validity; tests inject their own.
using Clock = std::function<std::chrono::system_clock::time_point()>;

namespace detail {
struct UpstreamState;
}

class Upstream {
public:
    // timeout bounds one UDP exchange; the certificate fetch and the TCP fallback use it per step.
    explicit Upstream(boost::asio::any_io_executor executor,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(500),
                      Clock clock = [] { return std::chrono::system_clock::now(); });
    ~Upstream();
    Upstream(const Upstream&) = delete;
    Upstream& operator=(const Upstream&) = delete;

    // Dials `stamp` (or reuses the cached server information), then sends `query`, an already
    // prepared DNS message, and returns the decrypted reply. `query` must stay valid until the
    // awaitable completes. Call from coroutines running on the executor given to the
    // constructor (one thread); any number may be in flight at once.
    //
    // Dial failure: logs at error on the root logger "connect to dnscrypt server" with the keys
    // "stampStr" and "error", and returns Error("can't connect to EDNS") with the code
    // UpstreamErrc::DialFailed.
    // Exchange failure: returns the cause, e.g. "dnscrypt reply timed out".
    boost::asio::awaitable<Result<std::vector<std::uint8_t>>> Exchange(std::string stamp,
                                                                     std::span<const std::uint8_t> query);

    // Number of successful dials so far (for tests and diagnostics).
    std::uint64_t DialCount() const;

private:
    std::shared_ptr<detail::UpstreamState> m_state;
};

}  // namespace velnord::dnscrypt

template <> struct std::is_error_code_enum<velnord::dnscrypt::UpstreamErrc> : std::true_type {
};
