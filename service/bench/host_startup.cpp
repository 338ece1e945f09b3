// velnord start-up and idle memory: starts the real binary (copied into a temporary folder, with
// protection off so no network switch runs) inside a private network namespace on its built-in
// addresses, N times, and prints
//   - the time until the DNS socket is bound (127.0.0.1:53 refuses a second bind),
//   - the time until the control channel accepts a TCP connection (Start has finished),
//   - the time until "Listening for DNS queries" reaches standard output (includes the log
//     writer's flush interval of up to 100 ms),
//   - the resident set size after one idle second.
// Usage: velnor_host_startup_bench <velnord> [runs]   (as root)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/process_memory.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool udpBound()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // errno is looked at only after a failed bind, and before close() could overwrite it.
    const bool inUse = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return inUse;
}

// On loopback a connect is refused at once while nothing listens, so this blocking call does not
// hold up the polling loop in main. No bytes are sent.
bool tcpAccepts()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(5353);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts its own copy, so the caller's vector keeps run order. v must not be empty. For an even
// count the median is the upper middle value: with 10 runs it is v[5], the sixth smallest.
void summary(const char* what, std::vector<double> v, const char* unit)
{
    std::sort(v.begin(), v.end());
    std::printf("%-34s min %8.2f  median %8.2f  max %8.2f %s\n", what, v.front(), v[v.size() / 2], v.back(), unit);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <velnord> [runs]\n", argv[0]);
        return 2;
    }
    // atoi yields 0 for text that is not a number; max lifts that and negative values to 1, so
    // summary() has at least one sample.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
        std::perror("private network namespace (run as root)");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("velnor-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(argv[1], dir / "velnord", fs::copy_options::overwrite_existing);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // first spawn.
    std::ofstream(dir / "config.ini") << R"({"is_enabled":false})";

    std::vector<double> bound, control, listening, rss;
    for (int run = 0; run < runs; ++run) {
        int fds[2];
        if (::pipe(fds) != 0) return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end; its standard error stays that
        // of the benchmark.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // args points into this string, so it has to live until posix_spawn has returned.
        const std::string path = (dir / "velnord").string();
        char* args[] = {const_cast<char*>(path.c_str()), nullptr};
        pid_t pid = -1;
        // Taken before the spawn, so the figures include creating the process and loading the
        // binary.
        const auto start = Clock::now();
        if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, args, environ) != 0) return 1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);

        std::string out;
        // -1 means "not seen yet"; once set, a time is not overwritten.
        double tBound = -1, tControl = -1, tListening = -1;
        const auto deadline = start + std::chrono::seconds(10);
        while (Clock::now() < deadline && (tBound < 0 || tControl < 0 || tListening < 0)) {
            if (tBound < 0 && udpBound()) tBound = ms(Clock::now() - start);
            // Tried only once the DNS socket is bound, so tControl is never below tBound.
            if (tControl < 0 && tBound >= 0 && tcpAccepts()) tControl = ms(Clock::now() - start);
            char buffer[4096];
            // The read end is non-blocking: -1 means nothing to read now and 0 means end of file,
            // so only positive counts are appended.
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
            // Searches the whole output so far, because the message may arrive split over two
            // reads.
            if (tListening < 0 && out.find("Listening for DNS queries") != std::string::npos)
                tListening = ms(Clock::now() - start);
            // This pause limits the resolution: an event can be noticed about 0.2 ms late, plus
            // the time of one pass.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Has to be read while the child is still running, before the SIGTERM below.
        const long kib = velnord::testing::RssKiB(std::to_string(pid));
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        ::close(fds[0]);
        // Checked after the child has been ended and reaped, so a failed start leaves no process
        // behind.
        if (tBound < 0 || tControl < 0 || tListening < 0) {
            std::fprintf(stderr, "run %d: velnord did not come up:\n%s\n", run, out.c_str());
            return 1;
        }
        bound.push_back(tBound);
        control.push_back(tControl);
        listening.push_back(tListening);
        rss.push_back(static_cast<double>(kib) / 1024.0);
    }
    // Removed only after the last run, since the runs share one copy of the binary.
    fs::remove_all(dir);
    std::printf("velnord start-up, %d runs (protection off, no network switch)\n", runs);
    summary("DNS socket bound", bound, "ms");
    summary("control channel accepts", control, "ms");
    summary("\"Listening for DNS queries\" seen", listening, "ms");
    summary("idle RSS after 1 s", rss, "MiB");
    return 0;
}
