// The reply made for a name the user blocks, read back with the strict parser.
#include <gtest/gtest.h>

#include "dns/local_answer.h"
#include "dns/message.h"

using namespace velnord;

namespace {

// Builds requests with BuildQuery, hands them to BlockedAnswer and parses the result to check
// header, question and records. The helper's fixed id 0xbeef and mixed-case name let the tests see
// that both come back unchanged. The later tests damage a valid request byte by byte or cut it
// short, and accept a refusal or a reply that parses.
std::vector<std::uint8_t> query(std::uint16_t type, bool edns = false, std::string_view name = "Ads.Example.com")
{
    auto q = dns::BuildQuery(0xbeef, name, type, edns ? std::optional<std::uint16_t>(4096) : std::nullopt);
    EXPECT_TRUE(q);
    return *q;
}

struct TypeCase {
    std::uint16_t type;
    std::string answer; // "" for no records
};

class BlockedAnswerByType : public ::testing::TestWithParam<TypeCase> {};

} // namespace

TEST_P(BlockedAnswerByType, AnswersTheQuestionAsAskedWithTheUnspecifiedAddress)
{
    const auto request = query(GetParam().type);
    // 10 is the TTL in seconds, found again in the answer record below.
    const auto reply = dns::BlockedAnswer(request, 10);
    ASSERT_TRUE(reply) << reply.GetError().Text();
    const auto view = dns::Parse(*reply);
    ASSERT_TRUE(view) << view.GetError().Text();
    EXPECT_EQ(view->header.id, 0xbeef);
    EXPECT_TRUE(view->header.Qr());
    EXPECT_TRUE(view->header.Rd());
    EXPECT_EQ(view->header.flags & 0x0080, 0x0080); // RA
    // NOERROR also for types that get no record: the reply says there is no such data, not that
    // the name doesn't exist.
    EXPECT_EQ(view->header.Rcode(), 0);
    ASSERT_EQ(view->questions.size(), 1u);
    EXPECT_EQ(*dns::NameText(*reply, view->questions[0].nameOffset, true), "Ads.Example.com.");
    EXPECT_EQ(view->questions[0].type, GetParam().type);
    // The request had no EDNS, so the reply must not add an OPT record.
    EXPECT_EQ(view->header.nscount + view->header.arcount, 0);
    // Return early, as there is no first answer to look at.
    if (GetParam().answer.empty()) {
        EXPECT_EQ(view->header.ancount, 0);
        return;
    }
    ASSERT_EQ(view->header.ancount, 1);
    const auto& rr = view->Answers()[0];
    EXPECT_EQ(rr.type, GetParam().type);
    EXPECT_EQ(rr.ttl, 10u);
    EXPECT_EQ(*dns::NameText(*reply, rr.offset, true), "Ads.Example.com.");
    EXPECT_EQ(dns::RdataText(*view, rr), GetParam().answer);
    EXPECT_EQ(dns::AnalyzeAnswer(*reply).query, "Ads.Example.com.");
}

INSTANTIATE_TEST_SUITE_P(Types, BlockedAnswerByType,
                         ::testing::Values(TypeCase{dns::kTypeA, "0.0.0.0"}, TypeCase{dns::kTypeAAAA, "::"},
                                           TypeCase{dns::kTypeMX, ""}, TypeCase{dns::kTypeTXT, ""},
                                           TypeCase{dns::kTypeHINFO, ""}));

TEST(BlockedAnswer, CarriesAnOptRecordWhenAskedWithEdns)
{
    auto request = query(dns::kTypeA, true);
    const auto reply = dns::BlockedAnswer(request, 10);
    ASSERT_TRUE(reply);
    const auto view = dns::Parse(*reply);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->header.arcount, 1);
    EXPECT_EQ(view->Additional()[0].type, dns::kTypeOPT);
    // In an OPT record the class field holds the sender's UDP payload size. The reply states its
    // own 1232, not the 4096 from the request.
    EXPECT_EQ(view->Additional()[0].klass, 1232);
}

TEST(BlockedAnswer, RefusesWhatItCannotAnswer)
{
    const auto good = query(dns::kTypeA);
    auto noQuestion = good;
    noQuestion.resize(dns::kHeaderSize);
    // Low byte of the question count, so the header truthfully announces none.
    noQuestion[5] = 0;
    auto cut = good;
    // Without EDNS the question comes last, so this removes the class and half of the type.
    cut.resize(good.size() - 3);
    auto overCounted = good;
    overCounted[5] = 2; // two questions, one present
    for (const auto& bad : {std::vector<std::uint8_t>{}, noQuestion, cut, overCounted})
        EXPECT_FALSE(dns::BlockedAnswer(bad, 10));
}

// Every cut of a valid request and every byte of it replaced: refused, or answered with a reply
// the strict parser accepts. Never a crash.
TEST(BlockedAnswer, DamagedRequestsAreRefusedOrAnsweredWellFormed)
{
    // With EDNS, so the damage also reaches the OPT record.
    const auto good = query(dns::kTypeAAAA, true);
    std::vector<std::vector<std::uint8_t>> damaged;
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    // The values aim at name parsing: 0x00 ends a name, 0x3f is the longest label length, 0x40 has
    // reserved top bits, and 0xc0 and 0xff start a compression pointer. A copy may equal the
    // original where the byte already had that value.
    for (std::size_t i = 0; i < good.size(); ++i)
        for (const std::uint8_t value : {0x00, 0x3f, 0x40, 0xc0, 0xff}) {
            auto copy = good;
            copy[i] = value;
            damaged.push_back(std::move(copy));
        }
    for (const auto& request : damaged) {
        const auto reply = dns::BlockedAnswer(request, 10);
        if (reply) EXPECT_TRUE(dns::Parse(*reply)) << dns::Presentation(request);
    }
}
