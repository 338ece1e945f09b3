/*
 * Exercises the control channel end to end: a real UICommunicator listens on a loopback port and
 * the tests talk to it as WebSocket clients. The io_context runs on its own thread, so a test may
 * block in a client read while the server side works. Tests send JSON commands, compare replies
 * byte for byte, then check the effect in the shared Configuration, in config.ini or in captured
 * log lines. StrictMode crosses a table of commands with the mode and the token kind. The server
 * thread must be joined before the fixture's members go away.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "configuration/configuration.h"
#include "constants/continents.h"
#include "events/events.h"
#include "fakes/capturing_sink.h"
#include "fakes/fake_ui_client.h"
#include "statistic/statistic.h"
#include "uicommunicator/uicommunicator.h"

using namespace velnord;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The control channel over the real configuration store, statistics and event bus.
class UiIntegration : public ::testing::Test {
protected:
    // Starts the thread last, once the port has been checked. If a fatal assertion fails first,
    // googletest skips the test body but still calls TearDown, which therefore tests joinable().
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velnor-ui-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids can be reused, so a directory left by an earlier run is removed; an old
        // config.ini would otherwise supply saved settings.
        fs::remove_all(m_dir);
        // A parameterised test's name holds a slash, as in
        // LoweringNeedsTheAdminToken/SwitchOff_Strict_User, so the path can gain a level and
        // create_directories has to make both.
        fs::create_directories(m_dir);
        config = configuration::Configuration::New((m_dir / "config.ini").string(), "sdns://stamp");
        auto tokens = uicommunicator::ControlTokens::Generate();
        userToken = tokens.user.Hex();
        adminToken = tokens.admin.Hex();
        // Port 0 lets the system choose a free port; LocalPort() gives the chosen one. The hex
        // texts are taken above because tokens is moved away here.
        comm = uicommunicator::UICommunicator::New(ioc, "127.0.0.1:0", *config, stat, *bus, std::move(tokens)).Value();
        comm->Run();
        ASSERT_NE(comm->LocalPort(), 0);
        m_thread = std::thread([this] { ioc.run(); });
    }

    void TearDown() override
    {
        // Dropping the guard lets run() end when it has no work, and stop() ends it even with
        // operations still pending. The join must precede the member destructors, since the thread
        // uses ioc.
        m_work.reset();
        ioc.stop();
        if (m_thread.joinable()) m_thread.join();
        fs::remove_all(m_dir);
    }

    std::string configPath() const { return (m_dir / "config.ini").string(); }
    std::string readConfigFile() const
    {
        std::ifstream in(m_dir / "config.ini");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Members are destroyed in reverse order, so the capture outlives the others and comm's
    // pointer is released before the objects handed to its New.
    velnord::testing::ScopedCapture capture;
    std::shared_ptr<configuration::Configuration> config;
    statistic::Statistic stat;
    std::shared_ptr<events::Controller> bus = events::Controller::New();
    boost::asio::io_context ioc;
    std::shared_ptr<uicommunicator::UICommunicator> comm;
    std::string userToken;
    std::string adminToken;

private:
    fs::path m_dir;
    // Keeps run() from returning while no handler is pending. It takes its executor from ioc, so
    // it must stay declared after it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work{ioc.get_executor()};
    std::thread m_thread;
};

}  // namespace

TEST_F(UiIntegration, ASettingIsSavedAndItsSubscribersRunBeforeTheReply)
{
    std::atomic<bool> applied{false};
    // The 200 ms delay gives the later check its force: a reply sent before the subscriber had
    // finished would find applied still false.
    const auto id = config->SubscribeToChanges(structs::kProtectionFields, [&](structs::ConfigFields) {
        std::this_thread::sleep_for(200ms);  // the system DNS switch takes its time
        applied = true;
    });
    velnord::testing::UiTestClient client(userToken);
    ASSERT_EQ(client.Connect(comm->LocalPort()), 101);
    ASSERT_TRUE(client.Send(R"({"command":"setState","enabled":true})"));
    EXPECT_EQ(client.Read(), "{\"command\":\"setState\",\"enabled\":true}\n");
    EXPECT_TRUE(applied.load());
    EXPECT_NE(readConfigFile().find(R"("is_enabled":true)"), std::string::npos);
    config->UnsubscribeFromChanges(id);

    stat.IncTotalRequests();
    stat.IncGeoBlock({"Europe", "EU", "continent", false});
    stat.IncExternalDNS({"*.corp", {"10.0.0.1:53", "10.0.0.2:53"}});
    ASSERT_TRUE(client.Send(R"({"command":"getStatistic"})"));
    EXPECT_EQ(
        client.Read(),
        R"({"command":"getStatistic","statistic":{"blockedByBasic":0,"blockedByCanary":0,"blockedByFamily":0,"blockedByGeo":{"Europe":1},)"
        R"("blockedByMedia":0,"blockedByUser":0,"blockedRequests":0,"processedByExtraDNS":{"*.corp -\u003e 10.0.0.1:53,10.0.0.2:53":1},)"
        R"("processedByOwnDNS":0,"totalRequests":1}})"
        "\n");
}

// The system DNS switch subscribes to protection alone: while it is busy, a change of any other
// setting is stored and answered at once.
TEST_F(UiIntegration, ASettingsReplyDoesNotWaitForAnUnrelatedSlowSubscriber)
{
    // The destructor fulfils the promise on each way out, including an early return from a failed
    // ASSERT, so a subscriber that did start is not left to its full 10 s.
    struct Release {
        std::promise<void> promise;
        ~Release() { promise.set_value(); }
    } release;
    const std::shared_future<void> released = release.promise.get_future().share();
    std::atomic<int> running{0};
    const auto id = config->SubscribeToChanges(structs::kProtectionFields, [&running, released](structs::ConfigFields) {
        ++running;
        (void)released.wait_for(10s); // bounded: the test releases it at its end
    });
    velnord::testing::UiTestClient client(userToken);
    ASSERT_EQ(client.Connect(comm->LocalPort()), 101);
    // Each pair is a request and its reply without the final newline. Reply keys come in
    // alphabetical order, and setUserLists answers with both lists: the omitted allow comes back
    // as [].
    const std::pair<std::string, std::string> exchanges[] = {
        {R"({"command":"setDohServerUrl","url":"https://doh.test/dns-query"})",
         R"({"command":"setDohServerUrl","url":"https://doh.test/dns-query"})"},
        {R"({"command":"setDNSCryptStamp","stamp":"sdns://another"})",
         R"({"command":"setDNSCryptStamp","stamp":"sdns://another"})"},
        {R"({"command":"setExtraDnsServersConfiguration","data":"[]"})",
         R"({"command":"setExtraDnsServersConfiguration","data":"[]"})"},
        {R"({"command":"setRegionsConfiguration","data":"[]"})", R"({"command":"setRegionsConfiguration","data":"[]"})"},
        {R"({"command":"setUserLists","block":["ads.test"]})",
         R"({"allow":[],"block":["ads.test"],"command":"setUserLists"})"},
        {R"({"command":"setStrictMode","enabled":true})", R"({"command":"setStrictMode","enabled":true})"},
    };
    for (const auto& [request, reply] : exchanges) {
        ASSERT_TRUE(client.Send(request));
        // The 2 s limit is well below the subscriber's 10 s, so a reply held up by it would fail
        // here.
        EXPECT_EQ(client.Read(2s), reply + "\n") << request;
    }
    // "setFilters" is never answered: the next request's reply comes after it was carried out.
    ASSERT_TRUE(client.Send(R"({"command":"setFilters","basic":true,"family":true})"));
    ASSERT_TRUE(client.Send(R"({"command":"getFilters"})"));
    EXPECT_EQ(client.Read(2s), "{\"basic\":true,\"command\":\"getFilters\",\"family\":true,\"media\":false}\n");
    // Zero means that none of these changes started the protection subscriber, not merely that the
    // replies overtook it.
    EXPECT_EQ(running.load(), 0);
    EXPECT_NE(readConfigFile().find(R"("doh_server_url":"https://doh.test/dns-query")"), std::string::npos);
    config->UnsubscribeFromChanges(id);
}

// A second, independent client implementation sees the same bytes.
TEST_F(UiIntegration, PythonWebsocketsClient)
{
    const std::string script = std::string(VELNOR_SOURCE_DIR) + "/service/tests/integration/ui_ws_client.py";
    // timeout ends a script that hangs after 60 s, and 2>&1 puts its error text into the output,
    // where a failure shows it.
    const std::string command =
        "timeout 60 /usr/bin/python3 " + script + " " + std::to_string(comm->LocalPort()) + " " + userToken + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> chunk{};
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_EQ(
        output,
        "{\"command\":\"getState\",\"enabled\":false}\n"
        "{\"basic\":true,\"command\":\"getFilters\",\"family\":true,\"media\":false}\n"
        "{\"command\":\"setDohServerUrl\",\"url\":\"https://x.test/?a=\\u003c1\\u003e\\u0026b\"}\n"
        "{\"command\":\"getDNSCryptStamp\",\"stamp\":\"sdns://stamp\"}\n"
        R"({"command":"setExtraDnsServersConfiguration","data":"[{\"domain\":\"*.corp\",\"dns_servers\":[\"10.0.0.1:53\"]}]"})"
        "\n"
        R"({"command":"getStatistic","statistic":{"blockedByBasic":0,"blockedByCanary":0,"blockedByFamily":0,"blockedByGeo":{},"blockedByMedia":0,"blockedByUser":0,)"
        R"("blockedRequests":0,"processedByExtraDNS":{},"processedByOwnDNS":0,"totalRequests":0}})"
        "\n"
        "refused 403\n");
    EXPECT_TRUE(capture->Contains(R"(msg="upgrade connection" module=UICommunicator error="request origin not allowed: http://page.example")"));
}

namespace {

struct StrictCase {
    const char* name;
    std::string request;
    // True if the request lowers protection from the baseline set in the test, so that strict mode
    // refuses it to the user's token.
    bool lowers;
    // The setting the request changes, as text, and its value once the request is carried out.
    std::function<std::string(const configuration::Configuration&)> view;
    std::string after;
};

std::string onOff(bool on)
{
    return on ? "on" : "off";
}

// Joins Basic, Family and Media in that order without a separator: {true, false, false} gives
// onoffoff.
std::string filtersView(const configuration::Configuration& c)
{
    const auto f = c.Filters();
    return onOff(f.Basic) + onOff(f.Family) + onOff(f.Media);
}

// Gives an empty text when no regions are stored. Unchecked entries do not show: Europe checked
// and Asia unchecked gives "Europe;".
std::string continentsView(const configuration::Configuration& c)
{
    const auto regions = c.RegionsConfiguration();
    std::string names;
    if (regions)
        for (const auto& name : constants::Continents(*regions))
            names += name + ";";
    return names;
}

// Allowed names stand before the bar and blocked ones after it, each followed by a semicolon; the
// baseline reads "|old.test;".
std::string listsView(const configuration::Configuration& c)
{
    const auto lists = c.UserLists();
    std::string text;
    for (const auto& name : lists->Allow)
        text += name + ";";
    text += "|";
    for (const auto& name : lists->Block)
        text += name + ";";
    return text;
}

// Dumps the list to text first, because data carries JSON inside a JSON string.
std::string regionsRequest(const std::vector<std::string>& blocked)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& name : blocked)
        list.push_back({{"name", name}, {"abbreviation", name.substr(0, 2)}, {"type", "continent"}, {"checked", true}});
    // The unchecked Africa is in each request and must not turn up in the result: a request for
    // Asia is expected to leave "Asia;" alone.
    list.push_back({{"name", "Africa"}, {"abbreviation", "AF"}, {"type", "continent"}, {"checked", false}});
    return nlohmann::json({{"command", "setRegionsConfiguration"}, {"data", list.dump()}}).dump();
}

// Every setting command, sent with the user's or the admin token while strict mode is on or off.
class StrictMode : public UiIntegration,
                   public ::testing::WithParamInterface<std::tuple<StrictCase, bool /*strict*/, bool /*admin*/>> {};

} // namespace

// While strict mode is on, a change that lowers protection needs the admin token: with the user's
// it changes nothing and gets exactly {"command":<same>,"error":"strict mode"}. Raising protection,
// and anything with strict mode off, needs no more than the user's token.
TEST_P(StrictMode, LoweringNeedsTheAdminToken)
{
    const auto& [c, strict, admin] = GetParam();
    // The baseline is written straight to the store, so tokens play no part in it. One filter, one
    // continent and one blocked name are active, so a request can both raise and lower each of
    // these settings.
    config->SetEnabled(true);
    config->SetFilters({true, false, false});
    config->SetRegionsConfiguration({{"Europe", "EU", "continent", true}, {"Asia", "AS", "continent", false}});
    (void)config->SetUserLists(std::vector<std::string>{}, std::vector<std::string>{"old.test"});
    config->SetStrictMode(strict);
    const std::string before = c.view(*config);
    const std::string fileBefore = readConfigFile();

    velnord::testing::UiTestClient client(admin ? adminToken : userToken);
    ASSERT_EQ(client.Connect(comm->LocalPort()), 101);
    ASSERT_TRUE(client.Send(c.request));
    // Serves as a marker: setFilters gets no reply, so the answer to this second request tells
    // that the first has been dealt with.
    ASSERT_TRUE(client.Send(R"({"command":"getStrictMode"})"));
    const auto got =
        client.ReadUntil([](const std::string& m) { return m.find("getStrictMode") != std::string::npos; });
    ASSERT_FALSE(got.empty());
    // The expected value comes from the store, not from strict, because StrictOff and StrictOn may
    // have just changed the mode.
    EXPECT_EQ(got.back(), std::string(R"({"command":"getStrictMode","enabled":)") +
                              (config->StrictMode() ? "true" : "false") + "}\n");

    const std::string command = nlohmann::json::parse(c.request)["command"];
    // The one combination that is refused. Two messages must have come: the refusal and the
    // marker's answer.
    if (strict && !admin && c.lowers) {
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got.front(), R"({"command":")" + command +
                                   R"(","error":"strict mode"})"
                                   "\n");
        EXPECT_EQ(c.view(*config), before);
        EXPECT_EQ(readConfigFile(), fileBefore);
        EXPECT_TRUE(capture->Contains("lvl=warn msg=\"refuse command\" module=UICommunicator command=" + command +
                                      " error=\"strict mode\""));
    } else {
        for (const auto& message : got)
            EXPECT_EQ(message.find("strict mode"), std::string::npos) << message;
        EXPECT_EQ(c.view(*config), c.after);
    }
}

// 15 rows times two modes times two tokens make 60 tests; 10 rows lower protection, so 10 tests
// expect a refusal. A filter left out of setFilters counts as off (FilterLeftOut gives offonoff),
// whereas a list left out of setUserLists keeps its value (AllowAdded still has old.test).
INSTANTIATE_TEST_SUITE_P(
    Table, StrictMode,
    ::testing::Combine(
        ::
            testing::Values(StrictCase{"SwitchOff", R"({"command":"setState","enabled":false})", true,
                                       [](const auto& c) { return onOff(c.Enabled()); }, "off"},
                            StrictCase{"SwitchOn", R"({"command":"setState","enabled":true})", false,
                                       [](const auto& c) { return onOff(c.Enabled()); }, "on"},
                            StrictCase{"MoreFilters",
                                       R"({"command":"setFilters","basic":true,"family":true,"media":true})", false,
                                       filtersView, "ononon"},
                            StrictCase{"FilterLeftOut", R"({"command":"setFilters","family":true})", true, filtersView,
                                       "offonoff"},
                            StrictCase{"MoreContinents", regionsRequest({"Europe", "Asia"}), false, continentsView,
                                       "Europe;Asia;"},
                            StrictCase{"ContinentRemoved", regionsRequest({"Asia"}), true, continentsView, "Asia;"},
                            StrictCase{
                                "SplitDnsRule", R"({"command":"setExtraDnsServersConfiguration","data":"[{\"domain\":\"*.corp\",\"dns_servers\":[\"10.0.0.1\"]}]"})",
                                true,
                                [](const auto& c) {
                                    const auto list = c.ExtraDnsServersConfiguration();
                                    return std::to_string(list ? list->size() : 0);
                                },
                                "1"},
                            StrictCase{"Stamp", R"({"command":"setDNSCryptStamp","stamp":"sdns://other"})", true,
                                       [](const auto& c) { return c.DNSCryptStamp(); }, "sdns://other"},
                            StrictCase{"DohUrl",
                                       R"({"command":"setDohServerUrl","url":"https://other.test/dns-query"})", true,
                                       [](const auto& c) { return c.DohServerURL(); }, "https://other.test/dns-query"},
                            StrictCase{"StrictOff", R"({"command":"setStrictMode","enabled":false})", true,
                                       [](const auto& c) { return onOff(c.StrictMode()); }, "off"},
                            StrictCase{"StrictOn", R"({"command":"setStrictMode","enabled":true})", false,
                                       [](const auto& c) { return onOff(c.StrictMode()); }, "on"},
                            StrictCase{"Pause", R"({"command":"pause","seconds":300})", true,
                                       [](const auto& c) { return onOff(c.Enabled()); }, "off"},
                            StrictCase{"AllowAdded", R"({"command":"setUserLists","allow":["news.test"]})", true,
                                       listsView, "news.test;|old.test;"},
                            StrictCase{"BlockRemoved", R"({"command":"setUserLists","block":[]})", true, listsView,
                                       "|"},
                            StrictCase{"BlockAdded", R"({"command":"setUserLists","block":["old.test","ads.test"]})",
                                       false, listsView, "|old.test;ads.test;"}),
        ::testing::Bool(), ::testing::Bool()),
    [](const auto& info) {
        // googletest accepts only letters, digits and underscores in these names; one result is
        // SwitchOff_Strict_User.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Strict" : "_Normal") +
               (std::get<2>(info.param) ? "_Admin" : "_User");
    });

// Strict mode survives a restart: it is stored in config.ini.
TEST_F(UiIntegration, StrictModeIsStoredInTheConfiguration)
{
    velnord::testing::UiTestClient client(userToken);
    ASSERT_EQ(client.Connect(comm->LocalPort()), 101);
    ASSERT_TRUE(client.Send(R"({"command":"getStrictMode"})"));
    EXPECT_EQ(client.Read(), "{\"command\":\"getStrictMode\",\"enabled\":false}\n");
    ASSERT_TRUE(client.Send(R"({"command":"setStrictMode","enabled":true})"));
    EXPECT_EQ(client.Read(), "{\"command\":\"setStrictMode\",\"enabled\":true}\n");
    EXPECT_NE(readConfigFile().find(R"("strict_mode":true)"), std::string::npos);
    // A second Configuration built from the same file plays the part of the restart: it can know
    // the mode only from what was stored.
    EXPECT_TRUE(configuration::Configuration::New(configPath(), "sdns://stamp")->StrictMode());
}
