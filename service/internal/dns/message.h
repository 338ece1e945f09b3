#pragma once
// DNS wire codec of the service: a strict, bounds-checked walker over untrusted messages, a
// byte-splicing editor for the filtered query, and presentation text for logs and events.
//
// Why our own codec and not ldns 1.8.3 or libknot 3.2 (Debian 12): service/bench/dns_codec_bench.cpp,
// Release build, CPU time per operation (median of 5) on a shared 2-core build machine:
//
//   operation                                        ours     ldns      libknot
//   header + questions -> names (routing)            60 ns    1560 ns   68 ns
//   decode + RD + options 19/20 + encode (query)     68 ns    1620 ns   350 ns
//   decode answer + first record as text             226 ns   2110 ns   500 ns
//
// ldns builds a full object tree per message (20-25x slower). libknot is as fast for the light
// parse, but it re-encodes the client's query from its parsed form and its presentation code
// is 2x slower; ours keeps the client's bytes as sent (only RD and the appended options differ),
// costs ~0.35 us for a whole filtered query, and applies one validation policy everywhere:
// compression pointers strictly backwards and never into the header, no loops, labels <= 63,
// names <= 255, counts no larger than the message can hold, RDATA inside the message and well
// formed for the types we print, OPT options inside RDLENGTH.
//
// Every function here is pure and thread-safe; inputs are treated as hostile.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velnord::dns {

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kMaxNameWireLength = 255;
inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypeNS = 2;
inline constexpr std::uint16_t kTypeCNAME = 5;
inline constexpr std::uint16_t kTypeSOA = 6;
inline constexpr std::uint16_t kTypePTR = 12;
inline constexpr std::uint16_t kTypeHINFO = 13;
inline constexpr std::uint16_t kTypeMX = 15;
inline constexpr std::uint16_t kTypeTXT = 16;
inline constexpr std::uint16_t kTypeAAAA = 28;
inline constexpr std::uint16_t kTypeSRV = 33;
inline constexpr std::uint16_t kTypeDNAME = 39;
inline constexpr std::uint16_t kTypeOPT = 41;
inline constexpr std::uint16_t kTypeCAA = 257;
inline constexpr std::uint16_t kClassIN = 1;

// EDNS0 local options exchanged with the filtering resolver.
inline constexpr std::uint16_t kOptionFilters = 19;
inline constexpr std::uint16_t kOptionContinents = 20;

// Largest request PrepareFilteredQuery accepts; its output is at most this plus kMaxAddedBytes.
inline constexpr std::size_t kMaxRequestSize = 4096;
inline constexpr std::size_t kMaxAddedBytes = 11 /*OPT header*/ + 5 /*opt 19*/ + 6 /*opt 20*/;

// ---- Entry points used by the proxy ------------------------------------------------------------

struct RequestedNames {
    std::vector<std::string> names;     // presentation text, no trailing dot; the root is ""
    std::optional<Error> questionError;  // set when a question failed to parse; names before it kept
};

// Light parse for routing: the 12-byte header must be there (else Error), then the questions are
// read one by one until QDCOUNT or the first bad question. Other sections are not looked at.
[[nodiscard]] Result<RequestedNames> RequestedDomains(std::span<const std::uint8_t> message);

struct MessageView;

// Validates the whole request and returns a copy with RD set and the options 19 (filterByte) and
// 20 ({mask, 0} when continentMask has a value, else empty) appended to the first OPT record
// (owner ".", type 41) among the additional records, or to a new last additional record
// (OPT, UDP size 0, TTL 0) when there is none. Every other byte stays as the client sent it.
// Errors describe the decode failure; the caller wraps them ("unpack dns message: ...").
[[nodiscard]] Result<std::vector<std::uint8_t>> PrepareFilteredQuery(std::span<const std::uint8_t> request,
                                                                     std::uint8_t filterByte,
                                                                     std::optional<std::uint8_t> continentMask);
// The same for a request Parse has validated.
[[nodiscard]] Result<std::vector<std::uint8_t>>
PrepareFilteredQuery(const MessageView& request, std::uint8_t filterByte, std::optional<std::uint8_t> continentMask);

struct AnswerSummary {
    std::string query;   // first question, fully qualified ("example.com.", "." for the root); "" if none
    std::string answer;  // "" without answers, "blocked" for a first HINFO answer, else its RDATA as text
};

// Full decode of a reply; any decode failure gives both texts empty.
AnswerSummary AnalyzeAnswer(std::span<const std::uint8_t> message);
// The same for a reply Parse has validated.
AnswerSummary AnalyzeAnswer(const MessageView& reply);

struct ReplyInfo {
    bool firstAnswerIsHinfo = false;
    bool hasAdditional = false;
    bool firstAdditionalIsOpt = false;
    // Options of the first additional record when it is an OPT record, in wire order.
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> firstOptOptions;
};

// Full decode of a reply and the facts the block-reason analysis needs.
[[nodiscard]] Result<ReplyInfo> InspectReply(std::span<const std::uint8_t> message);
// The same for a reply Parse has validated.
ReplyInfo InspectReply(const MessageView& reply);

// The whole message in a dig-like presentation form (header line, sections, one record a line);
// for an undecodable message the text names the decode error.
std::string Presentation(std::span<const std::uint8_t> message);

// ---- Lower-level walker, shared with the DNSCrypt client and the tests ------------------------

struct Header {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t qdcount = 0, ancount = 0, nscount = 0, arcount = 0;

    bool Qr() const noexcept { return (flags & 0x8000) != 0; }
    bool Tc() const noexcept { return (flags & 0x0200) != 0; }
    bool Rd() const noexcept { return (flags & 0x0100) != 0; }
    std::uint8_t Rcode() const noexcept { return static_cast<std::uint8_t>(flags & 0x000f); }
};

struct QuestionView {
    std::size_t nameOffset = 0;  // where the (possibly compressed) name starts
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
};

struct RecordView {
    std::size_t offset = 0;      // first byte of the owner name
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
    std::uint32_t ttl = 0;
    std::size_t rdataOffset = 0;
    std::uint16_t rdlength = 0;
    std::size_t end = 0;         // one past the last RDATA byte
};

// A fully validated message. Views index into `bytes`, which the caller keeps alive.
struct MessageView {
    std::span<const std::uint8_t> bytes;
    Header header;
    std::vector<QuestionView> questions;
    std::vector<RecordView> records;  // answer, authority, additional, in wire order
    std::size_t end = 0;              // one past the last record; trailing bytes are tolerated

    std::span<const RecordView> Answers() const { return {records.data(), header.ancount}; }
    std::span<const RecordView> Authority() const { return {records.data() + header.ancount, header.nscount}; }
    std::span<const RecordView> Additional() const
    {
        return {records.data() + header.ancount + header.nscount, header.arcount};
    }
};

[[nodiscard]] Result<Header> ParseHeader(std::span<const std::uint8_t> message);

// Big-endian fields at `offset`; nothing when the field does not lie wholly inside `bytes`.
std::optional<std::uint16_t> Read16(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept;
std::optional<std::uint32_t> Read32(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept;
// Writes a big-endian field; false, and nothing written, when it does not lie wholly inside `bytes`.
bool Write16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) noexcept;
bool Write32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) noexcept;

// The message ID; nothing for a message shorter than a header.
std::optional<std::uint16_t> MessageId(std::span<const std::uint8_t> message) noexcept;
// Sets the message ID; false, and nothing written, for a message shorter than a header.
bool SetMessageId(std::span<std::uint8_t> message, std::uint16_t id) noexcept;
// The TC flag; false for a message shorter than a header.
bool Truncated(std::span<const std::uint8_t> message) noexcept;

// Validates every section, name, RR and OPT option (see the top of this file).
[[nodiscard]] Result<MessageView> Parse(std::span<const std::uint8_t> message);

// The name at `offset` as presentation text: labels joined by dots, special bytes escaped as in
// RFC 1035 (`\.`, `\\`, `\DDD`). With fullyQualified the text ends in a dot ("." for the root);
// without it the root is "".
[[nodiscard]] Result<std::string> NameText(std::span<const std::uint8_t> message, std::size_t offset,
                                           bool fullyQualified);

// Wire form (uncompressed, lower case kept as given) of a presentation-form name such as
// "2.dnscrypt-cert.example.com" (a trailing dot is optional). Rejects empty labels, labels over
// 63 bytes and names over 255 bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> NameToWire(std::string_view name);

// A one-question query with RD set; with ednsUdpSize an OPT record advertising that size is added.
[[nodiscard]] Result<std::vector<std::uint8_t>> BuildQuery(std::uint16_t id, std::string_view name,
                                                           std::uint16_t qtype,
                                                           std::optional<std::uint16_t> ednsUdpSize);

// True when the names at the two offsets (each in its own message) are equal ignoring ASCII case.
bool NamesEqual(std::span<const std::uint8_t> a, std::size_t aOffset, std::span<const std::uint8_t> b,
                std::size_t bOffset);

// The character-strings (length byte, bytes) that fill `rdata`, such as a TXT record's, joined;
// nothing when one runs past its end.
std::optional<std::vector<std::uint8_t>> JoinedStrings(std::span<const std::uint8_t> rdata);

// The MINIMUM field of a SOA record of a validated message, or nothing for another record.
std::optional<std::uint32_t> SoaMinimum(const MessageView& message, const RecordView& record);

// Presentation form of one record's RDATA ("192.0.2.1", "10 mail.example.", RFC 3597 "\# 2 abcd").
std::string RdataText(const MessageView& message, const RecordView& record);

// "IN", "CH", ... or "CLASS<n>"; "A", "TXT", ... or "TYPE<n>".
std::string ClassText(std::uint16_t klass);
std::string TypeText(std::uint16_t type);

}  // namespace velnord::dns
