/*
 * Decodes, edits and prints DNS wire messages. Parse walks the sections once and returns a
 * MessageView of offsets into the caller's bytes, so those bytes must outlive the view. Its checks
 * on names and record data are what let RdataText, InspectReply and Presentation read fields
 * without testing bounds again. Names read from a message go through walkName, whether they are
 * skipped, printed, compared or checked before an edit. PrepareFilteredQuery splices options into
 * a copy of a request, while BuildQuery writes a new query from text.
 */
#include "dns/message.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace velnord::dns {
namespace detail {
namespace {

// Does no bounds check: the caller must already know that two bytes exist at off. The order is
// big-endian, so 0x12 0x34 gives 0x1234.
std::uint16_t get16(std::span<const std::uint8_t> m, std::size_t off)
{
    return static_cast<std::uint16_t>((m[off] << 8) | m[off + 1]);
}

std::uint32_t get32(std::span<const std::uint8_t> m, std::size_t off)
{
    return (std::uint32_t{m[off]} << 24) | (std::uint32_t{m[off + 1]} << 16) | (std::uint32_t{m[off + 2]} << 8) |
           std::uint32_t{m[off + 3]};
}

// Overwrites two bytes that out already holds, unlike append16, which grows it.
void put16(std::vector<std::uint8_t>& out, std::size_t off, std::uint16_t v)
{
    out[off] = static_cast<std::uint8_t>(v >> 8);
    out[off + 1] = static_cast<std::uint8_t>(v);
}

void append16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// A flattened (uncompressed) wire name.
struct FlatName {
    // Labels with their length bytes, closing zero included: example.com takes 13 bytes and the
    // root takes 1. walkName's limit on the total keeps the copy inside this array.
    std::array<std::uint8_t, kMaxNameWireLength> bytes{};
    std::size_t size = 0;
};

// Walks the name at `off`. On success returns nullptr and sets `next` to the offset after the
// name's bytes in place; `flat` (optional) receives the uncompressed name. Each compression
// pointer must point below the lowest offset visited so far, which rules out loops and forward
// pointers, and past the header, whose bytes are no name (and change when a query is edited).
//
// `reachLimit`: once a pointer has been followed, every byte the name reads must lie below it.
// A name reached through a pointer can run on past the pointer itself; an edit of the message
// (bytes dropped or moved from the limit on) would then change the name.
const char* walkName(std::span<const std::uint8_t> m, std::size_t off, std::size_t& next, FlatName* flat,
                     std::size_t reachLimit = std::numeric_limits<std::size_t>::max())
{
    std::size_t pos = off;
    // Start of the run of labels being read. Each pointer must land strictly below it, so labels
    // already read cannot be reached again and the walk must end.
    std::size_t lowest = off;
    std::size_t total = 0;
    bool jumped = false;
    for (;;) {
        if (pos >= m.size()) return "name runs past the end of the message";
        const std::uint8_t len = m[pos];
        if ((len & 0xC0) == 0xC0) {
            if (pos + 1 >= m.size()) return "compression pointer runs past the end of the message";
            // The lower 14 bits are the target: 0xC0 0x0C points to offset 12.
            const std::size_t target = static_cast<std::size_t>(((len & 0x3F) << 8) | m[pos + 1]);
            if (target >= lowest) return "compression pointer does not point backwards";
            if (target < kHeaderSize) return "compression pointer into the header";
            if (jumped && pos + 2 > reachLimit) return "compressed name reaches past the edited part of the message";
            // The name ends in place at its first pointer; later jumps must not move next. A name
            // at 40 made of the label www and a pointer has its label in 40 to 43 and the pointer
            // in 44 and 45, so next is 46.
            if (!jumped) next = pos + 2;
            jumped = true;
            lowest = target;
            pos = target;
            continue;
        }
        // With 11 handled above, this refuses the top bits 01 and 10, so len is at most 63 from
        // here on.
        if ((len & 0xC0) != 0) return "unsupported label type";
        // Counts the length byte as well as the label, and the closing zero too. The limit is
        // tested before the copy below, which has no check of its own.
        total += std::size_t{len} + 1;
        if (total > kMaxNameWireLength) return "name longer than 255 bytes";
        if (pos + 1 + len > m.size()) return "label runs past the end of the message";
        if (jumped && pos + 1 + len > reachLimit) return "compressed name reaches past the edited part of the message";
        if (flat) {
            std::memcpy(flat->bytes.data() + flat->size, m.data() + pos, std::size_t{len} + 1);
            flat->size += std::size_t{len} + 1;
        }
        if (len == 0) {
            if (!jumped) next = pos + 1;
            return nullptr;
        }
        pos += std::size_t{len} + 1;
    }
}

// Escapes the bytes that would be misread in a printed name. A dot inside a label becomes \. so
// that it does not look like a separator, and a byte outside the printable range becomes three
// decimal digits: 7 is written \007. Space is escaped too, since names are printed without quotes.
void appendLabelText(std::string& out, const std::uint8_t* label, std::size_t len)
{
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t c = label[i];
        switch (c) {
        case '.': case '\\': case '"': case '(': case ')': case ';': case '@': case '$':
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            break;
        default:
            if (c <= 0x20 || c >= 0x7F) {
                out.push_back('\\');
                out.push_back(static_cast<char>('0' + c / 100));
                out.push_back(static_cast<char>('0' + c / 10 % 10));
                out.push_back(static_cast<char>('0' + c % 10));
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
}

// The root has no labels, so it becomes "." when fullyQualified is set and an empty string
// otherwise. Other names differ only in the trailing dot.
std::string flatNameText(const FlatName& name, bool fullyQualified)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size && name.bytes[pos] != 0) {
        const std::size_t len = name.bytes[pos];
        if (pos != 0) out.push_back('.');
        appendLabelText(out, name.bytes.data() + pos + 1, len);
        pos += len + 1;
    }
    if (fullyQualified) out.push_back('.');
    return out;
}

// A character-string (length byte + bytes) inside [pos, end); returns false when it overruns.
bool skipString(std::span<const std::uint8_t> m, std::size_t& pos, std::size_t end)
{
    if (pos >= end) return false;
    const std::size_t len = m[pos];
    if (pos + 1 + len > end) return false;
    pos += 1 + len;
    return true;
}

// A name that must end inside the RDATA [pos, end).
bool skipRdataName(std::span<const std::uint8_t> m, std::size_t& pos, std::size_t end)
{
    std::size_t next = 0;
    // The span is cut at the end of the record data but keeps its beginning, so offsets still
    // count from the start of the message. Pointers can reach earlier names, while a name running
    // past the record data fails.
    if (walkName(m.first(end), pos, next, nullptr) != nullptr) return false;
    pos = next;
    return true;
}

// Structural check of the RDATA of the types we print, so that RdataText never meets a surprise.
const char* checkRdata(std::span<const std::uint8_t> m, const RecordView& rr)
{
    std::size_t pos = rr.rdataOffset;
    const std::size_t end = rr.end;
    switch (rr.type) {
    case kTypeA:
        return rr.rdlength == 4 ? nullptr : "bad A record length";
    case kTypeAAAA:
        return rr.rdlength == 16 ? nullptr : "bad AAAA record length";
    case kTypeNS: case kTypeCNAME: case kTypePTR: case kTypeDNAME:
        return skipRdataName(m, pos, end) && pos == end ? nullptr : "bad name in record data";
    case kTypeMX:
        pos += 2;
        return pos <= end && skipRdataName(m, pos, end) && pos == end ? nullptr : "bad MX record data";
    case kTypeSRV:
        pos += 6;
        return pos <= end && skipRdataName(m, pos, end) && pos == end ? nullptr : "bad SRV record data";
    case kTypeSOA:
        // Two names followed by exactly five 32-bit numbers, which RdataText reads straight after
        // the names.
        return skipRdataName(m, pos, end) && skipRdataName(m, pos, end) && pos + 20 == end ? nullptr
                                                                                          : "bad SOA record data";
    case kTypeTXT:
        // The loop below would accept empty data, yet a TXT record must hold at least one string,
        // even if that string is empty.
        if (pos == end) return "empty TXT record data";
        while (pos < end)
            if (!skipString(m, pos, end)) return "TXT string runs past the record data";
        return nullptr;
    case kTypeHINFO:
        return skipString(m, pos, end) && skipString(m, pos, end) && pos == end ? nullptr : "bad HINFO record data";
    case kTypeCAA:
        if (rr.rdlength < 2) return "bad CAA record data";
        // The flags byte is skipped and the tag is read as a character-string. The value has no
        // length of its own and takes whatever remains, so pos need not reach end. The length test
        // above makes sure the tag's length byte belongs to this record.
        pos += 1;
        return skipString(m, pos, end) && m[rr.rdataOffset + 1] != 0 ? nullptr : "bad CAA record data";
    case kTypeOPT:
        // Each option has a 2-byte code, a 2-byte length and its data, and the last one must
        // finish exactly at end. The loops in RdataText and InspectReply step through the options
        // on the strength of this check.
        while (pos < end) {
            if (pos + 4 > end) return "OPT option header runs past the record data";
            const std::size_t len = get16(m, pos + 2);
            if (pos + 4 + len > end) return "OPT option runs past the record data";
            pos += 4 + len;
        }
        return nullptr;
    // Data of other types is accepted as it is; RdataText prints it as hex and reads no structure
    // from it. A type given its own text form there needs a check here first.
    default:
        return nullptr;
    }
}

// Every name of the message (questions, owners, the names inside the record data checkRdata
// knows) read within `reachLimit` once it follows a pointer; see walkName.
const char* checkNamesReach(std::span<const std::uint8_t> m, const MessageView& msg, std::size_t reachLimit)
{
    std::size_t next = 0;
    // Each call leaves in next the offset after the name in place, which the SOA case uses to find
    // its second name.
    const auto name = [&](std::size_t off) { return walkName(m, off, next, nullptr, reachLimit); };
    for (const QuestionView& q : msg.questions)
        if (const char* err = name(q.nameOffset)) return err;
    for (const RecordView& rr : msg.records) {
        if (const char* err = name(rr.offset)) return err;
        std::size_t pos = rr.rdataOffset;
        switch (rr.type) {
        case kTypeNS: case kTypeCNAME: case kTypePTR: case kTypeDNAME: break;
        case kTypeMX: pos += 2; break;
        case kTypeSRV: pos += 6; break;
        case kTypeSOA:
            if (const char* err = name(pos)) return err;
            pos = next;
            break;
        // No name is read from the data of other types, so for them the owner check above is
        // enough.
        default: continue;
        }
        if (const char* err = name(pos)) return err;
    }
    return nullptr;
}

// A size of 1 means only the closing zero. A pointer that leads to a zero byte counts as the root
// too, and an unreadable name does not.
bool isRootName(std::span<const std::uint8_t> m, std::size_t off)
{
    std::size_t next = 0;
    FlatName flat;
    return walkName(m, off, next, &flat) == nullptr && flat.size == 1;
}

// Writes one string in quotes. Inside them only the quote and the backslash need a plain escape,
// and a space stays as it is, unlike in appendLabelText. Bytes outside the printable range become
// three decimal digits, so 10 is written \010.
void appendCharString(std::string& out, const std::uint8_t* s, std::size_t len)
{
    out.push_back('"');
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint8_t c = s[i];
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7F) {
            fmt::format_to(std::back_inserter(out), "\\{:03d}", c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

// Prints the name at pos and moves pos past it, so a caller can go straight on to the next field.
// When the name cannot be read it returns "?" and leaves pos alone.
std::string nameAt(std::span<const std::uint8_t> m, std::size_t& pos)
{
    FlatName flat;
    std::size_t next = pos;
    if (walkName(m, pos, next, &flat) != nullptr) return "?";
    pos = next;
    return flatNameText(flat, true);
}

void appendHex(std::string& out, std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
}

std::string rcodeText(std::uint8_t rcode)
{
    static constexpr const char* kNames[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"};
    if (rcode < std::size(kNames)) return kNames[rcode];
    return fmt::format("RCODE{}", rcode);
}

std::string recordText(const MessageView& msg, const RecordView& rr)
{
    // A copy, because nameAt advances the offset it is given and the record must stay unchanged.
    std::size_t pos = rr.offset;
    std::string owner = nameAt(msg.bytes, pos);
    return fmt::format("{}\t{}\t{}\t{}\t{}", owner, rr.ttl, ClassText(rr.klass), TypeText(rr.type),
                       RdataText(msg, rr));
}

}  // namespace
}  // namespace detail

using namespace detail;

// Checks only that the header is there. The counts are returned as sent, so a caller must not rely
// on them before comparing them with the message size, as Parse does.
Result<Header> ParseHeader(std::span<const std::uint8_t> m)
{
    if (m.size() < kHeaderSize) return Error(fmt::format("message of {} bytes is shorter than a header", m.size()));
    Header h;
    h.id = get16(m, 0);
    h.flags = get16(m, 2);
    h.qdcount = get16(m, 4);
    h.ancount = get16(m, 6);
    h.nscount = get16(m, 8);
    h.arcount = get16(m, 10);
    return h;
}

std::optional<std::uint16_t> Read16(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    // Subtracting after the first test, instead of adding to offset, keeps a huge offset from
    // wrapping around and passing. Read32 and the two writers do the same.
    if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
    return get16(bytes, offset);
}

std::optional<std::uint32_t> Read32(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
    return get32(bytes, offset);
}

bool Write16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) noexcept
{
    if (offset > bytes.size() || bytes.size() - offset < 2) return false;
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value);
    return true;
}

bool Write32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) noexcept
{
    if (offset > bytes.size() || bytes.size() - offset < 4) return false;
    bytes[offset] = static_cast<std::uint8_t>(value >> 24);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 16);
    bytes[offset + 2] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 3] = static_cast<std::uint8_t>(value);
    return true;
}

std::optional<std::uint16_t> MessageId(std::span<const std::uint8_t> message) noexcept
{
    if (message.size() < kHeaderSize) return std::nullopt;
    return get16(message, 0);
}

// Asks for a whole header although it writes two bytes, so a fragment too short to be a message is
// left untouched and gives false.
bool SetMessageId(std::span<std::uint8_t> message, std::uint16_t id) noexcept
{
    return message.size() >= kHeaderSize && Write16(message, 0, id);
}

bool Truncated(std::span<const std::uint8_t> message) noexcept
{
    // Byte 2 is the upper half of the flags, so its 0x02 is the TC bit, 0x0200 of the whole field.
    // A message shorter than a header reads as not truncated.
    return message.size() >= kHeaderSize && (message[2] & 0x02) != 0;
}

// Removes the length bytes and joins the contents: 3 "abc" followed by 2 "de" gives "abcde". Empty
// input gives an empty vector, while a string that overruns gives nullopt and the part already
// joined is dropped.
std::optional<std::vector<std::uint8_t>> JoinedStrings(std::span<const std::uint8_t> rdata)
{
    std::vector<std::uint8_t> out;
    out.reserve(rdata.size());
    for (std::size_t pos = 0; pos < rdata.size();) {
        const std::size_t start = pos;
        if (!skipString(rdata, pos, rdata.size())) return std::nullopt;
        out.insert(out.end(), rdata.begin() + static_cast<std::ptrdiff_t>(start + 1),
                   rdata.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    return out;
}

Result<MessageView> Parse(std::span<const std::uint8_t> m)
{
    auto header = ParseHeader(m);
    if (!header) return header.GetError();
    MessageView msg;
    msg.bytes = m;
    msg.header = *header;
    const Header& h = msg.header;
    // Smallest question is 5 bytes, smallest record 11: refuse counts the message cannot hold
    // before reserving anything.
    const std::size_t records = std::size_t{h.ancount} + h.nscount + h.arcount;
    // ParseHeader has ensured at least a header, so the subtraction cannot wrap. One question and
    // one record need 5 + 11 = 16 bytes after it, so a shorter message is refused here.
    if (std::size_t{h.qdcount} * 5 + records * 11 > m.size() - kHeaderSize)
        return Error("section counts larger than the message");
    msg.questions.reserve(h.qdcount);
    msg.records.reserve(records);

    std::size_t pos = kHeaderSize;
    for (std::size_t i = 0; i < h.qdcount; ++i) {
        QuestionView q;
        q.nameOffset = pos;
        // pos is both the start and the result. walkName takes its offset by value and sets next
        // only when it meets the name's end or first pointer, so sharing the variable does no
        // harm.
        if (const char* err = walkName(m, pos, pos, nullptr)) return Error(fmt::format("question {}: {}", i, err));
        if (pos + 4 > m.size()) return Error(fmt::format("question {}: truncated", i));
        q.type = get16(m, pos);
        q.klass = get16(m, pos + 2);
        pos += 4;
        msg.questions.push_back(q);
    }
    // Answer, authority and additional records are read as one run in wire order. The index in an
    // error message therefore counts across all three sections.
    for (std::size_t i = 0; i < records; ++i) {
        RecordView rr;
        rr.offset = pos;
        if (const char* err = walkName(m, pos, pos, nullptr)) return Error(fmt::format("record {}: {}", i, err));
        if (pos + 10 > m.size()) return Error(fmt::format("record {}: truncated header", i));
        rr.type = get16(m, pos);
        rr.klass = get16(m, pos + 2);
        rr.ttl = get32(m, pos + 4);
        rr.rdlength = get16(m, pos + 8);
        rr.rdataOffset = pos + 10;
        rr.end = rr.rdataOffset + rr.rdlength;
        // Must come before checkRdata, which reads up to rr.end without comparing it with the
        // message size.
        if (rr.end > m.size()) return Error(fmt::format("record {}: data runs past the end of the message", i));
        if (const char* err = checkRdata(m, rr)) return Error(fmt::format("record {}: {}", i, err));
        pos = rr.end;
        msg.records.push_back(rr);
    }
    // Bytes after the last record are accepted but lie outside end. PrepareFilteredQuery uses this
    // to leave them out.
    msg.end = pos;
    return msg;
}

Result<std::string> NameText(std::span<const std::uint8_t> m, std::size_t offset, bool fullyQualified)
{
    FlatName flat;
    std::size_t next = 0;
    if (const char* err = walkName(m, offset, next, &flat)) return Error(err);
    return flatNameText(flat, fullyQualified);
}

// Turns dotted text into wire form: example.com becomes 7 example 3 com 0, which is 13 bytes.
// Labels are split at each dot and copied byte for byte, so a backslash is an ordinary byte here
// and case is kept.
Result<std::vector<std::uint8_t>> NameToWire(std::string_view name)
{
    std::vector<std::uint8_t> out;
    // Both "." and an empty string end up as the single zero byte of the root. From other names
    // one trailing dot is removed.
    if (name == ".") name = {};
    else if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    while (!name.empty()) {
        const auto dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        if (label.empty()) return Error("empty label in name");
        if (label.size() > 63) return Error("label longer than 63 bytes");
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
        // Reached when a dot is still last after one was removed: "a.." becomes "a." and fails
        // here, while "a." passes.
        if (name.empty()) return Error("empty label in name");
    }
    out.push_back(0);
    // The limit applies to the wire form, length bytes and closing zero included, not to the
    // length of the text.
    if (out.size() > kMaxNameWireLength) return Error("name longer than 255 bytes");
    return out;
}

Result<std::vector<std::uint8_t>> BuildQuery(std::uint16_t id, std::string_view name, std::uint16_t qtype,
                                             std::optional<std::uint16_t> ednsUdpSize)
{
    auto wire = NameToWire(name);
    if (!wire) return wire.GetError();
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + wire->size() + 4 + 11);
    append16(out, id);
    // Only RD is set, which asks the resolver to recurse. The four counts follow: one question, no
    // answers, no authority records, and one additional record if EDNS is wanted.
    append16(out, 0x0100);
    append16(out, 1);
    append16(out, 0);
    append16(out, 0);
    append16(out, ednsUdpSize ? 1 : 0);
    out.insert(out.end(), wire->begin(), wire->end());
    append16(out, qtype);
    append16(out, kClassIN);
    // An OPT record has the root as owner and carries the UDP size in its class field. The six
    // zeros are its 4-byte TTL and 2-byte data length, which makes the 11 bytes reserved above.
    if (ednsUdpSize) {
        out.push_back(0);
        append16(out, kTypeOPT);
        append16(out, *ednsUdpSize);
        out.insert(out.end(), {0, 0, 0, 0, 0, 0});
    }
    return out;
}

// Compares the uncompressed forms, so the names may lie in different messages and be compressed
// differently. A name that cannot be read equals nothing, not even itself.
bool NamesEqual(std::span<const std::uint8_t> a, std::size_t aOffset, std::span<const std::uint8_t> b,
                std::size_t bOffset)
{
    FlatName fa, fb;
    std::size_t next = 0;
    if (walkName(a, aOffset, next, &fa) || walkName(b, bOffset, next, &fb) || fa.size != fb.size) return false;
    for (std::size_t i = 0; i < fa.size; ++i) {
        // Folds ASCII letters only. Length bytes pass through as well but stay as they are, being
        // at most 63 while 'A' is 65, so labels of different lengths cannot match.
        auto lower = [](std::uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c; };
        if (lower(fa.bytes[i]) != lower(fb.bytes[i])) return false;
    }
    return true;
}

std::optional<std::uint32_t> SoaMinimum(const MessageView& message, const RecordView& record)
{
    // The minimum is the last of the five numbers that close the data, so it is found from the end
    // without walking the two names. The length test keeps record.end - 4 inside the record.
    if (record.type != kTypeSOA || record.rdlength < 20) return std::nullopt;
    return get32(message.bytes, record.end - 4);
}

std::string ClassText(std::uint16_t klass)
{
    switch (klass) {
    case 1: return "IN";
    case 3: return "CH";
    case 4: return "HS";
    case 254: return "NONE";
    case 255: return "ANY";
    default: return fmt::format("CLASS{}", klass);
    }
}

std::string TypeText(std::uint16_t type)
{
    switch (type) {
    case kTypeA: return "A";
    case kTypeNS: return "NS";
    case kTypeCNAME: return "CNAME";
    case kTypeSOA: return "SOA";
    case kTypePTR: return "PTR";
    case kTypeHINFO: return "HINFO";
    case kTypeMX: return "MX";
    case kTypeTXT: return "TXT";
    case kTypeAAAA: return "AAAA";
    case kTypeSRV: return "SRV";
    case kTypeDNAME: return "DNAME";
    case kTypeOPT: return "OPT";
    case 43: return "DS";
    case 46: return "RRSIG";
    case 47: return "NSEC";
    case 48: return "DNSKEY";
    case 64: return "SVCB";
    case 65: return "HTTPS";
    case 255: return "ANY";
    case kTypeCAA: return "CAA";
    default: return fmt::format("TYPE{}", type);
    }
}

// Needs a record that Parse accepted, together with the view it came from. The fixed offsets and
// the loops below rely on checkRdata and test nothing themselves.
std::string RdataText(const MessageView& msg, const RecordView& rr)
{
    const auto m = msg.bytes;
    std::size_t pos = rr.rdataOffset;
    std::string out;
    switch (rr.type) {
    case kTypeA:
        return fmt::format("{}.{}.{}.{}", m[pos], m[pos + 1], m[pos + 2], m[pos + 3]);
    case kTypeAAAA: {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, m.data() + pos, text, sizeof text);
        return text;
    }
    case kTypeNS: case kTypeCNAME: case kTypePTR: case kTypeDNAME:
        return nameAt(m, pos);
    case kTypeMX: {
        const auto pref = get16(m, pos);
        pos += 2;
        return fmt::format("{} {}", pref, nameAt(m, pos));
    }
    case kTypeSRV: {
        const auto prio = get16(m, pos), weight = get16(m, pos + 2), port = get16(m, pos + 4);
        pos += 6;
        return fmt::format("{} {} {} {}", prio, weight, port, nameAt(m, pos));
    }
    case kTypeSOA: {
        // Each call moves pos to the next field, so the two names are read in separate statements.
        // As arguments of one call their order would not be fixed. Afterwards pos stands on the
        // first of the five numbers.
        std::string mname = nameAt(m, pos);
        std::string rname = nameAt(m, pos);
        return fmt::format("{} {} {} {} {} {} {}", mname, rname, get32(m, pos), get32(m, pos + 4), get32(m, pos + 8),
                           get32(m, pos + 12), get32(m, pos + 16));
    }
    case kTypeTXT: case kTypeHINFO:
        while (pos < rr.end) {
            // Separates the strings with a space. An empty string still prints as "", so out is no
            // longer empty after the first one.
            if (!out.empty()) out.push_back(' ');
            appendCharString(out, m.data() + pos + 1, m[pos]);
            pos += 1 + std::size_t{m[pos]};
        }
        return out;
    case kTypeCAA: {
        // The layout is flags, tag length, tag, value. Flags 0, length 5, issue and ca.example
        // print as 0 issue "ca.example".
        const std::size_t tagLen = m[pos + 1];
        out = fmt::format("{} ", m[pos]);
        out.append(reinterpret_cast<const char*>(m.data() + pos + 2), tagLen);
        out.push_back(' ');
        const std::size_t valueStart = pos + 2 + tagLen;
        appendCharString(out, m.data() + valueStart, rr.end - valueStart);
        return out;
    }
    case kTypeOPT:
        while (pos < rr.end) {
            const auto code = get16(m, pos);
            const std::size_t len = get16(m, pos + 2);
            if (!out.empty()) out.push_back(' ');
            // Each option is printed as its decimal code and its data in hex: code 20 with the
            // single byte 5 gives 20:05, and an option without data ends at the colon.
            fmt::format_to(std::back_inserter(out), "{}:", code);
            appendHex(out, m.subspan(pos + 4, len));
            pos += 4 + len;
        }
        return out;
    default:
        // The generic form for types without their own text: three bytes 1, 2, 3 give \# 3 010203,
        // and empty data gives \# 0.
        out = fmt::format("\\# {}", rr.rdlength);
        if (rr.rdlength != 0) {
            out.push_back(' ');
            appendHex(out, m.subspan(rr.rdataOffset, rr.rdlength));
        }
        return out;
    }
}

// Reads only as far as the questions: routing must not depend on the other sections.
Result<RequestedNames> RequestedDomains(std::span<const std::uint8_t> message)
{
    auto header = ParseHeader(message);
    if (!header) return header.GetError();
    RequestedNames result;
    std::size_t pos = kHeaderSize;
    for (std::size_t i = 0; i < header->qdcount; ++i) {
        FlatName flat;
        std::size_t next = 0;
        if (const char* err = walkName(message, pos, next, &flat)) {
            // A bad question does not fail the call. The names read before it stay in the result
            // beside the error, and reading stops because the start of the next question is
            // unknown. Only a message shorter than a header returns an Error.
            result.questionError = Error(fmt::format("question {}: {}", i, err));
            break;
        }
        if (next + 4 > message.size()) {
            result.questionError = Error(fmt::format("question {}: truncated", i));
            break;
        }
        // Written without the trailing dot, so a question for the root adds an empty string.
        result.names.push_back(flatNameText(flat, false));
        pos = next + 4;
    }
    return result;
}

Result<std::vector<std::uint8_t>> PrepareFilteredQuery(std::span<const std::uint8_t> request, std::uint8_t filterByte,
                                                       std::optional<std::uint8_t> continentMask)
{
    // Tested before parsing so that an oversized message costs no work. The overload below tests
    // again, since it can be called with a view directly.
    if (request.size() > kMaxRequestSize)
        return Error(fmt::format("message of {} bytes is longer than {}", request.size(), kMaxRequestSize));
    auto parsed = Parse(request);
    if (!parsed) return parsed.GetError();
    return PrepareFilteredQuery(*parsed, filterByte, continentMask);
}

Result<std::vector<std::uint8_t>> PrepareFilteredQuery(const MessageView& msg, std::uint8_t filterByte,
                                                       std::optional<std::uint8_t> continentMask)
{
    const std::span<const std::uint8_t> request = msg.bytes;
    if (request.size() > kMaxRequestSize)
        return Error(fmt::format("message of {} bytes is longer than {}", request.size(), kMaxRequestSize));

    // Two options, each with a 2-byte code, a 2-byte length and data. The first carries
    // filterByte. Without a mask the second has length 0 and the total is 9 bytes. With mask 9,
    // Africa and Europe, its length becomes 2, its data 9 and 0, and the total 11.
    std::array<std::uint8_t, 11> options{0, kOptionFilters, 0, 1, filterByte, 0, kOptionContinents, 0, 0};
    std::size_t optionsSize = 9;
    if (continentMask) {
        options[8] = 2;
        options[9] = *continentMask;
        options[10] = 0;
        optionsSize = 11;
    }

    // The EDNS record is the first OPT owned by the root; an OPT with another owner is left alone.
    const RecordView* opt = nullptr;
    for (const RecordView& rr : msg.Additional()) {
        if (rr.type == kTypeOPT && isRootName(request, rr.offset)) {
            opt = &rr;
            break;
        }
    }

    // Splice instead of re-encoding: the client's bytes (names, case, compression, other
    // records) go out as sent. Bytes after the last record are not forwarded, and from the OPT's
    // length field on, bytes change or move: no compressed name may read there.
    const std::size_t edited = opt != nullptr ? opt->rdataOffset - 2 : msg.end;
    if (const char* err = checkNamesReach(request, msg, edited)) return Error(err);
    std::vector<std::uint8_t> out;
    out.reserve(msg.end + 11 + optionsSize);
    if (opt != nullptr) {
        // The data length is a 16-bit field: 65,530 bytes plus 11 would not fit, and a cut-off sum
        // would no longer match the bytes that follow.
        if (std::size_t{opt->rdlength} + optionsSize > 0xFFFF) return Error("OPT record data too long");
        // Copies up to the end of the OPT, so the client's own options stay in front, then adds
        // the new ones and the rest of the message. The length field sits two bytes before the
        // data; 12 bytes of options plus 9 new ones make it 21.
        out.insert(out.end(), request.begin(), request.begin() + static_cast<std::ptrdiff_t>(opt->end));
        put16(out, opt->rdataOffset - 2, static_cast<std::uint16_t>(opt->rdlength + optionsSize));
        out.insert(out.end(), options.begin(), options.begin() + static_cast<std::ptrdiff_t>(optionsSize));
        out.insert(out.end(), request.begin() + static_cast<std::ptrdiff_t>(opt->end),
                   request.begin() + static_cast<std::ptrdiff_t>(msg.end));
    } else {
        // One more record would wrap the 16-bit count to 0.
        if (msg.header.arcount == 0xFFFF) return Error("too many additional records");
        out.insert(out.end(), request.begin(), request.begin() + static_cast<std::ptrdiff_t>(msg.end));
        put16(out, 10, static_cast<std::uint16_t>(msg.header.arcount + 1));
        // A new OPT of 11 bytes: root owner, type, class 0, TTL 0 and the data length, whose low
        // byte is enough for 9 or 11. It goes after the last record, which puts it in the
        // additional section, and the count at offset 10 has been raised to match.
        out.insert(out.end(), {0, 0, kTypeOPT, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(optionsSize)});
        out.insert(out.end(), options.begin(), options.begin() + static_cast<std::ptrdiff_t>(optionsSize));
    }
    out[2] |= 0x01;  // RD
    return out;
}

AnswerSummary AnalyzeAnswer(std::span<const std::uint8_t> message)
{
    auto parsed = Parse(message);
    // An undecodable message gives an empty summary, not an error.
    if (!parsed) return {};
    return AnalyzeAnswer(*parsed);
}

AnswerSummary AnalyzeAnswer(const MessageView& msg)
{
    AnswerSummary summary;
    if (!msg.questions.empty()) {
        std::size_t pos = msg.questions.front().nameOffset;
        summary.query = nameAt(msg.bytes, pos);
    }
    if (!msg.Answers().empty()) {
        // Only the first answer counts, so for a reply that starts with a CNAME the summary shows
        // the alias target and not the address behind it. A HINFO record in first place is
        // reported as the word "blocked", without its text.
        const RecordView& first = msg.Answers().front();
        summary.answer = first.type == kTypeHINFO ? "blocked" : RdataText(msg, first);
    }
    return summary;
}

Result<ReplyInfo> InspectReply(std::span<const std::uint8_t> message)
{
    auto parsed = Parse(message);
    if (!parsed) return parsed.GetError();
    return InspectReply(*parsed);
}

ReplyInfo InspectReply(const MessageView& msg)
{
    const std::span<const std::uint8_t> message = msg.bytes;
    ReplyInfo info;
    info.firstAnswerIsHinfo = !msg.Answers().empty() && msg.Answers().front().type == kTypeHINFO;
    info.hasAdditional = !msg.Additional().empty();
    // Options are collected only from an OPT that is the first additional record. One further back
    // leaves firstOptOptions empty and firstAdditionalIsOpt as it was.
    if (info.hasAdditional && msg.Additional().front().type == kTypeOPT) {
        info.firstAdditionalIsOpt = true;
        const RecordView& opt = msg.Additional().front();
        for (std::size_t pos = opt.rdataOffset; pos < opt.end;) {
            const auto code = get16(message, pos);
            const std::size_t len = get16(message, pos + 2);
            const auto* data = message.data() + pos + 4;
            // The data is copied, so the result does not depend on the message staying alive.
            // Options keep their order and duplicates.
            info.firstOptOptions.emplace_back(code, std::vector<std::uint8_t>(data, data + len));
            pos += 4 + len;
        }
    }
    return info;
}

std::string Presentation(std::span<const std::uint8_t> message)
{
    auto parsed = Parse(message);
    // A failed parse is reported in the returned text itself, so callers get a printable string
    // either way.
    if (!parsed) return fmt::format(";; undecodable message: {}", parsed.GetError().Text());
    const MessageView& msg = *parsed;
    const Header& h = msg.header;
    std::string out = fmt::format(";; opcode: {}, status: {}, id: {}\n;; flags:", (h.flags >> 11) & 0x0F,
                                  rcodeText(h.Rcode()), h.id);
    static constexpr std::pair<std::uint16_t, const char*> kFlags[] = {
        {0x8000, "qr"}, {0x0400, "aa"}, {0x0200, "tc"}, {0x0100, "rd"}, {0x0080, "ra"}, {0x0020, "ad"}, {0x0010, "cd"}};
    for (const auto& [bit, name] : kFlags)
        if (h.flags & bit) fmt::format_to(std::back_inserter(out), " {}", name);
    fmt::format_to(std::back_inserter(out), "; QUERY: {}, ANSWER: {}, AUTHORITY: {}, ADDITIONAL: {}\n", h.qdcount,
                   h.ancount, h.nscount, h.arcount);

    // An OPT reuses the ordinary record fields: the class is the UDP size, bits 16 to 23 of the
    // TTL are the version and 0x8000 is DO. A TTL of 0x8000 thus prints version 0 with the flag
    // do.
    for (const RecordView& rr : msg.Additional()) {
        if (rr.type != kTypeOPT) continue;
        fmt::format_to(std::back_inserter(out),
                       "\n;; OPT PSEUDOSECTION:\n; EDNS: version {}; flags:{}; udp: {}\n", (rr.ttl >> 16) & 0xFF,
                       (rr.ttl & 0x8000) ? " do" : "", rr.klass);
        const std::string options = RdataText(msg, rr);
        if (!options.empty()) fmt::format_to(std::back_inserter(out), "; OPTIONS: {}\n", options);
    }
    if (!msg.questions.empty()) out += "\n;; QUESTION SECTION:\n";
    for (const QuestionView& q : msg.questions) {
        std::size_t pos = q.nameOffset;
        fmt::format_to(std::back_inserter(out), ";{}\t{}\t{}\n", nameAt(message, pos), ClassText(q.klass),
                       TypeText(q.type));
    }
    const std::pair<const char*, std::span<const RecordView>> sections[] = {
        {"ANSWER", msg.Answers()}, {"AUTHORITY", msg.Authority()}, {"ADDITIONAL", msg.Additional()}};
    for (const auto& [title, records] : sections) {
        // The heading waits for the first record that is printed. An additional section holding
        // nothing but an OPT, already shown above, therefore gets no heading.
        bool headed = false;
        for (const RecordView& rr : records) {
            if (rr.type == kTypeOPT) continue;
            if (!headed) fmt::format_to(std::back_inserter(out), "\n;; {} SECTION:\n", title);
            headed = true;
            out += recordText(msg, rr);
            out.push_back('\n');
        }
    }
    return out;
}

}  // namespace velnord::dns
