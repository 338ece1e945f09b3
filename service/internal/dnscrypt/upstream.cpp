#include "dnscrypt/upstream.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "dns/deadline_socket.h"
#include "dns/message.h"
#include "dns/tcp_exchange.h"
#include "dnscrypt/crypto.h"
#include "dnscrypt/stamp.h"
#include "log/log.h"
#include "platform/datagram_socket.h"

namespace velnord::dnscrypt {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

namespace detail {
namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kFailureRedialInterval = std::chrono::seconds(10);
constexpr auto kUndecryptableRedialInterval = std::chrono::seconds(1);
constexpr auto kFirstDialBackoff = std::chrono::milliseconds(100);
constexpr auto kMaxDialBackoff = std::chrono::milliseconds(2000);
constexpr auto kRefreshAge = std::chrono::hours(1);
constexpr std::uint32_t kRefreshBeforeExpiry = 3600;
constexpr std::size_t kMaxMinQueryLen = (kUdpQueryCap - kQueryOverhead) / 64 * 64;
constexpr std::size_t kReceiveBuffer = kResponseOverhead + kMaxPacket + 1;
constexpr int kSocketBuffer = 2 * 1024 * 1024;
constexpr std::size_t kMaxQueuedPerExchange = 16;
constexpr auto kMinRefreshInterval = std::chrono::minutes(1);

std::uint32_t unixSeconds(std::chrono::system_clock::time_point t)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : s > 0xFFFFFFFFLL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(s);
}

std::uint16_t randomId()
{
    std::uint16_t id = 0;
    randombytes_buf(&id, sizeof id);
    return id;
}

// Sends `request` from a fresh connected UDP socket and waits up to `timeout` for a datagram that
// `accept` turns into a reply; other datagrams are dropped. `dropped` counts them.
template <typename Accept>
asio::awaitable<Result<Bytes>> udpRoundTrip(udp::endpoint server, std::span<const std::uint8_t> request,
                                            std::chrono::milliseconds timeout, Accept accept, std::size_t& dropped)
{
    const auto ex = co_await asio::this_coro::executor;
    auto guarded = std::make_shared<dns::DeadlineSocket<udp::socket>>(ex);
    boost::system::error_code ec;
    guarded->socket.open(server.protocol(), ec);
    if (!ec) guarded->socket.connect(server, ec);
    if (ec) co_return Error(fmt::format("udp socket: {}", ec.message()));
    asio::steady_timer timer(ex, timeout);
    dns::CloseAtExpiry(timer, guarded);
    auto [sendEc, sent] = co_await guarded->socket.async_send(asio::buffer(request.data(), request.size()), kUseTuple);
    if (sendEc) co_return dns::StepError("udp send", sendEc, guarded->timedOut);
    Bytes buffer(kReceiveBuffer);
    for (;;) {
        auto [recvEc, n] = co_await guarded->socket.async_receive(asio::buffer(buffer), kUseTuple);
        if (recvEc) {
            if (guarded->timedOut && dropped != 0)
                co_return Error(fmt::format("udp reply timed out ({} invalid replies dropped)", dropped));
            co_return dns::StepError("udp reply", recvEc, guarded->timedOut);
        }
        if (std::optional<Bytes> reply = accept(std::span<const std::uint8_t>(buffer.data(), n))) co_return std::move(*reply);
        ++dropped;
    }
}

// The UDP socket shared by every exchange with one server. Replies are handed to the waiting
// exchange by the client nonce they echo (bytes 8..19); a reply nobody waits for is dropped.
// The socket reads only while somebody waits; both directions are batched
// (platform::DatagramSocket), so a burst costs a few system calls and wake-ups instead of two per
// query.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    // One exchange waiting for its replies; lives in the waiting coroutine's frame. `wake` is
    // cancelled when a packet arrives or its send failed (`sendError`).
    struct Waiter {
        explicit Waiter(const asio::any_io_executor& ex) : wake(ex) {}
        asio::steady_timer wake;
        std::vector<Bytes> packets;
        boost::system::error_code sendError;
    };

    static Result<std::shared_ptr<Channel>> Open(const asio::any_io_executor& ex, const udp::endpoint& server)
    {
        udp::socket socket(ex);
        boost::system::error_code ec;
        socket.open(server.protocol(), ec);
        if (!ec) socket.connect(server, ec);
        if (ec) return Error(fmt::format("udp socket: {}", ec.message()));
        // Replies to a burst of queries queue here until the reader runs; the default buffer
        // holds only ~100 of them. Best effort: the system may cap the size.
        boost::system::error_code ignored;
        socket.set_option(udp::socket::receive_buffer_size(kSocketBuffer), ignored);
        auto channel = std::shared_ptr<Channel>(new Channel);
        platform::DatagramSocket::Handlers handlers;
        // The handlers run only while the socket is open, and the channel closes it when it goes.
        Channel* const raw = channel.get();
        handlers.datagram = [raw](const platform::DatagramSocket::Received& datagram) {
            if (!datagram.truncated) raw->deliver(datagram.bytes);
        };
        handlers.sendError = [raw](std::uint64_t tag, const boost::system::error_code& error) {
            raw->failSend(tag, error);
        };
        channel->m_socket = std::make_shared<platform::DatagramSocket>(
            std::move(socket), std::make_shared<platform::DatagramBuffers>(kReceiveBuffer), std::move(handlers));
        return channel;
    }

    ~Channel() { Close(); }

    void Close()
    {
        if (m_socket) m_socket->Close();
    }

    // Registers `waiter` for `nonce` until Unregister; the socket reads while anybody waits.
    void Register(const ClientNonce& nonce, Waiter* waiter)
    {
        m_waiters[nonce] = waiter;
        m_socket->StartReceiving(shared_from_this());
    }
    void Unregister(const ClientNonce& nonce)
    {
        m_waiters.erase(nonce);
        // An idle channel keeps no operation (and no io_context) alive.
        if (m_waiters.empty()) m_socket->StopReceiving();
    }

    // Queues `packet` of the exchange `waiter` for the send at the end of this turn of the event
    // loop. A failed send is reported to that waiter while it is registered.
    void Send(std::span<const std::uint8_t> packet, const Waiter* waiter)
    {
        m_socket->Send(packet, nullptr, reinterpret_cast<std::uintptr_t>(waiter));
    }

private:
    Channel() = default;

    struct NonceHash {
        std::size_t operator()(const ClientNonce& n) const noexcept
        {
            std::size_t h = 0;
            std::memcpy(&h, n.data(), sizeof h);
            return h;
        }
    };

    void failSend(std::uint64_t tag, const boost::system::error_code& error)
    {
        // Compared, never followed: the exchange may have ended since it queued the packet.
        for (auto& [nonce, waiter] : m_waiters) {
            if (reinterpret_cast<std::uintptr_t>(waiter) != tag) continue;
            waiter->sendError = error;
            waiter->wake.cancel();
            return;
        }
    }

    void deliver(std::span<const std::uint8_t> datagram)
    {
        if (datagram.size() < kResponseOverhead) return;
        ClientNonce nonce;
        std::memcpy(nonce.data(), datagram.data() + 8, nonce.size());
        const auto it = m_waiters.find(nonce);
        // Bounded: only packets echoing a live nonce queue up, and at most a few per exchange.
        if (it == m_waiters.end() || it->second->packets.size() >= kMaxQueuedPerExchange) return;
        it->second->packets.emplace_back(datagram.begin(), datagram.end());
        it->second->wake.cancel();
    }

    std::shared_ptr<platform::DatagramSocket> m_socket;
    std::unordered_map<ClientNonce, Waiter*, NonceHash> m_waiters;
};

}  // namespace

struct ServerInfo {
    ~ServerInfo()
    {
        if (channel) channel->Close();
    }
    std::string stamp;
    udp::endpoint endpoint;
    std::shared_ptr<const Session> session;
    std::shared_ptr<Channel> channel;
    std::chrono::steady_clock::time_point dialledAt;
};

// A dial in progress; every query that needs it waits on `done`, which is cancelled on completion.
struct Dial {
    explicit Dial(const asio::any_io_executor& ex, std::string s)
        : done(ex, asio::steady_timer::time_point::max()), stamp(std::move(s))
    {
    }
    asio::steady_timer done;
    std::string stamp;
    std::optional<Result<std::shared_ptr<const ServerInfo>>> result;
};

struct UpstreamState : std::enable_shared_from_this<UpstreamState> {
    asio::any_io_executor executor;
    std::chrono::milliseconds timeout;
    Clock clock;

    std::mutex mutex;  // guards the members below; never held across a suspension
    std::shared_ptr<const ServerInfo> server;
    std::shared_ptr<Dial> dial;
    std::optional<std::chrono::steady_clock::time_point> lastFailureRedial;
    std::optional<std::chrono::steady_clock::time_point> lastUndecryptableRedial;
    // After a failed dial, queries for the same stamp fail with its error until `dialBlockedUntil`
    // instead of dialling again; the back-off doubles per failure up to kMaxDialBackoff.
    std::chrono::milliseconds dialBackoff{0};
    std::chrono::steady_clock::time_point dialBlockedUntil;
    std::string failedStamp;
    Error failedDialError;
    std::optional<std::chrono::steady_clock::time_point> lastRefresh;
    std::size_t minQueryLen = kMinQueryLen;
    std::uint64_t dials = 0;

    asio::awaitable<Result<std::shared_ptr<const ServerInfo>>> dialServer(std::string stampText)
    {
        auto stamp = ParseStamp(stampText);
        if (!stamp) co_return stamp.GetError();
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(stamp->host, ec);
        if (ec) co_return Error(fmt::format("bad server address {}: {}", stamp->host, ec.message()));
        const udp::endpoint endpoint(address, stamp->port);

        auto query = dns::BuildQuery(randomId(), stamp->providerName, dns::kTypeTXT, std::uint16_t{4096});
        if (!query) co_return query.GetError();
        const std::uint16_t queryId = *dns::MessageId(*query);
        std::size_t dropped = 0;
        auto reply = co_await udpRoundTrip(
            endpoint, *query, timeout,
            [queryId](std::span<const std::uint8_t> packet) -> std::optional<Bytes> {
                if (dns::MessageId(packet) != queryId) return std::nullopt;
                return Bytes(packet.begin(), packet.end());
            },
            dropped);
        if (!reply || dns::Truncated(*reply))
            reply = co_await dns::ExchangeOverTcp(tcp::endpoint(address, stamp->port), *query,
                                                  std::chrono::steady_clock::now() + timeout);
        if (!reply) co_return reply.GetError().Wrap("fetch certificates");
        auto certs = CertificatesFromReply(*reply, *query);
        if (!certs) co_return certs.GetError();
        auto cert = SelectCertificate(*certs, stamp->providerPk, unixSeconds(clock()));
        if (!cert) co_return cert.GetError();
        auto session = Session::Create(*cert);
        if (!session) co_return session.GetError();
        auto channel = Channel::Open(executor, endpoint);
        if (!channel) co_return channel.GetError();
        auto info = std::make_shared<ServerInfo>();
        info->channel = std::move(*channel);
        info->stamp = std::move(stampText);
        info->endpoint = endpoint;
        info->session = std::move(*session);
        info->dialledAt = std::chrono::steady_clock::now();
        co_return std::shared_ptr<const ServerInfo>(std::move(info));
    }

    asio::awaitable<void> runDial(std::shared_ptr<Dial> d)
    {
        // Waiters must always be woken, so nothing may escape before `done` is cancelled.
        Result<std::shared_ptr<const ServerInfo>> result = Error("dial failed");
        try {
            result = co_await dialServer(d->stamp);
        } catch (const std::exception& e) {
            result = Error(e.what());
        }
        {
            std::lock_guard lock(mutex);
            if (result) {
                server = *result;
                ++dials;
                dialBackoff = std::chrono::milliseconds(0);
                failedStamp.clear();
            } else {
                dialBackoff = dialBackoff.count() == 0 ? kFirstDialBackoff : std::min(dialBackoff * 2, kMaxDialBackoff);
                dialBlockedUntil = std::chrono::steady_clock::now() + dialBackoff;
                failedStamp = d->stamp;
                failedDialError = result.GetError();
            }
            if (dial == d) dial.reset();
        }
        d->result = std::move(result);
        d->done.cancel();
    }

    // The running dial for `stamp`, or a new one.
    std::shared_ptr<Dial> startDial(const std::string& stamp)
    {
        std::shared_ptr<Dial> d;
        {
            std::lock_guard lock(mutex);
            if (dial && dial->stamp == stamp) return dial;
            d = std::make_shared<Dial>(executor, stamp);
            dial = d;
        }
        asio::co_spawn(executor, runDial(d), log::LogEscaped(log::Root(), "dnscrypt dial task failed"));
        return d;
    }

    asio::awaitable<Result<std::shared_ptr<const ServerInfo>>> serverFor(const std::string& stamp)
    {
        std::shared_ptr<const ServerInfo> cached;
        {
            std::lock_guard lock(mutex);
            cached = server;
        }
        const std::uint32_t now = unixSeconds(clock());
        if (cached && cached->stamp == stamp && now <= cached->session->Cert().tsEnd) {
            if (refreshDue(*cached, now)) startDial(stamp);  // in the background; this query keeps the valid certificate
            co_return cached;
        }
        {
            std::lock_guard lock(mutex);
            if (!dial && failedStamp == stamp && std::chrono::steady_clock::now() < dialBlockedUntil)
                co_return failedDialError;
        }
        std::shared_ptr<Dial> d = startDial(stamp);
        if (!d->result) co_await d->done.async_wait(kUseTuple);
        co_return *d->result;
    }

    // A valid cached certificate is fetched again in the background once it is an hour old or
    // expires within the hour, at most once a minute (short-lived certificates, failing fetches).
    bool refreshDue(const ServerInfo& cached, std::uint32_t now)
    {
        const auto steadyNow = std::chrono::steady_clock::now();
        if (steadyNow - cached.dialledAt <= kRefreshAge && cached.session->Cert().tsEnd - now >= kRefreshBeforeExpiry)
            return false;
        std::lock_guard lock(mutex);
        if (lastRefresh && steadyNow - *lastRefresh < kMinRefreshInterval) return false;
        lastRefresh = steadyNow;
        return true;
    }

    // A reply that echoes our nonce but does not open: the resolver most likely changed its key.
    // The cached server is dropped at once, at most once a second, so the next query dials.
    void noteUndecryptable(const ServerInfo& used)
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        if (lastUndecryptableRedial && now - *lastUndecryptableRedial < kUndecryptableRedialInterval) return;
        if (server.get() != &used) return;
        lastUndecryptableRedial = now;
        server.reset();
    }

    // Drops the cached server after a failed exchange, at most once per interval.
    void noteFailure(const std::shared_ptr<const ServerInfo>& used)
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        if (lastFailureRedial && now - *lastFailureRedial < kFailureRedialInterval) return;
        if (server != used) return;
        lastFailureRedial = now;
        server.reset();
    }

    asio::awaitable<Result<Bytes>> exchangeTcp(const ServerInfo& info, std::span<const std::uint8_t> query,
                                               std::uint16_t id)
    {
        const ClientNonce nonce = RandomNonce();
        const std::size_t extra = randombytes_uniform(static_cast<std::uint32_t>(TcpExtraBlocksLimit(query.size()) + 1));
        const Bytes packet = info.session->Seal(query, nonce, TcpPaddedLength(query.size(), extra));
        auto reply = co_await dns::ExchangeOverTcp(tcp::endpoint(info.endpoint.address(), info.endpoint.port()), packet,
                                                   std::chrono::steady_clock::now() + timeout);
        if (!reply) co_return reply.GetError();
        auto message = info.session->Open(*reply, nonce, id, 0xFFFF);
        if (!message) co_return Error("invalid dnscrypt reply over tcp");
        co_return std::move(*message);
    }

    // Sends `packet` on the server's shared socket and waits until the deadline for a reply that
    // opens with this query's nonce and key; anything else is dropped. Without a reply by half
    // the time-out the same packet is sent once more (a datagram lost on the way, e.g. to a full
    // server socket buffer during a burst); the duplicate reply finds no waiter and is dropped.
    asio::awaitable<Result<Bytes>> exchangeUdp(const ServerInfo& info, std::span<const std::uint8_t> packet,
                                               const ClientNonce& nonce, std::uint16_t id)
    {
        Channel::Waiter waiter(executor);
        info.channel->Register(nonce, &waiter);
        struct Unregister {
            Channel& channel;
            const ClientNonce& nonce;
            ~Unregister() { channel.Unregister(nonce); }
        } unregister{*info.channel, nonce};

        info.channel->Send(packet, &waiter);
        using SteadyClock = asio::steady_timer::clock_type;
        const auto deadline = SteadyClock::now() + timeout;
        const auto resendAt = SteadyClock::now() + timeout / 2;
        bool resent = false;
        std::size_t dropped = 0;
        for (;;) {
            for (const Bytes& datagram : waiter.packets) {
                if (auto message = info.session->Open(datagram, nonce, id)) co_return std::move(*message);
                ++dropped;
                noteUndecryptable(info);
            }
            waiter.packets.clear();
            if (waiter.sendError && !resent) co_return Error(fmt::format("udp send: {}", waiter.sendError.message()));
            const auto now = SteadyClock::now();
            if (now >= deadline) break;
            if (!resent && now >= resendAt) {
                resent = true;
                info.channel->Send(packet, &waiter);
                continue;
            }
            waiter.wake.expires_at(resent ? deadline : resendAt);
            co_await waiter.wake.async_wait(kUseTuple);
        }
        if (dropped != 0) co_return Error(fmt::format("udp reply timed out ({} invalid replies dropped)", dropped));
        co_return Error("udp reply timed out");
    }

    asio::awaitable<Result<Bytes>> exchange(const ServerInfo& info, std::span<const std::uint8_t> query)
    {
        const std::uint16_t id = *dns::MessageId(query); // Exchange took only messages with a header
        std::size_t minLen;
        {
            std::lock_guard lock(mutex);
            minLen = minQueryLen;
        }
        const std::size_t padded = UdpPaddedLength(query.size(), minLen);
        if (kQueryOverhead + padded > kUdpQueryCap) co_return co_await exchangeTcp(info, query, id);

        const ClientNonce nonce = RandomNonce();
        const Bytes packet = info.session->Seal(query, nonce, padded);
        auto reply = co_await exchangeUdp(info, packet, nonce, id);
        if (!reply) co_return reply.GetError();
        if (!dns::Truncated(*reply)) co_return reply;
        {
            std::lock_guard lock(mutex);
            minQueryLen = std::min(minQueryLen + 64, kMaxMinQueryLen);
        }
        co_return co_await exchangeTcp(info, query, id);
    }
};

}  // namespace detail

std::error_code make_error_code(UpstreamErrc e) noexcept
{
    class Category final : public std::error_category {
    public:
        const char* name() const noexcept override { return "velnord.dnscrypt"; }
        std::string message(int value) const override
        {
            return static_cast<UpstreamErrc>(value) == UpstreamErrc::DialFailed ? "can't connect to EDNS"
                                                                                : "dnscrypt error";
        }
    };
    static const Category category;
    return {static_cast<int>(e), category};
}

Upstream::Upstream(asio::any_io_executor executor, std::chrono::milliseconds timeout, Clock clock)
    : m_state(std::make_shared<detail::UpstreamState>())
{
    InitSodium();
    m_state->executor = std::move(executor);
    m_state->timeout = timeout;
    m_state->clock = std::move(clock);
}

Upstream::~Upstream() = default;

std::uint64_t Upstream::DialCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->dials;
}

asio::awaitable<Result<Bytes>> Upstream::Exchange(std::string stamp, std::span<const std::uint8_t> query)
{
    const auto state = m_state;  // keeps the state alive across suspensions
    if (query.size() < dns::kHeaderSize) co_return Error("query shorter than a DNS header");
    if (query.size() + 1 > kMaxPacket) co_return Error("query too long for dnscrypt");
    auto info = co_await state->serverFor(stamp);
    if (!info) {
        log::Root().Error("connect to dnscrypt server", {"stampStr", stamp, "error", info.GetError()});
        co_return Error(make_error_code(UpstreamErrc::DialFailed), "can't connect to EDNS");
    }
    auto reply = co_await state->exchange(**info, query);
    if (!reply) state->noteFailure(*info);
    co_return reply;
}

}  // namespace velnord::dnscrypt
