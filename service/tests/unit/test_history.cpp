// The query history: rows, totals and the readers over a real SQLite file; unusable files moved
// aside; the bounded queue; retention; local-time buckets across time zones and daylight saving.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fakes/capturing_sink.h"
#include "history/buckets.h"
#include "history/history.h"
#include "history/store.h"

using namespace velnord;
using history::History;
using uicommunicator::HistoryRange;
using uicommunicator::QueryLogRequest;
namespace fs = std::filesystem;

namespace {

// Keeps the retention setting in memory. The field is public so that a test can preset it and
// later read what History stored through SetHistoryDays.
class FakeSettings final : public history::ISettings {
public:
    int HistoryDays() const override { return days; }
    void SetHistoryDays(int d) override { days = d; }
    int days = 7;
};

// Sets TZ for one scope.
class ScopedTz {
public:
    // The old value is copied into a string because setenv may invalidate the pointer from getenv.
    // tzset then makes the C library's local-time functions use the new zone. The environment
    // belongs to the whole process, so scopes must nest and not overlap between threads.
    explicit ScopedTz(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTz()
    {
        // An unset TZ differs from an empty one, hence the optional: what was unset before is
        // unset again.
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_old;
};

// Reads the first column of a query through its own read-only connection, so a test sees what is
// in the file and not what History reports. SQL NULL becomes an empty string, and a failed open or
// prepare gives an empty list, which then fails the caller's comparison.
std::vector<std::string> sqliteColumn(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(s, 0);
                out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        }
        // Must come before sqlite3_close, which refuses to close a connection with open
        // statements. After a failed prepare the pointer is null, and finalizing null does
        // nothing.
        sqlite3_finalize(s);
    }
    // Needed after a failed open too, since SQLite normally hands out a handle even then.
    sqlite3_close(db);
    return out;
}

// Builds a query with fixed values that the tests look for later: type 28 reads back as AAAA, the
// latency is 1500 microseconds, and the response code is 0 (NOERROR) when blocked and 3 (NXDOMAIN)
// otherwise.
proxy::AnsweredQuery answered(std::string_view name, bool blocked = false,
                              std::span<const std::string> reasons = {}, proxy::Road road = proxy::Road::Filtered)
{
    proxy::AnsweredQuery q;
    q.name = name;
    q.type = 28;
    q.road = road;
    q.blocked = blocked;
    q.reasons = reasons;
    q.rcode = blocked ? 0 : 3;
    q.latency = std::chrono::microseconds(1500);
    return q;
}

class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process ID and test name keep runs from sharing a folder. A parameterised name contains
        // a slash, as in "IsMovedAsideAndAFreshDatabaseWorks/Garbage", so create_directories has
        // to make more than one level.
        m_dir = fs::temp_directory_path() / ("history-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "history.db").string();
        m_previousSink = log::RootSink();
        log::SetRootSink(m_sink);
    }
    // Runs after the test body's local variables are gone, so a History declared there has been
    // destroyed before its folder is removed and the log sink is switched back.
    void TearDown() override
    {
        log::SetRootSink(m_previousSink);
        fs::remove_all(m_dir);
    }

    // Options whose clock reads m_nowMs, so time moves only when a test changes it. The lambda
    // holds the fixture pointer, and the History must not outlive the fixture.
    History::Options options()
    {
        History::Options o;
        o.clockMs = [this] { return m_nowMs.load(); };
        return o;
    }

    // Lists entries next to the database that carry the moved-aside prefix. The iterator does not
    // descend, so a directory that was moved aside counts once.
    std::vector<fs::path> asideFiles() const
    {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(m_dir))
            if (entry.path().filename().string().starts_with("history.db.unreadable-") &&
                entry.path().extension() != ".db-wal")
                out.push_back(entry.path());
        return out;
    }

    fs::path m_dir;
    std::string m_path;
    FakeSettings m_settings;
    // Atomic because a test changes the time while History may read the clock from another thread.
    std::atomic<std::int64_t> m_nowMs{1'781'000'000'000}; // 2026-06-09
    std::shared_ptr<velnord::testing::CapturingSink> m_sink = std::make_shared<velnord::testing::CapturingSink>();
    std::shared_ptr<log::Sink> m_previousSink;
};

} // namespace

TEST_F(HistoryTest, RowsAreWrittenPrivatelyAndReadBackByTheQueryLogNewestFirst)
{
    History h(m_path, m_settings, options());
    h.Start();
    const std::vector<std::string> family{"family", "Europe"};
    // Stored as "ads.example.com": the name is lowercased and loses its final dot, as the column
    // read below shows.
    h.Record(answered("Ads.Example.COM.", true, family));
    m_nowMs += 10;
    h.Record(answered("www.example.org"));
    m_nowMs += 10;
    h.Record(answered("cdn.ads.example.com", false, {}, proxy::Road::Cache));
    // Record only queues a row. Flush makes the queued rows visible to the readers and to the
    // separate connection used below.
    ASSERT_TRUE(h.Flush());

    struct stat st {};
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The WAL setting is stored in the database file, so another connection sees it.
    EXPECT_EQ(sqliteColumn(m_path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // The schema version written by this code. The NewerSchema case below sets 99 to stand for a
    // file from a later one.
    EXPECT_EQ(sqliteColumn(m_path, "PRAGMA user_version"), std::vector<std::string>{"1"});
    EXPECT_EQ(sqliteColumn(m_path, "SELECT name FROM query_log ORDER BY id"),
              (std::vector<std::string>{"ads.example.com", "www.example.org", "cdn.ads.example.com"}));

    auto page = h.QueryLog({});
    ASSERT_TRUE(page) << page.GetError().Text();
    ASSERT_EQ(page->items.size(), 3u);
    EXPECT_FALSE(page->more);
    // Newest first, so the last item is the first one recorded.
    const auto& first = page->items.back();
    EXPECT_EQ(first.name, "ads.example.com");
    EXPECT_EQ(first.type, "AAAA");
    EXPECT_EQ(first.road, "filtered");
    EXPECT_TRUE(first.blocked);
    EXPECT_EQ(first.reasons, family);
    EXPECT_EQ(first.rcode, "NOERROR");
    EXPECT_EQ(first.latencyUs, 1500u);
    // The clock moved twice by 10 ms after this row was recorded.
    EXPECT_EQ(first.timeMs, m_nowMs.load() - 20);
    EXPECT_EQ(page->items[0].road, "cache");
    EXPECT_EQ(page->items[1].rcode, "NXDOMAIN");

    // Search (any letter case), "blocked only" and paging by id.
    QueryLogRequest search;
    search.search = "ADS.example";
    page = h.QueryLog(search);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 2u);
    EXPECT_EQ(page->items[0].name, "cdn.ads.example.com");
    search.blockedOnly = true;
    page = h.QueryLog(search);
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0].name, "ads.example.com");
    // Wildcards of LIKE are ordinary characters.
    QueryLogRequest wild;
    // As a LIKE wildcard this would return all three rows.
    wild.search = "%";
    EXPECT_TRUE(h.QueryLog(wild)->items.empty());

    QueryLogRequest paged;
    paged.limit = 2;
    page = h.QueryLog(paged);
    ASSERT_EQ(page->items.size(), 2u);
    EXPECT_TRUE(page->more);
    // The bound is exclusive: passing the last id shown continues with the next older row. Of
    // three rows, the first page holds two and the second holds one, with nothing more to come.
    paged.before = page->items.back().id;
    page = h.QueryLog(paged);
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_FALSE(page->more);
    EXPECT_EQ(page->items[0].name, "ads.example.com");
    // An id that never existed, or one below every row.
    paged.before = 1'000'000;
    EXPECT_EQ(h.QueryLog(paged)->items.size(), 2u);
    // A negative id must be taken as a bound that no row is below, not as "no bound".
    paged.before = -5;
    EXPECT_TRUE(h.QueryLog(paged)->items.empty());
}

TEST_F(HistoryTest, NamesWithEveryByteValueAndLongSearchesAreKeptExactly)
{
    History h(m_path, m_settings, options());
    h.Start();
    std::string name;
    // Starts at 1 and runs through 255, so the name also contains bytes that are not valid UTF-8.
    // Zero gets a row of its own below.
    for (int b = 1; b < 256; ++b) name.push_back(static_cast<char>(b));
    h.Record(answered(name));
    // The explicit length of 8 keeps the zero byte and what follows; without it the view would end
    // after "nul".
    h.Record(answered(std::string_view("nul\0byte", 8)));
    ASSERT_TRUE(h.Flush());
    auto page = h.QueryLog({});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 2u);
    EXPECT_EQ(page->items[0].name, std::string("nul\0byte", 8));
    // The expected name changes only A to Z, by adding 32 ('A' is 65, 'a' is 97). Bytes from 128
    // up must come back as they were.
    std::string lower = name;
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    EXPECT_EQ(page->items[1].name, lower);
    QueryLogRequest search;
    // A search far longer than any stored name is a valid request with no hits, not an error.
    search.search = std::string(10'000, 'a');
    page = h.QueryLog(search);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->items.empty());
}

TEST_F(HistoryTest, BucketsCountTotalsBlocksAndReasonsAndTopNamesRankNames)
{
    ScopedTz tz("UTC");
    // Subtracting the remainder of a day gives midnight UTC, and ten hours are added. With TZ set
    // to UTC, the index of a day bucket is then the hour itself.
    m_nowMs = 1'781'000'000'000 - 1'781'000'000'000 % 86'400'000 + 10 * 3'600'000; // 10:00 UTC
    History h(m_path, m_settings, options());
    h.Start();
    const std::vector<std::string> basic{"basic"};
    const std::vector<std::string> user{"user"};
    for (int i = 0; i < 3; ++i) h.Record(answered("a.test"));
    h.Record(answered("b.test", true, basic));
    m_nowMs += 3'600'000; // 11:00
    h.Record(answered("b.test", true, basic));
    h.Record(answered("c.test", true, user, proxy::Road::User));
    ASSERT_TRUE(h.Flush());

    auto day = h.Buckets(HistoryRange::Day);
    ASSERT_TRUE(day) << day.GetError().Text();
    ASSERT_EQ(day->size(), 24u);
    // Three "a.test" and one "b.test" at 10:00 make 4, of which one is blocked. The other two
    // queries fall into bucket 11.
    EXPECT_EQ((*day)[10].total, 4u);
    EXPECT_EQ((*day)[10].blocked, 1u);
    EXPECT_EQ((*day)[10].reasons, (std::map<std::string, std::uint64_t>{{"basic", 1}}));
    EXPECT_EQ((*day)[11].total, 2u);
    EXPECT_EQ((*day)[11].reasons, (std::map<std::string, std::uint64_t>{{"basic", 1}, {"user", 1}}));
    EXPECT_EQ((*day)[0].total, 0u);
    EXPECT_EQ((*day)[1].start - (*day)[0].start, 3600);

    auto month = h.Buckets(HistoryRange::Month);
    ASSERT_EQ(month->size(), 30u);
    // The last bucket is today, so it holds all six queries and the three blocked ones.
    EXPECT_EQ(month->back().total, 6u);
    EXPECT_EQ(month->back().blocked, 3u);

    // The counts are 3 for "a.test", 2 for "b.test" and 1 for "c.test", so a limit of 2 cuts off
    // the last.
    auto top = h.TopNames(HistoryRange::Week, false, 2);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 2u);
    EXPECT_EQ((*top)[0].name, "a.test");
    EXPECT_EQ((*top)[0].count, 3u);
    EXPECT_EQ((*top)[1].name, "b.test");
    // Blocked queries only: "a.test" disappears, leaving "b.test" with 2 and "c.test" with 1.
    top = h.TopNames(HistoryRange::Day, true, 10);
    ASSERT_EQ(top->size(), 2u);
    EXPECT_EQ((*top)[0].name, "b.test");
    EXPECT_EQ((*top)[0].count, 2u);
}

TEST_F(HistoryTest, AClockSetBackKeepsTheLogInArrivalOrderAndCountsInTheEarlierHour)
{
    ScopedTz tz("UTC");
    m_nowMs = 1'781'000'000'000 - 1'781'000'000'000 % 86'400'000 + 12 * 3'600'000 + 60'000; // 12:01
    History h(m_path, m_settings, options());
    h.Start();
    h.Record(answered("before.test"));
    m_nowMs -= 3'600'000; // 11:01
    h.Record(answered("after.test"));
    ASSERT_TRUE(h.Flush());
    auto page = h.QueryLog({});
    ASSERT_EQ(page->items.size(), 2u);
    // The log follows arrival and not the time stamp, so the row with the earlier time still comes
    // first. The buckets below go by the time stamp, and each query counts in its own hour.
    EXPECT_EQ(page->items[0].name, "after.test");
    EXPECT_LT(page->items[0].timeMs, page->items[1].timeMs);
    auto day = h.Buckets(HistoryRange::Day);
    EXPECT_EQ((*day)[11].total, 1u);
    EXPECT_EQ((*day)[12].total, 1u);
}

TEST_F(HistoryTest, RetentionSweepsOldRowsKeepsTotalsAndOffDeletesEveryRow)
{
    ScopedTz tz("UTC");
    m_settings.days = 1;
    auto o = options();
    o.sweepInterval = std::chrono::milliseconds(50);
    // Ten old rows at three per batch need four batches, so a sweep that stopped after one would
    // leave rows behind.
    o.sweepBatch = 3; // several batches
    History h(m_path, m_settings, o);
    h.Start();
    for (int i = 0; i < 10; ++i) h.Record(answered("old.test"));
    ASSERT_TRUE(h.Flush());
    // Two days on, the ten rows are older than the one day kept.
    m_nowMs += 2 * 86'400'000LL;
    h.Record(answered("new.test"));
    ASSERT_TRUE(h.Flush());
    // The sweep runs in the background, so the test polls for up to about 2 s (100 times 20 ms)
    // instead of expecting the rows to be gone at once.
    for (int i = 0; i < 100 && h.QueryLog({})->items.size() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto page = h.QueryLog({});
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0].name, "new.test");
    // The chart still counts the swept rows.
    auto week = h.Buckets(HistoryRange::Week);
    // Ten swept rows and the new one: the totals are kept apart from the rows and survive the
    // sweep.
    std::uint64_t total = 0;
    for (const auto& b : *week) total += b.total;
    EXPECT_EQ(total, 11u);

    // 2 is not an accepted number of days, and a refused value leaves the setting as it was. 0, 1
    // and 7 are used as valid values in this test.
    EXPECT_FALSE(h.SetDays(2));
    EXPECT_EQ(h.Days(), 1);
    // 0 switches the query log off. The existing rows are deleted in the background, hence the
    // second polling loop.
    ASSERT_TRUE(h.SetDays(0));
    EXPECT_EQ(m_settings.days, 0);
    for (int i = 0; i < 100 && !h.QueryLog({})->items.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(h.QueryLog({})->items.empty());
    h.Record(answered("while-off.test"));
    ASSERT_TRUE(h.Flush());
    EXPECT_TRUE(h.QueryLog({})->items.empty());

    ASSERT_TRUE(h.SetDays(7));
    h.Record(answered("on-again.test"));
    ASSERT_TRUE(h.Flush());
    // Just the new row: the query recorded while the log was off was not held back for later.
    EXPECT_EQ(h.QueryLog({})->items.size(), 1u);
    // Unlike the sweep, Clear also resets the totals, so the chart drops to zero.
    ASSERT_TRUE(h.Clear());
    EXPECT_TRUE(h.QueryLog({})->items.empty());
    week = h.Buckets(HistoryRange::Week);
    for (const auto& b : *week) EXPECT_EQ(b.total, 0u);
}

TEST_F(HistoryTest, AFullQueueDropsRowsCountsThemAndLogsOnce)
{
    auto o = options();
    o.queueCapacity = 10;
    // A batch size above the queue capacity and an interval of a minute keep the rows queued until
    // Flush. The first 10 of 25 fit and exactly 15 are dropped.
    o.batchRows = 1000;
    o.batchInterval = std::chrono::milliseconds(60'000);
    History h(m_path, m_settings, o);
    h.Start();
    for (int i = 0; i < 25; ++i) h.Record(answered("flood.test"));
    EXPECT_EQ(h.Dropped(), 15u);
    ASSERT_TRUE(h.Flush());
    EXPECT_EQ(h.QueryLog({})->items.size(), 10u);
    // A second flood shortly after must not add another report; the single line carries the 15
    // from the first.
    for (int i = 0; i < 25; ++i) h.Record(answered("flood.test"));
    ASSERT_TRUE(h.Flush());
    std::size_t reports = 0;
    for (const auto& line : m_sink->Lines())
        if (line.find("msg=\"drop history rows\"") != std::string::npos) ++reports;
    EXPECT_EQ(reports, 1u) << m_sink->Text();
    EXPECT_TRUE(m_sink->Contains("module=history dropped=15")) << m_sink->Text();
}

// An unusable history.db is moved aside and a fresh one made; what it pointed at is untouched.
struct UnusableCase {
    const char* name;
    void (*make)(const fs::path& dir, const std::string& path);
};

// HistoryTest is a plain fixture also used with TEST_F, so the parameter comes in through
// WithParamInterface instead of TestWithParam.
class HistoryUnusable : public HistoryTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(HistoryUnusable, IsMovedAsideAndAFreshDatabaseWorks)
{
    // Has to run before History is constructed, which must find the unusable entry already at its
    // path.
    GetParam().make(m_dir, m_path);
    // Exists only in the two link cases. Its size is compared at the end to show that nothing was
    // written through the link.
    const auto target = m_dir / "target";
    const bool hadTarget = fs::exists(target);
    const auto targetBytes = hadTarget ? fs::file_size(target) : 0;
    {
        // The inner scope destroys History first, so the checks below look at a file that it has
        // finished with.
        History h(m_path, m_settings, options());
        h.Start();
        h.Record(answered("fresh.test"));
        ASSERT_TRUE(h.Flush());
        auto page = h.QueryLog({});
        ASSERT_TRUE(page) << page.GetError().Text();
        ASSERT_EQ(page->items.size(), 1u);
    }
    EXPECT_TRUE(m_sink->Contains("msg=\"open history\"")) << m_sink->Text();
    EXPECT_EQ(asideFiles().size(), 1u);
    EXPECT_FALSE(fs::is_symlink(m_path));
    EXPECT_EQ(sqliteColumn(m_path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    struct stat st {};
    // lstat does not follow links, so this is the owner of the entry at the path itself.
    ASSERT_EQ(::lstat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    if (hadTarget) EXPECT_EQ(fs::file_size(target), targetBytes);
}

namespace {

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A real history with rows, closed.
void realDatabase(const std::string& path)
{
    // Declared before the History, which writes back through it, and so destroyed after it.
    FakeSettings settings;
    History h(path, settings);
    h.Start();
    // 2000 names of more than 200 bytes come to over 400,000 bytes, enough to spread the rows over
    // many database pages, so that cutting or overwriting the file hits real content.
    std::string name(200, 'x');
    for (int i = 0; i < 2000; ++i) h.Record(answered(name + std::to_string(i)));
    (void)h.Flush();
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryUnusable,
    ::testing::Values(
        UnusableCase{"Garbage", [](const fs::path&, const std::string& path) { writeBytes(path, std::string(5000, 'G')); }},
        UnusableCase{"Truncated",
                     [](const fs::path&, const std::string& path) {
                         realDatabase(path);
                         // A write-ahead log left beside the file could supply intact copies of
                         // the pages about to be damaged.
                         fs::remove(path + "-wal");
                         fs::resize_file(path, fs::file_size(path) / 2);
                     }},
        UnusableCase{"DamagedPage",
                     [](const fs::path&, const std::string& path) {
                         realDatabase(path);
                         fs::remove(path + "-wal");
                         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
                         // Offset 12288 is the start of the fourth page at SQLite's default page
                         // size of 4096. The header in the first page stays intact, so the file
                         // still looks like a database at first sight.
                         f.seekp(4096 * 3);
                         const std::string junk(4096, '\x5a');
                         f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
                     }},
        UnusableCase{"SymbolicLink",
                     [](const fs::path& dir, const std::string& path) {
                         writeBytes(dir / "target", "not yours");
                         fs::create_symlink(dir / "target", path);
                     }},
        UnusableCase{"HardLink",
                     [](const fs::path& dir, const std::string& path) {
                         writeBytes(dir / "target", "not yours");
                         fs::create_hard_link(dir / "target", path);
                     }},
        UnusableCase{"ForeignOwner",
                     [](const fs::path&, const std::string& path) {
                         realDatabase(path);
                         if (::geteuid() == 0) (void)::chown(path.c_str(), 65534, 65534);
                     }},
        UnusableCase{"Directory", [](const fs::path&, const std::string& path) { fs::create_directory(path); }},
        UnusableCase{"NewerSchema",
                     [](const fs::path&, const std::string& path) {
                         // Apart from the version number this is an intact database; an unknown
                         // newer schema alone must be enough to have it moved aside.
                         realDatabase(path);
                         sqlite3* db = nullptr;
                         sqlite3_open(path.c_str(), &db);
                         sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
                         sqlite3_close(db);
                     }}),
    [](const ::testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

TEST_F(HistoryTest, AnIntactDatabaseIsKeptAcrossRestarts)
{
    {
        History h(m_path, m_settings, options());
        h.Start();
        // No Flush here: the row reaches the file only if destroying the History writes out its
        // queue.
        h.Record(answered("kept.test"));
    } // Stop writes the queue
    History h(m_path, m_settings, options());
    h.Start();
    auto page = h.QueryLog({});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0].name, "kept.test");
    // The counterpart of the cases above: a usable file is neither moved nor reported.
    EXPECT_TRUE(asideFiles().empty());
    EXPECT_FALSE(m_sink->Contains("open history")) << m_sink->Text();
}

// Bucket boundaries in local time: (zone, local time of `now`, range) -> count, first and second
// boundary as local wall-clock text.
struct BucketCase {
    const char* name;
    const char* zone;
    std::int64_t now; // unix seconds
    HistoryRange range;
    // Number of buckets, one less than the number of boundaries, because the end of the last
    // bucket is included in the bounds.
    std::size_t buckets;
    const char* first;  // "%Y-%m-%d %H:%M" local
    const char* second;
};

class HistoryBuckets : public ::testing::TestWithParam<BucketCase> {};

TEST_P(HistoryBuckets, FollowTheLocalClock)
{
    const auto& c = GetParam();
    ScopedTz tz(c.zone);
    const auto bounds = history::BucketBounds(c.range, c.now);
    ASSERT_EQ(bounds.size(), c.buckets + 1);
    // Formats in the zone that ScopedTz has set, so it gives local text only while tz is alive.
    const auto text = [](std::int64_t t) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        char out[32];
        std::strftime(out, sizeof out, "%Y-%m-%d %H:%M", &tm);
        return std::string(out);
    };
    EXPECT_EQ(text(bounds[0]), c.first);
    EXPECT_EQ(text(bounds[1]), c.second);
    // The moment itself lies inside the covered range: the first boundary may equal it, the last
    // must be later.
    EXPECT_LE(bounds.front(), c.now);
    EXPECT_GT(bounds.back(), c.now);
    // Compared as unix seconds, which keep rising even when the local clock repeats an hour in
    // autumn.
    for (std::size_t i = 1; i < bounds.size(); ++i) EXPECT_LT(bounds[i - 1], bounds[i]);
}

// The clock changes set the day's length: 2026-03-29 in Berlin skips an hour and has 23 buckets,
// 2026-10-25 repeats one and has 25. The month case counts back from 9 June: 9 days in June and 21
// in May make 30, so it starts on 11 May.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryBuckets,
    ::testing::Values(
        // 2026-06-09 12:00 UTC
        BucketCase{"UtcDay", "UTC", 1'781'006'400, HistoryRange::Day, 24, "2026-06-09 00:00", "2026-06-09 01:00"},
        BucketCase{"UtcWeek", "UTC", 1'781'006'400, HistoryRange::Week, 7, "2026-06-03 00:00", "2026-06-04 00:00"},
        BucketCase{"UtcMonth", "UTC", 1'781'006'400, HistoryRange::Month, 30, "2026-05-11 00:00", "2026-05-12 00:00"},
        // Berlin, 2026-03-29 12:00 CEST: clocks go forward at 02:00.
        BucketCase{"SpringForward", "Europe/Berlin", 1'774'778'400, HistoryRange::Day, 23, "2026-03-29 00:00",
                   "2026-03-29 01:00"},
        // Berlin, 2026-10-25 12:00 CET: clocks go back at 03:00.
        BucketCase{"FallBack", "Europe/Berlin", 1'792'926'000, HistoryRange::Day, 25, "2026-10-25 00:00",
                   "2026-10-25 01:00"},
        // A week across the spring change still has 7 local days.
        BucketCase{"WeekOverTheChange", "Europe/Berlin", 1'774'951'200, HistoryRange::Week, 7, "2026-03-25 00:00",
                   "2026-03-26 00:00"},
        // +05:30: the day starts at 18:30 UTC.
        BucketCase{"HalfHourZone", "Asia/Kolkata", 1'781'006'400, HistoryRange::Day, 24, "2026-06-09 00:00",
                   "2026-06-09 01:00"},
        // West of UTC, the same instant is still the day before.
        BucketCase{"WestOfUtc", "America/Los_Angeles", 1'781'006'400, HistoryRange::Day, 24, "2026-06-09 00:00",
                   "2026-06-09 01:00"}),
    [](const ::testing::TestParamInfo<BucketCase>& info) { return std::string(info.param.name); });

TEST_F(HistoryTest, AChangeOfTheMachinesTimeZoneMovesTheBucketsAtOnce)
{
    std::int64_t utcStart = 0;
    {
        // Limited to this block, so the first zone is restored before the next one is set.
        ScopedTz tz("UTC");
        utcStart = history::BucketBounds(HistoryRange::Day, 1'781'006'400).front();
    }
    ScopedTz tz("Asia/Kolkata");
    const auto kolkata = history::BucketBounds(HistoryRange::Day, 1'781'006'400);
    // Midnight at +05:30 comes 19,800 seconds before midnight UTC of the same date. The second
    // call must notice the new zone and not reuse the offset from the first.
    EXPECT_EQ(utcStart - kolkata.front(), 5 * 3600 + 1800);

    // Rows written at 18:40 UTC count in the first hour of the +05:30 day.
    m_nowMs = (kolkata.front() + 600) * 1000;
    History h(m_path, m_settings, options());
    h.Start();
    h.Record(answered("early.test"));
    ASSERT_TRUE(h.Flush());
    auto day = h.Buckets(HistoryRange::Day);
    ASSERT_TRUE(day);
    EXPECT_EQ((*day)[0].total, 1u);
}
