#include "platform/command_runner.h"
#include "platform/privileges.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace velnord::platform {

namespace {

constexpr const char* kSystemSearchPath = "/usr/sbin:/usr/bin:/sbin:/bin";

Error errnoError(std::string_view what, int err)
{
    return Error(std::string(what) + ": " + std::strerror(err));
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Pipe creation and spawning are serialised, so that a descriptor of one pipe can never leak into
// a child spawned by another thread before FD_CLOEXEC is set on it.
std::mutex g_spawnMutex;

// The environment for the child: ours, with PATH replaced by the search path actually used. A
// set-user-ID process passes PATH alone: the rest was chosen by the caller, not by root.
std::vector<std::string> childEnvironment(const std::string& searchPath)
{
    std::vector<std::string> env;
    for (char** e = environ; !IsSetUserID() && e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0) continue;
        env.emplace_back(*e);
    }
    env.push_back("PATH=" + searchPath);
    return env;
}

int exitStatusOf(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

bool IsSetUserID()
{
    return StartingCaller().setUserId;
}

std::string ToolSearchPath()
{
    if (IsSetUserID()) return kSystemSearchPath;
    const char* path = std::getenv("PATH");
    if (path == nullptr || *path == '\0') return kSystemSearchPath;
    return path;
}

std::string FindProgram(const std::string& program, const std::string& searchPath)
{
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return program;
    std::string_view rest = searchPath;
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // fmt rather than operator+: GCC 12 reports a false -Wrestrict on the concatenation at -O2.
        const std::string candidate = fmt::format("{}/{}", dir.empty() ? std::string_view(".") : dir, program);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

Result<CommandOutput> PosixCommandRunner::Run(const std::string& program, const std::vector<std::string>& args)
{
    const std::string searchPath = ToolSearchPath();
    const std::string path = FindProgram(program, searchPath);
    if (path.empty()) return Error("exec: \"" + program + "\": executable file not found in $PATH");

    std::vector<std::string> env = childEnvironment(searchPath);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore;
    argStore.reserve(args.size() + 1);
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    Fd readEnd;
    pid_t pid = -1;
    {
        std::lock_guard lock(g_spawnMutex);
        int fds[2];
        if (::pipe(fds) != 0) return errnoError("pipe", errno);
        readEnd.fd = fds[0];
        Fd writeEnd{fds[1]};
        ::fcntl(readEnd.fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(writeEnd.fd, F_SETFD, FD_CLOEXEC);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
        // No other descriptor reaches the tool: sockets are opened without FD_CLOEXEC, and a
        // tool that outlives a killed service would otherwise keep its DNS port bound.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

        // The service blocks SIGTERM/SIGINT to wait for them and ignores SIGPIPE; a tool must
        // start with neither.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigmask(&attr, &empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) return errnoError("start " + program, rc);
    }

    CommandOutput out;
    bool tooLarge = false;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    char buffer[16384];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{readEnd.fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of output (or a read error: the exit status decides)
        // Past the limit the output is drained and dropped so the child does not block on a full pipe.
        const std::size_t room = m_outputLimit - std::min(m_outputLimit, out.stdOut.size());
        if (static_cast<std::size_t>(n) > room) tooLarge = true;
        out.stdOut.append(buffer, std::min(room, static_cast<std::size_t>(n)));
    }
    readEnd.reset();

    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    // The output may have ended before the child did; a child that keeps running after closing its
    // output is still bounded by the deadline.
    while (true) {
        const pid_t w = ::waitpid(pid, &status, timedOut ? 0 : WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errnoError("wait " + program, errno);
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            timedOut = true;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (timedOut) return Error(program + ": timed out after " + std::to_string(m_timeout.count()) + " ms");
    if (tooLarge) return Error(program + ": output larger than " + std::to_string(m_outputLimit) + " bytes");
    out.exitStatus = exitStatusOf(status);
    return out;
}

}  // namespace velnord::platform
