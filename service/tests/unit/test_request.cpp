/*
 * Drives HandleRequest with raw client messages and checks the Outcome it gives back: the reply
 * line, whether the connection ends, and what the connection is asked to do. A Handler supplies
 * fake configuration and statistic objects and a session state that lives on between its calls, so
 * a later command sees what an earlier one stored. Refusals are checked from several sides, such
 * as the reply, the count of stored settings and the captured log. Further tests take the JSON
 * helpers on their own: string escaping, pushed messages and finding the end of the first value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/capturing_sink.h"
#include "fakes/fake_ui_configurator.h"
#include "uicommunicator/jsonwire.h"
#include "uicommunicator/request.h"

using namespace velnord;
using namespace velnord::uicommunicator::detail;

namespace {

// Calls HandleRequest as one client connection would. Its members keep their values from call to
// call, so a test that needs a fresh start makes a new Handler.
struct Handler {
    velnord::testing::FakeUiConfigurator config;
    velnord::testing::FakeUiStatistic stat;
    SessionState state;
    log::Logger logger = log::Root().New({"module", "UICommunicator"});

    Outcome operator()(std::string_view message) { return HandleRequest(message, state, config, stat, logger); }
};

// One message and the way it must end the connection. The name goes to gtest unchanged, so it may
// hold only letters, digits and underscores.
struct EndCase {
    const char* name;
    std::string message;
    End end;
};

class RequestEnds : public ::testing::TestWithParam<EndCase> {};

}  // namespace

// Messages that end the connection: not an object (read failure) or a key of the wrong type.
TEST_P(RequestEnds, EndsTheConnectionWithoutReplyOrChange)
{
    Handler h;
    const auto out = h(GetParam().message);
    EXPECT_EQ(out.end, GetParam().end) << out.error;
    EXPECT_FALSE(out.error.empty());
    EXPECT_TRUE(out.reply.empty());
    EXPECT_EQ(h.config.sets.load(), 0);
}

// BadMessage is for text that gives no object: broken JSON, nesting too deep, a number out of
// range even under an unused key, or a value of another kind. BadRequest is for an object in which
// a key the command reads has the wrong type, or a list command has no data. For "enabled", null
// is a wrong type.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestEnds,
    ::testing::Values(
        EndCase{"Array", R"([{"command":"getState"}])", End::BadMessage},
        EndCase{"String", R"("getState")", End::BadMessage},
        EndCase{"Number", "42", End::BadMessage},
        EndCase{"Empty", "", End::BadMessage},
        EndCase{"Blank", " \r\n\t", End::BadMessage},
        EndCase{"Truncated", R"({"command":"getSt)", End::BadMessage},
        EndCase{"BadLiteral", "nul", End::BadMessage},
        EndCase{"MissingValue", R"({"command":})", End::BadMessage},
        EndCase{"NumberOverflow", R"({"command":"getState","x":1e999})", End::BadMessage},
        EndCase{"DeepNesting", std::string(R"({"command":"getState","x":)") + std::string(200, '[') + std::string(200, ']') + "}",
                End::BadMessage},
        EndCase{"DeepNestingUnclosed", std::string(100000, '{'), End::BadMessage},
        EndCase{"EnabledString", R"({"command":"setState","enabled":"true"})", End::BadRequest},
        EndCase{"EnabledNull", R"({"command":"setState","enabled":null})", End::BadRequest},
        EndCase{"FamilyNumber", R"({"command":"setFilters","basic":true,"family":1})", End::BadRequest},
        EndCase{"MediaObject", R"({"command":"setFilters","media":{}})", End::BadRequest},
        EndCase{"ExtraDataMissing", R"({"command":"setExtraDnsServersConfiguration"})", End::BadRequest},
        EndCase{"ExtraDataArray", R"({"command":"setExtraDnsServersConfiguration","data":[]})", End::BadRequest},
        EndCase{"RegionsDataNull", R"({"command":"setRegionsConfiguration","data":null})", End::BadRequest}),
    [](const auto& info) { return info.param.name; });

TEST(Request, FirstValueCountsAndNullIsARequestWithoutKeys)
{
    Handler h;
    EXPECT_EQ(h(R"({"command":"getState"} trailing {garbage)").reply, "{\"command\":\"getState\",\"enabled\":false}\n");
    // The setState in the second object is not carried out: the getState at the end of this test
    // still answers false.
    EXPECT_EQ(h(R"(  {"command":"getState"}{"command":"setState","enabled":true})").reply,
              "{\"command\":\"getState\",\"enabled\":false}\n");
    // None of these is an error, so the connection stays open without a reply. "nullx" reads as
    // null with ignored text after it, command names are case-sensitive, and subscribeLog is
    // answered through its action alone.
    for (const char* quiet : {"null", "nullx", R"({})", R"({"command":5})", R"({"command":"GETSTATE"})", R"({"cmd":"getState"})",
                              R"({"command":"subscribeLog"})"}) {
        const auto out = h(quiet);
        EXPECT_EQ(out.end, End::No) << quiet;
        EXPECT_TRUE(out.reply.empty()) << quiet;
    }
    // A later duplicate key wins, as in the object the client meant.
    EXPECT_EQ(h(R"({"command":"bogus","command":"getState"})").reply, "{\"command\":\"getState\",\"enabled\":false}\n");
}

// The handler is given no connection to act on, so it returns the wish in action; getState, which
// it answers itself, leaves None.
TEST(Request, SubscriptionCommandsAskTheConnectionToAct)
{
    Handler h;
    EXPECT_EQ(h(R"({"command":"subscribeLog"})").action, Action::SubscribeLog);
    EXPECT_EQ(h(R"({"command":"unsubscribeLog"})").action, Action::UnsubscribeLog);
    EXPECT_EQ(h(R"({"command":"subscribeEvents"})").action, Action::SubscribeEvents);
    EXPECT_EQ(h(R"({"command":"unsubscribeEvents"})").action, Action::UnsubscribeEvents);
    EXPECT_EQ(h(R"({"command":"getState"})").action, Action::None);
}

// "stop" is answered with its command alone and asks the connection to stop the service; in strict
// mode only the admin token's connection may, the user's gets the strict-mode refusal.
TEST(Request, StopIsAnsweredThenAskedForAndNeedsTheAdminInStrictMode)
{
    struct Case {
        bool strict;
        bool admin;
        const char* reply;
        Action action;
    };
    // Strict mode without the admin is the one refusal, and it must also leave the action at None,
    // or the service would stop after saying no.
    for (const Case& c : {Case{false, false, "{\"command\":\"stop\"}\n", Action::Stop},
                          Case{true, false, "{\"command\":\"stop\",\"error\":\"strict mode\"}\n", Action::None},
                          Case{true, true, "{\"command\":\"stop\"}\n", Action::Stop}}) {
        Handler h;
        h.config.strict = c.strict;
        h.state.admin = c.admin;
        const auto out = h(R"({"command":"stop"})");
        EXPECT_EQ(out.reply, c.reply) << c.strict << c.admin;
        EXPECT_EQ(out.action, c.action) << c.strict << c.admin;
        EXPECT_EQ(out.end, End::No);
        EXPECT_EQ(h.config.sets.load(), 0);
    }
}

// A switch that fails is never answered as done: "enabled" stays false and "error" says why.
TEST(Request, SetStateCarriesAFailedSwitchAndStoresNothing)
{
    Handler h;
    // The fake fails the switch with this text, and it must reach the client word for word.
    h.config.switchError = "switch resolv.conf: open /etc/resolv.conf: Read-only file system";
    EXPECT_EQ(h(R"({"command":"setState","enabled":true})").reply,
              "{\"command\":\"setState\",\"enabled\":false,\"error\":\"switch resolv.conf: open "
              "/etc/resolv.conf: Read-only file system\"}\n");
    EXPECT_EQ(h.config.sets.load(), 0);
    EXPECT_EQ(h(R"({"command":"getState"})").reply, "{\"command\":\"getState\",\"enabled\":false}\n");
    // The same handler succeeds once the cause is gone, so the failure before it has left nothing
    // behind.
    h.config.switchError.clear();
    EXPECT_EQ(h(R"({"command":"setState","enabled":true})").reply, "{\"command\":\"setState\",\"enabled\":true}\n");
}

TEST(Request, ListDecodingLogsAndHoldsBackEvents)
{
    velnord::testing::ScopedCapture capture;
    Handler h;
    // The list travels as text inside the data string and is decoded a second time. The outer
    // message is sound here, but "checked" must be a boolean, so the inner decoding fails.
    auto out = h(R"({"command":"setRegionsConfiguration","data":"[{\"name\":\"Europe\",\"checked\":\"yes\"}]"})");
    EXPECT_TRUE(out.reply.empty());
    // The failure is kept in the session state until a list decodes again, which resets it below.
    EXPECT_TRUE(h.state.listDecodeFailed);
    EXPECT_EQ(h.config.regions, nullptr);

    out = h(R"({"command":"setExtraDnsServersConfiguration","data":"not json"})");
    EXPECT_TRUE(out.reply.empty());
    EXPECT_TRUE(h.state.listDecodeFailed);

    out = h(R"({"command":"setRegionsConfiguration","data":"[{\"name\":\"Europe\",\"abbreviation\":\"EU\",\"type\":\"continent\",\"checked\":true}]"})");
    EXPECT_EQ(out.reply,
              R"({"command":"setRegionsConfiguration","data":"[{\"name\":\"Europe\",\"abbreviation\":\"EU\",\"type\":\"continent\",\"checked\":true}]"})"
              "\n");
    EXPECT_FALSE(h.state.listDecodeFailed);
    ASSERT_NE(h.config.regions, nullptr);
    EXPECT_EQ(h.config.regions->size(), 1u);

    // The list text must be one JSON value: trailing data fails the decode.
    out = h(R"({"command":"setExtraDnsServersConfiguration","data":"[] []"})");
    EXPECT_TRUE(out.reply.empty());
    EXPECT_TRUE(h.state.listDecodeFailed);

    const auto lines = capture->Lines();
    // A failed regions list logs two lines, the error and "set regions" with an empty list; a
    // failed server list logs only the error. With the one good regions list that makes 2 + 1 + 1
    // + 1 = 5.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "lvl=eror msg=\"unmarshal regions configuration\" module=UICommunicator error=\"json: cannot unmarshal into Region\"");
    EXPECT_EQ(lines[1], "lvl=info msg=\"set regions\" module=UICommunicator regions=[]");
    // A match of rfind at position 0 is a prefix test, which leaves the parser's own error text
    // open.
    EXPECT_EQ(lines[2].rfind("lvl=eror msg=\"unmarshal extra dns servers configuration\" module=UICommunicator error=", 0), 0u);
    EXPECT_EQ(lines[3], "lvl=info msg=\"set regions\" module=UICommunicator regions=\"[{Europe EU continent true}]\"");
    EXPECT_EQ(lines[4].rfind("lvl=eror msg=\"unmarshal extra dns servers configuration\"", 0), 0u);
}

// A split-DNS list over the bounds is refused whole: not stored and not answered, so the client
// never shows a list the service does not hold.
TEST(Request, SplitDnsListOverTheBoundsIsRefusedWithoutAReply)
{
    velnord::testing::ScopedCapture capture;
    Handler h;
    std::string rules;
    // The loop includes maxRules itself and so writes one rule too many, 257 for a bound of 256.
    // The quotes carry backslashes because the list sits inside a JSON string.
    for (std::size_t i = 0; i <= structs::ExtraDnsServersBounds{}.maxRules; ++i)
        rules += std::string(i ? "," : "") + R"({\"domain\":\"*.corp\",\"dns_servers\":[\"10.0.0.1\"]})";
    const auto out = h(R"({"command":"setExtraDnsServersConfiguration","data":"[)" + rules + R"(]"})");
    EXPECT_EQ(out.end, End::No);
    EXPECT_TRUE(out.reply.empty());
    EXPECT_EQ(h.config.sets.load(), 0);
    // The text itself decoded well; being over the bounds is a separate refusal and does not set
    // the flag.
    EXPECT_FALSE(h.state.listDecodeFailed);
    EXPECT_TRUE(capture->Contains("lvl=eror msg=\"refuse extra dns servers\" module=UICommunicator error=\"too many rules: 257 > 256\""))
        << capture->Text();
}

TEST(Request, NonStringUrlOrStampIsLoggedWithTheWholeRequest)
{
    velnord::testing::ScopedCapture capture;
    Handler h;
    // A url of the wrong type and a missing stamp are treated alike: no reply, nothing stored, and
    // a log line that quotes the request.
    EXPECT_TRUE(h(R"({"command":"setDohServerUrl","url":5})").reply.empty());
    EXPECT_TRUE(h(R"({"command":"setDNSCryptStamp"})").reply.empty());
    EXPECT_EQ(h.config.sets.load(), 0);
    EXPECT_EQ(capture->Lines(), (std::vector<std::string>{
                                    R"(lvl=eror msg="set doh server url" module=UICommunicator command="{\"command\":\"setDohServerUrl\",\"url\":5}")",
                                    R"(lvl=eror msg="set dns crypt stamp" module=UICommunicator command="{\"command\":\"setDNSCryptStamp\"}")"}));
}

// Every prefix and every single-byte corruption of a valid request either works or ends the
// connection cleanly; none throws or crashes.
TEST(Request, DamagedRequestsNeverThrow)
{
    const std::string valid =
        R"({"command":"setExtraDnsServersConfiguration","data":"[{\"domain\":\"*.corp\",\"dns_servers\":[\"10.0.0.1:53\"]}]"})";
    Handler h;
    for (std::size_t cut = 0; cut <= valid.size(); ++cut) {
        const auto out = h(std::string_view(valid).substr(0, cut));
        // The object closes with the very last byte, so each shorter prefix is incomplete JSON and
        // must end the connection; cut 0 is the empty message.
        if (cut < valid.size()) EXPECT_NE(out.end, End::No) << cut;
    }
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // These bytes break strings, escapes and brackets. 0xff never occurs in UTF-8, and 0xc3
        // starts a two-byte character that ASCII text cannot finish.
        for (char c : {'\0', '"', '\\', '{', ']', '\xff', '\xc3'}) {
            std::string damaged = valid;
            damaged[i] = c;
            // Only the absence of an exception is checked, since some damage, such as a '{' inside
            // the domain, still leaves valid JSON.
            EXPECT_NO_THROW((void)h(damaged));
        }
    }
}

TEST(Request, UserListsAreStoredInTheirNormalFormAndAMissingKeyLeavesItsList)
{
    Handler h;
    EXPECT_EQ(h(R"({"command":"getUserLists"})").reply, "{\"allow\":[],\"block\":[],\"command\":\"getUserLists\"}\n");
    // The leading "*.", the capitals and the final dot go, which turns "*.Ads.Test." into
    // "ads.test"; the second entry is then a duplicate, and three names become two.
    EXPECT_EQ(h(R"({"command":"setUserLists","block":["*.Ads.Test.","ads.test","Tracker.test"]})").reply,
              "{\"allow\":[],\"block\":[\"ads.test\",\"tracker.test\"],\"command\":\"setUserLists\"}\n");
    EXPECT_EQ(h(R"({"command":"setUserLists","allow":["good.test"]})").reply,
              "{\"allow\":[\"good.test\"],\"block\":[\"ads.test\",\"tracker.test\"],\"command\":\"setUserLists\"}\n");
    // An empty array clears its list, unlike a key that is absent.
    EXPECT_EQ(h(R"({"command":"setUserLists","allow":[],"block":[]})").reply,
              "{\"allow\":[],\"block\":[],\"command\":\"setUserLists\"}\n");
    EXPECT_EQ(h.config.sets.load(), 3);
    EXPECT_EQ(ParseRequest(R"({"command":"setUserLists","allow":[]})").kind, uicommunicator::CommandKind::Setting);
}

namespace {

// Builds a JSON array of distinct names, ["n0.test","n1.test"] for 2. As no two are equal,
// removing duplicates cannot bring the list under a limit on entries.
std::string hostileList(std::size_t entries)
{
    std::string list = "[";
    for (std::size_t i = 0; i < entries; ++i)
        list += (i ? ",\"n" : "\"n") + std::to_string(i) + ".test\"";
    return list + "]";
}

struct RefusedCase {
    const char* name;
    std::string message;
};

class RequestRefused : public ::testing::TestWithParam<RefusedCase> {};

} // namespace

// Refused whole with {"command", "error"}: nothing stored, nothing paused, the connection stays.
TEST_P(RequestRefused, AnswersWithAnErrorAndChangesNothing)
{
    velnord::testing::ScopedCapture capture;
    Handler h;
    // Needed for the pause cases: with protection off a pause is refused for that reason, whatever
    // its seconds are.
    h.config.enabled = true;
    const auto out = h(GetParam().message);
    EXPECT_EQ(out.end, End::No) << out.error;
    // With exceptions turned off, a reply that is not JSON comes back as a discarded value and
    // fails is_object below.
    const auto reply = nlohmann::json::parse(out.reply, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << out.reply;
    EXPECT_EQ(reply.size(), 2u) << out.reply;
    EXPECT_TRUE(reply["error"].is_string()) << out.reply;
    // The error stays short even for LongName, which sends a name of 10 KiB.
    EXPECT_LT(reply["error"].get<std::string>().size(), 200u);
    EXPECT_EQ(reply["command"], nlohmann::json::parse(GetParam().message)["command"]);
    EXPECT_EQ(h.config.sets.load(), 0);
    // Still the default lists, so in OneBadListRefusesBoth the valid allow list was not stored
    // either.
    EXPECT_EQ(*h.config.lists, structs::UserLists{});
    EXPECT_EQ(h.config.pausedUntil, 0);
    EXPECT_TRUE(capture->Contains("lvl=eror msg=\"refuse ")) << capture->Text();
}

// 0 and 86401 lie just outside the range of a pause; 86400 is accepted in the pause test below.
// 18446744073709551615 is 2^64 - 1, which would become -1 in a signed 64-bit integer. A block list
// of null is refused, while an absent one is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestRefused,
    ::testing::Values(
        RefusedCase{"TooManyEntries", R"({"command":"setUserLists","block":)" + hostileList(2001) + "}"},
        RefusedCase{"LongName", R"({"command":"setUserLists","allow":[")" + std::string(10 * 1024, 'a') + R"("]})"},
        RefusedCase{"ControlCharacter", R"({"command":"setUserLists","block":["ads\u0001.test"]})"},
        RefusedCase{"NonString", R"({"command":"setUserLists","block":["ads.test",5]})"},
        RefusedCase{"NestedArray", R"({"command":"setUserLists","block":[["ads.test"]]})"},
        RefusedCase{"NotAnArray", R"({"command":"setUserLists","allow":"good.test"})"},
        RefusedCase{"OneBadListRefusesBoth", R"({"command":"setUserLists","allow":["good.test"],"block":null})"},
        RefusedCase{"PauseMissing", R"({"command":"pause"})"},
        RefusedCase{"PauseZero", R"({"command":"pause","seconds":0})"},
        RefusedCase{"PauseNegative", R"({"command":"pause","seconds":-5})"},
        RefusedCase{"PauseOverADay", R"({"command":"pause","seconds":86401})"},
        RefusedCase{"PauseHuge", R"({"command":"pause","seconds":18446744073709551615})"},
        RefusedCase{"PauseFraction", R"({"command":"pause","seconds":1.5})"},
        RefusedCase{"PauseText", R"({"command":"pause","seconds":"300"})"},
        RefusedCase{"PauseBoolean", R"({"command":"pause","seconds":true})"}),
    [](const auto& info) { return info.param.name; });

TEST(Request, PauseAnswersItsEndAndRunsOffTheEventLoop)
{
    Handler h;
    EXPECT_EQ(h(R"({"command":"getPause"})").reply, "{\"command\":\"getPause\",\"until\":0}\n");
    // Protection off: nothing to pause.
    EXPECT_EQ(h(R"({"command":"pause","seconds":300})").reply,
              "{\"command\":\"pause\",\"error\":\"protection is off\"}\n");
    h.config.enabled = true;
    // The fake's time stands at 1700000000, so a full day, the longest pause, ends at 1700000000 +
    // 86400 = 1700086400.
    EXPECT_EQ(h(R"({"command":"pause","seconds":86400})").reply, "{\"command\":\"pause\",\"until\":1700086400}\n");
    // A new pause replaces the running one even when it ends sooner.
    EXPECT_EQ(h(R"({"command":"pause","seconds":300})").reply, "{\"command\":\"pause\",\"until\":1700000300}\n");
    EXPECT_EQ(h(R"({"command":"getPause"})").reply, "{\"command\":\"getPause\",\"until\":1700000300}\n");
    // Turning protection on ends the pause, and "until" goes back to 0.
    EXPECT_EQ(h(R"({"command":"setState","enabled":true})").reply, "{\"command\":\"setState\",\"enabled\":true}\n");
    EXPECT_EQ(h(R"({"command":"getPause"})").reply, "{\"command\":\"getPause\",\"until\":0}\n");
    // pause changes state and is classed as a setting, while getPause only reads.
    EXPECT_EQ(ParseRequest(R"({"command":"pause","seconds":5})").kind, uicommunicator::CommandKind::Setting);
    EXPECT_NE(ParseRequest(R"({"command":"getPause"})").kind, uicommunicator::CommandKind::Setting);
}

TEST(Request, RecentlyBlockedAndTheUserStatistic)
{
    Handler h;
    h.stat.user = 3;
    h.stat.canary = 2;
    // The initializers run name, count, last, reasons, but the reply has its keys in alphabetical
    // order; the items themselves keep the order given here.
    h.stat.recent = {{"a.test", 2, 1700000005, {"family", "Europe"}}, {"b.test", 1, 1700000001, {"user"}}};
    EXPECT_EQ(
        h(R"({"command":"getRecentlyBlocked"})").reply,
        R"({"command":"getRecentlyBlocked","items":[{"count":2,"last":1700000005,"name":"a.test","reasons":["family","Europe"]},)"
        R"({"count":1,"last":1700000001,"name":"b.test","reasons":["user"]}]})"
        "\n");
    EXPECT_EQ(h(R"({"command":"clearRecentlyBlocked"})").reply,
              "{\"command\":\"clearRecentlyBlocked\",\"items\":[]}\n");
    EXPECT_TRUE(h.stat.recent.empty());
    EXPECT_EQ(
        h(R"({"command":"getStatistic"})").reply,
        R"({"command":"getStatistic","statistic":{"blockedByBasic":0,"blockedByCanary":2,"blockedByFamily":0,"blockedByGeo":{},)"
        R"("blockedByMedia":0,"blockedByUser":3,"blockedRequests":0,"processedByExtraDNS":{},"processedByOwnDNS":0,"totalRequests":0}})"
        "\n");
}

TEST(JsonWire, StringsAreEscapedForHtmlAndInvalidUtf8IsReplaced)
{
    struct Case {
        std::string in, out;
    };
    // Control characters below 0x20 and <, > and & are escaped, 0x7f is kept. Each byte outside
    // valid UTF-8 gives one U+FFFD, so the three-byte surrogate gives three. The text with a zero
    // byte needs its explicit length, because a plain C string would end there.
    const std::vector<Case> cases{
        {"plain", R"("plain")"},
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"tab\tnl\ncr\rbs\\", R"("tab\tnl\ncr\rbs\\")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0", 4), R"("nul\u0000")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        // Escapes and multi-byte characters at either end of, and between, longer plain runs.
        {"&dbug: dns query: [module proxy domains [a.test]]>", R"("\u0026dbug: dns query: [module proxy domains [a.test]]\u003e")"},
        {"x.test.\xc3\xa9y.test.\"z.test.\xff", R"("x.test.)" "\xc3\xa9" R"(y.test.\"z.test.\ufffd")"},
    };
    for (const auto& c : cases) {
        std::string out;
        uicommunicator::detail::AppendJsonString(out, c.in);
        EXPECT_EQ(out, c.out);
        // Reading the text back shows that the HTML escapes change only the spelling; input with
        // invalid bytes comes back as SanitizeUtf8 gives it.
        EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), IsValidUtf8(c.in) ? c.in : SanitizeUtf8(c.in));
    }
}

TEST(JsonWire, PushesKeepTheEventOrderAndSortInfoKeys)
{
    // info goes in as server, query, answer and comes out sorted, while module, level, message and
    // info keep their fixed places.
    structs::Event event{"proxy", "Info", "resolve", {{"server", "a<b"}, {"query", "x.test."}, {"answer", 1}}};
    EXPECT_EQ(EventPush(event),
              R"({"command":"event","data":{"module":"proxy","level":"Info","message":"resolve","info":{"answer":1,"query":"x.test.","server":"a\u003cb"}}})"
              "\n");
    EXPECT_EQ(LogPush("info: new query: [module proxy]"), R"({"command":"logEntry","data":"info: new query: [module proxy]"})"
                                                          "\n");
}

TEST(JsonWire, FirstValueExtent)
{
    struct Case {
        std::string in;
        std::string span;  // empty: error
    };
    // A bracket inside a string closes nothing, and an escaped quote does not end the string. A
    // number stops at the first character that cannot belong to it. Nesting of 64 levels is
    // accepted, 65 is an error.
    const std::vector<Case> cases{
        {R"( {"a":"}"} rest)", R"({"a":"}"})"},
        {R"({"a":"\"}"}x)", R"({"a":"\"}"})"},
        {"[1,[2]],3", "[1,[2]]"},
        {"nullx", "null"},
        {"\"s\\\"\" x", "\"s\\\"\""},
        {"12e3,", "12e3"},
        {std::string(64, '[') + std::string(64, ']'), std::string(64, '[') + std::string(64, ']')},
        {std::string(65, '[') + std::string(65, ']'), ""},
        {R"({"a":)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto span = FirstJsonValue(c.in);
        if (c.span.empty())
            EXPECT_FALSE(span) << c.in;
        else
            EXPECT_EQ(span ? std::string(*span) : "<error>", c.span) << c.in;
    }
}

TEST(NetworkLoginRequest, ReportsTheFallbackAndItsEnd)
{
    Handler h;
    // Without a source: never active.
    EXPECT_EQ(h(R"({"command":"getNetworkLogin"})").reply,
              "{\"active\":false,\"command\":\"getNetworkLogin\",\"until\":0}\n");
    // The source reads login by reference, so the assignment further down changes what the next
    // request reports.
    uicommunicator::NetworkLoginState login{true, 1765800000};
    const uicommunicator::NetworkLoginSource source = [&login] { return login; };
    const auto ask = [&] {
        // The source is the last argument; Handler leaves it out, which is why the first request
        // above is answered as inactive.
        return HandleRequest(R"({"command":"getNetworkLogin"})", h.state, h.config, h.stat, h.logger, source);
    };
    EXPECT_EQ(ask().reply, "{\"active\":true,\"command\":\"getNetworkLogin\",\"until\":1765800000}\n");
    login = {false, 1765800000}; // a stale time is never shown
    EXPECT_EQ(ask().reply, "{\"active\":false,\"command\":\"getNetworkLogin\",\"until\":0}\n");
}
