#pragma once
// The resolv.conf backend: "on" replaces /etc/resolv.conf with a file whose only name server is
// "127.0.0.1", keeping the "search", "domain" and "options" lines; "off" puts back exactly what
// was saved. The snapshot holds the file's exact bytes and mode, or the target of the symbolic
// link that /etc/resolv.conf was, or that there was no file; and the name servers the file
// listed (the network's own DNS servers).
//
// Writes are atomic (a temporary file renamed over the path, mode 0644). Where /etc/resolv.conf
// is a mount point (containers bind a file over it) the rename fails with EBUSY: the file is then
// written in place. The watcher checks the file every second, and at once when inotify reports a
// change of the file (or of the file a symbolic link there points to) in its folder: a DHCP client
// or NetworkManager rewriting it is undone at once.

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "dnsswitch/backend.h"
#include "log/log.h"

namespace velnord::dnsswitch {

class ResolvConfBackend final : public Backend {
public:
    explicit ResolvConfBackend(std::string path = "/etc/resolv.conf");

    std::string Name() const override { return "resolv.conf"; }
    std::chrono::milliseconds CheckInterval() const override { return std::chrono::seconds(1); }
    Result<std::string> Snapshot(const std::string& backup, const Cancelled& cancelled) override;
    Status Apply(std::string& snapshot, const Cancelled& cancelled) override;
    bool IsApplied(const std::string& snapshot) override;
    Result<bool> Restore(const std::string& snapshot) override;
    Result<bool> RestoreBackup(const std::string& snapshot) override;
    void WatchChanges(std::function<void()> changed) override;
    void StopWatching() override;
    ~ResolvConfBackend() override;

    // The "nameserver" addresses a snapshot saved, in order; none for a snapshot of another backend.
    static std::vector<std::string> SavedNameservers(std::string_view snapshot);
    // The names of the "search" and "domain" lines a snapshot saved, in order, lower case.
    static std::vector<std::string> SavedSearchDomains(std::string_view snapshot);

private:
    std::string m_path;
    log::Logger m_logger;
    std::mutex m_watchMutex;
    std::thread m_watchThread;
    int m_watchStop = -1; // write end of the pipe that ends the watch thread
};

namespace detail {

// The first line of the file written while on; a file that starts with it is ours.
inline constexpr std::string_view kResolvConfMarker =
    "# Written by velnord while protection is on: the saved file comes back when it is switched off.\n";

// The file written while on: the marker, the "search", "domain" and "options" lines of `original`
// in their order, then "nameserver 127.0.0.1".
std::string switchedResolvConf(std::string_view original);
// The addresses of the "nameserver" lines of a resolv.conf text, in order.
std::vector<std::string> resolvConfNameservers(std::string_view text);
// The names of the "search" and "domain" lines, in order, lower case, without a trailing dot
// (the root "." left out).
std::vector<std::string> resolvConfSearchDomains(std::string_view text);

} // namespace detail

} // namespace velnord::dnsswitch
