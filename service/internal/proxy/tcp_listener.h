#pragma once
// DNS over TCP on the listening address (RFC 7766, RFC 1035 4.2.2): each message is framed by a
// two-byte length; a connection may carry many queries, answered in the order they complete.
//
// Limits: at most `maxConnections` connections (a new one past that closes the oldest idle one,
// or is itself closed when none is idle); at most `maxInFlight` queries unanswered per connection
// (reading pauses until one is answered); at most `maxQueuedBytes` of replies waiting for a peer
// that does not read (past that the connection is closed, its replies dropped). A connection is
// closed when it has been idle (no query unanswered, nothing to write, no whole frame read) for
// `idleTimeout`, when a reply could not be written for that long, or at a frame shorter than a
// DNS header or longer than `maxQueryFrame` (no query is that long; refusing it at its length
// keeps a peer from making the service buffer 64 KiB per connection). The kernel's send buffer of
// a connection is kept small, so that `maxQueuedBytes` bounds what a peer that does not read holds. A frame that is
// garbage otherwise is the handler's to judge; it closes the connection through Close. A peer that
// half-closes (sends its queries, then shuts its side down) still gets every answer: the
// connection is closed once nothing is in flight and every reply is written.
//
// Connections are taken at most `acceptsPerSecond` a second after a burst: a connection flood
// (a TCP handshake costs far more than a UDP query) cannot keep the DNS thread from UDP queries.
//
// Threads: everything runs on the io_context's one thread (the DNS thread); the handler is called
// there, and Session::Send must be called there too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "log/log.h"
#include "util/result.h"

namespace velnord::proxy {

class TcpListener;

struct TcpListenerLimits {
    std::size_t maxConnections = 200;
    std::size_t maxInFlight = 100;
    std::size_t maxQueuedBytes = 256 * 1024;
    std::size_t maxQueryFrame = 16 * 1024;
    // New connections taken per second, after a burst of `acceptBurst`; the rest wait in the
    // kernel's accept queue (of `acceptBurst` places), where a flood costs the DNS thread nothing.
    double acceptsPerSecond = 1000;
    std::size_t acceptBurst = 200;
    std::chrono::milliseconds idleTimeout{10000};
};

// One accepted connection.
class TcpSession : public std::enable_shared_from_this<TcpSession> {
public:
    // Held by a query for as long as it is unanswered; a session reads no further frame while
    // `maxInFlight` of them live. Its release lets reading go on.
    class Slot {
    public:
        explicit Slot(std::shared_ptr<TcpSession> session);
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();
        TcpSession& Session() const { return *m_session; }

    private:
        std::shared_ptr<TcpSession> m_session;
    };

    TcpSession(boost::asio::ip::tcp::socket socket, TcpListener& listener);
    // Queues one reply (at most 65,535 bytes; a longer one is dropped); does nothing once closed.
    void Send(std::vector<std::uint8_t> reply);
    void Close();
    bool Closed() const { return m_closed; }
    boost::asio::ip::tcp::endpoint RemoteEndpoint(boost::system::error_code& ec) const
    {
        return m_socket.remote_endpoint(ec);
    }

private:
    friend class TcpListener;
    boost::asio::awaitable<void> readLoop();
    boost::asio::awaitable<void> writeLoop();
    boost::asio::awaitable<void> watchdog();
    bool idle() const { return m_inFlight == 0 && m_queue.empty(); }
    bool stopping() const;

    boost::asio::ip::tcp::socket m_socket;
    TcpListener* m_listener; // null once the listener is gone
    const TcpListenerLimits m_limits;
    log::Logger m_logger;
    boost::asio::steady_timer m_resume; // wakes the paused read loop and the writer
    boost::asio::steady_timer m_wakeWriter;
    boost::asio::steady_timer m_watch;
    std::deque<std::vector<std::uint8_t>> m_queue; // framed replies
    std::size_t m_queuedBytes = 0;
    std::size_t m_inFlight = 0;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::chrono::steady_clock::time_point m_writeStarted;
    bool m_writing = false;
    bool m_closed = false;
    bool m_inputEnded = false; // the peer half-closed; closed once every answer is written
    std::list<std::shared_ptr<TcpSession>>::iterator m_position;
};

class TcpListener : public std::enable_shared_from_this<TcpListener> {
public:
    using Limits = TcpListenerLimits;
    // Called for every whole frame (at least a DNS header); the bytes live for the call only.
    using Handler = std::function<void(const std::shared_ptr<TcpSession>&, std::span<const std::uint8_t>)>;

    // Binds and listens on `endpoint`; the bind error is returned ("listen tcp <address>: ...").
    static Result<std::shared_ptr<TcpListener>>
    New(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint, Handler handler, Limits limits);
    TcpListener(boost::asio::io_context& ioc, boost::asio::ip::tcp::acceptor acceptor, Handler handler, Limits limits);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    void Run();
    // Stops accepting and reading; replies of queries in flight still leave. Any thread.
    void Stop();
    boost::asio::ip::tcp::endpoint LocalEndpoint() const;
    std::size_t Connections() const { return m_sessions.size(); }

private:
    friend class TcpSession;
    boost::asio::awaitable<void> acceptLoop();
    void forget(TcpSession& session);

    boost::asio::io_context& m_ioc;
    boost::asio::ip::tcp::acceptor m_acceptor;
    Handler m_handler;
    Limits m_limits;
    log::Logger m_logger;
    bool m_stopping = false;
    std::list<std::shared_ptr<TcpSession>> m_sessions; // oldest first
};

} // namespace velnord::proxy
