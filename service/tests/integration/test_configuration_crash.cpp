// A process killed with SIGKILL in the middle of saving never leaves a partial config.ini.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "configuration/configuration.h"

// Runs a helper that saves config.ini in a loop, kills it at a random moment and checks that the
// file left behind still decodes, fifty times over. Each round waits on a pipe for the helper's
// first output, sleeps up to 20 ms, sends SIGKILL and reaps the child before it reads the file.
// All rounds share one folder, so leftovers of killed saves stay until a store is opened at the
// end.
extern char** environ;

namespace fs = std::filesystem;

TEST(ConfigurationCrash, KilledWhileSavingLeavesACompleteFile)
{
    const auto dir = fs::temp_directory_path() / ("velnor-config-crash-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto path = (dir / "config.ini").string();
    std::mt19937 random(42);
    for (int round = 0; round < 50; ++round) {
        std::string helper = VELNOR_SAVE_LOOP, arg = path;
        char* argv[] = {helper.data(), arg.data(), nullptr};
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // Wait (at most 10 s) until the first round is saved, then kill somewhere in the loop.
        pollfd p{ready[0], POLLIN, 0};
        // poll also returns 1 when the write end is closed, so a helper that exits without output
        // counts as started here; the WIFSIGNALED check below catches that case.
        const bool started = ::poll(&p, 1, 10000) == 1;
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Checked only after the kill and the wait, so a helper that missed the 10 s leaves no
        // running process or zombie behind.
        ASSERT_TRUE(started) << "round " << round;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the helper ended by itself in round " << round;
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        auto decoded = velnord::configuration::detail::decodeConfig(bytes.str());
        ASSERT_TRUE(decoded) << "round " << round << ": " << bytes.str();
        EXPECT_EQ(decoded->DNSCryptStamp, "sdns://save-loop");
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // Temporary files of killed saves are removed by the next store that opens the folder.
    velnord::configuration::Configuration reopened(path, "sdns://x");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}
