#include "cmd/run/program.h"

#include "build_settings.h"

#include <exception>

#include <boost/asio/post.hpp>
#include <filesystem>

namespace velnord::run {

GlobalConfig DefaultGlobalConfig()
{
    return {"127.0.0.1:5353", "127.0.0.1:53", build::kDefaultDNSCryptStamp, proxy::AnswerCache::kDefaultEntries};
}

ProgramFiles FilesIn(const std::string& folder)
{
    const std::filesystem::path dir(folder);
    return {(dir / "config.ini").string(), (dir / "dns_backup.json").string()};
}

std::unique_ptr<Program> Program::newProgram(GlobalConfig globalCfg, const ProgramFiles& files,
                                             std::unique_ptr<platform::CommandRunner> runner,
                                             std::chrono::milliseconds networkCheckInterval)
{
    return std::unique_ptr<Program>(new Program(std::move(globalCfg), files, std::move(runner), networkCheckInterval));
}

Program::Program(GlobalConfig globalCfg, const ProgramFiles& files, std::unique_ptr<platform::CommandRunner> runner,
                 std::chrono::milliseconds networkCheckInterval)
    : m_globalCfg(std::move(globalCfg)),
      m_runner(std::move(runner)),
      m_conf(configuration::Configuration::New(files.configPath, m_globalCfg.defaultDNSCryptStamp)),
      m_network(configuration::NewNetworkConfiguration(*m_runner, {networkCheckInterval, files.dnsBackupPath})),
      m_logger(log::Root().New({"module", "program"}))
{
}

Program::~Program()
{
    stopLoops();
}

void Program::stopLoops()
{
    m_dnsIoc.stop();
    m_ctlIoc.stop();
    if (m_dnsThread.joinable()) m_dnsThread.join();
    if (m_ctlThread.joinable()) m_ctlThread.join();
}

void Program::startThread(std::thread& thread, boost::asio::io_context& ioc, const char* name)
{
    thread = std::thread([this, &ioc, name] {
        auto work = boost::asio::make_work_guard(ioc);
        while (!ioc.stopped()) {
            try {
                ioc.run();
            } catch (const std::exception& e) {
                // A task broke an invariant; the loop goes on serving the others.
                m_logger.Crit("event loop", {"loop", name, "error", e.what()});
            }
        }
    });
}

Status Program::Start()
{
    m_logger.Info("start");
    m_enabledChangeSubsID = m_conf->SubscribeToChanges([this] { onEnableChanged(); });

    m_statistic = std::make_unique<statistic::Statistic>();
    m_events = events::Controller::New();

    m_localNetwork = std::make_unique<configuration::LocalNetworkDiscovery>(
        *m_runner, [network = m_network.get()] { return network->SavedServers(); });
    proxy::Proxy::Options options;
    options.cacheSize = m_globalCfg.cacheSize;
    options.localNetwork = m_localNetwork.get();
    options.protectionOn = [conf = m_conf.get()] { return conf->Enabled(); };
    auto proxy = proxy::Proxy::New(m_dnsIoc, m_globalCfg.listenAddress, *m_conf, *m_statistic, *m_events, options);
    if (!proxy) return proxy.GetError();
    m_proxy = std::move(*proxy);

    // The DNS socket is ours now, so no other instance runs: a switch that a crashed run left
    // behind can be undone before switching again.
    (void)m_network->RestoreBackup();

    if (m_conf->Enabled()) {
        if (auto st = m_network->TurnOn(); !st) return st;
    }
    m_localNetwork->Start();

    auto communicator = uicommunicator::UICommunicator::New(m_ctlIoc, m_globalCfg.uiListenAddress, *m_conf,
                                                            *m_statistic, *m_events);
    if (!communicator) return communicator.GetError();
    m_communicator = std::move(*communicator);

    m_communicator->SetNetworkLoginSource([proxy = m_proxy.get()] {
        const auto login = proxy->NetworkLogin();
        return uicommunicator::NetworkLoginState{login.active, login.until};
    });
    m_communicator->Run();
    m_proxy->Run();
    // Queued behind the receive loop's first step, which logs that it listens.
    if (m_onListening) boost::asio::post(m_dnsIoc, m_onListening);
    startThread(m_ctlThread, m_ctlIoc, "control");
    startThread(m_dnsThread, m_dnsIoc, "dns");
    return Status::Ok();
}

Status Program::Stop()
{
    m_logger.Info("stop");
    m_conf->UnsubscribeFromChanges(m_enabledChangeSubsID);
    // A change callback already under way may still call TurnOn: Close makes it a no-op.
    const Status st = m_network->Close();
    if (m_proxy) {
        m_proxy->Stop();
        // Bounded: a split-DNS query may wait up to its 30 s time-out; the grace is shorter.
        const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
        while (m_proxy->InFlight() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (const auto left = m_proxy->InFlight(); left > 0)
            m_logger.Warn("stop with queries in flight", {"queries", left});
    }
    stopLoops();
    if (m_localNetwork) m_localNetwork->Stop(); // no tool runs after the stop
    return st;
}

void Program::onEnableChanged()
{
    const Status st = m_conf->Enabled() ? m_network->TurnOn() : m_network->TurnOff();
    if (!st) m_logger.Error("network turn on/off", {"error", st.GetError()});
    if (m_localNetwork) m_localNetwork->RefreshSoon();
}

}  // namespace velnord::run
