/*
 * Holds the control channel's settings and statistics in public fields, so that a test can prepare
 * values and look at them afterwards. The configurator's getters copy a field under the mutex.
 * Most of its setters go through the private set(), which changes fields under the mutex, counts
 * the call and then runs onChange on the caller's thread. The statistics class has no lock and
 * returns its fields as they stand.
 */
#pragma once
// In-memory stand-ins for what the control channel reads and changes.

#include <atomic>
#include <functional>
#include <mutex>

#include "uicommunicator/interfaces.h"

namespace velnord::testing {

// Behaves like the configuration store: empty URL or stamp changes nothing, and `onChange`
// (the store's change subscribers) runs inside every setter before it returns.
class FakeUiConfigurator final : public uicommunicator::IConfigurator {
public:
    std::string DNSCryptStamp() const override { std::lock_guard l(m); return stamp; }
    std::string DohServerURL() const override { std::lock_guard l(m); return url; }
    bool Enabled() const override { std::lock_guard l(m); return enabled; }
    structs::ExtraDnsServersList ExtraDnsServersConfiguration() const override { std::lock_guard l(m); return extra; }
    structs::Filters Filters() const override { std::lock_guard l(m); return filters; }
    structs::RegionsList RegionsConfiguration() const override { std::lock_guard l(m); return regions; }
    bool StrictMode() const override { std::lock_guard l(m); return strict; }
    // Writes the field directly, not through set(), so neither sets nor onChange reacts to it.
    void SetStrictMode(bool e) override { std::lock_guard l(m); strict = e; }
    structs::UserListsSnapshot UserLists() const override
    {
        std::lock_guard l(m);
        return lists;
    }
    std::int64_t PausedUntil() const override
    {
        std::lock_guard l(m);
        return pausedUntil;
    }

    // An empty value leaves the field alone, but the call is still counted and onChange still
    // runs.
    void SetDNSCryptStamp(const std::string& s) override { set([&] { if (!s.empty()) stamp = s; }); }
    void SetDohServerURL(const std::string& u) override { set([&] { if (!u.empty()) url = u; }); }
    void SetEnabled(bool e) override
    {
        set([&] {
            enabled = e;
            // Cleared whether switching on or off, so a pause does not outlive the call.
            pausedUntil = 0;
        });
    }
    void SetExtraDnsServersConfiguration(structs::ExtraDnsServersConfiguration list) override
    {
        set([&] { extra = std::make_shared<const structs::ExtraDnsServersConfiguration>(std::move(list)); });
    }
    void SetFilters(const structs::Filters& f) override { set([&] { filters = f; }); }
    void SetRegionsConfiguration(structs::RegionsConfiguration list) override
    {
        set([&] { regions = std::make_shared<const structs::RegionsConfiguration>(std::move(list)); });
    }

    structs::UserListsSnapshot SetUserLists(std::optional<std::vector<std::string>> allow,
                                            std::optional<std::vector<std::string>> block) override
    {
        structs::UserListsSnapshot stored;
        set([&] {
            // Changes a copy and publishes it as a new object, so snapshots handed out earlier
            // keep their contents. A missing argument keeps its list, while an empty vector clears
            // it: from Allow {a}, Block {b}, no allow and an empty block give Allow {a}, Block {}.
            auto next = *lists;
            if (allow) next.Allow = std::move(*allow);
            if (block) next.Block = std::move(*block);
            lists = stored = std::make_shared<const structs::UserLists>(std::move(next));
        });
        // Captured under the lock, so it is this call's result even if onChange has stored other
        // lists since.
        return stored;
    }
    // The clock is the fake's `now`; refused while not enabled, like the store.
    Result<std::int64_t> Pause(std::chrono::seconds duration) override
    {
        {
            // This scope must end before set() takes the same non-recursive mutex. A refusal is
            // neither counted nor notified.
            std::lock_guard l(m);
            if (!enabled) return Error("protection is off");
        }
        set([&] { pausedUntil = now + duration.count(); });
        // With now at 1'700'000'000, a pause of 600 s gives 1'700'000'600. The value is read after
        // onChange, so a change made there shows.
        return PausedUntil();
    }

    mutable std::mutex m;
    std::string stamp = "sdns://initial";
    std::string url = "https://doh.test/dns-query";
    bool enabled = false;
    bool strict = false;
    structs::ExtraDnsServersList extra;
    structs::Filters filters{true, false, false};
    structs::RegionsList regions;
    // Starts as an empty object, not null, because SetUserLists dereferences it.
    structs::UserListsSnapshot lists = std::make_shared<const structs::UserLists>();
    std::int64_t pausedUntil = 0;
    std::int64_t now = 1'700'000'000;
    std::function<void()> onChange;
    std::atomic<int> sets{0};

private:
    template <typename F>
    void set(F change)
    {
        {
            std::lock_guard l(m);
            change();
        }
        // The lock is released by now: a callback that calls a getter would otherwise lock m twice
        // and hang. The count is atomic because it is raised outside the lock, and it includes
        // this change when the callback runs.
        ++sets;
        if (onChange) onChange();
    }
};

class FakeUiStatistic final : public uicommunicator::IStatistic {
public:
    std::uint64_t BlockedByBasic() const override { return basic; }
    std::uint64_t BlockedByFamily() const override { return family; }
    std::map<structs::Region, std::uint64_t> BlockedByGeo() const override { return geo; }
    std::uint64_t BlockedByMedia() const override { return media; }
    std::uint64_t BlockedRequests() const override { return blocked; }
    std::map<std::string, std::uint64_t> ProcessedByExtraDNS() const override { return extra; }
    std::uint64_t ProcessedByOwnDNS() const override { return own; }
    std::uint64_t TotalRequests() const override { return total; }
    std::uint64_t BlockedByUser() const override { return user; }
    std::uint64_t BlockedByCanary() const override { return canary; }
    std::vector<uicommunicator::BlockedItem> RecentlyBlocked() const override { return recent; }
    void ClearRecentlyBlocked() override { recent.clear(); }

    // Each number stands alone: blocked is not computed from basic, family and the others, so a
    // test that needs them to agree must set them so.
    std::uint64_t basic = 0, family = 0, media = 0, blocked = 0, own = 0, total = 0, user = 0, canary = 0;
    std::vector<uicommunicator::BlockedItem> recent;
    std::map<structs::Region, std::uint64_t> geo;
    std::map<std::string, std::uint64_t> extra;
};

}  // namespace velnord::testing
