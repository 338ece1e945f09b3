/*
 * Builds a complete reply to a blocked query from the request alone. Both public overloads lead to
 * one builder: raw bytes are parsed first, while a valid Query hands over the view it already has.
 * The builder writes header, question, at most one answer and an optional OPT in wire order, so
 * the counts in the header must match the conditions tested further down.
 */
#include "dns/local_answer.h"

#include "dns/message.h"
#include "dns/query.h"

namespace velnord::dns {

namespace {

constexpr std::uint16_t kReplyUdpSize = 1232;

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v));
}

// Appends the name at `offset` uncompressed. Parse has validated it; the bounds are checked
// again because this walk is separate from the parser's.
bool copyName(std::span<const std::uint8_t> message, std::size_t offset, std::vector<std::uint8_t>& out)
{
    std::size_t written = 0;
    // A pointer need only point below itself here, so labels followed by a pointer back to them
    // could repeat. The length limit ends such a walk, since each label adds to written, and jumps
    // is bounded as well.
    for (int jumps = 0; jumps < 128;) {
        if (offset >= message.size()) return false;
        const std::uint8_t len = message[offset];
        if ((len & 0xC0) == 0xC0) {
            if (offset + 1 >= message.size()) return false;
            const std::size_t target = (static_cast<std::size_t>(len & 0x3F) << 8) | message[offset + 1];
            if (target >= offset) return false;
            offset = target;
            ++jumps;
            continue;
        }
        if (len > 63 || offset + 1 + len > message.size()) return false;
        written += 1u + len;
        if (written > kMaxNameWireLength) return false;
        out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(offset),
                   message.begin() + static_cast<std::ptrdiff_t>(offset + 1 + len));
        if (len == 0) return true;
        offset += 1u + len;
    }
    return false;
}

// Needs a view made by Parse, whose offsets are used on msg.bytes. Only the first question is
// answered, whatever count the request carries.
Result<std::vector<std::uint8_t>> blockedAnswer(const MessageView& msg, std::uint32_t ttl)
{
    const std::span<const std::uint8_t> request = msg.bytes;
    if (msg.questions.empty()) return Error("no question");
    const QuestionView& question = msg.questions.front();

    const RecordView* opt = nullptr;
    for (const RecordView& rr : msg.Additional())
        if (rr.type == kTypeOPT) {
            opt = &rr;
            break;
        }
    const bool a = question.klass == kClassIN && question.type == kTypeA;
    const bool aaaa = question.klass == kClassIN && question.type == kTypeAAAA;

    std::vector<std::uint8_t> out;
    // Room for the largest reply: header, longest name, type and class, an answer's 12 fixed
    // bytes, 16 bytes of AAAA data and an 11-byte OPT.
    out.reserve(kHeaderSize + kMaxNameWireLength + 4 + 12 + 16 + 11);
    put16(out, msg.header.id);
    // QR, the request's opcode and RD, RA; AA, TC, AD, CD clear; RCODE NOERROR.
    put16(out, static_cast<std::uint16_t>(0x8000 | (msg.header.flags & 0x7800) | (msg.header.flags & 0x0100) | 0x0080));
    put16(out, 1);
    put16(out, (a || aaaa) ? 1 : 0);
    put16(out, 0);
    put16(out, opt ? 1 : 0);
    if (!copyName(request, question.nameOffset, out)) return Error("question name unreadable");
    put16(out, question.type);
    put16(out, question.klass);
    if (a || aaaa) {
        // Header size 12 gives 0xC00C, a pointer to offset 12, where the question name was just
        // written. The answer's owner thus takes two bytes.
        put16(out, 0xC000 | kHeaderSize); // the question's name
        put16(out, question.type);
        put16(out, kClassIN);
        put32(out, ttl);
        put16(out, a ? 4 : 16);
        out.insert(out.end(), a ? 4u : 16u, 0);
    }
    if (opt) {
        out.push_back(0); // root owner
        put16(out, kTypeOPT);
        put16(out, kReplyUdpSize);
        put32(out, opt->ttl & 0x8000); // extended RCODE 0, version 0, DO as asked
        put16(out, 0);
    }
    return out;
}

} // namespace

Result<std::vector<std::uint8_t>> BlockedAnswer(std::span<const std::uint8_t> request, std::uint32_t ttl)
{
    auto parsed = Parse(request);
    if (!parsed) return parsed.GetError();
    return blockedAnswer(*parsed, ttl);
}

Result<std::vector<std::uint8_t>> BlockedAnswer(const Query& request, std::uint32_t ttl)
{
    // A message that does not validate goes the long way, which names the decode failure.
    if (!request.valid) return BlockedAnswer(request.bytes, ttl);
    return blockedAnswer(request.view, ttl);
}

} // namespace velnord::dns
