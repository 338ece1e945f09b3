/*
 * Checks how the service manager turns control actions into a definition file and launchctl or
 * systemctl commands, without running those commands. The fixture hands its manager a runner that
 * records command lines, a program that logs start and stop, and a temporary directory that takes
 * the file. Its tests call Control or Run, then read back the file, the recorded calls and the
 * error text. The systemd fixture builds on the launchd one and adds a directory whose presence
 * stands for a running systemd.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/service_manager.h"

using namespace velnord;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

class RecordingRunner final : public platform::CommandRunner {
public:
    Result<platform::CommandOutput> Run(const std::string& program, const std::vector<std::string>& args) override
    {
        std::string joined = program;
        for (const auto& a : args) joined += " " + a;
        calls.push_back(joined);
        // rfind with position 0 can match only at the start, so this is a prefix test. An empty
        // prefix would match every command, hence the second condition: with failPrefix unset each
        // call exits with 0. With "launchctl load" set, "launchctl load x" gives 1 and "launchctl
        // unload x" gives 0.
        return platform::CommandOutput{joined.rfind(failPrefix, 0) == 0 && !failPrefix.empty() ? 1 : 0, ""};
    }
    std::vector<std::string> calls;
    std::string failPrefix;
};

class FakeProgram final : public platform::ServiceProgram {
public:
    Status Start() override
    {
        events.push_back("start");
        // The event is logged before the result is chosen, so a failed start still leaves "start"
        // in events.
        return startError.empty() ? Status::Ok() : Status(Error(startError));
    }
    Status Stop() override
    {
        events.push_back("stop");
        return Status::Ok();
    }
    std::vector<std::string> events;
    std::string startError;
};

class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velnor-launchd-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left; a stale definition
        // file would make the first launchd install fail.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The manager works on the fixture's own program and runner, so changes made to them after
    // this call, such as setting failPrefix, take effect, and the fixture must outlive the
    // manager. The ampersand in the program path exercises the XML escaping.
    platform::ServiceManager make()
    {
        return platform::ServiceManager({"velnord", "Velnor Service"}, m_program, m_runner, "/Applications/A&B/velnord",
                                        m_dir.string());
    }
    std::string plist() const { return (m_dir / "velnord.plist").string(); }

    fs::path m_dir;
    RecordingRunner m_runner;
    FakeProgram m_program;
};

TEST_F(ServiceManagerTest, InstallWritesTheDefinitionOnceAndOnlyOnce)
{
    auto manager = make();
    ASSERT_TRUE(manager.Control("install"));
    std::ifstream in(plist());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "\t<key>Label</key>\n\t<string>velnord</string>\n"
              "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>/Applications/A&amp;B/velnord</string>\n\t</array>\n"
              "\t<key>SessionCreate</key>\n\t<false/>\n"
              "\t<key>KeepAlive</key>\n\t<true/>\n"
              "\t<key>RunAtLoad</key>\n\t<false/>\n"
              "\t<key>Disabled</key>\n\t<false/>\n"
              "\t<key>StandardOutPath</key>\n\t<string>/usr/local/var/log/velnord.out.log</string>\n"
              "\t<key>StandardErrorPath</key>\n\t<string>/usr/local/var/log/velnord.err.log</string>\n"
              "</dict>\n</plist>\n");
    struct stat st {};
    ASSERT_EQ(::stat(plist().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // For launchd a second install refuses to overwrite the file, and the error names its path.
    // Neither install runs launchctl, so loading the job is left to a later start.
    const Status again = manager.Control("install");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.GetError().Text(), "Failed to install Velnor Service: Init already exists: " + plist());
    EXPECT_TRUE(m_runner.calls.empty());
}

TEST_F(ServiceManagerTest, ControlActionsRunLaunchctl)
{
    auto manager = make();
    ASSERT_TRUE(manager.Control("install"));
    for (const char* action : {"start", "stop", "restart"}) ASSERT_TRUE(manager.Control(action)) << action;
    ASSERT_TRUE(manager.Control("uninstall"));
    EXPECT_FALSE(fs::exists(plist()));
    const std::string load = "launchctl load " + plist(), unload = "launchctl unload " + plist();
    // Start gives load, stop gives unload, restart gives unload then load, and uninstall gives the
    // last unload. Install adds nothing to the list.
    EXPECT_THAT(m_runner.calls, ElementsAre(load, unload, unload, load, unload));
    EXPECT_THAT(platform::ControlActions(), ElementsAre("start", "stop", "restart", "install", "uninstall"));
}

TEST_F(ServiceManagerTest, FailuresAreWrappedWithActionAndService)
{
    auto manager = make();
    // Only load fails, so restart gets through its unload and stops at the load; the error still
    // names restart, the action asked for.
    m_runner.failPrefix = "launchctl load";
    EXPECT_EQ(manager.Control("start").GetError().Text(), "Failed to start Velnor Service: exit status 1");
    EXPECT_EQ(manager.Control("restart").GetError().Text(), "Failed to restart Velnor Service: exit status 1");
    // Nothing was installed here: the unload passes, since it does not match the prefix, and the
    // error comes from removing a file that does not exist.
    EXPECT_EQ(manager.Control("uninstall").GetError().Text(),
              "Failed to uninstall Velnor Service: remove " + plist() + ": No such file or directory");
    // An unknown action is answered without the "Failed to" wrapping, and the empty name takes the
    // same path.
    EXPECT_EQ(manager.Control("reload").GetError().Text(), "Unknown action reload");
    EXPECT_EQ(manager.Control("").GetError().Text(), "Unknown action ");
}

TEST_F(ServiceManagerTest, RunStopsTheProgramOnSigterm)
{
    // As in main: blocked before any thread starts, so only sigwait sees the signal.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    auto manager = make();
    // Run blocks until a signal arrives, so it needs its own thread, which inherits the signal
    // mask set above. The lambda holds the manager by reference, so the manager must stay alive
    // until the result is ready.
    auto result = std::async(std::launch::async, [&] { return manager.Run(); });
    for (int i = 0; i < 200 && m_program.events.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(::getpid(), SIGTERM);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_THAT(m_program.events, ElementsAre("start", "stop"));

    m_program.events.clear();
    m_program.startError = "listen udp 127.0.0.1:53: bind: address already in use";
    // This call can run on the test's own thread, since a failed start returns without waiting for
    // a signal. The start error comes back unchanged, and Stop is not called for a program that
    // did not start.
    const Status failed = manager.Run();
    EXPECT_EQ(failed.GetError().Text(), m_program.startError);
    EXPECT_THAT(m_program.events, ElementsAre("start"));
}

class SystemdTest : public ServiceManagerTest {
protected:
    // The third argument of NewSystemd is the directory that shows whether systemd runs. Passing
    // false leaves it uncreated, which gives a host without systemd.
    platform::ServiceManager makeSystemd(bool systemdRuns = true)
    {
        if (systemdRuns) fs::create_directories(m_dir / "run-systemd-system");
        return platform::ServiceManager(
            {"velnord", "Velnor Service"}, m_program, m_runner, "/usr/lib/velnor/velnord",
            platform::NewSystemd("/var/lib/velnor", m_dir.string(), (m_dir / "run-systemd-system").string()));
    }
    std::string unitPath() const { return (m_dir / "velnord.service").string(); }
    std::string unit() const
    {
        std::ifstream in(unitPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(SystemdTest, InstallWritesAnEnabledUnitAndTheActionsRunSystemctl)
{
    auto manager = makeSystemd();
    ASSERT_TRUE(manager.Control("install"));
    const std::string text = unit();
    // Each piece includes its line end, so a longer value does not match. The leading minus in
    // ReadWritePaths tells systemd to ignore the path if it is missing.
    for (const char* line : {"ExecStart=\"/usr/lib/velnor/velnord\"\n", "Restart=on-failure\n",
                             "AmbientCapabilities=CAP_NET_BIND_SERVICE\n", "ReadWritePaths=\"-/var/lib/velnor\"\n",
                             "ProtectSystem=true\n", "WantedBy=multi-user.target\n"})
        EXPECT_THAT(text, ::testing::HasSubstr(line));
    struct stat st {};
    ASSERT_EQ(::stat(unitPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    for (const char* action : {"start", "stop", "restart"})
        ASSERT_TRUE(manager.Control(action)) << action;
    ASSERT_TRUE(manager.Control("uninstall"));
    EXPECT_FALSE(fs::exists(unitPath()));
    // Install reloads systemd's view of the units before enabling the new one; uninstall stops and
    // then disables it. The list is exact, so an added, missing or reordered command fails.
    EXPECT_THAT(m_runner.calls, ElementsAre("systemctl daemon-reload", "systemctl enable velnord.service",
                                            "systemctl start velnord.service", "systemctl stop velnord.service",
                                            "systemctl restart velnord.service", "systemctl stop velnord.service",
                                            "systemctl disable velnord.service"));
}

// systemd's own checker finds nothing to say about the unit (an unknown key, a bad value or an
// unquoted path would each give a line).
TEST_F(SystemdTest, SystemdAnalyzeVerifyAcceptsTheUnit)
{
    if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "needs systemd-analyze";
    fs::create_directories(m_dir / "run-systemd-system");
    // The data path has a blank and a percent sign, which a unit file reads as a separator and the
    // start of a specifier unless they are quoted and doubled. The program is /bin/true because
    // the checker also complains about an executable that does not exist.
    platform::ServiceManager manager(
        {"velnord", "Velnor Service"}, m_program, m_runner, "/bin/true",
        platform::NewSystemd((m_dir / "data %h").string(), m_dir.string(), (m_dir / "run-systemd-system").string()));
    ASSERT_TRUE(manager.Control("install"));
    const std::string command = "/usr/bin/systemd-analyze verify '" + unitPath() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    // pclose gives the wait status, where zero means a normal exit with code 0. The output is
    // checked as well, because a warning need not change the exit code.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(output, "") << manager.Definition();
}

// A unit the user edited stays as it is through start, stop and restart; only "install" asked
// again writes it anew.
TEST_F(SystemdTest, AUnitChangedByTheUserIsKeptUntilInstallIsAskedAgain)
{
    auto manager = makeSystemd();
    ASSERT_TRUE(manager.Control("install"));
    const std::string edited = unit() + "# Environment=VELNOR_DEBUG=1\n";
    // The temporary stream is closed at the end of this statement, so the edit is in the file
    // before the next Control call.
    std::ofstream(unitPath(), std::ios::trunc) << edited;
    for (const char* action : {"start", "restart", "stop"})
        ASSERT_TRUE(manager.Control(action)) << action;
    EXPECT_EQ(unit(), edited);
    // Unlike the launchd install, which refuses when a file exists, the systemd one overwrites it
    // with Definition().
    ASSERT_TRUE(manager.Control("install"));
    EXPECT_EQ(unit(), manager.Definition());
}

TEST_F(SystemdTest, WithoutSystemdEveryActionFailsWithAClearErrorAndRunsNothing)
{
    auto manager = makeSystemd(false);
    for (const std::string action : {"install", "start", "stop", "restart", "uninstall"}) {
        const Status st = manager.Control(action);
        ASSERT_FALSE(st) << action;
        EXPECT_THAT(
            st.GetError().Text(),
            ::testing::StartsWith("Failed to " + action + " Velnor Service: systemd is not running on this system"));
    }
    EXPECT_TRUE(m_runner.calls.empty());
    EXPECT_FALSE(fs::exists(unitPath()));
}

// The variable moves the directory only when the real user id is 0, so the expected value depends
// on who runs the test. The environment belongs to the whole process, so the variable is removed
// again at the end.
TEST(LaunchDaemonsDir, TestOverrideOnlyForRealRoot)
{
    ::unsetenv("VELNOR_LAUNCHD_DIR");
    EXPECT_EQ(platform::LaunchDaemonsDir(), "/Library/LaunchDaemons");
    ::setenv("VELNOR_LAUNCHD_DIR", "/tmp/x", 1);
    EXPECT_EQ(platform::LaunchDaemonsDir(), ::getuid() == 0 ? "/tmp/x" : "/Library/LaunchDaemons");
    ::unsetenv("VELNOR_LAUNCHD_DIR");
}

}  // namespace
