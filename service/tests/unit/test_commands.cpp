// The list of control commands against the dispatcher that carries them out and the clients that
// name them.
#include "uicommunicator/commands.h" // first: the list stands alone

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_ui_configurator.h"
#include "uicommunicator/request.h"

using namespace velnord;
using velnord::uicommunicator::CommandKind;
using velnord::uicommunicator::kCommands;

namespace {

std::string readSource(const std::string& path)
{
    std::ifstream in(std::string(VELNOR_SOURCE_DIR) + "/" + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The help section of tools/velnorctl: one line per command, "*" marking the strict-guarded ones.
std::string velnorctlSection()
{
    std::string text = "Control commands (* in strict mode needs --admin when it lowers protection):\n";
    for (const auto& c : kCommands) {
        std::string name(c.name);
        name.resize(32, ' ');
        text += std::string(c.strictGuarded ? "* " : "  ") + name + std::string(c.help) + "\n";
    }
    return text;
}

} // namespace

// Clients (the application's tests among them) include the list as it is: it must not pull in the
// service's headers or libraries.
TEST(Commands, TheListNeedsOnlyTheStandardLibrary)
{
    const std::string header = readSource("service/internal/uicommunicator/commands.h");
    ASSERT_FALSE(header.empty());
    const std::regex include(R"(^\s*#\s*include\s*(\S+))");
    std::istringstream lines(header);
    int includes = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        ++includes;
        EXPECT_EQ(m[1].str().front(), '<') << line;
    }
    EXPECT_GT(includes, 0);
}

TEST(Commands, NamesAreUniqueAndEachHasOneShortLineOfHelp)
{
    std::set<std::string_view> names;
    for (const auto& c : kCommands) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_FALSE(c.help.empty()) << c.name;
        EXPECT_EQ(c.help.find('\n'), std::string_view::npos) << c.name;
        EXPECT_LE(c.help.size(), 80u) << c.name;
        EXPECT_EQ(uicommunicator::FindCommand(c.name), &c);
    }
    EXPECT_EQ(uicommunicator::FindCommand("GETSTATE"), nullptr); // exact names only
}

// Each command's kind is what its handler does, so that it runs where it must: a request of every
// command (one each, the sample table must name them all) either changes a setting (Setting, on
// the setter thread), needs the history (History, on the history thread), starts or ends pushes
// (Subscription), or only answers (Read).
TEST(Commands, EachKindIsWhatItsHandlerDoes)
{
    const std::map<std::string, nlohmann::json> samples{
        {"getState", {}},
        {"setState", {{"enabled", true}}},
        {"getFilters", {}},
        {"setFilters", {{"basic", true}}},
        {"getStatistic", {}},
        {"getNetworkLogin", {}},
        {"getExtraDnsServersConfiguration", {}},
        {"setExtraDnsServersConfiguration", {{"data", "[]"}}},
        {"getRegionsConfiguration", {}},
        {"setRegionsConfiguration", {{"data", "[]"}}},
        {"getDohServerUrl", {}},
        {"setDohServerUrl", {{"url", "https://other.test/dns-query"}}},
        {"getDNSCryptStamp", {}},
        {"setDNSCryptStamp", {{"stamp", "sdns://other"}}},
        {"getStrictMode", {}},
        {"setStrictMode", {{"enabled", true}}},
        {"getUserLists", {}},
        {"setUserLists", {{"block", {"ads.test"}}}},
        {"getRecentlyBlocked", {}},
        {"clearRecentlyBlocked", {}},
        {"pause", {{"seconds", 60}}},
        {"getPause", {}},
        {"stop", {}},
        {"subscribeLog", {}},
        {"unsubscribeLog", {}},
        {"subscribeEvents", {}},
        {"unsubscribeEvents", {}},
        {"getHistory", {{"range", "day"}}},
        {"getTopNames", {{"range", "week"}}},
        {"getQueryLog", {}},
        {"getHistorySettings", {}},
        {"setHistorySettings", {{"days", 30}}},
        {"clearHistory", {}},
    };
    EXPECT_EQ(samples.size(), kCommands.size());
    for (const auto& c : kCommands) {
        const std::string name(c.name);
        const auto sample = samples.find(name);
        ASSERT_NE(sample, samples.end()) << name << " has no sample request";
        nlohmann::json request = sample->second.is_null() ? nlohmann::json::object() : sample->second;
        request["command"] = name;
        const std::string message = request.dump();

        velnord::testing::FakeUiConfigurator config;
        config.enabled = true;
        velnord::testing::FakeUiStatistic stat;
        stat.recent = {{"a.test", 1, 1700000000, {"user"}}};
        uicommunicator::detail::SessionState state;
        const auto logger = log::Root().New({"module", "UICommunicator"});
        const auto out = uicommunicator::detail::HandleRequest(message, state, config, stat, logger);
        ASSERT_EQ(out.end, uicommunicator::detail::End::No) << name << ": " << out.error;

        const bool changedSetting = config.sets.load() > 0 || config.strict;
        const bool noHistory =
            out.reply == R"({"command":")" + name + R"(","error":"the history is not available"})" "\n";
        const bool subscription = out.action != uicommunicator::detail::Action::None &&
                                  out.action != uicommunicator::detail::Action::Stop;
        EXPECT_EQ(changedSetting, c.kind == CommandKind::Setting) << name;
        EXPECT_EQ(noHistory, c.kind == CommandKind::History) << name << ": " << out.reply;
        EXPECT_EQ(subscription, c.kind == CommandKind::Subscription) << name;
        if (c.kind == CommandKind::Read) {
            EXPECT_FALSE(out.reply.empty()) << name;
            EXPECT_EQ(stat.recent.size(), 1u) << name;
        }
        EXPECT_EQ(uicommunicator::detail::ParseRequest(message).kind, c.kind) << name;
    }
}

// tools/velnorctl lists every command with its help in the form velnorctlSection() writes, and
// sends no command the service does not know.
TEST(Commands, VelnorctlHelpListsEveryCommandAndSendsNoOther)
{
    const std::string tool = readSource("tools/velnorctl");
    ASSERT_FALSE(tool.empty());
    const std::string section = velnorctlSection();
    EXPECT_NE(tool.find(section), std::string::npos) << "tools/velnorctl should hold, in its help:\n" << section;

    const std::regex sent(R"re(("command":\s*|follow\(channel,\s*)"(\w+)")re");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(tool.begin(), tool.end(), sent); it != std::sregex_iterator(); ++it)
        names.insert((*it)[2].str());
    EXPECT_GT(names.size(), 10u);
    for (const auto& name : names) EXPECT_NE(uicommunicator::FindCommand(name), nullptr) << name;
}
