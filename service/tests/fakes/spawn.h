#pragma once
// Starting a program from a test with its standard output and error in one file.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace velnord::testing {

// Starts argv[0] (a path) with `argv` and exactly the environment `env` ("NAME=value"), standard
// output and error written to `output` (created, then appended to or truncated). -1 when it
// could not be started.
inline pid_t SpawnWithOutput(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& output, bool append)
{
    std::vector<std::string> argStore(argv), envStore(env);
    std::vector<char*> args, envp;
    for (auto& a : argStore) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), append ? 0644 : 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace velnord::testing
