#include "platform/service_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/file.h"

namespace velnord::platform {

namespace {

constexpr const char* kDefaultFolder = "/Library/LaunchDaemons";
constexpr const char* kLogFolder = "/usr/local/var/log/";

std::string xmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

const std::vector<std::string>& ControlActions()
{
    static const std::vector<std::string> actions{"start", "stop", "restart", "install", "uninstall"};
    return actions;
}

std::string LaunchDaemonsDir()
{
    if (::getuid() == 0 && ::geteuid() == 0) {
        const char* dir = std::getenv("VELNOR_LAUNCHD_DIR");
        if (dir != nullptr && *dir != '\0') return dir;
    }
    return kDefaultFolder;
}

void BlockTerminationSignals()
{
    sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

ServiceManager::ServiceManager(ServiceIdentity identity, ServiceProgram& program, CommandRunner& runner,
                               std::string executablePath, std::string folder)
    : m_identity(std::move(identity)), m_program(program), m_runner(runner),
      m_executablePath(std::move(executablePath)), m_folder(std::move(folder))
{
}

std::string ServiceManager::String() const
{
    return m_identity.displayName.empty() ? m_identity.name : m_identity.displayName;
}

std::string ServiceManager::DefinitionPath() const
{
    return m_folder + "/" + m_identity.name + ".plist";
}

std::string ServiceManager::Definition() const
{
    const std::string name = xmlEscape(m_identity.name);
    std::string p;
    p += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    p += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    p += "<plist version=\"1.0\">\n<dict>\n";
    p += "\t<key>Label</key>\n\t<string>" + name + "</string>\n";
    p += "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" + xmlEscape(m_executablePath) +
         "</string>\n\t</array>\n";
    p += "\t<key>SessionCreate</key>\n\t<false/>\n";
    p += "\t<key>KeepAlive</key>\n\t<true/>\n";
    p += "\t<key>RunAtLoad</key>\n\t<false/>\n";
    p += "\t<key>Disabled</key>\n\t<false/>\n";
    p += "\t<key>StandardOutPath</key>\n\t<string>" + std::string(kLogFolder) + name + ".out.log</string>\n";
    p += "\t<key>StandardErrorPath</key>\n\t<string>" + std::string(kLogFolder) + name + ".err.log</string>\n";
    p += "</dict>\n</plist>\n";
    return p;
}

Status ServiceManager::Control(const std::string& action)
{
    Status st;
    if (action == "start") st = Start();
    else if (action == "stop") st = Stop();
    else if (action == "restart") st = Restart();
    else if (action == "install") st = Install();
    else if (action == "uninstall") st = Uninstall();
    else return Error("Unknown action " + action);
    if (!st) return st.GetError().Wrap("Failed to " + action + " " + String());
    return st;
}

Status ServiceManager::Install()
{
    const std::string path = DefinitionPath();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return Error("Init already exists: " + path);

    // launchd refuses group- or world-writable definitions; noReplace never writes through a link
    // or over a file someone else placed meanwhile.
    if (auto written = WriteFileAtomically(path, Definition(), {.mode = 0644, .noReplace = true}); !written) {
        if (written.GetError().Code() == std::errc::file_exists) return Error("Init already exists: " + path);
        return written;
    }
    return Status::Ok();
}

Status ServiceManager::Uninstall()
{
    (void)Stop();
    const std::string path = DefinitionPath();
    if (::unlink(path.c_str()) != 0) return SystemError("remove", path, errno);
    return Status::Ok();
}

Status ServiceManager::launchctl(const std::string& verb)
{
    auto out = m_runner.Run("launchctl", {verb, DefinitionPath()});
    if (!out) return out.GetError();
    return CheckExit(*out);
}

Status ServiceManager::Start()
{
    return launchctl("load");
}

Status ServiceManager::Stop()
{
    return launchctl("unload");
}

Status ServiceManager::Restart()
{
    if (auto st = Stop(); !st) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Start();
}

Status ServiceManager::Run()
{
    sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (auto st = m_program.Start(); !st) return st;
    int sig = 0;
    while (::sigwait(&set, &sig) != 0) {
    }
    return m_program.Stop();
}

}  // namespace velnord::platform
