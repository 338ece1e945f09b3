#pragma once
// The systemd-resolved backend, over D-Bus (sdbus-c++): on every link that has DNS servers,
// SetLinkDNS 127.0.0.1, SetLinkDomains "~." (the root domain, routing only) and SetLinkDefaultRoute
// true. The snapshot is each link's DNS servers, domains and default-route flag; switching off sets
// them back (a link that has gone since is skipped).
//
// A split link (a VPN: domains of its own other than ".", and no default route) is left as it is,
// neither switched nor saved: its domains keep going to its servers, and Supplemental reports them
// so that velnord sends those names there too. resolved keeps its own stub listener on
// 127.0.0.53, so velnord listens on 127.0.0.1:53 beside it.
//
// WatchChanges subscribes to resolved's PropertiesChanged signal on its own connection (the proxy's
// thread delivers it): NetworkManager pushing a link's DNS again (a connection up or down, a DHCP
// renewal, `nmcli general reload`) shows there at once.
//
// Every call is a blocking method call with a time-out (`Options::callTimeout`) on a connection
// opened for that operation, so a resolved that does not answer costs at most that long per call.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "dnsswitch/backend.h"
#include "log/log.h"

namespace sdbus {
class IConnection;
class IProxy;
}

namespace velnord::dnsswitch {

class ResolvedBackend final : public Backend {
public:
    struct Options {
        std::string busAddress; // empty: the system bus
        std::chrono::milliseconds callTimeout = std::chrono::seconds(2);
    };
    explicit ResolvedBackend(Options options);

    std::string Name() const override { return "resolved"; }
    Result<std::string> Snapshot(const std::string& backup, const Cancelled& cancelled) override;
    Status Apply(std::string& snapshot, const Cancelled& cancelled) override;
    bool IsApplied(const std::string& snapshot) override;
    Result<bool> Restore(const std::string& snapshot) override;
    Result<bool> RestoreBackup(const std::string& snapshot) override;
    std::vector<SupplementalResolver> Supplemental() const override;
    void WatchChanges(std::function<void()> changed) override;
    void StopWatching() override;
    // A manager sets a link's servers, domains and route in separate calls: a check between them
    // would see a half-made link (a VPN's servers without its routing domain yet) and switch it.
    std::chrono::milliseconds ChangeSettle() const override { return std::chrono::milliseconds(100); }
    ~ResolvedBackend() override;

    // The DNS servers a snapshot saved, every link's in turn; none for another backend's snapshot.
    static std::vector<std::string> SavedNameservers(std::string_view snapshot);
    // The domains of every link a snapshot saved (search and routing-only domains alike: resolved
    // sends names under either to that link's servers), lower case, without the root "~.".
    static std::vector<std::string> SavedSearchDomains(std::string_view snapshot);

private:
    Options m_options;
    log::Logger m_logger;
    std::mutex m_watchMutex;
    // The connection the signals arrive on, its proxy, and the thread that runs its event loop (ours,
    // so that a bus that goes away ends the loop with a log line instead of ending the process).
    std::unique_ptr<sdbus::IConnection> m_watchConnection;
    std::unique_ptr<sdbus::IProxy> m_watch;
    std::thread m_watchThread;
    std::shared_ptr<std::atomic<bool>> m_watchEnded;
};

// True when org.freedesktop.resolve1 has an owner on the bus and answers a ping within `timeout`.
bool ResolvedAnswers(const std::string& busAddress = {}, std::chrono::milliseconds timeout = std::chrono::seconds(1));

} // namespace velnord::dnsswitch
