#pragma once
// One query as the proxy sees it, parsed once per datagram or TCP frame, and the edits made to a
// reply on its way back to that asker.
//
// The view is what the router (names), the answer cache (key) and the filtered-query edit need:
// header, question names, the first question in lower-case wire form, the EDNS record (UDP size,
// DO, options) and whether the query may be answered from memory. It points into the bytes it was
// made from, which the caller keeps alive.
//
// Reply edits keep the reply's bytes as sent and only splice: a reply larger than the asker
// accepts is cut at a record boundary with TC set (RFC 1035 4.2.1, RFC 6891 7), an OPT record goes
// only to an asker that sent one (RFC 6891 7), and an option (COOKIE) can be taken out of the OPT
// record (RFC 7873 5.3). Every function here is pure and thread-safe; inputs are hostile.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dns/message.h"
#include "util/result.h"

namespace velnord::dns {

inline constexpr std::uint16_t kOptionCookie = 10;  // RFC 7873
inline constexpr std::uint16_t kOptionPadding = 12; // RFC 7830
inline constexpr std::size_t kMinUdpSize = 512;     // an asker without EDNS accepts this much
inline constexpr std::size_t kMaxMessageSize = 65535;
inline constexpr std::uint8_t kRcodeServFail = 2;
inline constexpr std::uint8_t kRcodeNxDomain = 3;

struct EdnsOption {
    std::uint16_t code = 0;
    std::span<const std::uint8_t> data;
};

struct Query {
    std::span<const std::uint8_t> bytes;
    Header header;
    // Every question's name as presentation text without the trailing dot, letter case as sent;
    // read up to the first bad question, whose error is kept.
    std::vector<std::string> names;
    std::optional<Error> questionError;

    bool valid = false; // the whole message passed dns::Parse
    MessageView view;   // its sections, when valid
    // The first question, when the message is valid and its name is not compressed.
    std::string lowerName; // wire form in lower case; empty when there is no usable question
    std::uint16_t qtype = 0;
    std::uint16_t qclass = 0;
    std::size_t questionEnd = 0; // one past the first question in `bytes`; 0 without one

    bool edns = false; // an OPT record owned by the root is among the additional records
    std::uint16_t ednsUdpSize = 0;
    std::uint32_t ednsTtl = 0; // extended RCODE, version, DO and Z as sent
    std::vector<EdnsOption> options;

    // A plain one-question QUERY with nothing but one OPT record besides, whose options cannot
    // change an answer (COOKIE, padding): it may be answered from memory.
    bool cacheable = false;

    bool Do() const noexcept { return (ednsTtl & 0x8000) != 0; }
    bool Cd() const noexcept { return (header.flags & 0x0010) != 0; }
    bool Rd() const noexcept { return header.Rd(); }
    // The largest reply this asker accepts in one datagram.
    std::size_t UdpLimit() const noexcept
    {
        return edns && ednsUdpSize > kMinUdpSize ? std::size_t{ednsUdpSize} : kMinUdpSize;
    }
};

// Parses `message` as a query. Fails only when there is no 12-byte header; a message that does not
// validate is still a Query (valid = false) with the names read before the first bad question.
[[nodiscard]] Result<Query> ParseQuery(std::span<const std::uint8_t> message);

// Points every view of `query` at `copy`, which holds the very bytes it was parsed from: the
// parsed query then outlives the buffer it was read into. Nothing changes when the sizes differ.
void Rebind(Query& query, std::span<const std::uint8_t> copy) noexcept;

// PrepareFilteredQuery (message.h) of a parsed query, without parsing it again.
[[nodiscard]] Result<std::vector<std::uint8_t>> PrepareFilteredQuery(const Query& query, std::uint8_t filterByte,
                                                                     std::optional<std::uint8_t> continentMask);

// Makes `reply` fit an asker: without `keepOpt` every OPT record is removed; when the result is
// longer than `limit` (at least a header and the question), records are dropped from the end, the
// OPT record kept last when `keepOpt`, and TC set. A reply that needs no change is not parsed. On
// a reply that does not validate the error is returned and `reply` is left as it was.
[[nodiscard]] Status FitReply(std::vector<std::uint8_t>& reply, bool keepOpt, std::size_t limit);

// Removes every option `code` from the reply's OPT record (the first one owned by the root). True
// when the reply was changed; false when it had no such option or does not validate.
bool RemoveOption(std::vector<std::uint8_t>& reply, std::uint16_t code);

// Writes `query`'s ID and its question bytes [kHeaderSize, questionEnd) over `reply`'s, so that a
// reply to the same question answers this asker in its own letter case. False, and nothing
// written, when either message is shorter than `questionEnd` or `questionEnd` is inside the header.
bool CopyIdAndQuestion(std::span<std::uint8_t> reply, std::span<const std::uint8_t> query,
                       std::size_t questionEnd) noexcept;

// True when `message` holds `questionEnd` bytes, its first question's name starts right after the
// header uncompressed and ends before `questionEnd`, and every byte pair past the header that could be a compression
// pointer targets one of its labels. Such a message keeps its names when the bytes outside that
// name change (an ID, a TTL). A pair that merely looks like a pointer (an address byte of 192 or
// more, say) gives false.
bool PointersOnlyIntoQuestion(std::span<const std::uint8_t> message, std::size_t questionEnd) noexcept;

// An answer to `query` with `rcode` and no records: its ID, opcode, RD and CD, its first question
// when it has a usable one, and an OPT record (UDP size 1232) when the asker sent one.
std::vector<std::uint8_t> ErrorReply(const Query& query, std::uint8_t rcode);
inline std::vector<std::uint8_t> ServFail(const Query& query)
{
    return ErrorReply(query, kRcodeServFail);
}

// The lower-case form of presentation text or wire bytes (ASCII letters only, RFC 4343).
std::string AsciiLower(std::string text);

} // namespace velnord::dns
