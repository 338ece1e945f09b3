#include "dnsswitch/switcher.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/file.h"

namespace velnord::dnsswitch {

namespace {

// A snapshot of resolv.conf holds the file's bytes (base64): the bound leaves room for a large one.
constexpr std::size_t kMaxBackupSize = 8 * 1024 * 1024;

} // namespace

namespace detail {

bool IsLoopbackOnly(const std::vector<std::string>& servers)
{
    return servers.size() == 1 && servers.front() == kLoopback;
}

Error CancelledError()
{
    return Error(std::make_error_code(std::errc::operation_canceled), "cancelled");
}

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string_view Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

void AddSearchDomain(std::vector<std::string>& domains, std::string_view name)
{
    std::string domain(name);
    std::transform(domain.begin(), domain.end(), domain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!domain.empty() && domain.back() == '.')
        domain.pop_back();
    if (!domain.empty() && std::find(domains.begin(), domains.end(), domain) == domains.end())
        domains.push_back(std::move(domain));
}

} // namespace detail

std::string SnapshotBackend(std::string_view snapshot)
{
    const auto json = nlohmann::json::parse(snapshot, nullptr, false);
    if (json.is_object()) {
        const auto it = json.find("backend");
        if (it != json.end() && it->is_string()) return it->get<std::string>();
    }
    return "networksetup";
}

// The cancellable context of one watcher task.
struct Network::WatchContext {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    bool changed = false; // the backend reported a change: check now
    std::atomic<bool> finished{false};

    void cancel()
    {
        {
            std::lock_guard lock(mutex);
            cancelled = true;
        }
        cv.notify_all();
    }
    bool isCancelled()
    {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    void poke()
    {
        {
            std::lock_guard lock(mutex);
            changed = true;
        }
        cv.notify_all();
    }
    // Waits for `interval` or a reported change; true when cancelled meanwhile. After a change it
    // waits until none has come for `settle` (Backend::ChangeSettle), at most ten times that.
    // `reported`: whether a reported change ended the wait (it is this watcher's to check).
    bool waitFor(std::chrono::milliseconds interval, std::chrono::milliseconds settle, bool& reported)
    {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, interval, [this] { return cancelled || changed; });
        reported = changed;
        for (int round = 0; settle.count() > 0 && changed && !cancelled && round < 10; ++round) {
            changed = false;
            cv.wait_for(lock, settle, [this] { return cancelled || changed; });
        }
        changed = false;
        return cancelled;
    }
};

Network::Network(std::unique_ptr<Backend> backend, Options options)
    : m_backend(std::move(backend)), m_options(std::move(options)),
      m_logger(log::Root().New({"module", "network_configurator"}))
{
}

Network::~Network()
{
    // First, so that no report arrives while the members below go.
    m_backend->StopWatching();
    decltype(m_threads) threads;
    m_closing = true;
    ++m_cancelGeneration;
    {
        std::lock_guard lock(m_mutex);
        stopWatcher();
        threads.swap(m_threads);
    }
    for (auto& [ctx, thread] : threads) {
        ctx->cancel();
        if (thread.joinable()) thread.join();
    }
}

std::unique_ptr<Network> NewNetworkConfiguration(std::unique_ptr<Backend> backend, Network::Options options)
{
    return std::make_unique<Network>(std::move(backend), std::move(options));
}

bool Network::IsOn() const
{
    std::lock_guard lock(m_mutex);
    return !m_currentConfiguration.empty();
}

std::string Network::SavedSnapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_currentConfiguration;
}

// Only a file of our own that nobody else may change is trusted with a configuration to restore. A
// missing file reads as an empty text.
Result<std::string> Network::readBackup() const
{
    auto text = platform::ReadRegularFile(m_options.backupPath, {.maxBytes = kMaxBackupSize, .privateOnly = true});
    if (!text && text.GetError().Code() == std::errc::no_such_file_or_directory) return std::string();
    return text;
}

std::string Network::backupForThisBackend() const
{
    if (m_options.backupPath.empty()) return {};
    auto text = readBackup();
    if (!text || text->empty() || SnapshotBackend(*text) != m_backend->Name()) return {};
    return *text;
}

void Network::saveBackup(const std::string& text) const
{
    if (m_options.backupPath.empty()) return;
    if (auto st = platform::WriteFileAtomically(m_options.backupPath, text, {.mode = 0600}); !st)
        m_logger.Error("save dns backup", {"path", m_options.backupPath, "error", st.GetError()});
}

void Network::removeBackup() const
{
    if (m_options.backupPath.empty()) return;
    if (::unlink(m_options.backupPath.c_str()) != 0 && errno != ENOENT)
        m_logger.Error("remove dns backup", {"path", m_options.backupPath, "error",
                                             platform::SystemError("remove", m_options.backupPath, errno)});
}

Status Network::TurnOn()
{
    std::lock_guard lock(m_mutex);
    return turnOnLocked(nullptr, m_cancelGeneration.load());
}

// `from`: the watcher that asks; it is ignored when it was cancelled meanwhile (a TurnOff or a
// newer TurnOn came first). `generation`: the cancel generation when the caller took the lock.
Status Network::turnOnLocked(const std::shared_ptr<WatchContext>& from, std::uint64_t generation)
{
    if (from && from->isCancelled()) return Status::Ok();
    if (m_closing) return Error("network switcher is closed");
    if (m_lastTurnOnError.empty()) m_logger.Info("turn on"); // a retry after a failure is quiet
    const Cancelled cancelled = [this, generation] { return m_cancelGeneration.load() != generation; };
    const bool wasOff = m_currentConfiguration.empty();
    if (wasOff) {
        m_unwatchedChange = false; // reports from before this switch: the snapshot is read now
        auto snapshot = m_backend->Snapshot(backupForThisBackend(), cancelled);
        if (!snapshot) {
            logTurnOnError(snapshot.GetError());
            return snapshot.GetError();
        }
        m_currentConfiguration = std::move(*snapshot);
        // Saved before anything changes, so that a crash while switching can still be undone.
        saveBackup(m_currentConfiguration);
        if (m_options.onSnapshot) m_options.onSnapshot(m_currentConfiguration);
    }
    const std::string before = m_currentConfiguration;
    if (auto st = m_backend->Apply(m_currentConfiguration, cancelled); !st) {
        if (m_currentConfiguration != before) saveBackup(m_currentConfiguration);
        logTurnOnError(st.GetError());
        // Cancelled: the TurnOff or Close that cancelled it restores what was saved. Otherwise a
        // first switch that failed puts back whatever it changed and stays off.
        if (wasOff && !cancelled()) {
            auto restored = m_backend->Restore(m_currentConfiguration);
            if (restored && *restored) removeBackup();
            m_currentConfiguration.clear();
        }
        return st;
    }
    if (m_currentConfiguration != before) saveBackup(m_currentConfiguration);
    m_lastTurnOnError.clear();
    startWatcher(stopWatcher());
    return Status::Ok();
}

Status Network::TurnOff()
{
    ++m_cancelGeneration;
    std::lock_guard lock(m_mutex);
    return turnOffLocked();
}

Status Network::Close()
{
    m_closing = true;
    ++m_cancelGeneration;
    std::lock_guard lock(m_mutex);
    return turnOffLocked();
}

void Network::logTurnOnError(const Error& error)
{
    if (error.Text() == m_lastTurnOnError) return;
    m_lastTurnOnError = error.Text();
    m_logger.Error("turn on", {"error", error});
}

Status Network::turnOffLocked()
{
    m_lastTurnOnError.clear();
    stopWatcher();
    m_logger.Info("turn off");
    if (!m_currentConfiguration.empty()) {
        auto restored = m_backend->Restore(m_currentConfiguration);
        if (!restored) m_logger.Error("turn off", {"error", restored.GetError()});
        // A backup that could not be applied in full is kept for the next start.
        if (restored && *restored) removeBackup();
        m_currentConfiguration.clear();
    }
    return Status::Ok();
}

Status Network::RestoreBackup()
{
    std::lock_guard lock(m_mutex);
    if (m_options.backupPath.empty() || !m_currentConfiguration.empty()) return Status::Ok();
    auto text = readBackup();
    if (!text) {
        m_logger.Error("restore dns backup", {"path", m_options.backupPath, "error", text.GetError()});
        return text.GetError();
    }
    if (text->empty()) return Status::Ok();
    m_logger.Info("restore dns backup", {"path", m_options.backupPath, "backend", m_backend->Name()});
    if (const auto owner = SnapshotBackend(*text); owner != m_backend->Name()) {
        // Another backend's file: kept for a run with that backend, never applied here.
        Error error("dns backup written by the " + owner + " backend");
        m_logger.Error("restore dns backup", {"path", m_options.backupPath, "error", error});
        return error;
    }
    auto restored = m_backend->RestoreBackup(*text);
    if (!restored) {
        m_logger.Error("restore dns backup", {"path", m_options.backupPath, "error", restored.GetError()});
        if (restored.GetError().Code() == std::errc::invalid_argument) removeBackup();
        return restored.GetError();
    }
    if (*restored) removeBackup();
    return Status::Ok();
}

void Network::startWatcher(bool pending)
{
    if (m_closing) return;
    // Reap watchers that have ended; the others end once they see their cancellation.
    std::erase_if(m_threads, [](auto& entry) {
        if (!entry.first->finished.load()) return false;
        if (entry.second.joinable()) entry.second.join();
        return true;
    });
    m_watch = std::make_shared<WatchContext>();
    // A report that came while the switch ran went to the watcher it replaces, or to none.
    m_watch->changed = pending || m_unwatchedChange.exchange(false);
    m_threads.emplace_back(m_watch, std::thread([this, ctx = m_watch] { checkNetworkChanges(ctx); }));
    {
        std::lock_guard lock(m_pokeMutex);
        m_pokeTarget = m_watch;
    }
    m_backend->WatchChanges([this] { reportChange(); });
}

void Network::reportChange()
{
    // Under m_pokeMutex, so that stopWatcher sees a report either in the watcher it stops or in
    // m_unwatchedChange, never in between.
    std::lock_guard lock(m_pokeMutex);
    if (m_pokeTarget)
        m_pokeTarget->poke();
    else
        m_unwatchedChange = true;
}

bool Network::stopWatcher()
{
    const auto watch = std::exchange(m_watch, nullptr);
    bool pending = false;
    {
        std::lock_guard lock(m_pokeMutex);
        m_pokeTarget.reset();
        if (watch) {
            std::lock_guard watchLock(watch->mutex);
            pending = std::exchange(watch->changed, false); // the next watcher's now
        }
    }
    if (watch) watch->cancel();
    return pending;
}

void Network::checkNetworkChanges(std::shared_ptr<WatchContext> ctx)
{
    const auto interval = std::min(m_options.checkInterval, m_backend->CheckInterval());
    const auto settle = m_backend->ChangeSettle();
    // Cancelled (replaced, or switched off) after it took a report: the report is the next
    // watcher's, which checks at once.
    bool reported = false;
    for (;;) {
        if (ctx->waitFor(interval, settle, reported)) {
            if (reported) reportChange();
            break;
        }
        bool on = true;
        {
            std::lock_guard lock(m_mutex);
            if (ctx->isCancelled()) {
                if (reported) reportChange();
                break;
            }
            on = m_backend->IsApplied(m_currentConfiguration);
        }
        if (on) continue;
        m_logger.Info("network configuration has been changed");
        Status st;
        {
            std::lock_guard lock(m_mutex);
            st = turnOnLocked(ctx, m_cancelGeneration.load());
        }
        if (!st) m_logger.Error("turn on network", {"error", st.GetError()});
        break;
    }
    ctx->finished.store(true);
}

} // namespace velnord::dnsswitch
