// The history commands of the control channel against a real history over a temporary file:
// reply shapes, refused parameters (nothing changes), strict mode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/capturing_sink.h"
#include "fakes/fake_ui_configurator.h"
#include "history/history.h"
#include "uicommunicator/request.h"

using namespace velnord;
using namespace velnord::uicommunicator::detail;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Feeds JSON text through HandleRequest or ParseRequest and compares the replies with literal text
// or single fields. The fixture stores one blocked query and flushes it, so its tests begin with a
// single row, id 1, and a retention of 7 days. ask() carries a message to that history and returns
// the parsed reply. The history and the tests share m_settings, which lets a test see whether a
// command really changed the retention or only answered as if it had. Tests that clear the log
// must do so last, because their other checks count that row.
class Settings final : public history::ISettings {
public:
    int HistoryDays() const override { return days; }
    void SetHistoryDays(int d) override { days = d; }
    // Start value that the refusal and strict mode tests expect to find untouched.
    int days = 7;
};

class HistoryRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel test processes apart. Tests within one process reuse the
        // same path, so leftovers are removed before the directory is created.
        m_dir = fs::temp_directory_path() / ("history-request-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        history::History::Options options;
        // A fixed clock makes the stored time predictable: 1781006400123 comes back literally as
        // "time" in the log reply. It is 123 ms after noon UTC, far from a day boundary.
        options.clockMs = [] { return std::int64_t{1'781'006'400'123}; };
        m_history = std::make_unique<history::History>((m_dir / "history.db").string(), m_settings, options);
        m_history->Start();
        const std::vector<std::string> reasons{"family", "Europe"};
        proxy::AnsweredQuery q;
        // Mixed case on purpose: the log and the top names must return it in lower case. Likewise
        // type 28 must come back as "AAAA" and 1250 microseconds as 1.25 ms.
        q.name = "Ads.Example.COM";
        q.type = 28;
        q.blocked = true;
        q.reasons = reasons;
        q.latency = std::chrono::microseconds(1250);
        m_history->Record(q);
        // The tests read the row straight away, so it has to be written by now. A fatal failure
        // here makes GoogleTest skip the test body.
        ASSERT_TRUE(m_history->Flush());
    }
    void TearDown() override
    {
        // Destroy the history before deleting the directory that holds its database.
        m_history.reset();
        fs::remove_all(m_dir);
    }

    json ask(const std::string& message, bool admin = false)
    {
        // A new session for each message, so admin rights given to one call never carry over to
        // the next.
        SessionState state;
        state.admin = admin;
        const auto out = HandleRequest(message, state, m_config, m_stat, m_logger, {}, m_history.get());
        // A refused command must still leave the session open. EXPECT is used because ASSERT
        // cannot return from a function that yields a value.
        EXPECT_EQ(out.end, End::No) << out.error;
        // With exceptions turned off, bad JSON gives a discarded value, which then fails the
        // is_object() check instead of throwing.
        auto reply = json::parse(out.reply, nullptr, false);
        EXPECT_TRUE(reply.is_object()) << message << " -> " << out.reply;
        return reply;
    }

    fs::path m_dir;
    // Declared before m_history so that it outlives it: members are destroyed in reverse order.
    Settings m_settings;
    std::unique_ptr<history::History> m_history;
    velnord::testing::FakeUiConfigurator m_config;
    velnord::testing::FakeUiStatistic m_stat;
    log::Logger m_logger = log::Root().New({"module", "UICommunicator"});
};

struct RefusedCase {
    // Used as the test name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* message;
};

class HistoryRequestRefused : public HistoryRequest, public ::testing::WithParamInterface<RefusedCase> {};

} // namespace

TEST_F(HistoryRequest, RepliesCarryTheDocumentedKeys)
{
    // Whole replies can be compared as text because the json type keeps object keys sorted,
    // whatever order they were added in.
    const auto log = ask(R"({"command":"getQueryLog"})");
    EXPECT_EQ(log.dump(), R"({"command":"getQueryLog","items":[{"blocked":true,"id":1,"ms":1.25,"name":"ads.example.com",)"
                          R"("rcode":"NOERROR","reasons":["family","Europe"],"road":"filtered","time":1781006400123,)"
                          R"("type":"AAAA"}],"more":false})");

    const auto day = ask(R"({"command":"getHistory","range":"day"})");
    EXPECT_EQ(day["range"], "day");
    ASSERT_TRUE(day["buckets"].is_array());
    // Summing over the buckets shows that the single query is counted once, not in two
    // neighbouring buckets.
    std::uint64_t total = 0;
    for (const auto& b : day["buckets"]) {
        EXPECT_EQ(b.size(), 4u) << b.dump();
        total += b["total"].get<std::uint64_t>();
        // One query with two reasons adds one to each of them, so reason counts may add up to more
        // than the blocked count.
        if (b["blocked"] == 1) EXPECT_EQ(b["reasons"], (json{{"Europe", 1}, {"family", 1}}));
    }
    EXPECT_EQ(total, 1u);
    // The number of buckets follows from the range, not from the data: one stored row still gives
    // 7 or 30, and 30 even while the retention is 7 days.
    EXPECT_EQ(ask(R"({"command":"getHistory","range":"week"})")["buckets"].size(), 7u);
    EXPECT_EQ(ask(R"({"command":"getHistory","range":"month"})")["buckets"].size(), 30u);

    EXPECT_EQ(ask(R"({"command":"getTopNames","range":"day","blocked":true,"limit":100})").dump(),
              R"({"command":"getTopNames","items":[{"count":1,"name":"ads.example.com"}]})");
    EXPECT_EQ(ask(R"({"command":"getHistorySettings"})").dump(), R"({"command":"getHistorySettings","days":7})");
    EXPECT_EQ(ask(R"({"command":"setHistorySettings","days":30})").dump(), R"({"command":"setHistorySettings","days":30})");
    EXPECT_EQ(m_settings.days, 30);

    // A search longer than any name, an id that never was, paging past the end.
    EXPECT_EQ(ask(R"({"command":"getQueryLog","search":")" + std::string(10'000, 'x') + R"("})").dump(),
              R"({"command":"getQueryLog","items":[],"more":false})");
    // 500 is the largest accepted limit, as 501 is among the refused cases. The unknown id lies
    // above id 1, so the row is still returned.
    EXPECT_EQ(ask(R"({"command":"getQueryLog","before":987654321,"limit":500})")["items"].size(), 1u);
    // "before" is exclusive: asking for rows before 1 leaves out row 1 itself.
    EXPECT_EQ(ask(R"({"command":"getQueryLog","before":1,"limit":1})")["items"].size(), 0u);
    // The search ignores case, since the stored name is in lower case.
    EXPECT_EQ(ask(R"({"command":"getQueryLog","search":"EXAMPLE","blocked":true})")["items"].size(), 1u);

    EXPECT_EQ(ask(R"({"command":"clearHistory"})").dump(), R"({"cleared":true,"command":"clearHistory"})");
    EXPECT_EQ(ask(R"({"command":"getQueryLog"})")["items"].size(), 0u);
    EXPECT_EQ(ParseRequest(R"({"command":"clearHistory"})").kind, uicommunicator::CommandKind::History);
    EXPECT_EQ(ParseRequest(R"({"command":"setHistorySettings","days":1})").kind, uicommunicator::CommandKind::History);
    EXPECT_NE(ParseRequest(R"({"command":"getStatistic"})").kind, uicommunicator::CommandKind::History);
}

TEST_P(HistoryRequestRefused, AnswersAnErrorAndChangesNothing)
{
    // Has to exist before the request is made, or the log line checked at the end would be missed.
    velnord::testing::ScopedCapture capture;
    const auto reply = ask(GetParam().message);
    // Exactly "command" and "error", with no partial result beside them.
    EXPECT_EQ(reply.size(), 2u) << reply.dump();
    EXPECT_TRUE(reply["error"].is_string()) << reply.dump();
    EXPECT_EQ(reply["command"], json::parse(GetParam().message)["command"]);
    EXPECT_EQ(m_settings.days, 7);
    // Checked apart from the settings object, so a value changed in only one of the two places is
    // noticed.
    EXPECT_EQ(m_history->Days(), 7);
    EXPECT_EQ(m_history->QueryLog({})->items.size(), 1u);
    EXPECT_TRUE(capture->Contains("msg=\"refuse history command\"")) << capture->Text();
}

// Limits are tried just outside their bounds: 0 and 101 for top names, 0 and 501 for the log.
// 18446744073709551615 is 2^64-1, which fits an unsigned 64-bit integer but would turn into -1 if
// cast to a signed one. 30.0 is refused although 30 is accepted, because JSON parsing keeps it as
// a floating-point number.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryRequestRefused,
    ::testing::Values(RefusedCase{"RangeMissing", R"({"command":"getHistory"})"},
                      RefusedCase{"RangeUnknown", R"({"command":"getHistory","range":"year"})"},
                      RefusedCase{"RangeNumber", R"({"command":"getHistory","range":1})"},
                      RefusedCase{"TopLimitZero", R"({"command":"getTopNames","range":"day","limit":0})"},
                      RefusedCase{"TopLimitOver", R"({"command":"getTopNames","range":"day","limit":101})"},
                      RefusedCase{"TopBlockedText", R"({"command":"getTopNames","range":"day","blocked":"yes"})"},
                      RefusedCase{"TopRangeMissing", R"({"command":"getTopNames","limit":10})"},
                      RefusedCase{"LogLimitZero", R"({"command":"getQueryLog","limit":0})"},
                      RefusedCase{"LogLimitOver", R"({"command":"getQueryLog","limit":501})"},
                      RefusedCase{"LogLimitNegative", R"({"command":"getQueryLog","limit":-1})"},
                      RefusedCase{"LogLimitText", R"({"command":"getQueryLog","limit":"x"})"},
                      RefusedCase{"LogLimitFraction", R"({"command":"getQueryLog","limit":1.5})"},
                      RefusedCase{"LogLimitHuge", R"({"command":"getQueryLog","limit":18446744073709551615})"},
                      RefusedCase{"LogBeforeText", R"({"command":"getQueryLog","before":"x"})"},
                      RefusedCase{"LogBeforeHuge", R"({"command":"getQueryLog","before":18446744073709551615})"},
                      RefusedCase{"LogBlockedNumber", R"({"command":"getQueryLog","blocked":1})"},
                      RefusedCase{"LogSearchNumber", R"({"command":"getQueryLog","search":5})"},
                      RefusedCase{"DaysMissing", R"({"command":"setHistorySettings"})"},
                      RefusedCase{"DaysUnknown", R"({"command":"setHistorySettings","days":2})"},
                      RefusedCase{"DaysNegative", R"({"command":"setHistorySettings","days":-1})"},
                      RefusedCase{"DaysText", R"({"command":"setHistorySettings","days":"7"})"},
                      RefusedCase{"DaysFraction", R"({"command":"setHistorySettings","days":30.0})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryRequest, StrictModeGuardsWipingAndShorteningTheHistory)
{
    // The same fake is passed to HandleRequest on each ask(), so this applies to all requests
    // below.
    m_config.strict = true;
    EXPECT_EQ(ask(R"({"command":"clearHistory"})").dump(), R"({"command":"clearHistory","error":"strict mode"})");
    EXPECT_EQ(ask(R"({"command":"setHistorySettings","days":1})").dump(),
              R"({"command":"setHistorySettings","error":"strict mode"})");
    EXPECT_EQ(ask(R"({"command":"setHistorySettings","days":0})").dump(),
              R"({"command":"setHistorySettings","error":"strict mode"})");
    EXPECT_EQ(m_history->Days(), 7);
    EXPECT_EQ(m_history->QueryLog({})->items.size(), 1u);
    // Reading and keeping longer are not guarded.
    EXPECT_EQ(ask(R"({"command":"setHistorySettings","days":90})")["days"], 90);
    // Raising the retention to 90 must not drop the row. This has to run before the admin clears
    // the log.
    EXPECT_EQ(ask(R"({"command":"getQueryLog"})")["items"].size(), 1u);
    // The admin token may.
    EXPECT_EQ(ask(R"({"command":"setHistorySettings","days":1})", true)["days"], 1);
    EXPECT_EQ(ask(R"({"command":"clearHistory"})", true)["cleared"], true);
}

TEST(HistoryRequestWithoutHistory, IsRefused)
{
    velnord::testing::FakeUiConfigurator config;
    velnord::testing::FakeUiStatistic stat;
    SessionState state;
    // The trailing arguments are left out, so no history is passed.
    const auto out = HandleRequest(R"({"command":"getHistorySettings"})", state, config, stat, log::Root());
    // The raw reply ends with a newline. ask() hides this, because the JSON parser skips trailing
    // whitespace.
    EXPECT_EQ(out.reply, "{\"command\":\"getHistorySettings\",\"error\":\"the history is not available\"}\n");
}
