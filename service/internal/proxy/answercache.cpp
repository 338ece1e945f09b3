#include "proxy/answercache.h"

#include <algorithm>

#include "dns/message.h"
#include "dns/query.h"

namespace velnord::proxy {

namespace {

// A served copy gets the asker's ID and new TTLs written into the stored bytes. A compression
// pointer that reads a name through one of those fields (only a hostile reply does that) would
// make the served names differ from the stored ones, or make the copy undecodable: such a reply
// is not kept. The trial flips every bit of those fields and compares every owner name and RDATA.
bool rewritesKeepNames(const velnord::dns::MessageView& view, std::span<const std::uint8_t> reply,
                       const std::vector<std::pair<std::uint16_t, std::uint32_t>>& ttls)
{
    namespace dns = velnord::dns;
    std::vector<std::uint8_t> trial(reply.begin(), reply.end());
    (void)dns::SetMessageId(trial, static_cast<std::uint16_t>(~*dns::MessageId(trial)));
    for (const auto& field : ttls)
        (void)dns::Write32(trial, field.first, ~*dns::Read32(trial, field.first));
    const auto flipped = dns::Parse(trial);
    if (!flipped || flipped->records.size() != view.records.size()) return false;
    for (std::size_t i = 0; i < view.records.size(); ++i) {
        const auto& before = view.records[i];
        const auto& after = flipped->records[i];
        if (before.offset != after.offset || before.rdataOffset != after.rdataOffset) return false;
        const auto nameBefore = dns::NameText(reply, before.offset, true);
        const auto nameAfter = dns::NameText(trial, after.offset, true);
        if (!nameBefore || !nameAfter || *nameBefore != *nameAfter) return false;
        if (dns::RdataText(view, before) != dns::RdataText(*flipped, after)) return false;
    }
    return true;
}

constexpr std::uint16_t kOpcodeMask = 0x7800;
constexpr std::uint8_t kRcodeNoError = 0;
constexpr std::uint8_t kRcodeNxDomain = 3;
// What an entry costs besides its bytes: the entry in its list node and the index node.
constexpr std::size_t kEntryOverhead = 160;
constexpr std::size_t kTtlRecord = 6;
// RFC 8767 4: the TTL of a stale answer.
constexpr std::uint32_t kStaleTtl = 30;

// One TTL of a stored reply: where it sits in the reply (2 bytes) and its stored value (4 bytes).
struct StoredTtl {
    std::uint16_t at = 0;
    std::uint32_t ttl = 0;
};

StoredTtl readTtl(const std::uint8_t* record)
{
    const std::span<const std::uint8_t> bytes(record, kTtlRecord);
    return {*dns::Read16(bytes, 0), *dns::Read32(bytes, 2)};
}

// The key's question: type and class right after road and flags, then the lower-case name.
constexpr std::size_t kKeyNameAt = 6;

// True when `reply` validates and its only question is the one the key names.
bool answersKey(const AnswerCache::QueryKey& key, const dns::Query& reply)
{
    if (!reply.valid || reply.header.qdcount != 1 || reply.questionEnd != key.questionEnd) return false;
    const std::string_view name = std::string_view(key.bytes).substr(kKeyNameAt);
    const auto typeClass = static_cast<std::uint32_t>(reply.qtype) << 16 | reply.qclass;
    const std::span<const std::uint8_t> keyed(reinterpret_cast<const std::uint8_t*>(key.bytes.data()),
                                              key.bytes.size());
    return name == reply.lowerName && dns::Read32(keyed, 2) == typeClass;
}

// Removes the first asker's cookie from `reply` (a copy: the cookie answered that asker's client
// cookie and is nobody else's) and parses it; the parse, when it answers the key's question.
std::optional<dns::Query> withoutCookie(const AnswerCache::QueryKey& key, std::vector<std::uint8_t>& reply)
{
    auto parsed = dns::ParseQuery(reply);
    if (!parsed) return std::nullopt;
    const bool cookie = std::ranges::any_of(
        parsed->options, [](const dns::EdnsOption& option) { return option.code == dns::kOptionCookie; });
    // Removing the option moves the bytes after it: the parse is made again on the new reply.
    if (cookie && dns::RemoveOption(reply, dns::kOptionCookie)) {
        parsed = dns::ParseQuery(reply);
        if (!parsed) return std::nullopt;
    }
    if (!answersKey(key, *parsed)) return std::nullopt;
    return std::move(*parsed);
}

} // namespace

std::size_t AnswerCache::Entry::Charge() const
{
    return keyLength + replyLength + ttlCount * kTtlRecord + server.size() + kEntryOverhead;
}

AnswerCache::AnswerCache(std::size_t maxEntries, Clock clock)
    : m_maxEntries(maxEntries), m_maxBytes(maxEntries * kBytesPerEntry), m_clock(std::move(clock))
{
}

std::optional<AnswerCache::QueryKey> AnswerCache::KeyOf(const dns::Query& query, Road road)
{
    if (!query.cacheable) return std::nullopt;
    QueryKey key;
    key.questionEnd = query.questionEnd;
    std::uint8_t flags = 0;
    if (query.Do()) flags |= 1;
    if (query.Cd()) flags |= 2;
    if (road != Road::Filtered) {
        if (query.Rd()) flags |= 4;
        if (query.edns) flags |= 8;
    }
    key.bytes.reserve(kKeyNameAt + query.lowerName.size());
    key.bytes.push_back(static_cast<char>(road));
    key.bytes.push_back(static_cast<char>(flags));
    key.bytes.push_back(static_cast<char>(query.qtype >> 8));
    key.bytes.push_back(static_cast<char>(query.qtype));
    key.bytes.push_back(static_cast<char>(query.qclass >> 8));
    key.bytes.push_back(static_cast<char>(query.qclass));
    key.bytes += query.lowerName;
    return key;
}

std::optional<AnswerCache::QueryKey> AnswerCache::KeyOf(std::span<const std::uint8_t> request, Road road)
{
    const auto query = dns::ParseQuery(request);
    return query ? KeyOf(*query, road) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> AnswerCache::Adapt(const QueryKey& key, std::span<const std::uint8_t> reply,
                                                            std::span<const std::uint8_t> request)
{
    auto shareable = Shareable(key, reply);
    if (!shareable || !dns::CopyIdAndQuestion(*shareable, request, key.questionEnd)) return std::nullopt;
    return shareable;
}

std::optional<std::vector<std::uint8_t>> AnswerCache::Shareable(const QueryKey& key,
                                                                std::span<const std::uint8_t> reply)
{
    std::vector<std::uint8_t> out(reply.begin(), reply.end());
    if (!withoutCookie(key, out)) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> AnswerCache::ForAsker(const QueryKey& key,
                                                               std::span<const std::uint8_t> shareable,
                                                               std::span<const std::uint8_t> request)
{
    std::vector<std::uint8_t> out(shareable.begin(), shareable.end());
    if (!dns::CopyIdAndQuestion(out, request, key.questionEnd)) return std::nullopt;
    return out;
}

std::optional<AnswerCache::Hit> AnswerCache::Lookup(const QueryKey& key, std::span<const std::uint8_t> request)
{
    return lookup(key, request, false);
}

std::optional<AnswerCache::Hit> AnswerCache::LookupStale(const QueryKey& key, std::span<const std::uint8_t> request)
{
    return lookup(key, request, true);
}

std::optional<AnswerCache::Hit> AnswerCache::lookup(const QueryKey& key, std::span<const std::uint8_t> request,
                                                    bool stale)
{
    if (!Enabled() || request.size() < key.questionEnd) return std::nullopt;
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    const auto found = m_index.find(std::string_view(key.bytes));
    if (found == m_index.end()) return std::nullopt;
    const auto it = found->second;
    if (now >= it->expires + kStaleLifetime) {
        eraseLocked(it);
        return std::nullopt;
    }
    if (now >= it->expires && !stale) return std::nullopt;
    m_lru.splice(m_lru.begin(), m_lru, it);

    Hit hit{std::vector<std::uint8_t>(it->Reply(), it->Reply() + it->replyLength), it->server, it->blocked};
    const auto elapsed =
        static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now - it->stored).count());
    const bool expired = now >= it->expires;
    for (std::size_t i = 0; i < it->ttlCount; ++i) {
        const auto [at, ttl] = readTtl(it->Ttls() + i * kTtlRecord);
        (void)dns::Write32(hit.reply, at, expired ? kStaleTtl : ttl > elapsed ? ttl - elapsed : 0);
    }
    // The asker's ID and its question bytes: the same name, in the asker's letter case.
    if (!dns::CopyIdAndQuestion(hit.reply, request, key.questionEnd)) return std::nullopt;
    return hit;
}

bool AnswerCache::mayKeep(const QueryKey& key, std::span<const std::uint8_t> reply) const
{
    if (!Enabled() || reply.size() > 0xFFFF || key.bytes.size() > 0xFFFF) return false;
    const auto header = dns::ParseHeader(reply);
    if (!header || !header->Qr() || header->Tc() || (header->flags & kOpcodeMask) != 0 || header->qdcount != 1)
        return false;
    const auto rcode = header->Rcode();
    return rcode == kRcodeNoError || rcode == kRcodeNxDomain;
}

bool AnswerCache::Store(const QueryKey& key, std::span<const std::uint8_t> replyBytes, std::string server,
                        std::uint64_t generation)
{
    if (!mayKeep(key, replyBytes)) return false;
    std::vector<std::uint8_t> reply(replyBytes.begin(), replyBytes.end());
    const auto parsed = withoutCookie(key, reply);
    return parsed && storeParsed(key, reply, *parsed, std::move(server), generation);
}

bool AnswerCache::StoreAndShare(const QueryKey& key, std::span<const std::uint8_t> replyBytes, std::string server,
                                std::uint64_t generation, std::optional<std::vector<std::uint8_t>>& shareable)
{
    shareable.reset();
    std::vector<std::uint8_t> reply(replyBytes.begin(), replyBytes.end());
    const auto parsed = withoutCookie(key, reply);
    if (!parsed) return false;
    const bool stored = mayKeep(key, reply) && storeParsed(key, reply, *parsed, std::move(server), generation);
    shareable = std::move(reply);
    return stored;
}

bool AnswerCache::storeParsed(const QueryKey& key, std::span<const std::uint8_t> reply, const dns::Query& parsedQuery,
                              std::string server, std::uint64_t generation)
{
    const dns::MessageView& view = parsedQuery.view;
    // RFC 2181 section 8: a TTL with the top bit set counts as 0.
    const auto ttlOf = [](std::uint32_t ttl) { return ttl >= 0x80000000U ? 0U : ttl; };
    std::uint32_t lifetime = kMaxLifetime;
    bool bounded = false;
    if (view.header.ancount > 0) {
        for (const auto& rr : view.Answers())
            lifetime = std::min(lifetime, ttlOf(rr.ttl)), bounded = true;
        for (const auto& rr : view.Authority())
            lifetime = std::min(lifetime, ttlOf(rr.ttl));
    } else {
        // RFC 2308: a negative answer lives for the SOA's TTL, at most its MINIMUM field.
        for (const auto& rr : view.Authority()) {
            const auto minimum = dns::SoaMinimum(view, rr);
            if (!minimum) continue;
            lifetime = std::min({lifetime, ttlOf(rr.ttl), ttlOf(*minimum)});
            bounded = true;
        }
    }
    if (!bounded || lifetime == 0) return false;

    std::vector<std::pair<std::uint16_t, std::uint32_t>> ttls;
    for (const auto& rr : view.records) {
        if (rr.type == dns::kTypeOPT) continue;
        ttls.emplace_back(static_cast<std::uint16_t>(rr.rdataOffset - 6), std::min(ttlOf(rr.ttl), kMaxLifetime));
    }
    if (!dns::PointersOnlyIntoQuestion(reply, parsedQuery.questionEnd) && !rewritesKeepNames(view, reply, ttls))
        return false;

    Entry entry;
    entry.keyLength = static_cast<std::uint16_t>(key.bytes.size());
    entry.replyLength = static_cast<std::uint16_t>(reply.size());
    entry.ttlCount = static_cast<std::uint16_t>(ttls.size());
    entry.data =
        std::make_unique_for_overwrite<std::uint8_t[]>(key.bytes.size() + reply.size() + ttls.size() * kTtlRecord);
    std::uint8_t* out = std::copy(key.bytes.begin(), key.bytes.end(), entry.data.get());
    out = std::copy(reply.begin(), reply.end(), out);
    (void)dns::SetMessageId({out - reply.size(), reply.size()}, 0); // the ID is the asker's
    for (const auto& [at, ttl] : ttls) {
        const std::span<std::uint8_t> record(out, kTtlRecord);
        (void)dns::Write16(record, 0, at);
        (void)dns::Write32(record, 2, ttl);
        out += kTtlRecord;
    }
    entry.server = std::move(server);
    entry.blocked = !view.Answers().empty() && view.Answers()[0].type == dns::kTypeHINFO;
    entry.stored = m_clock();
    entry.expires = entry.stored + std::chrono::seconds(lifetime);
    const std::size_t charge = entry.Charge();
    if (charge > m_maxBytes) return false;

    std::lock_guard lock(m_mutex);
    if (generation != m_generation) return false;
    if (const auto old = m_index.find(std::string_view(key.bytes)); old != m_index.end()) eraseLocked(old->second);
    while (!m_lru.empty() && (m_lru.size() >= m_maxEntries || m_bytes + charge > m_maxBytes))
        eraseLocked(std::prev(m_lru.end()));
    m_lru.push_front(std::move(entry));
    m_index.emplace(m_lru.front().Key(), m_lru.begin());
    m_bytes += charge;
    return true;
}

void AnswerCache::eraseLocked(List::iterator it)
{
    m_bytes -= it->Charge();
    m_index.erase(it->Key());
    m_lru.erase(it);
}

void AnswerCache::Clear()
{
    List dropped;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_index.clear();
        dropped.swap(m_lru);
        m_bytes = 0;
    }
    // Entries are freed outside the lock, so the DNS thread never waits for it.
}

std::uint64_t AnswerCache::Generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::size_t AnswerCache::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_lru.size();
}

std::size_t AnswerCache::Bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

} // namespace velnord::proxy
