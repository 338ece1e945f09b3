#pragma once
// What the proxy needs from the rest of the service.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structs/configchange.h"
#include "structs/structs.h"
#include "structs/userlists.h"
#include "util/uuid.h"

namespace velnord::proxy {

// The configuration as the proxy reads it. Getters are safe from any thread and cheap (lists are
// shared snapshots).
class IConfigurator {
public:
    virtual ~IConfigurator() = default;
    virtual std::string DNSCryptStamp() const = 0;
    virtual std::string DohServerURL() const = 0;
    virtual structs::ExtraDnsServersList ExtraDnsServersConfiguration() const = 0;
    virtual structs::Filters Filters() const = 0;
    virtual Uuid InstanceID() const = 0;
    virtual structs::RegionsList RegionsConfiguration() const = 0;
    virtual structs::UserListsSnapshot UserLists() const = 0; // never null
    // `callback` runs after every change of one of `fields`, with all the fields that change
    // stored, on the thread of the setter and before the setter returns (so keep it short).
    // Returns the subscription's handle.
    virtual Uuid SubscribeToChanges(structs::ConfigFields fields,
                                    std::function<void(structs::ConfigFields changed)> callback) = 0;
};

// Counters the proxy writes. Every operation is safe from any thread.
class IStatisticCollector {
public:
    virtual ~IStatisticCollector() = default;
    virtual void ClearNonExisted(const structs::ExtraDnsServersConfiguration& configured) = 0;
    virtual void IncBasicFilterBlock() = 0;
    virtual void IncBlockedRequests() = 0;
    virtual void IncExternalDNS(const structs::ExtraDnsServer& rule) = 0;
    virtual void IncFamilyFilterBlock() = 0;
    virtual void IncGeoBlock(const structs::Region& region) = 0;
    virtual void IncMediaFilterBlock() = 0;
    virtual void IncOwnDNS() = 0;
    virtual void IncTotalRequests() = 0;
    virtual void IncUserBlock() = 0;
    virtual void IncCanaryBlock() = 0;
    // Remembers one blocked answer for the recently-blocked list: the lower-case name without its
    // trailing dot and the reasons ("basic", "family", "media", continent names, "user", "canary").
    virtual void RecordBlocked(std::string_view name, const std::vector<std::string>& reasons) = 0;
};

// The road that answered a query, as the query history names it ("filtered", "split", "local",
// "cache", "stale", "user", "canary").
enum class Road : std::uint8_t { Filtered, Split, Local, Cache, Stale, User, Canary };

// One answered query. The views are valid only during IQueryRecorder::Record.
struct AnsweredQuery {
    std::string_view name; // the first question's presentation text, letter case as asked
    std::uint16_t type = 0;
    Road road = Road::Filtered;
    bool blocked = false;
    std::span<const std::string> reasons; // "basic", "family", "media", continent names, "user", "canary"
    std::uint8_t rcode = 0;
    std::chrono::microseconds latency{0}; // from receipt to the reply handed to the socket
};

// Keeps answered queries (the query history). Record runs on the DNS thread: it copies the query
// into memory and returns; it never waits for a disk, a database or a slow lock.
class IQueryRecorder {
public:
    virtual ~IQueryRecorder() = default;
    virtual void Record(const AnsweredQuery& query) = 0;
};

// The network's own DNS, for names of the local network: the servers of the enabled network
// services (those saved when protection was switched on; for a service without any, the servers of
// its DHCP lease) and their search domains; and the supplemental resolvers of VPNs. Current is safe
// from any thread and cheap.
struct LocalNetwork {
    std::vector<std::string> servers; // IP addresses, each asked on the split-DNS port
    std::vector<std::string> searchDomains;
    std::uint64_t generation = 0; // grows whenever the services, their servers or domains change
    // Supplemental resolvers (a VPN's domains with its servers), while protection is on: automatic
    // split-DNS rules for a name equal to or below a Domain (lower case, no trailing dot, no "*.").
    std::vector<structs::ExtraDnsServer> supplemental;
};

class ILocalNetwork {
public:
    virtual ~ILocalNetwork() = default;
    virtual std::shared_ptr<const LocalNetwork> Current() const = 0;
};

}  // namespace velnord::proxy
