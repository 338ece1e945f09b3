/*
 * Decides whether a file is signed by the expected team by running the codesign tool and reading
 * its standard error. checkSignature starts the runs through runProgram, first to verify and, only
 * after success, to display the signature. signatureRefusal turns the results into the verdict,
 * with teamIdentifier extracting the team from the second run's output. An empty verdict means
 * accepted; a run that could not start or was killed counts as failed.
 */
#include "permission/codesignature.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Permission {

namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;
constexpr char kTeamKey[] = "TeamIdentifier=";

// The first line of a tool's message, for the refusal text.
std::string firstLine(const std::string& text)
{
    const std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? std::string("no message") : line;
}

} // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    ProgramRun run;
    // This and the other early returns leave exited false and exitStatus -1, which
    // signatureRefusal treats as a failed run.
    if (arguments.empty() || arguments.front().empty() || arguments.front().front() != '/') return run;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return run;
    ::fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The duplicate on standard error survives the exec, while the pipe's own ends are
    // close-on-exec. The parent closes its write end after the spawn, or read would never report
    // the end.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return run;
    }

    // Read to the end, so that the program never blocks on a full pipe; keep
    // the first kMaxOutput bytes.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past the limit, bytes are still read but dropped: with 65,000 stored and 4,096 read, 536
        // are added.
        if (run.standardError.size() < kMaxOutput)
            run.standardError.append(buffer, std::min(std::size_t(n), kMaxOutput - run.standardError.size()));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return run;
    }
    // A program ended by a signal gets status -1, so it cannot pass for exit status 0.
    run.exited = WIFEXITED(status);
    run.exitStatus = run.exited ? WEXITSTATUS(status) : -1;
    return run;
}

std::string teamIdentifier(const std::string& displayOutput)
{
    std::string team;
    int lines = 0;
    std::string::size_type start = 0;
    while (start < displayOutput.size()) {
        std::string::size_type end = displayOutput.find('\n', start);
        if (end == std::string::npos) end = displayOutput.size();
        std::string line = displayOutput.substr(start, end - start);
        // Steps over the newline; after an unterminated last line start is size + 1, which ends
        // the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // sizeof counts the terminating zero, so 15 characters are compared, at the start of the
        // line only.
        if (line.compare(0, sizeof kTeamKey - 1, kTeamKey) != 0) continue;
        team = line.substr(sizeof kTeamKey - 1);
        ++lines;
    }
    // team holds the last match, so it counts only when it was the single one.
    if (lines != 1 || team == "not set") return {};
    return team;
}

std::string signatureRefusal(const ProgramRun& verify, const ProgramRun& display, const std::string& expectedTeam)
{
    if (expectedTeam.empty()) return "no signing team configured in this build";
    if (!verify.exited || verify.exitStatus != 0) return "not validly signed (" + firstLine(verify.standardError) + ")";
    if (!display.exited || display.exitStatus != 0)
        return "signature unreadable (" + firstLine(display.standardError) + ")";
    const std::string team = teamIdentifier(display.standardError);
    if (team.empty()) return "signature names no single team";
    if (team != expectedTeam) return "signed by team " + team + ", not " + expectedTeam;
    return {};
}

std::string checkSignature(const std::string& codesign, const std::string& path, const std::string& expectedTeam,
                           const std::vector<std::string>& environment)
{
    if (expectedTeam.empty()) return signatureRefusal({}, {}, expectedTeam);
    const ProgramRun verify = runProgram({codesign, "--verify", "--strict", path}, environment);
    // signatureRefusal returns at the failed verify before it looks at the display run, so an
    // empty one will do.
    if (!verify.exited || verify.exitStatus != 0) return signatureRefusal(verify, {}, expectedTeam);
    const ProgramRun display = runProgram({codesign, "-dv", path}, environment);
    return signatureRefusal(verify, display, expectedTeam);
}

} // namespace Permission
