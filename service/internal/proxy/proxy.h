#pragma once
// The service's DNS server: one UDP socket read in batches (recvmmsg) and a TCP listener on the
// same address (tcp_listener.h); both roads below serve both transports. A query whose names match a
// split-DNS rule goes unchanged to that rule's servers; every other query goes over DNSCrypt to
// the filtering resolver with the filter byte (option 19) and the continent mask (option 20).
// A repeated question is answered from the answer cache, and queries with the same cache key that
// arrive while its answer is fetched share that one upstream exchange. Each resolved query, from
// the cache or not, is counted, logged, published as a "resolve" event and answered from the
// listening socket (replies of one event-loop turn leave in one sendmmsg) or its TCP connection;
// a query that cannot be resolved is answered from the stale part of the cache when it can be
// (RFC 8767, logged "answered from stale cache" at debug), else it gets no reply at all.
//
// Each datagram or TCP frame is parsed once (dns::Query). A reply is fitted to its asker: over UDP
// at most 512 bytes without EDNS, else its advertised size, cut at a record boundary with TC set;
// over TCP whole; an OPT record only to an asker that sent one. A datagram longer than the receive
// buffer is never handled cut. Queries sharing an exchange get its reply adapted to them, or
// SERVFAIL when it does not answer them; a split-DNS server's truncated reply is asked again over
// TCP for a TCP asker.
//
// A VPN's supplemental resolvers (ILocalNetwork, while protection is on) are split-DNS rules after
// the user's: a name equal to or below one of their domains goes to its servers.
//
// Names of the local network (localnames.h) not claimed by a split-DNS rule never go to the
// filtering resolver: they are asked of the network's own DNS servers (ILocalNetwork) as split-DNS
// queries are (not counted as filtered or as a rule's), and get NXDOMAIN, labelled "network DNS",
// when none is known (RFC 6303); SERVFAIL when those servers give no usable answer in time.
//
// Network login pages: behind a captive portal the resolver is unreachable until the user logs in,
// and the login page needs DNS. When protection is on and every exchange with the filtering
// resolver has failed for `loginFailFor` while the network's own DNS answers, queries of the
// filtered road that the cache cannot answer go to the network's own DNS instead (unfiltered, not
// cached) for at most `loginMaxActive`; the resolver is tried every `loginProbeEvery` and filtering
// resumes at its first answer. This happens at most once after start-up and once per change of
// the network (ILocalNetwork's generation), so a hostile network cannot keep filtering off. Its
// start and end are logged at warning ("network login fallback started" / "... ended").
//
// Canary names (canary.h) are answered here with NXDOMAIN while protection is on (`protectionOn`), before the
// split-DNS rules and the cache, unless the user's allow list takes them; never kept in the cache.
//
// The user's lists are asked after the split-DNS rules and before the cache: a blocked name is
// answered here (0.0.0.0 / ::), an allowed one goes the filtered road without filter choices
// (option 19 = 0, continent mask 0), so the resolver does not block it.
//
// Per datagram, a cache hit and the split road run as plain functions on the DNS thread (no
// coroutine frame, no timer); only a filtered query that goes upstream runs as a coroutine.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "dns/message.h"
#include "dns/query.h"
#include "dnscrypt/upstream.h"
#include "events/events.h"
#include "log/log.h"
#include "platform/datagram_socket.h"
#include "proxy/answercache.h"
#include "proxy/exchange.h"
#include "proxy/extradns.h"
#include "proxy/interfaces.h"
#include "proxy/tcp_listener.h"
#include "proxy/userlists.h"
#include "util/result.h"

namespace velnord::proxy {

class Proxy : public std::enable_shared_from_this<Proxy> {
public:
    // Settings fixed by the service; tests shorten them or move the split-DNS port off 53.
    struct Options {
        std::chrono::milliseconds queryTimeout{30000};    // bounds the split-DNS wait of one query
        std::chrono::milliseconds dnsCryptTimeout{500};   // one DNSCrypt exchange
        std::uint16_t extraDnsPort = 53;                  // port of every split-DNS server
        std::size_t cacheSize = AnswerCache::kDefaultEntries;  // answer cache entries; 0: no cache
        ExtraDNSConnectionController::Limits splitLimits;      // split-DNS work in flight
        AnswerCache::Clock cacheClock = [] { return std::chrono::steady_clock::now(); };
        TcpListener::Limits tcpLimits;
        const ILocalNetwork* localNetwork = nullptr; // the network's own DNS; none: local names get NXDOMAIN
        // Network login pages (see the top of this file): whether protection is on (none: off),
        // how long the resolver must fail, how long the fallback may last, how often the resolver
        // is tried meanwhile.
        std::function<bool()> protectionOn;
        // Whether strict mode is on (none: off): then there is no fallback, and one under way ends.
        std::function<bool()> strictMode;
        std::chrono::milliseconds loginFailFor{3000};
        std::chrono::milliseconds loginMaxActive{300000};
        std::chrono::milliseconds loginProbeEvery{2000};
        // Who answers each road (exchange.h); none: the built-in one (DNSCrypt to the configured
        // stamp; plain DNS through one split-DNS controller for the rules' and the network's
        // servers). A given upstream must not call `done` once the proxy is gone.
        std::shared_ptr<IUpstream> filteredUpstream;
        std::shared_ptr<IUpstream> splitUpstream;
        std::shared_ptr<IUpstream> networkUpstream;
        // Gets every answered query (none: no history). Must outlive the proxy.
        IQueryRecorder* queryRecorder = nullptr;
    };

    // Binds a UDP socket and a TCP listener to `listenAddress` ("127.0.0.1:53", "[::1]:5300") on
    // `ioc` (with port 0, both on the port the UDP socket got); the address or bind failure is
    // returned. Subscribes to the configuration changes that alter answers (structs::kAnswerFields,
    // never unsubscribed): each empties the answer cache; a change of the split-DNS rules also
    // clears the per-rule counters of removed rules and recompiles the rules, one of the user's
    // lists recompiles the lists. The references must outlive the proxy.
    static Result<std::shared_ptr<Proxy>> New(boost::asio::io_context& ioc, const std::string& listenAddress,
                                              IConfigurator& configurator, IStatisticCollector& statisticCollector,
                                              events::EventsPublisher& eventsPublisher);
    static Result<std::shared_ptr<Proxy>> New(boost::asio::io_context& ioc, const std::string& listenAddress,
                                              IConfigurator& configurator, IStatisticCollector& statisticCollector,
                                              events::EventsPublisher& eventsPublisher, Options options);

    // Starts the receive loop on the io_context (logs "Listening for DNS queries"); returns at once.
    // The loop ends when Stop is called or the io_context stops.
    void Run();
    // Stops receiving; queries in flight still run to their end and send their replies (answers
    // from the cache and shared exchanges included). The socket closes with the proxy. Safe from
    // any thread.
    void Stop();
    // Work received and not yet finished: queries not yet answered, failed or dropped, replies not
    // yet handed to the socket, and a batch of datagrams being read. Any thread.
    std::size_t InFlight() const
    {
        // In this order: a reply is queued on the socket before its query's unit ends.
        const std::size_t own = m_inFlight.load();
        return own + m_udp->Pending();
    }

    boost::asio::ip::udp::endpoint LocalEndpoint() const;
    struct NetworkLoginStatus {
        bool active = false;
        std::int64_t until = 0; // unix seconds; 0 when not active
    };
    // Whether queries go to the network's own DNS because of a login page. Any thread.
    NetworkLoginStatus NetworkLogin() const;

    // Open TCP connections (DNS thread, or when the loop is not running).
    std::size_t TcpConnections() const { return m_tcp ? m_tcp->Connections() : 0; }

    Proxy(boost::asio::io_context& ioc, boost::asio::ip::udp::socket socket, IConfigurator& configurator,
          IStatisticCollector& statisticCollector, events::EventsPublisher& eventsPublisher, Options options);
    ~Proxy();

private:
    struct Query;
    struct Shared;

    // One unit of work counted in m_inFlight while it lives: a batch being read, a query, a reply
    // waiting to leave. Every hand-over takes the next unit before the previous one ends, so the
    // count never touches zero while something is still on its way.
    class InFlightToken {
    public:
        explicit InFlightToken(std::atomic<std::size_t>& count) : m_count(&count) { ++*m_count; }
        InFlightToken(InFlightToken&& other) noexcept : m_count(std::exchange(other.m_count, nullptr)) {}
        InFlightToken& operator=(InFlightToken&& other) noexcept
        {
            if (this != &other) {
                release();
                m_count = std::exchange(other.m_count, nullptr);
            }
            return *this;
        }
        InFlightToken(const InFlightToken&) = delete;
        InFlightToken& operator=(const InFlightToken&) = delete;
        ~InFlightToken() { release(); }

    private:
        void release()
        {
            if (m_count) --*m_count;
            m_count = nullptr;
        }
        std::atomic<std::size_t>* m_count;
    };

    // One datagram, from receipt to reply (or to the start of its upstream exchange, which
    // finishes it later on the DNS thread). `request` is not used after the call returns.
    // Never throws for any input. DNS thread only.
    // `session` is set for a query that came over TCP.
    void handleQuery(const boost::asio::ip::udp::endpoint& sender, const std::shared_ptr<TcpSession>& session,
                     std::span<const std::uint8_t> request);
    // The filtered route: the query with options 19/20 (both zero for a name the user allows)
    // for the filtering resolver.
    Result<std::vector<std::uint8_t>> filteredRequest(bool allowed, const dns::Query& asked);
    // The filtering resolver's reply, unchanged, after counting its block reasons (not for a
    // probe: `query` null).
    Result<std::vector<std::uint8_t>> inspectFiltered(const Query* query, Result<UpstreamReply> resolved);
    // Asks the filtering resolver from a coroutine (the probe of the login fallback).
    boost::asio::awaitable<Result<std::vector<std::uint8_t>>> askFiltered(std::span<const std::uint8_t> request);
    // Answers a name of the user's block list here, counts, logs and publishes it.
    void answerBlockedByUser(const Query& query, std::string_view name);
    // Answers a canary name (canary.h) here with NXDOMAIN, counts, logs and publishes it.
    void answerCanary(const Query& query, std::string_view name);
    // Counts a filtered reply's block and remembers the query's name when it is one.
    void analyzeFiltered(const Query& query, const dns::ReplyInfo& info, std::span<const std::uint8_t> reply);
    // Sends a query that has kept its request to its road's upstream.
    void resolve(std::shared_ptr<Query> query);
    void finishQuery(const std::shared_ptr<Query>& query, Result<std::vector<std::uint8_t>> answer, std::string server);
    // Answers the followers [from, from + kFollowerBatch) of `waiting` with copies of `reply`
    // (AnswerCache::Shareable; null: SERVFAIL) adapted to each, and posts the rest to a later
    // turn of the event loop.
    void answerFollowers(std::shared_ptr<Query> leader, std::shared_ptr<const std::vector<std::uint8_t>> reply,
                         std::shared_ptr<std::string> server, std::shared_ptr<Shared> waiting, std::size_t from);
    static constexpr std::size_t kFollowerBatch = 256;
    // Of the listening UDP socket: 10,000 queries of ~100 bytes (each charged ~1 KiB by the
    // kernel) wait there while the thread cuts replies.
    static constexpr int kListenReceiveBuffer = 16 * 1024 * 1024;
    // `road`: how the reply was found, for the history; none: the query's own road (split, local
    // or filtered).
    void answer(const Query& query, std::vector<std::uint8_t> reply, const std::string& server, bool analyze,
                std::optional<Road> road = std::nullopt);
    // Hands the answered query to the history, when there is one.
    void recordAnswer(const Query& query, std::span<const std::uint8_t> reply, Road road);
    // Hands `reply` to the query's TCP connection or to the listening socket.
    void send(const Query& query, std::vector<std::uint8_t> reply);
    // Logs "resolve" and publishes it as an event.
    void publishResolved(const std::string& query, const std::string& answer, const std::string& server);
    // The network's snapshot (ILocalNetwork), taken again at most once a second; never null.
    const std::shared_ptr<const LocalNetwork>& localNetwork(std::chrono::steady_clock::time_point now);
    // Takes the query's shared exchange out of m_shared, if it is still the one there.
    void leaveShared(Query& query);
    // A plain-DNS exchange's outcome, with the server that answered.
    void finishQuery(const std::shared_ptr<Query>& query, Result<UpstreamReply> resolved);
    // The stale answer for a failed query, answered; false when there is none.
    bool answerStale(const Query& query);
    // Network login fallback (DNS thread): a failed filtered query may start it, and is then
    // asked of the network's own DNS; true when it was.
    bool tryNetworkLogin(const std::shared_ptr<Query>& query);
    void startNetworkLogin(std::uint64_t generation);
    void endNetworkLogin(const char* reason);
    boost::asio::awaitable<void> probeResolver();

    // Declared first, so that they outlive every member whose work holds an InFlightToken.
    std::atomic<std::size_t> m_inFlight{0};
    std::atomic<bool> m_stopping{false};
    boost::asio::io_context& m_ioc;
    std::shared_ptr<platform::DatagramSocket> m_udp; // the listening socket
    IConfigurator& m_configurator;
    log::Logger m_logger;
    IStatisticCollector& m_statisticCollector;
    ExtraDNSConnectionController m_extraDNS;
    std::shared_ptr<IUpstream> m_filtered; // the filtering resolver
    std::shared_ptr<IUpstream> m_split;    // a split-DNS rule's servers
    std::shared_ptr<IUpstream> m_network;  // the network's own DNS
    events::EventsPublisher& m_eventsPublisher;
    Options m_options;
    std::shared_ptr<TcpListener> m_tcp;
    std::shared_ptr<const LocalNetwork> m_localSnapshot; // DNS thread only
    std::chrono::steady_clock::time_point m_localSnapshotAt;
    // Network login fallback state (DNS thread; the atomics are read by NetworkLogin).
    std::optional<std::chrono::steady_clock::time_point> m_filteredFailingSince;
    std::chrono::steady_clock::time_point m_loginUntil;
    std::optional<std::uint64_t> m_loginGeneration; // network generation of the last fallback
    bool m_loginTrying = false;                     // a query is asking the network's DNS for it
    std::atomic<bool> m_loginActive{false};
    std::atomic<std::int64_t> m_loginUntilUnix{0};
    RuleCache m_rules;
    UserListCache m_userLists;
    std::string m_lowerName; // the query name being matched (DNS thread only)
    AnswerCache m_cache;
    // Upstream exchanges that queries with the same cache key wait for (DNS thread only).
    std::unordered_map<std::string, std::shared_ptr<Shared>> m_shared;
};

// The supplemental resolver (LocalNetwork::supplemental) with the longest Domain equal to or above
// `lowerName` (lower case, no trailing dot), or null.
const structs::ExtraDnsServer* FindSupplemental(const std::vector<structs::ExtraDnsServer>& rules,
                                                std::string_view lowerName);

namespace detail {
// "&{Domain:<pattern> DnsServers:[<a> <b>]}": how a rule appears in the log.
std::string ruleText(const structs::ExtraDnsServer& rule);
// "127.0.0.1:5300", "[::1]:5300".
std::string endpointText(const boost::asio::ip::udp::endpoint& endpoint);
// Counts a blocked reply (first answer HINFO) and its reasons from the first additional record's
// options 19 and 20; logs replies whose reasons cannot be read. Returns whether it was a block and
// the reasons counted ("basic", "family", "media", continent names).
struct BlockAnalysis {
    bool blocked = false;
    std::vector<std::string> reasons;
};
BlockAnalysis analyzeDNSCryptResponse(const dns::ReplyInfo& reply, std::span<const std::uint8_t> replyBytes,
                                      IStatisticCollector& statistic, const log::Logger& logger);
}  // namespace detail

}  // namespace velnord::proxy
