/*
 * Points the Mac's DNS servers at loopback by running networksetup through the CommandRunner, and
 * keeps the servers it replaced as JSON text in m_currentConfiguration, mirrored to the backup
 * file. That text doubles as the on/off flag: non-empty means on. Public calls take m_mutex, and
 * the private helpers that switch or restore run with it held. A successful TurnOn starts a
 * watcher thread that polls the services and, on drift, goes through the same turn-on path, which
 * replaces it with a new watcher. The detail functions share no state: they parse tool output,
 * normalise addresses and convert the saved form.
 */
#include "configuration/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/file.h"

namespace velnord::configuration {

namespace {

constexpr const char* kNetworkSetup = "networksetup";
constexpr std::size_t kMaxBackupSize = 1024 * 1024;

// Returns a view into `s`, so the result lives only as long as that text. Counting '\r' as blank
// cleans up lines that ended in "\r\n".
std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Returns views into `text`, without the newlines. There is at least one element even for empty
// text, and a trailing newline adds an empty one: "a\nb\n" gives "a", "b", "".
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (true) {
        const auto nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool isLoopbackOnly(const std::vector<std::string>& servers)
{
    return servers.size() == 1 && servers.front() == detail::kLoopback;
}

}  // namespace

// The cancellable context of one watcher task.
struct Network::WatchContext {
    // Taken while Network::m_mutex is held, so m_mutex must not be acquired under this one.
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    std::atomic<bool> finished{false};

    void cancel()
    {
        {
            // Changing the flag under the mutex keeps it from slipping in between waitFor's check
            // and its going to sleep, which would lose the wake-up and delay the watcher's end by
            // up to an interval.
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
    // True when cancelled before `interval` passed.
    bool waitFor(std::chrono::milliseconds interval)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, interval, [this] { return cancelled; });
    }
};

Network::Network(platform::CommandRunner& runner, Options options)
    : m_runner(runner), m_options(std::move(options)), m_logger(log::Root().New({"module", "network_configurator"}))
{
}

Network::~Network()
{
    decltype(m_threads) threads;
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        stopWatcher();
        // The threads are moved out here and joined after the lock is released: a watcher may be
        // waiting for m_mutex, and joining it with the lock held would deadlock.
        threads.swap(m_threads);
    }
    for (auto& [ctx, thread] : threads) {
        ctx->cancel();
        if (thread.joinable()) thread.join();
    }
}

std::unique_ptr<Network> NewNetworkConfiguration(platform::CommandRunner& runner, Network::Options options)
{
    return std::make_unique<Network>(runner, std::move(options));
}

bool Network::IsOn() const
{
    std::lock_guard lock(m_mutex);
    return !m_currentConfiguration.empty();
}

DnsConfig Network::SavedServers() const
{
    std::lock_guard lock(m_mutex);
    if (m_currentConfiguration.empty()) return {};
    auto saved = detail::decodeDnsConfig(m_currentConfiguration);
    return saved ? *saved : DnsConfig{};
}

Result<std::vector<std::string>> Network::listInterfaces()
{
    auto out = m_runner.Run(kNetworkSetup, {"-listallnetworkservices"});
    if (!out) return out.GetError();
    if (auto st = platform::CheckExit(*out); !st) return st.GetError();
    return detail::parseServiceList(out->stdOut);
}

Result<std::vector<std::string>> Network::interfaceDNSConfiguration(const std::string& name)
{
    auto out = m_runner.Run(kNetworkSetup, {"-getdnsservers", name});
    if (!out) return out.GetError();
    if (auto st = platform::CheckExit(*out); !st) return st.GetError();
    return detail::parseDnsServers(out->stdOut);
}

// Logs a failure and returns false instead of an Error, so that callers can go on with the
// remaining services.
bool Network::setDNSConfiguration(const std::string& name, const std::vector<std::string>& ips)
{
    std::vector<std::string> args{"-setdnsservers", name};
    // networksetup clears the manual servers when given the word "Empty", so an empty saved list
    // restores a service that had none.
    if (ips.empty()) args.emplace_back("Empty");
    else args.insert(args.end(), ips.begin(), ips.end());
    auto out = m_runner.Run(kNetworkSetup, args);
    Status st = out ? platform::CheckExit(*out) : Status(out.GetError());
    if (!st) {
        log::Root().Error("set dns configuration", {"interface name", name, "ips", ips, "error", st.GetError(),
                                                    "output", out ? out->stdOut : std::string()});
        return false;
    }
    return true;
}

// Only a file of our own that nobody else may change is trusted with DNS servers to restore. A
// missing file reads as an empty text.
Result<std::string> Network::readBackup() const
{
    auto text = platform::ReadRegularFile(m_options.backupPath, {.maxBytes = kMaxBackupSize, .privateOnly = true});
    if (!text && text.GetError().Code() == std::errc::no_such_file_or_directory) return std::string();
    return text;
}

// Best effort: without a path, or with a file that cannot be read or decoded, the result is empty,
// and turnOnNetwork then saves loopback-only services with no manual servers.
DnsConfig Network::knownFromBackup(const std::vector<std::string>& interfaces) const
{
    if (m_options.backupPath.empty()) return {};
    auto text = readBackup();
    if (!text || text->empty()) return {};
    auto config = detail::decodeDnsConfig(*text);
    if (!config) return {};
    return detail::filterBackup(*config, std::set<std::string>(interfaces.begin(), interfaces.end()), m_logger);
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

Result<std::string> Network::turnOnNetwork()
{
    auto interfaces = listInterfaces();
    if (!interfaces) return interfaces.GetError().Wrap("get interfaces");

    // Has to be read before saveBackup overwrites the file, which may hold the real servers of a
    // service that an earlier run left at loopback.
    const DnsConfig known = knownFromBackup(*interfaces);
    DnsConfig snapshot;
    for (const auto& name : *interfaces) {
        auto servers = interfaceDNSConfiguration(name);
        if (!servers) {
            log::Root().Warn("get current dns configuration", {"interface name", name, "error", servers.GetError()});
            continue;
        }
        const auto it = known.find(name);
        snapshot[name] = detail::serversToSave(*servers, it == known.end() ? nullptr : &it->second);
    }
    std::string text = detail::encodeDnsConfig(snapshot);
    // Saved before anything changes, so that a crash while switching can still be undone.
    saveBackup(text);
    for (const auto& name : *interfaces) setDNSConfiguration(name, {detail::kLoopback});
    return text;
}

// Already on: every service back to "127.0.0.1"; a service seen for the first time joins the
// saved configuration, so that TurnOff gives it back what it had.
Status Network::reapply()
{
    auto interfaces = listInterfaces();
    if (!interfaces) return interfaces.GetError().Wrap("get interfaces");

    auto saved = detail::decodeDnsConfig(m_currentConfiguration);
    if (saved) {
        bool grown = false;
        for (const auto& name : *interfaces) {
            // A saved entry is not refreshed: by now the service shows loopback or drifted
            // servers, not what it had before the switch.
            if (saved->contains(name)) continue;
            auto servers = interfaceDNSConfiguration(name);
            if (!servers) {
                log::Root().Warn("get current dns configuration", {"interface name", name, "error", servers.GetError()});
                continue;
            }
            (*saved)[name] = detail::serversToSave(*servers, nullptr);
            grown = true;
        }
        if (grown) {
            m_currentConfiguration = detail::encodeDnsConfig(*saved);
            saveBackup(m_currentConfiguration);
        }
    }
    for (const auto& name : *interfaces) setDNSConfiguration(name, {detail::kLoopback});
    return Status::Ok();
}

Status Network::TurnOn()
{
    std::lock_guard lock(m_mutex);
    return turnOnLocked(nullptr);
}

// `from`: the watcher that asks; it is ignored when it was cancelled meanwhile (a TurnOff or a
// newer TurnOn came first).
Status Network::turnOnLocked(const std::shared_ptr<WatchContext>& from)
{
    if (from && from->isCancelled()) return Status::Ok();
    if (m_closing) return Error("network switcher is closed");
    m_logger.Info("turn on");
    if (m_currentConfiguration.empty()) {
        auto text = turnOnNetwork();
        if (!text) {
            m_logger.Error("turn on", {"error", text.GetError()});
            return text.GetError();
        }
        m_currentConfiguration = std::move(*text);
    } else if (auto st = reapply(); !st) {
        m_logger.Error("turn on", {"error", st.GetError()});
        return st;
    }
    // When a watcher is the caller, this cancels its own context and its loop ends after the
    // return. Nothing is joined here, so the thread does not wait for itself.
    stopWatcher();
    startWatcher();
    return Status::Ok();
}

// Returns an error when `saved` holds nothing to apply. A service that fails is reported through
// `restoredAll` instead, and the others are still tried.
Status Network::turnOffNetwork(const std::string& saved, bool& restoredAll)
{
    restoredAll = false;
    auto config = detail::decodeDnsConfig(saved);
    if (!config) return config.GetError();
    if (config->empty()) return Error("dns config is empty");
    restoredAll = true;
    for (const auto& [name, servers] : *config)
        if (!setDNSConfiguration(name, servers)) restoredAll = false;
    return Status::Ok();
}

Status Network::TurnOff()
{
    std::lock_guard lock(m_mutex);
    return turnOffLocked();
}

Status Network::Close()
{
    std::lock_guard lock(m_mutex);
    m_closing = true;
    return turnOffLocked();
}

Status Network::turnOffLocked()
{
    // Cancelled before the servers are restored, so a watcher waiting for m_mutex finds itself
    // cancelled and does not undo the restore.
    stopWatcher();
    m_logger.Info("turn off");
    if (!m_currentConfiguration.empty()) {
        bool restoredAll = false;
        if (auto st = turnOffNetwork(m_currentConfiguration, restoredAll); !st)
            m_logger.Error("turn off", {"error", st.GetError()});
        // A backup that could not be applied in full is kept for the next start.
        if (restoredAll) removeBackup();
        // Cleared even after a failed restore, which leaves the switcher off. The next TurnOn
        // takes a new snapshot and looks up services still at loopback in the kept file.
        m_currentConfiguration.clear();
    }
    return Status::Ok();
}

Status Network::RestoreBackup()
{
    std::lock_guard lock(m_mutex);
    // While on, the file mirrors the live snapshot, and restoring it would undo the switch.
    if (m_options.backupPath.empty() || !m_currentConfiguration.empty()) return Status::Ok();
    auto text = readBackup();
    if (!text) {
        m_logger.Error("restore dns backup", {"path", m_options.backupPath, "error", text.GetError()});
        return text.GetError();
    }
    if (text->empty()) return Status::Ok();
    m_logger.Info("restore dns backup", {"path", m_options.backupPath});
    auto config = detail::decodeDnsConfig(*text);
    // Catches "{}" and "null", which decode without error to an empty configuration.
    if (config && config->empty()) config = Error("dns config is empty");
    if (!config) {
        // Undecodable or empty: nothing in it can be restored.
        m_logger.Error("restore dns backup", {"path", m_options.backupPath, "error", config.GetError()});
        removeBackup();
        return config.GetError();
    }
    // The file outlives the process that wrote it: only services networksetup lists now, with
    // addresses that parse, reach networksetup as arguments.
    auto interfaces = listInterfaces();
    if (!interfaces) {
        m_logger.Error("restore dns backup",
                       {"path", m_options.backupPath, "error", interfaces.GetError().Wrap("get interfaces")});
        return interfaces.GetError();
    }
    const std::set<std::string> listed(interfaces->begin(), interfaces->end());
    bool restoredAll = true;
    for (const auto& [name, servers] : detail::filterBackup(*config, listed, m_logger))
        if (!setDNSConfiguration(name, servers)) restoredAll = false;
    // Dropped entries do not count as failures: if the filter keeps nothing, the flag is still
    // true and the file goes.
    if (restoredAll) removeBackup();
    return Status::Ok();
}

// Errs towards "on": a failed listing, or a service whose servers cannot be read, is not taken for
// drift, and the next poll looks again.
bool Network::isNetworkOn()
{
    auto interfaces = listInterfaces();
    if (!interfaces) return true;
    for (const auto& name : *interfaces) {
        auto servers = interfaceDNSConfiguration(name);
        if (!servers) continue;
        if (!isLoopbackOnly(*servers)) return false;
    }
    return true;
}

void Network::startWatcher()
{
    if (m_closing) return;
    // Reap watchers that have ended; the others end once they see their cancellation.
    std::erase_if(m_threads, [](auto& entry) {
        // Skipping unfinished threads keeps this from blocking on them, and from joining the
        // calling watcher itself, whose flag is not set yet.
        if (!entry.first->finished.load()) return false;
        if (entry.second.joinable()) entry.second.join();
        return true;
    });
    m_watch = std::make_shared<WatchContext>();
    // The thread holds its own shared_ptr, so the context survives stopWatcher resetting m_watch.
    // It also uses `this`, which the destructor keeps valid by joining.
    m_threads.emplace_back(m_watch, std::thread([this, ctx = m_watch] { checkNetworkChanges(ctx); }));
}

void Network::stopWatcher()
{
    if (m_watch) m_watch->cancel();
    m_watch.reset();
}

void Network::checkNetworkChanges(std::shared_ptr<WatchContext> ctx)
{
    while (!ctx->waitFor(m_options.checkInterval)) {
        bool on = true;
        {
            std::lock_guard lock(m_mutex);
            if (ctx->isCancelled()) break;
            on = isNetworkOn();
        }
        if (on) continue;
        m_logger.Info("network configuration has been changed");
        Status st;
        {
            std::lock_guard lock(m_mutex);
            // The lock was released after the check, so a TurnOff may have come in between.
            // Passing `ctx` lets turnOnLocked notice that and do nothing.
            st = turnOnLocked(ctx);
        }
        if (!st) m_logger.Error("turn on network", {"error", st.GetError()});
        break;
    }
    // Has to stay the last step: startWatcher joins on seeing it while holding m_mutex, so later
    // work that needs that lock would deadlock.
    ctx->finished.store(true);
}

namespace detail {

std::vector<std::string> parseServiceList(std::string_view output)
{
    std::vector<std::string> services;
    auto lines = splitLines(output);
    // Starts at 1 to skip the header. splitLines returns at least one line, so empty output simply
    // gives no services.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (line.empty() || line.front() == '*') continue;
        const auto name = trim(line);
        if (!name.empty()) services.emplace_back(name);
    }
    return services;
}

std::optional<std::string> canonicalAddress(std::string_view text)
{
    // INET6_ADDRSTRLEN includes the terminating zero, so a text of that length is already too long
    // for an address.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    const std::string s(text);
    char buffer[INET6_ADDRSTRLEN];
    in_addr v4{};
    if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) return std::string(::inet_ntop(AF_INET, &v4, buffer, sizeof buffer));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], 4);
        return std::string(::inet_ntop(AF_INET, &v4, buffer, sizeof buffer));
    }
    return std::string(::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer));
}

std::vector<std::string> parseDnsServers(std::string_view output)
{
    std::vector<std::string> servers;
    // With no servers set, networksetup prints a sentence instead of addresses. It does not parse,
    // so the list comes out empty.
    for (const auto line : splitLines(output))
        if (auto address = canonicalAddress(trim(line))) servers.push_back(std::move(*address));
    return servers;
}

std::string encodeDnsConfig(const DnsConfig& config)
{
    // An explicit object makes an empty configuration encode as "{}" rather than "null". Either
    // way the text is non-empty, so the switcher counts as on.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, servers] : config) object[name] = servers;
    // Invalid UTF-8 in a service name is replaced rather than thrown.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<DnsConfig> decodeDnsConfig(std::string_view text)
{
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return Error("invalid dns config: not JSON");
    DnsConfig config;
    if (json.is_null()) return config;
    if (!json.is_object()) return Error("invalid dns config: not an object");
    for (const auto& [name, servers] : json.items()) {
        if (servers.is_null()) {
            // Creates the entry with an empty list, so a null value reads the same as [].
            config[name];
            continue;
        }
        if (!servers.is_array()) return Error("invalid dns config: servers of " + name + " are not a list");
        auto& list = config[name];
        for (const auto& server : servers) {
            if (!server.is_string()) return Error("invalid dns config: a server of " + name + " is not a string");
            list.push_back(server.get<std::string>());
        }
    }
    return config;
}

DnsConfig filterBackup(const DnsConfig& backup, const std::set<std::string>& listed, const log::Logger& logger)
{
    DnsConfig kept;
    for (const auto& [name, servers] : backup) {
        if (!listed.contains(name)) {
            logger.Warn("drop dns backup entry", {"interface name", name, "error", "not a listed network service"});
            continue;
        }
        std::vector<std::string> addresses;
        bool valid = true;
        for (const auto& server : servers) {
            auto address = canonicalAddress(server);
            if (!address) {
                valid = false;
                break;
            }
            addresses.push_back(std::move(*address));
        }
        if (!valid) {
            logger.Warn("drop dns backup entry",
                        {"interface name", name, "ips", servers, "error", "not an IP address"});
            continue;
        }
        kept.emplace(name, std::move(addresses));
    }
    return kept;
}

std::vector<std::string> serversToSave(const std::vector<std::string>& current, const std::vector<std::string>* known)
{
    if (!isLoopbackOnly(current)) return current;
    if (known != nullptr && !isLoopbackOnly(*known)) return *known;
    return {};
}

}  // namespace detail

}  // namespace velnord::configuration
