// The systemd-resolved backend against a D-Bus mock of org.freedesktop.resolve1 (python-dbusmock
// with the template resolved_mock.py) on a private bus of its own: a dbus-daemon started for each
// test, never the system bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "dnsswitch/resolved.h"
#include "dnsswitch/switcher.h"
#include "fakes/capturing_sink.h"
#include "fakes/resolved_mock_bus.h"

using namespace velnord;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kManager = "org.freedesktop.resolve1.Manager";

// ifindex → its servers as text, in order.
using Servers = std::map<int, std::vector<std::string>>;
// ifindex → its domains as "name" or "~name" (routing only).
using Domains = std::map<int, std::vector<std::string>>;

const Servers kOriginalServers{{0, {"9.9.9.9"}}, {2, {"192.0.2.1", "2001:db8::1"}}, {3, {"198.51.100.1"}}};
const Domains kOriginalDomains{{2, {"corp.test"}}};

class ResolvedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!velnord::testing::ResolvedMockBus::Available()) GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
        m_dir = fs::temp_directory_path() / ("velnor-resolved-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_bus = std::make_unique<velnord::testing::ResolvedMockBus>(m_dir);
        const auto failure = m_bus->Start(false);
        ASSERT_TRUE(failure.empty()) << failure;
        m_address = m_bus->Address();
        EXPECT_FALSE(dnsswitch::ResolvedAnswers(m_address, 500ms)); // nobody owns the name yet
    }
    void TearDown() override
    {
        m_bus.reset();
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    void startMock()
    {
        const auto failure = m_bus->StartMock();
        ASSERT_TRUE(failure.empty()) << failure;
    }

    std::unique_ptr<dnsswitch::Network> make(std::chrono::milliseconds interval = 10s,
                                             std::chrono::milliseconds timeout = 2s)
    {
        return dnsswitch::NewNetworkConfiguration(
            std::make_unique<dnsswitch::ResolvedBackend>(dnsswitch::ResolvedBackend::Options{m_address, timeout}),
            {interval, (m_dir / "dns_backup.json").string()});
    }

    std::unique_ptr<sdbus::IConnection> connect() const
    {
        return sdbus::createSessionBusConnectionWithAddress(m_address);
    }
    template <typename T> T managerProperty(const char* name) const
    {
        auto connection = connect();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.resolve1", "/org/freedesktop/resolve1");
        return proxy->getProperty(name).onInterface(kManager).get<T>();
    }
    Servers servers() const
    {
        Servers out;
        using Entry = sdbus::Struct<int32_t, int32_t, std::vector<uint8_t>>;
        for (const auto& e : managerProperty<std::vector<Entry>>("DNS")) {
            char text[INET6_ADDRSTRLEN] = "";
            ::inet_ntop(e.get<1>(), e.get<2>().data(), text, sizeof text);
            out[e.get<0>()].push_back(text);
        }
        return out;
    }
    Domains domains() const
    {
        Domains out;
        using Entry = sdbus::Struct<int32_t, std::string, bool>;
        for (const auto& e : managerProperty<std::vector<Entry>>("Domains"))
            out[e.get<0>()].push_back((e.get<2>() ? "~" : "") + e.get<1>());
        return out;
    }
    bool defaultRoute(int ifindex) const
    {
        auto connection = connect();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.resolve1",
                                        "/org/freedesktop/resolve1/link/_" + std::to_string(ifindex));
        return proxy->getProperty("DefaultRoute").onInterface("org.freedesktop.resolve1.Link").get<bool>();
    }
    // What NetworkManager does when a link gets its servers from DHCP.
    void setLinkDns(int ifindex, const std::vector<uint8_t>& v4)
    {
        auto connection = connect();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.resolve1", "/org/freedesktop/resolve1");
        std::vector<sdbus::Struct<int32_t, std::vector<uint8_t>>> dns{{AF_INET, v4}};
        proxy->callMethod("SetLinkDNS").onInterface(kManager).withArguments(int32_t(ifindex), dns);
    }
    // What NetworkManager does for a VPN: servers, routing-only domains, no default route.
    void addSplitLink(int ifindex, const std::vector<uint8_t>& v4, const std::string& domain)
    {
        setLinkDns(ifindex, v4);
        auto connection = connect();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.resolve1", "/org/freedesktop/resolve1");
        std::vector<sdbus::Struct<std::string, bool>> domains{{domain, true}};
        proxy->callMethod("SetLinkDomains").onInterface(kManager).withArguments(int32_t(ifindex), domains);
        proxy->callMethod("SetLinkDefaultRoute").onInterface(kManager).withArguments(int32_t(ifindex), false);
    }
    // Replaces a method of the mock with `code` (dbusmock's own interface).
    void replaceMethod(const char* name, const char* signature, const std::string& code)
    {
        auto connection = connect();
        auto proxy = sdbus::createProxy(*connection, "org.freedesktop.resolve1", "/org/freedesktop/resolve1");
        proxy->callMethod("AddMethod")
            .onInterface("org.freedesktop.DBus.Mock")
            .withArguments(std::string(kManager), std::string(name), std::string(signature), std::string(), code);
    }
    void expectSwitched() const
    {
        EXPECT_EQ(servers(), (Servers{{0, {"9.9.9.9"}}, {2, {"127.0.0.1"}}, {3, {"127.0.0.1"}}}));
        EXPECT_EQ(domains(), (Domains{{2, {"~."}}, {3, {"~."}}}));
        EXPECT_TRUE(defaultRoute(2));
        EXPECT_TRUE(defaultRoute(3));
    }
    void expectOriginal() const
    {
        EXPECT_EQ(servers(), kOriginalServers);
        EXPECT_EQ(domains(), kOriginalDomains);
        EXPECT_TRUE(defaultRoute(2));
        EXPECT_FALSE(defaultRoute(3));
    }

    fs::path m_dir;
    std::unique_ptr<velnord::testing::ResolvedMockBus> m_bus;
    std::string m_address;
    velnord::testing::ScopedCapture m_log;
};

TEST_F(ResolvedTest, OnSwitchesEveryLinkWithServersAndOffGivesBackItsServersDomainsAndRoute)
{
    startMock();
    auto network = make();
    ASSERT_TRUE(network->TurnOn());
    expectSwitched();
    EXPECT_EQ(dnsswitch::ResolvedBackend::SavedNameservers(network->SavedSnapshot()),
              (std::vector<std::string>{"192.0.2.1", "2001:db8::1", "198.51.100.1"}));
    // The link's search domain goes to the network's own DNS, as networksetup's do.
    EXPECT_EQ(dnsswitch::ResolvedBackend::SavedSearchDomains(network->SavedSnapshot()),
              std::vector<std::string>{"corp.test"});
    ASSERT_TRUE(network->TurnOff());
    expectOriginal();
}

TEST_F(ResolvedTest, KilledWhileOnTheNextStartRestoresFromTheBackup)
{
    startMock();
    auto network = make();
    ASSERT_TRUE(network->TurnOn());
    network.reset(); // no TurnOff, as after kill -9
    expectSwitched();
    auto next = make();
    ASSERT_TRUE(next->RestoreBackup());
    expectOriginal();
    EXPECT_FALSE(fs::exists(m_dir / "dns_backup.json"));

    // Killed again, and this time the backup is lost too: the next switch finds our own server on
    // the links and saves them as having none rather than giving 127.0.0.1 back at the end.
    ASSERT_TRUE(next->TurnOn());
    next.reset();
    fs::remove(m_dir / "dns_backup.json");
    network = make();
    ASSERT_TRUE(network->TurnOn());
    ASSERT_TRUE(network->TurnOff());
    EXPECT_EQ(servers(), (Servers{{0, {"9.9.9.9"}}}));
}

// NetworkManager pushes a link's servers again (a new DHCP lease), and a new link comes up with
// servers: the watcher switches both, and off gives back what each had before it was first switched.
TEST_F(ResolvedTest, WatcherSwitchesAgainAndOffRestoresTheFirstSavedValues)
{
    startMock();
    auto network = make(50ms);
    ASSERT_TRUE(network->TurnOn());
    setLinkDns(3, {203, 0, 113, 1});
    setLinkDns(5, {203, 0, 113, 5});
    bool switched = false;
    for (int i = 0; i < 100 && !switched; ++i) {
        std::this_thread::sleep_for(20ms);
        const auto now = servers();
        switched = now.at(3) == std::vector<std::string>{"127.0.0.1"} && now.count(5) &&
                   now.at(5) == std::vector<std::string>{"127.0.0.1"};
    }
    EXPECT_TRUE(switched) << ::testing::PrintToString(servers());
    EXPECT_TRUE(m_log->Contains("msg=\"network configuration has been changed\""));
    ASSERT_TRUE(network->TurnOff());
    auto expected = kOriginalServers;
    expected[5] = {"203.0.113.5"};
    EXPECT_EQ(servers(), expected);
}

// resolved's PropertiesChanged wakes the watcher: with a period of an hour, a link whose servers
// NetworkManager pushes again is switched back within a second.
TEST_F(ResolvedTest, ChangeSignalSwitchesBackAtOnce)
{
    startMock();
    auto network = make(1h);
    ASSERT_TRUE(network->TurnOn());
    // The subscription is made as the watcher starts; the bus takes it in a moment.
    std::this_thread::sleep_for(200ms);
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        setLinkDns(2, {192, 0, 2, 1});
        bool switched = false;
        while (!switched && std::chrono::steady_clock::now() - start < 3s) {
            std::this_thread::sleep_for(20ms);
            switched = servers().at(2) == std::vector<std::string>{"127.0.0.1"};
        }
        EXPECT_TRUE(switched) << round;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << round;
    }
    ASSERT_TRUE(network->TurnOff());
    expectOriginal();
}

// A VPN's link (routing domain ~corp.example, no default route) keeps its servers and domains
// through on, the watcher's checks and off; its domain and servers are reported as a supplemental
// resolver for velnord's own split-DNS rules.
TEST_F(ResolvedTest, SplitLinkOfAVpnIsLeftAloneAndReportedAsSupplemental)
{
    startMock();
    addSplitLink(7, {10, 8, 0, 1}, "corp.example");
    auto original = kOriginalServers;
    original[7] = {"10.8.0.1"};
    auto originalDomains = kOriginalDomains;
    originalDomains[7] = {"~corp.example"};

    auto network = make(50ms);
    ASSERT_TRUE(network->TurnOn());
    auto switched = original;
    switched[2] = switched[3] = {"127.0.0.1"};
    EXPECT_EQ(servers(), switched);
    auto switchedDomains = originalDomains;
    switchedDomains[2] = switchedDomains[3] = {"~."};
    EXPECT_EQ(domains(), switchedDomains);
    EXPECT_FALSE(defaultRoute(7));
    EXPECT_EQ(dnsswitch::ResolvedBackend::SavedNameservers(network->SavedSnapshot()),
              (std::vector<std::string>{"192.0.2.1", "2001:db8::1", "198.51.100.1"}));
    EXPECT_EQ(network->GetBackend().Supplemental(),
              (std::vector<dnsswitch::SupplementalResolver>{{"corp.example", {"10.8.0.1"}}}));

    // The watcher sees nothing to do: the split link is as it should be.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(m_log->Contains("msg=\"network configuration has been changed\"")) << m_log->Text();

    ASSERT_TRUE(network->TurnOff());
    EXPECT_EQ(servers(), original);
    EXPECT_EQ(domains(), originalDomains);
    EXPECT_FALSE(defaultRoute(7));
}

struct FaultCase {
    const char* name;
    const char* code; // the new body of SetLinkDNS
};

class ResolvedFault : public ResolvedTest, public ::testing::WithParamInterface<FaultCase> {};

// resolved answering an error, or not answering at all: the switch fails within the call time-out,
// is logged, leaves the switcher off, and what it changed is put back once resolved answers again.
TEST_P(ResolvedFault, FailedSwitchIsLoggedAndLeavesTheSwitcherOff)
{
    startMock();
    replaceMethod("SetLinkDNS", "ia(iay)", GetParam().code);
    auto network = make(10s, 300ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(network->TurnOn());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(network->IsOn());
    EXPECT_TRUE(m_log->Contains("lvl=eror msg=\"turn on\" module=network_configurator error=\"resolved: "))
        << m_log->Text();
    std::this_thread::sleep_for(1500ms); // a hanging mock answers again
    EXPECT_EQ(servers(), kOriginalServers);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ResolvedFault,
    ::testing::Values(FaultCase{"error_reply",
                                "raise dbus.exceptions.DBusException('no', name='org.freedesktop.resolve1.Failed')"},
                      FaultCase{"no_reply", "import time\ntime.sleep(1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResolvedTest, NoResolvedOnTheBusFailsTheSwitchAndChangesNothing)
{
    auto network = make(10s, 300ms);
    EXPECT_FALSE(network->TurnOn());
    EXPECT_FALSE(network->IsOn());
    EXPECT_FALSE(fs::exists(m_dir / "dns_backup.json"));
}

} // namespace
