#include "dnsswitch/resolved.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>
#include <sdbus-c++/sdbus-c++.h>

namespace velnord::dnsswitch {

namespace {

constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kManagerPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";
constexpr const char* kLink = "org.freedesktop.resolve1.Link";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Compared with the name of a caught sdbus::Error: a link that vanished between two calls is an
// ordinary event here, while other errors end the operation.
constexpr const char* kNoSuchLink = "org.freedesktop.resolve1.NoSuchLink";
constexpr const char* kLinkBusy = "org.freedesktop.resolve1.LinkBusy";

using Address = sdbus::Struct<std::int32_t, std::vector<std::uint8_t>>;                   // (family, bytes)
using LinkAddress = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>; // (ifindex, family, bytes)
using Domain = sdbus::Struct<std::string, bool>;                                          // (name, routing only)
using LinkDomain = sdbus::Struct<std::int32_t, std::string, bool>; // (ifindex, name, routing only)

// The defaults matter: Snapshot uses a plain LinkState{} for a link whose earlier settings are
// unknown, so restoring it sends empty server and domain lists with the default route on.
struct LinkState {
    std::vector<std::string> dns; // addresses as text
    std::vector<std::pair<std::string, bool>> domains;
    bool defaultRoute = true;
};
using Links = std::map<std::int32_t, LinkState>;

Error busError(const sdbus::Error& e)
{
    return Error("resolved: " + e.getName() + ": " + e.getMessage());
}

std::optional<std::string> addressText(std::int32_t family, const std::vector<std::uint8_t>& bytes)
{
    char buffer[INET6_ADDRSTRLEN];
    // inet_ntop reads a fixed number of bytes for the family, so the length is checked first; a
    // 3-byte AF_INET entry gives nullopt instead of a read past the vector.
    if (family == AF_INET && bytes.size() == 4 && ::inet_ntop(AF_INET, bytes.data(), buffer, sizeof buffer))
        return std::string(buffer);
    if (family == AF_INET6 && bytes.size() == 16 && ::inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer))
        return std::string(buffer);
    return std::nullopt;
}

std::optional<Address> addressBytes(const std::string& text)
{
    std::vector<std::uint8_t> v4(4), v6(16);
    if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return Address(AF_INET, v4);
    if (::inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return Address(AF_INET6, v6);
    return std::nullopt;
}

// The loopback link: NetworkManager (1.42) hands it DNS settings, but resolved refuses to change it
// ("LinkBusy"), and nothing is ever sent to its servers.
bool isLoopback(std::int32_t ifindex)
{
    char name[IF_NAMESIZE] = "";
    if (::if_indextoname(static_cast<unsigned>(ifindex), name) == nullptr) return false;
    // The kernel writes the flags as hexadecimal text: "0x9" is up (0x1) plus loopback (0x8), so
    // the mask matches. A file that cannot be opened or read counts as not loopback.
    std::ifstream flags(std::string("/sys/class/net/") + name + "/flags");
    unsigned long value = 0;
    return flags >> std::hex >> value && (value & IFF_LOOPBACK) != 0;
}

// One connection to the bus and a proxy of resolved's manager, for one operation.
class Bus {
public:
    // Throws sdbus::Error when the bus cannot be reached, so callers construct it inside a try
    // block.
    explicit Bus(const ResolvedBackend::Options& options) : m_timeout(options.callTimeout)
    {
        m_connection = options.busAddress.empty() ? sdbus::createSystemBusConnection()
                                                  : sdbus::createSessionBusConnectionWithAddress(options.busAddress);
        m_manager = sdbus::createProxy(*m_connection, kService, kManagerPath);
    }

    template <typename T> T property(sdbus::IProxy& proxy, const char* interface, const char* name)
    {
        sdbus::Variant value;
        proxy.callMethod("Get")
            .onInterface(kProperties)
            .withTimeout(m_timeout)
            .withArguments(interface, name)
            .storeResultsTo(value);
        // Throws when the variant holds another type than T, just as a failed call does; callers
        // handle both as sdbus::Error.
        return value.get<T>();
    }

    // Every link that has DNS servers, with its servers (addresses that do not parse are left out).
    Links linksWithDns()
    {
        Links links;
        for (const auto& entry : property<std::vector<LinkAddress>>(*m_manager, kManager, "DNS")) {
            const auto ifindex = entry.get<0>();
            if (ifindex <= 0) continue; // 0: the global servers of resolved.conf
            // A link already in the map passed the loopback test, so the interface lookup is
            // skipped for its further servers.
            if (links.find(ifindex) == links.end() && isLoopback(ifindex)) continue;
            // The entry is created before the address is parsed, so a link whose addresses are all
            // unreadable is still listed, with an empty server list.
            auto& link = links[ifindex];
            if (auto text = addressText(entry.get<1>(), entry.get<2>())) link.dns.push_back(std::move(*text));
        }
        return links;
    }

    // Fills in the domains and default-route flag of each link; a link that has gone meanwhile is
    // dropped.
    void readDetails(Links& links)
    {
        // The property covers the global domains and all links; entries whose index is not in
        // `links` are ignored, so callers choose the links by filtering the map first.
        for (const auto& entry : property<std::vector<LinkDomain>>(*m_manager, kManager, "Domains")) {
            auto it = links.find(entry.get<0>());
            if (it != links.end()) it->second.domains.emplace_back(entry.get<1>(), entry.get<2>());
        }
        // The iterator moves on in one of two ways: `++it` as the last step of a successful read,
        // or the value returned by erase. A throw skips the increment, so no link is passed over.
        for (auto it = links.begin(); it != links.end();) {
            try {
                sdbus::ObjectPath path;
                m_manager->callMethod("GetLink")
                    .onInterface(kManager)
                    .withTimeout(m_timeout)
                    .withArguments(it->first)
                    .storeResultsTo(path);
                auto proxy = sdbus::createProxy(*m_connection, kService, path);
                it->second.defaultRoute = property<bool>(*proxy, kLink, "DefaultRoute");
                ++it;
            } catch (const sdbus::Error& e) {
                if (e.getName() != kNoSuchLink && e.getName() != "org.freedesktop.DBus.Error.UnknownObject") throw;
                it = links.erase(it);
            }
        }
    }

    // Sets one link's servers, domains and default-route flag. False when the link has gone or
    // resolved refuses to change it (LinkBusy: a loopback link, or one another manager holds).
    bool setLink(std::int32_t ifindex, const LinkState& state)
    {
        // resolved takes binary addresses, so the saved text is converted back. Text that does not
        // parse is dropped here, though decode has already refused such snapshots.
        std::vector<Address> dns;
        for (const auto& text : state.dns)
            if (auto address = addressBytes(text)) dns.push_back(std::move(*address));
        std::vector<Domain> domains;
        for (const auto& [name, routeOnly] : state.domains)
            domains.emplace_back(name, routeOnly);
        try {
            // A refusal ends the sequence at once: when SetLinkDNS reports LinkBusy, the domains
            // and the default route are not sent. Each call has its own timeout, so one link can
            // take up to three of them.
            call("SetLinkDNS", ifindex, dns);
            call("SetLinkDomains", ifindex, domains);
            call("SetLinkDefaultRoute", ifindex, state.defaultRoute);
        } catch (const sdbus::Error& e) {
            if (e.getName() == kNoSuchLink || e.getName() == kLinkBusy) return false;
            throw;
        }
        return true;
    }

private:
    template <typename... Args> void call(const char* method, const Args&... args)
    {
        // With no storeResultsTo, the call is made when the temporary invoker is destroyed at the
        // end of this statement; it waits for the reply, and an error reply is thrown from here.
        m_manager->callMethod(method).onInterface(kManager).withTimeout(m_timeout).withArguments(args...);
    }

    std::chrono::milliseconds m_timeout;
    // Declared before m_manager so that it is destroyed after it: the proxy uses this connection
    // without owning it.
    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<sdbus::IProxy> m_manager;
};

// The routing-only domain "." matches every name, so lookups go to this link's server, and being
// routing-only it is not used as a search suffix. The default route is on, so isSplitLink is false
// for a switched link.
const LinkState kSwitched{{"127.0.0.1"}, {{".", true}}, true};

// A VPN's link: no default route, and domains of its own (routing or search) other than the root.
bool isSplitLink(const LinkState& link)
{
    // With the default route off, domains {"corp", "."} make a split link, while {"."} alone or no
    // domains do not. With it on, the domains are not looked at.
    if (link.defaultRoute) return false;
    for (const auto& [name, routeOnly] : link.domains)
        if (!name.empty() && name != ".") return true;
    return false;
}

// The result is compact JSON that decode reads back, with links in ascending ifindex order.
// Invalid UTF-8 in a domain name is replaced, since dump would otherwise throw an exception that
// the callers' sdbus::Error handlers do not catch.
std::string encode(const Links& links)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [ifindex, link] : links) {
        nlohmann::json domains = nlohmann::json::array();
        for (const auto& [name, routeOnly] : link.domains)
            domains.push_back({{"name", name}, {"route_only", routeOnly}});
        list.push_back(
            {{"ifindex", ifindex}, {"dns", link.dns}, {"domains", domains}, {"default_route", link.defaultRoute}});
    }
    return nlohmann::json{{"backend", "resolved"}, {"links", list}}.dump(-1, ' ', false,
                                                                         nlohmann::json::error_handler_t::replace);
}

// Strict: every field of every link, addresses that parse; anything else fails as invalid.
Result<Links> decode(std::string_view snapshot)
{
    const Error invalid(std::make_error_code(std::errc::invalid_argument), "invalid resolved snapshot");
    // With exceptions turned off, malformed text yields a discarded value; that is not an object,
    // so the next test rejects it.
    const auto json = nlohmann::json::parse(snapshot, nullptr, false);
    if (!json.is_object() || !json.contains("links") || !json["links"].is_array()) return invalid;
    Links links;
    for (const auto& entry : json["links"]) {
        // A missing key reads as null, which fails the type test, so absent and wrongly typed
        // fields are refused alike. The fields below use the same approach.
        if (!entry.is_object() || !entry.value("ifindex", nlohmann::json()).is_number_integer()) return invalid;
        const auto ifindex = entry["ifindex"].get<std::int64_t>();
        // Checked while still 64 bits wide, so the cast below cannot change the number: 2147483648
        // is refused, not turned into a negative index.
        if (ifindex <= 0 || ifindex > INT32_MAX) return invalid;
        LinkState link;
        const auto dns = entry.value("dns", nlohmann::json());
        const auto domains = entry.value("domains", nlohmann::json());
        const auto defaultRoute = entry.value("default_route", nlohmann::json());
        if (!dns.is_array() || !domains.is_array() || !defaultRoute.is_boolean()) return invalid;
        for (const auto& server : dns) {
            if (!server.is_string() || !addressBytes(server.get<std::string>())) return invalid;
            link.dns.push_back(server.get<std::string>());
        }
        for (const auto& domain : domains) {
            if (!domain.is_object() || !domain.value("name", nlohmann::json()).is_string() ||
                !domain.value("route_only", nlohmann::json()).is_boolean())
                return invalid;
            link.domains.emplace_back(domain["name"].get<std::string>(), domain["route_only"].get<bool>());
        }
        link.defaultRoute = defaultRoute.get<bool>();
        // When an index appears twice, the later entry replaces the earlier one.
        links[static_cast<std::int32_t>(ifindex)] = std::move(link);
    }
    return links;
}

} // namespace

ResolvedBackend::ResolvedBackend(Options options)
    : m_options(std::move(options)), m_logger(log::Root().New({"module", "network_configurator"}))
{
}

Result<std::string> ResolvedBackend::Snapshot(const std::string& backup, const Cancelled&)
{
    // A backup that is empty or does not decode leaves this map empty; the snapshot is then taken
    // without it instead of failing.
    Links known;
    if (!backup.empty())
        if (auto decoded = decode(backup)) known = std::move(*decoded);
    try {
        Bus bus(m_options);
        Links links = bus.linksWithDns();
        bus.readDetails(links);
        // Split links stay out of the snapshot, and Apply and Restore change only links found
        // there, so a VPN's link keeps its own servers.
        std::erase_if(links, [](const auto& entry) { return isSplitLink(entry.second); });
        for (auto& [ifindex, link] : links) {
            if (!detail::IsLoopbackOnly(link.dns)) continue;
            // Our own listener, left by a run that ended while on: never saved as what to give back.
            const auto it = known.find(ifindex);
            link = it != known.end() && !detail::IsLoopbackOnly(it->second.dns) ? it->second : LinkState{};
        }
        return encode(links);
    } catch (const sdbus::Error& e) {
        return busError(e);
    }
}

Status ResolvedBackend::Apply(std::string& snapshot, const Cancelled& cancelled)
{
    auto saved = decode(snapshot);
    if (!saved) return saved.GetError();
    try {
        Bus bus(m_options);
        // A link that gained DNS servers since the snapshot joins it with what it has now.
        Links fresh = bus.linksWithDns();
        // Links that already point at loopback are not added, because their current servers are
        // not settings worth giving back.
        std::erase_if(
            fresh, [&](const auto& entry) { return saved->contains(entry.first) || detail::IsLoopbackOnly(entry.second.dns); });
        if (!fresh.empty()) {
            bus.readDetails(fresh);
            std::erase_if(fresh, [](const auto& entry) { return isSplitLink(entry.second); });
        }
        if (!fresh.empty()) {
            // merge keeps the entry already saved when both maps have an index, so first-saved
            // settings are not overwritten. The caller's snapshot is updated before any link is
            // changed, so it covers the new links even if the loop below is cancelled or fails.
            saved->merge(fresh);
            snapshot = encode(*saved);
        }
        for (const auto& [ifindex, link] : *saved) {
            // Checked between links: those already switched stay switched, and the snapshot holds
            // what Restore needs to undo them.
            if (cancelled()) return detail::CancelledError();
            // A refused link is only logged, so one busy interface does not keep the others from
            // being switched.
            if (!bus.setLink(ifindex, kSwitched))
                m_logger.Warn("switch link", {"ifindex", ifindex, "error", "no such link, or busy"});
        }
    } catch (const sdbus::Error& e) {
        return busError(e);
    }
    return Status::Ok();
}

// Judges the live state and ignores the snapshot: one link with a non-loopback server that is not
// a split link makes it false, which also catches a link that appeared after Apply.
bool ResolvedBackend::IsApplied(const std::string&)
{
    try {
        Bus bus(m_options);
        Links links = bus.linksWithDns();
        std::erase_if(links, [](const auto& entry) { return detail::IsLoopbackOnly(entry.second.dns); });
        if (links.empty()) return true;
        bus.readDetails(links);
        for (const auto& [ifindex, link] : links)
            if (!isSplitLink(link)) return false;
    } catch (const sdbus::Error&) {
        // Not answering: no change is assumed.
    }
    return true;
}

Result<bool> ResolvedBackend::Restore(const std::string& snapshot)
{
    auto saved = decode(snapshot);
    if (!saved) return saved.GetError();
    bool restoredAll = true;
    // Optional so that construction can sit in its own try block while one connection serves the
    // whole loop.
    std::optional<Bus> bus;
    try {
        bus.emplace(m_options);
    } catch (const sdbus::Error& e) {
        return busError(e);
    }
    // Errors are caught per link, so one failure does not stop the rest from being restored. The
    // result is false when a call threw; a link that is gone or busy does not count as a failure.
    for (const auto& [ifindex, link] : *saved) {
        try {
            (void)bus->setLink(ifindex, link); // a link that has gone has nothing to restore
        } catch (const sdbus::Error& e) {
            m_logger.Error("restore link", {"ifindex", ifindex, "error", busError(e)});
            restoredAll = false;
        }
    }
    return restoredAll;
}

ResolvedBackend::~ResolvedBackend()
{
    // Joins the watch thread, since destroying a std::thread that is still joinable ends the
    // process.
    StopWatching();
}

void ResolvedBackend::WatchChanges(std::function<void()> changed)
{
    {
        std::lock_guard lock(m_watchMutex);
        // A running watch is kept and the new callback is dropped. The lock is released before
        // StopWatching below, which takes the same mutex.
        if (m_watchThread.joinable() && !m_watchEnded->load()) return;
    }
    StopWatching(); // a loop that ended (the bus went away) is made again
    std::lock_guard lock(m_watchMutex);
    try {
        auto connection = m_options.busAddress.empty()
                              ? sdbus::createSystemBusConnection()
                              : sdbus::createSessionBusConnectionWithAddress(m_options.busAddress);
        auto proxy = sdbus::createProxy(*connection, kService, kManagerPath);
        // The callback runs on the watch thread, so it must not call StopWatching: that would make
        // the thread join itself.
        proxy->uponSignal("PropertiesChanged")
            .onInterface(kProperties)
            .call([changed = std::move(changed)](const std::string&, const std::map<std::string, sdbus::Variant>&,
                                                 const std::vector<std::string>&) { changed(); });
        proxy->finishRegistration();
        // Stored only once registration has succeeded, so an exception above leaves no half-made
        // watch in the members.
        m_watchConnection = std::move(connection);
        m_watch = std::move(proxy);
    } catch (const sdbus::Error& e) {
        // The watcher's period still catches every change.
        m_logger.Warn("watch resolved", {"error", busError(e)});
        return;
    }
    // Each thread gets a flag of its own, shared with the object; it lets WatchChanges tell a
    // finished loop from a running one, as joinable() stays true for both.
    m_watchEnded = std::make_shared<std::atomic<bool>>(false);
    // The thread holds a plain pointer to the connection, valid because StopWatching joins before
    // it resets m_watchConnection.
    m_watchThread = std::thread([connection = m_watchConnection.get(), ended = m_watchEnded, logger = m_logger] {
        try {
            connection->enterEventLoop();
        } catch (const std::exception& e) {
            logger.Warn("watch resolved", {"error", e.what()});
        }
        ended->store(true);
    });
}

void ResolvedBackend::StopWatching()
{
    std::lock_guard lock(m_watchMutex);
    // The order matters: leaving the loop lets the thread finish, join waits for it, and only then
    // are the proxy and the connection it uses destroyed. With no watch running, each step does
    // nothing, so repeated calls are fine.
    if (m_watchConnection) m_watchConnection->leaveEventLoop();
    if (m_watchThread.joinable()) m_watchThread.join();
    m_watch.reset();
    m_watchConnection.reset();
}

std::vector<SupplementalResolver> ResolvedBackend::Supplemental() const
{
    std::vector<SupplementalResolver> out;
    try {
        Bus bus(m_options);
        Links links = bus.linksWithDns();
        bus.readDetails(links);
        for (const auto& [ifindex, link] : links) {
            if (!isSplitLink(link)) continue;
            // A split link may also carry the root; with domains {"corp", "."} only "corp" is
            // passed on with the link's servers, as the root would claim every name.
            for (const auto& [name, routeOnly] : link.domains)
                if (name != ".") MergeSupplemental(out, MakeSupplemental(name, link.dns));
        }
    } catch (const sdbus::Error& e) {
        m_logger.Warn("read split links", {"error", busError(e)});
    }
    return out;
}

Result<bool> ResolvedBackend::RestoreBackup(const std::string& snapshot)
{
    // decode checks every field and address, so only what a run of ours saved reaches resolved.
    return Restore(snapshot);
}

std::vector<std::string> ResolvedBackend::SavedNameservers(std::string_view snapshot)
{
    std::vector<std::string> servers;
    // decode does not look at the "backend" field, so the check is made here; another backend's
    // snapshot gives an empty list.
    if (SnapshotBackend(snapshot) != "resolved") return servers;
    if (auto links = decode(snapshot))
        for (const auto& [ifindex, link] : *links)
            servers.insert(servers.end(), link.dns.begin(), link.dns.end());
    return servers;
}

std::vector<std::string> ResolvedBackend::SavedSearchDomains(std::string_view snapshot)
{
    std::vector<std::string> domains;
    if (SnapshotBackend(snapshot) != "resolved") return domains;
    if (auto links = decode(snapshot))
        for (const auto& [ifindex, link] : *links)
            for (const auto& [name, routeOnly] : link.domains) detail::AddSearchDomain(domains, name);
    return domains;
}

bool ResolvedAnswers(const std::string& busAddress, std::chrono::milliseconds timeout)
{
    try {
        auto connection = busAddress.empty() ? sdbus::createSystemBusConnection()
                                             : sdbus::createSessionBusConnectionWithAddress(busAddress);
        auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bool owned = false;
        // Asking the bus daemon about the name does not start the service, whereas a call sent to
        // an unowned but activatable name could.
        bus->callMethod("NameHasOwner")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(timeout)
            .withArguments(std::string(kService))
            .storeResultsTo(owned);
        if (!owned) return false;
        auto resolved = sdbus::createProxy(*connection, kService, kManagerPath);
        // Owning the name does not prove that the service responds. A missing reply throws and
        // gives false. The timeout applies to each call separately, so the two together can wait
        // about twice that long.
        resolved->callMethod("Ping").onInterface("org.freedesktop.DBus.Peer").withTimeout(timeout);
        return true;
    } catch (const sdbus::Error&) {
        return false;
    }
}

} // namespace velnord::dnsswitch
