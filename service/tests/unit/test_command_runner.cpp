/*
 * Runs real system tools through PosixCommandRunner and checks what comes back and what the child
 * inherits. Run fails when the program is missing, takes too long or writes too much; a nonzero
 * exit is still a result, which CheckExit turns into an error. The last test covers the PATH
 * search on its own.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/command_runner.h"

using namespace velnord;
using platform::PosixCommandRunner;
namespace fs = std::filesystem;

namespace {

TEST(PosixCommandRunner, CapturesOutputAndExitStatusAndPassesArgumentsVerbatim)
{
    PosixCommandRunner runner;
    auto out = runner.Run("printf", {"%s|%s\n", "$HOME; echo x", "a b"});
    ASSERT_TRUE(out) << out.GetError().Text();
    EXPECT_EQ(out->exitStatus, 0);
    EXPECT_EQ(out->stdOut, "$HOME; echo x|a b\n");  // no shell ever sees the arguments

    auto failed = runner.Run("false", {});
    // The run itself succeeded, so the result holds a value even though the tool reported failure.
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exitStatus, 1);
    EXPECT_EQ(platform::CheckExit(*failed).GetError().Text(), "exit status 1");
    EXPECT_TRUE(platform::CheckExit(*runner.Run("true", {})));
}

TEST(PosixCommandRunner, MissingProgramIsAnError)
{
    PosixCommandRunner runner;
    auto out = runner.Run("velnor-no-such-tool", {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.GetError().Text(), "exec: \"velnor-no-such-tool\": executable file not found in $PATH");
}

TEST(PosixCommandRunner, KillsAChildThatOutlivesTheTimeout)
{
    PosixCommandRunner runner(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    auto out = runner.Run("sleep", {"30"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.GetError().Text(), "sleep: timed out after 200 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PosixCommandRunner, OutputBeyondTheLimitIsAnErrorAndDoesNotHang)
{
    PosixCommandRunner runner(std::chrono::seconds(20), 64 * 1024);
    // The child writes 1048576 bytes, 16 times the limit. If the runner merely stopped reading,
    // the child would block on a full pipe.
    auto out = runner.Run("head", {"-c", "1048576", "/dev/zero"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.GetError().Text(), "head: output larger than 65536 bytes");
    // 65536 bytes is exactly 64 * 1024, so the limit itself is still accepted.
    auto exact = runner.Run("head", {"-c", "65536", "/dev/zero"});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->stdOut.size(), 65536u);
}

// The service blocks SIGTERM/SIGINT and ignores SIGPIPE; a tool must not inherit either.
TEST(PosixCommandRunner, ChildStartsWithCleanSignalState)
{
    // A blocked mask and an ignored signal both survive fork and exec, so the runner has to reset
    // them in the child.
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
    auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    PosixCommandRunner runner;
    auto out = runner.Run("grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"});
    ::signal(SIGPIPE, oldPipe);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The old mask and handler are restored before this check, because a failing ASSERT returns at
    // once.
    ASSERT_TRUE(out);
    unsigned long long blocked = 1, ignored = 1;
    ASSERT_EQ(std::sscanf(out->stdOut.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << out->stdOut;
    EXPECT_EQ(blocked, 0u);
    // Signal n is bit n - 1 of the mask; SIGPIPE is 13 on Linux, so this tests bit 12.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(PosixCommandRunner, ChildInheritsNoDescriptorOfTheService)
{
    // A socket as Asio opens it (no FD_CLOEXEC), at a number the tool would not use itself.
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::dup2(sock, 57), 57);
    platform::PosixCommandRunner runner;
    const auto out = runner.Run("ls", {"/proc/self/fd"});
    ::close(57);
    ::close(sock);
    ASSERT_TRUE(out) << out.GetError().Text();
    EXPECT_EQ(out->stdOut.find("57\n"), std::string::npos) << out->stdOut;
    // Proves that the listing is not empty, which would make the check for 57 pass for nothing.
    EXPECT_NE(out->stdOut.find("1\n"), std::string::npos) << out->stdOut;
}

TEST(ToolSearch, FindsTheFirstExecutableOnThePath)
{
    const fs::path dir = fs::temp_directory_path() / ("velnor-search-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    // Comes first on the path but has no execute bit, so the search must go on to b.
    std::ofstream(dir / "a" / "tool") << "not executable";
    std::ofstream(dir / "b" / "tool") << "#!/bin/true\n";
    fs::permissions(dir / "b" / "tool", fs::perms::owner_all);
    const std::string path = (dir / "a").string() + ":" + (dir / "b").string();
    EXPECT_EQ(platform::FindProgram("tool", path), (dir / "b" / "tool").string());
    EXPECT_EQ(platform::FindProgram("missing", path), "");
    EXPECT_EQ(platform::FindProgram("/bin/x", path), "/bin/x");
    fs::remove_all(dir);
    // Run by root itself (not set-user-ID) the caller's PATH counts.
    ASSERT_FALSE(platform::IsSetUserID());
    EXPECT_EQ(platform::ToolSearchPath(), std::getenv("PATH"));
}

}  // namespace
