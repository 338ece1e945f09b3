#pragma once
// Request and block counters since the service started, in memory only.

#include <atomic>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

#include "proxy/interfaces.h"
#include "statistic/recentlyblocked.h"
#include "structs/structs.h"
#include "uicommunicator/interfaces.h"

namespace velnord::statistic {

// The proxy writes (IStatisticCollector), the control channel reads (IStatistic). Scalar counters
// are atomics; the two maps live under one reader/writer lock. Readers do not see one consistent
// snapshot: a block may be counted in BlockedRequests before its reason is.
class Statistic final : public proxy::IStatisticCollector, public uicommunicator::IStatistic {
public:
    Statistic() = default;
    // `recentClock` (unix seconds) stamps the recently-blocked names; empty: the system clock.
    explicit Statistic(statistic::RecentlyBlocked::Clock recentClock)
        : m_recentlyBlocked(statistic::RecentlyBlocked::kDefaultCapacity, std::move(recentClock))
    {
    }

    // Drops the per-rule entries of rules not in `configured`; entries of rules still configured
    // keep their counts.
    void ClearNonExisted(const structs::ExtraDnsServersConfiguration& configured) override;
    void IncBasicFilterBlock() override;
    void IncBlockedRequests() override;
    void IncExternalDNS(const structs::ExtraDnsServer& rule) override;
    void IncFamilyFilterBlock() override;
    void IncGeoBlock(const structs::Region& region) override;
    void IncMediaFilterBlock() override;
    void IncOwnDNS() override;
    void IncTotalRequests() override;
    void IncUserBlock() override;
    void IncCanaryBlock() override;
    void RecordBlocked(std::string_view name, const std::vector<std::string>& reasons) override;

    std::uint64_t BlockedByBasic() const override;
    std::uint64_t BlockedByFamily() const override;
    std::map<structs::Region, std::uint64_t> BlockedByGeo() const override;  // a copy
    std::uint64_t BlockedByMedia() const override;
    std::uint64_t BlockedRequests() const override;
    std::map<std::string, std::uint64_t> ProcessedByExtraDNS() const override;  // a copy
    std::uint64_t ProcessedByOwnDNS() const override;
    std::uint64_t TotalRequests() const override;
    std::uint64_t BlockedByUser() const override;
    std::uint64_t BlockedByCanary() const override;
    std::vector<uicommunicator::BlockedItem> RecentlyBlocked() const override;
    void ClearRecentlyBlocked() override;

private:
    mutable std::shared_mutex m_mutex;  // guards the two maps
    std::atomic<std::uint64_t> m_totalRequests{0};
    std::atomic<std::uint64_t> m_blockedRequests{0};
    std::map<structs::Region, std::uint64_t> m_blockedByGeo;
    std::atomic<std::uint64_t> m_blockedByBasic{0};
    std::atomic<std::uint64_t> m_blockedByFamily{0};
    std::atomic<std::uint64_t> m_blockedByMedia{0};
    std::atomic<std::uint64_t> m_processedByOwnDNS{0};
    std::map<std::string, std::uint64_t> m_processedByExtraDNS;
    std::atomic<std::uint64_t> m_blockedByUser{0};
    std::atomic<std::uint64_t> m_blockedByCanary{0};
    statistic::RecentlyBlocked m_recentlyBlocked;
};

namespace detail {
// The per-rule key: "<pattern> -> <server>,<server>..." (servers joined by "," without blanks).
std::string makeExtraDNSKey(const structs::ExtraDnsServer& rule);
// The same key written over `out`, reusing its capacity.
void assignExtraDNSKey(std::string& out, const structs::ExtraDnsServer& rule);
}  // namespace detail

}  // namespace velnord::statistic
