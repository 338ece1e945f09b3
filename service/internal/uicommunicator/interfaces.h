#pragma once
// What the control channel needs from the rest of the service.

#include <chrono>
#include <cstddef>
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

// The settings one command would store, for IConfigurator::FitsWith; unset fields stay.
struct SettingsChange {
    std::optional<std::string> dnsCryptStamp{};
    std::optional<std::string> dohServerURL{};
    std::optional<structs::ExtraDnsServersConfiguration> extraDnsServers{};
    std::optional<structs::RegionsConfiguration> regions{};
    std::optional<std::vector<std::string>> allow{};
    std::optional<std::vector<std::string>> block{};
};

// The configuration as the control channel reads and changes it. Setters save the file and run
// the change subscribers of the settings they store before they return: a change of protection
// (SetEnabled, SwitchEnabled, Pause) waits for the system DNS switch and may take seconds, the
// others only for the proxy taking the new settings. Call them off the DNS thread. Getters are
// cheap and safe from any thread.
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
    // SetEnabled for "setState": the system DNS is switched first, and only a switch that worked
    // is stored. A failed switch stores nothing and returns why (read-only or immutable
    // resolv.conf, a backend error); protection then stays as it was.
    virtual Status SwitchEnabled(bool enabled) = 0;
    virtual void SetExtraDnsServersConfiguration(structs::ExtraDnsServersConfiguration list) = 0;
    virtual void SetFilters(const structs::Filters& filters) = 0;
    virtual void SetRegionsConfiguration(structs::RegionsConfiguration list) = 0;
    // Lists in their stored form; a missing list stays. Returns both lists as stored.
    virtual structs::UserListsSnapshot SetUserLists(std::optional<std::vector<std::string>> allow,
                                                    std::optional<std::vector<std::string>> block) = 0;
    // Protection off for `duration`, back on at its end; returns the end in unix seconds, or why
    // the pause is refused.
    virtual Result<std::int64_t> Pause(std::chrono::seconds duration) = 0;
    // True when the settings with `change` applied would still be saved within the size the
    // load of the settings accepts; a command whose change does not fit is refused ("too large"),
    // so nothing saved is ever refused at the next start. Any thread; reads only.
    virtual bool FitsWith(const SettingsChange& change) const = 0;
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

// The local query history as the control channel reads it. Every operation may take tens of
// milliseconds (a database read): call it off the control thread's event loop. Safe from any thread.
enum class HistoryRange { Day, Week, Month };

struct HistoryBucket {
    std::int64_t start = 0; // unix seconds
    std::uint64_t total = 0;
    std::uint64_t blocked = 0;
    std::map<std::string, std::uint64_t> reasons; // reason key -> blocked lookups
};

struct NameCount {
    std::string name;
    std::uint64_t count = 0;
};

struct QueryLogRequest {
    std::string search;      // substring of the name, any letter case; empty: every name
    bool blockedOnly = false;
    std::optional<std::int64_t> before; // an item's id: only older items
    std::size_t limit = 100;
};

struct QueryLogItem {
    std::int64_t id = 0;
    std::int64_t timeMs = 0; // unix milliseconds
    std::string name;
    std::string type;  // "AAAA", "TYPE65534"
    std::string road;  // "filtered", "split", "local", "cache", "stale", "user", "canary"
    bool blocked = false;
    std::vector<std::string> reasons;
    std::string rcode; // "NOERROR", "NXDOMAIN", "RCODE11"
    std::uint32_t latencyUs = 0;
};

struct QueryLogPage {
    std::vector<QueryLogItem> items; // newest first
    bool more = false;               // older items match too
};

class IHistory {
public:
    virtual ~IHistory() = default;
    // Buckets of the range in the machine's local time, oldest first, empty ones included: "day"
    // one per hour of today (23 or 25 on a daylight-saving day), "week" and "month" one per day
    // of the last 7 or 30 days, today included.
    virtual Result<std::vector<HistoryBucket>> Buckets(HistoryRange range) = 0;
    // The `limit` names asked most often in the range (blocked ones only with `blockedOnly`), most first.
    virtual Result<std::vector<NameCount>> TopNames(HistoryRange range, bool blockedOnly, std::size_t limit) = 0;
    virtual Result<QueryLogPage> QueryLog(const QueryLogRequest& request) = 0;
    // Retention in days: 0 (off), 1, 7, 30 or 90.
    virtual int Days() const = 0;
    // Stores a retention of kHistoryDays; another value is refused and changes nothing.
    virtual Status SetDays(int days) = 0;
    // Deletes every row and every total.
    virtual Status Clear() = 0;
};

inline constexpr int kHistoryDays[] = {0, 1, 7, 30, 90};

}  // namespace velnord::uicommunicator
