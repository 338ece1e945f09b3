#include "configuration/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace velnord::configuration {

namespace {

constexpr const char* kNetworkSetup = "networksetup";
constexpr std::size_t kMaxBackupSize = 1024 * 1024;

std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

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

Error errnoError(const std::string& what)
{
    return Error(what + ": " + std::strerror(errno));
}

}  // namespace

// The cancellable context of one watcher task.
struct Network::WatchContext {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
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

bool Network::setDNSConfiguration(const std::string& name, const std::vector<std::string>& ips)
{
    std::vector<std::string> args{"-setdnsservers", name};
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

DnsConfig Network::knownFromBackup() const
{
    if (m_options.backupPath.empty()) return {};
    auto text = detail::readPrivateFile(m_options.backupPath);
    if (!text || text->empty()) return {};
    auto config = detail::decodeDnsConfig(*text);
    return config ? *config : DnsConfig{};
}

void Network::saveBackup(const std::string& text) const
{
    if (m_options.backupPath.empty()) return;
    if (auto st = detail::writePrivateFile(m_options.backupPath, text); !st)
        m_logger.Error("save dns backup", {"path", m_options.backupPath, "error", st.GetError()});
}

void Network::removeBackup() const
{
    if (m_options.backupPath.empty()) return;
    if (::unlink(m_options.backupPath.c_str()) != 0 && errno != ENOENT)
        m_logger.Error("remove dns backup", {"path", m_options.backupPath, "error", errnoError("remove")});
}

Result<std::string> Network::turnOnNetwork()
{
    auto interfaces = listInterfaces();
    if (!interfaces) return interfaces.GetError().Wrap("get interfaces");

    const DnsConfig known = knownFromBackup();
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
    stopWatcher();
    startWatcher();
    return Status::Ok();
}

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
    stopWatcher();
    m_logger.Info("turn off");
    if (!m_currentConfiguration.empty()) {
        bool restoredAll = false;
        if (auto st = turnOffNetwork(m_currentConfiguration, restoredAll); !st)
            m_logger.Error("turn off", {"error", st.GetError()});
        // A backup that could not be applied in full is kept for the next start.
        if (restoredAll) removeBackup();
        m_currentConfiguration.clear();
    }
    return Status::Ok();
}

Status Network::RestoreBackup()
{
    std::lock_guard lock(m_mutex);
    if (m_options.backupPath.empty() || !m_currentConfiguration.empty()) return Status::Ok();
    auto text = detail::readPrivateFile(m_options.backupPath);
    if (!text) {
        m_logger.Error("restore dns backup", {"path", m_options.backupPath, "error", text.GetError()});
        return text.GetError();
    }
    if (text->empty()) return Status::Ok();
    m_logger.Info("restore dns backup", {"path", m_options.backupPath});
    bool restoredAll = false;
    if (auto st = turnOffNetwork(*text, restoredAll); !st) {
        // Undecodable or empty: nothing in it can be restored.
        m_logger.Error("restore dns backup", {"path", m_options.backupPath, "error", st.GetError()});
        removeBackup();
        return st;
    }
    if (restoredAll) removeBackup();
    return Status::Ok();
}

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
        if (!entry.first->finished.load()) return false;
        if (entry.second.joinable()) entry.second.join();
        return true;
    });
    m_watch = std::make_shared<WatchContext>();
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
            st = turnOnLocked(ctx);
        }
        if (!st) m_logger.Error("turn on network", {"error", st.GetError()});
        break;
    }
    ctx->finished.store(true);
}

namespace detail {

std::vector<std::string> parseServiceList(std::string_view output)
{
    std::vector<std::string> services;
    auto lines = splitLines(output);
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
    for (const auto line : splitLines(output))
        if (auto address = canonicalAddress(trim(line))) servers.push_back(std::move(*address));
    return servers;
}

std::string encodeDnsConfig(const DnsConfig& config)
{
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

std::vector<std::string> serversToSave(const std::vector<std::string>& current, const std::vector<std::string>* known)
{
    if (!isLoopbackOnly(current)) return current;
    if (known != nullptr && !isLoopbackOnly(*known)) return *known;
    return {};
}

Status writePrivateFile(const std::string& path, std::string_view bytes)
{
    const auto target = std::filesystem::path(path);
    const std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".tmp")).string();
    ::unlink(tmp.c_str());  // a left-over of an interrupted write, or a planted link
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errnoError("create " + tmp);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error err = errnoError("write " + tmp);
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
        Error err = errnoError("sync " + tmp);
        ::close(fd);
        ::unlink(tmp.c_str());
        return err;
    }
    ::close(fd);
    // rename() replaces a link at `path` itself instead of following it.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        Error err = errnoError("rename " + tmp);
        ::unlink(tmp.c_str());
        return err;
    }
    return Status::Ok();
}

Result<std::string> readPrivateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::string();
        return errnoError("open " + path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error("open " + path + ": not a regular file");
    }
    // Only a file of our own that nobody else may change is trusted with DNS servers to restore.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return Error("open " + path + ": not a private file of this user");
    }
    std::string text;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error err = errnoError("read " + path);
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxBackupSize) {
            ::close(fd);
            return Error("read " + path + ": file too large");
        }
    }
    ::close(fd);
    return text;
}

}  // namespace detail

}  // namespace velnord::configuration
