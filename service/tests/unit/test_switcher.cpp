/*
 * Tests DNS switching at three levels: the helpers that parse networksetup output and encode the
 * saved servers, Network driven over a fake networksetup, and its watcher over a scripted backend.
 * The fixture tests build a Network on the shared fake with a backup path in a directory of their
 * own, switch it, and then compare the fake's services, its recorded calls, the captured log and
 * the backup file. Crashed runs are played by destroying a Network without TurnOff, which leaves
 * both the services and the backup as they were. Tests that race a stop or a change against a
 * running switch hold or slow the backend so that the overlap is certain to happen.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dnsswitch/backends.h"
#include "dnsswitch/networksetup.h"
#include "dnsswitch/switcher.h"
#include "fakes/capturing_sink.h"
#include "fakes/fake_host_networksetup.h"

using namespace velnord;
using dnsswitch::DnsConfig;
using dnsswitch::Network;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;
namespace detail = velnord::dnsswitch::detail;

namespace {

using Strings = std::vector<std::string>;
// A service counts as switched only when its whole list equals this one, so loopback next to
// another server is a different state.
const Strings kLoopback{"127.0.0.1"};

// ---- parsing -------------------------------------------------------------------------------

struct ParseCase {
    // Becomes the test name suffix unchanged, so it may hold only letters, digits and underscores
    // and must be unique within its suite.
    const char* name;
    std::string output;
    // Service names for the one parser and addresses for the other, in the order they appear in
    // the output.
    Strings expected;
};

class ServiceListParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ServiceListParse, KeepsEnabledServicesInOrder)
{
    EXPECT_EQ(detail::parseServiceList(GetParam().output), GetParam().expected);
}

// The first line is dropped whatever it holds, so "Wi-Fi\nEthernet" yields only Ethernet. The
// disabled mark counts only in the first column: "*Bluetooth PAN" goes, while " *indented" is kept
// and loses just its leading blank.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ServiceListParse,
    ::testing::Values(
        ParseCase{"typical",
                  "An asterisk (*) denotes that a network service is disabled.\nWi-Fi\n*Bluetooth PAN\nEthernet\n",
                  {"Wi-Fi", "Ethernet"}},
        ParseCase{"blanks_trimmed_and_empty_lines_dropped",
                  "header\n  USB 10/100 LAN \n\n\t\nWi-Fi\r\n",
                  {"USB 10/100 LAN", "Wi-Fi"}},
        ParseCase{"header_only", "An asterisk (*) denotes that a network service is disabled.\n", {}},
        ParseCase{"empty", "", {}}, ParseCase{"first_line_is_always_the_header", "Wi-Fi\nEthernet", {"Ethernet"}},
        ParseCase{
            "asterisk_only_at_start_counts", "header\nMy *Home* VPN\n *indented\n", {"My *Home* VPN", "*indented"}}),
    [](const auto& info) { return std::string(info.param.name); });

class DnsServersParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DnsServersParse, KeepsAddressesInCanonicalForm)
{
    EXPECT_EQ(detail::parseDnsServers(GetParam().output), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, DnsServersParse,
    ::testing::Values(
        ParseCase{"none_set", "There aren't any DNS Servers set on Wi-Fi.\n", {}},
        ParseCase{"two_in_order", "192.0.2.54\n192.0.2.53\n", {"192.0.2.54", "192.0.2.53"}},
        ParseCase{"ipv6_canonical", "2001:DB8:0:0::0001\n::FFFF:192.0.2.1\n", {"2001:db8::1", "192.0.2.1"}},
        ParseCase{"damaged_lines_dropped", "192.0.2.5x\n192.0.2\n192.0.2.1.4\n 192.0.2.7 \n", {"192.0.2.7"}},
        ParseCase{
            "error_text", "Wi-Fi is not a recognized network service.\n** Error: The parameters were not valid.\n", {}},
        ParseCase{"zone_and_port_rejected", "fe80::1%en0\n192.0.2.1:53\n", {}},
        ParseCase{"no_trailing_newline", "192.0.2.1", {"192.0.2.1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DnsConfigCodec, EncodesSortedCompactAndRoundTrips)
{
    // Wi-Fi is given first but Ethernet leads the encoded text, so service names are sorted.
    // Servers within a list are not: .54 stays ahead of .53, because their order is part of the
    // setting.
    const DnsConfig config{{"Wi-Fi", {}}, {"Ethernet", {"192.0.2.54", "192.0.2.53"}}};
    const std::string text = detail::encodeDnsConfig(config);
    EXPECT_EQ(text, R"({"Ethernet":["192.0.2.54","192.0.2.53"],"Wi-Fi":[]})");
    auto decoded = detail::decodeDnsConfig(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, config);
}

TEST(DnsConfigCodec, RejectsEverythingButAnObjectOfStringLists)
{
    // Covers the wrong top-level type, values that are not lists, a list holding a number, and an
    // object whose closing brace is missing.
    for (const char* text : {"", "[]", "{\"a\":1}", "{\"a\":[1]}", "{\"a\":[\"x\"]", "{\"a\":{}}", "\"x\""})
        EXPECT_FALSE(detail::decodeDnsConfig(text)) << text;
    // JSON null is the exception: it decodes to a config with no services instead of failing.
    auto null = detail::decodeDnsConfig("null");
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->empty());
}

TEST(ServersToSave, NeverSavesOurOwnListener)
{
    // The servers an earlier backup holds for the service. They are used only when the current
    // list is exactly loopback; an empty current list is saved as empty even though this one has
    // an entry.
    const Strings known{"192.0.2.9"};
    EXPECT_EQ(detail::serversToSave({"192.0.2.1"}, &known), Strings{"192.0.2.1"});
    EXPECT_EQ(detail::serversToSave({}, &known), Strings{});
    EXPECT_EQ(detail::serversToSave(kLoopback, &known), known);
    EXPECT_EQ(detail::serversToSave(kLoopback, nullptr), Strings{});
    // A saved list that is itself loopback is no help, since restoring it would point the service
    // at the listener again, so the result is empty.
    EXPECT_EQ(detail::serversToSave(kLoopback, &kLoopback), Strings{});
    // Loopback among other servers was the user's choice, not our leftover.
    EXPECT_EQ(detail::serversToSave({"127.0.0.1", "192.0.2.1"}, nullptr), (Strings{"127.0.0.1", "192.0.2.1"}));
}

// ---- switching -----------------------------------------------------------------------------

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep test processes that run side by side out of each other's
        // backup file.
        m_dir = fs::temp_directory_path() / ("velnor-network-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A killed run with the same process id may have left a directory behind, and an old
        // backup in it would change what a switch-on saves.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The default interval of ten seconds is far longer than these tests take, so no periodic
    // check adds calls to the exact lists they compare. Tests of the watcher pass a few
    // milliseconds instead.
    std::unique_ptr<Network> make(std::chrono::milliseconds interval = std::chrono::seconds(10))
    {
        return dnsswitch::NewNetworkConfiguration(std::make_unique<dnsswitch::NetworkSetupBackend>(m_fake),
                                                  {interval, backupPath()});
    }
    std::string backupPath() const { return (m_dir / "dns_backup.json").string(); }
    // Gives an empty string when the file is missing, because nothing can be read from the
    // unopened stream.
    std::string readBackup() const
    {
        std::ifstream in(backupPath());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Spells out the state of DefaultFakeServices. Bluetooth PAN is the disabled service and has a
    // server of its own, so a wrongly touched disabled service shows up here.
    void expectOriginal() const
    {
        EXPECT_EQ(m_fake.Dns("Wi-Fi"), Strings{});
        EXPECT_EQ(m_fake.Dns("Ethernet"), (Strings{"192.0.2.53", "192.0.2.54"}));
        EXPECT_EQ(m_fake.Dns("Bluetooth PAN"), Strings{"192.0.2.99"});
        EXPECT_EQ(m_fake.Dns("Thunderbolt Bridge"), Strings{});
    }
    // The three enabled services point at the listener, while the disabled Bluetooth PAN must
    // still have its own server.
    void expectSwitched() const
    {
        EXPECT_EQ(m_fake.Dns("Wi-Fi"), kLoopback);
        EXPECT_EQ(m_fake.Dns("Ethernet"), kLoopback);
        EXPECT_EQ(m_fake.Dns("Bluetooth PAN"), Strings{"192.0.2.99"});
        EXPECT_EQ(m_fake.Dns("Thunderbolt Bridge"), kLoopback);
    }

    fs::path m_dir;
    // The backend works on this same object, so tests can change services behind the switcher's
    // back. As a fixture member it outlives the Network each test creates locally.
    velnord::testing::FakeNetworkSetup m_fake{velnord::testing::DefaultFakeServices()};
    // Captures for the whole test, including lines logged from the watcher's thread.
    velnord::testing::ScopedCapture m_log;
};

TEST_F(NetworkTest, TurnOnSavesAndSwitchesTurnOffRestoresWithExactCommands)
{
    auto network = make();
    ASSERT_TRUE(network->TurnOn());
    EXPECT_TRUE(network->IsOn());
    expectSwitched();
    // The order matters: every read comes before the first set, so the snapshot is complete before
    // anything changes. Bluetooth PAN is listed as disabled and is neither read nor set.
    EXPECT_THAT(m_fake.Calls(),
                ElementsAre("networksetup -listallnetworkservices", "networksetup -getdnsservers Wi-Fi",
                            "networksetup -getdnsservers Ethernet", "networksetup -getdnsservers Thunderbolt Bridge",
                            "networksetup -setdnsservers Wi-Fi 127.0.0.1",
                            "networksetup -setdnsservers Ethernet 127.0.0.1",
                            "networksetup -setdnsservers Thunderbolt Bridge 127.0.0.1"));
    EXPECT_EQ(readBackup(), R"({"Ethernet":["192.0.2.53","192.0.2.54"],"Thunderbolt Bridge":[],"Wi-Fi":[]})");
    struct stat st {};
    ASSERT_EQ(::stat(backupPath().c_str(), &st), 0);
    // The mask removes the file type bits; what remains must be read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Forgets the switch-on calls so that the next list holds only what TurnOff runs.
    m_fake.ClearCalls();
    ASSERT_TRUE(network->TurnOff());
    EXPECT_FALSE(network->IsOn());
    expectOriginal();
    // Restoring may go in any order, but it uses the saved lists without listing or reading again.
    // A service that had no servers is set to Empty, the word networksetup takes to clear the
    // list.
    EXPECT_THAT(m_fake.Calls(),
                ::testing::UnorderedElementsAre("networksetup -setdnsservers Ethernet 192.0.2.53 192.0.2.54",
                                                "networksetup -setdnsservers Thunderbolt Bridge Empty",
                                                "networksetup -setdnsservers Wi-Fi Empty"));
    EXPECT_FALSE(fs::exists(backupPath()));
    EXPECT_THAT(m_log->Lines(), ElementsAre("lvl=info msg=\"turn on\" module=network_configurator",
                                            "lvl=info msg=\"turn off\" module=network_configurator"));
}

// The proxy learns the network's own servers from the saved snapshot before any service points at
// the listener: the hook runs once per switch-on, after the reads and before the first change.
TEST_F(NetworkTest, SnapshotReachesTheHookBeforeTheFirstChange)
{
    // Declared ahead of the network, so both vectors outlive the hook that refers to them.
    std::vector<std::string> seen;
    std::vector<std::size_t> callsAtHook;
    auto network =
        dnsswitch::NewNetworkConfiguration(std::make_unique<dnsswitch::NetworkSetupBackend>(m_fake),
                                           {std::chrono::seconds(10), backupPath(), [&](const std::string& snapshot) {
                                                seen.push_back(snapshot);
                                                callsAtHook.push_back(m_fake.Calls().size());
                                            }});
    ASSERT_TRUE(network->TurnOn());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front(), R"({"Ethernet":["192.0.2.53","192.0.2.54"],"Thunderbolt Bridge":[],"Wi-Fi":[]})");
    // The lists of all services are joined into one; Thunderbolt Bridge and Wi-Fi have none and
    // add nothing.
    EXPECT_EQ(dnsswitch::SavedNameservers(seen.front()), (Strings{"192.0.2.53", "192.0.2.54"}));
    EXPECT_EQ(callsAtHook.front(), 4u); // the list and the three reads, no -setdnsservers yet
    ASSERT_TRUE(network->TurnOn());     // on already: no new snapshot
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(NetworkTest, SecondTurnOnKeepsTheFirstSnapshot)
{
    auto network = make();
    ASSERT_TRUE(network->TurnOn());
    // The second TurnOn sets Ethernet back to loopback but does not save .77: TurnOff returns .53
    // and .54 from the first snapshot.
    m_fake.SetDns("Ethernet", {"192.0.2.77"}); // a change by the user while on
    ASSERT_TRUE(network->TurnOn());
    expectSwitched();
    ASSERT_TRUE(network->TurnOff());
    expectOriginal();
}

TEST_F(NetworkTest, TurnOffWhileOffChangesNothing)
{
    auto network = make();
    // Succeeds and still logs its line, but runs no command, because there is nothing saved to put
    // back.
    ASSERT_TRUE(network->TurnOff());
    EXPECT_THAT(m_fake.Calls(), IsEmpty());
    EXPECT_THAT(m_log->Lines(), ElementsAre("lvl=info msg=\"turn off\" module=network_configurator"));
}

TEST_F(NetworkTest, CloseRestoresAndRefusesEveryLaterTurnOn)
{
    auto network = make();
    ASSERT_TRUE(network->TurnOn());
    ASSERT_TRUE(network->Close());
    expectOriginal();
    m_fake.ClearCalls();
    // Close is final, unlike TurnOff. The refusal comes before any networksetup call, so a late
    // request cannot undo the restore.
    const Status late = network->TurnOn();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.GetError().Text(), "network switcher is closed");
    EXPECT_THAT(m_fake.Calls(), IsEmpty());
}

TEST_F(NetworkTest, ListFailureLeavesEverythingOff)
{
    // Calls are numbered from 0 and the service list is the first, so the run fails before it has
    // read or set anything.
    m_fake.FailCall(0);
    auto network = make();
    const Status st = network->TurnOn();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.GetError().Text(), "get interfaces: exit status 1");
    EXPECT_FALSE(network->IsOn());
    EXPECT_THAT(
        m_log->Lines(),
        ElementsAre("lvl=info msg=\"turn on\" module=network_configurator",
                    "lvl=eror msg=\"turn on\" module=network_configurator error=\"get interfaces: exit status 1\""));
    // TurnOff after a failed switch-on must succeed too, and no backup may remain that a later
    // restore would apply.
    ASSERT_TRUE(network->TurnOff());
    expectOriginal();
    EXPECT_FALSE(fs::exists(backupPath()));
}

TEST_F(NetworkTest, SetFailureIsLoggedWithItsOutputAndTheOthersStillSwitch)
{
    // The prefix is matched against the arguments without the program name. It names the loopback
    // address, so only switching Ethernet fails, not giving its servers back.
    m_fake.FailPrefix("-setdnsservers Ethernet 127.0.0.1");
    auto network = make();
    // One service that cannot be set does not fail the whole switch-on; the failure is visible
    // only in the log.
    ASSERT_TRUE(network->TurnOn());
    EXPECT_TRUE(m_log->Contains("lvl=eror msg=\"set dns configuration\" interface name=Ethernet ips=[127.0.0.1] "
                                "error=\"exit status 1\" output=\"simulated failure\\n\""))
        << ::testing::PrintToString(m_log->Lines());
    EXPECT_EQ(m_fake.Dns("Wi-Fi"), kLoopback);
    EXPECT_EQ(m_fake.Dns("Thunderbolt Bridge"), kLoopback);
}

TEST_F(NetworkTest, ServiceAlreadyAtLoopbackIsSavedAsEmptyUnlessTheBackupKnowsBetter)
{
    m_fake.SetDns("Wi-Fi", kLoopback); // left behind by a run that crashed
    m_fake.SetDns("Thunderbolt Bridge", kLoopback);
    {
        std::ofstream(backupPath()) << R"({"Thunderbolt Bridge":["192.0.2.10"]})";
        ::chmod(backupPath().c_str(), 0600);
    }
    auto network = make();
    ASSERT_TRUE(network->TurnOn());
    ASSERT_TRUE(network->TurnOff());
    EXPECT_EQ(m_fake.Dns("Wi-Fi"), Strings{});
    EXPECT_EQ(m_fake.Dns("Thunderbolt Bridge"), Strings{"192.0.2.10"});
}

TEST_F(NetworkTest, RestoreBackupPutsBackWhatACrashedRunLeft)
{
    {
        auto crashed = make();
        ASSERT_TRUE(crashed->TurnOn());
        // The process dies here: no TurnOff. (The destructor only stops the watcher.)
    }
    // Confirms that the destructor restored nothing; otherwise the restore below would have no
    // work and prove little.
    expectSwitched();
    auto network = make();
    ASSERT_TRUE(network->RestoreBackup());
    expectOriginal();
    EXPECT_FALSE(fs::exists(backupPath()));
    EXPECT_TRUE(m_log->Contains("msg=\"restore dns backup\""));
    // Nothing left: a second restore does nothing.
    m_fake.ClearCalls();
    ASSERT_TRUE(network->RestoreBackup());
    EXPECT_THAT(m_fake.Calls(), IsEmpty());
}

// The backup outlives the process that wrote it: only services networksetup lists and addresses
// that parse reach networksetup; the rest is dropped with a line each, and the file goes.
TEST_F(NetworkTest, RestoreBackupPassesOnlyListedServicesAndAddresses)
{
    {
        // Left without its closing brace so that the loop can append entries. It mixes a name that
        // looks like an option, an address in non-canonical form, a list with an option in it, a
        // disabled service and an empty list.
        std::string text =
            R"({"-removenetworkservice":["192.0.2.1"],"Ethernet":["192.0.2.53","2001:DB8::1"],)"
            R"("Wi-Fi":["192.0.2.7","-setairportpower"],"Bluetooth PAN":["192.0.2.1"],"Thunderbolt Bridge":[])";
        // None of these five hundred services is listed, so they must not add a single set call to
        // the count below.
        for (int i = 0; i < 500; ++i)
            text += ",\"Ghost " + std::to_string(i) + "\":[\"192.0.2.1\"]";
        std::ofstream(backupPath()) << text << "}";
        ::chmod(backupPath().c_str(), 0600);
    }
    // Both start at loopback, so a restored Ethernet changes visibly and a Wi-Fi whose entry is
    // dropped stays where it was.
    m_fake.SetDns("Ethernet", kLoopback);
    m_fake.SetDns("Wi-Fi", kLoopback);
    auto network = make();
    ASSERT_TRUE(network->RestoreBackup());
    EXPECT_EQ(m_fake.Dns("Ethernet"), (Strings{"192.0.2.53", "2001:db8::1"}));
    EXPECT_EQ(m_fake.Dns("Wi-Fi"), kLoopback);                     // an entry that is not all addresses is not applied
    EXPECT_EQ(m_fake.Dns("Bluetooth PAN"), Strings{"192.0.2.99"}); // disabled: not listed
    EXPECT_EQ(m_fake.Dns("Thunderbolt Bridge"), Strings{});
    std::size_t sets = 0;
    for (const auto& call : m_fake.Calls()) {
        EXPECT_EQ(call.find("removenetworkservice"), std::string::npos) << call;
        EXPECT_EQ(call.find("setairportpower"), std::string::npos) << call;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (call.rfind("networksetup -setdnsservers", 0) == 0) ++sets;
    }
    // One set for Ethernet and one that clears Thunderbolt Bridge, whose empty list is a valid
    // entry.
    EXPECT_EQ(sets, 2u);
    EXPECT_TRUE(m_log->Contains(
        R"(lvl=warn msg="drop dns backup entry" module=network_configurator interface name=-removenetworkservice error="not a listed network service")"));
    EXPECT_TRUE(m_log->Contains(
        R"(lvl=warn msg="drop dns backup entry" module=network_configurator interface name=Wi-Fi ips="[192.0.2.7 -setairportpower]" error="not an IP address")"));
    EXPECT_FALSE(fs::exists(backupPath()));
}

TEST_F(NetworkTest, PartlyFailedRestoreKeepsTheBackup)
{
    {
        auto crashed = make();
        ASSERT_TRUE(crashed->TurnOn());
    }
    // Matches any set on Ethernet, so its restore fails while the other services get theirs.
    m_fake.FailPrefix("-setdnsservers Ethernet");
    auto network = make();
    // Reports success although Ethernet failed; the file that stays behind is then the only record
    // of its servers.
    ASSERT_TRUE(network->RestoreBackup());
    EXPECT_TRUE(fs::exists(backupPath()));
    // The next switch-on still knows Ethernet's servers, so a later switch-off gets them back.
    m_fake.FailPrefix("");
    // Ethernet still reads as loopback here, so its servers are taken from the kept backup. If the
    // file had been removed, an empty list would be saved and expectOriginal would fail.
    ASSERT_TRUE(network->TurnOn());
    ASSERT_TRUE(network->TurnOff());
    expectOriginal();
}

TEST_F(NetworkTest, BackupIsNeitherReadNorWrittenThroughALink)
{
    const auto target = m_dir / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, backupPath());
    auto network = make();
    ASSERT_FALSE(network->RestoreBackup()); // refuses the link
    // Switching on still works: the link itself gives way to a new backup, and the file it pointed
    // to is left alone.
    ASSERT_TRUE(network->TurnOn());
    EXPECT_FALSE(fs::is_symlink(backupPath()));
    std::ifstream in(target);
    std::string text;
    in >> text;
    // One word is enough to tell, since a backup written through the link would change the first
    // word of the target.
    EXPECT_EQ(text, "keep");
}

TEST_F(NetworkTest, WatcherSwitchesANewServiceAndTurnOffGivesItsServersBack)
{
    auto network = make(std::chrono::milliseconds(20));
    ASSERT_TRUE(network->TurnOn());
    m_fake.AddService({"iPhone USB", true, {"192.0.2.33"}});
    // Polls for up to 250 times 20 ms, five seconds, and ends as soon as the service is switched,
    // so a slow machine does not fail the test.
    for (int i = 0; i < 250 && m_fake.Dns("iPhone USB") != kLoopback; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(m_fake.Dns("iPhone USB"), kLoopback);
    EXPECT_TRUE(m_log->Contains("lvl=info msg=\"network configuration has been changed\" module=network_configurator"));
    ASSERT_TRUE(network->TurnOff());
    expectOriginal();
    // The watcher saved the servers of the new service before switching it, although the snapshot
    // of TurnOn could not hold them.
    EXPECT_EQ(m_fake.Dns("iPhone USB"), Strings{"192.0.2.33"});
}

TEST_F(NetworkTest, WatcherStopsWithTurnOffAndListFailureCountsAsOn)
{
    auto network = make(std::chrono::milliseconds(10));
    ASSERT_TRUE(network->TurnOn());
    // Must come before the change to Wi-Fi, or the watcher could see that change while listing
    // still works and switch the service back.
    m_fake.FailPrefix("-listallnetworkservices");
    m_fake.SetDns("Wi-Fi", {"192.0.2.1"});
    // About ten watcher periods. A failed listing says nothing about the services, so it counts as
    // still on and triggers no new switch.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_fake.Dns("Wi-Fi"), Strings{"192.0.2.1"}); // not noticed: listing fails
    m_fake.FailPrefix("");
    ASSERT_TRUE(network->TurnOff());
    m_fake.ClearCalls();
    // About six periods, in which a watcher that was still running would have made at least a
    // listing call.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_THAT(m_fake.Calls(), IsEmpty());
}

TEST_F(NetworkTest, DestructionStopsAWaitingWatcherPromptly)
{
    // With ten seconds between checks and a limit of two, the destructor has to wake the waiting
    // watcher instead of letting its wait run out.
    auto network = make(std::chrono::seconds(10));
    ASSERT_TRUE(network->TurnOn());
    const auto start = std::chrono::steady_clock::now();
    network.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// networksetup may take a second per call. A stop (Close) or a switch off (TurnOff) that arrives
// while a switch-on is reading or setting the services ends that run at its next call and restores
// at once, instead of waiting for every remaining service first.
TEST_F(NetworkTest, StopCancelsTheRestOfASwitchingRunAndRestoresAtOnce)
{
    struct Case {
        const char* name;
        std::string trigger; // the call during which the stop arrives
        // True stops with Close, false with TurnOff; both must cut the run short in the same way.
        bool close;
    };
    for (const Case& c : {Case{"close while reading", "networksetup -getdnsservers Extra 2", true},
                          Case{"close while setting", "networksetup -setdnsservers Extra 0 127.0.0.1", true},
                          Case{"turn off while setting", "networksetup -setdnsservers Extra 0 127.0.0.1", false}}) {
        SCOPED_TRACE(c.name);
        velnord::testing::FakeNetworkSetup fake(velnord::testing::DefaultFakeServices());
        // Eight more services make eleven enabled ones, so an uncut run is long enough for the
        // stop to fall in the middle.
        for (int i = 0; i < 8; ++i)
            fake.AddService({"Extra " + std::to_string(i), true, {"192.0.2." + std::to_string(i)}});
        const auto original = fake.Services();
        // The backup path is shared by the cases, and a file left by one must not feed the
        // snapshot of the next.
        fs::remove(backupPath());
        Network network(std::make_unique<dnsswitch::NetworkSetupBackend>(fake),
                        {std::chrono::seconds(10), backupPath()});
        fake.SetCallDelay(std::chrono::milliseconds(30));
        std::thread stopper;
        std::chrono::steady_clock::duration stopTook{};
        fake.SetOnCall([&](const std::string& call) {
            // The trigger call could come again, and assigning to a thread that is still joinable
            // would terminate the program.
            if (call != c.trigger || stopper.joinable()) return;
            // The hook is called from inside the run that has to be stopped, so the stop needs a
            // thread of its own.
            stopper = std::thread([&] {
                const auto start = std::chrono::steady_clock::now();
                ASSERT_TRUE(c.close ? network.Close() : network.TurnOff());
                stopTook = std::chrono::steady_clock::now() - start;
            });
        });
        EXPECT_FALSE(network.TurnOn());
        // Proves that the trigger call really happened; without it the run would not have been
        // interrupted at all.
        ASSERT_TRUE(stopper.joinable());
        // Joining also makes the value written to stopTook safe to read here.
        stopper.join();
        fake.SetOnCall({});

        EXPECT_FALSE(network.IsOn());
        for (const auto& s : original)
            EXPECT_EQ(fake.Dns(s.name), s.dns) << s.name;
        // Eleven services are switched by a whole run; the one cut short stops after the fourth.
        const auto calls = fake.Calls();
        // Restoring is not counted: no service had loopback to begin with, so only switching
        // commands end this way.
        const auto switched = std::count_if(calls.begin(), calls.end(),
                                            [](const std::string& call) { return call.ends_with(" 127.0.0.1"); });
        // The bound leaves room for one more set that had already begun when the stop arrived.
        EXPECT_LE(switched, 5) << ::testing::PrintToString(calls);
        EXPECT_TRUE(m_log->Contains("msg=\"turn on\" module=network_configurator error=cancelled"));
        // Ten calls of 30 ms plus 500 ms of slack, 800 ms in all, for ending the run and restoring
        // the services it had reached.
        EXPECT_LT(stopTook, std::chrono::milliseconds(30 * 10 + 500));
        // The log belongs to the fixture, so the cancelled line of this case would otherwise
        // satisfy the check of the next.
        m_log->Clear();
    }
}

// Fails call 0, 1, 2, ... of a TurnOn in turn. Whatever fails, no service may end up in a state
// nobody hears about: every service is switched or a problem was logged for it, and TurnOff gives
// every service that was saved its servers back.
TEST_F(NetworkTest, FailLoopNeverLeavesAHalfSwitchUnlogged)
{
    const auto original = velnord::testing::DefaultFakeServices();
    // A full run makes seven calls: one listing, three reads and three sets. Indexes 0 to 6 each
    // hit one of them, and 7 to 9 lie past the end and show the run without a failure.
    for (int failAt = 0; failAt < 10; ++failAt) {
        SCOPED_TRACE("failing call " + std::to_string(failAt));
        velnord::testing::FakeNetworkSetup fake(original);
        fake.FailCall(failAt);
        m_log->Clear();
        fs::remove(backupPath());
        Network network(std::make_unique<dnsswitch::NetworkSetupBackend>(fake),
                        {std::chrono::seconds(10), backupPath()});
        const Status st = network.TurnOn();
        // Copied before TurnOff, so the checks after it accept only problems that the switch-on
        // itself logged.
        const auto lines = m_log->Lines();
        // Looks for a warning or error that names the service. Names with a space, such as
        // Thunderbolt Bridge, are logged in quotes, and the others bare and followed by a space.
        const auto logged = [&](const std::string& service) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return (l.find("lvl=eror") != std::string::npos || l.find("lvl=warn") != std::string::npos) &&
                       (l.find("=\"" + service + "\"") != std::string::npos ||
                        l.find("=" + service + " ") != std::string::npos);
            });
        };
        // A switch-on that reports failure must have changed nothing, so every service is compared
        // with its original servers.
        if (!st) {
            EXPECT_FALSE(network.IsOn());
            EXPECT_TRUE(m_log->Contains("lvl=eror msg=\"turn on\""));
            for (const auto& s : original)
                EXPECT_EQ(fake.Dns(s.name), s.dns) << s.name;
            continue;
        }
        for (const auto& s : original) {
            if (!s.enabled)
                EXPECT_EQ(fake.Dns(s.name), s.dns);
            else if (fake.Dns(s.name) != kLoopback)
                EXPECT_TRUE(logged(s.name)) << s.name;
        }
        // Ends the simulated failure, so anything not restored below goes back to what the
        // switch-on did not save.
        fake.FailCall(-1);
        ASSERT_TRUE(network.TurnOff());
        for (const auto& s : original)
            if (fake.Dns(s.name) != s.dns) EXPECT_TRUE(logged(s.name)) << s.name << " not restored, nothing logged";
    }
}

} // namespace

// A change reported while a switch-on runs reaches a watcher even when the watcher that was
// running took the report and then found itself replaced: the system is checked again at once,
// not only at the next period.
TEST(NetworkWatcher, AChangeTheReplacedWatcherTookIsCheckedByTheNextOne)
{
    // Shared by the test and the backend, which the network owns. The mutex guards every field, as
    // the switching thread, the watcher and the test all use them.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::function<void()> report;
        int applies = 0;
        // Stands for the state of the system; the test clears it to play a change from outside.
        bool applied = false;
        bool holdSecondApply = true;
        bool secondApplyStarted = false;
    };
    // A backend that reports changes, and whose second Apply waits until the test lets it go.
    class Scripted final : public dnsswitch::Backend {
    public:
        explicit Scripted(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        std::string Name() const override { return "scripted"; }
        std::chrono::milliseconds CheckInterval() const override { return std::chrono::seconds(60); }
        Result<std::string> Snapshot(const std::string&, const dnsswitch::Cancelled&) override { return std::string("{}"); }
        Status Apply(std::string&, const dnsswitch::Cancelled&) override
        {
            // Waiting on the condition variable releases this lock, so the test and IsApplied can
            // go on while the second Apply is held. The limit of five seconds keeps a failed test
            // from hanging.
            std::unique_lock lock(m_state->mutex);
            // Set before the wait and not after it, so that a change the test makes during the
            // hold is still there when Apply returns.
            m_state->applied = true;
            if (++m_state->applies == 2) {
                m_state->secondApplyStarted = true;
                m_state->cv.notify_all();
                m_state->cv.wait_for(lock, std::chrono::seconds(5), [&] { return !m_state->holdSecondApply; });
            }
            return Status::Ok();
        }
        bool IsApplied(const std::string&) override
        {
            std::lock_guard lock(m_state->mutex);
            return m_state->applied;
        }
        Result<bool> Restore(const std::string&) override { return true; }
        void WatchChanges(std::function<void()> changed) override
        {
            std::lock_guard lock(m_state->mutex);
            // Only the first callback is kept, so the test reports through the one registered at
            // the first switch-on.
            if (!m_state->report) m_state->report = std::move(changed);
        }
        Result<bool> RestoreBackup(const std::string&) override { return true; }

    private:
        std::shared_ptr<State> m_state;
    };

    velnord::testing::ScopedCapture capture;
    const auto state = std::make_shared<State>();
    // The interval is a minute here and in the backend, far longer than the test waits, so a
    // periodic check cannot be what brings the third Apply.
    Network network(std::make_unique<Scripted>(state), {std::chrono::seconds(60), ""});
    ASSERT_TRUE(network.TurnOn());

    // A second switch-on holds the switcher while the system changes under it.
    std::thread second([&] { EXPECT_TRUE(network.TurnOn()); });
    std::function<void()> report;
    {
        std::unique_lock lock(state->mutex);
        ASSERT_TRUE(state->cv.wait_for(lock, std::chrono::seconds(5), [&] { return state->secondApplyStarted; }));
        state->applied = false;
        // Copied so that it can be called without the lock, which IsApplied takes as well.
        report = state->report;
    }
    ASSERT_TRUE(report);
    report();
    // The running watcher wakes for the report and waits for the switch to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard lock(state->mutex);
        state->holdSecondApply = false;
    }
    state->cv.notify_all();
    second.join();

    const auto switchedAgain = [&] {
        std::lock_guard lock(state->mutex);
        // The first two are the switch-ons of the test; a third can only come from the watcher
        // acting on the report.
        return state->applies >= 3;
    };
    // Waits for up to 150 times 20 ms, three seconds.
    for (int i = 0; i < 150 && !switchedAgain(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(switchedAgain());
    EXPECT_TRUE(capture->Contains("network configuration has been changed"));
}
