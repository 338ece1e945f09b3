/*
 * Exercises the command line of the service inside the test process: argument spelling, help
 * texts, usage errors and what a caller without root may do. Arguments go into RunApplication as
 * plain strings and its output comes back through two string streams, so each test compares text
 * and exit code without starting a process. NormaliseArguments and CheckUnprivilegedCaller are
 * also called directly, with tables of cases, because their results are easier to pin down there
 * than in printed help. The tests share no state, so they can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/run/run.h"

using namespace velnord;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Strings = std::vector<std::string>;

struct NormaliseCase {
    const char* name;
    Strings in;
    Strings out;
};

class Normalise : public ::testing::TestWithParam<NormaliseCase> {};

// The table fixes these rules: a known long name gains its missing hyphen (-debug becomes
// --debug), and a short one loses the extra (--d becomes -d). A short flag with a value turns into
// the long form, so -d=false becomes --debug=false. Unknown names such as -x and -dd stay as they
// are, as does a flag's value (-1 after --listen-address), and nothing after a bare -- is touched.
TEST_P(Normalise, AcceptsOneOrTwoHyphens)
{
    EXPECT_EQ(run::NormaliseArguments(GetParam().in), GetParam().out);
}

// The last argument names each test after its case; GoogleTest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Normalise,
    ::testing::Values(
        NormaliseCase{"long_with_one", {"-debug", "run", "-listen-address", "127.0.0.1:5300"},
                      {"--debug", "run", "--listen-address", "127.0.0.1:5300"}},
        NormaliseCase{"long_with_value", {"run", "-command=install", "--ui-listen-address=x"},
                      {"run", "--command=install", "--ui-listen-address=x"}},
        NormaliseCase{"short_with_two", {"--d", "--h"}, {"-d", "-h"}},
        NormaliseCase{"cache_size", {"run", "-cache-size=0"}, {"run", "--cache-size=0"}},
        NormaliseCase{"short_with_value", {"-d=false", "--d=true"}, {"--debug=false", "--debug=true"}},
        NormaliseCase{"unknown_and_values_untouched", {"-x", "-dd", "run", "--listen-address", "-1"},
                      {"-x", "-dd", "run", "--listen-address", "-1"}},
        NormaliseCase{"after_double_hyphen", {"--", "-debug"}, {"--", "-debug"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Expects exit code 0, which holds for usage errors too, since UsageError goes through here. The
// first argument must be the program name. Passing callerIsRoot as true keeps the limits for other
// callers out of these tests.
std::pair<std::string, std::string> runApp(const Strings& args)
{
    std::ostringstream out, err;
    EXPECT_EQ(run::RunApplication(args, out, err, /*callerIsRoot=*/true), 0);
    return {out.str(), err.str()};
}

TEST(CommandLine, HelpListsTheCommandsInOrder)
{
    const auto [out, err] = runApp({"velnord", "--help"});
    EXPECT_THAT(out, HasSubstr("Velnor Service"));
    EXPECT_THAT(out, HasSubstr("VELNOR_DEBUG"));
    EXPECT_THAT(out, HasSubstr("run --dns-backend networksetup|resolv.conf|resolved|auto (default " +
                               run::DefaultGlobalConfig().dnsBackend + ")"));
    // The line break, two spaces and trailing space tie the match to the start of a command's help
    // line, so "start" is not found inside "restart". The alias o is there because some compilers
    // refuse to capture a structured binding directly.
    const auto pos = [&, &o = out](const std::string& word) { return o.find("\n  " + word + " "); };
    EXPECT_LT(pos("run"), pos("start"));
    EXPECT_LT(pos("start"), pos("stop"));
    EXPECT_LT(pos("stop"), pos("restart"));
    EXPECT_LT(pos("restart"), pos("install"));
    EXPECT_LT(pos("install"), pos("uninstall"));
    // A missing command gives npos, the largest value, which fails as the left side of a
    // comparison above. The last command stands only on the right, where npos would pass, so it
    // needs its own check.
    EXPECT_NE(pos("uninstall"), std::string::npos);
}

TEST(CommandLine, RunHelpShowsFlagsDefaultsAndUsageTexts)
{
    const auto [out, err] = runApp({"velnord", "run", "-h"});
    for (const char* text : {"Run the application",
                             "--ui-listen-address",
                             "127.0.0.1:5353",
                             "VELNOR_UI_LISTEN_ADDRESS",
                             "Set listen address for communication with UI",
                             "--listen-address",
                             "127.0.0.1:53",
                             "VELNOR_SERVICE_LISTEN_ADDRESS",
                             "Set listen address for incoming DNS requests",
                             "--default-dns-crypt-stamp",
                             "VELNOR_DEFAULT_DNS_CRYPT_STAMP",
                             "Set default DNS Crypt stamp",
                             "--cache-size",
                             "10000",
                             "VELNOR_CACHE_SIZE",
                             "Set the number of DNS answers kept in memory (0 switches the cache off)",
                             "--dns-backend",
                             "networksetup,resolv.conf,resolved,auto",
                             "--command",
                             "Service command [start, stop, restart, install, uninstall]"})
        EXPECT_THAT(out, HasSubstr(text));
}

class UsageError : public ::testing::TestWithParam<Strings> {};

// Whatever the mistake, the help goes to the output stream and the complaint to the error stream.
// The line searched for belongs to the help of run, and it is expected even when the arguments
// name no command or name install.
TEST_P(UsageError, PrintsTheHelpOfRun)
{
    const auto [out, err] = runApp(GetParam());
    EXPECT_THAT(out, HasSubstr("Service command [start, stop, restart, install, uninstall]"));
    EXPECT_THAT(err, HasSubstr("Incorrect Usage"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageError,
                         ::testing::Values(Strings{"velnord", "-bogus"}, Strings{"velnord", "frobnicate"},
                                           Strings{"velnord", "run", "--listen-address"},
                                           Strings{"velnord", "run", "--nope=1"}, Strings{"velnord", "start", "stop"},
                                           Strings{"velnord", "run", "--cache-size=lots"},
                                           Strings{"velnord", "run", "--dns-backend=ifconfig"},
                                           Strings{"velnord", "install", "--command=x"}));

TEST(CommandLine, HelpDescribesEveryCommandInALine)
{
    const auto [out, err] = runApp({"velnord", "--help"});
    // Walks the real list of control actions, so a newly added one without a usage text fails
    // here. The run command is not in that list and is checked separately below.
    for (const auto& action : platform::ControlActions()) {
        const auto usage = run::ControlActionUsage(action);
        EXPECT_FALSE(usage.empty()) << action;
        EXPECT_THAT(out, HasSubstr(usage));
    }
    EXPECT_THAT(out, HasSubstr("Run the application"));
}

struct CallerCase {
    const char* name;
    std::string command;
    std::string uiAddress;
    std::string dnsAddress;
    const char* refusal; // empty: allowed
    // The default initializer lets a case leave this field out and test its addresses or command
    // with the backend the service would use anyway.
    std::string dnsBackend = run::DefaultGlobalConfig().dnsBackend;
};

class UnprivilegedCaller : public ::testing::TestWithParam<CallerCase> {};

// A set-user-ID velnord started by another user: no launchd control, listeners on loopback only.
TEST_P(UnprivilegedCaller, GetsOnlyLoopbackListenersAndNoLaunchdControl)
{
    const auto& c = GetParam();
    // The values are positional: UI address first, then DNS address. Both are strings, so swapping
    // them would still compile.
    run::GlobalConfig cfg{c.uiAddress, c.dnsAddress, "sdns://x"};
    cfg.dnsBackend = c.dnsBackend;
    const auto st = run::CheckUnprivilegedCaller(c.command, cfg);
    if (std::string(c.refusal).empty()) {
        EXPECT_TRUE(st) << st.GetError().Text();
    } else {
        ASSERT_FALSE(st);
        EXPECT_THAT(st.GetError().Text(), HasSubstr(c.refusal));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnprivilegedCaller,
    ::testing::Values(
        CallerCase{"built_in", "", "127.0.0.1:5353", "127.0.0.1:53", ""},
        CallerCase{"loopback_ports", "", "127.0.0.1:6000", "127.0.0.2:5300", ""},
        CallerCase{"ipv6_loopback", "", "[::1]:5353", "[::1]:53", ""},
        CallerCase{"ui_on_every_address", "", "0.0.0.0:5353", "127.0.0.1:53", "refuse ui listen address 0.0.0.0:5353"},
        CallerCase{"ui_on_lan", "", "192.168.1.2:5353", "127.0.0.1:53", "only loopback addresses unless run by root"},
        CallerCase{"dns_unspecified_host", "", "127.0.0.1:5353", ":53", "refuse listen address :53"},
        CallerCase{"dns_by_name", "", "127.0.0.1:5353", "localhost:53", "refuse listen address localhost:53"},
        CallerCase{"install", "install", "127.0.0.1:5353", "127.0.0.1:53",
                   "refuse install: the service control commands need root; run: sudo velnord install"},
        CallerCase{"stop", "stop", "127.0.0.1:5353", "127.0.0.1:53", "refuse stop"},
        CallerCase{"other_dns_backend", "", "127.0.0.1:5353", "127.0.0.1:53", "refuse dns backend",
                   run::DefaultGlobalConfig().dnsBackend == "resolv.conf" ? "resolved" : "resolv.conf"}),
    [](const auto& info) { return std::string(info.param.name); });

class SetUserIdRun : public ::testing::TestWithParam<Strings> {};

// A set-user-ID velnord started by another user once let that user choose the stamp, the cache
// size, debug records and the listen address. Now it takes no argument at all; these ones end
// before any action even when the check is missing (help, a usage error, a control command).
TEST_P(SetUserIdRun, ByAnotherUserTakesNoArguments)
{
    std::ostringstream out, err;
    Strings args{"velnord"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    // The refusal exits with 1, unlike a usage error, which exits with 0.
    EXPECT_EQ(run::RunApplication(args, out, err, /*callerIsRoot=*/false, /*setUserId=*/true), 1);
    EXPECT_EQ(err.str(), "velnord: refuse arguments: a set-user-ID velnord started by another user takes none; run: "
                         "sudo velnord <arguments>\n");
    // Empty output shows that the refusal comes before argument handling: even --help prints
    // nothing.
    EXPECT_EQ(out.str(), "");
}

// A bare -- counts as an argument too, although it carries no flag or command.
INSTANTIATE_TEST_SUITE_P(Cases, SetUserIdRun,
                         ::testing::Values(Strings{"--help"}, Strings{"-d", "--help"},
                                           Strings{"run", "--cache-size", "4000000000", "--no-such-flag"},
                                           Strings{"run", "--help"}, Strings{"--"}));

TEST(CommandLine, CommandUsageIsBuiltFromTheControlActions)
{
    EXPECT_EQ(run::CommandUsage(), "Service command [start, stop, restart, install, uninstall]");
    EXPECT_EQ(run::Identity().name, "velnord");
    EXPECT_EQ(run::Identity().displayName, "Velnor Service");
}

}  // namespace
