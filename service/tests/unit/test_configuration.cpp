/*
 * Drives Configuration over a real config.ini: loading, defaults, setters, notifications, pauses
 * and the bounds on rule lists. A test writes a file or leaves it absent, builds a Configuration
 * on the path, calls setters, then checks the getters, the subscribers' calls, the log lines and
 * the saved bytes. Often a second Configuration on the same path shows what a restart would load.
 * The fixture owns a directory for each test, and the parameterized suites derive from it, so each
 * case starts with no file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "build_settings.h"
#include "configuration/configuration.h"
#include "fakes/capturing_sink.h"
#include "util/unixtime.h"

using namespace velnord;
using configuration::Configuration;
namespace fs = std::filesystem;

namespace {

// Passed to the constructor as the fallback stamp. It applies when the file is missing, unusable
// or holds an empty stamp; a stamp saved in the file wins over it.
constexpr const char* kStamp = "sdns://command-line";
// For subscribers that should hear of every reported change, so that a count of zero means nothing
// was notified at all.
constexpr structs::ConfigFields kEveryField = structs::ConfigFields::All();

class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process ID keeps parallel runs apart. In a parameterized test the name contains a
        // slash, as in "ListOverABoundIsRefusedWhole/nested_alternatives", so the path gains a
        // level and create_directories is needed.
        m_dir = fs::temp_directory_path() /
                ("velnor-config-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process ID may have left, since several
        // tests depend on the file being absent.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "config.ini").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before a Configuration opens it. Earlier content is replaced.
    void write(const std::string& bytes) const { std::ofstream(m_path, std::ios::binary) << bytes; }
    // Gives an empty string when the file does not exist, so tests that care about absence ask
    // fs::exists instead.
    std::string read() const
    {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::perms mode() const { return fs::status(m_path).permissions(); }
    // Files moved aside by the loader.
    std::vector<fs::path> asideFiles() const
    {
        std::vector<fs::path> out;
        // Comparing rfind at position 0 is a prefix test; the rest of the name is chosen by the
        // loader, so it is not checked.
        for (const auto& entry : fs::directory_iterator(m_dir))
            if (entry.path().filename().string().rfind("config.ini.unreadable-", 0) == 0) out.push_back(entry.path());
        return out;
    }

    // The file as the store writes it for a record holding the defaults except the given fields.
    static std::string expectedFile(const Uuid& id, const std::string& enabled, const std::string& extra,
                                    const std::string& regions)
    {
        // Compared byte for byte, so key order and spacing count, and a new saved field must be
        // added here too. The arguments enabled, extra and regions are inserted as raw JSON:
        // "null" stands for a list never set, "[]" for one set to empty.
        return R"({"instance_id":")" + id.ToString() + R"(","is_enabled":)" + enabled +
               R"(,"filters":{"basic":false,"family":false,"media":false},"extra_dns_servers_configuration":)" + extra +
               R"(,"regions_configuration":)" + regions + R"(,"doh_server_url":")" + build::kDefaultDohURL +
               R"(","dns_crypt_stamp":")" + kStamp +
               R"(","strict_mode":false,"allow_list":[],"block_list":[],"paused_until":0,"history_days":7})";
    }

    fs::path m_dir;
    std::string m_path;
};

}  // namespace

TEST_F(ConfigurationTest, FirstStartUsesDefaultsAndWritesNothingUntilTheFirstSetter)
{
    velnord::testing::ScopedCapture capture;
    Configuration conf(m_path, kStamp);
    EXPECT_FALSE(conf.Enabled());
    EXPECT_EQ(conf.Filters(), structs::Filters{});
    // A null pointer means the list was never set, which is not the same as an empty list.
    EXPECT_EQ(conf.ExtraDnsServersConfiguration(), nullptr);
    EXPECT_EQ(conf.RegionsConfiguration(), nullptr);
    EXPECT_EQ(conf.DohServerURL(), build::kDefaultDohURL);
    EXPECT_EQ(conf.DNSCryptStamp(), kStamp);
    // The ID is generated in memory at this point. It reaches the disk only with the first save,
    // and from then on it stays the same across starts.
    EXPECT_FALSE(conf.InstanceID().IsNil());
    EXPECT_FALSE(fs::exists(m_path));

    conf.SetEnabled(true);
    EXPECT_EQ(read(), expectedFile(conf.InstanceID(), "true", "null", "null"));
    // A newly created file is readable and writable by its owner alone.
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write);
    // The whole log is compared, so this also shows that starting without a file logs nothing.
    EXPECT_EQ(capture->Lines(), std::vector<std::string>{"lvl=info msg=\"set enabled\" module=configurator is enabled=true"});

    // A second store reads back what the first wrote, the instance ID included.
    Configuration again(m_path, "sdns://other");
    EXPECT_EQ(again.InstanceID(), conf.InstanceID());
    EXPECT_TRUE(again.Enabled());
    // The saved stamp is used although this store was constructed with another one.
    EXPECT_EQ(again.DNSCryptStamp(), kStamp);
}

TEST_F(ConfigurationTest, LoadsEveryFieldAndIgnoresUnknownKeys)
{
    const auto id = Uuid::NewRandom();
    // Besides the unknown key, this file lacks strict_mode, the user lists, paused_until and
    // history_days. Missing keys do not make a file unusable.
    write(R"({"unknown":[1,2],"instance_id":")" + id.ToString() +
          R"(","is_enabled":true,"filters":{"basic":true,"family":false,"media":true},)"
          R"("extra_dns_servers_configuration":[{"domain":"*.corp.test","dns_servers":["10.0.0.1","10.0.0.2"]}],)"
          R"("regions_configuration":[{"name":"Europe","abbreviation":"EU","type":"continent","checked":true}],)"
          R"("doh_server_url":"https://doh.test/dns-query","dns_crypt_stamp":"sdns://file"})");
    Configuration conf(m_path, kStamp);
    EXPECT_EQ(conf.InstanceID(), id);
    EXPECT_TRUE(conf.Enabled());
    EXPECT_EQ(conf.Filters(), (structs::Filters{true, false, true}));
    ASSERT_NE(conf.ExtraDnsServersConfiguration(), nullptr);
    EXPECT_EQ(*conf.ExtraDnsServersConfiguration(),
              (structs::ExtraDnsServersConfiguration{{"*.corp.test", {"10.0.0.1", "10.0.0.2"}}}));
    ASSERT_NE(conf.RegionsConfiguration(), nullptr);
    EXPECT_EQ(*conf.RegionsConfiguration(), (structs::RegionsConfiguration{{"Europe", "EU", "continent", true}}));
    EXPECT_EQ(conf.DohServerURL(), "https://doh.test/dns-query");
    // The stamp from the file takes precedence over the constructor's kStamp.
    EXPECT_EQ(conf.DNSCryptStamp(), "sdns://file");
}

struct UnusableFileCase {
    std::string name;  // what is wrong with the file
    std::string bytes; // the file; "$ID" is replaced by a fresh instance ID
};

class ConfigurationUnusableFile : public ConfigurationTest, public ::testing::WithParamInterface<UnusableFileCase> {};

// Each file is ignored whole: the fields it does hold (is_enabled true, a stamp) do not apply. The
// reason is logged and the file is moved aside before anything is saved, so the next setter does
// not destroy it.
TEST_P(ConfigurationUnusableFile, StartsFromDefaultsWithANewInstanceIDAndKeepsTheFileAside)
{
    // Has to be in place before the constructor runs, because that is where the load error is
    // logged.
    velnord::testing::ScopedCapture capture;
    const auto fileID = Uuid::NewRandom();
    auto bytes = GetParam().bytes;
    // Only cases with a "$ID" get a valid ID; the others are written as they stand.
    if (const auto at = bytes.find("$ID"); at != std::string::npos) bytes.replace(at, 3, fileID.ToString());
    write(bytes);
    Configuration conf(m_path, kStamp);
    EXPECT_FALSE(conf.Enabled());
    EXPECT_EQ(conf.Filters(), structs::Filters{});
    EXPECT_EQ(conf.ExtraDnsServersConfiguration(), nullptr);
    EXPECT_EQ(conf.DNSCryptStamp(), kStamp);
    EXPECT_FALSE(conf.InstanceID().IsNil());
    // Even a well-formed ID is dropped with the rest of an unusable file. Keeping it would mean
    // applying part of a file that is refused as a whole.
    EXPECT_NE(conf.InstanceID(), fileID);
    EXPECT_TRUE(capture->Contains("lvl=eror msg=\"load config\" module=configurator error=")) << capture->Text();

    // Setting an empty list makes the first save. The file then holds "[]" for the rules while the
    // regions, never set, stay null, and is_enabled is false whatever the old file said.
    conf.SetExtraDnsServersConfiguration({});
    EXPECT_EQ(read(), expectedFile(conf.InstanceID(), "false", "[]", "null"));
    const auto aside = asideFiles();
    // Exactly one: the load moved the file aside, and the save that followed added no second copy.
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream in(aside.front(), std::ios::binary);
    // The copy must match the written bytes exactly, so that its owner can still recover the
    // settings by hand.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    EXPECT_TRUE(capture->Contains("moved to=" + aside.front().string())) << capture->Text();
}

// The loader checks values as well as JSON syntax and types: paused_until -5 and history_days 2
// are integers and still refused. In rule_with_many_alternatives, 40 commas between braces
// separate 41 empty alternatives, more than one pattern may have. The names become part of the
// test names, so gtest needs them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Configuration, ConfigurationUnusableFile,
    ::testing::Values(
        UnusableFileCase{"empty", ""}, UnusableFileCase{"not_json", "not json"},
        UnusableFileCase{"enabled_as_number", R"({"instance_id":"$ID","is_enabled":1})"},
        UnusableFileCase{"nested_arrays", std::string(20, '[') + std::string(20, ']')},
        UnusableFileCase{"deep_filter_value", R"({"instance_id":"$ID","filters":{"basic":true,"x":)" +
                                                  std::string(40, '[') + std::string(40, ']') + "}}"},
        UnusableFileCase{"rule_with_many_alternatives",
                         R"({"instance_id":"$ID","extra_dns_servers_configuration":[{"domain":"{)" +
                             std::string(40, ',') + R"(}","dns_servers":["10.0.0.1"]}]})"},
        UnusableFileCase{"array", "[]"}, UnusableFileCase{"number", "42"},
        UnusableFileCase{"cut_short", R"({"instance_id":"$ID","is_enabled":true)"},
        UnusableFileCase{"trailing_text", R"({"instance_id":"$ID","is_enabled":true} trailing)"},
        UnusableFileCase{"instance_id_not_a_uuid",
                         R"({"instance_id":"not-a-uuid","is_enabled":true,"dns_crypt_stamp":"sdns://file"})"},
        UnusableFileCase{"enabled_as_string", R"({"instance_id":"$ID","is_enabled":"yes"})"},
        UnusableFileCase{"strict_mode_as_string", R"({"instance_id":"$ID","strict_mode":"yes"})"},
        UnusableFileCase{"filter_as_number", R"({"instance_id":"$ID","is_enabled":true,"filters":{"basic":1}})"},
        UnusableFileCase{"rules_as_object",
                         R"({"instance_id":"$ID","is_enabled":true,"extra_dns_servers_configuration":{}})"},
        UnusableFileCase{
            "rule_server_as_number",
            R"({"instance_id":"$ID","is_enabled":true,"extra_dns_servers_configuration":[{"dns_servers":[1]}]})"},
        UnusableFileCase{"region_checked_as_string",
                         R"({"instance_id":"$ID","is_enabled":true,"regions_configuration":[{"checked":"x"}]})"},
        UnusableFileCase{"doh_url_as_number", R"({"instance_id":"$ID","is_enabled":true,"doh_server_url":5})"},
        UnusableFileCase{"instance_id_as_number", R"({"instance_id":12,"is_enabled":true})"},
        UnusableFileCase{"allow_entry_with_blank",
                         R"({"instance_id":"$ID","is_enabled":true,"allow_list":["ok.test","bad name"]})"},
        UnusableFileCase{"block_list_as_string", R"({"instance_id":"$ID","is_enabled":true,"block_list":"ads.test"})"},
        UnusableFileCase{"block_entry_as_number", R"({"instance_id":"$ID","is_enabled":true,"block_list":[7]})"},
        UnusableFileCase{"pause_negative", R"({"instance_id":"$ID","is_enabled":true,"paused_until":-5})"},
        UnusableFileCase{"pause_as_string", R"({"instance_id":"$ID","is_enabled":true,"paused_until":"soon"})"},
        UnusableFileCase{"pause_as_fraction", R"({"instance_id":"$ID","is_enabled":true,"paused_until":1.5})"},
        UnusableFileCase{"history_days_unknown", R"({"instance_id":"$ID","is_enabled":true,"history_days":2})"},
        UnusableFileCase{"history_days_as_string", R"({"instance_id":"$ID","is_enabled":true,"history_days":"7"})"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConfigurationTest, UserListsAreSavedAndLoadedAndAMissingListStays)
{
    int notified = 0;
    {
        // The inner scope ends this store before the file is read, so the second one below can
        // rely on nothing but the file.
        Configuration conf(m_path, kStamp);
        EXPECT_EQ(*conf.UserLists(), structs::UserLists{}); // a file without the keys
        (void)conf.SubscribeToChanges(kEveryField, [&](structs::ConfigFields) { ++notified; });
        // A vector replaces its list, while nullopt leaves that list alone. The return value holds
        // both lists as stored.
        const auto stored = conf.SetUserLists(std::vector<std::string>{"a.test", "b.test"}, std::nullopt);
        EXPECT_EQ(*stored, (structs::UserLists{{"a.test", "b.test"}, {}}));
        // The allow list is not passed here, so a.test and b.test must survive from the call
        // before.
        EXPECT_EQ(*conf.SetUserLists(std::nullopt, std::vector<std::string>{"ads.test"}),
                  (structs::UserLists{{"a.test", "b.test"}, {"ads.test"}}));
        // One notification per call, no matter which of the two lists it carried.
        EXPECT_EQ(notified, 2);
    }
    EXPECT_NE(read().find(R"("allow_list":["a.test","b.test"],"block_list":["ads.test"],"paused_until":0,"history_days":7})"),
              std::string::npos)
        << read();
    Configuration again(m_path, kStamp);
    EXPECT_EQ(*again.UserLists(), (structs::UserLists{{"a.test", "b.test"}, {"ads.test"}}));
}

TEST_F(ConfigurationTest, HistoryDaysAreSavedWithoutNotifyingAndLoadedAgain)
{
    int notified = 0;
    {
        Configuration conf(m_path, kStamp);
        EXPECT_EQ(conf.HistoryDays(), 7);
        (void)conf.SubscribeToChanges(kEveryField, [&](structs::ConfigFields) { ++notified; });
        // Zero is a real value here, not a sign for "unset". It must survive the reload below and
        // not turn back into the default 7.
        conf.SetHistoryDays(0);
        EXPECT_EQ(conf.HistoryDays(), 0);
    }
    // SetHistoryDays reports no field, so even a subscriber to every field is not called.
    EXPECT_EQ(notified, 0);
    EXPECT_NE(read().find(R"("history_days":0})"), std::string::npos) << read();
    EXPECT_EQ(Configuration(m_path, kStamp).HistoryDays(), 0);
}

TEST_F(ConfigurationTest, PauseHoldsProtectionOffUntilItEndsOrSetStateEndsIt)
{
    // Protection has to be on at the start, since Pause is refused otherwise.
    write(R"({"is_enabled":true})");
    Configuration conf(m_path, kStamp);
    // Records what Enabled() answers inside each callback, so it shows both how often subscribers
    // ran and what state they saw.
    std::vector<bool> seen;
    (void)conf.SubscribeToChanges(kEveryField, [&](structs::ConfigFields) { seen.push_back(conf.Enabled()); });

    const auto before = util::UnixNow();
    const auto until = conf.Pause(std::chrono::seconds(300));
    ASSERT_TRUE(until) << until.GetError().Text();
    // The end is in whole Unix seconds and the clock may tick during the call. It is therefore
    // checked against a range, from 300 seconds after the time read before to 300 seconds after
    // the time read now.
    EXPECT_GE(*until, before + 300);
    EXPECT_LE(*until, util::UnixNow() + 300);
    EXPECT_FALSE(conf.Enabled());
    EXPECT_EQ(conf.PausedUntil(), *until);
    // The pause is saved beside the switch, not in its place. is_enabled stays true on disk, so
    // protection comes back by itself once the pause is over, even after a restart.
    EXPECT_NE(read().find(R"("is_enabled":true)"), std::string::npos);
    EXPECT_NE(read().find(R"("paused_until":)" + std::to_string(*until)), std::string::npos);

    // EndPause acts only when given the end time of the current pause, so a caller still holding
    // the end of an earlier pause cannot cut a newer one short.
    EXPECT_FALSE(conf.EndPause(*until + 1)); // another pause's end: nothing changes
    EXPECT_TRUE(conf.EndPause(*until));
    EXPECT_TRUE(conf.Enabled());
    EXPECT_EQ(conf.PausedUntil(), 0);
    // False from Pause, true from the matching EndPause. The call with the wrong end time adds no
    // entry.
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));

    // From here on SetEnabled ends the pause instead of EndPause. Either argument clears it; the
    // argument alone decides whether protection is on afterwards.
    ASSERT_TRUE(conf.Pause(std::chrono::seconds(60)));
    conf.SetEnabled(false); // setState false: stays off, pause cleared
    EXPECT_EQ(conf.PausedUntil(), 0);
    EXPECT_FALSE(conf.Enabled());
    // Pause returns an error while protection is off and leaves the pause time at 0.
    const auto refused = conf.Pause(std::chrono::seconds(60)); // nothing to switch back on later
    EXPECT_FALSE(refused);
    EXPECT_EQ(conf.PausedUntil(), 0);

    conf.SetEnabled(true);
    ASSERT_TRUE(conf.Pause(std::chrono::seconds(60)));
    conf.SetEnabled(true); // setState true: on now
    EXPECT_TRUE(conf.Enabled());
    EXPECT_EQ(conf.PausedUntil(), 0);
}

TEST_F(ConfigurationTest, APauseThatEndedWhileStoppedIsDroppedAtLoad)
{
    const auto now = util::UnixNow();
    // An end five seconds in the past: the load must drop it and leave protection on, since
    // is_enabled is true.
    write(R"({"is_enabled":true,"paused_until":)" + std::to_string(now - 5) + "}");
    Configuration ended(m_path, kStamp);
    EXPECT_TRUE(ended.Enabled());
    EXPECT_EQ(ended.PausedUntil(), 0);

    // The first store is still alive, but no setter is called on it, so it does not write over
    // this file.
    write(R"({"is_enabled":true,"paused_until":)" + std::to_string(now + 600) + "}");
    Configuration running(m_path, kStamp);
    EXPECT_FALSE(running.Enabled());
    // An end still to come is kept as it was saved; the restart does not start the pause afresh.
    EXPECT_EQ(running.PausedUntil(), now + 600);
}

TEST_F(ConfigurationTest, NullMembersKeepTheirZeroValue)
{
    // Null in the file counts like a missing key and does not make the file unusable. For the
    // stamp an empty string has the same effect as null.
    write(R"({"instance_id":null,"is_enabled":null,"filters":null,"extra_dns_servers_configuration":null,)"
          R"("regions_configuration":[],"doh_server_url":null,"dns_crypt_stamp":""})");
    Configuration conf(m_path, kStamp);
    EXPECT_FALSE(conf.InstanceID().IsNil());
    EXPECT_EQ(conf.ExtraDnsServersConfiguration(), nullptr);
    // An empty array is a list that was set, so the pointer is not null, unlike the rules above.
    ASSERT_NE(conf.RegionsConfiguration(), nullptr);
    EXPECT_TRUE(conf.RegionsConfiguration()->empty());
    EXPECT_EQ(conf.DohServerURL(), build::kDefaultDohURL);
    EXPECT_EQ(conf.DNSCryptStamp(), kStamp);
}

TEST_F(ConfigurationTest, EmptyUrlOrStampIsLoggedAndIgnored)
{
    Configuration conf(m_path, kStamp);
    int calls = 0;
    conf.SubscribeToChanges(kEveryField, [&calls](structs::ConfigFields) { ++calls; });
    velnord::testing::ScopedCapture capture;
    conf.SetDohServerURL("");
    conf.SetDNSCryptStamp("");
    // The request is logged before the value is turned down, and these two lines are all that
    // appears.
    EXPECT_EQ(capture->Lines(), (std::vector<std::string>{
                                    "lvl=info msg=\"set doh server url\" module=configurator url=\"\"",
                                    "lvl=info msg=\"set dns crypt stamp\" module=configurator stamp=\"\"",
                                }));
    EXPECT_EQ(calls, 0);
    // No file exists yet, so its absence proves that neither call saved anything.
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_EQ(conf.DohServerURL(), build::kDefaultDohURL);

    conf.SetDohServerURL("https://doh.test/dns-query");
    conf.SetDNSCryptStamp("sdns://new");
    // One call for each of the two accepted values; the two empty ones did not count.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(conf.DohServerURL(), "https://doh.test/dns-query");
    EXPECT_EQ(conf.DNSCryptStamp(), "sdns://new");
}

TEST_F(ConfigurationTest, EverySetterSavesAndNotifiesEvenWithoutAChange)
{
    Configuration conf(m_path, kStamp);
    int calls = 0;
    conf.SubscribeToChanges(kEveryField, [&calls](structs::ConfigFields) { ++calls; });
    velnord::testing::ScopedCapture capture;
    conf.SetFilters({true, false, false});
    // With the file gone, the second, identical call can only bring it back by saving again. A
    // setter that skipped unchanged values would fail here.
    fs::remove(m_path);
    conf.SetFilters({true, false, false});
    EXPECT_TRUE(fs::exists(m_path));
    EXPECT_EQ(calls, 2);
    conf.SetRegionsConfiguration({{"Europe", "EU", "continent", true}});
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(capture->Lines(), (std::vector<std::string>{
                                    "lvl=info msg=\"set filters\" module=configurator",
                                    "lvl=info msg=\"set filters\" module=configurator",
                                    "lvl=info msg=\"set regions\" module=configurator",
                                }));
    EXPECT_NE(read().find(R"("filters":{"basic":true,"family":false,"media":false})"), std::string::npos);
    EXPECT_NE(read().find(R"("regions_configuration":[{"name":"Europe","abbreviation":"EU","type":"continent","checked":true}])"),
              std::string::npos);
}

namespace {

// One setter call and the fields it must report. The before step prepares state the setter needs,
// such as a running pause for EndPause.
struct SetterFieldsCase {
    const char* name;
    std::function<void(Configuration&)> set;
    structs::ConfigFields fields; // what the setter reports; empty: nobody hears of it
    std::function<void(Configuration&)> before = nullptr; // runs before the subscribers are in place
};

class SetterFields : public ConfigurationTest, public ::testing::WithParamInterface<SetterFieldsCase> {};

// Each field listed here gets a subscriber of its own. A field missing from the list would only be
// noticed by the subscriber to every field.
constexpr structs::ConfigField kFields[] = {
    structs::ConfigField::State,           structs::ConfigField::Pause,         structs::ConfigField::Filters,
    structs::ConfigField::Regions,         structs::ConfigField::ExtraDnsServers, structs::ConfigField::DNSCryptStamp,
    structs::ConfigField::DohServerURL,    structs::ConfigField::UserLists,
};

} // namespace

// Each setter reports the fields it stored, and a subscriber runs only for the fields it follows.
TEST_P(SetterFields, ReachOnlyTheSubscribersOfTheirFields)
{
    // Pause and its before step need protection to be on; with it off, Pause returns an error.
    write(R"({"is_enabled":true})");
    Configuration conf(m_path, kStamp);
    // Runs ahead of the subscriptions, so the notification it causes is not counted as the
    // setter's.
    if (GetParam().before) GetParam().before(conf);
    std::vector<structs::ConfigFields> heard;
    (void)conf.SubscribeToChanges(kEveryField, [&heard](structs::ConfigFields changed) { heard.push_back(changed); });
    std::map<structs::ConfigField, int> calls;
    // The field is captured by value because each callback outlives its loop step; the counters
    // are shared by reference.
    for (const auto field : kFields)
        (void)conf.SubscribeToChanges({field}, [&calls, field](structs::ConfigFields) { ++calls[field]; });

    GetParam().set(conf);
    if (GetParam().fields.Empty()) {
        EXPECT_TRUE(heard.empty());
    } else {
        // A single entry: a setter that stores several fields reports them together in one call,
        // not one by one.
        EXPECT_EQ(heard, std::vector<structs::ConfigFields>{GetParam().fields});
    }
    // A field nobody reported has no entry in the map yet, and operator[] then gives 0.
    for (const auto field : kFields)
        EXPECT_EQ(calls[field], GetParam().fields.Has(field) ? 1 : 0) << static_cast<int>(field);
}

// Enabled expects the set kProtectionFields, as SetEnabled also clears a running pause. EndPause
// passes the end time that its before step set, so it matches and takes effect. StrictMode and
// HistoryDays expect an empty set: their setters call no subscriber.
INSTANTIATE_TEST_SUITE_P(
    Setters, SetterFields,
    ::testing::Values(
        SetterFieldsCase{"Enabled", [](auto& c) { c.SetEnabled(false); }, structs::kProtectionFields},
        SetterFieldsCase{"Pause", [](auto& c) { ASSERT_TRUE(c.Pause(std::chrono::seconds(60))); },
                         {structs::ConfigField::Pause}},
        SetterFieldsCase{"EndPause", [](auto& c) { EXPECT_TRUE(c.EndPause(c.PausedUntil())); },
                         {structs::ConfigField::Pause}, [](auto& c) { ASSERT_TRUE(c.Pause(std::chrono::seconds(60))); }},
        SetterFieldsCase{"Filters", [](auto& c) { c.SetFilters({true, true, false}); }, {structs::ConfigField::Filters}},
        SetterFieldsCase{"Regions", [](auto& c) { c.SetRegionsConfiguration({{"Europe", "EU", "continent", true}}); },
                         {structs::ConfigField::Regions}},
        SetterFieldsCase{"Rules", [](auto& c) { c.SetExtraDnsServersConfiguration({{"*.corp.test", {"10.0.0.1"}}}); },
                         {structs::ConfigField::ExtraDnsServers}},
        SetterFieldsCase{"Stamp", [](auto& c) { c.SetDNSCryptStamp("sdns://new"); }, {structs::ConfigField::DNSCryptStamp}},
        SetterFieldsCase{"DohAddress", [](auto& c) { c.SetDohServerURL("https://doh.test/dns-query"); },
                         {structs::ConfigField::DohServerURL}},
        SetterFieldsCase{"UserLists", [](auto& c) { (void)c.SetUserLists(std::vector<std::string>{"a.test"}, std::nullopt); },
                         {structs::ConfigField::UserLists}},
        SetterFieldsCase{"StrictMode", [](auto& c) { c.SetStrictMode(true); }, {}},
        SetterFieldsCase{"HistoryDays", [](auto& c) { c.SetHistoryDays(30); }, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConfigurationTest, CallbacksRunOutsideTheLockBeforeTheSetterReturns)
{
    Configuration conf(m_path, kStamp);
    bool seenEnabled = false;
    structs::ExtraDnsServersList seenList;
    const auto first = conf.SubscribeToChanges(kEveryField, [&](structs::ConfigFields) {
        seenEnabled = conf.Enabled();  // a getter from inside a callback must not deadlock
        seenList = conf.ExtraDnsServersConfiguration();
    });
    int secondCalls = 0;
    const auto second = conf.SubscribeToChanges(kEveryField, [&secondCalls](structs::ConfigFields) { ++secondCalls; });
    EXPECT_NE(first, second);

    // Taken before the setter runs, to show below that a pointer already handed out is not
    // affected by it.
    const auto before = conf.ExtraDnsServersConfiguration();
    conf.SetExtraDnsServersConfiguration({{"*.corp.test", {"10.0.0.1"}}});
    conf.SetEnabled(true);
    // Nothing waits between the setter and this check, so the callback must have run before
    // SetEnabled returned.
    EXPECT_TRUE(seenEnabled);
    ASSERT_NE(seenList, nullptr);
    EXPECT_EQ(seenList->at(0).Domain, "*.corp.test");
    EXPECT_EQ(before, nullptr);  // a list once handed out never changes

    conf.UnsubscribeFromChanges(second);
    conf.UnsubscribeFromChanges(Uuid::NewRandom());  // unknown: nothing happens
    conf.SetEnabled(false);
    // Two from the setters called before it unsubscribed. The third setter reaches only the first
    // subscriber, which then sees protection off.
    EXPECT_EQ(secondCalls, 2);
    EXPECT_FALSE(seenEnabled);
}

TEST_F(ConfigurationTest, UnknownLocationKeepsChangesInMemoryAndLogsEachFailedSave)
{
    velnord::testing::ScopedCapture capture;
    // An empty path is what ConfigPathBesideExecutable returns when the executable is unknown. The
    // store must still work, just without a file.
    Configuration conf("", kStamp);
    int calls = 0;
    conf.SubscribeToChanges(kEveryField, [&calls](structs::ConfigFields) { ++calls; });
    conf.SetEnabled(true);
    EXPECT_TRUE(conf.Enabled());
    // Subscribers are told even though the save failed, because the new value is in force in
    // memory.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capture->Lines(), (std::vector<std::string>{
                                    "lvl=info msg=\"set enabled\" module=configurator is enabled=true",
                                    "lvl=eror msg=\"save config\" module=configurator error=\"config path is unknown\"",
                                }));

    Configuration missingDir((m_dir / "absent" / "config.ini").string(), kStamp);
    // Drops the error of the first store, so the match below can only come from this one.
    capture->Clear();
    missingDir.SetEnabled(true);
    EXPECT_TRUE(capture->Contains("msg=\"save config\""));
    EXPECT_TRUE(missingDir.Enabled());
}

TEST_F(ConfigurationTest, ReplacingKeepsTheModeAndLeavesNoTemporaryFiles)
{
    // An empty object is a usable file, so it is loaded with defaults and not moved aside.
    write("{}");
    // Mode 0644 differs from the 0600 of a newly created file, so the check below can tell a kept
    // mode from a fresh one.
    fs::permissions(m_path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    Configuration conf(m_path, kStamp);
    for (int i = 0; i < 5; ++i) conf.SetEnabled(i % 2 == 0);
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The only entry left is config.ini itself: five saves leave no temporary file and no copy set
    // aside.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);
}

TEST_F(ConfigurationTest, SymbolicLinkIsNeitherReadNorWrittenThrough)
{
    // Lies in the same directory, but its name lacks the aside prefix, so asideFiles() does not
    // count it.
    const auto target = m_dir / "elsewhere";
    const std::string targetBytes = R"({"is_enabled":true})";
    std::ofstream(target) << targetBytes;
    fs::create_symlink(target, m_path);

    velnord::testing::ScopedCapture capture;
    Configuration conf(m_path, kStamp);
    // The target says true, so false shows that the link was not followed on load.
    EXPECT_FALSE(conf.Enabled());
    EXPECT_TRUE(capture->Contains("msg=\"load config\"")) << capture->Text();
    ASSERT_EQ(asideFiles().size(), 1u);
    EXPECT_TRUE(fs::is_symlink(asideFiles().front())); // the link itself, moved aside
    conf.SetFilters({true, true, true});
    // The save puts a regular file at the path. Writing through a link would have changed the
    // target, which is compared last.
    EXPECT_FALSE(fs::is_symlink(m_path));
    EXPECT_TRUE(fs::is_regular_file(m_path));
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, targetBytes);
}

// A file over the size bound is not read at all (a 16 MB file once took seconds and a gigabyte).
TEST_F(ConfigurationTest, OversizedFileIsNotReadAndIsMovedAside)
{
    velnord::testing::ScopedCapture capture;
    // The JSON is well formed and would switch protection on, and the 2 MiB of filler takes it
    // over the size bound.
    write(R"({"is_enabled":true,"doh_server_url":")" + std::string(2 * 1024 * 1024, 'x') + R"("})");
    Configuration conf(m_path, kStamp);
    EXPECT_FALSE(conf.Enabled());
    EXPECT_TRUE(capture->Contains("file too large")) << capture->Text();
    EXPECT_EQ(asideFiles().size(), 1u);
    // Nothing is at the path after the move, and loading writes no replacement.
    EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(ConfigurationTest, MissingFileIsNotAnError)
{
    velnord::testing::ScopedCapture capture;
    Configuration conf(m_path, kStamp);
    // Absence is the normal first start, so it logs no load error and there is nothing to move
    // aside.
    EXPECT_FALSE(capture->Contains("load config"));
    EXPECT_TRUE(asideFiles().empty());
}

struct RulesOverBound {
    const char* name;
    structs::ExtraDnsServersConfiguration list;
};

class ConfigurationRuleBounds : public ConfigurationTest, public ::testing::WithParamInterface<RulesOverBound> {};

// A list over the bounds is refused whole: the old list stays, nothing is saved or notified.
TEST_P(ConfigurationRuleBounds, ListOverABoundIsRefusedWhole)
{
    Configuration conf(m_path, kStamp);
    const structs::ExtraDnsServersConfiguration old{{"*.corp.test", {"10.0.0.1"}}};
    // Stores a valid list first, so there is something in memory and on disk that the refused list
    // could damage.
    conf.SetExtraDnsServersConfiguration(old);
    const std::string saved = read();
    int calls = 0;
    // Subscription and capture start only now, so the accepted list above is not in the count or
    // the log.
    conf.SubscribeToChanges(kEveryField, [&calls](structs::ConfigFields) { ++calls; });
    velnord::testing::ScopedCapture capture;
    conf.SetExtraDnsServersConfiguration(GetParam().list);
    ASSERT_NE(conf.ExtraDnsServersConfiguration(), nullptr);
    EXPECT_EQ(*conf.ExtraDnsServersConfiguration(), old);
    EXPECT_EQ(read(), saved);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(capture->Contains("lvl=eror msg=\"refuse extra dns servers\" module=configurator error="))
        << capture->Text();
}

// Gives n identical rules. Repeated patterns are allowed, so only the number of rules matters.
structs::ExtraDnsServersConfiguration manyRules(std::size_t n)
{
    return structs::ExtraDnsServersConfiguration(n, structs::ExtraDnsServer{"*.corp.test", {"10.0.0.1"}});
}

// Alternatives are one more than the commas between them, so maxAlternatives commas go over the
// bound by one. In nested_alternatives the inner groups add to the total: a, b, c, d, e and 31
// empty ones make 36. The length 254 is written out and does not follow maxPatternBytes, so a
// change of that bound needs a change here.
INSTANTIATE_TEST_SUITE_P(
    Bounds, ConfigurationRuleBounds,
    ::testing::Values(
        RulesOverBound{"too_many_rules", manyRules(structs::ExtraDnsServersBounds{}.maxRules + 1)},
        RulesOverBound{"pattern_too_long", {{std::string(254, 'a'), {"10.0.0.1"}}}},
        RulesOverBound{
            "too_many_alternatives",
            {{"{" + std::string(structs::ExtraDnsServersBounds{}.maxAlternatives, ',') + "}.test", {"10.0.0.1"}}}},
        RulesOverBound{"nested_alternatives", {{"{a,{b,c,{d,e}}," + std::string(30, ',') + "}", {"10.0.0.1"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigurationTest, ListAtTheBoundsIsAccepted)
{
    Configuration conf(m_path, kStamp);
    const structs::ExtraDnsServersBounds bounds;
    auto list = manyRules(bounds.maxRules);
    // One comma fewer than the bound separates exactly maxAlternatives alternatives. Together with
    // the full number of rules and the longest pattern, one list meets all three limits at once.
    list.front().Domain = "{" + std::string(bounds.maxAlternatives - 1, ',') + "}.test";
    list.back().Domain = std::string(bounds.maxPatternBytes, 'a');
    conf.SetExtraDnsServersConfiguration(list);
    ASSERT_NE(conf.ExtraDnsServersConfiguration(), nullptr);
    EXPECT_EQ(*conf.ExtraDnsServersConfiguration(), list);
    // The setter and the loader have to agree on the bounds. A stricter loader would refuse the
    // whole file at the next start, and every other setting with it.
    Configuration reloaded(m_path, kStamp); // and the saved file loads again
    ASSERT_NE(reloaded.ExtraDnsServersConfiguration(), nullptr);
    EXPECT_EQ(*reloaded.ExtraDnsServersConfiguration(), list);
}

TEST(ConfigPath, BesideTheExecutable)
{
    EXPECT_EQ(configuration::ConfigPathBesideExecutable("/opt/velnor/velnord"), "/opt/velnor/config.ini");
    // A bare program name has no directory of its own, so the current one is used.
    EXPECT_EQ(configuration::ConfigPathBesideExecutable("velnord"), (fs::current_path() / "config.ini").string());
    // An unknown executable gives an empty path and not a guess; a store built on it keeps its
    // changes in memory only.
    EXPECT_EQ(configuration::ConfigPathBesideExecutable(""), "");
}
