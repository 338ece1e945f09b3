#include "uicommunicator/uicommunicator.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "uicommunicator/batchstream.h"
#include "uicommunicator/outbox.h"
#include "uicommunicator/pushbatcher.h"
#include "uicommunicator/request.h"
#include "util/hostport.h"

namespace velnord::uicommunicator {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr auto kUseTuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
constexpr std::size_t kMaxBodyBytes = 4 * 1024;

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Answers an HTTP request that is not upgraded and closes the connection.
net::awaitable<void> answerAndClose(beast::tcp_stream& stream, http::status status, unsigned version,
                                    std::string body, std::chrono::milliseconds timeout)
{
    http::response<http::string_body> res{status, version};
    if (status == http::status::unauthorized) res.set(http::field::www_authenticate, "Bearer");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    stream.expires_after(timeout);
    co_await http::async_write(stream, res, kUseTuple);
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// Reads one HTTP request within the header and body bounds and the handshake time-out.
net::awaitable<beast::error_code> readHttpRequest(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                 http::request_parser<http::string_body>& parser,
                                                 std::chrono::milliseconds timeout)
{
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    stream.expires_after(timeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUseTuple);
    (void)n;
    co_return ec;
}

}  // namespace

namespace detail {

// One upgraded connection. Its coroutines (reader and writer) run on the connection's strand;
// pushes come from any thread through the Outbox, which holds no reference to the connection.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<UICommunicator> owner, websocket::stream<BatchStream> ws, Access access)
        : m_owner(std::move(owner)),
          m_logger(m_owner->m_logger),
          m_ws(std::move(ws)),
          m_wake(m_ws.get_executor()),
          m_signal(m_ws.get_executor())
    {
        m_ws.text(true);
        m_state.admin = access == Access::Admin;
        touch();
    }

    ~Connection() { leaveEvents(); }

    // When the client last sent a request (or upgraded); read from any thread.
    std::chrono::steady_clock::time_point LastRequest() const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_lastRequest.load(std::memory_order_relaxed)));
    }

    // Ends the connection from any thread: its reader fails and the connection finishes as usual.
    void Close()
    {
        net::post(m_ws.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            beast::get_lowest_layer(self->m_ws).socket().close(ignored);
        });
    }

    // Reads and answers requests until the client leaves or a request ends the connection.
    net::awaitable<void> Serve()
    {
        createOutbox();
        net::co_spawn(m_ws.get_executor(), writer(shared_from_this()),
                      log::LogEscaped(m_logger, "write websocket connection"));

        websocket::close_code closeCode = websocket::close_code::normal;
        for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await m_ws.async_read(buffer, kUseTuple);
            if (ec) {
                m_logger.Error("read command", {"error", ec.message()});
                break;
            }
            touch();
            const auto data = buffer.cdata();
            const std::string_view message(static_cast<const char*>(data.data()), data.size());
            Outcome out;
            try {
                const auto request = ParseRequest(message);
                const auto kind = request.kind;
                // A search may scan the whole database, and a setting's subscribers may run
                // networksetup for seconds: those run on a thread of their own, so this loop serves
                // the other connections meanwhile. A setting's reply waits for its subscribers.
                if (kind == CommandKind::History || kind == CommandKind::Setting) {
                    auto& thread = kind == CommandKind::History ? m_owner->m_historyThread : m_owner->m_setters;
                    out = co_await net::co_spawn(
                        thread,
                        // `request` stays in this frame, which waits for the handler.
                        [this, &request]() -> net::awaitable<Outcome> {
                            co_return HandleRequest(request, m_state, m_owner->m_configurator, m_owner->m_statistic,
                                                    m_logger, m_owner->m_networkLogin, m_owner->m_history);
                        },
                        net::use_awaitable);
                } else {
                    out = HandleRequest(request, m_state, m_owner->m_configurator, m_owner->m_statistic, m_logger,
                                        m_owner->m_networkLogin, m_owner->m_history);
                }
            } catch (const std::exception& e) {
                // A broken invariant (or memory exhaustion) ends this connection, not the server.
                out.end = End::BadRequest;
                out.error = e.what();
            }
            m_outbox->suppressEvents.store(m_state.listDecodeFailed, std::memory_order_relaxed);
            if (out.end == End::BadMessage) {
                m_logger.Error("read command", {"error", out.error});
                closeCode = websocket::close_code::policy_error;
                break;
            }
            if (out.end == End::BadRequest) {
                m_logger.Error("handle command", {"error", out.error});
                closeCode = websocket::close_code::policy_error;
                break;
            }
            apply(out.action);
            if (!out.reply.empty() && !co_await sendReply(std::move(out.reply))) break;
            if (out.action == Action::Stop) m_owner->requestStop();
        }
        co_await finish(closeCode);
    }

private:
    void touch()
    {
        m_lastRequest.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    void createOutbox()
    {
        const auto& limits = m_owner->m_limits;
        const std::weak_ptr<Connection> weak = weak_from_this();
        const auto executor = m_ws.get_executor();
        m_outbox = std::make_shared<Outbox>(
            limits.maxQueuedBatches, limits.maxQueuedBytes, limits.dropReportInterval,
            [weak, executor] {
                net::post(executor, [weak] {
                    if (auto self = weak.lock()) self->m_wake.cancel();
                });
            },
            [weak, executor] {
                net::post(executor, [weak] {
                    if (auto self = weak.lock()) self->reportDrops();
                });
            });
    }

    void apply(Action action)
    {
        switch (action) {
        case Action::None:
        case Action::Stop:
            break; // after the reply
        case Action::SubscribeLog: m_owner->subscribeLog(m_outbox); break;
        case Action::UnsubscribeLog: m_owner->unsubscribeLog(); break;
        case Action::SubscribeEvents:
            if (!m_subscribed) {
                m_owner->addEventTarget(m_outbox);
                m_subscribed = true;
            }
            break;
        case Action::UnsubscribeEvents:
            leaveEvents();
            break;
        }
    }

    // Queues a reply behind the pushes made before it (the open batches are closed first) and
    // waits until it is written. False when it is not written in time or the writer has ended:
    // the connection is then given up.
    net::awaitable<bool> sendReply(std::string reply)
    {
        m_replyWritten = false;
        m_owner->flushPushes();
        m_outbox->PushReply(std::move(reply));
        m_signal.expires_after(m_owner->m_limits.replyTimeout);
        while (!m_replyWritten && !m_writerDone) {
            auto [ec] = co_await m_signal.async_wait(kUseTuple);
            if (!ec && !m_replyWritten) {
                m_logger.Error("send answer", {"error", "time-out writing the answer"});
                co_return false;
            }
        }
        co_return m_replyWritten;
    }

    // Drains the outbox until it is closed. Push write errors are ignored; the reader notices a
    // broken connection on its own.
    //
    // Batches of pushes are already framed: every batch queued when the writer comes to them (the
    // log lines and events closed together, or what a slow reader left waiting, up to a reply)
    // leaves in one socket write. Replies go through the WebSocket stream.
    net::awaitable<void> writer([[maybe_unused]] std::shared_ptr<Connection> self)  // self: keeps the connection alive
    {
        std::optional<Outbox::Item> carried;  // a reply met while taking batches
        std::vector<PushBatchPtr> batches;
        std::vector<net::const_buffer> buffers;
        bool broken = false;  // a write failed: the socket is not written again
        for (;;) {
            auto item = carried ? std::exchange(carried, std::nullopt) : m_outbox->Pop();
            if (!item) {
                if (m_outbox->Closed()) break;
                m_wake.expires_at(net::steady_timer::time_point::max());
                co_await m_wake.async_wait(kUseTuple);
                continue;
            }
            if (broken) {
                // The reader ends the connection shortly; until then pushes are dropped and a
                // reply counts as written (failed), so that the reader never waits for it.
                if (item->reply()) {
                    m_replyWritten = true;
                    m_signal.cancel();
                }
                continue;
            }
            if (!item->reply()) {
                batches.push_back(std::move(item->batch));
                while (auto next = m_outbox->Pop()) {
                    if (next->reply()) {
                        carried = std::move(next);
                        break;
                    }
                    batches.push_back(std::move(next->batch));
                }
                buffers.clear();
                for (const auto& batch : batches) buffers.push_back(net::buffer(batch->frames));
                auto [framesError, written] = co_await m_ws.next_layer().WriteFrames(buffers, kUseTuple);
                (void)written;
                broken = framesError.failed();
                batches.clear();  // the last connection to write a batch frees it
                continue;
            }
            auto [ec, n] = co_await m_ws.async_write(net::buffer(item->text), kUseTuple);
            (void)n;
            broken = ec.failed();
            if (ec) {
                std::string_view answer(item->text);
                answer.remove_suffix(1);  // the newline
                m_logger.Error("send answer", {"answer", answer, "error", ec.message()});
            }
            m_replyWritten = true;
            m_signal.cancel();
        }
        m_writerDone = true;
        m_signal.cancel();
    }

    void leaveEvents()
    {
        if (m_subscribed) m_owner->removeEventTarget(m_outbox.get());
        m_subscribed = false;
    }

    void reportDrops()
    {
        if (const auto dropped = m_outbox->TakeDropped(); dropped > 0)
            m_logger.Warn("drop pushes", {"dropped", dropped});
    }

    // Clean-up: ends the event subscription, stops the writer and closes the WebSocket.
    net::awaitable<void> finish(websocket::close_code code)
    {
        leaveEvents();
        m_outbox->Close();
        // A writer stuck on a client that reads nothing is cut off by closing the socket.
        for (int round = 0; round < 10 && !m_writerDone; ++round) {
            m_signal.expires_after(round == 0 ? m_owner->m_limits.handshakeTimeout : std::chrono::milliseconds(500));
            auto [ec] = co_await m_signal.async_wait(kUseTuple);
            if (!ec && !m_writerDone) beast::get_lowest_layer(m_ws).close();
        }
        reportDrops();
        if (m_ws.is_open()) {
            auto [ec] = co_await m_ws.async_close(code, kUseTuple);
            if (ec && ec != net::error::operation_aborted)
                m_logger.Error("close websocket connection", {"error", ec.message()});
        }
    }

    const std::shared_ptr<UICommunicator> m_owner;
    const log::Logger m_logger;
    websocket::stream<BatchStream> m_ws;
    net::steady_timer m_wake;    // the writer sleeps on it; the outbox's wake cancels it
    net::steady_timer m_signal;  // the reader waits on it for its reply and for the writer's end
    std::shared_ptr<Outbox> m_outbox;
    SessionState m_state;
    bool m_subscribed = false;  // an event target
    bool m_replyWritten = false;
    bool m_writerDone = false;
    std::atomic<std::chrono::steady_clock::rep> m_lastRequest{0};
};

}  // namespace detail

Result<std::shared_ptr<UICommunicator>> UICommunicator::New(net::io_context& ioc, std::string address,
                                                            IConfigurator& configurator, IStatistic& statistic,
                                                            events::EventsProvider& events, ControlTokens tokens,
                                                            Limits limits)
{
    std::shared_ptr<UICommunicator> communicator(
        new UICommunicator(ioc, std::move(address), configurator, statistic, events, std::move(tokens), limits));
    communicator->createPushes();
    return communicator;
}

UICommunicator::UICommunicator(net::io_context& ioc, std::string address, IConfigurator& configurator,
                               IStatistic& statistic, events::EventsProvider& events, ControlTokens tokens,
                               Limits limits)
    : m_ioc(ioc),
      m_address(std::move(address)),
      m_configurator(configurator),
      m_statistic(statistic),
      m_events(events),
      m_limits(limits),
      m_logger(log::Root().New({"module", "UICommunicator"})),
      m_logHandler(NewLogHandler()),
      m_tokens(std::move(tokens)),
      m_acceptor(ioc),
      m_refusalReports(std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.refusalReportInterval)),
      m_pushStrand(net::make_strand(ioc)),
      m_pushTimer(m_pushStrand)
{
}

void UICommunicator::createPushes()
{
    const std::weak_ptr<UICommunicator> weak = weak_from_this();
    const auto strand = m_pushStrand;
    detail::PushBatcher::Options options;
    options.interval = m_limits.pushInterval;
    options.maxBatchBytes = m_limits.maxBatchBytes;
    m_pushes = std::make_shared<detail::PushBatcher>(
        options, [] { return std::chrono::steady_clock::now(); },
        [weak, strand] {
            net::post(strand, [weak] {
                if (auto self = weak.lock()) self->armPushTimer();
            });
        },
        [weak, strand] {
            net::post(strand, [weak] {
                if (auto self = weak.lock()) self->m_pushes->Format();
            });
        });
}

std::uint64_t UICommunicator::PushesFormatted() const
{
    return m_pushes->Formatted();
}

void UICommunicator::armPushTimer()
{
    m_pushTimer.expires_at(m_pushes->NextFlush());  // a wait already set is cancelled
    m_pushTimer.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->onPushTimer();
    });
}

void UICommunicator::onPushTimer()
{
    std::unique_lock lock(m_pushMutex);
    if (auto batches = m_pushes->FlushIfDue()) {
        distribute(*batches);
        return;
    }
    lock.unlock();
    // A close for a reply came in between and moved the next close on.
    if (m_pushes->Open()) armPushTimer();
}

void UICommunicator::flushPushes()
{
    if (!m_pushes->Open()) return;
    std::lock_guard lock(m_pushMutex);
    distribute(m_pushes->Flush());
}

void UICommunicator::distribute(const detail::PushBatches& batches)
{
    bool logWanted = false;
    if (auto outbox = m_logTarget.lock()) {
        outbox->CountDropped(batches.logDropped);
        if (batches.log) outbox->PushBatch(batches.log);
        logWanted = !outbox->Full();
    }
    bool eventsWanted = false;
    for (const auto& target : m_eventTargets) {
        auto outbox = target.outbox.lock();
        if (!outbox) continue;
        if (outbox->suppressEvents.load(std::memory_order_relaxed)) {
            eventsWanted = true;  // a held connection still receives the events that follow its hold
            continue;
        }
        outbox->CountDropped(batches.eventsDropped);
        if (batches.events) outbox->PushBatch(batches.events);
        eventsWanted = eventsWanted || !outbox->Full();
    }
    // Until the next close, nothing is formatted for receivers that cannot take it.
    m_pushes->SetRefusing(!logWanted, !eventsWanted);
}

void UICommunicator::subscribeLog(const std::shared_ptr<detail::Outbox>& outbox)
{
    {
        // Lines logged so far go to the receiver they were logged for.
        std::lock_guard lock(m_pushMutex);
        distribute(m_pushes->Flush());
        m_logTarget = outbox;
        m_pushes->SetRefusing(false, false);
    }
    m_logHandler->Subscribe([pushes = std::weak_ptr<detail::PushBatcher>(m_pushes)](const log::Record& record) {
        if (auto batcher = pushes.lock()) batcher->AddLog(record);
    });
}

void UICommunicator::unsubscribeLog()
{
    m_logHandler->Unsubscribe();
    std::lock_guard lock(m_pushMutex);
    distribute(m_pushes->Flush());
    m_logTarget.reset();
}

void UICommunicator::addEventTarget(const std::shared_ptr<detail::Outbox>& outbox)
{
    std::lock_guard lock(m_pushMutex);
    m_eventTargets.push_back(EventTarget{outbox.get(), outbox});
    m_pushes->SetRefusing(false, false);  // until the next close tells again
    if (m_eventTargets.size() == 1) {
        m_eventSubscription =
            m_events.Subscribe([pushes = std::weak_ptr<detail::PushBatcher>(m_pushes)](const events::EventPtr& event) {
                if (auto batcher = pushes.lock()) batcher->AddEvent(event);
            });
    }
}

void UICommunicator::removeEventTarget(const detail::Outbox* outbox)
{
    std::lock_guard lock(m_pushMutex);
    // What was handed over so far, and the count of what was dropped of it, goes to the receivers it
    // was meant for: the one leaving reports its drops as it ends.
    if (m_pushes->Open()) distribute(m_pushes->Flush());
    const auto before = m_eventTargets.size();
    std::erase_if(m_eventTargets, [outbox](const EventTarget& target) { return target.key == outbox; });
    if (before > 0 && m_eventTargets.empty()) m_eventSubscription.Unsubscribe();
}

Status UICommunicator::bind()
{
    auto hp = util::SplitHostPort(m_address);
    if (!hp) return hp.GetError();
    const auto portNumber = util::ParsePort(hp->port);
    if (!portNumber) return Error(fmt::format("address {}: invalid port", m_address));
    beast::error_code ec;
    tcp::endpoint endpoint;
    if (hp->host.empty()) {
        endpoint = tcp::endpoint(tcp::v4(), *portNumber);
    } else if (auto ip = net::ip::make_address(hp->host, ec); !ec) {
        endpoint = tcp::endpoint(ip, *portNumber);
    } else {
        tcp::resolver resolver(m_ioc);
        auto results = resolver.resolve(hp->host, hp->port, tcp::resolver::passive, ec);
        if (ec || results.empty()) return Error(fmt::format("listen tcp {}: {}", m_address, ec.message()));
        endpoint = *util::ChooseListenEndpoint(results);
    }
    auto fail = [this](const char* step, const beast::error_code& error) {
        beast::error_code ignored;
        m_acceptor.close(ignored);
        return Error(fmt::format("listen tcp {}: {}: {}", m_address, step, error.message()));
    };
    if (m_acceptor.open(endpoint.protocol(), ec); ec) return fail("socket", ec);
    if (m_acceptor.set_option(net::socket_base::reuse_address(true), ec); ec) return fail("setsockopt", ec);
    if (m_acceptor.bind(endpoint, ec); ec) return fail("bind", ec);
    if (m_acceptor.listen(net::socket_base::max_listen_connections, ec); ec) return fail("listen", ec);
    const auto port = m_acceptor.local_endpoint(ec).port();
    if (ec) return fail("getsockname", ec);
    m_port = port;

    // Browsers name the host they think they talk to; only our own names are accepted, so a
    // page that rebinds its domain to 127.0.0.1 cannot reach the channel.
    const std::string portText = std::to_string(port);
    std::string configuredHost = lower(hp->host);
    if (configuredHost.find(':') != std::string::npos) configuredHost = "[" + configuredHost + "]";
    for (const std::string& host : {configuredHost, std::string("localhost"), std::string("127.0.0.1"), std::string("[::1]")}) {
        if (host.empty()) continue;
        m_allowedHosts.insert(host);
        m_allowedHosts.insert(host + ":" + portText);
    }
    m_allowedHosts.insert(lower(m_address));
    return {};
}

void UICommunicator::dropOldestPending()
{
    while (!m_pendingList.empty()) {
        const auto oldest = m_pendingList.front().lock();
        m_pendingList.pop_front();
        if (oldest) {
            oldest->drop();
            return;
        }
    }
}

void UICommunicator::reportRefusal()
{
    // Refused clients may retry in a loop: one line a second at most, and never what they sent.
    if (!m_refusalReports.Allow()) return;
    m_logger.Error("refuse control connection", {"error", "missing or wrong token"});
}

void UICommunicator::requestStop()
{
    if (m_stopRequested.exchange(true)) return;
    m_logger.Info("stop requested");
    if (m_stopHandler) m_stopHandler();
}

void UICommunicator::closeLongestIdle()
{
    std::shared_ptr<detail::Connection> idlest;
    for (auto it = m_established.begin(); it != m_established.end();) {
        auto connection = it->lock();
        if (!connection) {
            it = m_established.erase(it);
            continue;
        }
        if (!idlest || connection->LastRequest() < idlest->LastRequest()) idlest = std::move(connection);
        ++it;
    }
    if (!idlest) return;
    m_logger.Warn("close idle connection", {"error", "too many connections"});
    idlest->Close();
    m_established.remove_if([&](const std::weak_ptr<detail::Connection>& c) { return c.lock() == idlest; });
}

bool UICommunicator::hostAllowed(std::string_view host) const
{
    return m_allowedHosts.count(lower(host)) != 0;
}

void UICommunicator::Run()
{
    m_logger.Info("run configurator", {"address", m_address});
    if (auto status = bind(); !status) {
        m_logger.Error("create websocket", {"error", status.GetError()});
        m_logger.Info("stop configurator", {"address", m_address});
        return;
    }

    auto self = shared_from_this();
    net::co_spawn(
        m_acceptor.get_executor(),
        [self]() -> net::awaitable<void> {
            for (;;) {
                auto [ec, accepted] = co_await self->m_acceptor.async_accept(net::make_strand(self->m_ioc), kUseTuple);
                if (ec) {
                    if (ec == net::error::operation_aborted || !self->m_acceptor.is_open()) break;
                    // Out of descriptors, for example: pause instead of spinning.
                    self->m_logger.Error("accept websocket connection", {"error", ec.message()});
                    net::steady_timer pause(self->m_acceptor.get_executor(), std::chrono::milliseconds(100));
                    co_await pause.async_wait(kUseTuple);
                    continue;
                }
                tcp::socket socket(std::move(accepted));
                const auto executor = socket.get_executor();
                if (self->m_pending.load() >= self->m_limits.maxPendingConnections) {
                    self->m_logger.Error("upgrade connection",
                                         {"error", "too many pending connections: the oldest is dropped"});
                    self->dropOldestPending();
                }
                ++self->m_pending;
                net::co_spawn(executor, self->session(self, std::move(socket)),
                              log::LogEscaped(self->m_logger, "serve websocket connection"));
            }
            self->m_logger.Info("stop configurator", {"address", self->m_address});
        },
        log::LogEscaped(m_logger, "serve websocket"));
}

net::awaitable<void> UICommunicator::session(std::shared_ptr<UICommunicator> self, tcp::socket socket)
{
    // Counted as pending until the upgrade, then as an established connection.
    struct Release {
        std::atomic<std::size_t>* count;
        ~Release() { --*count; }
    } release{&self->m_pending};

    beast::error_code noDelayError;
    socket.set_option(tcp::no_delay(true), noDelayError);  // replies are small and awaited one by one
    beast::tcp_stream stream(std::move(socket));
    auto pending = std::make_shared<PendingConnection>();
    pending->drop = [&stream] {
        beast::error_code ignored;
        stream.socket().close(ignored);
    };
    while (!m_pendingList.empty() && m_pendingList.front().expired()) m_pendingList.pop_front();
    m_pendingList.push_back(pending);
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    const auto readError = co_await readHttpRequest(stream, buffer, parser, m_limits.handshakeTimeout);
    pending.reset();  // no longer droppable: the request is in
    if (readError) {
        m_logger.Debug("read http request", {"error", readError.message()});
        co_return;
    }
    http::request<http::string_body> request = parser.release();

    std::string_view target = request.target();
    target = target.substr(0, target.find('?'));
    if (target != "/ws") {
        co_await answerAndClose(stream, http::status::not_found, request.version(), "404 page not found\n",
                                m_limits.handshakeTimeout);
        co_return;
    }

    std::string refusal;
    if (const auto origin = request.find(http::field::origin); origin != request.end())
        refusal = fmt::format("request origin not allowed: {}", std::string_view(origin->value()));
    else if (const std::string_view host = request[http::field::host]; !hostAllowed(host))
        refusal = fmt::format("request host not allowed: {}", host);
    if (!refusal.empty()) {
        m_logger.Error("upgrade connection", {"error", refusal});
        co_await answerAndClose(stream, http::status::forbidden, request.version(), "Forbidden\n",
                                m_limits.handshakeTimeout);
        co_return;
    }
    std::vector<std::string_view> authorization;
    for (auto [it, end] = request.equal_range(http::field::authorization); it != end && authorization.size() < 2; ++it)
        authorization.push_back(it->value());
    const Access access = Authorize(m_tokens, authorization);
    if (access == Access::Refused) {
        reportRefusal();
        co_await answerAndClose(stream, http::status::unauthorized, request.version(), "Unauthorized\n",
                                m_limits.handshakeTimeout);
        co_return;
    }
    m_logger.Info("new websocket connection");
    // A client that went away without closing, or many idle ones, must not lock the application
    // out: the connection silent for longest makes room. Until it has finished, the count may
    // stand one above the bound.
    if (m_connections.load() >= m_limits.maxConnections) closeLongestIdle();

    stream.expires_never();  // the WebSocket stream keeps its own time-outs from here on
    websocket::stream<detail::BatchStream> ws(std::move(stream));
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = m_limits.handshakeTimeout;
    timeouts.idle_timeout = m_limits.idleTimeout;
    timeouts.keep_alive_pings = true;
    ws.set_option(timeouts);
    ws.read_message_max(m_limits.maxMessageBytes);
    auto [acceptError] = co_await ws.async_accept(request, kUseTuple);
    if (acceptError) {
        m_logger.Error("upgrade connection", {"error", acceptError.message()});
        co_return;
    }

    ++m_connections;
    --m_pending;
    release.count = &m_connections;
    auto connection = std::make_shared<detail::Connection>(self, std::move(ws), access);
    while (!m_established.empty() && m_established.front().expired())
        m_established.pop_front();
    m_established.push_back(connection);
    co_await connection->Serve();
}

}  // namespace velnord::uicommunicator
