/*
 * Starts a helper resolver as a child process and gives a test its connection details. The
 * constructor spawns the launcher, then polls the JSON file until it holds a stamp, and throws if
 * the child ends or the time runs out first. The child's pid ties the rest together: while it is
 * positive there is a process to end, and stop() ends and reaps it, from the destructor or from
 * the timeout path.
 */
#pragma once
// Runs tools/devresolver (dnsdist as a DNSCrypt v2 server in front of the filtering backend) on
// loopback for the lifetime of the object.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

namespace velnord::testing {

class DevResolver {
public:
    // Starts the launcher and waits (at most 20 s) until it has written its info file.
    explicit DevResolver(const std::filesystem::path& infoFile) : m_infoFile(infoFile)
    {
        // A file left by an earlier run would be accepted at once, with a stamp that belongs to
        // another process.
        std::filesystem::remove(infoFile);
        const std::string launcher = std::string(VELNOR_SOURCE_DIR) + "/tools/devresolver/devresolver";
        std::string info = infoFile.string();
        std::string flag = "--info-file";
        std::string python = "/usr/bin/python3";
        char* argv[] = {python.data(), const_cast<char*>(launcher.c_str()), flag.data(), info.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&m_pid, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("spawn devresolver");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(infoFile);
            std::stringstream ss;
            ss << in.rdbuf();
            // With exceptions off, an absent, empty or half-written file gives a discarded value,
            // and the loop tries again.
            const auto json = nlohmann::json::parse(ss.str(), nullptr, false);
            if (!json.is_discarded() && json.contains("stamp")) {
                m_stamp = json["stamp"].get<std::string>();
                m_backendPort = json.value<std::uint16_t>("backend_port", 0);
                return;
            }
            int status = 0;
            // WNOHANG gives 0 while the child runs; its pid means it has ended and is now reaped,
            // so that pid must not be signalled again.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error("devresolver exited early");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A constructor that throws gets no destructor call, so the child has to be ended here.
        stop();
        throw std::runtime_error("devresolver did not start in 20 s");
    }

    ~DevResolver() { stop(); }
    DevResolver(const DevResolver&) = delete;
    DevResolver& operator=(const DevResolver&) = delete;

    const std::string& Stamp() const { return m_stamp; }
    // The filtering backend's plain-DNS port on 127.0.0.1 (it counts what it receives).
    std::uint16_t BackendPort() const { return m_backendPort; }

private:
    // SIGTERM, then SIGKILL if it has not ended within 5 s.
    void stop()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        // 0 means still running; the pid (now reaped) or -1 (nothing to wait for) ends the loop.
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
    }

    std::filesystem::path m_infoFile;
    pid_t m_pid = -1;
    std::string m_stamp;
    std::uint16_t m_backendPort = 0;
};

}  // namespace velnord::testing
