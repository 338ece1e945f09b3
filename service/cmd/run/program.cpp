/*
 * Carries the DNS service from start to stop: it writes the control tokens, binds the proxy,
 * switches the system DNS over and gives it back at the end. Start wires everything on the calling
 * thread and only then starts the DNS and control threads; the one-thread pool m_pauseThread runs
 * the pause and retry timers. Protection can change through a client's request, a configuration
 * change or a retry, so these paths share m_switchedOn and m_retryingOn under m_enabledMutex. They
 * hold that lock only to read or set the flags, not during the switch itself.
 */
#include "cmd/run/program.h"

#include "build_settings.h"
#include "dnsswitch/backends.h"
#include "platform/file.h"
#include "platform/privileges.h"
#include "util/unixtime.h"

#include <grp.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include <boost/asio/post.hpp>
#include <filesystem>

namespace velnord::run {

GlobalConfig DefaultGlobalConfig()
{
    // The values are matched to the fields by position, and both addresses are strings: swapping
    // them would still compile and put the UI channel on port 53.
    return {"127.0.0.1:5353", "127.0.0.1:53", build::kDefaultDNSCryptStamp, proxy::AnswerCache::kDefaultEntries,
            build::kDnsBackend};
}

ProgramFiles FilesIn(const std::string& folder)
{
    // An empty folder yields bare file names, so the files then land in the working directory.
    const std::filesystem::path dir(folder);
    return {(dir / "config.ini").string(), (dir / "dns_backup.json").string(), (dir / "control.token").string(),
            (dir / "admin.token").string(), (dir / "history.db").string()};
}

TokenOwners TokenOwnersOfThisProcess()
{
    const platform::Caller& caller = platform::StartingCaller();
    TokenOwners owners{caller.uid, caller.gid, ::geteuid(), ::getegid()};
    if (owners.user == 0) {
        // Set before the lookup, so that a failed one leaves root's own group in place.
        owners.userGroup = 0;
        std::vector<char> buffer(16 * 1024);
        struct group entry {};
        struct group* found = nullptr;
        // getgrnam_r also returns 0 when the group does not exist and then leaves `found` null,
        // hence both checks. An entry too large for the 16 KiB buffer gives an error code and ends
        // in the same fallback.
        if (::getgrnam_r(build::kAdminGroup, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            owners.userGroup = found->gr_gid;
    }
    return owners;
}

Status WriteTokenFiles(const ProgramFiles& files, const uicommunicator::ControlTokens& tokens,
                       const TokenOwners& owners)
{
    const auto write = [](const std::string& path, const uicommunicator::Token& token, uid_t owner, gid_t group,
                          mode_t mode) {
        std::string text(token.Hex());
        text.push_back('\n');
        // The result is kept rather than returned at once, so the hex text in memory is
        // overwritten after a failed write too.
        const auto st = platform::WriteFileAtomically(path, text, {.mode = mode, .owner = owner, .group = group});
        sodium_memzero(text.data(), text.size());
        return st;
    };
    // The group bit is needed only for root: the administrators then read the file through their
    // group, while another user reads it as its owner.
    const mode_t userMode = owners.user == 0 ? 0440 : 0400;
    if (auto st = write(files.controlTokenPath, tokens.user, owners.user, owners.userGroup, userMode); !st)
        return st.GetError().Wrap("write control token");
    // The control token is already replaced when this write fails; nothing puts the earlier one
    // back.
    if (auto st = write(files.adminTokenPath, tokens.admin, owners.admin, owners.adminGroup, 0400); !st)
        return st.GetError().Wrap("write admin token");
    return Status::Ok();
}

std::unique_ptr<Program> Program::newProgram(GlobalConfig globalCfg, const ProgramFiles& files,
                                             std::unique_ptr<platform::CommandRunner> runner,
                                             std::chrono::milliseconds networkCheckInterval)
{
    // std::make_unique cannot reach the private constructor.
    return std::unique_ptr<Program>(new Program(std::move(globalCfg), files, std::move(runner), networkCheckInterval));
}

Program::Program(GlobalConfig globalCfg, const ProgramFiles& files, std::unique_ptr<platform::CommandRunner> runner,
                 std::chrono::milliseconds networkCheckInterval)
    : m_globalCfg(std::move(globalCfg)),
      m_files(files),
      m_runner(std::move(runner)),
      m_conf(configuration::Configuration::New(files.configPath, m_globalCfg.defaultDNSCryptStamp)),
      m_logger(log::Root().New({"module", "program"}))
{
    // Reads m_globalCfg because the parameter was moved from in the initialiser list.
    auto backend =
        dnsswitch::MakeBackend(m_globalCfg.dnsBackend.empty() ? build::kDnsBackend : m_globalCfg.dnsBackend, *m_runner);
    if (!backend) throw std::invalid_argument(backend.GetError().Text());
    // Must come before the backend is moved into the switcher below. With the default of 10 s and
    // a backend that checks every second, a failed switch-on is retried after 1 s.
    m_retryInterval = std::min(networkCheckInterval, (*backend)->CheckInterval());
    // The network's own servers reach the proxy before the first network service points at it:
    // a local name asked during the switch is then not answered NXDOMAIN (which clients cache).
    m_network = dnsswitch::NewNetworkConfiguration(
        std::move(*backend), {networkCheckInterval, files.dnsBackupPath, [this](const std::string& snapshot) {
                                  // The discovery is created only in Start, so the pointer is
                                  // still null until then.
                                  if (m_localNetwork) m_localNetwork->Seed(snapshot);
                              }});
}

Program::~Program()
{
    stopLoops();
}

// Works after a Start that failed half-way and a second time after Stop, since threads that never
// ran or were already joined are skipped. The pause thread goes first, and its join waits for a
// timer handler under way. Must not be called from one of these threads, which would then wait for
// itself.
void Program::stopLoops()
{
    m_pauseThread.stop();
    m_pauseThread.join();
    m_dnsIoc.stop();
    m_ctlIoc.stop();
    if (m_dnsThread.joinable()) m_dnsThread.join();
    if (m_ctlThread.joinable()) m_ctlThread.join();
}

void Program::startThread(std::thread& thread, boost::asio::io_context& ioc, const char* name)
{
    thread = std::thread([this, &ioc, name] {
        // Without the guard run() would return, and stop the context, as soon as no work was
        // pending.
        auto work = boost::asio::make_work_guard(ioc);
        while (!ioc.stopped()) {
            try {
                // After a handler has thrown, run() may be called again without a restart; after
                // stop() it returns and the loop ends.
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
    m_logger.Info("start", {"dns backend", m_network->GetBackend().Name()});
    // Fresh tokens at every start: a token read by someone during an earlier run opens nothing now.
    auto tokens = uicommunicator::ControlTokens::Generate();
    // The files are written before `tokens` is moved into the communicator further down.
    if (auto st = WriteTokenFiles(m_files, tokens, TokenOwnersOfThisProcess()); !st) return st;
    m_enabledChangeSubsID =
        m_conf->SubscribeToChanges(structs::kProtectionFields, [this](structs::ConfigFields) { onEnableChanged(); });
    m_conf->SetSwitchGate([this](bool enabled) { return switchForRequest(enabled); });

    m_statistic = std::make_unique<statistic::Statistic>();
    m_events = events::Controller::New();

    m_localNetwork = std::make_unique<dnsswitch::LocalNetworkDiscovery>(
        *m_runner, m_network->GetBackend().Name(), [network = m_network.get()] { return network->SavedSnapshot(); });
    m_localNetwork->SetSupplementalSource([network = m_network.get()] { return network->GetBackend().Supplemental(); });
    proxy::Proxy::Options options;
    options.cacheSize = m_globalCfg.cacheSize;
    options.localNetwork = m_localNetwork.get();
    options.protectionOn = [conf = m_conf.get()] { return conf->Enabled(); };
    options.strictMode = [conf = m_conf.get()] { return conf->StrictMode(); };
    if (!m_files.historyPath.empty()) {
        m_history = std::make_unique<history::History>(m_files.historyPath, *m_conf);
        m_history->Start();
        options.queryRecorder = m_history.get();
    }
    auto proxy = proxy::Proxy::New(m_dnsIoc, m_globalCfg.listenAddress, *m_conf, *m_statistic, *m_events, options);
    if (!proxy) return proxy.GetError();
    m_proxy = std::move(*proxy);

    // The DNS socket is ours now, so no other instance runs: a switch that a crashed run left
    // behind can be undone before switching again.
    (void)m_network->RestoreBackup();

    const bool enabled = m_conf->Enabled();
    {
        // Recorded before the first switch, because the change subscription is already active and
        // compares against this value.
        std::lock_guard lock(m_enabledMutex);
        m_switchedOn = enabled;
    }
    if (enabled) {
        if (auto st = m_network->TurnOn(); !st) return st;
    }
    // A pause that ran out while the service was down has no time left and ends at once; 0 matches
    // the initial m_pauseTimerUntil and arms nothing.
    schedulePauseEnd(m_conf->PausedUntil());
    m_localNetwork->Start();

    auto communicator = uicommunicator::UICommunicator::New(m_ctlIoc, m_globalCfg.uiListenAddress, *m_conf,
                                                            *m_statistic, *m_events, std::move(tokens));
    if (!communicator) return communicator.GetError();
    m_communicator = std::move(*communicator);

    m_communicator->SetNetworkLoginSource([proxy = m_proxy.get()] {
        const auto login = proxy->NetworkLogin();
        return uicommunicator::NetworkLoginState{login.active, login.until};
    });
    m_communicator->SetStopHandler(m_onStopRequested);
    m_communicator->SetHistory(m_history.get());
    m_communicator->Run();
    m_proxy->Run();
    // Queued behind the receive loop's first step, which logs that it listens.
    if (m_onListening) boost::asio::post(m_dnsIoc, m_onListening);
    // The threads start last: no error return follows, and handlers queued above find every
    // component in place.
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
    // Null when Start returned before the proxy was created.
    if (m_proxy) {
        m_proxy->Stop();
        // Bounded: a split-DNS query may wait up to its 30 s time-out; the grace is shorter.
        const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
        // The DNS loop has to keep running while this polls, or the queries in flight could not
        // finish; that is why stopLoops comes afterwards.
        while (m_proxy->InFlight() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (const auto left = m_proxy->InFlight(); left > 0)
            m_logger.Warn("stop with queries in flight", {"queries", left});
    }
    // Before the history is stopped, so that the DNS thread can no longer add records to it.
    stopLoops();
    if (m_history) m_history->Stop(); // writes what the last queries left queued
    if (m_localNetwork) m_localNetwork->Stop(); // no tool runs after the stop
    return st;
}

void Program::onEnableChanged()
{
    const bool enabled = m_conf->Enabled();
    bool changed = false;
    {
        // Comparing and storing under one lock lets only one of two simultaneous callbacks see the
        // change.
        std::lock_guard lock(m_enabledMutex);
        changed = enabled != m_switchedOn;
        m_switchedOn = enabled;
    }
    if (changed) {
        const Status st = enabled ? m_network->TurnOn() : m_network->TurnOff();
        if (!st) m_logger.Error("network turn on/off", {"error", st.GetError()});
        if (m_localNetwork) m_localNetwork->RefreshSoon();
    }
    // Needed even when nothing was switched: replacing a pause with a longer one leaves Enabled()
    // false but moves the end.
    schedulePauseEnd(m_conf->PausedUntil());
}

// On success m_switchedOn already holds the new value when the choice is stored, so the
// onEnableChanged that follows finds no change and does not switch again. On failure m_switchedOn
// keeps its old value, and only a failed switch-on sets m_retryingOn.
Status Program::switchForRequest(bool enabled)
{
    bool retrying = false;
    {
        std::lock_guard lock(m_enabledMutex);
        retrying = m_retryingOn;
        m_retryingOn = false;
        // While a retry is pending m_switchedOn is still false, so a request for "off" looks like
        // no change; it must go on to TurnOff all the same, as the retry may be switching on right
        // now.
        if (enabled == m_switchedOn && !(retrying && !enabled)) return Status::Ok();
    }
    // TurnOff also cancels a retry's switch-on under way.
    const Status st = enabled ? m_network->TurnOn() : m_network->TurnOff();
    {
        std::lock_guard lock(m_enabledMutex);
        if (st)
            m_switchedOn = enabled;
        else
            m_retryingOn = enabled;
    }
    if (m_localNetwork) m_localNetwork->RefreshSoon();
    if (!st && enabled) scheduleSwitchRetry();
    return st;
}

void Program::scheduleSwitchRetry()
{
    // Posted because a timer is not thread-safe and this is also called from the setter's thread.
    // Setting a new expiry cancels an earlier wait, whose handler then leaves through `ec`, so one
    // retry at most is waiting.
    boost::asio::post(m_pauseThread, [this] {
        m_retryTimer.expires_after(m_retryInterval);
        m_retryTimer.async_wait([this](const boost::system::error_code& ec) {
            if (ec) return;
            {
                std::lock_guard lock(m_enabledMutex);
                // A later request has cleared the flag, so the chain of retries ends here.
                if (!m_retryingOn) return;
            }
            if (!m_network->TurnOn()) {
                scheduleSwitchRetry();
                return;
            }
            bool wanted = false;
            bool undo = false;
            {
                std::lock_guard lock(m_enabledMutex);
                wanted = m_retryingOn;
                // The flag may have been cleared while TurnOn ran. If m_switchedOn is false, the
                // user chose "off" and this switch is taken back; if it is true, another request
                // switched on successfully and the DNS stays as it is.
                undo = !wanted && !m_switchedOn;
                m_retryingOn = false;
                // Set before SetEnabled below, whose change callback would otherwise switch a
                // second time. That callback also takes m_enabledMutex, so the lock must be
                // released by then.
                if (wanted) m_switchedOn = true;
            }
            if (undo) (void)m_network->TurnOff(); // switched off while this run went on
            if (!wanted) return;
            m_logger.Info("network turned on", {"after", "failed switch"});
            if (m_localNetwork) m_localNetwork->RefreshSoon();
            m_conf->SetEnabled(true); // stored and announced; the switch is already on
        });
    });
}

void Program::schedulePauseEnd(std::int64_t until)
{
    boost::asio::post(m_pauseThread, [this, until] {
        // Every protection change calls this, so an unchanged end keeps the timer that is already
        // running.
        if (until == m_pauseTimerUntil) return;
        m_pauseTimerUntil = until;
        m_pauseTimer.cancel();
        if (until != 0) armPauseTimer(until);
    });
}

void Program::armPauseTimer(std::int64_t until)
{
    const std::int64_t now = m_wallClock ? m_wallClock() : util::UnixNow();
    // Clamped at 0 for an end that has passed. With 100 s left and a recheck of 30 s the waits are
    // 30, 30, 30 and 10 s.
    const auto left = std::chrono::seconds(std::max<std::int64_t>(until - now, 0));
    // Looked at again at least every m_pauseRecheck: the wall clock may jump ahead (sleep).
    m_pauseTimer.expires_after(std::min<std::chrono::milliseconds>(left, m_pauseRecheck));
    m_pauseTimer.async_wait([this, until](const boost::system::error_code& ec) {
        // cancel() cannot recall a handler that is already queued without an error; comparing the
        // end catches that one.
        if (ec || until != m_pauseTimerUntil) return;
        const std::int64_t at = m_wallClock ? m_wallClock() : util::UnixNow();
        if (at < until) {
            armPauseTimer(until);
            return;
        }
        // Cleared first, so that a later pause with the same end is not mistaken for one already
        // armed.
        m_pauseTimerUntil = 0;
        // Subscribers switch protection back on; a pause replaced meanwhile is left alone.
        if (!m_conf->EndPause(until)) schedulePauseEnd(m_conf->PausedUntil());
    });
}

}  // namespace velnord::run
