#include "proxy/tcp_listener.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "dns/framing.h"
#include "dns/message.h"
#include "dns/query.h"

namespace velnord::proxy {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);
constexpr int kSendBuffer = 64 * 1024; // the kernel doubles it for its own bookkeeping
} // namespace

TcpSession::Slot::Slot(std::shared_ptr<TcpSession> session) : m_session(std::move(session))
{
    ++m_session->m_inFlight;
}

TcpSession::Slot::~Slot()
{
    auto& session = *m_session;
    if (session.m_inFlight-- == session.m_limits.maxInFlight) session.m_resume.cancel();
    if (session.m_inFlight == 0) session.m_lastActivity = Clock::now();
}

TcpSession::TcpSession(tcp::socket socket, TcpListener& listener)
    : m_socket(std::move(socket)), m_listener(&listener), m_limits(listener.m_limits), m_logger(listener.m_logger),
      m_resume(m_socket.get_executor(), Clock::time_point::max()),
      m_wakeWriter(m_socket.get_executor(), Clock::time_point::max()), m_watch(m_socket.get_executor()),
      m_lastActivity(Clock::now()), m_position(listener.m_sessions.end())
{
}

bool TcpSession::stopping() const
{
    return !m_listener || m_listener->m_stopping;
}

void TcpSession::Send(std::vector<std::uint8_t> reply)
{
    if (m_closed || reply.size() > dns::kMaxMessageSize) return;
    if (m_queuedBytes + reply.size() + 2 > m_limits.maxQueuedBytes) {
        // The peer does not read its answers: nothing more is kept for it.
        m_logger.Warn("tcp client does not read its answers", {"queued", m_queuedBytes});
        Close();
        return;
    }
    auto framed = dns::Frame(reply);
    m_queuedBytes += framed.size();
    m_queue.push_back(std::move(framed));
    m_wakeWriter.cancel();
}

void TcpSession::Close()
{
    if (m_closed) return;
    m_closed = true;
    boost::system::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_resume.cancel();
    m_wakeWriter.cancel();
    m_watch.cancel();
    m_queue.clear();
    m_queuedBytes = 0;
    if (m_listener) m_listener->forget(*this);
}

awaitable<void> TcpSession::readLoop()
{
    const auto self = shared_from_this();
    // Pieces are read as they come (several pipelined queries in one read, or one query in many)
    // and cut into frames; a paused connection keeps its untaken frames buffered.
    std::array<std::uint8_t, 4096> piece{};
    dns::FrameSplitter frames(m_limits.maxQueryFrame);
    bool ended = false; // the peer half-closed: the frames read are still taken and answered
    while (!m_closed && !stopping()) {
        bool bad = false;
        while (m_inFlight < m_limits.maxInFlight && !m_closed && m_listener) {
            std::span<const std::uint8_t> frame;
            const auto next = frames.Take(frame);
            if (next == dns::FrameSplitter::Next::NeedMore) break;
            if (next == dns::FrameSplitter::Next::Bad) {
                bad = true; // no DNS message: this connection is done
                break;
            }
            m_lastActivity = Clock::now();
            m_listener->m_handler(self, frame);
        }
        if (bad || m_closed || stopping()) break;
        if (m_inFlight >= m_limits.maxInFlight) {
            m_resume.expires_at(Clock::time_point::max());
            (void)co_await m_resume.async_wait(kUseAwaitable);
            continue;
        }
        if (ended) break; // every whole frame was taken
        auto [ec, got] = co_await m_socket.async_read_some(asio::buffer(piece), kUseAwaitable);
        if (ec == asio::error::eof && !m_closed) {
            ended = true;
            continue;
        }
        if (ec || m_closed) break;
        frames.Append(std::span(piece).first(got));
    }
    if (!m_closed && (stopping() || ended)) {
        // Stop or end of input: no further query; the ones in flight are still answered and
        // written, then the watchdog closes.
        m_inputEnded = ended;
        m_watch.cancel();
        co_return;
    }
    Close();
}

awaitable<void> TcpSession::writeLoop()
{
    const auto self = shared_from_this();
    std::vector<asio::const_buffer> buffers;
    std::deque<std::vector<std::uint8_t>> writing;
    while (!m_closed) {
        if (m_queue.empty()) {
            m_wakeWriter.expires_at(Clock::time_point::max());
            (void)co_await m_wakeWriter.async_wait(kUseAwaitable);
            continue;
        }
        // Every reply queued so far leaves in one gathered write.
        writing.swap(m_queue);
        buffers.clear();
        for (const auto& reply : writing)
            buffers.push_back(asio::buffer(reply));
        m_writing = true;
        m_writeStarted = Clock::now();
        auto [ec, written] = co_await asio::async_write(m_socket, buffers, kUseAwaitable);
        m_writing = false;
        if (ec || m_closed) break;
        m_queuedBytes -= written;
        writing.clear();
        m_lastActivity = Clock::now();
    }
    Close();
}

awaitable<void> TcpSession::watchdog()
{
    const auto self = shared_from_this();
    const auto limit = m_limits.idleTimeout;
    while (!m_closed) {
        const auto now = Clock::now();
        const bool stuckWriting = m_writing && now - m_writeStarted >= limit;
        const bool idleTooLong = idle() && now - m_lastActivity >= limit;
        const bool finishing = stopping() || m_inputEnded;
        if (stuckWriting || idleTooLong || (finishing && idle() && !m_writing)) break;
        m_watch.expires_after(finishing ? std::chrono::milliseconds(50) : limit / 4);
        auto [ec] = co_await m_watch.async_wait(kUseAwaitable);
        (void)ec;
    }
    Close();
}

Result<std::shared_ptr<TcpListener>> TcpListener::New(asio::io_context& ioc, const tcp::endpoint& endpoint,
                                                      Handler handler, Limits limits)
{
    tcp::acceptor acceptor(ioc);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(static_cast<int>(std::max<std::size_t>(limits.acceptBurst, 1)), ec);
    if (ec) {
        const auto address = endpoint.address();
        if (address.is_v6())
            return Error(fmt::format("listen tcp [{}]:{}: {}", address.to_string(), endpoint.port(), ec.message()));
        return Error(fmt::format("listen tcp {}:{}: {}", address.to_string(), endpoint.port(), ec.message()));
    }
    return std::make_shared<TcpListener>(ioc, std::move(acceptor), std::move(handler), limits);
}

TcpListener::TcpListener(asio::io_context& ioc, tcp::acceptor acceptor, Handler handler, Limits limits)
    : m_ioc(ioc), m_acceptor(std::move(acceptor)), m_handler(std::move(handler)), m_limits(limits),
      m_logger(log::Root().New({"module", "proxy"}))
{
}

TcpListener::~TcpListener()
{
    // Sessions may outlive the listener (queries in flight hold them): they no longer reach it.
    auto sessions = std::move(m_sessions);
    for (const auto& session : sessions) {
        session->m_listener = nullptr;
        session->Close();
    }
}

tcp::endpoint TcpListener::LocalEndpoint() const
{
    boost::system::error_code ec;
    return m_acceptor.local_endpoint(ec);
}

void TcpListener::Run()
{
    asio::co_spawn(m_ioc, acceptLoop(), log::LogEscaped(m_logger, "tcp accept loop"));
}

void TcpListener::Stop()
{
    asio::post(m_ioc, [self = shared_from_this()] {
        self->m_stopping = true;
        boost::system::error_code ignored;
        self->m_acceptor.close(ignored);
        for (const auto& session : self->m_sessions) {
            // Ends the read in progress; the watchdog closes the session once it is idle.
            session->m_socket.shutdown(tcp::socket::shutdown_receive, ignored);
            session->m_watch.cancel();
        }
    });
}

void TcpListener::forget(TcpSession& session)
{
    if (session.m_position != m_sessions.end()) {
        const auto position = session.m_position;
        session.m_position = m_sessions.end();
        m_sessions.erase(position); // may release the session: the last statement touching it
    }
}

awaitable<void> TcpListener::acceptLoop()
{
    const auto self = shared_from_this();
    // A token bucket: one token per connection taken, `acceptsPerSecond` tokens back a second, at
    // most `acceptBurst` kept.
    const double burst = static_cast<double>(std::max<std::size_t>(m_limits.acceptBurst, 1));
    double tokens = burst;
    auto refilled = Clock::now();
    asio::steady_timer pace(m_ioc);
    while (!m_stopping) {
        const auto now = Clock::now();
        tokens =
            std::min(burst, tokens + std::chrono::duration<double>(now - refilled).count() * m_limits.acceptsPerSecond);
        refilled = now;
        if (tokens < 1) {
            pace.expires_after(std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>((1 - tokens) / m_limits.acceptsPerSecond)));
            (void)co_await pace.async_wait(kUseAwaitable);
            continue;
        }
        tokens -= 1;
        auto [ec, socket] = co_await m_acceptor.async_accept(kUseAwaitable);
        if (m_stopping || ec == asio::error::operation_aborted || !m_acceptor.is_open()) co_return;
        if (ec) continue; // the peer went away before it was accepted, or no descriptor was free
        if (m_sessions.size() >= m_limits.maxConnections) {
            std::shared_ptr<TcpSession> oldestIdle;
            for (const auto& session : m_sessions)
                if (session->idle()) {
                    oldestIdle = session;
                    break;
                }
            if (!oldestIdle) {
                boost::system::error_code ignored;
                socket.close(ignored);
                continue;
            }
            oldestIdle->Close();
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // Left to itself the kernel buffers megabytes of replies for a peer that does not read
        // before our own queue sees any of it. Best effort: the system may round the size.
        socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
        auto session = std::make_shared<TcpSession>(std::move(socket), *this);
        session->m_position = m_sessions.insert(m_sessions.end(), session);
        asio::co_spawn(m_ioc, session->readLoop(), log::LogEscaped(m_logger, "tcp read loop"));
        asio::co_spawn(m_ioc, session->writeLoop(), log::LogEscaped(m_logger, "tcp write loop"));
        asio::co_spawn(m_ioc, session->watchdog(), log::LogEscaped(m_logger, "tcp watchdog"));
    }
}

} // namespace velnord::proxy
