/*
 * Turns a query into a Query that later steps reuse, and edits replies as raw bytes on their way
 * back. ParseQuery reads the questions first, then validates the whole message, and fills the
 * question, EDNS and cache fields only when both stages succeed. The message bytes and option data
 * stay spans into the caller's buffer, so a Query that must outlive that buffer needs Rebind
 * first. FitReply and RemoveOption build a changed message in a new buffer and parse it again
 * before replacing the reply, while CopyIdAndQuestion overwrites bytes in place.
 */
#include "dns/query.h"

#include <algorithm>
#include <array>

namespace velnord::dns {

namespace {

constexpr std::uint16_t kOpcodeMask = 0x7800;
constexpr std::uint16_t kFlagTc = 0x0200;

// Unlike Read16 this checks no bounds, so the caller must already know that at + 1 lies inside m.
std::uint16_t get16(std::span<const std::uint8_t> m, std::size_t at)
{
    return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
}

void put16(std::span<std::uint8_t> m, std::size_t at, std::uint16_t v)
{
    m[at] = static_cast<std::uint8_t>(v >> 8);
    m[at + 1] = static_cast<std::uint8_t>(v);
}

std::uint8_t lower(std::uint8_t c)
{
    // Plain byte arithmetic keeps this independent of the locale and leaves bytes of 0x80 and
    // above alone.
    return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c;
}

// Length of the uncompressed name at `at`, or 0 when it holds a compression pointer. The message
// has been validated, so every label lies inside it.
std::size_t plainNameLength(std::span<const std::uint8_t> m, std::size_t at)
{
    const std::size_t start = at;
    while (m[at] != 0) {
        // A pointer has both top bits set, while a label length is at most 63, so the first byte
        // is enough to tell them apart.
        if (m[at] >= 0xC0) return 0;
        at += 1u + m[at];
    }
    // The closing zero byte counts too: example.com gives 1 + 7 + 1 + 3 + 1 = 13. Even the root
    // gives 1, which leaves 0 free to mean a compressed name.
    return at + 1 - start;
}

// The first OPT record owned by the root among the additional records, or null.
const RecordView* ednsRecord(const MessageView& view)
{
    // Only a literal zero byte as owner matches the root here. The returned pointer refers to an
    // element of view.records, so it lasts only as long as that vector is left alone.
    for (const RecordView& rr : view.Additional())
        if (rr.type == kTypeOPT && view.bytes[rr.offset] == 0) return &rr;
    return nullptr;
}

// End of the question section: where the first record starts, or where the message ends.
std::size_t questionsEnd(const MessageView& view)
{
    return view.records.empty() ? view.end : view.records.front().offset;
}

} // namespace

std::string AsciiLower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(lower(static_cast<std::uint8_t>(c)));
    return text;
}

Result<Query> ParseQuery(std::span<const std::uint8_t> message)
{
    auto requested = RequestedDomains(message);
    if (!requested) return requested.GetError();
    Query query;
    query.bytes = message;
    // Dereferencing is fine because RequestedDomains has already failed for a message without a
    // full header.
    query.header = *ParseHeader(message);
    query.names = std::move(requested->names);
    query.questionError = std::move(requested->questionError);
    // After a bad question, or a failed Parse below, the query goes back with its names but with
    // valid false, questionEnd 0 and cacheable false.
    if (query.questionError) return query;

    auto parsed = Parse(message);
    if (!parsed) return query;
    query.valid = true;
    query.view = std::move(*parsed);
    const MessageView* view = &query.view;
    if (!view->questions.empty() && view->questions.front().nameOffset == kHeaderSize) {
        const std::size_t nameLength = plainNameLength(message, kHeaderSize);
        if (nameLength > 0) {
            query.lowerName.resize(nameLength);
            // Lowering the whole wire form cannot damage the label lengths: they are at most 63,
            // and 'A' is 65.
            for (std::size_t i = 0; i < nameLength; ++i)
                query.lowerName[i] = static_cast<char>(lower(message[kHeaderSize + i]));
            query.qtype = view->questions.front().type;
            query.qclass = view->questions.front().klass;
            // The 4 bytes are type and class. For example.com that makes 12 + 13 + 4 = 29.
            query.questionEnd = kHeaderSize + nameLength + 4;
        }
    }
    bool onlyHarmlessOptions = true;
    if (const RecordView* opt = ednsRecord(*view)) {
        query.edns = true;
        // In an OPT record the class field carries the UDP size and the TTL field the extended
        // flags.
        query.ednsUdpSize = opt->klass;
        query.ednsTtl = opt->ttl;
        // Parse has checked that every option lies inside RDLENGTH.
        for (std::size_t at = opt->rdataOffset; at + 4 <= opt->end;) {
            const std::uint16_t code = get16(message, at);
            const std::size_t length = get16(message, at + 2);
            query.options.push_back({code, message.subspan(at + 4, length)});
            if (code != kOptionCookie && code != kOptionPadding) onlyHarmlessOptions = false;
            at += 4 + length;
        }
    }
    const Header& h = query.header;
    // With edns set, an ARCOUNT of 1 means the OPT record is the only additional record; without
    // it there must be none. A compressed first name leaves questionEnd at 0 and so rules out
    // caching as well.
    query.cacheable = !h.Qr() && (h.flags & kOpcodeMask) == 0 && h.qdcount == 1 && h.ancount == 0 && h.nscount == 0 &&
                      h.arcount == (query.edns ? 1 : 0) && query.questionEnd != 0 && onlyHarmlessOptions;
    return query;
}

void Rebind(Query& query, std::span<const std::uint8_t> copy) noexcept
{
    if (copy.size() != query.bytes.size()) return;
    const std::uint8_t* const from = query.bytes.data();
    // Each offset is measured against the old buffer, so this loop has to run while the old data
    // pointers are still in place. Questions and records hold offsets rather than pointers and
    // need no change.
    for (EdnsOption& option : query.options)
        option.data = copy.subspan(static_cast<std::size_t>(option.data.data() - from), option.data.size());
    query.bytes = copy;
    if (query.valid) query.view.bytes = copy;
}

Result<std::vector<std::uint8_t>> PrepareFilteredQuery(const Query& query, std::uint8_t filterByte,
                                                       std::optional<std::uint8_t> continentMask)
{
    // A message that does not validate goes the long way, which names the decode failure.
    if (!query.valid) return PrepareFilteredQuery(query.bytes, filterByte, continentMask);
    return PrepareFilteredQuery(query.view, filterByte, continentMask);
}

Status FitReply(std::vector<std::uint8_t>& reply, bool keepOpt, std::size_t limit)
{
    // Bytes 10 and 11 are ARCOUNT. When it is zero there can be no additional OPT record to strip,
    // so a reply that fits is done without parsing.
    if (reply.size() <= limit && (keepOpt || (reply.size() >= kHeaderSize && reply[10] == 0 && reply[11] == 0)))
        return Status::Ok();
    auto parsed = Parse(reply);
    if (!parsed) return parsed.GetError();
    const MessageView& view = *parsed;
    const RecordView* opt = ednsRecord(view);
    const bool withOpt = keepOpt && opt != nullptr;
    if (reply.size() <= limit && !opt) return Status::Ok();

    const std::size_t head = questionsEnd(view);
    std::vector<std::uint8_t> out(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(head));
    const std::size_t optSize = withOpt ? opt->end - opt->offset : 0;
    // Room for the OPT record is set aside first: a limit of 512 and an 11-byte OPT leave 501 for
    // the rest. The max keeps the unsigned subtraction from wrapping; when the limit is below head
    // plus OPT, the budget equals head and no other record fits.
    const std::size_t budget = std::max(limit, head + optSize) - optSize;
    std::uint16_t counts[3] = {0, 0, 0};
    // Running ends of the sections as record indexes. With 2 answers and 1 authority record they
    // start 2, 3, so index 2 counts as authority.
    const std::size_t sectionEnds[3] = {view.header.ancount, std::size_t{view.header.ancount} + view.header.nscount,
                                        view.records.size()};
    bool cut = false;
    for (std::size_t i = 0; i < view.records.size(); ++i) {
        const RecordView& rr = view.records[i];
        // Additional OPT records: the kept one goes last, the others never.
        if (rr.type == kTypeOPT && i >= sectionEnds[1]) continue;
        // Stopping at the first record that does not fit, rather than trying smaller ones after
        // it, keeps the order and cuts from the end only. Trailing bytes after the last record are
        // never copied, so a reply that was too long only because of them shrinks without TC.
        if (out.size() + (rr.end - rr.offset) > budget) {
            cut = true;
            break;
        }
        out.insert(out.end(), reply.begin() + static_cast<std::ptrdiff_t>(rr.offset),
                   reply.begin() + static_cast<std::ptrdiff_t>(rr.end));
        ++counts[i < sectionEnds[0] ? 0 : i < sectionEnds[1] ? 1 : 2];
    }
    if (withOpt) {
        out.insert(out.end(), reply.begin() + static_cast<std::ptrdiff_t>(opt->offset),
                   reply.begin() + static_cast<std::ptrdiff_t>(opt->end));
        ++counts[2];
    }
    put16(out, 6, counts[0]);
    put16(out, 8, counts[1]);
    put16(out, 10, counts[2]);
    if (cut) put16(out, 2, static_cast<std::uint16_t>(get16(out, 2) | kFlagTc));
    if (!Parse(out)) {
        // A kept name pointed into a record that moved: header, question and TC only.
        out.resize(head);
        put16(out, 2, static_cast<std::uint16_t>(get16(out, 2) | kFlagTc));
        put16(out, 6, 0);
        put16(out, 8, 0);
        put16(out, 10, 0);
    }
    // Until here reply is untouched; the parsed view and opt index into it, so it must not change
    // earlier.
    reply = std::move(out);
    return Status::Ok();
}

bool RemoveOption(std::vector<std::uint8_t>& reply, std::uint16_t code)
{
    auto parsed = Parse(reply);
    if (!parsed) return false;
    const RecordView* opt = ednsRecord(*parsed);
    if (!opt) return false;
    std::vector<std::uint8_t> data;
    bool removed = false;
    // Each option is a 2-byte code, a 2-byte length and the data. All others are copied whole and
    // in order, and repeated options with this code all go.
    for (std::size_t at = opt->rdataOffset; at + 4 <= opt->end;) {
        const std::size_t length = get16(reply, at + 2);
        const auto begin = reply.begin() + static_cast<std::ptrdiff_t>(at);
        if (get16(reply, at) == code)
            removed = true;
        else
            data.insert(data.end(), begin, begin + static_cast<std::ptrdiff_t>(4 + length));
        at += 4 + length;
    }
    if (!removed) return false;
    std::vector<std::uint8_t> out(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(opt->rdataOffset));
    // RDLENGTH sits in the two bytes just before RDATA. Removing a 12-byte option from 18 bytes of
    // RDATA writes 6 here; the value can only shrink, so it fits 16 bits.
    put16(out, opt->rdataOffset - 2, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), reply.begin() + static_cast<std::ptrdiff_t>(opt->end), reply.end());
    // Records after the OPT record moved: a name pointing into them would now read other bytes.
    if (!Parse(out)) return false;
    reply = std::move(out);
    return true;
}

bool CopyIdAndQuestion(std::span<std::uint8_t> reply, std::span<const std::uint8_t> query,
                       std::size_t questionEnd) noexcept
{
    // The first test also turns away a questionEnd of 0, which is what a Query without a usable
    // question holds. The questions are not compared, so the caller must pair a reply with a query
    // for the same question.
    if (questionEnd < kHeaderSize || reply.size() < questionEnd || query.size() < questionEnd) return false;
    std::copy(query.begin(), query.begin() + 2, reply.begin());
    std::copy(query.begin() + kHeaderSize, query.begin() + static_cast<std::ptrdiff_t>(questionEnd),
              reply.begin() + kHeaderSize);
    return true;
}

bool PointersOnlyIntoQuestion(std::span<const std::uint8_t> message, std::size_t questionEnd) noexcept
{
    // At most 128 labels fit in a name of 255 bytes.
    std::array<std::size_t, kMaxNameWireLength / 2 + 1> labels{};
    std::size_t labelCount = 0;
    if (message.size() < questionEnd) return false;
    bool ended = false;
    // Collects where each label starts, including the closing zero byte. For example.com these are
    // 12, 20 and 24.
    for (std::size_t at = kHeaderSize; at < questionEnd && labelCount < labels.size();) {
        const std::uint8_t length = message[at];
        if ((length & 0xC0) != 0) return false;
        labels[labelCount++] = at;
        if (length == 0) {
            ended = true;
            break;
        }
        at += std::size_t{length} + 1;
    }
    if (!ended) return false;
    const auto* first = labels.data();
    const auto* last = labels.data() + labelCount;
    // Scans every byte pair without parsing records, so type, class, TTL and RDATA bytes are
    // tested too. That can refuse a harmless message but does not overlook a pointer.
    for (std::size_t i = kHeaderSize; i + 1 < message.size(); ++i) {
        if ((message[i] & 0xC0) != 0xC0) continue;
        // The low 14 bits are the target: C0 14 gives 20, the com label of example.com.
        const std::size_t target = (std::size_t{message[i] & 0x3Fu} << 8) | message[i + 1];
        if (std::find(first, last, target) == last) return false;
    }
    return true;
}

std::vector<std::uint8_t> ErrorReply(const Query& query, std::uint8_t rcode)
{
    const std::size_t questionEnd = query.questionEnd;
    // Needs query.bytes to hold at least a header, which ParseQuery ensures. Without a usable
    // question only the header is copied, and QDCOUNT becomes 0 to match.
    std::vector<std::uint8_t> out(query.bytes.begin(),
                                  query.bytes.begin() +
                                      static_cast<std::ptrdiff_t>(questionEnd ? questionEnd : kHeaderSize));
    // QR, the asker's opcode and RD, RA; CD as asked; the code.
    const std::uint16_t flags = static_cast<std::uint16_t>(
        0x8000 | (query.header.flags & (kOpcodeMask | 0x0100 | 0x0010)) | 0x0080 | (rcode & 0x0F));
    // A query with flags 0x0100 and rcode 2 gets 0x8182. Bits not listed, such as TC, are cleared.
    put16(out, 2, flags);
    put16(out, 4, questionEnd ? 1 : 0);
    put16(out, 6, 0);
    put16(out, 8, 0);
    put16(out, 10, query.edns ? 1 : 0);
    // Eleven bytes: root owner, type 41, class 0x04D0 (1232), a zero TTL and an RDLENGTH of 0.
    if (query.edns) out.insert(out.end(), {0, 0, kTypeOPT, 0x04, 0xD0, 0, 0, 0, 0, 0, 0});
    return out;
}

} // namespace velnord::dns
