#pragma once
// One way of pointing the system's DNS at the service's own listener ("127.0.0.1") and back:
// `networksetup` (macOS, and its simulator under tools/), `/etc/resolv.conf`, or systemd-resolved
// over D-Bus. `Network` (switcher.h) owns the lock, the crash-recovery file and the watcher; a
// backend only reads and writes the system. Every call comes from `Network` under its lock, one
// at a time, on the thread of its caller.
//
// A snapshot is the backend's own JSON text of what it saved. Snapshots of every backend but
// networksetup carry the key "backend" with the backend's name, so that a recovery file written by
// one backend is never handed to another (networksetup's snapshot is an object of address lists).

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dnsswitch/supplemental.h"
#include "util/result.h"

namespace velnord::dnsswitch {

// True once the switching run that received it should stop at its next step.
using Cancelled = std::function<bool()>;

class Backend {
public:
    virtual ~Backend() = default;

    // "networksetup", "resolv.conf" or "resolved".
    virtual std::string Name() const = 0;
    // How often the watcher checks that the system still points at 127.0.0.1.
    virtual std::chrono::milliseconds CheckInterval() const { return std::chrono::seconds(10); }

    // Reads what the system uses now, before anything is changed. `backup` is the snapshot a run
    // that ended without switching back left behind (empty: none): where the system still points at
    // 127.0.0.1 because of that run, the snapshot takes the backup's values instead. A failure
    // leaves the system untouched; once `cancelled` says so it fails with "cancelled".
    virtual Result<std::string> Snapshot(const std::string& backup, const Cancelled& cancelled) = 0;
    // Points the system at 127.0.0.1. `snapshot` is the one taken before the first switch; things
    // seen for the first time (a new network service, a new link) are added to it. Stops before
    // its next change once `cancelled` says so, and then fails with "cancelled".
    virtual Status Apply(std::string& snapshot, const Cancelled& cancelled) = 0;
    // False when something no longer points at 127.0.0.1 alone. A failure to read counts as true.
    virtual bool IsApplied(const std::string& snapshot) = 0;
    // Puts `snapshot` back, at least everything this process changed since the last Restore. Runs
    // to the end; true when every part of it was restored.
    virtual Result<bool> Restore(const std::string& snapshot) = 0;
    // Starts reporting changes of the system's DNS: `changed` is called (on a thread of the backend,
    // without any lock of the caller) soon after each, so that the watcher checks at once instead of
    // at its next period. Called under `Network`'s lock whenever a watcher starts; a second call
    // keeps the first callback. A backend without such reports does nothing.
    virtual void WatchChanges(std::function<void()> changed) { (void)changed; }
    // How long the watcher waits after a report until no more come before it checks.
    virtual std::chrono::milliseconds ChangeSettle() const { return std::chrono::milliseconds(0); }
    // Ends the reports; after it returns `changed` is not called again.
    virtual void StopWatching() {}
    // The supplemental resolvers of the system now (a VPN's domains with its servers), which the
    // backend leaves untouched; none where the backend has no such thing. Safe from any thread.
    virtual std::vector<SupplementalResolver> Supplemental() const { return {}; }
    // Restore for a snapshot read from the recovery file: it outlives the process that wrote it,
    // so only what still exists and parses is restored. An error: nothing could be tried, the file
    // is kept; with the code std::errc::invalid_argument the text can never be restored (it goes).
    virtual Result<bool> RestoreBackup(const std::string& snapshot) = 0;
};

// The backend a snapshot belongs to: its "backend" key, or "networksetup" for an object without one.
std::string SnapshotBackend(std::string_view snapshot);

namespace detail {

// The address every backend points the system at.
inline constexpr const char* kLoopback = "127.0.0.1";
// True when `servers` is the loopback address alone.
bool IsLoopbackOnly(const std::vector<std::string>& servers);
// What a run stopped by its Cancelled fails with: "cancelled", std::errc::operation_canceled.
Error CancelledError();
// The lines of a tool's output or of a file, without their '\n' (no empty line after a final one).
std::vector<std::string_view> Lines(std::string_view text);
// `text` without blanks (space, tab, CR) at either end.
std::string_view Trim(std::string_view text);
// Adds `name` to `domains` in lower case without trailing dots, unless it is empty then or
// already there.
void AddSearchDomain(std::vector<std::string>& domains, std::string_view name);

} // namespace detail

} // namespace velnord::dnsswitch
