#pragma once
// The service program: wires the components together, brings up the DNS listener and the control
// channel, and keeps the system DNS in step with the "is_enabled" setting and a running pause,
// whose end it switches protection back on at (also when the pause was set before a restart).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "configuration/configuration.h"
#include "dnsswitch/localnetwork.h"
#include "dnsswitch/switcher.h"
#include "events/events.h"
#include "history/history.h"
#include "log/log.h"
#include "platform/command_runner.h"
#include "platform/service_manager.h"
#include "proxy/proxy.h"
#include "statistic/statistic.h"
#include "uicommunicator/uicommunicator.h"
#include "util/uuid.h"

namespace velnord::run {

// The addresses the program is built from.
struct GlobalConfig {
    std::string uiListenAddress;
    std::string listenAddress;
    std::string defaultDNSCryptStamp;
    std::size_t cacheSize = proxy::AnswerCache::kDefaultEntries;  // DNS answer cache entries; 0: off
    std::string dnsBackend; // the switcher's backend (dnsswitch/backends.h); empty: the build's default
};

// "127.0.0.1:5353", "127.0.0.1:53", the built-in stamp and the build's DNS backend.
GlobalConfig DefaultGlobalConfig();

// The service's files in `folder`: "config.ini", the switcher's crash-recovery file, the control
// tokens ("control.token", "admin.token") and the query history ("history.db"). The application and tools/velnorctl look for the tokens
// in the same folder.
struct ProgramFiles {
    std::string configPath;
    std::string dnsBackupPath;
    std::string controlTokenPath;
    std::string adminTokenPath;
    std::string historyPath; // empty: no query history
};
ProgramFiles FilesIn(const std::string& folder);

// Who the token files belong to.
struct TokenOwners {
    uid_t user = 0;      // the real user that started the service
    gid_t userGroup = 0; // its group, or the administrators' group when the user is root
    uid_t admin = 0;     // the effective user (root when set-user-ID)
    gid_t adminGroup = 0;
};
// The owners for this process: the real user, and when it is root the group named by the build
// setting kAdminGroup (root's group when the system has no such group).
TokenOwners TokenOwnersOfThisProcess();

// Writes both tokens, 64 digits and a newline each, atomically and never through a link:
// control.token owned by `owners.user` with mode 0400 (0440 with the administrators' group when
// the user is root), admin.token owned by `owners.admin` with mode 0400.
Status WriteTokenFiles(const ProgramFiles& files, const uicommunicator::ControlTokens& tokens,
                       const TokenOwners& owners);

class Program final : public platform::ServiceProgram {
public:
    // Loads the configuration and creates the switcher with the backend `globalCfg.dnsBackend`
    // ("auto" is decided here); starts nothing. `runner` runs networksetup. A backend name this
    // platform does not know is a broken invariant (the command line checks it): it throws
    // std::invalid_argument.
    static std::unique_ptr<Program> newProgram(GlobalConfig globalCfg, const ProgramFiles& files,
                                               std::unique_ptr<platform::CommandRunner> runner,
                                               std::chrono::milliseconds networkCheckInterval = std::chrono::seconds(10));

    // Stops the DNS and control threads; the components end with it.
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // In this order: writes fresh control tokens (failure: returned, nothing touched), subscribes
    // to configuration changes, binds the DNS socket (failure: returned, nothing touched), restores a switch left over
    // by a crashed run, switches the system DNS on when enabled (failure: returned), brings up the control channel (a
    // failure there is only logged: DNS keeps running), starts the DNS receive loop. Call once.
    Status Start() override;
    // Unsubscribes and switches the system DNS off, then stops the loops gracefully: the DNS
    // listener stops receiving, queries in flight get up to `kStopGrace` to finish and send their
    // replies, then both event loops end. Always succeeds.
    Status Stop() override;
    static constexpr std::chrono::milliseconds kStopGrace{2000};

    // Configuration-change callback, subscribed to protection alone (structs::kProtectionFields):
    // a change of filters, rules, regions, lists or addresses never runs it. Switches the system
    // DNS on or off when "is_enabled" (a pause counts as off) changed since the last switch, then
    // sets the pause timer to the pause's end. Runs on the thread of the setter (the control
    // channel's setter thread, or the pause timer's when a pause ends) and returns when the switch
    // is done, so a "pause" is answered once the system DNS is given back; a switch-off cancels a
    // switch-on under way.
    void onEnableChanged();

    // The switch gate of "setState" (Configuration::SwitchEnabled): switches the system DNS before
    // the choice is stored and returns the switch's error, so a failed switch-on leaves protection
    // off and says why. That switch-on is then retried every check interval of the backend (a
    // second for resolv.conf, e.g. until the file is writable again) until it works, which stores
    // "is_enabled" true and logs "network turned on", or until protection is switched off.
    Status switchForRequest(bool enabled);

    // Called on the DNS thread once the receive loop has started (after "Listening for DNS
    // queries"); the command line flushes its log outputs there, so start-up is visible at once.
    void SetOnListening(std::function<void()> callback) { m_onListening = std::move(callback); }
    // Called on the control thread when a client's "stop" was answered; the command line ends the
    // service manager's wait there, which then calls Stop as on SIGTERM. Call before Start.
    void SetOnStopRequested(std::function<void()> callback) { m_onStopRequested = std::move(callback); }

    // The wall clock that ends a pause (unix seconds) and how often a running pause looks at it.
    // A pause ends at its "paused_until" on the wall clock also after the machine slept: the
    // steady clock stops during sleep (a Mac's), so a timer alone would end it late. For tests;
    // call before Start.
    void SetPauseClock(std::function<std::int64_t()> now, std::chrono::milliseconds recheck)
    {
        m_wallClock = std::move(now);
        m_pauseRecheck = recheck;
    }

    configuration::Configuration& Conf() { return *m_conf; }
    dnsswitch::Network& Net() { return *m_network; }
    const proxy::Proxy* DnsProxy() const { return m_proxy.get(); }
    const uicommunicator::UICommunicator* Communicator() const { return m_communicator.get(); }

private:
    Program(GlobalConfig globalCfg, const ProgramFiles& files, std::unique_ptr<platform::CommandRunner> runner,
            std::chrono::milliseconds networkCheckInterval);
    void startThread(std::thread& thread, boost::asio::io_context& ioc, const char* name);
    void stopLoops();
    // Sets the pause timer to `until` (unix seconds; 0 cancels it). Any thread.
    void schedulePauseEnd(std::int64_t until);
    void armPauseTimer(std::int64_t until); // pause thread only
    void scheduleSwitchRetry();

    GlobalConfig m_globalCfg;
    ProgramFiles m_files;
    std::unique_ptr<platform::CommandRunner> m_runner;
    std::shared_ptr<configuration::Configuration> m_conf;
    std::unique_ptr<dnsswitch::Network> m_network;
    std::unique_ptr<dnsswitch::LocalNetworkDiscovery> m_localNetwork; // the network's own DNS, for local names
    log::Logger m_logger;
    std::mutex m_enabledMutex;
    bool m_switchedOn = false; // "is_enabled" as last handed to the switcher
    bool m_retryingOn = false; // a "setState" true whose switch failed is being retried
    Uuid m_enabledChangeSubsID;
    std::function<void()> m_onListening;
    std::function<void()> m_onStopRequested;

    // The DNS path and the control channel each run on an io_context with a thread of its own.
    // Telling Asio so (concurrency hint 1) keeps work posted from that thread in a queue of its
    // own: no lock and no wake-up of the reactor (an epoll_ctl) per posted handler.
    boost::asio::io_context m_dnsIoc{1};
    boost::asio::io_context m_ctlIoc{1};
    std::unique_ptr<statistic::Statistic> m_statistic;
    std::shared_ptr<events::Controller> m_events;
    std::unique_ptr<history::History> m_history; // outlives the proxy, which records into it
    std::shared_ptr<proxy::Proxy> m_proxy;
    std::shared_ptr<uicommunicator::UICommunicator> m_communicator;
    std::thread m_dnsThread;
    std::thread m_ctlThread;
    // The end of a pause: its own thread, because ending a pause runs networksetup.
    boost::asio::thread_pool m_pauseThread{1};
    boost::asio::steady_timer m_pauseTimer{m_pauseThread};
    std::int64_t m_pauseTimerUntil = 0; // pause thread only
    std::function<std::int64_t()> m_wallClock;
    std::chrono::milliseconds m_pauseRecheck{std::chrono::seconds(30)};
    boost::asio::steady_timer m_retryTimer{m_pauseThread}; // retries a failed switch-on
    std::chrono::milliseconds m_retryInterval;
};

}  // namespace velnord::run
