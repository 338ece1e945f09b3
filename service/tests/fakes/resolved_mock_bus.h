#pragma once
// A private D-Bus with the python-dbusmock template of systemd-resolved (resolved_mock.py) on it:
// a dbus-daemon of its own and `python3 -m dbusmock --template`, started by Start and ended when
// the object goes. Never the system bus. Used by the resolved backend's tests and benchmark.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dnsswitch/resolved.h"
#include "fakes/spawn.h"

extern char** environ;

namespace velnord::testing {

class ResolvedMockBus {
public:
    // `dir`: a folder of the caller for the two programs' output.
    explicit ResolvedMockBus(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    ~ResolvedMockBus()
    {
        for (pid_t pid : {m_mock, m_bus}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ResolvedMockBus(const ResolvedMockBus&) = delete;
    ResolvedMockBus& operator=(const ResolvedMockBus&) = delete;

    // False when dbus-daemon or python3-dbusmock is not installed.
    static bool Available()
    {
        return std::filesystem::exists("/usr/bin/dbus-daemon") &&
               std::filesystem::exists("/usr/lib/python3/dist-packages/dbusmock");
    }

    // Starts the bus (empty address on failure); the mock too unless `withMock` is false. Returns
    // the failure's output, empty on success.
    std::string Start(bool withMock = true)
    {
        m_bus = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, "bus.out");
        for (int i = 0; i < 100 && m_bus > 0 && m_address.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const auto out = read("bus.out");
            if (out.find('\n') != std::string::npos) m_address = out.substr(0, out.find('\n'));
        }
        if (m_address.empty()) return "dbus-daemon did not start: " + read("bus.out");
        return withMock ? StartMock() : std::string();
    }

    std::string StartMock()
    {
        m_mock = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template",
                        VELNOR_SOURCE_DIR "/service/tests/integration/resolved_mock.py"},
                       "mock.out", {"DBUS_SYSTEM_BUS_ADDRESS=" + m_address, "DBUS_SESSION_BUS_ADDRESS=" + m_address});
        for (int i = 0; i < 150 && m_mock > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (dnsswitch::ResolvedAnswers(m_address, std::chrono::milliseconds(500))) return {};
        }
        return "the resolved mock did not start: " + read("mock.out");
    }

    const std::string& Address() const { return m_address; }

private:
    pid_t spawn(const std::vector<std::string>& argv, const std::string& out,
                const std::vector<std::string>& extraEnv = {})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return SpawnWithOutput(argv, env, (m_dir / out).string(), false);
    }
    std::string read(const std::string& name) const
    {
        std::ifstream in(m_dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::filesystem::path m_dir;
    pid_t m_bus = -1;
    pid_t m_mock = -1;
    std::string m_address;
};

} // namespace velnord::testing
