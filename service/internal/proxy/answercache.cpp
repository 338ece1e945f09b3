#include "proxy/answercache.h"

#include <algorithm>

#include "dns/message.h"

namespace velnord::proxy {

namespace {

constexpr std::uint16_t kFlagCd = 0x0010;
constexpr std::uint16_t kFlagRd = 0x0100;
constexpr std::uint16_t kOpcodeMask = 0x7800;
constexpr std::uint32_t kEdnsDo = 0x8000;
constexpr std::uint8_t kRcodeNoError = 0;
constexpr std::uint8_t kRcodeNxDomain = 3;
// Options that never change an answer: COOKIE (RFC 7873) and padding (RFC 7830).
constexpr std::uint16_t kOptionCookie = 10;
constexpr std::uint16_t kOptionPadding = 12;
// What an entry costs besides its bytes: the entry in its list node and the index node.
constexpr std::size_t kEntryOverhead = 160;
constexpr std::size_t kTtlRecord = 6;

std::uint16_t get16(std::span<const std::uint8_t> m, std::size_t at)
{
    return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
}

std::uint32_t get32(std::span<const std::uint8_t> m, std::size_t at)
{
    return std::uint32_t{m[at]} << 24 | std::uint32_t{m[at + 1]} << 16 | std::uint32_t{m[at + 2]} << 8 | m[at + 3];
}

void put32(std::span<std::uint8_t> m, std::size_t at, std::uint32_t v)
{
    m[at] = static_cast<std::uint8_t>(v >> 24);
    m[at + 1] = static_cast<std::uint8_t>(v >> 16);
    m[at + 2] = static_cast<std::uint8_t>(v >> 8);
    m[at + 3] = static_cast<std::uint8_t>(v);
}

// Length of the uncompressed name at offset 12 (the only question), or 0 when it is compressed.
// The message has been validated, so every label lies inside it.
std::size_t questionNameLength(std::span<const std::uint8_t> m)
{
    std::size_t at = dns::kHeaderSize;
    while (m[at] != 0) {
        if (m[at] >= 0xC0) return 0;
        at += 1 + m[at];
    }
    return at + 1 - dns::kHeaderSize;
}

// True when the question of `reply` (name at 12, type, class) is the one the key names.
bool answersKey(const AnswerCache::QueryKey& key, std::span<const std::uint8_t> reply, std::size_t nameLength)
{
    const std::size_t questionLength = key.questionEnd - dns::kHeaderSize;
    const std::size_t keyName = key.bytes.size() - (questionLength - 4);
    if (nameLength + 4 != questionLength || reply.size() < key.questionEnd) return false;
    for (std::size_t i = 0; i < nameLength; ++i) {
        std::uint8_t c = reply[dns::kHeaderSize + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + 32);
        if (c != static_cast<std::uint8_t>(key.bytes[keyName + i])) return false;
    }
    // Type and class sit in the key right before the name.
    return std::equal(reply.begin() + static_cast<std::ptrdiff_t>(dns::kHeaderSize + nameLength),
                      reply.begin() + static_cast<std::ptrdiff_t>(key.questionEnd),
                      reinterpret_cast<const std::uint8_t*>(key.bytes.data()) + keyName - 4);
}

}  // namespace

std::size_t AnswerCache::Entry::Charge() const
{
    return keyLength + replyLength + ttlCount * kTtlRecord + server.size() + kEntryOverhead;
}

AnswerCache::AnswerCache(std::size_t maxEntries, Clock clock)
    : m_maxEntries(maxEntries), m_maxBytes(maxEntries * kBytesPerEntry), m_clock(std::move(clock))
{
}

std::optional<AnswerCache::QueryKey> AnswerCache::KeyOf(std::span<const std::uint8_t> request, Road road)
{
    auto header = dns::ParseHeader(request);
    if (!header || header->Qr() || (header->flags & kOpcodeMask) != 0 || header->qdcount != 1 ||
        header->ancount != 0 || header->nscount != 0 || header->arcount > 1)
        return std::nullopt;
    auto view = dns::Parse(request);
    if (!view) return std::nullopt;
    const std::size_t nameLength = questionNameLength(request);
    if (nameLength == 0) return std::nullopt;

    bool edns = false;
    std::uint32_t ednsFlags = 0;
    std::size_t maxReply = 512;
    if (header->arcount == 1) {
        const auto& opt = view->records.front();
        if (opt.type != dns::kTypeOPT || request[opt.offset] != 0) return std::nullopt;
        edns = true;
        ednsFlags = opt.ttl;
        maxReply = std::max<std::size_t>(512, opt.klass);
        for (std::size_t at = opt.rdataOffset; at + 4 <= opt.end;) {
            const auto code = get16(request, at);
            if (code != kOptionCookie && code != kOptionPadding) return std::nullopt;
            at += 4 + get16(request, at + 2);
        }
    }

    QueryKey key;
    key.questionEnd = dns::kHeaderSize + nameLength + 4;
    key.maxReply = maxReply;
    std::uint8_t flags = 0;
    if (ednsFlags & kEdnsDo) flags |= 1;
    if (header->flags & kFlagCd) flags |= 2;
    if (road == Road::Split) {
        if (header->flags & kFlagRd) flags |= 4;
        if (edns) flags |= 8;
    }
    key.bytes.reserve(2 + 4 + nameLength);
    key.bytes.push_back(static_cast<char>(road));
    key.bytes.push_back(static_cast<char>(flags));
    const std::size_t typeAt = dns::kHeaderSize + nameLength;
    key.bytes.append(reinterpret_cast<const char*>(request.data() + typeAt), 4);
    for (std::size_t i = 0; i < nameLength; ++i) {
        char c = static_cast<char>(request[dns::kHeaderSize + i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        key.bytes.push_back(c);
    }
    return key;
}

std::optional<std::vector<std::uint8_t>> AnswerCache::Adapt(const QueryKey& key, std::span<const std::uint8_t> reply,
                                                             std::span<const std::uint8_t> request)
{
    if (reply.size() < key.questionEnd || request.size() < key.questionEnd) return std::nullopt;
    const auto header = dns::ParseHeader(reply);
    if (!header || header->qdcount != 1) return std::nullopt;
    if (!dns::Parse(reply)) return std::nullopt;
    const std::size_t nameLength = questionNameLength(reply);
    if (nameLength == 0 || !answersKey(key, reply, nameLength)) return std::nullopt;
    std::vector<std::uint8_t> out(reply.begin(), reply.end());
    std::copy(request.begin(), request.begin() + 2, out.begin());
    std::copy(request.begin() + dns::kHeaderSize, request.begin() + static_cast<std::ptrdiff_t>(key.questionEnd),
              out.begin() + dns::kHeaderSize);
    return out;
}

std::optional<AnswerCache::Hit> AnswerCache::Lookup(const QueryKey& key, std::span<const std::uint8_t> request)
{
    if (!Enabled() || request.size() < key.questionEnd) return std::nullopt;
    const auto now = m_clock();
    std::lock_guard lock(m_mutex);
    const auto found = m_index.find(std::string_view(key.bytes));
    if (found == m_index.end()) return std::nullopt;
    const auto it = found->second;
    if (now >= it->expires) {
        eraseLocked(it);
        return std::nullopt;
    }
    if (it->replyLength > key.maxReply) return std::nullopt;
    m_lru.splice(m_lru.begin(), m_lru, it);

    Hit hit{std::vector<std::uint8_t>(it->Reply(), it->Reply() + it->replyLength), it->server, it->blocked};
    const auto elapsed = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - it->stored).count());
    const std::span<const std::uint8_t> ttls(it->Ttls(), it->ttlCount * kTtlRecord);
    for (std::size_t at = 0; at < ttls.size(); at += kTtlRecord) {
        const std::uint32_t ttl = get32(ttls, at + 2);
        put32(hit.reply, get16(ttls, at), ttl > elapsed ? ttl - elapsed : 0);
    }
    // The asker's ID and its question bytes: the same name, in the asker's letter case.
    std::copy(request.begin(), request.begin() + 2, hit.reply.begin());
    std::copy(request.begin() + dns::kHeaderSize, request.begin() + static_cast<std::ptrdiff_t>(key.questionEnd),
              hit.reply.begin() + dns::kHeaderSize);
    return hit;
}

bool AnswerCache::Store(const QueryKey& key, std::span<const std::uint8_t> reply, std::string server,
                        std::uint64_t generation)
{
    if (!Enabled() || reply.size() > 0xFFFF || key.bytes.size() > 0xFFFF) return false;
    const auto header = dns::ParseHeader(reply);
    if (!header || !header->Qr() || header->Tc() || (header->flags & kOpcodeMask) != 0 || header->qdcount != 1)
        return false;
    const auto rcode = header->Rcode();
    if (rcode != kRcodeNoError && rcode != kRcodeNxDomain) return false;
    const auto view = dns::Parse(reply);
    if (!view) return false;
    const std::size_t nameLength = questionNameLength(reply);
    if (nameLength == 0 || !answersKey(key, reply, nameLength)) return false;

    // RFC 2181 section 8: a TTL with the top bit set counts as 0.
    const auto ttlOf = [](std::uint32_t ttl) { return ttl >= 0x80000000U ? 0U : ttl; };
    std::uint32_t lifetime = kMaxLifetime;
    bool bounded = false;
    if (header->ancount > 0) {
        for (const auto& rr : view->Answers()) lifetime = std::min(lifetime, ttlOf(rr.ttl)), bounded = true;
        for (const auto& rr : view->Authority()) lifetime = std::min(lifetime, ttlOf(rr.ttl));
    } else {
        // RFC 2308: a negative answer lives for the SOA's TTL, at most its MINIMUM field.
        for (const auto& rr : view->Authority()) {
            if (rr.type != dns::kTypeSOA || rr.rdlength < 20) continue;
            lifetime = std::min({lifetime, ttlOf(rr.ttl), ttlOf(get32(reply, rr.end - 4))});
            bounded = true;
        }
    }
    if (!bounded || lifetime == 0) return false;

    std::vector<std::pair<std::uint16_t, std::uint32_t>> ttls;
    for (const auto& rr : view->records) {
        if (rr.type == dns::kTypeOPT) continue;
        ttls.emplace_back(static_cast<std::uint16_t>(rr.rdataOffset - 6), std::min(ttlOf(rr.ttl), kMaxLifetime));
    }
    Entry entry;
    entry.keyLength = static_cast<std::uint16_t>(key.bytes.size());
    entry.replyLength = static_cast<std::uint16_t>(reply.size());
    entry.ttlCount = static_cast<std::uint16_t>(ttls.size());
    entry.data = std::make_unique_for_overwrite<std::uint8_t[]>(key.bytes.size() + reply.size() + ttls.size() * kTtlRecord);
    std::uint8_t* out = std::copy(key.bytes.begin(), key.bytes.end(), entry.data.get());
    out = std::copy(reply.begin(), reply.end(), out);
    out[-static_cast<std::ptrdiff_t>(reply.size())] = 0;  // the ID is the asker's
    out[1 - static_cast<std::ptrdiff_t>(reply.size())] = 0;
    for (const auto& [at, ttl] : ttls) {
        *out++ = static_cast<std::uint8_t>(at >> 8);
        *out++ = static_cast<std::uint8_t>(at);
        put32(std::span<std::uint8_t>(out, 4), 0, ttl);
        out += 4;
    }
    entry.server = std::move(server);
    entry.blocked = !view->Answers().empty() && view->Answers()[0].type == dns::kTypeHINFO;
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

}  // namespace velnord::proxy
