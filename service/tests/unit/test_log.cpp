/*
 * Tests the way of a log record from logger to text. A logger puts its own context before the
 * pairs of the call and hands the record to the root sink; sinks then filter it by level, pass it
 * to several others or append it to a file as logfmt. The root sink is shared by the whole
 * process, so tests that replace it put the earlier one back. File sinks buffer, so the tests let
 * the sink be destroyed before they read the file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/stat.h>

#include "fakes/capturing_sink.h"
#include "log/log.h"
#include "platform/file.h"

using namespace velnord;
using velnord::testing::ScopedCapture;

TEST(Log, LogfmtLinesCarryModuleAndQuoteWhereNeeded)
{
    ScopedCapture capture;
    const auto logger = log::Root().New({"module", "proxy"});
    logger.Info("new query", {"address", "127.0.0.1:5000"});
    // A null value prints as a bare nil, while the error text and the list are quoted because they
    // contain spaces.
    logger.Error("resolve dns", {"error", Error("exchange dns crypt: timeout"), "externalDNS", nullptr,
                                 "domains", std::vector<std::string>{"a.test", "b.test"}});
    // An empty string must show as \"\" so that the key keeps a visible value; quotes and newlines
    // are escaped, which keeps the record on one line.
    logger.Warn("odd", {"url", "", "q", "say \"hi\"\n", "n", 42, "ok", true});
    log::Root().Info("run as program", {"command", ""});

    // The logger's module pair comes before the pairs of the call, and the last line has none
    // because it was logged through the root logger itself.
    const std::vector<std::string> expected{
        "lvl=info msg=\"new query\" module=proxy address=127.0.0.1:5000",
        "lvl=eror msg=\"resolve dns\" module=proxy error=\"exchange dns crypt: timeout\" externalDNS=nil "
        "domains=\"[a.test b.test]\"",
        "lvl=warn msg=odd module=proxy url=\"\" q=\"say \\\"hi\\\"\\n\" n=42 ok=true",
        "lvl=info msg=\"run as program\" command=\"\"",
    };
    EXPECT_EQ(capture->Lines(), expected);
}

TEST(Log, OddContextGetsNilAndAnErrorPair)
{
    ScopedCapture capture;
    // One key without a value: the value becomes nil and a LOGFMT_ERROR pair is added, so the
    // record is still logged.
    log::Root().Info("x", {"lonely"});
    ASSERT_EQ(capture->Lines().size(), 1u);
    EXPECT_EQ(capture->Lines()[0],
              "lvl=info msg=x lonely=nil LOGFMT_ERROR=\"Normalized odd number of arguments by adding nil\"");
}

TEST(Log, PlainFormatIsLevelMessageAndBracketedList)
{
    log::Record r;
    r.level = log::Level::Debug;
    r.msg = "dns query";
    // The plain format differs from logfmt in its values: null is <nil> instead of nil, and a list
    // gets brackets but no quotes.
    r.ctx = {"module", "proxy", "domains", std::vector<std::string>{"a.test"}, "x", nullptr};
    EXPECT_EQ(log::FormatPlain(r), "dbug: dns query: [module proxy domains [a.test] x <nil>]");
}

TEST(Log, TimeIsLocalToTheSecondWithNumericOffset)
{
    // regex_match needs the whole text to fit, so fractions of a second or an offset with a colon,
    // such as +01:00, would fail.
    const auto text = log::FormatTime(std::chrono::system_clock::now());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4})"))) << text;
}

TEST(Log, LevelFilterDropsDebugUnlessEnabled)
{
    auto capture = std::make_shared<velnord::testing::CapturingSink>();
    log::LevelFilterSink info(log::Level::Info, capture);
    EXPECT_FALSE(info.Enabled(log::Level::Debug));
    EXPECT_TRUE(info.Enabled(log::Level::Error));
    log::Record r;
    r.level = log::Level::Debug;
    // Log is called without asking Enabled first, so the filter has to drop the record by itself.
    info.Log(r);
    EXPECT_TRUE(capture->Lines().empty());
}

TEST(Log, FileSinkAppendsWholeLinesAndRefusesSymlinks)
{
    const auto dir = std::filesystem::temp_directory_path() / ("velnor-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "velnord.log";
    // The sink appends, so a file left by an earlier run with the same process id would spoil the
    // line count below.
    std::filesystem::remove(path);
    {
        auto sink = log::StreamSink::OpenFile(path.string());
        ASSERT_TRUE(sink);
        // The level is not set here; the lvl=info expected below is the default of a record.
        log::Record r;
        r.time = std::chrono::system_clock::now();
        r.msg = "start";
        r.ctx = {"module", "program"};
        (*sink)->Log(r);
        (*sink)->Log(r);
    }  // destruction flushes
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        EXPECT_NE(line.find(" lvl=info msg=start module=program"), std::string::npos) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 2);
    // The log names every site the machine visits: root alone may read it.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));

    // The link points to an existing regular file, so the refusal can come only from the link and
    // not from a missing target.
    const auto link = dir / "link.log";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(path, link);
    EXPECT_FALSE(log::StreamSink::OpenFile(link.string()));
    std::filesystem::remove_all(dir);
}

namespace {

// Gives each test its own folder, named after process id and test, so that tests running side by
// side do not share files. The folder is emptied before and removed after the test; the log file
// itself is not created here.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir =
            std::filesystem::temp_directory_path() / ("velnor-logfile-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_path = (m_dir / "velnord.log").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::filesystem::perms perms(const std::string& path)
    {
        // The mask keeps the nine read, write and execute bits, so the results compare directly
        // with values such as 0600.
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    }

    std::filesystem::path m_dir;
    std::string m_path;
};

} // namespace

TEST_F(LogFileTest, AnExistingReadableFileIsTightenedAndKeepsItsLines)
{
    std::ofstream(m_path) << "t=old lvl=info msg=earlier\n";
    // Set explicitly after creation, because the umask would otherwise decide the starting mode.
    std::filesystem::permissions(m_path, std::filesystem::perms(0644));
    {
        auto sink = log::StreamSink::OpenFile(m_path);
        ASSERT_TRUE(sink);
        log::Record r;
        r.msg = "start";
        (*sink)->Log(r);
    }
    EXPECT_EQ(perms(m_path), std::filesystem::perms(0600));
    const std::string text = read(m_path);
    // rfind with position 0 can match only at the start, so this checks a prefix: the old line is
    // still first and the new one was appended.
    EXPECT_EQ(text.rfind("t=old lvl=info msg=earlier\n", 0), 0u) << text;
    EXPECT_NE(text.find(" lvl=info msg=start\n"), std::string::npos) << text;
}

// A FIFO once hung the start in open() for ever; a folder or a link must fail, not be written.
TEST_F(LogFileTest, OnlyARegularFileIsOpenedAndNothingBlocks)
{
    // Nobody has the other end of this FIFO open, the case in which a plain blocking open waits
    // for a partner.
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    auto fifo = log::StreamSink::OpenFile(m_path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(fifo);
    // The code shows that the file type was the reason, not some other failure to open.
    EXPECT_EQ(fifo.GetError().Code(), platform::FileErrc::NotRegular) << fifo.GetError().Text();

    std::filesystem::remove(m_path);
    std::filesystem::create_directory(m_path);
    EXPECT_FALSE(log::StreamSink::OpenFile(m_path));
}

// Under a flood the file is rotated to "<name>.1" between whole records; the pair stays under
// twice the bound and every line of both files is complete.
TEST_F(LogFileTest, RotatesBetweenWholeRecordsUnderAFlood)
{
    // With lines of over 100 bytes, 5000 records make about 500 KB or more against a bound of
    // 65536 bytes, so the file rotates several times and early records are lost by design.
    constexpr std::uint64_t kBound = 64 * 1024;
    constexpr int kRecords = 5000;
    {
        auto opened = log::StreamSink::OpenFile(m_path, kBound);
        ASSERT_TRUE(opened);
        auto sink = *opened;
        // Restoring this sink later also drops the root's reference to the file sink, so the end
        // of the block destroys it and writes out what is still buffered.
        const auto previous = log::RootSink();
        log::SetRootSink(sink);
        const auto logger = log::Root().New({"module", "proxy"});
        for (int i = 0; i < kRecords; ++i) {
            logger.Info("resolve", {"query", "site" + std::to_string(i) + ".example.test.", "answer", "192.0.2.1",
                                    "server", "VelnorDNS", "n", i});
            if (i % 500 == 0) sink->Flush();
        }
        log::SetRootSink(previous);
    }
    const std::string rotated = m_path + ".1";
    ASSERT_TRUE(std::filesystem::exists(rotated));
    EXPECT_LE(std::filesystem::file_size(m_path), kBound);
    EXPECT_LE(std::filesystem::file_size(rotated), kBound);
    EXPECT_EQ(perms(m_path), std::filesystem::perms(0600));
    EXPECT_EQ(perms(rotated), std::filesystem::perms(0600));
    // -1 means that no line has been read yet. The rotated file is read first because it holds the
    // older records.
    int last = -1;
    for (const auto& text : {read(rotated), read(m_path)}) {
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            // n is the last pair of the line. The search includes the space before it, and at + 3
            // skips \" n=\" to reach the digits.
            const auto at = line.find(" n=");
            ASSERT_NE(at, std::string::npos) << line;
            ASSERT_EQ(line.rfind("t=", 0), 0u) << line;
            const int n = std::stoi(line.substr(at + 3));
            // Older rotations are gone; from the first line kept, no record is missing or cut.
            if (last >= 0) EXPECT_EQ(n, last + 1) << "records are consecutive across the two files";
            last = n;
        }
    }
    // The newest record must be in the live file; a lost tail would pass the check for consecutive
    // numbers.
    EXPECT_EQ(last, kRecords - 1);
}

TEST(Log, LogfmtLineIsSharedBySinksButNeverByAnotherRecord)
{
    log::Record a;
    a.time = std::chrono::system_clock::now();
    a.msg = "new query";
    a.ctx = {"module", "proxy", "address", "127.0.0.1:5000"};
    // b has the same time and context as a and differs only in its message, so a reuse check that
    // ignored the message would return a's line.
    log::Record b = a;
    b.msg = "resolve";

    // Stored as a string of its own, because LogfmtLine returns a reference to a buffer that the
    // next record overwrites.
    const std::string first = log::LogfmtLine(a);
    EXPECT_EQ(first, log::FormatLogfmt(a) + "\n");
    EXPECT_EQ(&log::LogfmtLine(a), &log::LogfmtLine(a));  // the second sink reuses the text
    // b is formatted into the same per-thread buffer; a must then be formatted again, not
    // handed b's line.
    EXPECT_EQ(log::LogfmtLine(b), log::FormatLogfmt(b) + "\n");
    EXPECT_EQ(log::LogfmtLine(a), first);
    const log::Record copy = a;
    EXPECT_EQ(log::LogfmtLine(copy), first);
}

TEST(Log, TwoFileSinksWriteTheSameLines)
{
    const auto dir = std::filesystem::temp_directory_path() / ("velnor-log2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto pathA = dir / "a.log", pathB = dir / "b.log";
    {
        auto a = log::StreamSink::OpenFile(pathA.string());
        auto b = log::StreamSink::OpenFile(pathB.string());
        ASSERT_TRUE(a && b);
        const auto previous = log::RootSink();
        // Both file sinks get the same record through one MultiSink, which shares ownership of
        // them until the root sink is restored.
        log::SetRootSink(std::make_shared<log::MultiSink>(std::vector<std::shared_ptr<log::Sink>>{*a, *b}));
        const auto logger = log::Root().New({"module", "proxy"});
        for (int i = 0; i < 3; ++i) logger.Info("resolve", {"query", "q" + std::to_string(i) + ".test.", "n", i});
        log::SetRootSink(previous);
    }  // destruction flushes
    const auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string textA = read(pathA);
    // Whole files are compared, times included, so both sinks must have used the time of the
    // record and not read the clock themselves.
    EXPECT_EQ(textA, read(pathB));
    EXPECT_NE(textA.find(" lvl=info msg=resolve module=proxy query=q2.test. n=2\n"), std::string::npos) << textA;
    std::filesystem::remove_all(dir);
}
