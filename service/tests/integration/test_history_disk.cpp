// The query history on a full disk: a 1 MiB tmpfs in a private mount namespace (a forked child, so
// this machine's mounts are never touched). Writing pauses with one "pause history" line, rows are
// dropped and counted, and writing resumes once space returns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "fakes/capturing_sink.h"
#include "history/history.h"

using namespace velnord;
namespace fs = std::filesystem;

namespace {

// Keeps the retention at seven days: the setter drops its value, so the setting is the same
// throughout the scenario.
class Settings final : public history::ISettings {
public:
    int HistoryDays() const override { return 7; }
    void SetHistoryDays(int) override {}
};

std::size_t count(const velnord::testing::CapturingSink& sink, const std::string& part)
{
    std::size_t n = 0;
    for (const auto& line : sink.Lines())
        if (line.find(part) != std::string::npos) ++n;
    return n;
}

// Runs in the child, inside its own mount namespace; the text of the first failure, or "".
std::string fullDiskScenario(const fs::path& dir)
{
    if (::mount("velnor-history-test", dir.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0)
        return "mount tmpfs: " + std::string(std::strerror(errno));
    auto sink = std::make_shared<velnord::testing::CapturingSink>();
    log::SetRootSink(sink);
    Settings settings;
    history::History::Options options;
    // Has to stay below the 150 ms sleep further down, or no retry would be due before the test
    // records again.
    options.retryInterval = std::chrono::milliseconds(100);
    options.batchInterval = std::chrono::milliseconds(20);
    history::History h((dir / "history.db").string(), settings, options);
    h.Start();
    proxy::AnsweredQuery q;
    const std::string name(180, 'n');
    q.name = name;
    // Written while there is still space, so the database exists before the disk fills; this row
    // is the first of the 11 expected at the end.
    h.Record(q);
    if (!h.Flush()) return "first flush timed out";

    // Fill the rest of the tmpfs.
    const auto filler = dir / "filler";
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    // 10,000 records with names of 180 bytes are about 1.8 MB of names alone, more than the whole
    // 1 MiB mount. Flush may fail here, so its result is ignored and the drop counter is checked
    // instead.
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 500; ++i) h.Record(q);
        (void)h.Flush();
    }
    if (h.Dropped() == 0) return "no row was dropped on the full disk";
    // Exactly one line, although 20 rounds and the retries between them run against the full disk:
    // the pause is logged once, not per failed write.
    if (count(*sink, "msg=\"pause history\"") != 1) return "pause not logged once:\n" + sink->Text();
    if (count(*sink, "no space") == 0 && count(*sink, "full") == 0) return "pause without its cause:\n" + sink->Text();

    fs::remove(filler);
    const auto droppedBefore = h.Dropped();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (int i = 0; i < 10; ++i) h.Record(q);
    if (!h.Flush()) return "flush after the disk was freed timed out";
    if (count(*sink, "msg=\"resume history\"") != 1) return "resume not logged:\n" + sink->Text();
    if (h.Dropped() != droppedBefore) return "rows dropped after space returned";
    uicommunicator::QueryLogRequest request;
    request.limit = 500;
    auto page = h.QueryLog(request);
    if (!page) return "read after resume: " + page.GetError().Text();
    // One row from before the filler plus the ten after it; rows stored during the fill only add
    // to that.
    if (page->items.size() < 11) return "the rows after the resume are missing";
    // The early returns above skip this clean-up; the mount then goes away with the namespace when
    // the child exits.
    h.Stop();
    ::umount2(dir.c_str(), MNT_DETACH);
    return "";
}

} // namespace

TEST(HistoryDisk, AFullDiskPausesTheHistoryWhichResumesWhenSpaceReturns)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    const fs::path dir = fs::temp_directory_path() / ("history-disk-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string failure;
        // unshare copies the mount table, but shared mounts would still pass the tmpfs on to the
        // host; making everything private first stops that.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            failure = "skip: no private mount namespace: " + std::string(std::strerror(errno));
        else
            failure = fullDiskScenario(dir);
        (void)::write(pipeFds[1], failure.data(), failure.size());
        ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buffer[4096];
    // Read to the end before waitpid: a failure can carry the whole log, and a child blocked on a
    // full pipe would never exit.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::remove_all(dir);
    // A skip also exits with 1, so the prefix has to be looked at before the exit status.
    if (message.starts_with("skip: ")) GTEST_SKIP() << message;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << message;
}
