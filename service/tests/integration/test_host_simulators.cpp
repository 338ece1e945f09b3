// The switcher and the service manager with the real command runner against the networksetup and
// launchctl simulators of tools/ (put first on PATH).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "dnsswitch/localnetwork.h"
#include "dnsswitch/networksetup.h"
#include "dnsswitch/switcher.h"
#include "fakes/capturing_sink.h"
#include "platform/service_manager.h"

using namespace velnord;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

// Gives each test its own folder for the simulators' state files, so the tests act through real
// child processes and check the result by reading the JSON. SetUp passes the folder and the
// changed PATH through the environment, which the spawned tools inherit. It writes no state
// itself: the first networksetup call starts from the services in m_original, so that table has to
// match the simulator's defaults.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velnor-sim-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (std::string(VELNOR_SOURCE_DIR) + "/tools:" + m_oldPath).c_str(), 1);
        ::setenv("VELNOR_NETWORKSETUP_STATE", (m_dir / "networksetup.json").c_str(), 1);
        ::setenv("VELNOR_LAUNCHCTL_STATE", (m_dir / "launchctl.json").c_str(), 1);
        ::unsetenv("VELNOR_NETWORKSETUP_FAIL");
    }
    void TearDown() override
    {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        ::unsetenv("VELNOR_NETWORKSETUP_FAIL");
        fs::remove_all(m_dir);
    }

    // Reads the file directly, so a check adds nothing to the recorded "calls". With exceptions
    // off, a missing or damaged file gives a discarded value; services() indexes the result, so a
    // simulator command has to have run before.
    nlohmann::json state(const char* file) const
    {
        std::ifstream in(m_dir / file);
        return nlohmann::json::parse(in, nullptr, false);
    }
    // Service name → servers ("*" before the name of a disabled service).
    std::map<std::string, Strings> services() const
    {
        std::map<std::string, Strings> out;
        const auto all = state("networksetup.json");
        for (const auto& s : all["services"])
            out[(s["enabled"].get<bool>() ? "" : "*") + s["name"].get<std::string>()] = s["dns"].get<Strings>();
        return out;
    }
    // A failed ASSERT returns only from this helper; the test is marked as failed but goes on.
    void networksetup(const Strings& args)
    {
        auto out = m_runner.Run("networksetup", args);
        ASSERT_TRUE(out && out->exitStatus == 0);
    }
    // With the default of ten seconds the periodic check stays out of the short tests; a test that
    // needs it passes a shorter interval.
    std::unique_ptr<dnsswitch::Network> make(std::chrono::milliseconds interval = std::chrono::seconds(10))
    {
        return dnsswitch::NewNetworkConfiguration(std::make_unique<dnsswitch::NetworkSetupBackend>(m_runner),
                                                  {interval, (m_dir / "dns_backup.json").string()});
    }

    const std::map<std::string, Strings> m_original{{"Wi-Fi", {}},
                                                    {"Ethernet", {"192.0.2.53", "192.0.2.54"}},
                                                    {"*Bluetooth PAN", {"192.0.2.99"}},
                                                    {"Thunderbolt Bridge", {}}};
    fs::path m_dir;
    std::string m_oldPath;
    platform::PosixCommandRunner m_runner;
    velnord::testing::ScopedCapture m_log;
};

TEST_F(SimulatorTest, SwitchOnAndOffRestoresEveryServiceExactly)
{
    auto network = make();
    ASSERT_TRUE(network->TurnOn());
    EXPECT_EQ(services(), (std::map<std::string, Strings>{{"Wi-Fi", {"127.0.0.1"}},
                                                          {"Ethernet", {"127.0.0.1"}},
                                                          {"*Bluetooth PAN", {"192.0.2.99"}},
                                                          {"Thunderbolt Bridge", {"127.0.0.1"}}}));
    ASSERT_TRUE(network->TurnOff());
    EXPECT_EQ(services(), m_original);
    EXPECT_EQ(state("networksetup.json")["calls"].back().get<Strings>().front(), "-setdnsservers");
}

// The service appears after TurnOn, so it is the periodic check, here every 100 ms, that has to
// switch it and remember its servers for TurnOff.
TEST_F(SimulatorTest, NewServiceWhileOnIsSwitchedAndGetsItsServersBack)
{
    auto network = make(std::chrono::milliseconds(100));
    ASSERT_TRUE(network->TurnOn());
    networksetup({"-createnetworkservice", "USB 10/100 LAN", "USB 10/100 LAN"});
    networksetup({"-setdnsservers", "USB 10/100 LAN", "2001:db8::53", "192.0.2.1"});
    // Polls for about 5 s at most (100 times 50 ms). A name not listed yet reads as an empty list,
    // since operator[] inserts one.
    for (int i = 0; i < 100 && services()["USB 10/100 LAN"] != Strings{"127.0.0.1"}; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(services()["USB 10/100 LAN"], Strings{"127.0.0.1"});
    EXPECT_TRUE(m_log->Contains("msg=\"network configuration has been changed\""));
    ASSERT_TRUE(network->TurnOff());
    auto expected = m_original;
    expected["USB 10/100 LAN"] = {"2001:db8::53", "192.0.2.1"};
    EXPECT_EQ(services(), expected);
}

// One service that cannot be set does not fail TurnOn; it is logged with the tool's exit status
// and output. Wi-Fi was never changed, so switching off with the failure removed still gives the
// original table.
TEST_F(SimulatorTest, InjectedFailureIsLoggedWithTheToolsOutput)
{
    ::setenv("VELNOR_NETWORKSETUP_FAIL", "-setdnsservers Wi-Fi", 1);
    auto network = make();
    ASSERT_TRUE(network->TurnOn());
    EXPECT_TRUE(m_log->Contains("lvl=eror msg=\"set dns configuration\" interface name=Wi-Fi ips=[127.0.0.1] "
                                "error=\"exit status 1\" output=\"simulated failure: -setdnsservers Wi-Fi 127.0.0.1\\n\""))
        << ::testing::PrintToString(m_log->Lines());
    ::unsetenv("VELNOR_NETWORKSETUP_FAIL");
    ASSERT_TRUE(network->TurnOff());
    EXPECT_EQ(services(), m_original);
}

// Twenty processes from four threads update the same state file. If two read it at once, the later
// write would lose the other's service and the count would fall below 4 + 20 = 24.
TEST_F(SimulatorTest, ConcurrentCallsAreSerialisedByTheSimulator)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string name = "svc-" + std::to_string(t) + "-" + std::to_string(i);
                (void)m_runner.Run("networksetup", {"-createnetworkservice", name, name});
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(services().size(), m_original.size() + 20);
}

TEST_F(SimulatorTest, ServiceManagerDrivesLaunchctl)
{
    struct NoProgram final : platform::ServiceProgram {
        Status Start() override { return Status::Ok(); }
        Status Stop() override { return Status::Ok(); }
    } program;
    platform::ServiceManager manager({"velnord", "Velnor Service"}, program, m_runner, "/opt/velnor/velnord",
                                     m_dir.string());
    const std::string plist = (m_dir / "velnord.plist").string();
    EXPECT_EQ(manager.Control("start").GetError().Text(), "Failed to start Velnor Service: exit status 1");  // not installed
    ASSERT_TRUE(manager.Control("install"));
    ASSERT_TRUE(manager.Control("start"));
    EXPECT_THAT(state("launchctl.json")["loaded"].get<Strings>(), ElementsAre(plist));
    ASSERT_TRUE(manager.Control("restart"));
    // Uninstall follows a restart with no stop in between, so it has to unload the job as well as
    // delete the plist.
    ASSERT_TRUE(manager.Control("uninstall"));
    EXPECT_TRUE(state("launchctl.json")["loaded"].empty());
    EXPECT_FALSE(fs::exists(plist));
}

}  // namespace

TEST_F(SimulatorTest, LocalNetworkDnsComesFromSavedServersDhcpLeasesAndSearchDomains)
{
    platform::PosixCommandRunner runner;
    // Wi-Fi: no manual servers, a DHCP lease server and a search domain; Ethernet: manual servers.
    ASSERT_EQ(std::system("networksetup -setsearchdomains Wi-Fi Corp.Example > /dev/null"), 0);
    // The command above has made the simulator write its state, so the lease server can be patched
    // into the file; services[0] is Wi-Fi.
    auto all = state("networksetup.json");
    all["services"][0]["dhcp_dns"] = Strings{"192.0.2.1"};
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Refresh runs the simulator.
    std::ofstream(m_dir / "networksetup.json") << all.dump();

    std::string saved;
    // Captured by reference, so a later change to saved is seen by the next Refresh.
    dnsswitch::LocalNetworkDiscovery discovery(runner, "networksetup", [&saved] { return saved; });
    discovery.Refresh();
    auto network = discovery.Current();
    EXPECT_THAT(network->servers, ElementsAre("192.0.2.1", "192.0.2.53", "192.0.2.54"));
    EXPECT_THAT(network->searchDomains, ElementsAre("corp.example"));

    // Protection on: the saved servers count, never our own listener.
    saved = dnsswitch::detail::encodeDnsConfig({{"Ethernet", {"198.51.100.9"}}, {"Wi-Fi", {}}});
    auto switched = dnsswitch::NewNetworkConfiguration(std::make_unique<dnsswitch::NetworkSetupBackend>(runner),
                                                       {std::chrono::hours(1), ""});
    ASSERT_TRUE(switched->TurnOn());
    discovery.Refresh();
    network = discovery.Current();
    EXPECT_THAT(network->servers, ElementsAre("192.0.2.1", "198.51.100.9"));
    ASSERT_TRUE(switched->TurnOff());
}

// A VPN's supplemental resolvers (the scutil simulator's cases, and a resolver file) become automatic
// split-DNS rules while protection is on; none while off, and damaged output gives none.
TEST_F(SimulatorTest, SupplementalResolversOfScutilAndResolverFilesWhileProtectionIsOn)
{
    platform::PosixCommandRunner runner;
    const auto folder = m_dir / "resolver";
    fs::create_directories(folder);
    std::ofstream(folder / "files.example") << "nameserver 10.7.0.9\n";
    std::ofstream(folder / "corp.example") << "nameserver 10.1.1.1\n"; // scutil's entry for it comes first

    std::string saved;
    dnsswitch::LocalNetworkDiscovery discovery(runner, "networksetup", [&saved] { return saved; });
    discovery.SetResolverFolder(folder.string());
    using Rule = structs::ExtraDnsServer;
    struct Case {
        const char* scutilCase;
        std::vector<Rule> expected;
    };
    const std::vector<Case> cases{
        {"none", {{"corp.example", {"10.1.1.1"}}, {"files.example", {"10.7.0.9"}}}},
        {"vpn", {{"corp.example", {"10.8.0.1", "10.8.0.2"}}, {"files.example", {"10.7.0.9"}}}},
        {"several",
         {{"corp.example", {"10.8.0.1"}}, {"lab.example", {"10.9.0.53", "fd00:9::53"}}, {"files.example", {"10.7.0.1"}}}},
        {"garbage", {{"corp.example", {"10.1.1.1"}}, {"files.example", {"10.7.0.9"}}}},
    };
    // No switcher runs in this test; the saved servers alone tell the discovery that protection is
    // on.
    saved = dnsswitch::detail::encodeDnsConfig({{"Wi-Fi", {}}});
    for (const auto& c : cases) {
        ::setenv("VELNOR_SCUTIL_CASE", c.scutilCase, 1);
        discovery.Refresh();
        EXPECT_EQ(discovery.Current()->supplemental, c.expected) << c.scutilCase;
    }
    // Taken while the rules are still there, to show that the generation grows when they vanish.
    const auto generation = discovery.Current()->generation;
    saved.clear(); // off
    discovery.Refresh();
    EXPECT_TRUE(discovery.Current()->supplemental.empty());
    EXPECT_GT(discovery.Current()->generation, generation);
    ::unsetenv("VELNOR_SCUTIL_CASE");
}
