#pragma once
// The DNS answer cache of the query path: replies of the filtering resolver and of split-DNS
// servers, kept for their TTL and served again with the asker's ID and question bytes.
//
// Key: the road (filtered or split), the question (name without regard to ASCII case, type,
// class) and the query's DO and CD bits; on the split road, whose queries travel unchanged, also
// its RD bit and whether it carries EDNS. A query is answered from the cache only when it is a
// plain one-question query (opcode QUERY, no records besides one OPT) whose EDNS options cannot
// change the answer (cookies and padding; client subnet or any other option bypasses the cache).
//
// A reply is stored only when it passed the whole-message validation of dns::Parse, answers the
// same question (name, type, class), is not truncated and has the code NOERROR or NXDOMAIN. It
// lives for the smallest TTL of its answer and authority records; a reply without answers lives
// for the SOA rule of RFC 2308 (min of the SOA's TTL and MINIMUM) and is not stored without a
// SOA. TTLs of 2^31 or more count as 0 (RFC 2181); a lifetime of 0 is not stored; the lifetime is
// capped at one day. A served copy has every TTL (OPT aside) lowered by the whole seconds it has
// spent in the cache.
//
// Stale answers (RFC 8767): an entry whose lifetime ran out is kept for up to kStaleLifetime more
// (within the same bounds) and served only through LookupStale, with every TTL set to 30, when the
// upstream exchange for it failed. Clear() drops stale entries with the rest.
//
// A stored reply and every shared copy carry no COOKIE option: it answered one asker's client
// cookie (RFC 7873 5.3). Replies are stored whole; the caller fits them to each asker.
//
// Bounds: entries and bytes (reply bytes plus a fixed charge per entry); the least recently used
// entry goes first. Clear() empties the cache and bumps the generation, so that a reply fetched
// under the old settings is not stored afterwards (Store checks the generation it was asked for).
//
// Thread-safe: every operation takes one short lock; nothing is allocated under it on a hit
// besides the served copy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dns/query.h"

namespace velnord::proxy {

class AnswerCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    enum class Road : std::uint8_t { Filtered = 1, Split = 2, Local = 3 };

    static constexpr std::size_t kDefaultEntries = 10000;
    // The byte bound is this many bytes per allowed entry (replies are ~100 bytes on average).
    static constexpr std::size_t kBytesPerEntry = 512;
    static constexpr std::uint32_t kMaxLifetime = 86400;
    static constexpr std::chrono::seconds kStaleLifetime{86400};

    // What the cache needs to know of one query; made by KeyOf.
    struct QueryKey {
        std::string bytes;           // road, flags, type, class, lower-case name in wire form
        std::size_t questionEnd = 0; // one past the question in the query (always from offset 12)
    };

    // A reply served from the cache.
    struct Hit {
        std::vector<std::uint8_t> reply;
        std::string server;    // the label of the server that gave the stored reply
        bool blocked = false;  // first answer record is HINFO
    };

    // maxEntries 0 switches the cache off (every call then does nothing).
    explicit AnswerCache(std::size_t maxEntries, Clock clock = [] { return std::chrono::steady_clock::now(); });

    // The key of a query, or nothing when it may not be answered from the cache; the span form
    // parses `request` first.
    static std::optional<QueryKey> KeyOf(const dns::Query& query, Road road);
    static std::optional<QueryKey> KeyOf(std::span<const std::uint8_t> request, Road road);

    // The stored reply for `key`, rewritten for `request` (its ID and question bytes, lowered TTLs),
    // or nothing (missing or expired). An entry past its stale lifetime is removed.
    std::optional<Hit> Lookup(const QueryKey& key, std::span<const std::uint8_t> request);
    // As Lookup, and an expired entry within its stale lifetime is served with TTL 30.
    std::optional<Hit> LookupStale(const QueryKey& key, std::span<const std::uint8_t> request);

    // Stores `reply` for `key` if it may be cached (see the top of this file) and the cache has not
    // been cleared since `generation` was read. True when stored.
    bool Store(const QueryKey& key, std::span<const std::uint8_t> reply, std::string server,
               std::uint64_t generation);
    // Store, and `shareable` receives what Shareable(key, reply) gives, from the same copy and parse
    // (for a reply that others asking the same question wait for).
    bool StoreAndShare(const QueryKey& key, std::span<const std::uint8_t> reply, std::string server,
                       std::uint64_t generation, std::optional<std::vector<std::uint8_t>>& shareable);

    // `reply` (the answer to another query with the same key) rewritten for `request`: ID and
    // question bytes, TTLs as sent. Nothing when the reply does not answer the key's question.
    // The same as ForAsker(key, Shareable(key, reply), request).
    static std::optional<std::vector<std::uint8_t>> Adapt(const QueryKey& key, std::span<const std::uint8_t> reply,
                                                          std::span<const std::uint8_t> request);
    // `reply` as every asker with `key` may get it (without the COOKIE option), checked once for
    // many askers; nothing when it does not answer the key's question.
    static std::optional<std::vector<std::uint8_t>> Shareable(const QueryKey& key, std::span<const std::uint8_t> reply);
    // A copy of a Shareable reply with `request`'s ID and question bytes; nothing when `request`
    // is shorter than the key's question.
    static std::optional<std::vector<std::uint8_t>>
    ForAsker(const QueryKey& key, std::span<const std::uint8_t> shareable, std::span<const std::uint8_t> request);

    void Clear();
    std::uint64_t Generation() const;
    bool Enabled() const { return m_maxEntries > 0; }
    std::size_t Size() const;
    std::size_t Bytes() const;

private:
    // Whether a reply with this header and size may be kept at all.
    bool mayKeep(const QueryKey& key, std::span<const std::uint8_t> reply) const;
    // Store for a reply without the cookie and its parse (withoutCookie).
    bool storeParsed(const QueryKey& key, std::span<const std::uint8_t> reply, const dns::Query& parsed,
                     std::string server, std::uint64_t generation);

    // One stored reply. Its bytes sit in one allocation: the key, the reply (ID 0), then per
    // record to lower the TTL's offset (2 bytes) and its stored value (4 bytes).
    struct Entry {
        std::unique_ptr<std::uint8_t[]> data;
        std::uint16_t keyLength = 0;
        std::uint16_t replyLength = 0;
        std::uint16_t ttlCount = 0;
        bool blocked = false;
        std::chrono::steady_clock::time_point stored;
        std::chrono::steady_clock::time_point expires;
        std::string server;

        std::string_view Key() const { return {reinterpret_cast<const char*>(data.get()), keyLength}; }
        const std::uint8_t* Reply() const { return data.get() + keyLength; }
        const std::uint8_t* Ttls() const { return Reply() + replyLength; }
        std::size_t Charge() const;
    };
    using List = std::list<Entry>;

    void eraseLocked(List::iterator it);
    std::optional<Hit> lookup(const QueryKey& key, std::span<const std::uint8_t> request, bool stale);

    const std::size_t m_maxEntries;
    const std::size_t m_maxBytes;
    const Clock m_clock;

    mutable std::mutex m_mutex;
    List m_lru;  // most recently used first
    std::unordered_map<std::string_view, List::iterator> m_index;  // views into Entry::Key()
    std::size_t m_bytes = 0;
    std::uint64_t m_generation = 0;
};

}  // namespace velnord::proxy
