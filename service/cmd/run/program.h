#pragma once
// The service program: wires the components together, brings up the DNS listener and the control
// channel, and keeps the system DNS in step with the "is_enabled" setting.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "configuration/configuration.h"
#include "configuration/localnetwork.h"
#include "configuration/network.h"
#include "events/events.h"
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
};

// "127.0.0.1:5353", "127.0.0.1:53" and the built-in stamp.
GlobalConfig DefaultGlobalConfig();

// Files beside the executable: "config.ini" and the switcher's crash-recovery file.
struct ProgramFiles {
    std::string configPath;
    std::string dnsBackupPath;
};
ProgramFiles FilesIn(const std::string& folder);

class Program final : public platform::ServiceProgram {
public:
    // Loads the configuration and creates the switcher; starts nothing. `runner` runs networksetup.
    static std::unique_ptr<Program> newProgram(GlobalConfig globalCfg, const ProgramFiles& files,
                                               std::unique_ptr<platform::CommandRunner> runner,
                                               std::chrono::milliseconds networkCheckInterval = std::chrono::seconds(10));

    // Stops the DNS and control threads; the components end with it.
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // In this order: subscribes to configuration changes, binds the DNS socket (failure: returned,
    // nothing touched), restores a switch left over by a crashed run, switches the system DNS on
    // when enabled (failure: returned), brings up the control channel (a failure there is only
    // logged: DNS keeps running), starts the DNS receive loop. Call once.
    Status Start() override;
    // Unsubscribes and switches the system DNS off, then stops the loops gracefully: the DNS
    // listener stops receiving, queries in flight get up to `kStopGrace` to finish and send their
    // replies, then both event loops end. Always succeeds.
    Status Stop() override;
    static constexpr std::chrono::milliseconds kStopGrace{2000};

    // Configuration-change callback: re-applies TurnOn when enabled, TurnOff when not. Runs on the
    // thread of the setter (the control channel's setter thread) and returns when networksetup is done.
    void onEnableChanged();

    // Called on the DNS thread once the receive loop has started (after "Listening for DNS
    // queries"); the command line flushes its log outputs there, so start-up is visible at once.
    void SetOnListening(std::function<void()> callback) { m_onListening = std::move(callback); }

    configuration::Configuration& Conf() { return *m_conf; }
    configuration::Network& Net() { return *m_network; }
    const proxy::Proxy* DnsProxy() const { return m_proxy.get(); }
    const uicommunicator::UICommunicator* Communicator() const { return m_communicator.get(); }

private:
    Program(GlobalConfig globalCfg, const ProgramFiles& files, std::unique_ptr<platform::CommandRunner> runner,
            std::chrono::milliseconds networkCheckInterval);
    void startThread(std::thread& thread, boost::asio::io_context& ioc, const char* name);
    void stopLoops();

    GlobalConfig m_globalCfg;
    std::unique_ptr<platform::CommandRunner> m_runner;
    std::shared_ptr<configuration::Configuration> m_conf;
    std::unique_ptr<configuration::Network> m_network;
    std::unique_ptr<configuration::LocalNetworkDiscovery> m_localNetwork; // the network's own DNS, for local names
    log::Logger m_logger;
    Uuid m_enabledChangeSubsID;
    std::function<void()> m_onListening;

    // The DNS path and the control channel each run on an io_context with a thread of its own.
    boost::asio::io_context m_dnsIoc;
    boost::asio::io_context m_ctlIoc;
    std::unique_ptr<statistic::Statistic> m_statistic;
    std::shared_ptr<events::Controller> m_events;
    std::shared_ptr<proxy::Proxy> m_proxy;
    std::shared_ptr<uicommunicator::UICommunicator> m_communicator;
    std::thread m_dnsThread;
    std::thread m_ctlThread;
};

}  // namespace velnord::run
