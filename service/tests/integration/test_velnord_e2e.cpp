// The real velnord binary on its built-in addresses 127.0.0.1:53 and 127.0.0.1:5353, inside a
// private network and mount namespace of this test process, with the networksetup and launchctl simulators
// on PATH. Each test copies the binary into a folder of its own, so config.ini, velnord.log and
// the launchd folder are private.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/command_runner.h"
#include "fakes/wait.h"
#include "fakes/spawn.h"

extern char** environ;

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

using Strings = std::vector<std::string>;
using Services = std::map<std::string, Strings>;

const std::string kTools = std::string(VELNOR_SOURCE_DIR) + "/tools";
const std::string kClient = std::string(VELNOR_SOURCE_DIR) + "/service/tests/integration/host_e2e_client.py";
const std::string kUrl = "ws://127.0.0.1:5353/ws";

const Services kOriginal{{"Wi-Fi", {}},
                         {"Ethernet", {"192.0.2.53", "192.0.2.54"}},
                         {"*Bluetooth PAN", {"192.0.2.99"}},
                         {"Thunderbolt Bridge", {}}};
const Services kSwitched{{"Wi-Fi", {"127.0.0.1"}},
                         {"Ethernet", {"127.0.0.1"}},
                         {"*Bluetooth PAN", {"192.0.2.99"}},
                         {"Thunderbolt Bridge", {"127.0.0.1"}}};

// Moves the whole test process into a new network namespace with only loopback and a mount
// namespace of its own (so a file bound over /etc/resolv.conf is seen by this process and its
// children alone), before any test. Without root there is none, and every test is skipped.
bool g_privateNetwork = false;

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (::geteuid() != 0) return;
        ASSERT_EQ(::unshare(CLONE_NEWNET | CLONE_NEWNS), 0) << "unshare: " << std::strerror(errno);
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        // A set-user-ID velnord refuses a world-writable folder above it: here /tmp is root's alone.
        ASSERT_EQ(::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        // A velnord built with another default backend than networksetup switches only this copy.
        const std::string copy =
            (fs::temp_directory_path() / ("velnor-e2e-resolv-" + std::to_string(::getpid()))).string();
        std::ofstream(copy) << "nameserver 192.0.2.53\n";
        if (fs::exists("/etc/resolv.conf"))
            ASSERT_EQ(::mount(copy.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        if (fs::is_directory("/run/dbus"))
            ASSERT_EQ(::mount("tmpfs", "/run/dbus", "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
        velnord::platform::PosixCommandRunner runner;
        auto out = runner.Run("ip", {"link", "set", "lo", "up"});
        ASSERT_TRUE(out && out->exitStatus == 0);
        g_privateNetwork = true;
    }
};
const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    return velnord::testing::WaitUntil(done, limit, 20ms);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Services parseServices(const std::string& text)
{
    Services out;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return {{"<unparsable>", {text}}};
    for (const auto& [name, dns] : json.items()) out[name] = dns.get<Strings>();
    return out;
}

class VelnordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_privateNetwork) GTEST_SKIP() << "needs root for a private network namespace";
        m_dir = fs::temp_directory_path() / ("velnor-e2e-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "LaunchDaemons");
        fs::copy_file(VELNORD_BINARY, m_dir / "velnord");
        m_env = {{"PATH", kTools + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
                 {"VELNOR_NETWORKSETUP_STATE", (m_dir / "networksetup.json").string()},
                 {"VELNOR_LAUNCHCTL_STATE", (m_dir / "launchctl.json").string()},
                 {"VELNOR_LAUNCHD_DIR", (m_dir / "LaunchDaemons").string()},
                 {"VELNOR_TOKEN_FILE", (m_dir / "control.token").string()}};
    }
    void TearDown() override
    {
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (m_dir.empty()) return;  // skipped
        if (!HasFailure()) fs::remove_all(m_dir);
        else std::cerr << "kept " << m_dir << " for inspection\n";
    }

    void writeConfig(const std::string& json) const { std::ofstream(m_dir / "config.ini") << json; }

    // Starts a program with the test's environment (plus `extra`); its output goes to `log`.
    pid_t spawn(const Strings& argv, const std::string& log, const std::map<std::string, std::string>& extra = {})
    {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos && entry.rfind("VELNOR_", 0) != 0) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : m_env) env[k] = v;
        for (const auto& [k, v] : extra) env[k] = v;
        std::vector<std::string> envList;
        for (const auto& [k, v] : env) envList.push_back(k + "=" + v);
        const pid_t pid = velnord::testing::SpawnWithOutput(argv, envList, (m_dir / log).string(), true);
        EXPECT_NE(pid, -1) << argv[0];
        if (pid != -1) m_children.push_back(pid);
        return pid;
    }
    pid_t startVelnord(const Strings& args = {}, const std::map<std::string, std::string>& extra = {})
    {
        Strings argv{(m_dir / "velnord").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(argv, "stdout.log", extra);
    }
    // Waits for the exit of a child; -1 when it did not end in time (it is then killed).
    int waitExit(pid_t pid, std::chrono::milliseconds limit = 15s)
    {
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
        std::erase(m_children, pid);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int stopWith(pid_t pid, int sig)
    {
        ::kill(pid, sig);
        return waitExit(pid);
    }
    // Runs a program to its end (bounded) and returns its output.
    std::string runToEnd(const Strings& argv, const std::map<std::string, std::string>& extra = {})
    {
        const std::string log = "run-" + std::to_string(m_runs++) + ".log";
        const pid_t pid = spawn(argv, log, extra);
        EXPECT_GE(waitExit(pid, 30s), 0) << argv[0] << " did not end";
        return readFile(m_dir / log);
    }
    std::string velnordLog() const { return readFile(m_dir / "velnord.log"); }
    std::string stdoutLog() const { return readFile(m_dir / "stdout.log"); }
    bool logged(const std::string& part) const { return velnordLog().find(part) != std::string::npos; }

    Services services() const
    {
        Services out;
        const auto state = nlohmann::json::parse(readFile(m_dir / "networksetup.json"), nullptr, false);
        if (!state.is_object()) return out;
        for (const auto& s : state["services"])
            out[(s["enabled"].get<bool>() ? "" : "*") + s["name"].get<std::string>()] = s["dns"].get<Strings>();
        return out;
    }
    std::size_t setCalls() const
    {
        const auto state = nlohmann::json::parse(readFile(m_dir / "networksetup.json"), nullptr, false);
        std::size_t n = 0;
        if (state.is_object())
            for (const auto& call : state["calls"]) n += call[0] == "-setdnsservers" ? 1 : 0;
        return n;
    }
    void networksetup(const Strings& args)
    {
        Strings argv{kTools + "/networksetup"};
        argv.insert(argv.end(), args.begin(), args.end());
        runToEnd(argv);
    }
    // One request over a real WebSocket: the reply, and the services as read right after it.
    std::pair<nlohmann::json, Services> command(const std::string& request)
    {
        const std::string out = runToEnd({"/usr/bin/python3", kClient, "command", kUrl, request});
        const auto nl = out.find('\n');
        return {nlohmann::json::parse(out.substr(0, nl), nullptr, false), parseServices(out.substr(nl + 1))};
    }
    void startResponder()
    {
        const pid_t pid = spawn({"/usr/bin/python3", kClient, "responder", "127.0.0.2:53"}, "responder.log");
        ASSERT_TRUE(waitUntil([&] { return readFile(m_dir / "responder.log").find("ready") != std::string::npos; }))
            << readFile(m_dir / "responder.log");
        (void)pid;
    }
    std::string query(const std::string& name, int port = 53)
    {
        return runToEnd({"/usr/bin/kdig", "+short", "+timeout=2", "+retry=0", "-p", std::to_string(port), "@127.0.0.1", name});
    }

    fs::path m_dir;
    std::map<std::string, std::string> m_env;
    std::vector<pid_t> m_children;
    int m_runs = 0;
};

const std::string kSplitRule =
    R"("extra_dns_servers_configuration":[{"domain":"*.test","dns_servers":["127.0.0.2"]}])";

TEST_F(VelnordTest, EnabledStartSwitchesBeforeTheControlChannelAcceptsAndSigtermRestoresExactly)
{
    writeConfig(R"({"is_enabled":true})");
    const pid_t pid = startVelnord();
    const std::string atFirstConnect = runToEnd({"/usr/bin/python3", kClient, "first-connect", kUrl});
    EXPECT_EQ(parseServices(atFirstConnect), kSwitched);
    EXPECT_TRUE(fs::exists(m_dir / "dns_backup.json"));
    EXPECT_EQ(fs::status(m_dir / "dns_backup.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    EXPECT_EQ(services(), kOriginal);
    EXPECT_FALSE(fs::exists(m_dir / "dns_backup.json"));
    // The log names the sites the machine visits: root's alone.
    EXPECT_EQ(fs::status(m_dir / "velnord.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THAT(velnordLog(), HasSubstr("lvl=info msg=\"run as program\" command=\"\""));
    EXPECT_THAT(velnordLog(), HasSubstr("lvl=info msg=stop module=program"));
    EXPECT_THAT(readFile(m_dir / "config.ini"), Not(HasSubstr("\"is_enabled\":false")));
}

TEST_F(VelnordTest, SetStateSwitchesBeforeItsReply)
{
    const pid_t pid = startVelnord();
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    EXPECT_EQ(setCalls(), 0u);  // disabled: no service touched

    auto [on, servicesAtOn] = command(R"({"command":"setState","enabled":true})");
    EXPECT_EQ(on, nlohmann::json::parse(R"({"command":"setState","enabled":true})"));
    EXPECT_EQ(servicesAtOn, kSwitched);
    auto [off, servicesAtOff] = command(R"({"command":"setState","enabled":false})");
    EXPECT_EQ(off, nlohmann::json::parse(R"({"command":"setState","enabled":false})"));
    EXPECT_EQ(servicesAtOff, kOriginal);
    EXPECT_EQ(stopWith(pid, SIGINT), 0);
    EXPECT_EQ(services(), kOriginal);
}

// networksetup may take seconds: while one connection's setState waits for it, another
// connection's getState is answered at once (still off: protection counts as on once the switch
// worked); the setState still replies only after its switch.
TEST_F(VelnordTest, SlowNetworksetupDoesNotHoldUpOtherConnections)
{
    const pid_t pid = startVelnord({}, {{"VELNOR_NETWORKSETUP_DELAY", "0.6"}});
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    const pid_t slow =
        spawn({"/usr/bin/python3", kClient, "command", kUrl, R"({"command":"setState","enabled":true})"}, "set.log");
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"turn on\" module=network_configurator"); }));
    const auto start = std::chrono::steady_clock::now();
    auto [state, servicesMeanwhile] = command(R"({"command":"getState"})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(state, nlohmann::json::parse(R"({"command":"getState","enabled":false})"));
    EXPECT_NE(servicesMeanwhile, kSwitched); // the switch is still under way

    EXPECT_EQ(waitExit(slow, 30s), 0);
    const std::string out = readFile(m_dir / "set.log");
    const auto nl = out.find('\n');
    EXPECT_EQ(nlohmann::json::parse(out.substr(0, nl), nullptr, false),
              nlohmann::json::parse(R"({"command":"setState","enabled":true})"));
    EXPECT_EQ(parseServices(out.substr(nl + 1)), kSwitched); // replied after the switch
    EXPECT_EQ(command(R"({"command":"getState"})").first,
              nlohmann::json::parse(R"({"command":"getState","enabled":true})"));
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
}

// With eleven network services and each networksetup change taking 0.3 s, a whole switch-on takes
// 3.3 s and a whole switch-off as long. SIGTERM early in the switch-on ends it at its next call and
// gives back only the few services it had changed; it never waits for the rest of the run.
TEST_F(VelnordTest, SigtermDuringASlowSwitchStopsWithoutWaitingForTheRestOfIt)
{
    for (int i = 0; i < 8; ++i) {
        const std::string name = "USB LAN " + std::to_string(i);
        networksetup({"-createnetworkservice", name, name});
        networksetup({"-setdnsservers", name, "192.0.2." + std::to_string(100 + i)});
    }
    const Services original = services();
    const pid_t pid = startVelnord({"run", "--dns-backend", "networksetup"}, {{"VELNOR_NETWORKSETUP_DELAY", "0.3"}});
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    spawn({"/usr/bin/python3", kClient, "command", kUrl, R"({"command":"setState","enabled":true})"}, "set.log");
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"turn on\" module=network_configurator"); }));
    std::this_thread::sleep_for(700ms); // two or three services switched
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 2500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(services(), original);
    EXPECT_TRUE(logged("error=cancelled")) << velnordLog();
}

// /etc/resolv.conf bound over by a file of the test, as in a container: "on" writes it in place
// (renaming over a mount point fails with EBUSY), kill -9 leaves it on, the next start gives the
// exact bytes back, and SIGTERM does too.
TEST_F(VelnordTest, ResolvConfBackendSwitchesTheBoundFileAndRestoresItByteForByte)
{
    const std::string original =
        "# generated by a DHCP client\nnameserver 192.0.2.1\nsearch corp.test\noptions edns0\n";
    const fs::path bound = m_dir / "resolv.conf";
    std::ofstream(bound) << original;
    ASSERT_EQ(::mount(bound.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    struct Unbind {
        ~Unbind() { ::umount2("/etc/resolv.conf", MNT_DETACH); }
    } unbind;
    writeConfig(R"({"is_enabled":true})");
    const Strings args{"run", "--dns-backend", "resolv.conf"};

    pid_t pid = startVelnord(args);
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"run configurator\""); })) << stdoutLog();
    const std::string on = readFile("/etc/resolv.conf");
    EXPECT_THAT(on, HasSubstr("search corp.test\noptions edns0\nnameserver 127.0.0.1\n"));
    EXPECT_THAT(on, Not(HasSubstr("192.0.2.1")));
    EXPECT_EQ(stopWith(pid, SIGKILL), 128 + SIGKILL);
    EXPECT_EQ(readFile("/etc/resolv.conf"), on);

    // The next start puts the saved bytes back before it switches again.
    pid = startVelnord(args);
    ASSERT_TRUE(waitUntil([&] {
        return velnordLog().find("msg=\"run configurator\"") != velnordLog().rfind("msg=\"run configurator\"");
    }));
    EXPECT_TRUE(logged("msg=\"restore dns backup\"")) << velnordLog();
    EXPECT_EQ(readFile("/etc/resolv.conf"), on);
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    EXPECT_EQ(readFile("/etc/resolv.conf"), original);
    EXPECT_EQ(readFile(bound), original);
    EXPECT_FALSE(fs::exists(m_dir / "dns_backup.json"));
}

// A read-only /etc/resolv.conf (a read-only bind, as with chattr +i or a read-only container
// root): "setState" true is answered "enabled" false with the reason, getState stays false and the
// reason is logged once while the switch is retried every second. Once the file is writable the
// retry switches, and the state reads true.
TEST_F(VelnordTest, ReadOnlyResolvConfIsReportedNotTakenAndRetriedUntilWritable)
{
    const std::string original = "nameserver 192.0.2.1\n";
    const fs::path bound = m_dir / "resolv.conf";
    std::ofstream(bound) << original;
    ASSERT_EQ(::mount(bound.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    struct Unbind {
        ~Unbind() { ::umount2("/etc/resolv.conf", MNT_DETACH); }
    } unbind;
    ASSERT_EQ(::mount(nullptr, "/etc/resolv.conf", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const pid_t pid = startVelnord({"run", "--dns-backend", "resolv.conf"});
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    const auto ask = [&](const Strings& args) {
        Strings argv{kTools + "/velnorctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return nlohmann::json::parse(runToEnd(argv), nullptr, false);
    };

    const auto reply = ask({"setState", "on"});
    EXPECT_EQ(reply["command"], "setState") << reply;
    EXPECT_EQ(reply["enabled"], false) << reply;
    ASSERT_TRUE(reply.contains("error") && reply["error"].is_string()) << reply;
    EXPECT_THAT(reply["error"].get<std::string>(), HasSubstr("Read-only file system"));
    EXPECT_EQ(ask({"getState"}), nlohmann::json::parse(R"({"command":"getState","enabled":false})"));
    EXPECT_EQ(readFile("/etc/resolv.conf"), original);
    std::this_thread::sleep_for(2500ms); // two retries at least
    const std::string log = velnordLog();
    std::size_t failures = 0;
    for (auto at = log.find("lvl=eror msg=\"turn on\""); at != std::string::npos;
         at = log.find("lvl=eror msg=\"turn on\"", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1u) << log;
    EXPECT_EQ(ask({"getState"})["enabled"], false);

    ASSERT_EQ(::mount(nullptr, "/etc/resolv.conf", nullptr, MS_REMOUNT | MS_BIND, nullptr), 0) << std::strerror(errno);
    EXPECT_TRUE(waitUntil([&] { return logged("msg=\"network turned on\""); }, 5s)) << velnordLog();
    EXPECT_THAT(readFile("/etc/resolv.conf"), HasSubstr("nameserver 127.0.0.1\n"));
    EXPECT_EQ(ask({"getState"})["enabled"], true);
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    EXPECT_EQ(readFile("/etc/resolv.conf"), original);
}

TEST_F(VelnordTest, RestartAfterKillMinus9GivesTheOriginalServersBack)
{
    writeConfig(R"({"is_enabled":true})");
    pid_t pid = startVelnord();
    ASSERT_TRUE(waitUntil([&] { return services() == kSwitched && logged("msg=\"run configurator\""); }));
    EXPECT_EQ(stopWith(pid, SIGKILL), 128 + SIGKILL);
    EXPECT_EQ(services(), kSwitched);  // nothing could be undone

    pid = startVelnord();
    ASSERT_TRUE(waitUntil([&] { return velnordLog().find("msg=\"run configurator\"") != velnordLog().rfind("msg=\"run configurator\""); }));
    EXPECT_EQ(services(), kSwitched);
    auto [off, servicesAtOff] = command(R"({"command":"setState","enabled":false})");
    EXPECT_EQ(servicesAtOff, kOriginal);
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    EXPECT_EQ(services(), kOriginal);
}

// A pause survives kill -9: the restarted service keeps protection off and switches it back on
// when the pause ends, with no client connected.
TEST_F(VelnordTest, PauseOutlivesKillMinus9AndEndsWithoutAnyClient)
{
    writeConfig(R"({"is_enabled":true})");
    pid_t pid = startVelnord();
    ASSERT_TRUE(waitUntil([&] { return services() == kSwitched && logged("msg=\"run configurator\""); }));
    auto [paused, servicesAtPause] = command(R"({"command":"pause","seconds":4})");
    ASSERT_TRUE(paused.contains("until")) << paused;
    EXPECT_EQ(servicesAtPause, kOriginal);  // switched back before the reply
    EXPECT_EQ(command(R"({"command":"getState"})").first, nlohmann::json::parse(R"({"command":"getState","enabled":false})"));
    EXPECT_EQ(command(R"({"command":"getPause"})").first["until"], paused["until"]);
    EXPECT_EQ(stopWith(pid, SIGKILL), 128 + SIGKILL);

    pid = startVelnord();
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); }));
    EXPECT_EQ(services(), kOriginal);
    EXPECT_TRUE(waitUntil([&] { return services() == kSwitched; }, 10s));
    EXPECT_GE(std::time(nullptr), paused["until"].get<std::time_t>());
    EXPECT_EQ(command(R"({"command":"getPause"})").first["until"], 0);
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    EXPECT_EQ(services(), kOriginal);
}

// A pause sent while another connection's setState waits for a slow networksetup runs after it,
// and wins: protection ends up paused.
TEST_F(VelnordTest, PauseDuringARunningSetStateIsSerialisedNotLost)
{
    const pid_t pid = startVelnord({}, {{"VELNOR_NETWORKSETUP_DELAY", "0.5"}});
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    const pid_t slow =
        spawn({"/usr/bin/python3", kClient, "command", kUrl, R"({"command":"setState","enabled":true})"}, "set.log");
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"turn on\" module=network_configurator"); }));
    auto [paused, servicesAtPause] = command(R"({"command":"pause","seconds":600})");
    EXPECT_EQ(waitExit(slow, 30s), 0);
    ASSERT_TRUE(paused.contains("until")) << paused;
    EXPECT_EQ(servicesAtPause, kOriginal);
    EXPECT_EQ(services(), kOriginal);
    EXPECT_EQ(command(R"({"command":"getState"})").first, nlohmann::json::parse(R"({"command":"getState","enabled":false})"));
    EXPECT_THAT(readFile(m_dir / "config.ini"), HasSubstr("\"paused_until\":" + paused["until"].dump()));
    // setState true ends the pause at once.
    auto [on, servicesAtOn] = command(R"({"command":"setState","enabled":true})");
    EXPECT_EQ(servicesAtOn, kSwitched);
    EXPECT_THAT(readFile(m_dir / "config.ini"), HasSubstr("\"paused_until\":0"));
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
}

TEST_F(VelnordTest, ServiceAddedWhileOnIsSwitchedWithinTheCheckPeriodAndRestored)
{
    writeConfig(R"({"is_enabled":true})");
    const pid_t pid = startVelnord();
    ASSERT_TRUE(waitUntil([&] { return services() == kSwitched; }));
    networksetup({"-createnetworkservice", "iPhone USB", "iPhone USB"});
    networksetup({"-setdnsservers", "iPhone USB", "192.0.2.80", "2001:db8::80"});
    EXPECT_TRUE(waitUntil([&] { return services()["iPhone USB"] == Strings{"127.0.0.1"}; }, 25s));
    EXPECT_TRUE(logged("lvl=info msg=\"network configuration has been changed\" module=network_configurator"));
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    auto expected = kOriginal;
    expected["iPhone USB"] = {"192.0.2.80", "2001:db8::80"};
    EXPECT_EQ(services(), expected);
}

// SIGTERM stops receiving but lets a query in flight finish: its late answer still reaches the
// client before velnord ends.
TEST_F(VelnordTest, SigtermLetsAQueryInFlightFinish)
{
    writeConfig("{" + kSplitRule + "}");
    startResponder();
    const pid_t pid = startVelnord();
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    const pid_t dig =
        spawn({"/usr/bin/kdig", "+short", "+timeout=3", "+retry=0", "@127.0.0.1", "slow.example.test"}, "dig.log");
    ASSERT_TRUE(waitUntil([&] { return readFile(m_dir / "responder.log").find("slow query") != std::string::npos; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms); // it waited for the answer ...
    EXPECT_EQ(waitExit(dig), 0);
    EXPECT_EQ(readFile(m_dir / "dig.log"), "192.0.2.1\n"); // ... and sent it
}

TEST_F(VelnordTest, BusyDnsAddressStopsStartWithoutTouchingAnyService)
{
    writeConfig(R"({"is_enabled":true})");
    asio::io_context ioc;
    asio::ip::udp::socket taken(ioc, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 53));
    const pid_t pid = startVelnord();
    EXPECT_EQ(waitExit(pid), 1); // launchd and the application see the failed start
    EXPECT_THAT(velnordLog(), HasSubstr("lvl=crit msg=\"run application\" error="));
    EXPECT_FALSE(fs::exists(m_dir / "networksetup.json"));  // networksetup never ran
}

TEST_F(VelnordTest, BusyControlPortLeavesDnsAnswering)
{
    writeConfig(R"({"is_enabled":true,)" + kSplitRule + "}");
    asio::io_context ioc;
    asio::ip::tcp::acceptor taken(ioc, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 5353));
    startResponder();
    const pid_t pid = startVelnord();
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    EXPECT_TRUE(logged("lvl=eror msg=\"create websocket\" module=UICommunicator"));
    EXPECT_EQ(query("www.example.test"), "192.0.2.1\n");
    EXPECT_EQ(services(), kSwitched);
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    EXPECT_EQ(services(), kOriginal);
}

class DebugSwitch : public VelnordTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DebugSwitch, DebugRecordsReachFileAndStdoutOnlyInDebugMode)
{
    writeConfig("{" + kSplitRule + "}");
    startResponder();
    std::map<std::string, std::string> env;
    if (GetParam()) env["VELNOR_DEBUG"] = "true";
    const pid_t pid = startVelnord({}, env);
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    EXPECT_EQ(query("debug.test"), "192.0.2.1\n");
    EXPECT_TRUE(waitUntil([&] { return logged("msg=resolve"); }));
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    const std::string line = "lvl=dbug msg=\"dns query\" module=proxy domains=[debug.test]";
    EXPECT_EQ(velnordLog().find(line) != std::string::npos, GetParam()) << velnordLog();
    EXPECT_EQ(stdoutLog().find(line) != std::string::npos, GetParam()) << stdoutLog();
}

INSTANTIATE_TEST_SUITE_P(Modes, DebugSwitch, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "debug" : "normal"; });

TEST_F(VelnordTest, RunCommandTakesItsAddressesFromFlagsAndEnvironment)
{
    writeConfig("{" + kSplitRule + "}");
    startResponder();
    const pid_t pid = startVelnord({"run", "-ui-listen-address", "127.0.0.1:5301"},
                                   {{"VELNOR_SERVICE_LISTEN_ADDRESS", "127.0.0.1:5300"}});
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    EXPECT_TRUE(logged("msg=\"run configurator\" module=UICommunicator address=127.0.0.1:5301"));
    EXPECT_EQ(query("flags.test", 5300), "192.0.2.1\n");
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
}

// On Linux the system service is a systemd unit. Where systemd does not run the system (no
// /run/systemd/system, hidden here by an empty tmpfs), the control commands end with a clear error
// and exit status 1, and no unit is written.
TEST_F(VelnordTest, WithoutSystemdTheControlCommandsFailClearly)
{
    const bool hide = fs::exists("/run/systemd");
    if (hide) ASSERT_EQ(::mount("tmpfs", "/run/systemd", "tmpfs", 0, nullptr), 0) << std::strerror(errno);
    struct Unmount {
        bool hidden;
        ~Unmount()
        {
            if (hidden) ::umount2("/run/systemd", MNT_DETACH);
        }
    } unmount{hide};
    fs::create_directories(m_dir / "systemd");
    const std::map<std::string, std::string> env{{"VELNOR_LAUNCHD_DIR", ""},
                                                 {"VELNOR_SYSTEMD_DIR", (m_dir / "systemd").string()}};
    for (const char* action : {"install", "start", "uninstall"})
        EXPECT_EQ(waitExit(spawn({(m_dir / "velnord").string(), action}, "control.log", env)), 1) << action;
    EXPECT_THAT(readFile(m_dir / "control.log"),
                HasSubstr("error=\"Failed to install Velnor Service: systemd is not running on this system (no "
                          "/run/systemd/system)"));
    EXPECT_TRUE(fs::is_empty(m_dir / "systemd"));
}

TEST_F(VelnordTest, LaunchdCommands)
{
    const std::string velnord = (m_dir / "velnord").string();
    const std::string plist = (m_dir / "LaunchDaemons" / "velnord.plist").string();
    std::string out = runToEnd({velnord, "install"});
    EXPECT_THAT(out, HasSubstr("lvl=info msg=\"run as service\" command=install"));
    EXPECT_THAT(readFile(plist), HasSubstr("<array>\n\t\t<string>" + velnord + "</string>\n\t</array>"));

    out = runToEnd({velnord, "install"});
    EXPECT_THAT(out, HasSubstr("lvl=crit msg=\"run application\" error=\"Failed to install Velnor Service: Init already exists: " +
                               plist + "\""));

    // "run" with an address still installs a definition without arguments; here it starts it.
    out = runToEnd({velnord, "run", "--listen-address", "127.0.0.1:5300", "--command", "start"});
    EXPECT_THAT(readFile(m_dir / "launchctl.json"), HasSubstr(plist));
    out = runToEnd({velnord, "run", "-command", "reload"});
    EXPECT_THAT(out, HasSubstr("lvl=crit msg=\"run application\" error=\"Unknown action reload\""));
    runToEnd({velnord, "uninstall"});
    EXPECT_FALSE(fs::exists(plist));
    const auto calls = nlohmann::json::parse(readFile(m_dir / "launchctl.json"))["calls"];
    EXPECT_EQ(calls, nlohmann::json::parse(R"([["load",")" + plist + R"("],["unload",")" + plist + R"("]])"));
}

// Set-user-ID root and started by another user (as the desktop application does): any argument
// is refused (none of the stamp, cache size, debug records or addresses can be chosen); the
// caller's PATH, environment defaults and the launchd test folder are ignored, so the simulators
// cannot stand in for the tools. control.token belongs to that user alone, admin.token to root.
TEST_F(VelnordTest, SetUserIdRunTakesNoArgumentsAndUsesOnlyTheSystemToolsAndFolders)
{
    const std::string velnord = (m_dir / "velnord").string();
    fs::permissions(velnord, fs::perms::set_uid, fs::perm_options::add);
    const Strings asNobody{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", velnord};
    for (const Strings& args : {Strings{"install"}, Strings{"--debug"}, Strings{"run", "--cache-size", "4000000000"},
                                Strings{"run", "--default-dns-crypt-stamp", "sdns://x"},
                                Strings{"run", "--listen-address", "127.0.0.2:53"}}) {
        Strings argv = asNobody;
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_THAT(runToEnd(argv), HasSubstr("velnord: refuse arguments: a set-user-ID velnord started by another "
                                              "user takes none"))
            << args.front();
    }
    EXPECT_FALSE(fs::exists(m_dir / "velnord.log"));

    // The environment chooses nothing: the control channel stays on its built-in address.
    const pid_t pid =
        spawn(asNobody, "stdout.log",
              {{"VELNOR_UI_LISTEN_ADDRESS", "0.0.0.0:5353"}, {"VELNOR_SERVICE_LISTEN_ADDRESS", "0.0.0.0:5300"}});
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    EXPECT_TRUE(logged("msg=\"run configurator\" module=UICommunicator address=127.0.0.1:5353"));
    EXPECT_TRUE(logged("msg=\"Listening for DNS queries\" module=proxy address=127.0.0.1:53"));
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "control.token").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getpwnam("nobody")->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    ASSERT_EQ(::stat((m_dir / "admin.token").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);

    writeConfig(R"({"is_enabled":true})");
    EXPECT_THAT(runToEnd(asNobody), HasSubstr("lvl=crit msg=\"run application\" error=\"get interfaces: exec: "));
    EXPECT_FALSE(fs::exists(m_dir / "networksetup.json"));
    EXPECT_FALSE(fs::exists(m_dir / "launchctl.json"));
    EXPECT_TRUE(fs::is_empty(m_dir / "LaunchDaemons"));
}

// Started by root, the token is for root and the administrators: a client run as another user
// cannot read it and is refused (HTTP 401) without a reply, log line or event; root's client
// works, and with the admin token root may lower protection in strict mode.
TEST_F(VelnordTest, OnlyTheStartingUsersClientGetsIn)
{
    writeConfig(R"({"strict_mode":true})");
    const pid_t pid = startVelnord();
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    const Strings asNobody{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    Strings stranger = asNobody;
    stranger.insert(stranger.end(),
                    {"/usr/bin/python3", kClient, "command", kUrl, R"({"command":"setState","enabled":true})"});
    EXPECT_EQ(runToEnd(stranger), "refused 401\n");
    EXPECT_TRUE(waitUntil([&] { return logged("msg=\"refuse control connection\""); }));
    EXPECT_EQ(setCalls(), 0u);

    auto [on, servicesAtOn] = command(R"({"command":"setState","enabled":true})");
    EXPECT_EQ(on, nlohmann::json::parse(R"({"command":"setState","enabled":true})"));
    auto [refused, servicesAtRefusal] = command(R"({"command":"setState","enabled":false})");
    EXPECT_EQ(refused, nlohmann::json::parse(R"({"command":"setState","error":"strict mode"})"));
    EXPECT_EQ(servicesAtRefusal, kSwitched);
    const std::string off =
        runToEnd({"/usr/bin/python3", kClient, "command", kUrl, R"({"command":"setState","enabled":false})"},
                 {{"VELNOR_TOKEN_FILE", (m_dir / "admin.token").string()}});
    EXPECT_EQ(nlohmann::json::parse(off.substr(0, off.find('\n'))),
              nlohmann::json::parse(R"({"command":"setState","enabled":false})"));
    EXPECT_EQ(services(), kOriginal);
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
}

// A set-user-ID velnord hard-linked into another user's folder refuses to run there: that user's
// config.ini is not read, and a log file hard-linked to a root-owned file is not touched. The same
// copy in root's folders is refused when one folder above it is writable by its group or is a
// sticky folder anyone may write.
TEST_F(VelnordTest, FilesBesideAHardLinkedCopyAreNotTrusted)
{
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const fs::path theirs = m_dir / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::permissions(m_dir / "velnord", fs::perms::set_uid, fs::perm_options::add);
    fs::create_hard_link(m_dir / "velnord", theirs / "velnord");
    const fs::path rootFile = m_dir / "root-owned";
    std::ofstream(rootFile) << "root's\n";
    fs::permissions(rootFile, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_hard_link(rootFile, theirs / "velnord.log");
    std::ofstream(theirs / "config.ini") << R"({"is_enabled":true,"dns_crypt_stamp":"sdns://theirs"})";
    ASSERT_EQ(::chown((theirs / "config.ini").c_str(), nobody->pw_uid, nobody->pw_gid), 0);

    const Strings asNobody{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                           (theirs / "velnord").string()};
    EXPECT_THAT(runToEnd(asNobody),
                HasSubstr("velnord: refuse to run set-user-ID from this folder (only root may "
                          "write it and the folders above it): " +
                          theirs.string() + ": owned by user " + std::to_string(nobody->pw_uid) + ", not root"));
    EXPECT_EQ(readFile(rootFile), "root's\n");
    EXPECT_EQ(fs::status(rootFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::exists(theirs / "config.ini"));
    EXPECT_FALSE(fs::exists(theirs / "control.token"));
    EXPECT_EQ(setCalls(), 0u);

    // Root's own folder, below one its group may write, then below a sticky folder anyone may write.
    const fs::path shared = m_dir / "shared";
    fs::create_directories(shared / "bin");
    fs::create_hard_link(m_dir / "velnord", shared / "bin" / "velnord");
    Strings fromShared = asNobody;
    fromShared.back() = (shared / "bin" / "velnord").string();
    for (const auto& [mode, why] : {std::pair{fs::perms(0775), ": writable by its group"},
                                    std::pair{fs::perms(01777), ": writable by everyone (sticky)"}}) {
        fs::permissions(shared, mode);
        EXPECT_THAT(runToEnd(fromShared), HasSubstr(shared.string() + why));
        EXPECT_FALSE(fs::exists(shared / "bin" / "control.token"));
    }
}

namespace {

// The errno of kill(pid, SIGTERM) sent by the user `uid` (0: delivered).
int killAs(uid_t uid, gid_t gid, pid_t pid)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(255);
        ::_exit(::kill(pid, SIGTERM) == 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The "Uid:" or "Gid:" line of /proc/<pid>/status: real, effective, saved and file system ID.
std::string idsOf(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

} // namespace

// Started set-user-ID by another user, velnord is root through and through: that user's signal is
// refused (EPERM), so only the control channel can end it. Its "stop" (velnorctl stop, with the
// user's token) is taken outside strict mode: the reply, then exit 0. In strict mode it is refused
// and the service runs on; root's SIGTERM still ends it.
TEST_F(VelnordTest, SetUserIdStartIsRootThroughAndThroughAndStopsOnlyThroughTheChannel)
{
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string velnord = (m_dir / "velnord").string();
    fs::permissions(velnord, fs::perms::set_uid, fs::perm_options::add);
    const Strings asNobody{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    Strings start = asNobody;
    start.push_back(velnord);
    Strings stop = asNobody;
    stop.insert(stop.end(), {kTools + "/velnorctl", "--token", (m_dir / "control.token").string(), "stop"});

    for (const bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict mode" : "no strict mode");
        writeConfig(strict ? R"({"strict_mode":true})" : "{}");
        fs::remove(m_dir / "velnord.log");
        const pid_t pid = spawn(start, "stdout.log");
        ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
        EXPECT_EQ(idsOf(pid, "Uid"), "\t0\t0\t0\t0");
        EXPECT_EQ(idsOf(pid, "Gid"), "\t0\t0\t0\t0");
        EXPECT_EQ(idsOf(pid, "Groups").find_first_not_of("\t "), std::string::npos) << idsOf(pid, "Groups");
        EXPECT_EQ(killAs(nobody->pw_uid, nobody->pw_gid, pid), EPERM);
        // The user's token is still the starting user's own.
        struct stat st {};
        ASSERT_EQ(::stat((m_dir / "control.token").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody->pw_uid);

        const std::string reply = runToEnd(stop);
        if (strict) {
            EXPECT_EQ(nlohmann::json::parse(reply, nullptr, false),
                      nlohmann::json::parse(R"({"command":"stop","error":"strict mode"})"))
                << reply;
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "velnord ended";
            EXPECT_EQ(stopWith(pid, SIGTERM), 0);
        } else {
            EXPECT_EQ(nlohmann::json::parse(reply, nullptr, false), nlohmann::json::parse(R"({"command":"stop"})"))
                << reply;
            EXPECT_EQ(waitExit(pid), 0);
            EXPECT_TRUE(logged("msg=\"stop requested\" module=UICommunicator"));
            EXPECT_TRUE(logged("msg=stop module=program"));
        }
    }
}

// "stop" over the control channel ends velnord as SIGTERM does: the system DNS is given back first.
TEST_F(VelnordTest, StopCommandRestoresTheSystemDnsAndExitsZero)
{
    writeConfig(R"({"is_enabled":true})");
    const pid_t pid = startVelnord();
    ASSERT_EQ(parseServices(runToEnd({"/usr/bin/python3", kClient, "first-connect", kUrl})), kSwitched);
    auto [reply, servicesAtReply] = command(R"({"command":"stop"})");
    EXPECT_EQ(reply, nlohmann::json::parse(R"({"command":"stop"})"));
    EXPECT_EQ(waitExit(pid), 0);
    EXPECT_EQ(services(), kOriginal);
    EXPECT_FALSE(fs::exists(m_dir / "dns_backup.json"));
}

TEST_F(VelnordTest, HelpAndUsageErrorsStartNothing)
{
    const std::string velnord = (m_dir / "velnord").string();
    EXPECT_THAT(runToEnd({velnord, "--help"}), HasSubstr("Usage: Velnor Service"));
    const std::string usage = runToEnd({velnord, "run", "--no-such-flag"});
    EXPECT_THAT(usage, HasSubstr("Service command [start, stop, restart, install, uninstall]"));
    EXPECT_THAT(usage, HasSubstr("Set listen address for incoming DNS requests"));
    EXPECT_FALSE(fs::exists(m_dir / "velnord.log"));
}

// A query flood fills more than the 10 MiB bound: the log is rotated to velnord.log.1, both files
// stay private and under the bound, and every line in them is whole.
TEST_F(VelnordTest, LogRotatesUnderAQueryFlood)
{
    const pid_t pid = startVelnord();
    ASSERT_TRUE(waitUntil([&] { return logged("msg=\"Listening for DNS queries\""); })) << stdoutLog();
    const fs::path rotated = m_dir / "velnord.log.1";
    for (int round = 0; round < 8 && !fs::exists(rotated); ++round)
        runToEnd({"/usr/bin/python3", kClient, "flood", "127.0.0.1:53", "20000"});
    EXPECT_TRUE(waitUntil([&] { return fs::exists(rotated); }, 10s));
    EXPECT_EQ(stopWith(pid, SIGTERM), 0);
    const fs::path log = m_dir / "velnord.log";
    for (const fs::path& file : {rotated, log}) {
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << file;
        EXPECT_LE(fs::file_size(file), 10u * 1024 * 1024) << file;
        const std::string text = readFile(file);
        ASSERT_FALSE(text.empty()) << file;
        EXPECT_EQ(text.back(), '\n') << file;
        std::istringstream lines(text);
        std::string line;
        std::size_t bad = 0;
        while (std::getline(lines, line))
            if (line.rfind("t=", 0) != 0 || line.find(" lvl=") == std::string::npos) ++bad;
        EXPECT_EQ(bad, 0u) << file;
    }
}

class UnusableLogFile : public VelnordTest, public ::testing::WithParamInterface<std::string> {};

// A folder, a FIFO (which once hung the start in open() for ever) or a link where the log file
// belongs: the start fails at once with a non-zero exit status and touches nothing.
TEST_P(UnusableLogFile, StopsStartUpWithAFailureStatus)
{
    const fs::path log = m_dir / "velnord.log";
    if (GetParam() == "folder") fs::create_directory(log);
    if (GetParam() == "fifo") ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    if (GetParam() == "link") {
        std::ofstream(m_dir / "elsewhere") << "";
        fs::create_symlink(m_dir / "elsewhere", log);
    }
    const pid_t pid = startVelnord();
    EXPECT_EQ(waitExit(pid, 5s), 1);
    EXPECT_THAT(stdoutLog(), HasSubstr("open log file: open " + log.string()));
    EXPECT_FALSE(fs::exists(m_dir / "networksetup.json"));
    if (GetParam() == "link") EXPECT_EQ(readFile(m_dir / "elsewhere"), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnusableLogFile, ::testing::Values("folder", "fifo", "link"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
