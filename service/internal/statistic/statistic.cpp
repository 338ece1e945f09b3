/*
 * Counts requests and blocks for concurrent writers and readers. Plain totals are atomics that
 * need no lock, while the counts per region and per extra DNS rule sit in maps that writers lock
 * exclusively and readers share. Rule counts are keyed by text built from the rule, and
 * ClearNonExisted builds the same text to decide which counts survive a configuration change.
 */
#include "statistic/statistic.h"

#include <mutex>
#include <set>
#include <vector>

namespace velnord::statistic {

namespace detail {

std::string makeExtraDNSKey(const structs::ExtraDnsServer& rule)
{
    std::string key;
    assignExtraDNSKey(key, rule);
    return key;
}

// Domain "corp" with servers "s1" and "s2" gives "corp -> s1,s2". Server order is part of the key,
// so a reordered rule counts as a new one, while two identical rules share one count.
void assignExtraDNSKey(std::string& out, const structs::ExtraDnsServer& rule)
{
    out.assign(rule.Domain).append(" -> ");
    for (std::size_t i = 0; i < rule.DnsServers.size(); ++i) {
        if (i > 0) out += ',';
        out += rule.DnsServers[i];
    }
}

}  // namespace detail

void Statistic::ClearNonExisted(const structs::ExtraDnsServersConfiguration& configured)
{
    std::unique_lock lock(m_mutex);
    std::set<std::string> keep;
    for (const auto& rule : configured) keep.insert(detail::makeExtraDNSKey(rule));
    // Keys are collected first and erased afterwards, because erasing the current element inside
    // the range-for would invalidate its iterator.
    std::vector<std::string> gone;
    for (const auto& [key, count] : m_processedByExtraDNS)
        if (!keep.contains(key)) gone.push_back(key);
    for (const auto& key : gone) m_processedByExtraDNS.erase(key);
}

// Relaxed order is enough for these counters: each increment is atomic by itself, and no other
// data is published through them.
void Statistic::IncBasicFilterBlock() { m_blockedByBasic.fetch_add(1, std::memory_order_relaxed); }
void Statistic::IncBlockedRequests() { m_blockedRequests.fetch_add(1, std::memory_order_relaxed); }
void Statistic::IncFamilyFilterBlock() { m_blockedByFamily.fetch_add(1, std::memory_order_relaxed); }
void Statistic::IncMediaFilterBlock() { m_blockedByMedia.fetch_add(1, std::memory_order_relaxed); }
void Statistic::IncOwnDNS() { m_processedByOwnDNS.fetch_add(1, std::memory_order_relaxed); }
void Statistic::IncTotalRequests() { m_totalRequests.fetch_add(1, std::memory_order_relaxed); }

void Statistic::IncUserBlock()
{
    m_blockedByUser.fetch_add(1, std::memory_order_relaxed);
}

void Statistic::IncCanaryBlock()
{
    m_blockedByCanary.fetch_add(1, std::memory_order_relaxed);
}

void Statistic::RecordBlocked(std::string_view name, const std::vector<std::string>& reasons)
{
    // The store has its own mutex, so m_mutex is not taken here.
    m_recentlyBlocked.Record(name, reasons);
}

void Statistic::IncExternalDNS(const structs::ExtraDnsServer& rule)
{
    // Built in a per-thread buffer: a new key string is allocated only for a rule's first count.
    thread_local std::string key;
    // Overwrites the text left by this thread's previous call, and does so before locking to keep
    // string building out of the critical section.
    detail::assignExtraDNSKey(key, rule);
    std::unique_lock lock(m_mutex);
    if (const auto it = m_processedByExtraDNS.find(key); it != m_processedByExtraDNS.end()) ++it->second;
    else m_processedByExtraDNS.emplace(key, 1);
}

void Statistic::IncGeoBlock(const structs::Region& region)
{
    std::unique_lock lock(m_mutex);
    // A region's first block inserts it with 0 before the increment, hence the exclusive lock.
    ++m_blockedByGeo[region];
}

std::uint64_t Statistic::BlockedByBasic() const { return m_blockedByBasic.load(std::memory_order_relaxed); }
std::uint64_t Statistic::BlockedByFamily() const { return m_blockedByFamily.load(std::memory_order_relaxed); }
std::uint64_t Statistic::BlockedByMedia() const { return m_blockedByMedia.load(std::memory_order_relaxed); }
std::uint64_t Statistic::BlockedRequests() const { return m_blockedRequests.load(std::memory_order_relaxed); }
std::uint64_t Statistic::ProcessedByOwnDNS() const { return m_processedByOwnDNS.load(std::memory_order_relaxed); }
std::uint64_t Statistic::TotalRequests() const { return m_totalRequests.load(std::memory_order_relaxed); }

std::uint64_t Statistic::BlockedByUser() const
{
    return m_blockedByUser.load(std::memory_order_relaxed);
}

std::uint64_t Statistic::BlockedByCanary() const
{
    return m_blockedByCanary.load(std::memory_order_relaxed);
}

std::vector<uicommunicator::BlockedItem> Statistic::RecentlyBlocked() const
{
    return m_recentlyBlocked.Items();
}

void Statistic::ClearRecentlyBlocked()
{
    m_recentlyBlocked.Clear();
}

std::map<structs::Region, std::uint64_t> Statistic::BlockedByGeo() const
{
    // The returned copy is built before the lock is released, so the caller can walk it while
    // counting goes on.
    std::shared_lock lock(m_mutex);
    return m_blockedByGeo;
}

std::map<std::string, std::uint64_t> Statistic::ProcessedByExtraDNS() const
{
    std::shared_lock lock(m_mutex);
    return m_processedByExtraDNS;
}

}  // namespace velnord::statistic
