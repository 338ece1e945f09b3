#pragma once
// What the control channel needs from the rest of the service.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "structs/structs.h"
#include "structs/userlists.h"
#include "util/result.h"

namespace velnord::uicommunicator {

// The configuration as the control channel reads and changes it. Setters save the file and run
// every change subscriber before they return (the system DNS switch included), so they may take
// seconds; call them off the DNS thread. Getters are cheap and safe from any thread.
class IConfigurator {
public:
    virtual ~IConfigurator() = default;
    virtual std::string DNSCryptStamp() const = 0;
    virtual std::string DohServerURL() const = 0;
    virtual bool Enabled() const = 0;
    virtual structs::ExtraDnsServersList ExtraDnsServersConfiguration() const = 0;
    virtual structs::Filters Filters() const = 0;
    virtual structs::RegionsList RegionsConfiguration() const = 0;
    // Strict mode: changes that lower protection need the admin token. Storing it runs no change
    // subscriber (it changes nothing on the DNS path).
    virtual bool StrictMode() const = 0;
    virtual void SetStrictMode(bool enabled) = 0;
    virtual structs::UserListsSnapshot UserLists() const = 0; // never null
    virtual std::int64_t PausedUntil() const = 0;             // unix seconds, 0: no pause
    virtual void SetDNSCryptStamp(const std::string& stamp) = 0;
    virtual void SetDohServerURL(const std::string& url) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetExtraDnsServersConfiguration(structs::ExtraDnsServersConfiguration list) = 0;
    virtual void SetFilters(const structs::Filters& filters) = 0;
    virtual void SetRegionsConfiguration(structs::RegionsConfiguration list) = 0;
    // Lists in their stored form; a missing list stays. Returns both lists as stored.
    virtual structs::UserListsSnapshot SetUserLists(std::optional<std::vector<std::string>> allow,
                                                    std::optional<std::vector<std::string>> block) = 0;
    // Protection off for `duration`, back on at its end; returns the end in unix seconds, or why
    // the pause is refused.
    virtual Result<std::int64_t> Pause(std::chrono::seconds duration) = 0;
};

// One name of the recently-blocked list.
struct BlockedItem {
    std::string name;
    std::uint64_t count = 0;
    std::int64_t last = 0; // unix seconds
    std::vector<std::string> reasons;
    friend bool operator==(const BlockedItem&, const BlockedItem&) = default;
};

// Counters as the control channel reads them; maps are copies the caller may keep.
class IStatistic {
public:
    virtual ~IStatistic() = default;
    virtual std::uint64_t BlockedByBasic() const = 0;
    virtual std::uint64_t BlockedByFamily() const = 0;
    virtual std::map<structs::Region, std::uint64_t> BlockedByGeo() const = 0;
    virtual std::uint64_t BlockedByMedia() const = 0;
    virtual std::uint64_t BlockedRequests() const = 0;
    virtual std::map<std::string, std::uint64_t> ProcessedByExtraDNS() const = 0;
    virtual std::uint64_t ProcessedByOwnDNS() const = 0;
    virtual std::uint64_t TotalRequests() const = 0;
    virtual std::uint64_t BlockedByUser() const = 0;
    virtual std::uint64_t BlockedByCanary() const = 0;
    // Newest first.
    virtual std::vector<BlockedItem> RecentlyBlocked() const = 0;
    virtual void ClearRecentlyBlocked() = 0;
};

// Whether the service answers through the network's own DNS because of a network login page
// ("getNetworkLogin"); `until` in unix seconds, 0 when not active. Safe from any thread.
struct NetworkLoginState {
    bool active = false;
    std::int64_t until = 0;
};
using NetworkLoginSource = std::function<NetworkLoginState()>;

}  // namespace velnord::uicommunicator
