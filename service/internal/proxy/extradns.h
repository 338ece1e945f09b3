#pragma once
// Split DNS: which rule claims a query (glob patterns, built-in rules first) and the plain-UDP
// resolver that asks all of a rule's servers at once and takes the first answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "dns/query.h"
#include "proxy/exchange.h"
#include "proxy/glob.h"
#include "proxy/snapshotcache.h"
#include "structs/structs.h"
#include "util/result.h"

namespace velnord::proxy {

// The built-in rules, in front of the user's: "*.<own domain 1>" and "*.<own domain 2>", each
// answered by the own-domains resolver (build settings).
const structs::ExtraDnsServersConfiguration& OwnExtraDnsServersConfiguration();

// True when a built-in rule has the same pattern and the same servers in the same order.
bool IsOwnExtraDnsServer(const structs::ExtraDnsServer& rule);

// Rules compiled once. Find gives the first rule whose pattern matches any of the names (whole
// name; DNS names compare without regard to ASCII letter case, RFC 4343, so patterns and names
// are matched in lower case); a rule whose pattern does not compile matches nothing.
class CompiledRules {
public:
    explicit CompiledRules(structs::ExtraDnsServersList rules);
    const structs::ExtraDnsServer* Find(const std::vector<std::string>& names) const;
    // The list these rules were compiled from (may be null: never set).
    const structs::ExtraDnsServersList& Source() const { return m_source; }

private:
    structs::ExtraDnsServersList m_source;
    std::vector<std::optional<Glob>> m_globs;
};

// The compiled form of the user's current rules, rebuilt only when the list snapshot changes.
using RuleCache = SnapshotCache<CompiledRules, structs::ExtraDnsServersList>;

// Reference form: the first rule of `rules`, in order, whose pattern matches one of `names`,
// compiling every pattern afresh.
std::optional<structs::ExtraDnsServer> externalDNSServer(const structs::ExtraDnsServersConfiguration& rules,
                                                         const std::vector<std::string>& names);

// One server's answer.
using ExtraDnsResult = UpstreamReply;

namespace detail {
struct ControllerCore;
struct ServerConnection;
// Identifies the question section of a message that validates (names in lower case, type,
// class); empty for a message that does not. A reply is handed to the query asked with its ID
// only when their keys are equal.
std::string exchangeKey(std::span<const std::uint8_t> message);
// The same key from a parsed query, without parsing it again.
std::string exchangeKey(const dns::Query& query);
} // namespace detail

// Plain-DNS exchanges with split-DNS servers. Against off-path forgery (RFC 5452) every query
// leaves with a fresh random message ID from one of a pool of connected sockets per server, each
// on a port the kernel picks at random and replaced after a few hundred queries; the reply goes
// back with the asker's ID. A reply is handed only to the query sent with its ID whose question it
// repeats (a hash index, so matching costs the same with ten or ten thousand in flight); any other
// datagram, and one longer than 65,535 bytes, is dropped. A socket is dropped after a failed send
// or read. Deadlines of all queries share one timer. With `retryTcp`, a truncated (TC) reply is
// asked again over TCP of the same server and port within the same deadline; a TCP failure,
// a reply for another question or another truncated reply fails the query.
//
// Work in flight is bounded: at most `perServer` queries wait on one server and at most `total`
// queries in all. A server at its bound is not asked; a query none of whose servers can be asked,
// or that would pass the total, is dropped: Start returns false, the drop is counted and a
// warning "split dns queries dropped" is logged at most once a second (keys "dropped", the drops
// since the last such line, and "inFlight").
//
// Threads: every operation must run on the executor given to the constructor, which must be
// single-threaded (the DNS thread). Log module: "extraDNSConnectionController".
struct SplitDnsLimits {
    std::size_t perServer = 1000; // queries waiting on one server
    std::size_t total = 4000;     // queries in flight on the split road
};

class ExtraDNSConnectionController {
public:
    using Limits = SplitDnsLimits;
    using Done = std::function<void(Result<ExtraDnsResult>)>;

    // Servers are reached on `port`: 53 in the service, another port in tests.
    explicit ExtraDNSConnectionController(boost::asio::any_io_executor executor, std::uint16_t port = 53,
                                          Limits limits = Limits{});
    ~ExtraDNSConnectionController(); // closes every socket; queries in flight end without `done`
    ExtraDNSConnectionController(const ExtraDNSConnectionController&) = delete;
    ExtraDNSConnectionController& operator=(const ExtraDNSConnectionController&) = delete;

    // Closes and forgets the socket of `host`, if any.
    void Close(const std::string& host);

    // Sends `request` (with a random ID) to every host at once; `done` later receives the first
    // answer, with the asker's ID, and the host that gave it, or, without any answer by
    // `deadline`, the error "context deadline exceeded" (also for an empty host list and hosts
    // that all failed). `done` runs exactly once on the executor, never inside Start, unless Start
    // returns false (dropped: see above). `request` is not kept beyond the call; `parsed`, when
    // given, is `request` as dns::ParseQuery read it.
    bool Start(std::span<const std::string> hosts, std::span<const std::uint8_t> request,
               std::chrono::steady_clock::time_point deadline, Done done, bool retryTcp = false,
               const dns::Query* parsed = nullptr);

    // Start as an awaitable; a dropped query gives the error "too many split dns queries in flight".
    boost::asio::awaitable<Result<ExtraDnsResult>> Resolve(std::vector<std::string> hosts,
                                                           std::span<const std::uint8_t> request,
                                                           std::chrono::steady_clock::time_point deadline);

    // Servers with at least one open socket.
    std::size_t ConnectionCount() const;
    std::size_t InFlight() const;
    std::uint64_t Dropped() const;

private:
    std::shared_ptr<detail::ControllerCore> m_core;
};

} // namespace velnord::proxy
