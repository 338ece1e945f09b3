#pragma once
// The system DNS switcher: points the system's DNS at the service's own listener ("127.0.0.1")
// and puts the saved configuration back, through one Backend (backend.h: networksetup,
// resolv.conf or systemd-resolved). While on, a watcher re-applies the switch when the system
// drifts away, at once when the backend reports a change (Backend::WatchChanges), else every period.
//
// Crash safety: the snapshot saved when switching on is also written to a root-only backup file
// (when a path is given) before anything changes. RestoreBackup puts a left-over backup back after
// a crash; a backup written by another backend is kept and not applied.
//
// Threads: TurnOn, TurnOff and the watcher's check run one at a time under one lock. TurnOff and
// Close first cancel a switching run under way, which stops before its next change, so that
// they restore at once instead of waiting for the whole run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dnsswitch/backend.h"
#include "log/log.h"
#include "util/result.h"

namespace velnord::dnsswitch {

class Network {
public:
    struct Options {
        // Watcher period; a backend with a shorter CheckInterval is checked at that interval.
        std::chrono::milliseconds checkInterval = std::chrono::seconds(10);
        std::string backupPath; // crash-recovery file; empty: the saved snapshot stays in memory only
        // Called with the snapshot a switch-on just saved, before the backend changes anything
        // (under the switcher's lock: it must not call back into the switcher). The proxy learns
        // the network's own servers there, before the first query can reach it.
        std::function<void(const std::string& snapshot)> onSnapshot;
    };

    // Off; nothing runs until TurnOn.
    Network(std::unique_ptr<Backend> backend, Options options);
    // Stops the watcher and waits for it (at most one backend call).
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // Off: saves a snapshot of the system, then points it at "127.0.0.1". On: points it at
    // "127.0.0.1" again (the backend adds what it had not seen to the snapshot). On success
    // (re)starts the watcher. Errors are logged and returned (the same error again, as in a retry
    // loop, is logged once until a switch works or TurnOff runs); a run cancelled by TurnOff or Close
    // fails with "cancelled" and leaves the restoring to them.
    Status TurnOn();
    // Cancels a switching run under way, stops the watcher and, when on, restores the snapshot.
    // Always succeeds; failures are logged.
    Status TurnOff();

    // TurnOff for the end of the process: in the same step, every later TurnOn is refused, so a
    // setting change racing with the shutdown cannot switch the system on again.
    Status Close();

    // Puts back a snapshot that a previous run saved but never restored (it ended without
    // TurnOff). Call at start, before TurnOn. No file: nothing happens. The file is removed once
    // the backend restored it in full, or when it can never be restored.
    Status RestoreBackup();

    bool IsOn() const;
    // The snapshot saved by the last switch on (the backend's JSON text), empty while off.
    std::string SavedSnapshot() const;
    const Backend& GetBackend() const { return *m_backend; }

private:
    struct WatchContext;

    Status turnOnLocked(const std::shared_ptr<WatchContext>& from, std::uint64_t generation);
    Status turnOffLocked();
    void logTurnOnError(const Error& error);
    // `pending`: a change was reported that no watcher has checked yet: the new one checks at once.
    void startWatcher(bool pending);
    // True when the stopped watcher had a reported change it had not checked yet.
    bool stopWatcher();
    // A change of the system's DNS was reported: the running watcher checks at once, or the next
    // one does when none runs.
    void reportChange();
    void checkNetworkChanges(std::shared_ptr<WatchContext> ctx);
    std::string backupForThisBackend() const;
    Result<std::string> readBackup() const;
    void saveBackup(const std::string& text) const;
    void removeBackup() const;

    std::unique_ptr<Backend> m_backend;
    Options m_options;
    log::Logger m_logger;
    std::string m_currentConfiguration;    // the backend's snapshot; empty while off
    std::string m_lastTurnOnError;         // the last "turn on" error logged, until a switch works
    mutable std::mutex m_mutex;            // serialises TurnOn, TurnOff and the watcher's check
    std::shared_ptr<WatchContext> m_watch; // the running watcher's context, or none
    // The watcher the backend's change reports wake; its own lock, since reports come from the
    // backend's thread and must never wait for m_mutex.
    std::mutex m_pokeMutex;
    std::shared_ptr<WatchContext> m_pokeTarget;
    // A change reported while no watcher ran (between two of them, during a switch).
    std::atomic<bool> m_unwatchedChange{false};
    std::vector<std::pair<std::shared_ptr<WatchContext>, std::thread>> m_threads; // started watchers
    std::atomic<bool> m_closing{false}; // set by Close and the destructor: no more TurnOn, no new watcher
    // Raised by TurnOff and Close before they wait for the lock: a run that began under an older
    // value stops at its next step.
    std::atomic<std::uint64_t> m_cancelGeneration{0};
};

std::unique_ptr<Network> NewNetworkConfiguration(std::unique_ptr<Backend> backend, Network::Options options);

} // namespace velnord::dnsswitch
