/*
 * Gathers the local network's own DNS (servers, search domains, split rules) and publishes it for
 * readers on other threads. A refresh fills a new object from the saved snapshot and, with
 * networksetup, from command output and resolver files; publish then swaps it in under the mutex,
 * so a reader's shared pointer keeps an unchanging view. A seed extends a copy of the published
 * object and runs no command. The background thread sleeps on the condition variable and refreshes
 * with the mutex released, because gathering blocks and publish takes the same mutex.
 */
#include "dnsswitch/localnetwork.h"

#include "dnsswitch/backends.h"
#include "dnsswitch/networksetup.h"

#include <algorithm>
#include <filesystem>

#include "platform/file.h"

namespace velnord::dnsswitch {

namespace {

constexpr const char* kNetworkSetup = "networksetup";
constexpr const char* kIpconfig = "ipconfig";
constexpr const char* kScutil = "scutil";
constexpr std::size_t kMaxResolverFiles = 256;

// Keeps the order of first arrival. publish compares lists in order, so the same servers in
// another order count as a change.
void addUnique(std::vector<std::string>& to, const std::string& value)
{
    if (std::find(to.begin(), to.end(), value) == to.end()) to.push_back(value);
}

} // namespace

namespace detail {

std::vector<std::pair<std::string, std::string>> parseHardwarePorts(std::string_view output)
{
    constexpr std::string_view kPort = "Hardware Port: ";
    constexpr std::string_view kDevice = "Device: ";
    std::vector<std::pair<std::string, std::string>> out;
    std::string port;
    for (const auto untrimmed : detail::Lines(output)) {
        const auto line = detail::Trim(untrimmed);
        // A port waits here for its device: "Hardware Port: Wi-Fi" followed by "Device: en0" gives
        // {"Wi-Fi", "en0"}.
        if (line.starts_with(kPort)) {
            port = std::string(line.substr(kPort.size()));
        } else if (line.starts_with(kDevice) && !port.empty()) {
            out.emplace_back(std::move(port), std::string(line.substr(kDevice.size())));
            // Keeps a second device line from pairing with the same port, and gives the moved-from
            // string a known value.
            port.clear();
        }
    }
    return out;
}

std::vector<std::string> parseSearchDomains(std::string_view output)
{
    std::vector<std::string> out;
    for (const auto untrimmed : detail::Lines(output)) {
        const auto line = detail::Trim(untrimmed);
        // A domain has no blanks, so a message such as "There aren't any Search Domains set on
        // Wi-Fi." drops out here.
        if (line.empty() || line.find_first_of(" \t") != std::string_view::npos) continue;
        std::string domain(line);
        for (auto& c : domain)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        addUnique(out, domain);
    }
    return out;
}

} // namespace detail

LocalNetworkDiscovery::LocalNetworkDiscovery(platform::CommandRunner& runner, std::string backend,
                                             SavedSnapshot savedSnapshot, std::chrono::milliseconds interval)
    : m_runner(runner), m_backend(std::move(backend)), m_savedSnapshot(std::move(savedSnapshot)), m_interval(interval),
      m_logger(log::Root().New({"module", "localNetwork"})), m_current(std::make_shared<const proxy::LocalNetwork>())
{
}

LocalNetworkDiscovery::~LocalNetworkDiscovery()
{
    Stop();
}

void LocalNetworkDiscovery::Stop()
{
    {
        // Set under the mutex, so the thread can't miss it between testing its condition and
        // falling asleep. The join waits until the lock is released, since the thread needs the
        // mutex to leave its loop.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::shared_ptr<const proxy::LocalNetwork> LocalNetworkDiscovery::Current() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

void LocalNetworkDiscovery::Seed(const std::string& snapshot)
{
    // A copy, because readers may hold the published object; it also carries the supplemental
    // rules over.
    auto network = std::make_shared<proxy::LocalNetwork>(*Current());
    for (const auto& server : SavedNameservers(snapshot))
        if (server != detail::kLoopback) addUnique(network->servers, server);
    for (const auto& domain : SavedSearchDomains(snapshot)) addUnique(network->searchDomains, domain);
    std::vector<std::string> services;
    {
        std::lock_guard lock(m_mutex);
        // Handing the current services back unchanged lets the generation grow only if the seed
        // added a server or domain.
        services = m_services;
    }
    publish(std::move(network), services);
}

void LocalNetworkDiscovery::Refresh()
{
    // An unset callback counts as protection off, like an empty snapshot.
    const std::string snapshot = m_savedSnapshot ? m_savedSnapshot() : std::string();
    auto network = std::make_shared<proxy::LocalNetwork>();
    if (!snapshot.empty()) {
        for (auto& resolver : supplemental()) network->supplemental.push_back({resolver.domain, resolver.servers});
    }
    if (m_backend != "networksetup") {
        for (const auto& server : SavedNameservers(snapshot))
            if (server != detail::kLoopback) addUnique(network->servers, server);
        // Names under the network's own search domains belong to its DNS, as with networksetup's.
        for (const auto& domain : SavedSearchDomains(snapshot))
            addUnique(network->searchDomains, domain);
        publish(std::move(network), {m_backend});
        return;
    }
    const auto listed = detail::ListNetworkServices(m_runner);
    // Returning without publishing leaves the last picture in place.
    if (!listed) {
        m_logger.Warn("list network services", {"error", listed.GetError()});
        return;
    }
    const auto& services = *listed;
    DnsConfig saved;
    if (!snapshot.empty()) {
        if (auto decoded = detail::decodeDnsConfig(snapshot)) saved = std::move(*decoded);
    }
    std::vector<std::pair<std::string, std::string>> ports;
    bool portsRead = false;
    for (const auto& service : services) {
        std::vector<std::string> servers;
        if (const auto it = saved.find(service); it != saved.end()) servers = it->second;
        if (servers.empty()) {
            // Protection off, or DHCP: the servers in use now, else those of the lease.
            if (auto current = detail::DnsServersOf(m_runner, service)) servers = std::move(*current);
        }
        // With protection on, a DHCP service was saved with no servers and now reports just the
        // loopback address. Removing that empties the list, which leads to the lease lookup below.
        servers.erase(std::remove(servers.begin(), servers.end(), std::string(detail::kLoopback)), servers.end());
        if (servers.empty()) {
            // The ports are listed at most once per refresh, and only if a service needs its
            // lease. The flag is set before the run, so a failure isn't repeated for each service.
            if (!portsRead) {
                portsRead = true;
                if (auto out = platform::RunChecked(m_runner, kNetworkSetup, {"-listallhardwareports"}))
                    ports = detail::parseHardwarePorts(out->stdOut);
            }
            const auto port =
                std::find_if(ports.begin(), ports.end(), [&](const auto& p) { return p.first == service; });
            // A service whose name differs from its hardware port's finds no device and adds no
            // servers.
            if (port != ports.end()) {
                if (auto lease =
                        platform::RunChecked(m_runner, kIpconfig, {"getoption", port->second, "domain_name_server"}))
                    servers = detail::parseDnsServers(lease->stdOut);
            }
        }
        for (const auto& server : servers)
            if (server != detail::kLoopback) addUnique(network->servers, server);
        if (auto domains = platform::RunChecked(m_runner, kNetworkSetup, {"-getsearchdomains", service}))
            for (const auto& domain : detail::parseSearchDomains(domains->stdOut))
                addUnique(network->searchDomains, domain);
    }
    publish(std::move(network), services);
}

std::vector<SupplementalResolver> LocalNetworkDiscovery::supplemental()
{
    std::vector<SupplementalResolver> out;
    if (m_backend != "networksetup") {
        if (m_supplementalSource) out = m_supplementalSource();
        return out;
    }
    if (auto scutil = platform::RunChecked(m_runner, kScutil, {"--dns"}))
        out = ParseScutilDns(scutil->stdOut);
    else
        m_logger.Warn("read supplemental resolvers", {"error", scutil.GetError()});
    // With an error code, a missing folder yields no files instead of an exception.
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(m_resolverFolder, ec), end; !ec && it != end && files.size() < kMaxResolverFiles;
         it.increment(ec))
        files.push_back(it->path());
    // Directory order is unspecified; sorting keeps the merge order stable, so publish sees no
    // false change.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        platform::ReadOptions options;
        options.maxBytes = 64 * 1024;
        options.anyOwner = true;
        if (auto text = platform::ReadRegularFile(file.string(), options))
            MergeSupplemental(out, ParseResolverFile(file.filename().string(), *text));
    }
    return out;
}

void LocalNetworkDiscovery::publish(std::shared_ptr<proxy::LocalNetwork> network,
                                    const std::vector<std::string>& services)
{
    m_logger.Debug("network dns", {"servers", network->servers, "searchDomains", network->searchDomains});
    std::lock_guard lock(m_mutex);
    if (network->supplemental != m_current->supplemental) {
        std::vector<std::string> rules;
        for (const auto& rule : network->supplemental) {
            std::string text = rule.Domain + " ->";
            for (const auto& server : rule.DnsServers) text += " " + server;
            rules.push_back(std::move(text));
        }
        m_logger.Info("automatic split dns rules", {"rules", rules});
    }
    const bool same = services == m_services && network->servers == m_current->servers &&
                      network->searchDomains == m_current->searchDomains &&
                      network->supplemental == m_current->supplemental;
    // Set before the swap, as the object is const for everyone afterwards. At generation 7, an
    // unchanged refresh publishes 7 again and a new server gives 8.
    network->generation = same ? m_current->generation : m_current->generation + 1;
    m_services = services;
    m_current = std::move(network);
}

void LocalNetworkDiscovery::Start()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stopping) return;
    // Makes the loop skip its first wait, so a refresh runs at once.
    m_refreshWanted = true;
    m_thread = std::thread([this] {
        std::unique_lock held(m_mutex);
        while (!m_stopping) {
            // A timeout falls through to the refresh too, which makes it periodic.
            if (!m_refreshWanted) m_wake.wait_for(held, m_interval, [this] { return m_stopping || m_refreshWanted; });
            if (m_stopping) break;
            // Cleared before the refresh and not after it, so a RefreshSoon arriving meanwhile
            // causes another round.
            m_refreshWanted = false;
            held.unlock();
            Refresh();
            held.lock();
        }
    });
}

void LocalNetworkDiscovery::RefreshSoon()
{
    {
        std::lock_guard lock(m_mutex);
        m_refreshWanted = true;
    }
    m_wake.notify_all();
}

} // namespace velnord::dnsswitch
