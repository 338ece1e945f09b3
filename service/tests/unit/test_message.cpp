/*
 * Tests the DNS message code on messages built byte by byte. Writer assembles well-formed
 * messages, and tests then patch bytes, lengths or counts by hand to reach cases it cannot write.
 * The decoders are checked for what they accept, the query edit for the exact bytes it adds and
 * leaves alone, and the field readers for staying inside the buffer. Positions are fixed offsets
 * into the message, so a change to validReply or to the header layout of Writer moves the places
 * that other tests patch.
 */
#include "dns/message.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace velnord::dns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds test messages record by record; names are written uncompressed unless given as raw bytes.
class Writer {
public:
    // Writes id and flags, then fills up to the 12 header bytes with zeros, so all four counts
    // start at 0. The default flags 0x8180 mark a reply with RD and RA set.
    explicit Writer(std::uint16_t id = 0x1234, std::uint16_t flags = 0x8180) { u16(id); u16(flags); m_b.resize(12); }

    Writer& Question(const std::string& name, std::uint16_t type)
    {
        name_(name);
        u16(type);
        u16(kClassIN);
        // 4 is the offset of the question count in the header.
        bump(4);
        return *this;
    }
    // section: 6 = answer, 8 = authority, 10 = additional (offset of its count in the header)
    Writer& Record(int section, const std::string& name, std::uint16_t type, const Bytes& rdata,
                   std::uint16_t klass = kClassIN, std::uint32_t ttl = 300)
    {
        // Bytes are simply appended, so callers must add records in the order answer, authority,
        // additional; the section number only selects which count goes up.
        name_(name);
        u16(type);
        u16(klass);
        // The 32-bit TTL goes out as two 16-bit halves, high half first, to keep network byte
        // order.
        u16(static_cast<std::uint16_t>(ttl >> 16));
        u16(static_cast<std::uint16_t>(ttl));
        u16(static_cast<std::uint16_t>(rdata.size()));
        m_b.insert(m_b.end(), rdata.begin(), rdata.end());
        bump(static_cast<std::size_t>(section));
        return *this;
    }
    Writer& Answer(const std::string& name, std::uint16_t type, const Bytes& rdata) { return Record(6, name, type, rdata); }
    // An OPT record reuses the class field for the UDP size and the TTL for extended flags, hence
    // udpSize in place of a class and a TTL of 0. Its owner is the root name.
    Writer& Opt(const Bytes& options, std::uint16_t udpSize = 1232) { return Record(10, ".", kTypeOPT, options, udpSize, 0); }
    Bytes Done() const { return m_b; }

private:
    void u16(std::uint16_t v)
    {
        m_b.push_back(static_cast<std::uint8_t>(v >> 8));
        m_b.push_back(static_cast<std::uint8_t>(v));
    }
    // The result is used unchecked, so the name must be one that NameToWire accepts.
    void name_(const std::string& name) { auto w = NameToWire(name); m_b.insert(m_b.end(), w->begin(), w->end()); }
    // Adds one to a big-endian 16-bit count in place, with the carry going to the high byte: 00 FF
    // becomes 01 00.
    void bump(std::size_t off)
    {
        const auto v = static_cast<std::uint16_t>(((m_b[off] << 8) | m_b[off + 1]) + 1);
        m_b[off] = static_cast<std::uint8_t>(v >> 8);
        m_b[off + 1] = static_cast<std::uint8_t>(v);
    }
    Bytes m_b;
};

// For names known to be valid, since a failed conversion is not checked.
Bytes wireName(const std::string& name) { return *NameToWire(name); }

Bytes query(const std::string& name) { return *BuildQuery(0x1234, name, kTypeA, std::nullopt); }

// ---- RequestedDomains -------------------------------------------------------------------------

TEST(RequestedDomains, ReadsEveryQuestionWithEscapes)
{
    Bytes msg = Writer(1, 0x0100).Question("example.com", kTypeA).Question(".", kTypeNS).Done();
    // A label holding a dot, a backslash and a control byte: a\.b\\c\007 under "test".
    const Bytes raw = {7, 'a', '.', 'b', '\\', 'c', 7, 'x', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
    msg.insert(msg.end(), raw.begin(), raw.end());
    // Writer counted two questions; the third was appended as raw bytes and has to be counted by
    // hand in the low byte at offset 5.
    msg[5] = 3;
    auto names = RequestedDomains(msg);
    ASSERT_TRUE(names);
    // The root name comes back as an empty string, and names have no closing dot. Dots and
    // backslashes inside a label are escaped, control bytes become three decimal digits.
    EXPECT_EQ(names->names, (std::vector<std::string>{"example.com", "", "a\\.b\\\\c\\007x.test"}));
    EXPECT_FALSE(names->questionError);
}

TEST(RequestedDomains, BadQuestionKeepsEarlierNames)
{
    Bytes msg = Writer(1, 0x0100).Question("one.test", kTypeA).Question("two.test", kTypeA).Done();
    // One of the four bytes for type and class is left, so the name itself is still readable but
    // the question is incomplete.
    msg.resize(msg.size() - 3);  // the second question loses part of its type and class
    auto names = RequestedDomains(msg);
    // The call still succeeds: the bad question is reported in questionError next to the names
    // read before it.
    ASSERT_TRUE(names);
    EXPECT_EQ(names->names, std::vector<std::string>{"one.test"});
    ASSERT_TRUE(names->questionError);
}

TEST(RequestedDomains, RejectsShortHeader)
{
    EXPECT_FALSE(RequestedDomains({}));
    EXPECT_FALSE(RequestedDomains(Bytes(11, 0)));
    // Twelve zero bytes are a complete header that announces no questions, which is valid.
    EXPECT_TRUE(RequestedDomains(Bytes(12, 0)));
}

// ---- Validation: a valid message, damaged one way per case ------------------------------------

struct Damage {
    // Becomes part of the test name, so it may hold only letters and digits.
    const char* name;
    // Changes the valid reply in place; offsets refer to the message as validReply returns it.
    std::function<void(Bytes&)> apply;
};

// header(12) | question example.com A (17) | answer: pointer to the question name, A 192.0.2.1 |
// additional: OPT with one option 10 of 8 bytes.
Bytes validReply()
{
    Bytes msg = Writer().Question("example.com", kTypeA).Done();
    // C0 0C points to offset 12, the question name. Type 1, class 1, TTL 0x012C = 300 and length 4
    // follow, then the address: 16 bytes in all.
    const Bytes answer = {0xC0, 12, 0, 1, 0, 1, 0, 0, 1, 0x2C, 0, 4, 192, 0, 2, 1};
    msg.insert(msg.end(), answer.begin(), answer.end());
    // Low byte of the answer count; offset 11 below is that of the additional count. The raw
    // records bypass Writer's counting.
    msg[7] = 1;
    // Root owner, type 41, UDP size 0x1000 = 4096, four zero bytes in the TTL field, then 12 bytes
    // of data: a 4-byte option header and 8 bytes of value.
    const Bytes opt = {0, 0, 41, 0x10, 0, 0, 0, 0, 0, 0, 12, 0, 10, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    msg.insert(msg.end(), opt.begin(), opt.end());
    msg[11] = 1;
    return msg;
}

// The question takes 13 bytes of name and 4 of type and class, so the answer starts at 29 and the
// OPT at 45; the whole message has 68 bytes.
constexpr std::size_t kAnswerAt = 12 + 17;
constexpr std::size_t kOptAt = kAnswerAt + 16;

class ParseDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(ParseDamage, RejectedByEveryFullDecoder)
{
    Bytes msg = validReply();
    // Proves that the message was valid before the damage, so a rejection below is caused by the
    // damage alone.
    ASSERT_TRUE(Parse(msg));
    GetParam().apply(msg);
    EXPECT_FALSE(Parse(msg));
    EXPECT_FALSE(PrepareFilteredQuery(msg, 4, std::nullopt));
    EXPECT_FALSE(InspectReply(msg));
    // AnalyzeAnswer has no error result; a message it cannot decode gives two empty strings.
    const AnswerSummary summary = AnalyzeAnswer(msg);
    EXPECT_EQ(summary.query, "");
    EXPECT_EQ(summary.answer, "");
}

// Each case breaks one rule. Cutting at 29 + 14 = 43 leaves two of the four address bytes. C3 0C
// is a pointer to 0x30C = 780, far past the 68 bytes. 0x47 has the top bits 01, which mark neither
// a length nor a pointer. The counts are raised without adding records, so the decoder runs out of
// message.
INSTANTIATE_TEST_SUITE_P(
    Damaged, ParseDamage,
    ::testing::Values(
        Damage{"Empty", [](Bytes& m) { m.clear(); }},
        Damage{"ShortHeader", [](Bytes& m) { m.resize(7); }},
        Damage{"TruncatedInQuestion", [](Bytes& m) { m.resize(20); }},
        Damage{"TruncatedInRdata", [](Bytes& m) { m.resize(kAnswerAt + 14); }},
        Damage{"TruncatedLastByte", [](Bytes& m) { m.pop_back(); }},
        Damage{"PointerToItself", [](Bytes& m) { m[kAnswerAt + 1] = static_cast<std::uint8_t>(kAnswerAt); }},
        Damage{"PointerForward", [](Bytes& m) { m[kAnswerAt + 1] = static_cast<std::uint8_t>(kOptAt); }},
        Damage{"PointerIntoHeader", [](Bytes& m) { m[kAnswerAt + 1] = 4; }},
        Damage{"PointerPastEnd", [](Bytes& m) { m[kAnswerAt] = 0xC3; }},
        Damage{"PointerLoopThroughLabel",
               [](Bytes& m) {
                   // question name "example" + pointer back to its own first label
                   m[12 + 8] = 0xC0;
                   // Offset 20 held the length byte of \"com\". The pointer there leads back to
                   // 12, so reading would yield \"example\" again and again without end.
                   m[12 + 9] = 12;
               }},
        Damage{"ReservedLabelType", [](Bytes& m) { m[12] = 0x47; }},
        Damage{"LabelLongerThan63",
               [](Bytes& m) {
                   // 63 is the longest label; a length byte of 64 already sets one of the two top
                   // bits that are reserved for the label type.
                   Bytes label(64, 'a');
                   label.insert(label.begin(), 64);
                   m.insert(m.begin() + 12, label.begin(), label.end());
               }},
        Damage{"NameLongerThan255",
               [](Bytes& m) {
                   // Five labels of 51 bytes make 255, and the 13 bytes of example.com behind them
                   // bring the name to 268, while each single label is within its limit.
                   Bytes labels;
                   for (int i = 0; i < 5; ++i) {
                       labels.push_back(50);
                       labels.insert(labels.end(), 50, 'b');
                   }
                   m.insert(m.begin() + 12, labels.begin(), labels.end());
               }},
        Damage{"QuestionCountTooLarge", [](Bytes& m) { m[5] = 2; }},
        Damage{"AnswerCountHuge", [](Bytes& m) { m[6] = 0xFF; m[7] = 0xFF; }},
        Damage{"AdditionalCountTooLarge", [](Bytes& m) { m[11] = 2; }},
        Damage{"RdlengthPastEnd", [](Bytes& m) { m[kAnswerAt + 11] = 200; }},
        Damage{"ARecordOfThreeBytes",
               [](Bytes& m) {
                   // Length field and data shrink together, so the OPT behind still lines up and
                   // the only thing wrong is an address of three bytes.
                   m[kAnswerAt + 11] = 3;
                   m.erase(m.begin() + static_cast<std::ptrdiff_t>(kAnswerAt + 15));
               }},
        Damage{"OptOptionLongerThanRdata", [](Bytes& m) { m[kOptAt + 14] = 9; }},
        Damage{"OptOptionHeaderCut", [](Bytes& m) {
                   m[kOptAt + 10] = 14;  // RDLENGTH covers the option plus 2 stray bytes
                   // The two bytes are an option code without the length field that must follow
                   // it.
                   m.insert(m.end(), {0, 19});
               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Parse, AcceptsTheValidReplyAndTrailingBytes)
{
    Bytes msg = validReply();
    // One byte that belongs to no record: it must be tolerated, and end must stop before it, at 68
    // of 69 bytes.
    msg.push_back(0xAB);
    auto parsed = Parse(msg);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->records.size(), 2U);
    EXPECT_EQ(parsed->end, msg.size() - 1);
}

// ---- PrepareFilteredQuery ---------------------------------------------------------------------

struct Expected {
    std::uint16_t arcount;
    std::uint16_t optClass;  // advertised UDP size
    Bytes optRdata;
};

// Returns the first OPT of the additional section with a copy of its data, or class 0 and empty
// data if there is none.
Expected readOpt(const Bytes& msg)
{
    auto parsed = Parse(msg);
    EXPECT_TRUE(parsed);
    // EXPECT_TRUE reports a failure but goes on, so this return keeps the failed result from being
    // used.
    if (!parsed) return {};
    for (const RecordView& rr : parsed->Additional())
        if (rr.type == kTypeOPT)
            return {parsed->header.arcount, rr.klass,
                    Bytes(msg.begin() + static_cast<std::ptrdiff_t>(rr.rdataOffset),
                          msg.begin() + static_cast<std::ptrdiff_t>(rr.end))};
    return {parsed->header.arcount, 0, {}};
}

TEST(PrepareFilteredQuery, AddsOptRecordWhenAbsent)
{
    Bytes request = query("example.com");
    request[2] = 0;  // RD clear
    auto out = PrepareFilteredQuery(request, 0, std::nullopt);
    ASSERT_TRUE(out);
    // A root-owned OPT with 9 bytes of data: option 19 of length 1 holding the 0 passed in, and
    // option 20 with length 0 because the last argument is nullopt.
    const Bytes expectedTail = {0, 0, 41, 0, 0, 0, 0, 0, 0, 0, 9, 0, 19, 0, 1, 0, 0, 20, 0, 0};
    ASSERT_EQ(out->size(), request.size() + expectedTail.size());
    EXPECT_TRUE(std::equal(expectedTail.begin(), expectedTail.end(), out->begin() + static_cast<std::ptrdiff_t>(request.size())));
    // The low bit of byte 2 is RD. It was cleared in the request and must be set in the result.
    EXPECT_EQ((*out)[2], 0x01);
    EXPECT_EQ((*out)[11], 1);
    // Everything else is the client's bytes.
    EXPECT_TRUE(std::equal(request.begin() + 3, request.begin() + 10, out->begin() + 3));
    // Bytes 2, 10 and 11 are left out of the two comparisons, because the RD flag and the
    // additional count are meant to change.
    EXPECT_TRUE(std::equal(request.begin() + 12, request.end(), out->begin() + 12));
}

TEST(PrepareFilteredQuery, AppendsBehindExistingOptionsAndKeepsUdpSize)
{
    // The client's OPT sits between two other additional records and carries a cookie option.
    const Bytes cookie = {0, 10, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes request = Writer(7, 0x0100)
                              .Question("example.com", kTypeAAAA)
                              .Record(10, "ns.example.com", kTypeA, {10, 0, 0, 1})
                              .Opt(cookie, 4000)
                              .Record(10, "ns2.example.com", kTypeA, {10, 0, 0, 2})
                              .Done();
    // The value 12 makes option 20 two bytes long, 12 and 0, so the options add 5 + 6 = 11 bytes
    // behind the cookie.
    auto out = PrepareFilteredQuery(request, 5, std::uint8_t{12});
    ASSERT_TRUE(out);
    const Expected opt = readOpt(*out);
    // Still three additional records: the existing OPT is extended, not joined by a second one.
    EXPECT_EQ(opt.arcount, 3);
    EXPECT_EQ(opt.optClass, 4000);
    Bytes expected = cookie;
    expected.insert(expected.end(), {0, 19, 0, 1, 5, 0, 20, 0, 2, 12, 0});
    EXPECT_EQ(opt.optRdata, expected);
    EXPECT_EQ(out->size(), request.size() + 11);
    const auto parsed = Parse(*out);
    // The record behind the OPT has moved by 11 bytes and must still decode to its own address.
    EXPECT_EQ(RdataText(*parsed, parsed->Additional()[2]), "10.0.0.2");
}

TEST(PrepareFilteredQuery, OptWithNonRootOwnerIsNotTheEdnsRecord)
{
    const Bytes request = Writer(7, 0x0100).Question("a.test", kTypeA).Record(10, "x.test", kTypeOPT, {}).Done();
    auto out = PrepareFilteredQuery(request, 4, std::nullopt);
    ASSERT_TRUE(out);
    // The OPT owned by x.test is left in place and a new one is appended, with 5 + 4 = 9 bytes of
    // option data.
    auto parsed = Parse(*out);
    ASSERT_EQ(parsed->Additional().size(), 2U);
    EXPECT_EQ(parsed->Additional()[1].rdlength, 9);
}

// A compressed name reads from its pointer's target onwards and may run on past the pointer. The
// edit drops the bytes after the last record and moves everything from the OPT's length field on;
// a name that reads there would name something else upstream (found by fuzzing).
TEST(PrepareFilteredQuery, RejectsNamesThatReadBytesTheEditChanges)
{
    // Two questions; the second points at the first one's type field (0x08 0x00), whose length
    // byte 8 carries the name over the pointer, and on into the bytes after the last question.
    const Bytes intoTrailing = {0x12, 0x34, 0x01, 0x00, 0,   2, 0,    0,    0, 0, 0,
                                0,    3,    'a',  'b',  'c', 0, 0x08, 0x00, 0, 1, // question 1 (type 0x0800)
                                0xC0, 17,   0,    1,    0,   1,                   // question 2: -> offset 17
                                'X',  0};                                         // trailing bytes
    // The name at offset 17 has a label of 8 bytes, 18 to 25; the class byte 1 at 26 then starts a
    // label holding the trailing X at 27, and the 0 at 28 ends it. Unedited it is valid, so the
    // refusal below comes from the edit.
    ASSERT_TRUE(Parse(intoTrailing));
    ASSERT_TRUE(RequestedDomains(intoTrailing));
    EXPECT_FALSE(PrepareFilteredQuery(intoTrailing, 4, std::nullopt));

    // A record behind the OPT compressed against the owner of another record behind it: the
    // options inserted before both move its target.
    Bytes behindOpt =
        Writer(7, 0x0100).Question("example.com", kTypeA).Opt({}).Record(10, "ns.test", kTypeA, {10, 0, 0, 1}).Done();
    // Counts back from the end over 4 address bytes, 10 bytes of fixed fields and the 9-byte name:
    // 63 - 23 = 40, where ns.test starts.
    const auto ownerAt = static_cast<std::uint8_t>(behindOpt.size() - 4 - 10 - wireName("ns.test").size());
    behindOpt.insert(behindOpt.end(), {0xC0, ownerAt, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0, 2});
    // The appended record is raw, so the additional count is raised by hand from 2 to 3.
    behindOpt[11] = 3;
    ASSERT_TRUE(Parse(behindOpt));
    EXPECT_FALSE(PrepareFilteredQuery(behindOpt, 4, std::nullopt));

    // Compression against a name before the edit stays allowed.
    Bytes backToQuestion = Writer(7, 0x0100).Question("example.com", kTypeA).Opt({}).Done();
    // The pointer goes to offset 12, ahead of the OPT at 29. The record itself moves with the edit
    // but its target does not.
    backToQuestion.insert(backToQuestion.end(), {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0, 2});
    backToQuestion[11] = 2;
    auto out = PrepareFilteredQuery(backToQuestion, 4, std::nullopt);
    ASSERT_TRUE(out) << out.GetError().Text();
    const auto parsed = Parse(*out);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*NameText(*out, parsed->Additional()[1].offset, false), "example.com");
}

TEST(PrepareFilteredQuery, RejectsOversizeRequest)
{
    Bytes request = query("example.com");
    // Zero padding to one byte over the limit. Parse accepts trailing bytes, so the padding alone
    // is no decoding error.
    request.resize(kMaxRequestSize + 1);
    EXPECT_FALSE(PrepareFilteredQuery(request, 0, std::nullopt));
}

// ---- Answers and presentation -----------------------------------------------------------------

struct AnswerCase {
    const char* name;
    std::uint16_t type;
    Bytes rdata;
    const char* expected;
};

class AnswerText : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerText, FirstAnswerAsText)
{
    const auto& c = GetParam();
    const Bytes msg = Writer().Question("q.example", kTypeA).Answer("q.example", c.type, c.rdata).Answer("q.example", kTypeA, {1, 2, 3, 4}).Done();
    const AnswerSummary summary = AnalyzeAnswer(msg);
    // Here names end with the root dot, unlike those from RequestedDomains.
    EXPECT_EQ(summary.query, "q.example.");
    EXPECT_EQ(summary.answer, c.expected);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// HINFO gives the fixed word \"blocked\" instead of its strings. In SRV, 01 BB is port 443. Types
// without a text form of their own print as \\# with the length and the bytes in hex. NameToWire
// treats a backslash as an ordinary byte, so the SOA mailbox h\\.m.test has the labels h\\, m and
// test, and the backslash is doubled in the text.
INSTANTIATE_TEST_SUITE_P(
    Types, AnswerText,
    ::testing::Values(
        AnswerCase{"A", kTypeA, {192, 0, 2, 1}, "192.0.2.1"},
        AnswerCase{"AAAA", kTypeAAAA, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        AnswerCase{"CNAME", kTypeCNAME, wireName("target.example"), "target.example."},
        AnswerCase{"CNAMEToRoot", kTypeCNAME, {0}, "."},
        AnswerCase{"PTR", kTypePTR, wireName("host.test"), "host.test."},
        AnswerCase{"MX", kTypeMX, concat({{0, 10}, wireName("mail.test")}), "10 mail.test."},
        AnswerCase{"SRV", kTypeSRV, concat({{0, 1, 0, 2, 0x01, 0xBB}, wireName("s.test")}), "1 2 443 s.test."},
        AnswerCase{"SOA", kTypeSOA,
                   concat({wireName("ns.test"), wireName("h\\.m.test"), {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5}}),
                   "ns.test. h\\\\.m.test. 1 2 3 4 5"},
        AnswerCase{"TXT", kTypeTXT, {2, 'h', 'i', 3, 'a', '"', 1}, "\"hi\" \"a\\\"\\001\""},
        AnswerCase{"CAA", kTypeCAA, {0, 5, 'i', 's', 's', 'u', 'e', 'c', 'a', '.', 't'}, "0 issue \"ca.t\""},
        AnswerCase{"HINFO", kTypeHINFO, {1, 'x', 1, 'y'}, "blocked"},
        AnswerCase{"Unknown", 99, {0xDE, 0xAD}, "\\# 2 dead"},
        AnswerCase{"UnknownEmpty", 99, {}, "\\# 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyzeAnswer, NoAnswersAndNoQuestions)
{
    const AnswerSummary noAnswer = AnalyzeAnswer(Writer().Question(".", kTypeNS).Done());
    EXPECT_EQ(noAnswer.query, ".");
    EXPECT_EQ(noAnswer.answer, "");
    // A bare header decodes without error, yet gives the same two empty strings as a broken
    // message, so callers cannot tell these cases apart.
    const AnswerSummary empty = AnalyzeAnswer(Writer().Done());
    EXPECT_EQ(empty.query, "");
    EXPECT_EQ(empty.answer, "");
}

TEST(InspectReply, BlockedReplyWithOptions)
{
    const Bytes msg = Writer()
                          .Question("bad.test", kTypeA)
                          .Answer("bad.test", kTypeHINFO, {1, 'a', 1, 'b'})
                          .Opt({0, 19, 0, 1, 6, 0, 20, 0, 1, 8, 0, 12, 0, 0})
                          .Done();
    auto info = InspectReply(msg);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->firstAnswerIsHinfo);
    EXPECT_TRUE(info->hasAdditional);
    EXPECT_TRUE(info->firstAdditionalIsOpt);
    using Options = std::vector<std::pair<std::uint16_t, Bytes>>;
    // Options keep the order of the message, and option 12 is kept although its value is empty.
    EXPECT_EQ(info->firstOptOptions, (Options{{19, {6}}, {20, {8}}, {12, {}}}));

    const std::string text = Presentation(msg);
    // The flags text comes from Writer's default 0x8180, and the counts from the header.
    EXPECT_NE(text.find(";; flags: qr rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("bad.test.\t300\tIN\tHINFO\t\"a\" \"b\""), std::string::npos) << text;
    // Option values are printed in hex, so an empty one ends right after its colon.
    EXPECT_NE(text.find("; OPTIONS: 19:06 20:08 12:"), std::string::npos) << text;
}

TEST(InspectReply, FirstAdditionalNotOpt)
{
    // An OPT is present but second. Only the first additional record is looked at, so its options
    // are not reported.
    const Bytes msg = Writer().Question("a.test", kTypeA).Record(10, "a.test", kTypeA, {1, 1, 1, 1}).Opt({0, 19, 0, 1, 4}).Done();
    auto info = InspectReply(msg);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->firstAnswerIsHinfo);
    EXPECT_TRUE(info->hasAdditional);
    EXPECT_FALSE(info->firstAdditionalIsOpt);
    EXPECT_TRUE(info->firstOptOptions.empty());
}

TEST(Presentation, NamesTheDecodeError)
{
    // A message that cannot be decoded still gives text; the check at position 0 makes sure it
    // starts with the error notice.
    EXPECT_EQ(Presentation(Bytes(5, 0)).rfind(";; undecodable message: ", 0), 0U);
}

TEST(NameToWire, RejectsBadNames)
{
    EXPECT_EQ(*NameToWire("."), Bytes{0});
    // The closing dot adds no extra label; names with and without it end in the same single zero
    // byte.
    EXPECT_EQ(*NameToWire("a.b."), (Bytes{1, 'a', 1, 'b', 0}));
    EXPECT_FALSE(NameToWire("a..b"));
    EXPECT_FALSE(NameToWire(".a"));
    EXPECT_FALSE(NameToWire(std::string(64, 'x')));
    std::string longName;
    // Each label is at the limit of 63, but four of them with their length bytes take 256 bytes,
    // and the final zero makes 257, above 255.
    for (int i = 0; i < 4; ++i) longName += std::string(63, 'x') + ".";
    EXPECT_FALSE(NameToWire(longName));
}

TEST(NamesEqual, IgnoresCaseAndFollowsPointers)
{
    const Bytes a = validReply();
    Bytes b = Writer().Question("EXAMPLE.Com", kTypeA).Done();
    // At kAnswerAt the first message holds just a pointer to its question, so equality needs the
    // pointer followed as well as letter case ignored.
    EXPECT_TRUE(NamesEqual(a, kAnswerAt, b, 12));
    // Offset 12 is the length byte, so 13 is the first letter: the name becomes FXAMPLE.Com.
    b[13] = 'F';
    EXPECT_FALSE(NamesEqual(a, kAnswerAt, b, 12));
}

// ---- Field readers on short and hostile input --------------------------------------------------

struct FieldCase {
    std::size_t size; // bytes 0x01, 0x02, ... of this many
    std::size_t offset;
    // Whether a whole 16-bit or 32-bit field fits at the offset; reads and writes must agree on
    // it.
    bool has16, has32;
};

class FieldReaders : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldReaders, ReadOnlyWholeFieldsAndWriteNothingOutside)
{
    const auto& c = GetParam();
    Bytes bytes(c.size);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    const auto r16 = Read16(bytes, c.offset);
    const auto r32 = Read32(bytes, c.offset);
    ASSERT_EQ(r16.has_value(), c.has16);
    ASSERT_EQ(r32.has_value(), c.has32);
    // The value stored at index i. With 5 bytes and offset 1, the 32-bit read must give
    // 0x02030405.
    const auto at = [](std::size_t i) { return static_cast<std::uint32_t>(i + 1); };
    if (c.has16) EXPECT_EQ(*r16, at(c.offset) << 8 | at(c.offset + 1));
    if (c.has32)
        EXPECT_EQ(*r32, at(c.offset) << 24 | at(c.offset + 1) << 16 | at(c.offset + 2) << 8 | at(c.offset + 3));

    Bytes written = bytes;
    // A write that does not fit returns false and must leave the buffer untouched, without writing
    // the part that would fit.
    EXPECT_EQ(Write16(written, c.offset, 0xA1B2), c.has16);
    if (c.has16)
        EXPECT_EQ(Read16(written, c.offset), 0xA1B2);
    else
        EXPECT_EQ(written, bytes);
    // Starts again from the original bytes, so the 16-bit write cannot influence the 32-bit check.
    written = bytes;
    EXPECT_EQ(Write32(written, c.offset, 0xA1B2C3D4), c.has32);
    if (c.has32)
        EXPECT_EQ(Read32(written, c.offset), 0xA1B2C3D4u);
    else
        EXPECT_EQ(written, bytes);
}

// Fields that end exactly at the last byte pass, such as 4 bytes at offset 1 of 5. For offset 6 of
// 5 bytes, size minus offset would wrap around, and the largest offset plus 2 wraps to 1, which
// looks as if it were inside.
INSTANTIATE_TEST_SUITE_P(Bounds, FieldReaders,
                         ::testing::Values(FieldCase{0, 0, false, false}, FieldCase{1, 0, false, false},
                                           FieldCase{2, 0, true, false}, FieldCase{3, 1, true, false},
                                           FieldCase{3, 2, false, false}, FieldCase{4, 0, true, true},
                                           FieldCase{5, 1, true, true}, FieldCase{5, 2, true, false},
                                           FieldCase{5, 5, false, false}, FieldCase{5, 6, false, false},
                                           // An offset whose sum with the field's length wraps around must not pass.
                                           FieldCase{8, std::numeric_limits<std::size_t>::max(), false, false},
                                           FieldCase{8, std::numeric_limits<std::size_t>::max() - 1, false, false}));

TEST(HeaderFields, IdAndTcNeedAWholeHeader)
{
    Bytes reply = Writer(0xBEEF, 0x8380).Question("a.test", kTypeA).Done(); // QR, TC, RD, RA
    EXPECT_EQ(MessageId(reply), 0xBEEF);
    EXPECT_TRUE(Truncated(reply));
    EXPECT_TRUE(SetMessageId(reply, 0x0102));
    // Read back through ParseHeader, so the test does not rely on MessageId to confirm
    // SetMessageId.
    EXPECT_EQ(ParseHeader(reply)->id, 0x0102);

    // Eleven bytes contain the id and the flags, yet the functions must refuse them because the
    // header is incomplete.
    Bytes shortMessage(reply.begin(), reply.begin() + kHeaderSize - 1);
    const Bytes before = shortMessage;
    EXPECT_FALSE(MessageId(shortMessage));
    EXPECT_FALSE(Truncated(shortMessage));
    EXPECT_FALSE(SetMessageId(shortMessage, 7));
    EXPECT_EQ(shortMessage, before);
    // False stands for a clear TC bit as well as for a short message.
    EXPECT_FALSE(Truncated(Writer(1, 0x8180).Done()));
}

TEST(JoinedStrings, JoinsWholeStringsAndRefusesOneThatOverruns)
{
    // Empty data is a valid empty result, not a failure. In {1, 'a', 1} the last length byte has
    // nothing behind it, so the whole result is refused and the 'a' already read is not returned.
    const std::vector<std::pair<Bytes, std::optional<Bytes>>> cases{
        {{}, Bytes{}},
        {{0}, Bytes{}},
        {{1, 'a', 0, 2, 'b', 'c'}, Bytes{'a', 'b', 'c'}},
        {{3, 'a'}, std::nullopt},
        {{1, 'a', 1}, std::nullopt},
        {{255}, std::nullopt},
    };
    for (const auto& [rdata, joined] : cases)
        EXPECT_EQ(JoinedStrings(rdata), joined) << rdata.size();
}

}  // namespace
}  // namespace velnord::dns
