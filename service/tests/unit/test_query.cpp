/*
 * Checks the DNS message code on hand-built wire bytes: parsing queries, fitting a reply to the
 * asker's size limit, SERVFAIL replies, compression pointers, copying an id and question into a
 * stored answer, and splitting a length-prefixed stream. The tests start from intact messages and
 * patch single bytes at fixed header offsets to get the damaged ones. Where a function edits a
 * message in place, an untouched copy is kept to compare with, byte by byte. No state passes from
 * one test to another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "dns/framing.h"
#include "dns/local_answer.h"
#include "dns/message.h"
#include "dns/query.h"
#include "fakes/udp_responder.h"
#include "fakes/test_name.h"

using namespace velnord;
using velnord::testing::AnswerTo;
using velnord::testing::Bytes;
using velnord::testing::Query;
using velnord::testing::TxtAnswer;

namespace {

// A query with an OPT record carrying the given options.
Bytes withOptions(Bytes query, const Bytes& options, std::uint16_t udpSize = 1232)
{
    // Byte 11 is the low byte of the additional count, so the header announces exactly one record;
    // the query must not already carry another.
    query[11] = 1;
    // Root name (0), type, the UDP size in the class field, four TTL bytes whose 0x80 is the DO
    // flag, then a two-byte length. Size 4000 is written as 15 and 160. Only the low byte of the
    // options' length is stored, so it is true up to 255 bytes.
    query.insert(query.end(),
                 {0, 0, dns::kTypeOPT, static_cast<std::uint8_t>(udpSize >> 8), static_cast<std::uint8_t>(udpSize), 0,
                  0, 0x80, 0, 0, static_cast<std::uint8_t>(options.size())});
    query.insert(query.end(), options.begin(), options.end());
    return query;
}

} // namespace

TEST(ParseQuery, ReadsTheQuestionAndEdnsOnce)
{
    const auto plain = dns::ParseQuery(Query(7, "WwW.Example.TEST", dns::kTypeAAAA));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->valid);
    EXPECT_EQ(plain->names, std::vector<std::string>{"WwW.Example.TEST"});
    // Lower-case wire form: each label follows its length byte, 4 + 8 + 5 = 17 bytes, and the
    // added zero is the root label.
    EXPECT_EQ(plain->lowerName, std::string("\3www\7example\4test", 17) + std::string(1, '\0'));
    EXPECT_EQ(plain->qtype, dns::kTypeAAAA);
    EXPECT_FALSE(plain->edns);
    EXPECT_EQ(plain->UdpLimit(), 512u);
    EXPECT_TRUE(plain->cacheable);

    const Bytes cookie{0, dns::kOptionCookie, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    const auto edns = dns::ParseQuery(withOptions(Query(7, "a.test"), cookie, 4000));
    ASSERT_TRUE(edns);
    EXPECT_TRUE(edns->edns);
    EXPECT_TRUE(edns->Do());
    EXPECT_EQ(edns->UdpLimit(), 4000u);
    ASSERT_EQ(edns->options.size(), 1u);
    EXPECT_EQ(edns->options[0].code, dns::kOptionCookie);
    EXPECT_EQ(edns->options[0].data.size(), 8u);
    EXPECT_TRUE(edns->cacheable);

    // A size under 512 still allows 512.
    EXPECT_EQ(dns::ParseQuery(withOptions(Query(7, "a.test"), {}, 100))->UdpLimit(), 512u);
}

TEST(ParseQuery, WhatMayNotBeAnsweredFromMemory)
{
    const Bytes subnet{0, 8, 0, 4, 0, 1, 24, 0}; // client subnet changes answers
    auto twoQuestions = Query(1, "a.test");
    const auto second = Query(1, "b.test");
    // Byte 5 is the low byte of the question count. The second question is taken from byte 12 on,
    // without its header.
    twoQuestions[5] = 2;
    twoQuestions.insert(twoQuestions.end(), second.begin() + 12, second.end());
    auto response = Query(1, "a.test");
    response[2] |= 0x80;
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"client subnet", withOptions(Query(1, "a.test"), subnet)},
        {"two questions", twoQuestions},
        {"a response", response},
    };
    for (const auto& [what, bytes] : cases) {
        const auto query = dns::ParseQuery(bytes);
        ASSERT_TRUE(query) << what;
        EXPECT_FALSE(query->cacheable) << what;
    }
    // Damaged: names read so far are kept, the rest is unusable; no header is an error.
    auto cut = Query(1, "a.test");
    // The query is 24 bytes: 12 of header, 8 of name, 2 of type and 2 of class. Dropping two
    // leaves the name whole and takes the class away.
    cut.resize(cut.size() - 2);
    const auto damaged = dns::ParseQuery(cut);
    ASSERT_TRUE(damaged);
    EXPECT_FALSE(damaged->valid);
    EXPECT_TRUE(damaged->questionError);
    EXPECT_FALSE(damaged->cacheable);
    // Eleven bytes is one short of the fixed header, the one case in this test where no query
    // comes back at all.
    EXPECT_FALSE(dns::ParseQuery(Bytes(11, 0)));
}

// A parsed query holds views into the bytes it was read from. Rebind points them at an equal copy,
// which must be made and bound before the buffer is overwritten.
TEST(ParseQuery, TheParsedQueryOutlivesItsReceiveBufferOnceRebound)
{
    const Bytes cookie{0, dns::kOptionCookie, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes buffer = withOptions(Query(0x7777, "Kept.Test", dns::kTypeAAAA), cookie);
    auto query = dns::ParseQuery(buffer);
    ASSERT_TRUE(query && query->valid);
    const Bytes kept = buffer;
    dns::Rebind(*query, kept);
    std::fill(buffer.begin(), buffer.end(), 0xEE); // the receive buffer takes the next datagram

    ASSERT_EQ(query->options.size(), 1u);
    EXPECT_EQ(Bytes(query->options[0].data.begin(), query->options[0].data.end()),
              Bytes(cookie.begin() + 4, cookie.end()));
    // Results from the rebound query are compared with those built straight from the kept bytes,
    // so a view still on the old buffer would show up as 0xEE bytes.
    EXPECT_EQ(*dns::PrepareFilteredQuery(*query, 6, std::uint8_t{12}),
              *dns::PrepareFilteredQuery(kept, 6, std::uint8_t{12}));
    EXPECT_EQ(*dns::BlockedAnswer(*query, 10), *dns::BlockedAnswer(kept, 10));
    EXPECT_EQ(dns::MessageId(dns::ServFail(*query)), 0x7777);
    EXPECT_EQ(dns::AnalyzeAnswer(dns::ServFail(*query)).query, "Kept.Test.");

    // A copy of another size is not the same message: the views stay where they were.
    const Bytes other(kept.begin(), kept.end() - 1);
    dns::Rebind(*query, other);
    EXPECT_EQ(query->bytes.data(), kept.data());
}

// The parsed forms give what the byte forms give, the same bytes or the same error, for valid
// and damaged requests alike.
TEST(ParseQuery, ParsedFormsAgreeWithTheByteForms)
{
    auto cut = Query(1, "a.test");
    cut.resize(cut.size() - 2);
    // The option claims nine bytes of data and only one follows, so it runs past the five-byte
    // record.
    auto badOpt = withOptions(Query(2, "a.test"), {0, 9, 0, 9, 1});
    auto nonRootOpt = Query(3, "a.test");
    nonRootOpt[11] = 1;
    // The owner name is a pointer to offset 12, the question's name, where an OPT record has the
    // root. 4, 0 is the size 1024, and the data length is zero.
    nonRootOpt.insert(nonRootOpt.end(), {0xC0, 12, 0, dns::kTypeOPT, 4, 0, 0, 0, 0, 0, 0, 0});
    auto noQuestion = Query(4, "a.test");
    noQuestion[5] = 0;
    noQuestion.resize(12);
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"plain", Query(5, "a.test")},
        {"edns", withOptions(Query(6, "a.test", dns::kTypeAAAA), {0, 12, 0, 2, 0, 0})},
        {"cut question", cut},
        {"option past its record", badOpt},
        {"opt not owned by the root", nonRootOpt},
        {"no question", noQuestion},
        {"longer than a request may be", withOptions(Query(7, "a.test"), Bytes(4100, 0))},
    };
    // Presence is compared first: the value may be read only when both sides have one, the error
    // only when both lack it.
    const auto same = [](const auto& a, const auto& b) {
        if (a.HasValue() != b.HasValue()) return false;
        return a ? *a == *b : a.GetError() == b.GetError();
    };
    for (const auto& [what, bytes] : cases) {
        const auto query = dns::ParseQuery(bytes);
        ASSERT_TRUE(query) << what;
        for (const std::optional<std::uint8_t> mask : {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>{3}})
            EXPECT_TRUE(same(dns::PrepareFilteredQuery(*query, 5, mask), dns::PrepareFilteredQuery(bytes, 5, mask)))
                << what;
        EXPECT_TRUE(same(dns::BlockedAnswer(*query, 10), dns::BlockedAnswer(bytes, 10))) << what;
    }
}

struct FitCase {
    const char* what;
    bool askerEdns;
    // Largest reply in bytes: 512 for plain UDP, 65535 for TCP.
    std::size_t limit;
    std::size_t count; // TXT records in the reply
    bool truncated;
};

class FitReplyTable : public ::testing::TestWithParam<FitCase> {};

// FitReply shortens the reply in place, so full stays as the reference. At any size the result
// must still parse, keep its id and question and stay within the limit; a cut shows in the TC
// flag.
TEST_P(FitReplyTable, CutsAtARecordBoundaryAndSendsOptOnlyToAnEdnsAsker)
{
    const auto& c = GetParam();
    const auto query = Query(0x4242, "big.test", dns::kTypeTXT);
    const auto full = TxtAnswer(query, c.count);
    auto reply = full;
    ASSERT_TRUE(dns::FitReply(reply, c.askerEdns, c.limit));
    EXPECT_LE(reply.size(), c.limit);
    const auto view = dns::Parse(reply);
    ASSERT_TRUE(view) << view.GetError().Text();
    EXPECT_EQ(view->header.Tc(), c.truncated);
    EXPECT_EQ(view->header.id, 0x4242);
    EXPECT_EQ(view->questions.size(), 1u);
    // The OPT record depends on the asker and not on the size: a reply that fits must follow the
    // same rule as one that was cut.
    EXPECT_EQ(dns::InspectReply(reply)->firstAdditionalIsOpt, c.askerEdns);
    if (!c.truncated)
        EXPECT_EQ(view->header.ancount, c.count);
    else
        EXPECT_LT(view->header.ancount, c.count);
    // Every record kept is the original's, in order.
    const auto original = dns::Parse(full);
    // Answers are matched by index, which works because records are dropped from the end only.
    // Each message is read at its own offsets.
    for (std::size_t i = 0; i < view->header.ancount; ++i) {
        const auto& kept = view->records[i];
        const auto& source = original->records[i];
        EXPECT_TRUE(std::equal(reply.begin() + static_cast<std::ptrdiff_t>(kept.offset),
                               reply.begin() + static_cast<std::ptrdiff_t>(kept.end),
                               full.begin() + static_cast<std::ptrdiff_t>(source.offset)));
    }
}

// By the 4.5 KB in the labels, forty records take a little over 110 bytes each: two fit in 512
// bytes, forty do not fit in 1232. The labels pass through TestName because gtest takes only
// letters, digits and underscores in a test name.
INSTANTIATE_TEST_SUITE_P(Sizes, FitReplyTable,
                         ::testing::Values(FitCase{"no EDNS, 4.5 KB", false, 512, 40, true},
                                           FitCase{"EDNS 1232, 4.5 KB", true, 1232, 40, true},
                                           FitCase{"TCP, no EDNS", false, 65535, 40, false},
                                           FitCase{"TCP, EDNS", true, 65535, 40, false},
                                           FitCase{"small, no EDNS", false, 512, 2, false},
                                           FitCase{"small, EDNS", true, 512, 2, false}),
                         [](const auto& info) { return velnord::testing::TestName(info.param.what); });

// The limit of 512 calls for a cut, but a reply that fails to decode must come back without one
// changed byte.
TEST(FitReply, UndecodableReplyIsLeftAsItWas)
{
    auto reply = TxtAnswer(Query(1, "big.test", dns::kTypeTXT), 40);
    reply[7] = 41; // one answer more than there is
    const auto before = reply;
    EXPECT_FALSE(dns::FitReply(reply, false, 512));
    EXPECT_EQ(reply, before);
}

TEST(ServFail, KeepsTheAskersIdQuestionAndEdns)
{
    const auto asked = withOptions(Query(0x5151, "a.test"), {});
    const auto query = dns::ParseQuery(asked);
    const auto reply = dns::ServFail(*query);
    const auto view = dns::Parse(reply);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->header.id, 0x5151);
    EXPECT_TRUE(view->header.Qr());
    EXPECT_EQ(view->header.Rcode(), dns::kRcodeServFail);
    EXPECT_EQ(dns::AnalyzeAnswer(reply).query, "a.test.");
    EXPECT_TRUE(dns::InspectReply(reply)->firstAdditionalIsOpt);
    EXPECT_FALSE(dns::InspectReply(dns::ServFail(*dns::ParseQuery(Query(1, "a.test"))))->hasAdditional);
}

// A reply whose answer points at the question, and damaged copies of it. The question "a.test"
// has labels at 12, 14 and 19 (the root) and ends at 24, where the answer's pointer (bytes 24-25) is.
struct PointerCase {
    const char* name;
    std::function<Bytes(Bytes)> damage;
    std::size_t questionEnd; // 0: the reply's own
    bool expected;
};

class PointersIntoQuestion : public ::testing::TestWithParam<PointerCase> {};

// A pointer passes only when it lands on a length byte of the question name: 12 and 14 pass, 15
// does not.
TEST_P(PointersIntoQuestion, OnlyLabelsOfTheQuestionNameCount)
{
    const auto& c = GetParam();
    const Bytes reply = c.damage(AnswerTo(Query(1, "a.test"), "10.0.2.7"));
    // Header, name, then type and class: 12 + 8 + 4 = 24.
    const std::size_t questionEnd = c.questionEnd ? c.questionEnd : 12 + 8 + 4;
    EXPECT_EQ(dns::PointersOnlyIntoQuestion(reply, questionEnd), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PointersIntoQuestion,
    ::testing::Values(PointerCase{"answer owned by the question name", [](Bytes r) { return r; }, 0, true},
                      PointerCase{"pointer to the second label",
                                  [](Bytes r) {
                                      r[25] = 14;
                                      return r;
                                  },
                                  0, true},
                      PointerCase{"pointer into the middle of a label",
                                  [](Bytes r) {
                                      // Offset 15 is the first letter of "test", which would be
                                      // misread as a length.
                                      r[25] = 15;
                                      return r;
                                  },
                                  0, false},
                      PointerCase{"an address byte that looks like a pointer",
                                  [](Bytes r) {
                                      r[r.size() - 2] = 0xC0;
                                      return r;
                                  },
                                  0, false},
                      PointerCase{"pointer into the header",
                                  [](Bytes r) {
                                      r[25] = 2;
                                      return r;
                                  },
                                  0, false},
                      PointerCase{"question end inside the name", [](Bytes r) { return r; }, 16, false},
                      PointerCase{"question end past the message",
                                  [](Bytes r) {
                                      r.resize(20);
                                      return r;
                                  },
                                  0, false},
                      PointerCase{"compressed question name",
                                  [](Bytes r) {
                                      // The question name becomes a pointer to itself, which a
                                      // reader that follows pointers could chase forever.
                                      r[12] = 0xC0;
                                      r[13] = 12;
                                      return r;
                                  },
                                  0, false},
                      PointerCase{"header only",
                                  [](Bytes r) {
                                      r.resize(12);
                                      return r;
                                  },
                                  0, false},
                      PointerCase{"empty", [](Bytes) { return Bytes{}; }, 0, false}),
    [](const auto& info) { return velnord::testing::TestName(info.param.name); });

// The stored answer has id 0 and a lower-case name, and takes on the asker's id and spelling. Both
// questions are 24 bytes long, so the records behind them keep their place.
TEST(CopyIdAndQuestion, WritesOnlyWhenBothHoldTheQuestion)
{
    const Bytes asked = Query(0xABCD, "A.Test");
    const Bytes stored = AnswerTo(Query(0, "a.test"));
    const std::size_t questionEnd = asked.size();

    Bytes reply = stored;
    ASSERT_TRUE(dns::CopyIdAndQuestion(reply, asked, questionEnd));
    EXPECT_EQ(dns::MessageId(reply), 0xABCD);
    EXPECT_EQ(dns::AnalyzeAnswer(reply).query, "A.Test.");
    EXPECT_TRUE(std::equal(reply.begin() + 2, reply.begin() + 12, stored.begin() + 2)); // flags and counts kept
    EXPECT_TRUE(std::equal(reply.begin() + static_cast<std::ptrdiff_t>(questionEnd), reply.end(),
                           stored.begin() + static_cast<std::ptrdiff_t>(questionEnd)));

    const Bytes cutQuery(asked.begin(), asked.end() - 1);
    const Bytes cutReply(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(questionEnd) - 1);
    // A query one byte short, a reply one byte short, and an end of 11, inside the header. The ul
    // suffix keeps the three tuples of one type, which the braced list needs.
    for (const auto& [query, target, end] :
         {std::tuple{cutQuery, stored, questionEnd}, std::tuple{asked, cutReply, questionEnd},
          std::tuple{asked, stored, 11ul}}) {
        Bytes untouched = target;
        EXPECT_FALSE(dns::CopyIdAndQuestion(untouched, query, end));
        EXPECT_EQ(untouched, target);
    }
}

TEST(FrameSplitter, GivesBackTheFramesHoweverTheStreamIsCut)
{
    const auto a = Query(1, "a.test");
    const auto b = TxtAnswer(Query(2, "b.test", dns::kTypeTXT), 40); // several kilobytes
    Bytes stream = dns::Frame(a);
    const auto framedB = dns::Frame(b);
    stream.insert(stream.end(), framedB.begin(), framedB.end());
    // One-byte pieces split even the two-byte length, while the whole stream at once puts two
    // frames into one Append.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, stream.size()}) {
        dns::FrameSplitter splitter;
        std::vector<Bytes> frames;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            splitter.Append(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
            std::span<const std::uint8_t> frame;
            // One Append can complete several frames, so Take is repeated until it gives something
            // else. The span does not own its bytes, hence the copy into frames.
            while (splitter.Take(frame) == dns::FrameSplitter::Next::Frame)
                frames.emplace_back(frame.begin(), frame.end());
        }
        EXPECT_EQ(frames, (std::vector<Bytes>{a, b})) << piece;
        EXPECT_EQ(splitter.Buffered(), 0u);
    }

    // A frame shorter than a header ends the stream, also what follows it.
    dns::FrameSplitter splitter;
    splitter.Append(std::vector<std::uint8_t>{0, 11});
    splitter.Append(a);
    std::span<const std::uint8_t> frame;
    EXPECT_EQ(splitter.Take(frame), dns::FrameSplitter::Next::Bad);
    // A proper frame after the bad one changes nothing: the splitter stays Bad.
    splitter.Append(dns::Frame(a));
    EXPECT_EQ(splitter.Take(frame), dns::FrameSplitter::Next::Bad);
    // 70,000 does not fit the two-byte length, whose largest value is 65,535; the empty result
    // reports that.
    EXPECT_TRUE(dns::Frame(Bytes(70000)).empty());
}

TEST(FrameSplitter, AFrameLongerThanTheMaximumIsBadFromItsLengthAlone)
{
    dns::FrameSplitter splitter(1024);
    splitter.Append(std::vector<std::uint8_t>{0x04, 0x01, 0, 0}); // 1,025 bytes announced
    std::span<const std::uint8_t> frame;
    // Only two of the 1,025 bytes have come, yet the frame is refused at once and nothing stays
    // buffered.
    EXPECT_EQ(splitter.Take(frame), dns::FrameSplitter::Next::Bad);
    EXPECT_EQ(splitter.Buffered(), 0u);

    dns::FrameSplitter atLimit(1024);
    // 0x0400 is 1,024: the maximum itself is allowed, and the two length bytes do not count
    // towards it.
    Bytes stream{0x04, 0x00};
    stream.resize(2 + 1024, 0);
    atLimit.Append(stream);
    EXPECT_EQ(atLimit.Take(frame), dns::FrameSplitter::Next::Frame);
    EXPECT_EQ(frame.size(), 1024u);
}
