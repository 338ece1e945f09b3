#pragma once
// The `networksetup` backend: points the DNS servers of every enabled network service of a Mac at
// "127.0.0.1" and puts the saved servers back. Its snapshot is a DnsConfig's JSON text. A service
// that already points exactly at "127.0.0.1" is never saved with that address: it is saved with
// the servers the recovery file knows for it, or with no manual servers at all.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dnsswitch/backend.h"
#include "log/log.h"
#include "platform/command_runner.h"

namespace velnord::dnsswitch {

// Network-service name → its manually set DNS servers, in order (empty: none set).
using DnsConfig = std::map<std::string, std::vector<std::string>>;

class NetworkSetupBackend final : public Backend {
public:
    // `runner` must outlive the backend.
    explicit NetworkSetupBackend(platform::CommandRunner& runner);

    std::string Name() const override { return "networksetup"; }
    Result<std::string> Snapshot(const std::string& backup, const Cancelled& cancelled) override;
    Status Apply(std::string& snapshot, const Cancelled& cancelled) override;
    bool IsApplied(const std::string& snapshot) override;
    Result<bool> Restore(const std::string& snapshot) override;
    Result<bool> RestoreBackup(const std::string& snapshot) override;

    // Every server a snapshot saved, service by service in name order, each address once.
    static std::vector<std::string> SavedNameservers(std::string_view snapshot);

private:
    bool setDNSConfiguration(const std::string& name, const std::vector<std::string>& ips);

    platform::CommandRunner& m_runner;
    log::Logger m_logger;
    // The services Snapshot listed, used by the Apply that follows it instead of listing again.
    std::optional<std::vector<std::string>> m_listed;
    // The services this process pointed at 127.0.0.1 since the last Restore: a switch-on cut short
    // restores only these, not every saved service (each networksetup call may take a second).
    std::set<std::string> m_switched;
};

namespace detail {

// `networksetup -listallnetworkservices`, parsed (parseServiceList); a failed run or exit is an error.
Result<std::vector<std::string>> ListNetworkServices(platform::CommandRunner& runner);
// `networksetup -getdnsservers <service>`, parsed (parseDnsServers); a failed run or exit is an error.
Result<std::vector<std::string>> DnsServersOf(platform::CommandRunner& runner, const std::string& service);

// `networksetup -listallnetworkservices`: drops the header line, disabled services (a leading
// asterisk) and empty lines; trims blanks; keeps the order.
std::vector<std::string> parseServiceList(std::string_view output);
// `networksetup -getdnsservers`: every line that is an IPv4 or IPv6 address, in canonical form.
std::vector<std::string> parseDnsServers(std::string_view output);
// The canonical text of an IPv4 or IPv6 address, or nothing.
std::optional<std::string> canonicalAddress(std::string_view text);

// One compact JSON object, names in sorted order, an array of address strings each.
std::string encodeDnsConfig(const DnsConfig& config);
// Strict: anything but an object of string arrays fails; JSON null is an empty configuration.
Result<DnsConfig> decodeDnsConfig(std::string_view text);

// The entries of a backup that may be restored: services in `listed` whose every server parses as
// an IP address (in canonical form). Each dropped entry is logged at warning "drop dns backup entry".
DnsConfig filterBackup(const DnsConfig& backup, const std::set<std::string>& listed, const log::Logger& logger);

// What to save for a service whose current servers are `current`: never "127.0.0.1" alone (that is
// our own listener, left behind by an earlier run); then the servers `known` holds for it, else none.
std::vector<std::string> serversToSave(const std::vector<std::string>& current, const std::vector<std::string>* known);

} // namespace detail

} // namespace velnord::dnsswitch
