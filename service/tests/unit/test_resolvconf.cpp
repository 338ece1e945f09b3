// The resolv.conf backend on a file of a temporary folder, through the switcher as the service
// uses it: what "on" writes, and that "off", and the start after a crash, give back exactly what
// was there (bytes and mode, or the same link, or no file).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "dnsswitch/backends.h"
#include "dnsswitch/localnetwork.h"
#include "dnsswitch/resolvconf.h"
#include "dnsswitch/switcher.h"
#include "platform/command_runner.h"
#include "fakes/capturing_sink.h"

using namespace velnord;
using dnsswitch::Network;
using dnsswitch::ResolvConfBackend;
namespace fs = std::filesystem;
namespace detail = velnord::dnsswitch::detail;

namespace {

using Strings = std::vector<std::string>;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644))
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

// What the resolver sees at a path: a link and its target, a file with its bytes and mode, or nothing.
struct PathState {
    std::string kind;
    std::string content;
    unsigned mode = 0;
    bool operator==(const PathState&) const = default;
};

PathState stateOf(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {"absent", "", 0};
    if (S_ISLNK(st.st_mode)) return {"link", fs::read_symlink(path).string(), 0};
    return {"file", readFile(path), st.st_mode & 07777};
}

TEST(ResolvConfText, KeepsSearchDomainAndOptionsAndListsTheServers)
{
    const std::string original = "# from DHCP\nnameserver 192.0.2.1\n  search corp.test lab.test \ndomain corp.test\n"
                                 "options edns0 trust-ad\nnameserver 2001:db8::1\nnameserver not-an-address\n"
                                 "sortlist 10.0.0.0\n";
    EXPECT_EQ(detail::switchedResolvConf(original),
              std::string(detail::kResolvConfMarker) +
                  "search corp.test lab.test\ndomain corp.test\noptions edns0 trust-ad\nnameserver 127.0.0.1\n");
    EXPECT_EQ(detail::resolvConfNameservers(original), (Strings{"192.0.2.1", "2001:db8::1"}));
    // Their names belong to the network's own DNS: in order, once each, lower case, no root.
    EXPECT_EQ(detail::resolvConfSearchDomains(original + "search Corp.Test. x.test # a comment\ndomain .\n"),
              (Strings{"corp.test", "lab.test", "x.test"}));
}

class ResolvConfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velnor-resolvconf-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "etc");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path path() const { return m_dir / "etc" / "resolv.conf"; }
    std::string backupPath() const { return (m_dir / "dns_backup.json").string(); }
    std::unique_ptr<Network> make(std::chrono::milliseconds interval = std::chrono::seconds(10))
    {
        return dnsswitch::NewNetworkConfiguration(std::make_unique<ResolvConfBackend>(path().string()),
                                                  {interval, backupPath()});
    }
    std::string switchedText() const { return detail::switchedResolvConf(readFile(path())); }

    fs::path m_dir;
    velnord::testing::ScopedCapture m_log;
};

struct StartCase {
    const char* name;
    std::function<void(const fs::path& etc)> make; // lays out etc/resolv.conf (and what it points at)
    std::string switched;                          // the lines kept besides the marker and our server
};

std::string randomBytes(std::size_t size)
{
    std::mt19937 rng(17);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(rng());
    return bytes;
}

class ResolvConfStart : public ResolvConfTest, public ::testing::WithParamInterface<StartCase> {};

// Each start: "on" leaves a regular file of mode 0644 with our one server; "off" gives back the
// exact start; and a run killed while on (no TurnOff) is undone at the next start by RestoreBackup.
TEST_P(ResolvConfStart, OnWritesOurServerOffAndCrashRecoveryGiveBackTheStart)
{
    GetParam().make(m_dir / "etc");
    const PathState before = stateOf(path());
    const std::string expectedOn =
        std::string(detail::kResolvConfMarker) + GetParam().switched + "nameserver 127.0.0.1\n";

    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "killed while on" : "switched off");
        auto network = make();
        ASSERT_TRUE(network->TurnOn());
        EXPECT_EQ(stateOf(path()), (PathState{"file", expectedOn, 0644}));
        if (crash) {
            network.reset(); // no TurnOff: the file stays switched, the backup stays
            EXPECT_EQ(stateOf(path()), (PathState{"file", expectedOn, 0644}));
            ASSERT_TRUE(fs::exists(backupPath()));
            ASSERT_TRUE(make()->RestoreBackup());
        } else {
            ASSERT_TRUE(network->TurnOff());
        }
        EXPECT_EQ(stateOf(path()), before);
        EXPECT_FALSE(fs::exists(backupPath()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ResolvConfStart,
    ::testing::Values(
        StartCase{"plain_file",
                  [](const fs::path& etc) {
                      writeFile(etc / "resolv.conf", "nameserver 192.0.2.1\nsearch corp.test\noptions ndots:2\n");
                  },
                  "search corp.test\noptions ndots:2\n"},
        StartCase{
            "read_only_file",
            [](const fs::path& etc) { writeFile(etc / "resolv.conf", "nameserver 192.0.2.1\n", fs::perms(0444)); }, ""},
        StartCase{"link_to_a_file",
                  [](const fs::path& etc) {
                      writeFile(etc / "stub-resolv.conf", "nameserver 127.0.0.53\nsearch lan\n");
                      fs::create_symlink("stub-resolv.conf", etc / "resolv.conf");
                  },
                  "search lan\n"},
        StartCase{
            "dangling_link",
            [](const fs::path& etc) { fs::create_symlink("/run/no-such-folder/resolv.conf", etc / "resolv.conf"); },
            ""},
        StartCase{"link_into_proc",
                  [](const fs::path& etc) { fs::create_symlink("/proc/version", etc / "resolv.conf"); }, ""},
        StartCase{"no_file", [](const fs::path&) {}, ""},
        StartCase{"one_megabyte",
                  [](const fs::path& etc) {
                      std::string big = "search big.test\n";
                      while (big.size() < 1024 * 1024)
                          big += "# padding line of a generated resolv.conf\n";
                      writeFile(etc / "resolv.conf", big + "nameserver 192.0.2.9\n", fs::perms(0600));
                  },
                  "search big.test\n"},
        StartCase{"binary_garbage",
                  [](const fs::path& etc) { writeFile(etc / "resolv.conf", randomBytes(4096) + "\nsearch x.test\n"); },
                  "search x.test\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The saved servers are the network's own DNS for names of the local network; our own listener
// is never one of them.
TEST_F(ResolvConfTest, SavesTheNetworksOwnServersForLocalNames)
{
    writeFile(path(), "nameserver 192.0.2.1\nnameserver 127.0.0.1\nnameserver 2001:db8::53\nsearch corp.example\n");
    auto network = make();
    platform::PosixCommandRunner runner;
    dnsswitch::LocalNetworkDiscovery discovery(runner, "resolv.conf", [&network] { return network->SavedSnapshot(); });
    discovery.Refresh();
    EXPECT_TRUE(discovery.Current()->servers.empty()); // off: nothing saved
    const auto offGeneration = discovery.Current()->generation;

    ASSERT_TRUE(network->TurnOn());
    // What the switch hands over before its first change is enough on its own.
    discovery.Seed(network->SavedSnapshot());
    EXPECT_EQ(discovery.Current()->servers, (Strings{"192.0.2.1", "2001:db8::53"}));
    EXPECT_EQ(discovery.Current()->searchDomains, Strings{"corp.example"});
    discovery.Refresh();
    EXPECT_EQ(discovery.Current()->servers, (Strings{"192.0.2.1", "2001:db8::53"}));
    // host.corp.example goes to those servers, as networksetup's search domains do.
    EXPECT_EQ(discovery.Current()->searchDomains, Strings{"corp.example"});
    EXPECT_GT(discovery.Current()->generation, offGeneration);
    ASSERT_TRUE(network->TurnOff());
}

// A DHCP client or NetworkManager rewrites the file many times while on: each rewrite is undone
// by the watcher, and switching off gives back the file from before the first switch.
TEST_F(ResolvConfTest, WatcherUndoesEveryRewriteAndOffRestoresTheOriginal)
{
    const std::string original = "nameserver 192.0.2.1\nsearch home.test\n";
    writeFile(path(), original);
    auto network = make(std::chrono::milliseconds(20));
    ASSERT_TRUE(network->TurnOn());
    const std::string on = readFile(path());
    for (int i = 0; i < 10; ++i) {
        writeFile(path(), "# generated by dhclient\nnameserver 198.51.100." + std::to_string(i) + "\n");
        bool back = false;
        for (int wait = 0; wait < 200 && !back; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            back = readFile(path()) == on;
        }
        ASSERT_TRUE(back) << "rewrite " << i << " was not undone";
    }
    EXPECT_TRUE(m_log->Contains("msg=\"network configuration has been changed\""));
    ASSERT_TRUE(network->TurnOff());
    EXPECT_EQ(readFile(path()), original);
}

// inotify wakes the watcher: with a period of an hour, a rewrite (in place, by rename, or of the file
// a link points to, as NetworkManager writes /run/NetworkManager/resolv.conf) is undone at once.
TEST_F(ResolvConfTest, ChangeReportsUndoARewriteAtOnce)
{
    const auto target = path().parent_path() / "run-nm-resolv.conf";
    writeFile(target, "nameserver 192.0.2.1\n");
    fs::create_symlink(target, path());
    auto network = make(std::chrono::hours(1));
    ASSERT_TRUE(network->TurnOn());
    const std::string on = readFile(path());
    struct Rewrite {
        const char* how;
        std::function<void()> write;
    };
    const auto tmp = path().parent_path() / "resolv.conf.new";
    const std::vector<Rewrite> rewrites{
        {"in place", [&] { writeFile(path(), "nameserver 198.51.100.1\n"); }},
        {"by rename", [&] { writeFile(tmp, "nameserver 198.51.100.2\n"); fs::rename(tmp, path()); }},
        {"removed", [&] { fs::remove(path()); }},
    };
    // With the one-second check alone, three rewrites would take about 1.5 s to undo.
    const auto first = std::chrono::steady_clock::now();
    for (const auto& rewrite : rewrites) {
        const auto start = std::chrono::steady_clock::now();
        rewrite.write();
        bool back = false;
        while (!back && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            back = fs::exists(path()) && readFile(path()) == on;
        }
        EXPECT_TRUE(back) << rewrite.how;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(1000));
    ASSERT_TRUE(network->TurnOff());
}

// A run killed while on left our file but no backup (the backup folder was lost): the next switch
// never saves our own server as what to give back.
TEST_F(ResolvConfTest, OurOwnFileWithoutABackupIsNotSavedWithOurServer)
{
    writeFile(path(), std::string(detail::kResolvConfMarker) + "search corp.test\nnameserver 127.0.0.1\n");
    auto network = make();
    ASSERT_TRUE(network->TurnOn());
    ASSERT_TRUE(network->TurnOff());
    EXPECT_EQ(readFile(path()), "search corp.test\n");
}

// Snapshots from the recovery file are checked before anything reaches the file system: a damaged
// one is dropped (the file goes), one of another backend is kept for that backend.
TEST_F(ResolvConfTest, RestoreBackupRefusesDamagedAndForeignSnapshots)
{
    writeFile(path(), "nameserver 192.0.2.1\n");
    for (const std::string backup :
         {R"({"backend":"resolv.conf","kind":"file","bytes":"!!","mode":420,"switched":""})",
          R"({"backend":"resolv.conf","kind":"link","target":"","switched":""})",
          R"({"backend":"resolv.conf","kind":"file","bytes":"","mode":999999,"switched":""})",
          R"({"backend":"resolv.conf","kind":"device","switched":""})", R"({"backend":"resolv.conf"})"}) {
        SCOPED_TRACE(backup);
        writeFile(backupPath(), backup, fs::perms(0600));
        EXPECT_FALSE(make()->RestoreBackup());
        EXPECT_EQ(readFile(path()), "nameserver 192.0.2.1\n");
        EXPECT_FALSE(fs::exists(backupPath()));
    }
    writeFile(backupPath(), R"({"Wi-Fi":["192.0.2.1"]})", fs::perms(0600));
    EXPECT_FALSE(make()->RestoreBackup());
    EXPECT_TRUE(fs::exists(backupPath()));
    EXPECT_TRUE(m_log->Contains("dns backup written by the networksetup backend"));
}

TEST_F(ResolvConfTest, UnwritableFolderFailsTheSwitchAndChangesNothing)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    writeFile(path(), "nameserver 192.0.2.1\n");
    fs::permissions(m_dir / "etc", fs::perms(0555));
    auto network = make();
    EXPECT_FALSE(network->TurnOn());
    EXPECT_FALSE(network->IsOn());
    fs::permissions(m_dir / "etc", fs::perms(0755));
    EXPECT_EQ(readFile(path()), "nameserver 192.0.2.1\n");
    EXPECT_FALSE(fs::exists(backupPath()));
}

} // namespace
