#pragma once
// What the control channel needs from the rest of the service.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "structs/structs.h"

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
    virtual void SetDNSCryptStamp(const std::string& stamp) = 0;
    virtual void SetDohServerURL(const std::string& url) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetExtraDnsServersConfiguration(structs::ExtraDnsServersConfiguration list) = 0;
    virtual void SetFilters(const structs::Filters& filters) = 0;
    virtual void SetRegionsConfiguration(structs::RegionsConfiguration list) = 0;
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
};

// Whether the service answers through the network's own DNS because of a network login page
// ("getNetworkLogin"); `until` in unix seconds, 0 when not active. Safe from any thread.
struct NetworkLoginState {
    bool active = false;
    std::int64_t until = 0;
};
using NetworkLoginSource = std::function<NetworkLoginState()>;

}  // namespace velnord::uicommunicator
