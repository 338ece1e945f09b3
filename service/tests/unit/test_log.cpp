#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "fakes/capturing_sink.h"
#include "log/log.h"

using namespace velnord;
using velnord::testing::ScopedCapture;

TEST(Log, LogfmtLinesCarryModuleAndQuoteWhereNeeded)
{
    ScopedCapture capture;
    const auto logger = log::Root().New({"module", "proxy"});
    logger.Info("new query", {"address", "127.0.0.1:5000"});
    logger.Error("resolve dns", {"error", Error("exchange dns crypt: timeout"), "externalDNS", nullptr,
                                 "domains", std::vector<std::string>{"a.test", "b.test"}});
    logger.Warn("odd", {"url", "", "q", "say \"hi\"\n", "n", 42, "ok", true});
    log::Root().Info("run as program", {"command", ""});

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
    r.ctx = {"module", "proxy", "domains", std::vector<std::string>{"a.test"}, "x", nullptr};
    EXPECT_EQ(log::FormatPlain(r), "dbug: dns query: [module proxy domains [a.test] x <nil>]");
}

TEST(Log, TimeIsLocalToTheSecondWithNumericOffset)
{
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
    info.Log(r);
    EXPECT_TRUE(capture->Lines().empty());
}

TEST(Log, FileSinkAppendsWholeLinesAndRefusesSymlinks)
{
    const auto dir = std::filesystem::temp_directory_path() / ("velnor-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "velnord.log";
    std::filesystem::remove(path);
    {
        auto sink = log::StreamSink::OpenFile(path.string());
        ASSERT_TRUE(sink);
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
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    const auto link = dir / "link.log";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(path, link);
    EXPECT_FALSE(log::StreamSink::OpenFile(link.string()));
    std::filesystem::remove_all(dir);
}

TEST(Log, LogfmtLineIsSharedBySinksButNeverByAnotherRecord)
{
    log::Record a;
    a.time = std::chrono::system_clock::now();
    a.msg = "new query";
    a.ctx = {"module", "proxy", "address", "127.0.0.1:5000"};
    log::Record b = a;
    b.msg = "resolve";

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
    EXPECT_EQ(textA, read(pathB));
    EXPECT_NE(textA.find(" lvl=info msg=resolve module=proxy query=q2.test. n=2\n"), std::string::npos) << textA;
    std::filesystem::remove_all(dir);
}
