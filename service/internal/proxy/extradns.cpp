#include "proxy/extradns.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sodium.h>

#include "dns/message.h"
#include "dns/query.h"
#include "dns/tcp_exchange.h"
#include "log/log.h"
#include "platform/datagram_socket.h"

namespace velnord::proxy {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxAnswerSize = dns::kMaxMessageSize;
// Replies are read eight at a time into buffers shared by every socket of the controller (all
// run on the one DNS thread and hand each reply on before the next read).
constexpr std::size_t kReceiveBatch = 8;
// RFC 5452: each server is asked from a pool of sockets, each on its own port picked at random by
// the kernel, and a socket is replaced (a new random port) after this many queries.
constexpr std::size_t kQueriesPerSocket = 256;
constexpr std::size_t kSocketsPerServer = 8;

// Random message IDs and pool slots, drawn from libsodium 4 KiB at a time: its generator makes a
// system call per draw, which would cost two per query. Used on the DNS thread only.
std::uint16_t randomId()
{
    thread_local std::array<std::uint8_t, 4096> pool{};
    thread_local std::size_t used = pool.size();
    if (used + 2 > pool.size()) {
        randombytes_buf(pool.data(), pool.size());
        used = 0;
    }
    const auto id = static_cast<std::uint16_t>(pool[used] << 8 | pool[used + 1]);
    sodium_memzero(pool.data() + used, 2); // a drawn ID is not left lying around
    used += 2;
    return id;
}

std::string slotKey(const std::string& host, std::size_t slot)
{
    return host + '#' + std::to_string(slot);
}
constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);

}  // namespace

namespace detail {

struct Exchange;

// One server asked for one query: linked into that server's indexes while it waits.
struct Waiter {
    Exchange* exchange = nullptr;
    std::string host;
    std::shared_ptr<ServerConnection> conn;  // set while linked
    std::size_t slot = 0;                    // which socket of the host's pool
    std::uint16_t id = 0;                    // the random ID the server was asked with
};

using DeadlineMap = std::multimap<Clock::time_point, std::shared_ptr<Exchange>>;

// One query in flight: its servers, its deadline and who learns the outcome.
struct Exchange {
    ExtraDNSConnectionController::Done done;
    DeadlineMap::iterator deadlineIt;
    std::vector<Waiter> waiters;        // reserved up front: the indexes hold pointers into it
    std::vector<std::uint8_t> request;  // kept while a server's socket is opened or TCP is asked
    std::string key;                    // the question, see exchangeKey; the same for every server
    Clock::time_point deadline;
    std::uint16_t askerId = 0; // goes back on the reply
    bool retryTcp = false;     // a truncated reply is asked again over TCP
    bool finished = false;
};

struct ServerConnection : std::enable_shared_from_this<ServerConnection> {
    ServerConnection(std::string h, std::string k) : host(std::move(h)), mapKey(std::move(k)) {}
    ~ServerConnection()
    {
        if (socket) socket->Close();
    }
    std::string host;
    std::string mapKey; // host and pool slot
    std::shared_ptr<platform::DatagramSocket> socket; // connected to the server
    // Waiting queries by the random message ID they were sent with.
    std::unordered_map<std::uint16_t, Waiter*> byId;
    std::size_t waiting = 0;
    std::size_t sent = 0; // queries linked over the socket's life
    bool retired = false; // out of the pool: closes once nobody waits on it
    bool closed = false;

    // Links the waiter under a fresh random ID; false when none was found (never in practice:
    // at most perServer of 65,536 IDs are taken).
    bool Link(Waiter& w, std::shared_ptr<ServerConnection> self)
    {
        for (int attempt = 0; attempt < 64; ++attempt) {
            const std::uint16_t id = randomId();
            if (!byId.emplace(id, &w).second) continue;
            w.id = id;
            w.conn = std::move(self);
            ++waiting;
            ++sent;
            return true;
        }
        return false;
    }

    void Unlink(Waiter& w)
    {
        if (!w.conn) return;
        byId.erase(w.id);
        --waiting;
        if (retired && waiting == 0 && !closed) {
            closed = true;
            socket->Close();
        }
        w.conn.reset();  // may release this connection: the last statement touching it
    }

    // The query this reply answers: the one sent with its ID, when the reply's question is that
    // query's (a reply without a question, a server rejecting a malformed query, is taken on its
    // ID). A reply for another question or ID is a forgery or a stray: nobody gets it.
    Waiter* Match(std::span<const std::uint8_t> reply) const
    {
        const auto header = dns::ParseHeader(reply);
        if (!header || !header->Qr()) return nullptr;
        const auto it = byId.find(header->id);
        if (it == byId.end()) return nullptr;
        if (header->qdcount == 0) return it->second;
        return exchangeKey(reply) == it->second->exchange->key ? it->second : nullptr;
    }
};

struct ControllerCore : std::enable_shared_from_this<ControllerCore> {
    ControllerCore(asio::any_io_executor ex, std::uint16_t p, ExtraDNSConnectionController::Limits l)
        : executor(std::move(ex)),
          port(p),
          limits(l),
          logger(log::Root().New({"module", "extraDNSConnectionController"})),
          timer(executor)
    {
    }

    asio::any_io_executor executor;
    std::uint16_t port;
    ExtraDNSConnectionController::Limits limits;
    log::Logger logger;
    mutable std::mutex mutex;  // guards connections only; never held across a wait
    std::map<std::string, std::shared_ptr<ServerConnection>> connections;

    DeadlineMap deadlines;  // every query in flight, soonest deadline first
    asio::steady_timer timer;
    Clock::time_point armedFor = Clock::time_point::max();
    std::uint64_t dropped = 0;
    std::uint64_t droppedUnreported = 0;
    std::optional<Clock::time_point> lastDropReport;
    bool grown = false;  // many queries were in flight since the indexes last shrank

    // The cached socket of `host`, or null.
    std::shared_ptr<ServerConnection> cached(const std::string& key) const
    {
        std::lock_guard lock(mutex);
        const auto it = connections.find(key);
        return it != connections.end() ? it->second : nullptr;
    }
    awaitable<Result<udp::endpoint>> endpointOf(const std::string& host, Clock::time_point deadline);
    awaitable<Result<std::shared_ptr<ServerConnection>>> connection(std::string host, std::size_t slot,
                                                                    Clock::time_point deadline);
    static awaitable<void> askOverTcp(std::shared_ptr<ControllerCore> self, std::shared_ptr<Exchange> exchange,
                                      udp::endpoint server, std::string host);
    std::shared_ptr<platform::DatagramBuffers> receiveBuffers; // shared by every socket, made on first use
    void closeConnection(const std::string& key, const std::shared_ptr<ServerConnection>& only, const Error& why);
    static awaitable<void> connectAndSend(std::shared_ptr<ControllerCore> self, std::shared_ptr<Exchange> exchange,
                                          std::size_t index);

    bool start(std::span<const std::string> hosts, std::span<const std::uint8_t> request, const dns::Query* parsed,
               Clock::time_point deadline, bool retryTcp, ExtraDNSConnectionController::Done done);
    void unlink(Waiter& waiter)
    {
        if (waiter.conn) waiter.conn->Unlink(waiter);
    }
    // Queries in flight per server, from Start to their end (over every socket of the pool).
    std::unordered_map<std::string, std::size_t> waitingByHost;
    void release(Exchange& exchange)
    {
        for (const auto& waiter : exchange.waiters)
            if (const auto it = waitingByHost.find(waiter.host); it != waitingByHost.end() && --it->second == 0)
                waitingByHost.erase(it);
    }
    void send(Waiter& waiter, const std::shared_ptr<ServerConnection>& conn, std::span<const std::uint8_t> request);
    void deliver(ServerConnection& conn, std::span<const std::uint8_t> reply);
    void finish(Exchange& exchange, Result<ExtraDnsResult> outcome);
    void arm(Clock::time_point when);
    void expire();
    void countDrop();
    void abandonAll();
};

awaitable<Result<udp::endpoint>> ControllerCore::endpointOf(const std::string& host, Clock::time_point deadline)
{
    std::string literal = host;
    if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']') literal = literal.substr(1, literal.size() - 2);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(literal, ec);
    if (!ec) co_return udp::endpoint(address, port);
    if (host.empty()) co_return Error("dial udp :" + std::to_string(port) + ": missing address");

    using namespace asio::experimental::awaitable_operators;
    udp::resolver resolver(executor);
    asio::steady_timer limit(executor, deadline);
    auto outcome = co_await (resolver.async_resolve(host, std::to_string(port), kUseAwaitable) ||
                             limit.async_wait(kUseAwaitable));
    if (outcome.index() == 1) co_return Error("lookup " + host + ": i/o timeout");
    auto [rerr, results] = std::get<0>(std::move(outcome));
    if (rerr) co_return Error("lookup " + host + ": " + rerr.message());
    std::optional<udp::endpoint> chosen;
    for (const auto& entry : results) {
        if (!chosen || (entry.endpoint().address().is_v4() && !chosen->address().is_v4())) chosen = entry.endpoint();
    }
    if (!chosen) co_return Error("lookup " + host + ": no such host");
    co_return *chosen;
}

awaitable<Result<std::shared_ptr<ServerConnection>>> ControllerCore::connection(std::string host, std::size_t slot,
                                                                                Clock::time_point deadline)
{
    const std::string key = slotKey(host, slot);
    {
        std::lock_guard lock(mutex);
        if (const auto it = connections.find(key); it != connections.end()) co_return it->second;
    }
    logger.Info("create connection to extra DNS server", {"host", host});
    auto endpoint = co_await endpointOf(host, deadline);
    if (!endpoint) co_return endpoint.GetError();

    udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(endpoint->protocol(), ec);
    if (!ec) socket.connect(*endpoint, ec);  // UDP: sets the peer, sends nothing
    if (ec) co_return Error("dial udp " + endpoint->address().to_string() + ": " + ec.message());

    std::lock_guard lock(mutex);
    // A host name is looked up without the lock, so another query may have won the race.
    if (const auto it = connections.find(key); it != connections.end()) co_return it->second;
    auto conn = std::make_shared<ServerConnection>(host, key);
    if (!receiveBuffers) receiveBuffers = std::make_shared<platform::DatagramBuffers>(kMaxAnswerSize, kReceiveBatch);
    // The handlers run only while the socket is open: the connection is then held by the map or
    // by a waiting query, and the receive loop holds it and the controller besides.
    platform::DatagramSocket::Handlers handlers;
    ServerConnection* const raw = conn.get();
    handlers.datagram = [this, raw](const platform::DatagramSocket::Received& datagram) {
        if (!datagram.truncated) deliver(*raw, datagram.bytes);
    };
    handlers.readError = [this, raw](const boost::system::error_code& error) {
        // Also an ICMP "port unreachable" reported on the connected socket.
        closeConnection(raw->mapKey, raw->shared_from_this(), Error(error.message()));
    };
    handlers.sendError = [this, raw](std::uint64_t, const boost::system::error_code& error) {
        logger.Error("send udp request", {"error", error.message()});
        closeConnection(raw->mapKey, raw->shared_from_this(), Error("use of closed network connection"));
    };
    conn->socket = std::make_shared<platform::DatagramSocket>(std::move(socket), receiveBuffers, std::move(handlers));
    connections.emplace(key, conn);
    conn->socket->StartReceiving(std::make_shared<std::pair<std::shared_ptr<ControllerCore>, std::shared_ptr<ServerConnection>>>(
        shared_from_this(), conn));
    co_return conn;
}

void ControllerCore::closeConnection(const std::string& key, const std::shared_ptr<ServerConnection>& only,
                                     const Error& why)
{
    std::shared_ptr<ServerConnection> conn = only;
    {
        std::lock_guard lock(mutex);
        const auto it = connections.find(key);
        if (it != connections.end() && (!only || it->second == only)) {
            conn = it->second;
            connections.erase(it);
        }
    }
    if (!conn || conn->closed) return;
    conn->closed = true;
    conn->socket->Close();
    // Every query waiting on this socket loses this server; it still waits for its others.
    while (!conn->byId.empty()) {
        Waiter* waiter = conn->byId.begin()->second;
        unlink(*waiter);
        logger.Error("read udp answer", {"error", why});
    }
}

void ControllerCore::deliver(ServerConnection& conn, std::span<const std::uint8_t> reply)
{
    Waiter* waiter = conn.Match(reply);
    if (!waiter) return;  // nobody asked this: dropped
    Exchange& exchange = *waiter->exchange;
    if (exchange.retryTcp && dns::Truncated(reply)) {
        // The whole answer is wanted: this server is asked again over TCP, the others no longer.
        boost::system::error_code ec;
        const auto server = conn.socket->Socket().remote_endpoint(ec);
        if (ec) return; // the socket is going away: the other servers or the deadline decide
        for (auto& other : exchange.waiters)
            if (other.conn) unlink(other);
        asio::co_spawn(executor, askOverTcp(shared_from_this(), exchange.deadlineIt->second, server, conn.host),
                       log::LogEscaped(logger, "ask extra DNS server over tcp"));
        return;
    }
    std::vector<std::uint8_t> bytes(reply.begin(), reply.end());
    (void)dns::SetMessageId(bytes, exchange.askerId); // Match took only replies with a header
    finish(exchange, ExtraDnsResult{std::move(bytes), conn.host});
}

awaitable<void> ControllerCore::askOverTcp(std::shared_ptr<ControllerCore> self, std::shared_ptr<Exchange> exchange,
                                           udp::endpoint server, std::string host)
{
    const auto fail = [&](const std::string& what) {
        self->logger.Error("read tcp answer", {"error", what, "host", host});
        self->finish(*exchange, Error("read tcp answer: " + what));
    };
    if (exchange->finished || exchange->request.size() < dns::kHeaderSize) co_return;
    std::vector<std::uint8_t> request = exchange->request;
    const std::uint16_t id = randomId();
    (void)dns::SetMessageId(request, id);

    // The exchange's deadline also fails the exchange by itself (expire).
    auto reply = co_await dns::ExchangeOverTcp({server.address(), server.port()}, request, exchange->deadline);
    if (!reply) co_return fail(reply.GetError().Text());
    const auto header = dns::ParseHeader(*reply);
    if (!header || !header->Qr() || header->id != id || (header->qdcount != 0 && exchangeKey(*reply) != exchange->key))
        co_return fail("reply for another question");
    if (header->Tc()) co_return fail("truncated reply over tcp");
    (void)dns::SetMessageId(*reply, exchange->askerId);
    self->finish(*exchange, ExtraDnsResult{std::move(*reply), host});
}

void ControllerCore::finish(Exchange& exchange, Result<ExtraDnsResult> outcome)
{
    if (exchange.finished) return;
    exchange.finished = true;
    release(exchange);
    for (auto& waiter : exchange.waiters)
        if (waiter.conn) unlink(waiter);
    const auto keep = exchange.deadlineIt->second;  // the map's reference goes next
    deadlines.erase(exchange.deadlineIt);
    exchange.request = {};
    auto done = std::move(exchange.done);
    if (deadlines.empty() && grown) {
        // Give the indexes' memory back after a burst.
        grown = false;
        std::lock_guard lock(mutex);
        for (auto& [host, conn] : connections)
            if (conn->waiting == 0) conn->byId.rehash(0);
    }
    done(std::move(outcome));
}

void ControllerCore::arm(Clock::time_point when)
{
    if (when >= armedFor) return;
    armedFor = when;
    timer.expires_at(when);
    timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (const auto self = weak.lock()) self->expire();
    });
}

void ControllerCore::expire()
{
    armedFor = Clock::time_point::max();
    const auto now = Clock::now();
    while (!deadlines.empty() && deadlines.begin()->first <= now) {
        const auto exchange = deadlines.begin()->second;
        for (auto& waiter : exchange->waiters)
            if (waiter.conn) logger.Error("read udp answer", {"error", "i/o timeout"});  // this query only
        finish(*exchange, Error("context deadline exceeded"));
    }
    if (!deadlines.empty()) arm(deadlines.begin()->first);
}

void ControllerCore::countDrop()
{
    ++dropped;
    ++droppedUnreported;
    const auto now = Clock::now();
    if (lastDropReport && now - *lastDropReport < std::chrono::seconds(1)) return;
    lastDropReport = now;
    logger.Warn("split dns queries dropped", {"dropped", droppedUnreported, "inFlight", deadlines.size()});
    droppedUnreported = 0;
}

bool ControllerCore::start(std::span<const std::string> hosts, std::span<const std::uint8_t> request,
                           const dns::Query* parsed, Clock::time_point deadline, bool retryTcp,
                           ExtraDNSConnectionController::Done done)
{
    if (deadlines.size() >= limits.total) {
        countDrop();
        return false;
    }
    // Servers at their bound are not asked.
    std::vector<std::tuple<std::size_t, std::shared_ptr<ServerConnection>, std::size_t>> chosen;
    chosen.reserve(hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (const auto it = waitingByHost.find(hosts[i]); it != waitingByHost.end() && it->second >= limits.perServer)
            continue;
        static_assert(65536 % kSocketsPerServer == 0, "an unbiased slot");
        const std::size_t slot = randomId() % kSocketsPerServer;
        chosen.emplace_back(i, cached(slotKey(hosts[i], slot)), slot);
    }
    if (!hosts.empty() && chosen.empty()) {
        countDrop();
        return false;
    }

    auto exchange = std::make_shared<Exchange>();
    exchange->done = std::move(done);
    exchange->deadline = deadline;
    exchange->askerId = dns::MessageId(request).value_or(0);
    exchange->retryTcp = retryTcp;
    if (retryTcp) exchange->request.assign(request.begin(), request.end());
    exchange->waiters.resize(chosen.size());
    exchange->deadlineIt = deadlines.emplace(deadline, exchange);
    if (deadlines.size() > 256) grown = true;
    arm(deadline);
    exchange->key = parsed ? exchangeKey(*parsed) : exchangeKey(request);
    bool opening = false;
    for (std::size_t n = 0; n < chosen.size(); ++n) {
        auto& waiter = exchange->waiters[n];
        const auto& [hostIndex, conn, slot] = chosen[n];
        waiter.exchange = exchange.get();
        waiter.host = hosts[hostIndex];
        waiter.slot = slot;
        ++waitingByHost[waiter.host];
        if (conn) {
            send(waiter, conn, request);
            if (exchange->finished) break;
            continue;
        }
        if (!opening && exchange->request.empty()) exchange->request.assign(request.begin(), request.end());
        opening = true;
        asio::co_spawn(executor, connectAndSend(shared_from_this(), exchange, n),
                       log::LogEscaped(logger, "ask extra DNS server"));
    }
    return true;
}

void ControllerCore::send(Waiter& waiter, const std::shared_ptr<ServerConnection>& conn,
                          std::span<const std::uint8_t> request)
{
    // Linked before the send so that a fast reply finds its query. The datagram leaves with the
    // others queued in this turn of the event loop, in one sendmmsg per server.
    if (request.size() < dns::kHeaderSize || !conn->Link(waiter, conn)) return;
    if (conn->sent >= kQueriesPerSocket && !conn->retired) {
        // The next query to this slot opens a socket on a new random port; this one closes
        // once its last query is answered.
        conn->retired = true;
        std::lock_guard lock(mutex);
        if (const auto it = connections.find(conn->mapKey); it != connections.end() && it->second == conn)
            connections.erase(it);
    }
    const auto datagram = conn->socket->Prepare(request.size());
    std::memcpy(datagram.data(), request.data(), request.size());
    (void)dns::SetMessageId(datagram, waiter.id);
}

awaitable<void> ControllerCore::connectAndSend(std::shared_ptr<ControllerCore> self, std::shared_ptr<Exchange> exchange,
                                               std::size_t index)
{
    const auto deadline = exchange->deadline;
    const std::string host = exchange->waiters[index].host;
    auto conn = co_await self->connection(host, exchange->waiters[index].slot, deadline);
    if (!conn) {
        self->logger.Error("dial udp", {"error", conn.GetError(), "host", host});
        co_return;
    }
    if (exchange->finished) co_return;
    self->send(exchange->waiters[index], *conn, exchange->request);
}

void ControllerCore::abandonAll()
{
    timer.cancel();
    auto pending = std::move(deadlines);
    deadlines.clear();
    for (auto& [when, exchange] : pending) {
        exchange->finished = true;
        release(*exchange);
        for (auto& waiter : exchange->waiters)
            if (waiter.conn) unlink(waiter);
        exchange->done = nullptr;
    }
}

}  // namespace detail

ExtraDNSConnectionController::ExtraDNSConnectionController(asio::any_io_executor executor, std::uint16_t port,
                                                           Limits limits)
    : m_core(std::make_shared<detail::ControllerCore>(std::move(executor), port, limits))
{
}

ExtraDNSConnectionController::~ExtraDNSConnectionController()
{
    // Nothing may call back into the owner once it is gone.
    m_core->abandonAll();
    std::vector<std::string> hosts;
    {
        std::lock_guard lock(m_core->mutex);
        for (const auto& [host, conn] : m_core->connections) hosts.push_back(host);
    }
    for (const auto& host : hosts) m_core->closeConnection(host, nullptr, Error("use of closed network connection"));
}

void ExtraDNSConnectionController::Close(const std::string& host)
{
    for (std::size_t slot = 0; slot < kSocketsPerServer; ++slot)
        m_core->closeConnection(slotKey(host, slot), nullptr, Error("use of closed network connection"));
}

std::size_t ExtraDNSConnectionController::ConnectionCount() const
{
    std::lock_guard lock(m_core->mutex);
    std::set<std::string> hosts;
    for (const auto& [key, conn] : m_core->connections)
        hosts.insert(conn->host);
    return hosts.size();
}

std::size_t ExtraDNSConnectionController::InFlight() const { return m_core->deadlines.size(); }

std::uint64_t ExtraDNSConnectionController::Dropped() const { return m_core->dropped; }

bool ExtraDNSConnectionController::Start(std::span<const std::string> hosts, std::span<const std::uint8_t> request,
                                         Clock::time_point deadline, Done done, bool retryTcp, const dns::Query* parsed)
{
    return m_core->start(hosts, request, parsed, deadline, retryTcp, std::move(done));
}

awaitable<Result<ExtraDnsResult>> ExtraDNSConnectionController::Resolve(std::vector<std::string> hosts,
                                                                       std::span<const std::uint8_t> request,
                                                                       Clock::time_point deadline)
{
    const auto upstream = MakePlainDnsUpstream(*this);
    co_return co_await Ask(*upstream, {request, hosts, deadline}, m_core->executor,
                           "too many split dns queries in flight", "context deadline exceeded");
}

}  // namespace velnord::proxy
