#pragma once
// The system DNS switcher: points the DNS servers of every enabled network service of the Mac at
// the service's own listener ("127.0.0.1") and puts the saved servers back, through the
// `networksetup` tool. While on, a watcher re-applies the switch when a service drifts away.
//
// Crash safety: the configuration saved when switching on is also written to a root-only backup
// file (when a path is given). RestoreBackup puts a left-over backup back after a crash, and a
// service that already points exactly at "127.0.0.1" is never saved with that address: it is saved
// with the servers the backup file knows for it, or with no manual servers at all.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.h"
#include "platform/command_runner.h"
#include "util/result.h"

namespace velnord::configuration {

// Network-service name → its manually set DNS servers, in order (empty: none set).
using DnsConfig = std::map<std::string, std::vector<std::string>>;

class Network {
public:
    struct Options {
        std::chrono::milliseconds checkInterval = std::chrono::seconds(10);  // watcher period
        std::string backupPath;  // crash-recovery file; empty: the saved configuration stays in memory only
    };

    // Off; nothing runs until TurnOn. `runner` must outlive the switcher.
    Network(platform::CommandRunner& runner, Options options);
    // Stops the watcher and waits for it (at most one networksetup run).
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // Off: saves every enabled service's servers, then points all at "127.0.0.1". On: points
    // every service at "127.0.0.1" again, adding services not seen before to the saved
    // configuration. On success (re)starts the watcher. Errors are logged and returned.
    Status TurnOn();
    // Stops the watcher and, when on, restores the saved servers. Always succeeds; failures are
    // logged. Services that are not in the saved configuration are left alone.
    Status TurnOff();

    // TurnOff for the end of the process: in the same step, every later TurnOn is refused, so a
    // setting change racing with the shutdown cannot switch the system on again.
    Status Close();

    // Puts back a configuration that a previous run saved but never restored (it ended without
    // TurnOff). Call at start, before TurnOn. No file: nothing happens. Only services that
    // networksetup lists now and addresses that parse as IP addresses are restored; other entries
    // are dropped with a warning. The file is removed once every kept service is restored.
    Status RestoreBackup();

    bool IsOn() const;
    // The servers saved when switching on, per service; empty while off. Waits for a switch in
    // progress.
    DnsConfig SavedServers() const;

private:
    struct WatchContext;

    Result<std::vector<std::string>> listInterfaces();
    Result<std::vector<std::string>> interfaceDNSConfiguration(const std::string& name);
    bool setDNSConfiguration(const std::string& name, const std::vector<std::string>& ips);
    Result<std::string> turnOnNetwork();
    Status reapply();
    Status turnOffNetwork(const std::string& saved, bool& restoredAll);
    bool isNetworkOn();
    Status turnOnLocked(const std::shared_ptr<WatchContext>& from);
    Status turnOffLocked();
    void startWatcher();
    void stopWatcher();
    void checkNetworkChanges(std::shared_ptr<WatchContext> ctx);
    Result<std::string> readBackup() const;
    DnsConfig knownFromBackup(const std::vector<std::string>& interfaces) const;
    void saveBackup(const std::string& text) const;
    void removeBackup() const;

    platform::CommandRunner& m_runner;
    Options m_options;
    log::Logger m_logger;
    std::string m_currentConfiguration;  // JSON text of the saved DnsConfig; empty while off
    mutable std::mutex m_mutex;          // serialises TurnOn, TurnOff and the watcher's check
    std::shared_ptr<WatchContext> m_watch;  // the running watcher's context, or none
    std::vector<std::pair<std::shared_ptr<WatchContext>, std::thread>> m_threads;  // started watchers
    bool m_closing = false;  // set by Close and the destructor: no more TurnOn, no new watcher
};

std::unique_ptr<Network> NewNetworkConfiguration(platform::CommandRunner& runner, Network::Options options);

namespace detail {

inline constexpr const char* kLoopback = "127.0.0.1";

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

// What to save for a service whose current servers are `current`: never "127.0.0.1" alone (that is
// our own listener, left behind by an earlier run); then the servers `known` holds for it, else none.
// The entries of a backup that may be restored: services in `listed` whose every server parses as
// an IP address (in canonical form). Each dropped entry is logged at warning "drop dns backup entry".
DnsConfig filterBackup(const DnsConfig& backup, const std::set<std::string>& listed, const log::Logger& logger);

std::vector<std::string> serversToSave(const std::vector<std::string>& current,
                                       const std::vector<std::string>* known);

}  // namespace detail

}  // namespace velnord::configuration
