/*
 * Switches the DNS servers of network services by running networksetup, and converts between its
 * output, server lists and JSON snapshots. Snapshot records what each service had, Apply points
 * the services at the loopback address and notes which it touched, and Restore gives the saved
 * servers back to those alone. Snapshot hands its service list to the next Apply; an Apply without
 * one lists again and adds newly seen services to the snapshot. A backup is filtered against the
 * services listed now before any of it becomes a command argument.
 */
#include "dnsswitch/networksetup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

namespace velnord::dnsswitch {

namespace {

constexpr const char* kNetworkSetup = "networksetup";

} // namespace

NetworkSetupBackend::NetworkSetupBackend(platform::CommandRunner& runner)
    : m_runner(runner), m_logger(log::Root().New({"module", "network_configurator"}))
{
}

// Logs a failure and returns false, so callers can go on with the next service. An empty list is
// sent as the word "Empty", which makes networksetup clear the manual servers, and the service
// goes back to those of DHCP.
bool NetworkSetupBackend::setDNSConfiguration(const std::string& name, const std::vector<std::string>& ips)
{
    std::vector<std::string> args{"-setdnsservers", name};
    if (ips.empty())
        args.emplace_back("Empty");
    else
        args.insert(args.end(), ips.begin(), ips.end());
    auto out = m_runner.Run(kNetworkSetup, args);
    Status st = out ? platform::CheckExit(*out) : Status(out.GetError());
    if (!st) {
        log::Root().Error("set dns configuration", {"interface name", name, "ips", ips, "error", st.GetError(),
                                                    "output", out ? out->stdOut : std::string()});
        return false;
    }
    return true;
}

Result<std::string> NetworkSetupBackend::Snapshot(const std::string& backup, const Cancelled& cancelled)
{
    // Dropped first, so a failed or cancelled Snapshot can't leave an old list for the next Apply.
    m_listed.reset();
    auto interfaces = detail::ListNetworkServices(m_runner);
    if (!interfaces) return interfaces.GetError().Wrap("get interfaces");

    DnsConfig known;
    if (!backup.empty()) {
        // A backup that doesn't decode is treated like none at all.
        if (auto config = detail::decodeDnsConfig(backup))
            known =
                detail::filterBackup(*config, std::set<std::string>(interfaces->begin(), interfaces->end()), m_logger);
    }
    DnsConfig snapshot;
    for (const auto& name : *interfaces) {
        if (cancelled()) return detail::CancelledError();
        auto servers = detail::DnsServersOf(m_runner, name);
        if (!servers) {
            log::Root().Warn("get current dns configuration", {"interface name", name, "error", servers.GetError()});
            continue;
        }
        const auto it = known.find(name);
        snapshot[name] = detail::serversToSave(*servers, it == known.end() ? nullptr : &it->second);
    }
    m_listed = std::move(*interfaces);
    return detail::encodeDnsConfig(snapshot);
}

// Every listed service to "127.0.0.1"; a service seen for the first time joins the snapshot, so
// that switching off gives it back what it had.
Status NetworkSetupBackend::Apply(std::string& snapshot, const Cancelled& cancelled)
{
    std::vector<std::string> interfaces;
    // The handed-over list serves one Apply. Later calls list afresh, to find services that
    // appeared in the meantime.
    if (m_listed) {
        interfaces = std::move(*m_listed);
        m_listed.reset();
    } else {
        auto listed = detail::ListNetworkServices(m_runner);
        if (!listed) return listed.GetError().Wrap("get interfaces");
        interfaces = std::move(*listed);
        if (auto saved = detail::decodeDnsConfig(snapshot)) {
            bool grown = false;
            for (const auto& name : interfaces) {
                // A saved entry is never overwritten: the service may report our own address by
                // now, and saving that would lose what it had.
                if (saved->contains(name)) continue;
                if (cancelled()) return detail::CancelledError();
                auto servers = detail::DnsServersOf(m_runner, name);
                if (!servers) {
                    log::Root().Warn("get current dns configuration",
                                     {"interface name", name, "error", servers.GetError()});
                    continue;
                }
                (*saved)[name] = detail::serversToSave(*servers, nullptr);
                grown = true;
            }
            // Without a new service the caller's text stays exactly as it was.
            if (grown) snapshot = detail::encodeDnsConfig(*saved);
        }
    }
    for (const auto& name : interfaces) {
        // Cancelling here leaves the earlier services switched; m_switched lets Restore undo just
        // those.
        if (cancelled()) return detail::CancelledError();
        // Noted before the command runs, so a service whose command changed it and still failed is
        // restored as well.
        m_switched.insert(name);
        setDNSConfiguration(name, {detail::kLoopback});
    }
    return Status::Ok();
}

// Answers true when it can't tell: neither a failed listing nor a service that can't be read
// counts as a change. One readable service with anything but the loopback address alone makes it
// false.
bool NetworkSetupBackend::IsApplied(const std::string&)
{
    auto interfaces = detail::ListNetworkServices(m_runner);
    if (!interfaces) return true;
    for (const auto& name : *interfaces) {
        auto servers = detail::DnsServersOf(m_runner, name);
        if (!servers) continue;
        if (!detail::IsLoopbackOnly(*servers)) return false;
    }
    return true;
}

// An error means the snapshot was unusable and no command ran. False means at least one service
// failed, though the others were still tried.
Result<bool> NetworkSetupBackend::Restore(const std::string& snapshot)
{
    auto config = detail::decodeDnsConfig(snapshot);
    if (!config) return config.GetError();
    if (config->empty()) return Error("dns config is empty");
    bool restoredAll = true;
    // The membership test comes first, so a service that wasn't switched costs no command.
    for (const auto& [name, servers] : *config)
        if (m_switched.contains(name) && !setDNSConfiguration(name, servers)) restoredAll = false;
    m_switched.clear();
    return restoredAll;
}

// Doesn't consult m_switched, which knows only the switches of this process: each entry that
// passes the filter is restored.
Result<bool> NetworkSetupBackend::RestoreBackup(const std::string& snapshot)
{
    auto config = detail::decodeDnsConfig(snapshot);
    if (config && config->empty()) config = Error("dns config is empty");
    // A bad or empty backup gets invalid_argument, which tells it apart from a networksetup run
    // that failed.
    if (!config) return Error(std::make_error_code(std::errc::invalid_argument), config.GetError().Text());
    // Only services networksetup lists now, with addresses that parse, reach it as arguments.
    auto interfaces = detail::ListNetworkServices(m_runner);
    if (!interfaces) return interfaces.GetError().Wrap("get interfaces");
    const std::set<std::string> listed(interfaces->begin(), interfaces->end());
    bool restoredAll = true;
    for (const auto& [name, servers] : detail::filterBackup(*config, listed, m_logger))
        if (!setDNSConfiguration(name, servers)) restoredAll = false;
    return restoredAll;
}

std::vector<std::string> NetworkSetupBackend::SavedNameservers(std::string_view snapshot)
{
    std::vector<std::string> servers;
    if (auto config = detail::decodeDnsConfig(snapshot))
        for (const auto& [name, list] : *config)
            for (const auto& server : list)
                if (server != detail::kLoopback && std::find(servers.begin(), servers.end(), server) == servers.end())
                    servers.push_back(server);
    return servers;
}

namespace detail {

Result<std::vector<std::string>> ListNetworkServices(platform::CommandRunner& runner)
{
    auto out = platform::RunChecked(runner, kNetworkSetup, {"-listallnetworkservices"});
    if (!out) return out.GetError();
    return parseServiceList(out->stdOut);
}

Result<std::vector<std::string>> DnsServersOf(platform::CommandRunner& runner, const std::string& service)
{
    auto out = platform::RunChecked(runner, kNetworkSetup, {"-getdnsservers", service});
    if (!out) return out.GetError();
    return parseDnsServers(out->stdOut);
}

std::vector<std::string> parseServiceList(std::string_view output)
{
    std::vector<std::string> services;
    auto lines = detail::Lines(output);
    // Starts at 1 to pass over the header; with no output, or the header alone, the body doesn't
    // run.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = lines[i];
        if (line.empty() || line.front() == '*') continue;
        const auto name = detail::Trim(line);
        if (!name.empty()) services.emplace_back(name);
    }
    return services;
}

std::optional<std::string> canonicalAddress(std::string_view text)
{
    // INET6_ADDRSTRLEN counts the terminating zero, so text of that length is already too long for
    // an address.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    // inet_pton needs a terminated string, which a string_view doesn't promise.
    const std::string s(text);
    char buffer[INET6_ADDRSTRLEN];
    in_addr v4{};
    if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) return std::string(::inet_ntop(AF_INET, &v4, buffer, sizeof buffer));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        // The last 4 of the 16 bytes are the IPv4 address, already in the network byte order
        // in_addr uses.
        std::memcpy(&v4, &v6.s6_addr[12], 4);
        return std::string(::inet_ntop(AF_INET, &v4, buffer, sizeof buffer));
    }
    return std::string(::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer));
}

std::vector<std::string> parseDnsServers(std::string_view output)
{
    std::vector<std::string> servers;
    // A message such as "There aren't any DNS Servers set on Wi-Fi." is no address and drops out,
    // so an empty result means no manual servers.
    for (const auto line : detail::Lines(output))
        if (auto address = canonicalAddress(detail::Trim(line))) servers.push_back(std::move(*address));
    return servers;
}

std::string encodeDnsConfig(const DnsConfig& config)
{
    // An explicit object makes an empty configuration come out as "{}" and not as "null".
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, servers] : config)
        object[name] = servers;
    // Invalid UTF-8 in a service name is replaced rather than thrown.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<DnsConfig> decodeDnsConfig(std::string_view text)
{
    // With exceptions turned off, a parse failure comes back as a discarded value.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return Error("invalid dns config: not JSON");
    DnsConfig config;
    if (json.is_null()) return config;
    if (!json.is_object()) return Error("invalid dns config: not an object");
    for (const auto& [name, servers] : json.items()) {
        if (servers.is_null()) {
            // Indexing alone creates the entry, so null reads the same as an empty list.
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
        // One bad address drops the whole service, as restoring the rest would give it a list it
        // never had. An empty list passes and restores the service to no manual servers.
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
    if (!detail::IsLoopbackOnly(current)) return current;
    if (known != nullptr && !detail::IsLoopbackOnly(*known)) return *known;
    return {};
}

} // namespace detail

} // namespace velnord::dnsswitch
