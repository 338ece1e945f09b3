#pragma once
// Running external programs. Every program the service starts (networksetup, launchctl) goes
// through CommandRunner: a program name plus an argument list, never a shell, so tests can record
// the calls and answer them with canned output.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "util/result.h"

namespace velnord::platform {

struct CommandOutput {
    int exitStatus = 0;  // the exit code, or 128 + signal number when the child was killed
    std::string stdOut;  // standard output, at most the runner's output limit
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // Runs `program` (looked up on the search path unless it contains a slash) with `args` and
    // waits for it. An Error means the program did not run to its end: not found, not startable,
    // timed out (then killed), or its output was larger than the limit. A finished program is a
    // value whatever its exit status; see CheckExit. Safe to call from several threads at once.
    virtual Result<CommandOutput> Run(const std::string& program, const std::vector<std::string>& args) = 0;
};

// Turns a non-zero exit status into the error "exit status N".
inline Status CheckExit(const CommandOutput& output)
{
    if (output.exitStatus == 0) return Status::Ok();
    return Error("exit status " + std::to_string(output.exitStatus));
}

// Runs `program` and turns a non-zero exit status into an error, as CheckExit does.
inline Result<CommandOutput> RunChecked(CommandRunner& runner, const std::string& program,
                                        const std::vector<std::string>& args)
{
    auto out = runner.Run(program, args);
    if (!out) return out;
    if (auto st = CheckExit(*out); !st) return st.GetError();
    return out;
}

// The directories searched for tools. When the process was started set-user-ID (StartingCaller()) only the fixed system
// path "/usr/sbin:/usr/bin:/sbin:/bin" is used, so a caller cannot slip in a program of its own through PATH; otherwise
// PATH (or that fixed path if unset).
std::string ToolSearchPath();

// True when the process was started set-user-ID (its effective user differed from the real one;
// after BecomeRootThroughAndThrough() it still counts as such).
bool IsSetUserID();

// Finds `program` on `searchPath` (colon-separated): the first regular, executable file. A name
// with a slash is returned unchanged. Empty when nothing is found.
std::string FindProgram(const std::string& program, const std::string& searchPath);

// The real runner: posix_spawn, standard output through a pipe, standard input from /dev/null,
// standard error inherited. The child starts with default signal handling and an empty signal mask,
// and with our environment, PATH set to ToolSearchPath(); a set-user-ID process passes PATH only.
class PosixCommandRunner final : public CommandRunner {
public:
    explicit PosixCommandRunner(std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                std::size_t outputLimit = 1024 * 1024)
        : m_timeout(timeout), m_outputLimit(outputLimit)
    {
    }

    Result<CommandOutput> Run(const std::string& program, const std::vector<std::string>& args) override;

private:
    std::chrono::milliseconds m_timeout;
    std::size_t m_outputLimit;
};

}  // namespace velnord::platform
