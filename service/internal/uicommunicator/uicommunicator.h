#pragma once
// The service's end of the control channel: a WebSocket server at "/ws" that runs the desktop
// application's commands against the configuration and the statistics, and pushes log lines and
// events to the connections that asked for them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <functional>
#include <limits>
#include <list>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "events/events.h"
#include "log/log.h"
#include "uicommunicator/interfaces.h"
#include "uicommunicator/loghandler.h"
#include "uicommunicator/token.h"
#include "util/result.h"
#include "util/throttle.h"

namespace velnord::uicommunicator {

// Limits of the server; the defaults are what the service runs with.
struct Limits {
    std::size_t maxConnections = 16;              // upgraded connections; past it the longest idle is closed
    std::size_t maxPendingConnections = 64;       // accepted, not yet upgraded; past it the oldest is dropped
    std::size_t maxMessageBytes = 1024 * 1024;    // a bigger request closes its connection
    // Log lines and events leave in batches: per connection at most one batch of each kind per
    // interval (a reply first sends what is open, so that it follows the pushes made before it).
    std::chrono::milliseconds pushInterval{100};
    std::size_t maxBatchBytes = 2 * 1024 * 1024;  // frames of one batch; pushes beyond are dropped
    // Batches waiting for a connection's writer (besides those being written); a batch beyond
    // either bound is dropped. maxQueuedBytes must be at least maxBatchBytes.
    std::size_t maxQueuedBatches = 16;
    std::size_t maxQueuedBytes = 2 * 1024 * 1024;
    // HTTP request + upgrade, and the close handshake. Short, so that connections that never finish
    // their upgrade free their place quickly and the application's connection gets through.
    std::chrono::milliseconds handshakeTimeout{2'000};
    std::chrono::milliseconds replyTimeout{60'000}; // a reply not written by then ends the connection
    std::chrono::milliseconds idleTimeout{60'000};  // a peer silent this long (pings unanswered) is dropped
    std::chrono::seconds dropReportInterval{60};    // at most one "drop pushes" line per connection per interval
    std::chrono::milliseconds refusalReportInterval{1'000}; // at most one "refuse control connection" line per interval
};

namespace detail {
class Connection;
class Outbox;
class PushBatcher;
struct PushBatches;
}

// Only requests that carry one of the control tokens are upgraded (see token.h); the others get HTTP
// 401 and are closed. A connection keeps the access its token gave for its whole life.
//
// Threads: everything runs on the io_context given to New (the control thread), one strand per
// connection, except the setting commands (CommandKind::Setting in commands.h): they run on a thread of their
// own, one at a time, because a change of protection runs networksetup for seconds; and the history
// commands, which run on another thread of their own because they read the database. The control thread
// serves the other connections meanwhile; a setting's reply waits for the subscribers of what it changed. Log records and events arrive
// on any thread and are only handed over (copied or kept by pointer); the control thread formats them once for all
// connections and hands each connection its batches: a slow or stalled client never delays the DNS path or a
// logging thread.
class UICommunicator final : public std::enable_shared_from_this<UICommunicator> {
public:
    // Keeps references to the three dependencies, which must outlive the io_context's work.
    // Never fails; the address is bound by Run.
    static Result<std::shared_ptr<UICommunicator>> New(boost::asio::io_context& ioc, std::string address,
                                                       IConfigurator& configurator, IStatistic& statistic,
                                                       events::EventsProvider& events, ControlTokens tokens,
                                                       Limits limits = {});

    // Logs "run configurator", binds the address (on failure: error "create websocket", then
    // "stop configurator"; the rest of the service runs on) and starts serving on the io_context.
    // Returns without waiting; call once.
    void Run();

    // The source of "getNetworkLogin" (without one: never active). Call before Run.
    void SetNetworkLoginSource(NetworkLoginSource source) { m_networkLogin = std::move(source); }

    // What "stop" does once its reply is written: called at most once, on the control thread.
    // Without a handler "stop" is answered and nothing happens. Call before Run.
    void SetStopHandler(std::function<void()> handler) { m_stopHandler = std::move(handler); }
    // The query history of the history commands (without one they are refused). Call before Run.
    void SetHistory(IHistory* history) { m_history = history; }

    // The bound port, or 0 before Run or after a failed bind.
    unsigned short LocalPort() const { return m_port.load(); }
    // Connections currently served (handshake included).
    std::size_t Connections() const { return m_connections.load() + m_pending.load(); }
    // Pushes formatted since New: each log line and event once, however many connections it goes to.
    std::uint64_t PushesFormatted() const;

    UICommunicator(const UICommunicator&) = delete;
    UICommunicator& operator=(const UICommunicator&) = delete;

private:
    friend class detail::Connection;
    UICommunicator(boost::asio::io_context& ioc, std::string address, IConfigurator& configurator,
                   IStatistic& statistic, events::EventsProvider& events, ControlTokens tokens, Limits limits);

    Status bind();
    boost::asio::awaitable<void> session(std::shared_ptr<UICommunicator> self, boost::asio::ip::tcp::socket socket);
    bool hostAllowed(std::string_view host) const;
    void dropOldestPending();
    void reportRefusal();
    void requestStop();
    // Makes room for one more connection by closing the one that has sent nothing for longest.
    void closeLongestIdle();

    // Pushes (see pushbatcher.h). The timer closes the open batches once per interval, on the
    // push strand; flushPushes closes them at once, from any strand. Each hands the closed batches
    // to the log receiver's and the event subscribers' outboxes.
    void createPushes();
    void armPushTimer();
    void onPushTimer();
    void flushPushes();
    void distribute(const detail::PushBatches& batches);  // m_pushMutex held
    void subscribeLog(const std::shared_ptr<detail::Outbox>& outbox);
    void unsubscribeLog();
    void addEventTarget(const std::shared_ptr<detail::Outbox>& outbox);
    void removeEventTarget(const detail::Outbox* outbox);

    boost::asio::io_context& m_ioc;
    const std::string m_address;
    IConfigurator& m_configurator;
    IStatistic& m_statistic;
    events::EventsProvider& m_events;
    const Limits m_limits;
    const log::Logger m_logger;
    const std::shared_ptr<LogHandler> m_logHandler;
    const ControlTokens m_tokens;
    NetworkLoginSource m_networkLogin;
    std::function<void()> m_stopHandler;
    std::atomic<bool> m_stopRequested{false};
    IHistory* m_history = nullptr;

    // Runs the setting commands, one at a time, off the control thread.
    boost::asio::thread_pool m_setters{1};
    // Runs the history commands (database reads and writes), one at a time, off the control thread.
    boost::asio::thread_pool m_historyThread{1};
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::atomic<unsigned short> m_port{0};
    std::set<std::string> m_allowedHosts;  // lower case, fixed once bound
    std::atomic<std::size_t> m_connections{0}; // upgraded
    std::atomic<std::size_t> m_pending{0};     // accepted, upgrade not finished
    // Connections still reading their HTTP request, oldest first (control thread only): when there
    // are too many, the oldest is dropped, so a flood of silent connections cannot keep a new one out.
    struct PendingConnection {
        std::function<void()> drop;
    };
    std::list<std::weak_ptr<PendingConnection>> m_pendingList;
    // Upgraded connections (control thread only), for closeLongestIdle.
    std::list<std::weak_ptr<detail::Connection>> m_established;
    util::Throttle m_refusalReports; // "refuse control connection" lines

    std::shared_ptr<detail::PushBatcher> m_pushes;
    boost::asio::strand<boost::asio::io_context::executor_type> m_pushStrand;
    boost::asio::steady_timer m_pushTimer;  // on m_pushStrand
    // One close of the batches at a time with its hand-out (so batches reach each outbox in
    // order), and the receivers below.
    std::mutex m_pushMutex;
    std::weak_ptr<detail::Outbox> m_logTarget;  // the log receiver's outbox; expired when it left
    struct EventTarget {
        const detail::Outbox* key;
        std::weak_ptr<detail::Outbox> outbox;
    };
    std::vector<EventTarget> m_eventTargets;
    events::Subscription m_eventSubscription;  // one for all event targets, while there are any
};

}  // namespace velnord::uicommunicator
