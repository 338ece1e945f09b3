#pragma once
// Where the proxy's queries are answered: the filtering resolver over DNSCrypt, the servers of a
// split-DNS rule, the network's own DNS servers. The proxy asks each of them through this one
// interface; the built-in ones are below, and tests may script their own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/result.h"

namespace velnord::dns {
struct Query;
}

namespace velnord::proxy {

class ExtraDNSConnectionController;

struct UpstreamRequest {
    std::span<const std::uint8_t> message; // the DNS message to send; not kept past Exchange
    std::span<const std::string> servers;  // whom to ask (plain DNS); unused over DNSCrypt
    std::chrono::steady_clock::time_point deadline;
    bool wholeOverTcp = false; // the asker came over TCP: a truncated reply is asked again over TCP
    const dns::Query* parsed = nullptr; // `message` as parsed, when the asker has it; not kept past Exchange
};

struct UpstreamReply {
    std::vector<std::uint8_t> data;
    std::string host; // the server that answered
};

class IUpstream {
public:
    using Done = std::function<void(Result<UpstreamReply>)>;
    virtual ~IUpstream() = default;
    // Starts one exchange. `done` runs exactly once, on the DNS thread (possibly before Exchange
    // returns), unless Exchange returns false: the exchange was dropped, for too much work in
    // flight. An upstream that goes away with exchanges in flight either completes them or drops
    // their `done` unrun.
    virtual bool Exchange(const UpstreamRequest& request, Done done) = 0;
};

// One exchange awaited from a coroutine running on `executor`: its outcome, or Error(`dropped`)
// when the upstream refuses it, or Error(`abandoned`) when the wait ends without an outcome.
boost::asio::awaitable<Result<UpstreamReply>> Ask(IUpstream& upstream, UpstreamRequest request,
                                                  boost::asio::any_io_executor executor, const char* dropped,
                                                  const char* abandoned);

// Plain DNS to the servers each request names (UDP; TCP on TC for a TCP asker), through the
// split-DNS connection controller (extradns.h), which must outlive it.
std::shared_ptr<IUpstream> MakePlainDnsUpstream(ExtraDNSConnectionController& controller);

// DNSCrypt to the resolver of the stamp `stamp` gives at each exchange; `timeout` bounds one
// exchange. The reply's host is `label`. A failed dial is reported bare ("can't connect to
// EDNS"); every other failure is wrapped "exchange dns crypt: ...".
std::shared_ptr<IUpstream> MakeDnsCryptUpstream(boost::asio::any_io_executor executor,
                                                std::chrono::milliseconds timeout, std::function<std::string()> stamp,
                                                std::string label);

} // namespace velnord::proxy
