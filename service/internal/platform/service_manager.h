#pragma once
// The launchd system daemon of the service: writes and removes its definition, loads and unloads
// it with launchctl, and runs the service program in the foreground until SIGTERM or SIGINT.

#include <string>
#include <vector>

#include "platform/command_runner.h"
#include "util/result.h"

namespace velnord::platform {

// What the service manager starts and stops.
class ServiceProgram {
public:
    virtual ~ServiceProgram() = default;
    virtual Status Start() = 0;
    virtual Status Stop() = 0;
};

struct ServiceIdentity {
    std::string name;         // launchd label and file name, e.g. "velnord"
    std::string displayName;  // how the service is named in messages
};

// The control actions, in this order: "start", "stop", "restart", "install", "uninstall".
const std::vector<std::string>& ControlActions();

// "/Library/LaunchDaemons", unless the process runs as root itself (real and effective user 0,
// so never through set-user-ID) and VELNOR_LAUNCHD_DIR names another folder (used by tests).
std::string LaunchDaemonsDir();

// Blocks SIGTERM and SIGINT in the calling thread and every thread created after it, so that Run
// can wait for them; ignores SIGPIPE. Call first thing in main.
void BlockTerminationSignals();

class ServiceManager {
public:
    ServiceManager(ServiceIdentity identity, ServiceProgram& program, CommandRunner& runner,
                   std::string executablePath, std::string folder = LaunchDaemonsDir());

    // The service as named in messages: the display name, or the name when that is empty.
    std::string String() const;
    // "<folder>/<name>.plist".
    std::string DefinitionPath() const;
    // The property list written by Install.
    std::string Definition() const;

    // Runs one of ControlActions(). A failure reads "Failed to <action> <service>: <cause>"; any
    // other word fails with "Unknown action <word>".
    Status Control(const std::string& action);

    Status Install();    // fails with "Init already exists: <path>" when the definition exists
    Status Uninstall();  // stops the daemon (a failure is ignored), then removes the definition
    Status Start();      // launchctl load <definition>
    Status Stop();       // launchctl unload <definition>
    Status Restart();    // Stop, 50 ms, Start

    // Starts the program; on success waits for SIGTERM or SIGINT (see BlockTerminationSignals),
    // then stops it and returns Stop's result.
    Status Run();

private:
    Status launchctl(const std::string& verb);

    ServiceIdentity m_identity;
    ServiceProgram& m_program;
    CommandRunner& m_runner;
    std::string m_executablePath;
    std::string m_folder;
};

}  // namespace velnord::platform
