// The program with real sockets on loopback (ephemeral ports), the real configuration store and
// an in-memory networksetup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "build_settings.h"
#include "cmd/run/program.h"
#include "fakes/capturing_sink.h"
#include "fakes/fake_ui_client.h"
#include "fakes/fake_host_networksetup.h"
#include "util/unixtime.h"
#include "fakes/wait.h"

using namespace velnord;
using ::testing::IsEmpty;
namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

using Strings = std::vector<std::string>;

// The program owns its runner; this one lends the test's fake.
class LentRunner final : public platform::CommandRunner {
public:
    explicit LentRunner(velnord::testing::FakeNetworkSetup& fake) : m_fake(fake) {}
    Result<platform::CommandOutput> Run(const std::string& program, const std::vector<std::string>& args) override
    {
        return m_fake.Run(program, args);
    }

private:
    velnord::testing::FakeNetworkSetup& m_fake;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velnor-program-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void writeConfig(const std::string& json) const { std::ofstream(m_dir / "config.ini") << json; }
    std::string readConfig(const std::string& name = "config.ini") const
    {
        std::ifstream in(m_dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::unique_ptr<run::Program> make(const std::string& dnsAddress = "127.0.0.1:0",
                                       const std::string& uiAddress = "127.0.0.1:0")
    {
        run::GlobalConfig cfg{uiAddress, dnsAddress, "sdns://test"};
        cfg.dnsBackend = "networksetup";
        return run::Program::newProgram(cfg, run::FilesIn(m_dir.string()), std::make_unique<LentRunner>(m_fake));
    }
    bool allSwitched() const
    {
        return m_fake.Dns("Wi-Fi") == Strings{"127.0.0.1"} && m_fake.Dns("Ethernet") == Strings{"127.0.0.1"} &&
               m_fake.Dns("Thunderbolt Bridge") == Strings{"127.0.0.1"};
    }
    bool allOriginal() const
    {
        return m_fake.Dns("Wi-Fi").empty() && m_fake.Dns("Ethernet") == Strings{"192.0.2.53", "192.0.2.54"} &&
               m_fake.Dns("Thunderbolt Bridge").empty() && m_fake.Dns("Bluetooth PAN") == Strings{"192.0.2.99"};
    }

    fs::path m_dir;
    velnord::testing::FakeNetworkSetup m_fake{velnord::testing::DefaultFakeServices()};
    velnord::testing::ScopedCapture m_log;
};

TEST_F(ProgramTest, EnabledAtStartSwitchesBeforeTheControlChannelAndStopRestores)
{
    writeConfig(R"({"is_enabled":true})");
    auto program = make();
    ASSERT_TRUE(program->Start());
    EXPECT_TRUE(allSwitched());
    ASSERT_NE(program->Communicator(), nullptr);

    // Order of the start-up: bind, switch, then the control channel.
    const auto lines = m_log->Lines();
    const auto at = [&](const std::string& part) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    ASSERT_GE(at("msg=\"turn on\""), 0);
    EXPECT_LT(at("msg=start module=program"), at("msg=\"turn on\""));
    EXPECT_LT(at("msg=\"turn on\""), at("msg=\"run configurator\""));

    ASSERT_TRUE(program->Stop());
    EXPECT_TRUE(allOriginal());
    EXPECT_NE(readConfig().find("\"is_enabled\":true"), std::string::npos);  // the next start switches again
}

// Filters, rules and regions are settings of the query path: changing them must not run networksetup
// for every service again nor start another watcher. Only "is_enabled" reaches the switcher.
TEST_F(ProgramTest, OnlyAProtectionSwitchRunsTheSwitcher)
{
    writeConfig(R"({"is_enabled":true})");
    auto program = make();
    ASSERT_TRUE(program->Start());
    m_fake.ClearCalls();
    m_log->Clear();
    program->Conf().SetFilters({true, false, true});
    program->Conf().SetExtraDnsServersConfiguration({{"*.corp.test", {"10.0.0.1"}}});
    program->Conf().SetRegionsConfiguration({{"Europe", "EU", "continent", true}});
    program->Conf().SetEnabled(true);
    // The local-network discovery reads the services on a thread of its own; nothing switches.
    for (const auto& call : m_fake.Calls()) EXPECT_EQ(call.find("-setdnsservers"), std::string::npos) << call;
    EXPECT_FALSE(m_log->Contains("msg=\"turn on\""));

    program->Conf().SetEnabled(false);
    EXPECT_TRUE(allOriginal());
    program->Conf().SetFilters({false, false, false});
    EXPECT_TRUE(allOriginal());
    program->Conf().SetEnabled(true);
    EXPECT_TRUE(allSwitched());
    ASSERT_TRUE(program->Stop());
    EXPECT_TRUE(allOriginal());
}

TEST_F(ProgramTest, DisabledAtStartTouchesNoService)
{
    auto program = make();
    ASSERT_TRUE(program->Start());
    ASSERT_TRUE(program->Stop());
    for (const auto& call : m_fake.Calls()) EXPECT_EQ(call.find("-setdnsservers"), std::string::npos) << call;
}

TEST_F(ProgramTest, BusyDnsAddressFailsStartBeforeAnyServiceIsTouched)
{
    writeConfig(R"({"is_enabled":true})");
    asio::io_context ioc;
    asio::ip::udp::socket taken(ioc, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string address = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
    // A switch left over by a crashed run is not undone either: the DNS port belongs to someone else.
    std::ofstream(m_dir / "dns_backup.json") << R"({"Wi-Fi":[]})";
    fs::permissions(m_dir / "dns_backup.json", fs::perms::owner_read | fs::perms::owner_write);

    auto program = make(address);
    const Status st = program->Start();
    ASSERT_FALSE(st);
    EXPECT_THAT(st.GetError().Text(), ::testing::HasSubstr("in use"));
    EXPECT_THAT(m_fake.Calls(), IsEmpty());
    EXPECT_TRUE(fs::exists(m_dir / "dns_backup.json"));
}

TEST_F(ProgramTest, BusyControlPortLeavesDnsRunning)
{
    writeConfig(R"({"is_enabled":true})");
    asio::io_context ioc;
    asio::ip::tcp::acceptor taken(ioc, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto program = make("127.0.0.1:0", "127.0.0.1:" + std::to_string(taken.local_endpoint().port()));
    ASSERT_TRUE(program->Start());
    EXPECT_TRUE(allSwitched());
    EXPECT_TRUE(m_log->Contains("msg=\"create websocket\""));
    ASSERT_NE(program->DnsProxy(), nullptr);
    // The DNS listener still takes queries: one datagram is counted by the receive loop.
    asio::ip::udp::socket client(ioc, asio::ip::udp::v4());
    const std::uint8_t garbage[1] = {0};
    client.send_to(asio::buffer(garbage), program->DnsProxy()->LocalEndpoint());
    for (int i = 0; i < 200 && !m_log->Contains("msg=\"new query\""); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(m_log->Contains("msg=\"new query\""));
    ASSERT_TRUE(program->Stop());
    EXPECT_TRUE(allOriginal());
}

TEST_F(ProgramTest, EnableChangesSwitchTheSystemAndFailuresAreLogged)
{
    auto program = make();
    ASSERT_TRUE(program->Start());
    program->Conf().SetEnabled(true);  // returns after the switch, as the control channel's reply does
    EXPECT_TRUE(allSwitched());
    program->Conf().SetEnabled(false);
    EXPECT_TRUE(allOriginal());

    m_fake.FailPrefix("-listallnetworkservices");
    program->Conf().SetEnabled(true);
    EXPECT_TRUE(m_log->Contains("lvl=eror msg=\"network turn on/off\" module=program error=\"get interfaces: exit status 1\""));
    EXPECT_TRUE(allOriginal());

    // After Stop the setting no longer reaches the switcher.
    m_fake.FailPrefix("");
    ASSERT_TRUE(program->Stop());
    m_fake.ClearCalls();
    program->Conf().SetEnabled(true);
    EXPECT_THAT(m_fake.Calls(), IsEmpty());
}

namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return velnord::testing::WaitUntil(done, limit, std::chrono::milliseconds(20));
}

} // namespace

TEST_F(ProgramTest, PauseSwitchesBackAtOnceAndOnAgainWhenItEndsWithoutAnyClient)
{
    writeConfig(R"({"is_enabled":true})");
    auto program = make();
    ASSERT_TRUE(program->Start());
    ASSERT_TRUE(allSwitched());

    ASSERT_TRUE(program->Conf().Pause(std::chrono::seconds(1)));
    EXPECT_TRUE(allOriginal()); // before the setter returns, as the reply waits for it
    EXPECT_FALSE(program->Conf().Enabled());
    EXPECT_TRUE(waitFor([&] { return allSwitched(); }, std::chrono::seconds(4)));
    EXPECT_TRUE(program->Conf().Enabled());
    EXPECT_EQ(program->Conf().PausedUntil(), 0);
    EXPECT_NE(readConfig().find(R"("paused_until":0)"), std::string::npos);
    EXPECT_TRUE(m_log->Contains("lvl=info msg=\"end pause\" module=configurator"));

    // A longer pause replaces a shorter one: the first end passes without switching.
    ASSERT_TRUE(program->Conf().Pause(std::chrono::seconds(1)));
    ASSERT_TRUE(program->Conf().Pause(std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_TRUE(allOriginal());
    // setState true ends it now; setState false during a pause keeps protection off.
    program->Conf().SetEnabled(true);
    EXPECT_TRUE(allSwitched());
    ASSERT_TRUE(program->Conf().Pause(std::chrono::seconds(1)));
    program->Conf().SetEnabled(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_TRUE(allOriginal());
    EXPECT_FALSE(program->Conf().Enabled());
    ASSERT_TRUE(program->Stop());
}

// The machine sleeps through a pause: the steady clock stands still meanwhile, the wall clock
// does not. The pause ends at its wall-clock "paused_until" (a clock of the test jumps an hour
// ahead), not an hour of running time later.
TEST_F(ProgramTest, APauseEndsOnTheWallClockAfterTheMachineSlept)
{
    const std::int64_t start = util::UnixNow();
    std::atomic<std::int64_t> now{start};
    writeConfig(R"({"is_enabled":true,"paused_until":)" + std::to_string(start + 3600) + "}");
    auto program = make();
    program->SetPauseClock([&now] { return now.load(); }, std::chrono::milliseconds(50));
    ASSERT_TRUE(program->Start());
    EXPECT_TRUE(allOriginal());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(allOriginal()); // still within the pause
    now = start + 3601;         // woken up after the pause's end
    EXPECT_TRUE(waitFor([&] { return allSwitched(); }, std::chrono::seconds(3)));
    EXPECT_EQ(program->Conf().PausedUntil(), 0);
    ASSERT_TRUE(program->Stop());
}

// "setState" true whose switch fails: the error comes back, nothing is stored, the reason is
// logged once; the switch is retried until it works, which stores protection on.
TEST_F(ProgramTest, AFailedSwitchOnIsReportedAndRetriedUntilItWorks)
{
    run::GlobalConfig cfg{"127.0.0.1:0", "127.0.0.1:0", "sdns://test"};
    cfg.dnsBackend = "networksetup";
    auto program = run::Program::newProgram(cfg, run::FilesIn(m_dir.string()), std::make_unique<LentRunner>(m_fake),
                                            std::chrono::milliseconds(100));
    ASSERT_TRUE(program->Start());
    m_fake.FailPrefix("-listallnetworkservices");
    const auto st = program->Conf().SwitchEnabled(true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.GetError().Text(), "get interfaces: exit status 1");
    EXPECT_FALSE(program->Conf().Enabled());
    EXPECT_EQ(readConfig().find(R"("is_enabled":true)"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // several retries
    EXPECT_EQ(m_log->Count("lvl=eror msg=\"turn on\""), 1u) << m_log->Text();
    EXPECT_FALSE(m_log->Contains("msg=\"network turn on/off\""));

    m_fake.FailPrefix("");
    EXPECT_TRUE(waitFor([&] { return program->Conf().Enabled(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(allSwitched());
    EXPECT_TRUE(m_log->Contains("lvl=info msg=\"network turned on\" module=program after=\"failed switch\""));
    EXPECT_TRUE(waitFor([&] { return readConfig().find(R"("is_enabled":true)") != std::string::npos; },
                        std::chrono::seconds(2)));

    // Switched off while a retry is due: the retry ends and nothing switches on.
    ASSERT_TRUE(program->Conf().SwitchEnabled(false));
    m_fake.FailPrefix("-listallnetworkservices");
    ASSERT_FALSE(program->Conf().SwitchEnabled(true));
    ASSERT_TRUE(program->Conf().SwitchEnabled(false));
    m_fake.FailPrefix("");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(allOriginal());
    EXPECT_FALSE(program->Conf().Enabled());
    ASSERT_TRUE(program->Stop());
}

TEST_F(ProgramTest, APauseOutlivesARestartAndEndsOnTime)
{
    const auto now = util::UnixNow();
    writeConfig(R"({"is_enabled":true,"paused_until":)" + std::to_string(now + 2) + "}");
    auto program = make();
    ASSERT_TRUE(program->Start());
    EXPECT_TRUE(allOriginal());
    EXPECT_TRUE(waitFor([&] { return allSwitched(); }, std::chrono::seconds(5)));
    EXPECT_GE(util::UnixNow(), now + 1);
    ASSERT_TRUE(program->Stop());

    // One that ended while the service was stopped: on at start.
    writeConfig(R"({"is_enabled":true,"paused_until":)" + std::to_string(now - 60) + "}");
    auto later = make();
    ASSERT_TRUE(later->Start());
    EXPECT_TRUE(allSwitched());
    ASSERT_TRUE(later->Stop());
}

// Switches from the setter thread and from the pause timer meet: the system ends in the state of
// the last change, whatever the order in which their switches ran.
TEST_F(ProgramTest, ASetStateRacingThePauseEndLeavesTheLatestState)
{
    writeConfig(R"({"is_enabled":true})");
    auto program = make();
    ASSERT_TRUE(program->Start());
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(program->Conf().Pause(std::chrono::seconds(1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(980));
        program->Conf().SetEnabled(false);
        EXPECT_TRUE(waitFor([&] { return program->Conf().PausedUntil() == 0; }, std::chrono::seconds(3)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(program->Conf().Enabled());
        EXPECT_TRUE(allOriginal()) << round;
        program->Conf().SetEnabled(true);
        EXPECT_TRUE(allSwitched());
    }
    ASSERT_TRUE(program->Stop());
}

TEST_F(ProgramTest, StartUndoesTheSwitchOfACrashedRun)
{
    {
        auto crashed = make();
        crashed->Conf().SetEnabled(true);  // not started: the setting alone
        ASSERT_TRUE(crashed->Start());
        EXPECT_TRUE(allSwitched());
        // Dies without Stop.
    }
    writeConfig(R"({"is_enabled":false})");
    auto program = make();
    ASSERT_TRUE(program->Start());
    EXPECT_TRUE(allOriginal());
    EXPECT_FALSE(fs::exists(m_dir / "dns_backup.json"));
}

} // namespace

namespace {

struct stat statOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

bool isToken(const std::string& text)
{
    return text.size() == 65 && text.back() == '\n' && text.find_first_not_of("0123456789abcdef") == 64;
}

} // namespace

// Each start writes two fresh tokens: a link or a file at their place is replaced, never written
// through; only the token of control.token or admin.token opens the control channel.
TEST_F(ProgramTest, EveryStartWritesFreshTokensThatOpenTheControlChannel)
{
    std::ofstream(m_dir / "elsewhere") << "keep";
    fs::create_symlink(m_dir / "elsewhere", m_dir / "control.token");
    std::ofstream(m_dir / "admin.token") << "old";
    fs::permissions(m_dir / "admin.token", fs::perms::none);

    std::string first;
    for (int round = 0; round < 2; ++round) {
        auto program = make();
        ASSERT_TRUE(program->Start());
        const std::string user = readConfig("control.token");
        const std::string admin = readConfig("admin.token");
        ASSERT_TRUE(isToken(user)) << user;
        ASSERT_TRUE(isToken(admin)) << admin;
        EXPECT_NE(user, admin);
        EXPECT_NE(user, first);
        first = user;
        const auto userStat = statOf(m_dir / "control.token");
        EXPECT_TRUE(S_ISREG(userStat.st_mode));
        EXPECT_EQ(userStat.st_uid, ::getuid());
        EXPECT_EQ(userStat.st_mode & 07777, ::getuid() == 0 ? 0440u : 0400u);
        const auto adminStat = statOf(m_dir / "admin.token");
        EXPECT_EQ(adminStat.st_uid, ::geteuid());
        EXPECT_EQ(adminStat.st_mode & 07777, 0400u);

        const unsigned short port = program->Communicator()->LocalPort();
        for (const std::string& token : {user.substr(0, 64), admin.substr(0, 64)}) {
            velnord::testing::UiTestClient client(token);
            EXPECT_EQ(client.Connect(port), 101);
        }
        velnord::testing::UiTestClient stranger;
        EXPECT_EQ(stranger.Connect(port), 401);
        ASSERT_TRUE(program->Stop());
    }
    EXPECT_EQ(readConfig("elsewhere"), "keep");
}

// Run by root, control.token belongs to root and the administrators' group; started by another
// user (set-user-ID), to that user alone.
TEST_F(ProgramTest, TokenFilesBelongToTheirUsers)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const auto files = run::FilesIn(m_dir.string());
    const auto tokens = uicommunicator::ControlTokens::Generate();

    ASSERT_TRUE(run::WriteTokenFiles(files, tokens, {nobody->pw_uid, nobody->pw_gid, 0, 0}));
    auto st = statOf(files.controlTokenPath);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    st = statOf(files.adminTokenPath);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0400u);

    const auto owners = run::TokenOwnersOfThisProcess();
    ASSERT_TRUE(run::WriteTokenFiles(files, tokens, owners));
    st = statOf(files.controlTokenPath);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0440u);
    const struct group* admins = ::getgrnam(build::kAdminGroup);
    EXPECT_EQ(st.st_gid, admins ? admins->gr_gid : 0u);
}

TEST_F(ProgramTest, TokensThatCannotBeWrittenFailTheStartBeforeAnythingIsTouched)
{
    writeConfig(R"({"is_enabled":true})");
    auto files = run::FilesIn(m_dir.string());
    files.adminTokenPath = (m_dir / "missing" / "admin.token").string();
    auto program = run::Program::newProgram({"127.0.0.1:0", "127.0.0.1:0", "sdns://test"}, files,
                                            std::make_unique<LentRunner>(m_fake));
    const Status st = program->Start();
    ASSERT_FALSE(st);
    EXPECT_THAT(st.GetError().Text(), ::testing::HasSubstr("write admin token: create temporary file in"));
    EXPECT_THAT(m_fake.Calls(), IsEmpty());
}
