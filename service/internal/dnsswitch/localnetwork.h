#pragma once
// The network's own DNS as the proxy needs it for names of the local network.
// With the networksetup backend: for each enabled network service, the DNS servers saved when
// protection was switched on (the switcher's snapshot), or, for a service that had none (DHCP),
// the server of its lease (`ipconfig getoption <device> domain_name_server`, the device from
// `networksetup -listallhardwareports`); and every service's search domains (`networksetup
// -getsearchdomains`). With another backend: the servers its snapshot saved (the "nameserver"
// lines of resolv.conf, the links' servers of systemd-resolved). Our own listener's address is
// never one of the servers.
//
// While protection is on (a saved snapshot), also the supplemental resolvers of VPNs
// (supplemental.h): with the networksetup backend those of `scutil --dns` and of the files in the
// resolver folder (/etc/resolver); with another backend those `supplementalSource` reports.
//
// Refresh runs those commands (blocking: never on the DNS thread) and replaces the snapshot that
// Current returns; a command that fails leaves that part out. Start runs Refresh on a thread of
// its own at once, whenever RefreshSoon is called and every `interval`, until Stop or the
// destructor.
// Current and RefreshSoon are safe from any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.h"
#include "dnsswitch/supplemental.h"
#include "platform/command_runner.h"
#include "proxy/interfaces.h"

namespace velnord::dnsswitch {

class LocalNetworkDiscovery final : public proxy::ILocalNetwork {
public:
    // The switcher's saved snapshot (Network::SavedSnapshot), empty while off.
    using SavedSnapshot = std::function<std::string()>;

    // The supplemental resolvers of a backend other than networksetup (none: no such resolvers).
    using SupplementalSource = std::function<std::vector<SupplementalResolver>()>;

    // `backend`: the switcher's backend name; `runner` runs networksetup, ipconfig and scutil.
    LocalNetworkDiscovery(platform::CommandRunner& runner, std::string backend, SavedSnapshot savedSnapshot,
                          std::chrono::milliseconds interval = std::chrono::minutes(1));
    // Set before Start: where the resolver files lie (default /etc/resolver).
    void SetResolverFolder(std::string folder) { m_resolverFolder = std::move(folder); }
    void SetSupplementalSource(SupplementalSource source) { m_supplementalSource = std::move(source); }
    ~LocalNetworkDiscovery() override;
    LocalNetworkDiscovery(const LocalNetworkDiscovery&) = delete;
    LocalNetworkDiscovery& operator=(const LocalNetworkDiscovery&) = delete;

    std::shared_ptr<const proxy::LocalNetwork> Current() const override;
    void Refresh();
    // Adds at once what `snapshot` itself tells (its saved servers; the search domains of the
    // Linux backends) to the published snapshot, running no command: for Network's onSnapshot,
    // before the first network service points at the listener, where nothing may block the
    // switch. A Refresh follows the switch.
    void Seed(const std::string& snapshot);
    void Start();
    void RefreshSoon();
    // Ends the thread (waits for a refresh under way); later calls to Start do nothing.
    void Stop();

private:
    // Replaces the snapshot; the generation grows when the services, servers or domains changed.
    void publish(std::shared_ptr<proxy::LocalNetwork> network, const std::vector<std::string>& services);
    // The supplemental resolvers now (protection on): scutil and the resolver folder, or the source.
    std::vector<SupplementalResolver> supplemental();

    platform::CommandRunner& m_runner;
    std::string m_backend;
    SavedSnapshot m_savedSnapshot;
    std::string m_resolverFolder = "/etc/resolver";
    SupplementalSource m_supplementalSource;
    std::chrono::milliseconds m_interval;
    log::Logger m_logger;
    mutable std::mutex m_mutex;
    std::shared_ptr<const proxy::LocalNetwork> m_current;
    std::vector<std::string> m_services; // of the current snapshot
    std::condition_variable m_wake;
    bool m_refreshWanted = false;
    bool m_stopping = false;
    std::thread m_thread;
};

namespace detail {
// `networksetup -listallhardwareports`: hardware port name → device.
std::vector<std::pair<std::string, std::string>> parseHardwarePorts(std::string_view output);
// `networksetup -getsearchdomains`: every line that is a domain name (no blanks), lower case.
std::vector<std::string> parseSearchDomains(std::string_view output);
} // namespace detail

} // namespace velnord::dnsswitch
