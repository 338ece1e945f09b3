#include "proxy/extradns.h"

#include <algorithm>
#include <array>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dns/message.h"
#include "log/log.h"

namespace velnord::proxy {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxAnswerSize = 1024;
constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);

}  // namespace

namespace detail {

// A query waiting on a shared socket for the reply to its own question.
struct Waiter {
    Waiter(asio::any_io_executor ex, std::string k) : key(std::move(k)), timer(ex) {}
    std::string key;
    asio::steady_timer timer;
    std::optional<std::vector<std::uint8_t>> reply;
    std::optional<Error> error;
    bool cancelled = false;
    bool Done() const { return reply || error || cancelled; }
    void Finish() { timer.cancel(); }
};

struct ServerConnection {
    ServerConnection(asio::any_io_executor ex, std::string h) : host(std::move(h)), socket(ex) {}
    std::string host;
    udp::socket socket;
    std::vector<std::shared_ptr<Waiter>> waiting;  // in order of arrival
    bool closed = false;

    // Fails every waiting query with `error` (the socket is gone).
    void FailAll(const Error& error)
    {
        for (auto& w : waiting) {
            w->error = error;
            w->Finish();
        }
        waiting.clear();
    }

    void Remove(const std::shared_ptr<Waiter>& waiter) { std::erase(waiting, waiter); }

    // Hands a reply to the oldest query with the same key; a reply without a question (a server
    // rejecting a malformed query) goes to the oldest query with the same ID.
    void Deliver(std::span<const std::uint8_t> reply)
    {
        const auto key = exchangeKey(reply);
        if (key.size() < 2) return;
        auto it = std::find_if(waiting.begin(), waiting.end(), [&](const auto& w) { return w->key == key; });
        if (it == waiting.end() && key.size() == 2)
            it = std::find_if(waiting.begin(), waiting.end(),
                              [&](const auto& w) { return w->key.compare(0, 2, key) == 0; });
        if (it == waiting.end()) return;  // nobody asked this: dropped
        auto waiter = *it;
        waiting.erase(it);
        waiter->reply.emplace(reply.begin(), reply.end());
        waiter->Finish();
    }
};

struct ControllerCore : std::enable_shared_from_this<ControllerCore> {
    ControllerCore(asio::any_io_executor ex, std::uint16_t p)
        : executor(std::move(ex)), port(p), logger(log::Root().New({"module", "extraDNSConnectionController"}))
    {
    }

    asio::any_io_executor executor;
    std::uint16_t port;
    log::Logger logger;
    mutable std::mutex mutex;  // guards connections only; never held across a wait
    std::map<std::string, std::shared_ptr<ServerConnection>> connections;

    // The cached socket of `host`, or null.
    std::shared_ptr<ServerConnection> cached(const std::string& host) const
    {
        std::lock_guard lock(mutex);
        const auto it = connections.find(host);
        return it != connections.end() ? it->second : nullptr;
    }
    awaitable<Result<udp::endpoint>> endpointOf(const std::string& host, Clock::time_point deadline);
    awaitable<Result<std::shared_ptr<ServerConnection>>> connection(std::string host, Clock::time_point deadline);
    void closeConnection(const std::string& host, const std::shared_ptr<ServerConnection>& only);
    static awaitable<void> receiveLoop(std::shared_ptr<ControllerCore> self, std::shared_ptr<ServerConnection> conn);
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
    asio::steady_timer timer(executor, deadline);
    auto outcome = co_await (resolver.async_resolve(host, std::to_string(port), kUseAwaitable) ||
                             timer.async_wait(kUseAwaitable));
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

awaitable<Result<std::shared_ptr<ServerConnection>>> ControllerCore::connection(std::string host,
                                                                              Clock::time_point deadline)
{
    {
        std::lock_guard lock(mutex);
        if (const auto it = connections.find(host); it != connections.end()) co_return it->second;
    }
    logger.Info("create connection to extra DNS server", {"host", host});
    auto endpoint = co_await endpointOf(host, deadline);
    if (!endpoint) co_return endpoint.GetError();

    auto conn = std::make_shared<ServerConnection>(executor, host);
    boost::system::error_code ec;
    conn->socket.open(endpoint->protocol(), ec);
    if (!ec) conn->socket.connect(*endpoint, ec);  // UDP: sets the peer, sends nothing
    if (ec) co_return Error("dial udp " + endpoint->address().to_string() + ": " + ec.message());

    std::lock_guard lock(mutex);
    // A host name is looked up without the lock, so another query may have won the race.
    if (const auto it = connections.find(host); it != connections.end()) {
        conn->socket.close(ec);
        co_return it->second;
    }
    connections.emplace(host, conn);
    asio::co_spawn(executor, receiveLoop(shared_from_this(), conn), log::LogEscaped(logger, "receive loop"));
    co_return conn;
}

void ControllerCore::closeConnection(const std::string& host, const std::shared_ptr<ServerConnection>& only)
{
    std::shared_ptr<ServerConnection> conn;
    {
        std::lock_guard lock(mutex);
        const auto it = connections.find(host);
        if (it == connections.end() || (only && it->second != only)) return;
        conn = it->second;
        connections.erase(it);
    }
    conn->closed = true;
    boost::system::error_code ec;
    conn->socket.close(ec);
    if (ec) logger.Error("close connection", {"host", host, "error", ec.message()});
    conn->FailAll(Error("use of closed network connection"));
}

awaitable<void> ControllerCore::receiveLoop(std::shared_ptr<ControllerCore> self, std::shared_ptr<ServerConnection> conn)
{
    std::array<std::uint8_t, kMaxAnswerSize> buffer{};
    for (;;) {
        // A longer datagram is cut to the buffer by the kernel.
        auto [ec, n] = co_await conn->socket.async_receive(asio::buffer(buffer), kUseAwaitable);
        if (conn->closed) co_return;
        if (ec) {
            // Also an ICMP "port unreachable" reported on the connected socket.
            conn->FailAll(Error(ec.message()));
            self->closeConnection(conn->host, conn);
            co_return;
        }
        conn->Deliver(std::span<const std::uint8_t>(buffer.data(), n));
    }
}

// The shared state of one Resolve call and its per-server tasks.
struct ResolveState {
    ResolveState(asio::any_io_executor ex, Clock::time_point d) : wake(ex, d), deadline(d) {}
    asio::steady_timer wake;
    Clock::time_point deadline;
    std::optional<ExtraDnsResult> first;
    bool finished = false;
    std::vector<std::shared_ptr<Waiter>> waiters;
};

namespace {

// One server's exchange for a Resolve call. `state` and `request` must outlive it.
awaitable<void> askServer(const std::shared_ptr<ControllerCore>& core, ResolveState& state, const std::string& host,
                          std::span<const std::uint8_t> request)
{
    std::shared_ptr<ServerConnection> socket = core->cached(host);
    if (!socket) {
        auto conn = co_await core->connection(host, state.deadline);
        if (!conn) {
            core->logger.Error("dial udp", {"error", conn.GetError(), "host", host});
            co_return;
        }
        socket = std::move(*conn);
    }
    if (state.finished) co_return;
    // Registered before the send so that a fast reply finds its query.
    auto waiter = std::make_shared<Waiter>(core->executor, exchangeKey(request));
    socket->waiting.push_back(waiter);
    state.waiters.push_back(waiter);

    auto [sendErr, sent] = co_await socket->socket.async_send(asio::buffer(request.data(), request.size()), kUseAwaitable);
    (void)sent;
    if (sendErr && !waiter->Done()) {
        socket->Remove(waiter);
        core->logger.Error("send udp request", {"error", sendErr.message()});
        core->closeConnection(host, socket);
        co_return;
    }
    if (!waiter->Done()) {
        waiter->timer.expires_at(state.deadline);
        co_await waiter->timer.async_wait(kUseAwaitable);
    }
    socket->Remove(waiter);
    if (waiter->reply) {
        if (!state.finished && !state.first) {
            state.first = ExtraDnsResult{std::move(*waiter->reply), host};
            state.wake.cancel();
        }
    } else if (waiter->error) {
        if (!state.finished) core->logger.Error("read udp answer", {"error", *waiter->error});
        core->closeConnection(host, socket);
    } else if (!waiter->cancelled && Clock::now() >= state.deadline) {
        // Only this query gave up; the socket still serves the others.
        core->logger.Error("read udp answer", {"error", "i/o timeout"});
    }
}

// askServer as a task of its own, holding what it uses.
awaitable<void> askServerTask(std::shared_ptr<ControllerCore> core, std::shared_ptr<ResolveState> state,
                              std::string host, std::shared_ptr<const std::vector<std::uint8_t>> request)
{
    co_await askServer(core, *state, host, *request);
}

}  // namespace

}  // namespace detail

ExtraDNSConnectionController::ExtraDNSConnectionController(asio::any_io_executor executor, std::uint16_t port)
    : m_core(std::make_shared<detail::ControllerCore>(std::move(executor), port))
{
}

ExtraDNSConnectionController::~ExtraDNSConnectionController()
{
    std::vector<std::string> hosts;
    {
        std::lock_guard lock(m_core->mutex);
        for (const auto& [host, conn] : m_core->connections) hosts.push_back(host);
    }
    for (const auto& host : hosts) m_core->closeConnection(host, nullptr);
}

void ExtraDNSConnectionController::Close(const std::string& host) { m_core->closeConnection(host, nullptr); }

std::size_t ExtraDNSConnectionController::ConnectionCount() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->connections.size();
}

awaitable<Result<ExtraDnsResult>> ExtraDNSConnectionController::Resolve(std::vector<std::string> hosts,
                                                                       std::span<const std::uint8_t> request,
                                                                       Clock::time_point deadline)
{
    auto core = m_core;
    if (hosts.size() == 1) {
        // One server (the usual rule): its exchange runs in this coroutine, no task of its own.
        detail::ResolveState state(core->executor, deadline);
        co_await detail::askServer(core, state, hosts.front(), request);
        if (!state.first && Clock::now() < deadline) co_await state.wake.async_wait(kUseAwaitable);
        state.finished = true;
        if (!state.first) co_return Error("context deadline exceeded");
        co_return std::move(*state.first);
    }
    auto state = std::make_shared<detail::ResolveState>(core->executor, deadline);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(request.begin(), request.end());
    for (auto& host : hosts) {
        asio::co_spawn(core->executor, detail::askServerTask(core, state, std::move(host), bytes),
                       log::LogEscaped(core->logger, "ask extra DNS server"));
    }
    if (!state->first) co_await state->wake.async_wait(kUseAwaitable);
    state->finished = true;
    if (!state->first) co_return Error("context deadline exceeded");  // the waits end at the same deadline
    // The other exchanges of this query are abandoned; their sockets keep serving other queries.
    for (auto& waiter : state->waiters) {
        if (waiter->Done()) continue;
        waiter->cancelled = true;
        waiter->Finish();
    }
    co_return std::move(*state->first);
}

}  // namespace velnord::proxy
