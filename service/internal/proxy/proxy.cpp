#include "proxy/proxy.h"

#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "constants/continents.h"
#include "dns/local_answer.h"
#include "dns/query.h"
#include "proxy/localnames.h"
#include "platform/datagram_socket.h"
#include "proxy/canary.h"
#include "util/hostport.h"

namespace velnord::proxy {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;

namespace {

constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReceiveBufferSize = 2048; // a longer datagram is dropped
constexpr const char* kOwnServerLabel = "VelnorDNS";
constexpr std::uint32_t kUserBlockTtl = 10;
constexpr const char* kNetworkServerLabel = "network DNS";

Result<udp::endpoint> resolveListenAddress(asio::io_context& ioc, const std::string& address)
{
    auto parts = util::SplitHostPort(address);
    if (!parts) return parts.GetError();
    const auto& [host, port] = *parts;
    boost::system::error_code ec;
    udp::resolver resolver(ioc);
    // Runs once at start, before the system DNS points at us, so a blocking lookup is acceptable.
    const auto results = resolver.resolve(host.empty() ? "0.0.0.0" : host, port,
                                          udp::resolver::passive | udp::resolver::address_configured, ec);
    if (ec || results.empty())
        return Error("lookup " + address + ": " + (ec ? ec.message() : std::string("no such host")));
    return *util::ChooseListenEndpoint(results);
}

}  // namespace

namespace detail {

std::string ruleText(const structs::ExtraDnsServer& rule)
{
    std::string text = "&{Domain:" + rule.Domain + " DnsServers:[";
    for (std::size_t i = 0; i < rule.DnsServers.size(); ++i) {
        if (i > 0) text += ' ';
        text += rule.DnsServers[i];
    }
    return text + "]}";
}

std::string endpointText(const udp::endpoint& endpoint)
{
    const auto address = endpoint.address();
    if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    // Written by hand: it runs for every query, and inet_ntop goes through sprintf.
    const auto bytes = address.to_v4().to_bytes();
    char text[24];
    char* out = text;
    const auto put = [&out](unsigned value) {
        if (value >= 10000) *out++ = static_cast<char>('0' + value / 10000);
        if (value >= 1000) *out++ = static_cast<char>('0' + value / 1000 % 10);
        if (value >= 100) *out++ = static_cast<char>('0' + value / 100 % 10);
        if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
        *out++ = static_cast<char>('0' + value % 10);
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        put(bytes[i]);
        *out++ = i + 1 < bytes.size() ? '.' : ':';
    }
    put(endpoint.port());
    return std::string(text, out);
}

}  // namespace detail

// One query on its way from receipt to reply: the state every step from routing to the reply
// reads, so that the query is parsed once.
struct Proxy::Query {
    Query(std::atomic<std::size_t>& inFlightCount, dns::Query parsed)
        : inFlight(inFlightCount), asked(std::move(parsed))
    {
    }
    // Once the query outlives the datagram or frame it came in (it goes upstream or waits for a
    // shared exchange): its bytes are copied into `request` and `asked` views them there.
    void keepRequest()
    {
        request.assign(asked.bytes.begin(), asked.bytes.end());
        dns::Rebind(asked, request);
    }

    InFlightToken inFlight; // until the query is answered (its reply queued), failed or dropped
    udp::endpoint sender;
    std::optional<TcpSession::Slot> tcp; // set for a query that came over TCP
    // Names, question, EDNS facts as parsed; views the receive buffer until keepRequest.
    dns::Query asked;
    std::vector<std::uint8_t> request; // empty until keepRequest
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<const CompiledRules> compiled;  // keeps `rule` alive
    const structs::ExtraDnsServer* rule = nullptr; // the split-DNS rule, or null: filtered or local
    std::shared_ptr<const LocalNetwork> automatic; // keeps `rule` alive when it is a supplemental resolver
    std::shared_ptr<const LocalNetwork> local;     // set for a name of the local network
    bool allowed = false;                          // on the user's allow list: asked without filters
    std::optional<AnswerCache::QueryKey> key;        // set when the query may use the cache
    std::uint64_t generation = 0;                    // of the cache when the query arrived
    std::shared_ptr<Shared> shared;                  // set on the query that leads a shared exchange
    std::string sharedKey;                           // its key in m_shared: cache key and transport
    std::chrono::steady_clock::time_point received;
    // Facts for the history, filled in when the reply is analysed on its way to the asker.
    mutable bool blocked = false;
    mutable std::vector<std::string> reasons;
};

// An upstream exchange that later queries with the same cache key wait for.
struct Proxy::Shared {
    std::uint64_t generation = 0;
    std::vector<std::shared_ptr<Query>> followers; // each has kept its request
};

Proxy::Proxy(asio::io_context& ioc, udp::socket socket, IConfigurator& configurator,
             IStatisticCollector& statisticCollector, events::EventsPublisher& eventsPublisher, Options options)
    : m_ioc(ioc),
      m_configurator(configurator),
      m_logger(log::Root().New({"module", "proxy"})),
      m_statisticCollector(statisticCollector),
      m_extraDNS(ioc.get_executor(), options.extraDnsPort, options.splitLimits),
      m_filtered(options.filteredUpstream),
      m_split(options.splitUpstream),
      m_network(options.networkUpstream),
      m_eventsPublisher(eventsPublisher),
      m_options(options),
      m_cache(options.cacheSize, options.cacheClock)
{
    if (!m_filtered)
        m_filtered = MakeDnsCryptUpstream(ioc.get_executor(), options.dnsCryptTimeout,
                                          [&configurator] { return configurator.DNSCryptStamp(); }, kOwnServerLabel);
    if (!m_split) m_split = MakePlainDnsUpstream(m_extraDNS);
    if (!m_network) m_network = options.splitUpstream ? MakePlainDnsUpstream(m_extraDNS) : m_split;
    platform::DatagramSocket::Handlers handlers;
    handlers.datagram = [this](const platform::DatagramSocket::Received& datagram) {
        if (datagram.truncated) {
            // Longer than any query we take over UDP: its cut copy is no message.
            m_statisticCollector.IncTotalRequests();
            m_logger.Error("parse dns query", {"error", "datagram longer than 2048 bytes", "address",
                                               detail::endpointText(*datagram.from)});
            return;
        }
        handleQuery(*datagram.from, nullptr, datagram.bytes);
    };
    // A failed read is not examined: it hands on an empty datagram, which is counted and logged.
    handlers.readError = [this](const boost::system::error_code&) { handleQuery(udp::endpoint{}, nullptr, {}); };
    handlers.sendError = [this](std::uint64_t, const boost::system::error_code& ec) {
        m_logger.Error("sending response", {"error", ec.message()});
    };
    m_udp = std::make_shared<platform::DatagramSocket>(
        std::move(socket), std::make_shared<platform::DatagramBuffers>(kReceiveBufferSize), std::move(handlers));
}

Proxy::~Proxy()
{
    m_udp->Close();
}

Result<std::shared_ptr<Proxy>> Proxy::New(asio::io_context& ioc, const std::string& listenAddress,
                                          IConfigurator& configurator, IStatisticCollector& statisticCollector,
                                          events::EventsPublisher& eventsPublisher)
{
    return New(ioc, listenAddress, configurator, statisticCollector, eventsPublisher, Options{});
}

Result<std::shared_ptr<Proxy>> Proxy::New(asio::io_context& ioc, const std::string& listenAddress,
                                          IConfigurator& configurator, IStatisticCollector& statisticCollector,
                                          events::EventsPublisher& eventsPublisher, Options options)
{
    auto endpoint = resolveListenAddress(ioc, listenAddress);
    if (!endpoint) return endpoint.GetError();
    // With port 0 the TCP listener takes the port the kernel gave the UDP socket, which TCP may
    // already use: a few other ports are tried.
    const int attempts = endpoint->port() == 0 ? 20 : 1;
    std::shared_ptr<Proxy> proxy;
    Result<std::shared_ptr<TcpListener>> tcp = Error("no attempt");
    for (int attempt = 0; attempt < attempts && !tcp; ++attempt) {
        udp::socket socket(ioc);
        boost::system::error_code ec;
        socket.open(endpoint->protocol(), ec);
        if (!ec) socket.bind(*endpoint, ec);
        if (ec) return Error("listen udp " + detail::endpointText(*endpoint) + ": bind: " + ec.message());
        (void)platform::EnlargeReceiveBuffer(socket, kListenReceiveBuffer);

        proxy =
            std::make_shared<Proxy>(ioc, std::move(socket), configurator, statisticCollector, eventsPublisher, options);
        const auto bound = proxy->LocalEndpoint();
        std::weak_ptr<Proxy> forTcp = proxy;
        tcp = TcpListener::New(
            ioc, {bound.address(), bound.port()},
            [forTcp](const std::shared_ptr<TcpSession>& session, std::span<const std::uint8_t> frame) {
                if (const auto self = forTcp.lock()) self->handleQuery(udp::endpoint{}, session, frame);
            },
            options.tcpLimits);
    }
    if (!tcp) return tcp.GetError();
    proxy->m_tcp = std::move(*tcp);
    std::weak_ptr<Proxy> weak = proxy;
    // Only changes that alter answers reach the proxy: the next query must see them, so the cache
    // empties. Rules and lists are compiled here, on the setter's thread, not on the next query.
    configurator.SubscribeToChanges(structs::kAnswerFields, [weak](structs::ConfigFields changed) {
        const auto self = weak.lock();
        if (!self) return;
        if (changed.Has(structs::ConfigField::ExtraDnsServers)) {
            const auto rules = self->m_configurator.ExtraDnsServersConfiguration();
            self->m_statisticCollector.ClearNonExisted(rules ? *rules : structs::ExtraDnsServersConfiguration{});
            (void)self->m_rules.Get(rules);
        }
        if (changed.Has(structs::ConfigField::UserLists)) (void)self->m_userLists.Get(self->m_configurator.UserLists());
        self->m_cache.Clear();
    });
    return proxy;
}

udp::endpoint Proxy::LocalEndpoint() const
{
    boost::system::error_code ec;
    return m_udp->Socket().local_endpoint(ec);
}

void Proxy::Run()
{
    asio::post(m_ioc, [self = shared_from_this()] {
        if (self->m_stopping) return;
        self->m_logger.Info("Listening for DNS queries", {"address", detail::endpointText(self->LocalEndpoint())});
        self->m_udp->StartReceiving(self);
    });
    if (m_tcp) m_tcp->Run();
}

void Proxy::Stop()
{
    m_stopping = true;
    if (m_tcp) m_tcp->Stop();
    m_udp->StopReceiving();
}

void Proxy::handleQuery(const udp::endpoint& sender, const std::shared_ptr<TcpSession>& session,
                        std::span<const std::uint8_t> request)
{
    if (session) {
        boost::system::error_code ec;
        const auto peer = session->RemoteEndpoint(ec);
        m_logger.Info("new query",
                      {"address", detail::endpointText({peer.address(), peer.port()}), "transport", "tcp"});
    } else {
        m_logger.Info("new query", {"address", detail::endpointText(sender)});
    }
    m_statisticCollector.IncTotalRequests();

    auto parsed = dns::ParseQuery(request);
    if (!parsed) {
        m_logger.Error("parse dns query", {"error", parsed.GetError()});
        if (session) session->Close(); // no DNS message: the connection is not one
        return;
    }
    if (parsed->questionError) log::Root().Warn("parse dns query", {"error", *parsed->questionError});
    if (session && !parsed->valid) {
        // A stream that carries no DNS message is not one: that connection ends.
        m_logger.Error("parse dns query", {"error", "garbage over tcp"});
        session->Close();
        return;
    }
    if (m_logger.Enabled(log::Level::Debug)) m_logger.Debug("dns query", {"domains", parsed->names});

    auto query = std::make_shared<Query>(m_inFlight, std::move(*parsed));
    query->sender = sender;
    if (session) query->tcp.emplace(session);
    const auto now = std::chrono::steady_clock::now();
    query->deadline = now + m_options.queryTimeout;
    query->received = now;
    const std::vector<std::string>& names = query->asked.names;
    if (!names.empty() && IsCanaryName(names.front()) && m_options.protectionOn && m_options.protectionOn()) {
        LowerCaseName(names.front(), m_lowerName);
        const auto lists = m_userLists.Get(m_configurator.UserLists());
        if (lists->Match(m_lowerName).verdict != ListVerdict::Allow) {
            answerCanary(*query, m_lowerName);
            return;
        }
    }
    // The compiled rules stay alive for the whole query, so the matching rule is not copied.
    query->compiled = m_rules.Get(m_configurator.ExtraDnsServersConfiguration());
    query->rule = query->compiled->Find(names);
    if (!query->rule && m_options.localNetwork && !names.empty()) {
        // A VPN's supplemental resolvers: automatic split-DNS rules after the user's.
        const auto& network = localNetwork(now);
        if (!network->supplemental.empty()) {
            LowerCaseName(names.front(), m_lowerName);
            if ((query->rule = FindSupplemental(network->supplemental, m_lowerName))) query->automatic = network;
        }
    }
    if (!query->rule && m_loginActive.load(std::memory_order_relaxed)) {
        if (now >= m_loginUntil)
            endNetworkLogin("time limit reached");
        else if (m_options.strictMode && m_options.strictMode())
            endNetworkLogin("strict mode");
    }
    // The user's lists come right after the split-DNS rules: a blocked name is answered here, also
    // one of the local network; an allowed one only changes the filtered road.
    if (!query->rule && !names.empty()) {
        const auto lists = m_userLists.Get(m_configurator.UserLists());
        if (!lists->Empty()) {
            LowerCaseName(names.front(), m_lowerName);
            const auto match = lists->Match(m_lowerName);
            if (match.verdict == ListVerdict::Block) {
                answerBlockedByUser(*query, m_lowerName);
                return;
            }
            query->allowed = match.verdict == ListVerdict::Allow;
        }
    }

    if (!query->rule) {
        const auto& network = localNetwork(now);
        for (const auto& name : names) {
            if (!IsLocalNetworkName(name, network->searchDomains)) continue;
            query->local = network;
            break;
        }
        if (query->local && query->local->servers.empty()) {
            if (m_logger.Enabled(log::Level::Debug))
                m_logger.Debug("no network DNS for a local name", {"domains", names});
            answer(*query, dns::ErrorReply(query->asked, dns::kRcodeNxDomain), kNetworkServerLabel, false, Road::Local);
            return;
        }
    }

    if (m_cache.Enabled()) {
        const auto road = query->rule    ? AnswerCache::Road::Split
                          : query->local ? AnswerCache::Road::Local
                                         : AnswerCache::Road::Filtered;
        query->key = AnswerCache::KeyOf(query->asked, road);
        if (query->key) {
            // Read before the lookup, so that a change made meanwhile keeps this answer out.
            query->generation = m_cache.Generation();
            if (auto hit = m_cache.Lookup(*query->key, request)) {
                if (m_logger.Enabled(log::Level::Debug)) m_logger.Debug("answered from cache", {"domains", names});
                answer(*query, std::move(hit->reply), hit->server, hit->blocked && !query->rule && !query->local,
                       Road::Cache);
                return;
            }
            // A UDP and a TCP asker do not share: a reply cut for one is not whole for the other.
            query->sharedKey = query->key->bytes;
            if (session) query->sharedKey.push_back('T');
            auto& shared = m_shared[query->sharedKey];
            if (shared && shared->generation == query->generation) {
                // The same question is on its way upstream: wait for that answer.
                query->keepRequest();
                shared->followers.push_back(std::move(query));
                return;
            }
            shared = std::make_shared<Shared>();
            shared->generation = query->generation;
            query->shared = shared;
        }
    }
    query->keepRequest();
    if (!query->rule && !query->local && m_loginActive.load(std::memory_order_relaxed) && m_options.localNetwork) {
        // Behind a login page: the network's own DNS answers, unfiltered and not kept.
        leaveShared(*query);
        query->key.reset();
        query->local = m_options.localNetwork->Current();
    }
    resolve(std::move(query));
}

const std::shared_ptr<const LocalNetwork>& Proxy::localNetwork(std::chrono::steady_clock::time_point now)
{
    static const auto none = std::make_shared<const LocalNetwork>();
    // The network's snapshot is taken again at most once a second, not under a lock per query.
    if (m_options.localNetwork && (!m_localSnapshot || now - m_localSnapshotAt >= std::chrono::seconds(1))) {
        m_localSnapshot = m_options.localNetwork->Current();
        m_localSnapshotAt = now;
    }
    return m_localSnapshot ? m_localSnapshot : none;
}

const structs::ExtraDnsServer* FindSupplemental(const std::vector<structs::ExtraDnsServer>& rules,
                                                std::string_view lowerName)
{
    const structs::ExtraDnsServer* best = nullptr;
    for (const auto& rule : rules) {
        const std::string_view domain = rule.Domain;
        if (domain.empty() || (best && best->Domain.size() >= domain.size())) continue;
        const bool below = lowerName.size() > domain.size() && lowerName.ends_with(domain) &&
                           lowerName[lowerName.size() - domain.size() - 1] == '.';
        if (lowerName == domain || below) best = &rule;
    }
    return best;
}

void Proxy::leaveShared(Query& query)
{
    if (!query.shared) return;
    if (const auto it = m_shared.find(query.sharedKey); it != m_shared.end() && it->second == query.shared)
        m_shared.erase(it);
    query.shared.reset();
}

void Proxy::resolve(std::shared_ptr<Query> query)
{
    const std::span<const std::uint8_t> request = query->request;
    bool started = false;
    if (query->rule || query->local) {
        IUpstream& upstream = query->rule ? *m_split : *m_network;
        started = upstream.Exchange(
            {request, query->rule ? query->rule->DnsServers : query->local->servers, query->deadline,
             query->tcp.has_value(), &query->asked},
            [this, query](Result<UpstreamReply> resolved) { finishQuery(query, std::move(resolved)); });
    } else {
        auto prepared = filteredRequest(query->allowed, query->asked);
        if (!prepared) {
            // Finished as a failed exchange would be: after this query's handling, not within it.
            asio::post(m_ioc, [self = shared_from_this(), query, error = prepared.GetError()] {
                self->finishQuery(query, error, kOwnServerLabel);
            });
            return;
        }
        started = m_filtered->Exchange(
            {*prepared, {}, query->deadline, query->tcp.has_value()},
            [self = shared_from_this(), query](Result<UpstreamReply> resolved) {
                self->finishQuery(query, self->inspectFiltered(query.get(), std::move(resolved)), kOwnServerLabel);
            });
    }
    // Dropped (too much work in flight; counted and logged by the upstream): nobody else can be
    // waiting for it yet.
    if (!started) leaveShared(*query);
}

void Proxy::finishQuery(const std::shared_ptr<Query>& query, Result<UpstreamReply> resolved)
{
    if (!resolved)
        finishQuery(query, resolved.GetError(), {});
    else
        finishQuery(query, std::move(resolved->data), std::move(resolved->host));
}

void Proxy::finishQuery(const std::shared_ptr<Query>& query, Result<std::vector<std::uint8_t>> resolved,
                        std::string server)
{
    std::vector<std::shared_ptr<Query>> followers;
    if (query->shared) {
        followers = std::move(query->shared->followers);
        leaveShared(*query);
    }
    const bool filtered = !query->rule && !query->local;
    if (filtered) {
        if (resolved)
            m_filteredFailingSince.reset();
        else if (!m_filteredFailingSince)
            m_filteredFailingSince = std::chrono::steady_clock::now();
    }
    if (!resolved && filtered && followers.empty()) {
        if (answerStale(*query) || tryNetworkLogin(query)) return;
    }
    if (!resolved) {
        const auto fail = [this, &resolved](const Query& q) {
            if (q.rule)
                m_logger.Error("resolve dns", {"error", resolved.GetError(), "externalDNS", detail::ruleText(*q.rule),
                                               "domains", q.asked.names});
            else
                m_logger.Error("resolve dns",
                               {"error", resolved.GetError(), "externalDNS", nullptr, "domains", q.asked.names});
        };
        // The network's own DNS that answers garbage, loops on TC or is silent ends in SERVFAIL.
        const auto servFail = [this](const Query& q) {
            if (q.local) answer(q, dns::ServFail(q.asked), kNetworkServerLabel, false);
        };
        if (!answerStale(*query)) {
            fail(*query);
            servFail(*query);
        }
        for (const auto& follower : followers) {
            if (answerStale(*follower)) continue;
            fail(*follower);
            servFail(*follower);
        }
        return;
    }

    auto& reply = *resolved;
    // Checked and stripped of the first asker's cookie once for every follower; null when it
    // does not answer their question.
    std::shared_ptr<const std::vector<std::uint8_t>> shared;
    if (!followers.empty()) {
        std::optional<std::vector<std::uint8_t>> shareable;
        (void)m_cache.StoreAndShare(*query->key, reply, server, query->generation, shareable);
        if (shareable) shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*shareable));
    } else if (query->key) {
        (void)m_cache.Store(*query->key, reply, server, query->generation);
    }
    // A fresh filtered reply was analysed by inspectFiltered; the shared copies count again.
    answer(*query, std::move(reply), server, false);
    if (!followers.empty()) {
        auto waiting = std::make_shared<Shared>();
        waiting->followers = std::move(followers);
        answerFollowers(query, std::move(shared), std::make_shared<std::string>(std::move(server)), std::move(waiting),
                        0);
    }
}

void Proxy::answerFollowers(std::shared_ptr<Query> leader, std::shared_ptr<const std::vector<std::uint8_t>> reply,
                            std::shared_ptr<std::string> server, std::shared_ptr<Shared> waiting, std::size_t from)
{
    auto& followers = waiting->followers;
    const std::size_t end = std::min(followers.size(), from + kFollowerBatch);
    for (std::size_t i = from; i < end; ++i) {
        auto& follower = followers[i];
        const Query& q = *follower;
        if (auto copy = reply ? AnswerCache::ForAsker(*leader->key, *reply, q.asked.bytes) : std::nullopt) {
            answer(q, std::move(*copy), *server, !q.rule && !q.local);
        } else {
            // The reply does not answer the question as asked. Asking again for every waiter
            // would send a burst upstream that the per-server bound then drops.
            answer(q, dns::ServFail(q.asked), *server, !q.rule && !q.local);
        }
        follower.reset(); // answered: its in-flight token goes
    }
    if (end == followers.size()) return;
    // The rest in later turns of the event loop: the receive loop reads meanwhile, so the
    // socket's queue does not overflow while thousands of copies are cut and sent.
    asio::post(m_ioc, [self = shared_from_this(), leader = std::move(leader), reply = std::move(reply),
                       server = std::move(server), waiting = std::move(waiting), end]() mutable {
        self->answerFollowers(std::move(leader), std::move(reply), std::move(server), std::move(waiting), end);
    });
}

void Proxy::answerBlockedByUser(const Query& query, std::string_view name)
{
    auto reply = dns::BlockedAnswer(query.asked, kUserBlockTtl);
    if (!reply) {
        m_logger.Error("resolve dns", {"error", reply.GetError().Wrap("answer blocked name"), "externalDNS", nullptr,
                                       "domains", query.asked.names});
        return;
    }
    m_statisticCollector.IncBlockedRequests();
    m_statisticCollector.IncUserBlock();
    static const std::vector<std::string> kUserReason{"user"};
    m_statisticCollector.RecordBlocked(name, kUserReason);

    publishResolved(dns::AnalyzeAnswer(*reply).query, "blocked", kOwnServerLabel);
    query.blocked = true;
    if (m_options.queryRecorder) query.reasons = kUserReason;
    recordAnswer(query, *reply, Road::User);
    // A few records at most: it fits any asker as it is.
    send(query, std::move(*reply));
}

void Proxy::answerCanary(const Query& query, std::string_view name)
{
    auto reply = dns::ErrorReply(query.asked, dns::kRcodeNxDomain);
    m_statisticCollector.IncBlockedRequests();
    m_statisticCollector.IncCanaryBlock();
    static const std::vector<std::string> kCanaryReason{"canary"};
    m_statisticCollector.RecordBlocked(name, kCanaryReason);
    m_logger.Info("answer canary name", {"domain", name});
    publishResolved(query.asked.names.front() + ".", "NXDOMAIN", kOwnServerLabel);
    query.blocked = true;
    if (m_options.queryRecorder) query.reasons = kCanaryReason;
    recordAnswer(query, reply, Road::Canary);
    send(query, std::move(reply));
}

void Proxy::publishResolved(const std::string& query, const std::string& answer, const std::string& server)
{
    m_logger.Info("resolve", {"query", query, "answer", answer, "server", server});
    if (m_eventsPublisher.Wanted()) {
        // Built once and handed over as a pointer: subscribers format it off this thread.
        auto event = std::make_shared<structs::Event>();
        event->Module = "proxy";
        event->Level = "Info";
        event->Message = "resolve";
        event->Info.emplace("answer", answer);
        event->Info.emplace("query", query);
        event->Info.emplace("server", server);
        m_eventsPublisher.Publish(std::move(event));
    }
}

void Proxy::analyzeFiltered(const Query& query, const dns::ReplyInfo& info, std::span<const std::uint8_t> reply)
{
    auto analysis = detail::analyzeDNSCryptResponse(info, reply, m_statisticCollector, m_logger);
    query.blocked = analysis.blocked;
    if (m_options.queryRecorder) query.reasons = analysis.reasons;
    if (!analysis.blocked || query.asked.names.empty()) return;
    std::string name;
    LowerCaseName(query.asked.names.front(), name);
    m_statisticCollector.RecordBlocked(name, analysis.reasons);
}

void Proxy::answer(const Query& query, std::vector<std::uint8_t> reply, const std::string& server, bool analyze,
                   std::optional<Road> road)
{
    // One parse serves the analysis and the published summary; a reply that does not parse has neither.
    const auto parsed = dns::Parse(reply);
    if (analyze && parsed) analyzeFiltered(query, dns::InspectReply(*parsed), reply);
    if (query.local) {
        // Answered by the network's own DNS: neither the filtering resolver nor a user's rule.
    } else if (!query.rule || IsOwnExtraDnsServer(*query.rule)) {
        m_statisticCollector.IncOwnDNS();
    } else {
        m_statisticCollector.IncExternalDNS(*query.rule);
    }

    const auto summary = parsed ? dns::AnalyzeAnswer(*parsed) : dns::AnswerSummary{};
    publishResolved(summary.query, summary.answer, server);
    const std::size_t limit = query.tcp ? dns::kMaxMessageSize : query.asked.UdpLimit();
    if (const auto fitted = dns::FitReply(reply, query.asked.edns, limit); !fitted && reply.size() > limit) {
        // Too large and not a message we can cut: the asker learns that resolution failed.
        m_logger.Error("fit reply", {"error", fitted.GetError()});
        reply = dns::ServFail(query.asked);
    }
    recordAnswer(query, reply, road ? *road : query.rule ? Road::Split : query.local ? Road::Local : Road::Filtered);
    send(query, std::move(reply));
}

void Proxy::recordAnswer(const Query& query, std::span<const std::uint8_t> reply, Road road)
{
    if (!m_options.queryRecorder || query.asked.names.empty()) return;
    const auto header = dns::ParseHeader(reply);
    AnsweredQuery answered;
    answered.name = query.asked.names.front();
    answered.type = query.asked.qtype;
    answered.road = road;
    answered.blocked = query.blocked;
    answered.reasons = query.reasons;
    answered.rcode = header ? header->Rcode() : dns::kRcodeServFail;
    answered.latency =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - query.received);
    m_options.queryRecorder->Record(answered);
}

Proxy::NetworkLoginStatus Proxy::NetworkLogin() const
{
    if (!m_loginActive.load()) return {};
    return {true, m_loginUntilUnix.load()};
}

bool Proxy::tryNetworkLogin(const std::shared_ptr<Query>& query)
{
    if (m_loginTrying || m_loginActive || !m_options.localNetwork || !m_options.protectionOn ||
        !m_filteredFailingSince ||
        std::chrono::steady_clock::now() - *m_filteredFailingSince < m_options.loginFailFor ||
        !m_options.protectionOn() || (m_options.strictMode && m_options.strictMode()))
        return false;
    auto network = m_options.localNetwork->Current();
    if (!network || network->servers.empty()) return false;
    if (m_loginGeneration && *m_loginGeneration == network->generation) return false; // used on this network
    // This query finds out whether the network's own DNS answers; unfiltered, never kept.
    m_loginTrying = true;
    query->key.reset();
    const auto generation = network->generation;
    query->local = std::move(network);
    const bool started = m_network->Exchange({query->request, query->local->servers,
                                              std::chrono::steady_clock::now() + m_options.queryTimeout,
                                              query->tcp.has_value(), &query->asked},
                                             [this, query, generation](Result<UpstreamReply> resolved) {
                                                 m_loginTrying = false;
                                                 if (resolved) startNetworkLogin(generation);
                                                 finishQuery(query, std::move(resolved));
                                             });
    if (!started) {
        m_loginTrying = false;
        return false;
    }
    return true;
}

void Proxy::startNetworkLogin(std::uint64_t generation)
{
    if (m_loginActive) return;
    m_loginGeneration = generation;
    m_loginUntil = std::chrono::steady_clock::now() + m_options.loginMaxActive;
    const auto until = std::chrono::system_clock::now() + m_options.loginMaxActive;
    m_loginUntilUnix = std::chrono::duration_cast<std::chrono::seconds>(until.time_since_epoch()).count();
    m_loginActive = true;
    m_logger.Warn(
        "network login fallback started",
        {"reason", "the filtering resolver does not answer, the network's DNS does", "until", m_loginUntilUnix.load()});
    asio::co_spawn(m_ioc, probeResolver(), log::LogEscaped(m_logger, "probe resolver"));
}

void Proxy::endNetworkLogin(const char* reason)
{
    if (!m_loginActive) return;
    m_loginActive = false;
    m_loginUntilUnix = 0;
    m_filteredFailingSince.reset();
    m_logger.Warn("network login fallback ended", {"reason", reason});
}

awaitable<void> Proxy::probeResolver()
{
    const auto self = shared_from_this();
    asio::steady_timer timer(m_ioc);
    std::uint16_t id = 0;
    while (m_loginActive && !m_stopping) {
        timer.expires_after(m_options.loginProbeEvery);
        (void)co_await timer.async_wait(kUseAwaitable);
        if (!m_loginActive || m_stopping) co_return;
        if (std::chrono::steady_clock::now() >= m_loginUntil) {
            endNetworkLogin("time limit reached");
            co_return;
        }
        auto probe = dns::BuildQuery(++id, ".", dns::kTypeNS, 1232);
        if (!probe) co_return;
        auto answered = co_await askFiltered(*probe);
        if (answered) {
            endNetworkLogin("the filtering resolver answers");
            co_return;
        }
    }
}

bool Proxy::answerStale(const Query& query)
{
    if (!query.key) return false;
    auto hit = m_cache.LookupStale(*query.key, query.asked.bytes);
    if (!hit) return false;
    if (m_logger.Enabled(log::Level::Debug))
        m_logger.Debug("answered from stale cache", {"domains", query.asked.names});
    answer(query, std::move(hit->reply), hit->server, hit->blocked && !query.rule && !query.local, Road::Stale);
    return true;
}

void Proxy::send(const Query& query, std::vector<std::uint8_t> reply)
{
    if (query.tcp)
        query.tcp->Session().Send(std::move(reply));
    else
        m_udp->Send(reply, &query.sender);
}

Result<std::vector<std::uint8_t>> Proxy::filteredRequest(bool allowed, const dns::Query& asked)
{
    std::uint8_t filterByte = 0;
    std::optional<std::uint8_t> continentMask;
    std::vector<std::string> continents;
    if (allowed) {
        continentMask = 0;
    } else {
        filterByte = structs::BitMask(m_configurator.Filters());
        const auto regions = m_configurator.RegionsConfiguration();
        continents = constants::Continents(regions ? *regions : structs::RegionsConfiguration{});
        if (!continents.empty()) continentMask = constants::ContinentsMask(continents);
    }

    auto query = dns::PrepareFilteredQuery(asked, filterByte, continentMask);
    if (!query) return query.GetError().Wrap("unpack dns message");
    if (continentMask && m_logger.Enabled(log::Level::Debug)) m_logger.Debug("regions", {"continents", continents, "bits", *continentMask});
    return std::move(*query);
}

Result<std::vector<std::uint8_t>> Proxy::inspectFiltered(const Query* q, Result<UpstreamReply> resolved)
{
    if (!resolved) return resolved.GetError();
    auto info = dns::InspectReply(resolved->data);
    if (!info) return info.GetError().Wrap("pack dns message");
    if (q) analyzeFiltered(*q, *info, resolved->data);
    return std::move(resolved->data);
}

awaitable<Result<std::vector<std::uint8_t>>> Proxy::askFiltered(std::span<const std::uint8_t> request)
{
    auto parsed = dns::ParseQuery(request);
    if (!parsed) co_return parsed.GetError().Wrap("unpack dns message");
    auto prepared = filteredRequest(false, *parsed);
    if (!prepared) co_return prepared.GetError();
    auto outcome = co_await Ask(*m_filtered,
                                {*prepared, {}, std::chrono::steady_clock::now() + m_options.dnsCryptTimeout, false},
                                m_ioc.get_executor(), "the filtering resolver is not asked",
                                "the filtering resolver did not answer");
    co_return inspectFiltered(nullptr, std::move(outcome));
}

detail::BlockAnalysis detail::analyzeDNSCryptResponse(const dns::ReplyInfo& reply,
                                                      std::span<const std::uint8_t> replyBytes,
                                                      IStatisticCollector& statistic, const log::Logger& logger)
{
    BlockAnalysis analysis;
    if (!reply.firstAnswerIsHinfo) return analysis;
    analysis.blocked = true;
    statistic.IncBlockedRequests();
    if (!reply.hasAdditional || !reply.firstAdditionalIsOpt) return analysis;

    bool counted = false;
    for (const auto& [code, data] : reply.firstOptOptions) {
        if (code == dns::kOptionFilters) {
            if (data.size() != 1) {
                logger.Warn("parse filters OpData in response", {"error", "OpData is empty"});
                continue;
            }
            // One reason per option, the strongest first.
            const auto filters = structs::FiltersFromMask(data[0]);
            if (filters.Basic) {
                statistic.IncBasicFilterBlock();
                analysis.reasons.emplace_back("basic");
            } else if (filters.Family) {
                statistic.IncFamilyFilterBlock();
                analysis.reasons.emplace_back("family");
            } else if (filters.Media) {
                statistic.IncMediaFilterBlock();
                analysis.reasons.emplace_back("media");
            } else {
                continue;
            }
            counted = true;
        } else if (code == dns::kOptionContinents) {
            if (data.size() != 1) continue;
            const auto region = constants::ContinentFromUint8(data[0]);
            if (!region) {
                logger.Error("can't load continent from response", {"mask", data[0]});
                continue;
            }
            statistic.IncGeoBlock(*region);
            analysis.reasons.push_back(region->Name);
            counted = true;
        }
    }
    if (!counted)
        logger.Error("response doesn't contain information about restriction", {"answer", dns::Presentation(replyBytes)});
    return analysis;
}

}  // namespace velnord::proxy
