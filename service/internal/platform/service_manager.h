#pragma once
// The system service of velnord: writes and removes its definition for the init system (a launchd
// daemon on macOS, a systemd unit on Linux), starts and stops it through that init system's tool,
// and runs the service program in the foreground until SIGTERM or SIGINT.

#include <memory>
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

// `variable` when root started the process itself (real and effective user 0 at start, so never
// through set-user-ID; see StartingCaller()) and the variable names a folder; `fallback` otherwise.
std::string FolderOverriddenByRoot(const char* variable, const std::string& fallback);

// "/Library/LaunchDaemons", unless the process runs as root itself (real and effective user 0,
// so never through set-user-ID) and VELNOR_LAUNCHD_DIR names another folder (used by tests).
std::string LaunchDaemonsDir();

// "/etc/systemd/system", unless the process runs as root itself and VELNOR_SYSTEMD_DIR names
// another folder (used by tests).
std::string SystemdUnitDir();

// The init system that runs the service: where its definition lives, what it says, and the
// commands that act on it. Implementations run their tool through the CommandRunner given to each call.
class InitSystem {
public:
    virtual ~InitSystem() = default;
    virtual std::string DefinitionPath(const ServiceIdentity& identity) const = 0;
    virtual std::string Definition(const ServiceIdentity& identity, const std::string& executablePath) const = 0;
    // Fails with a message a person can act on where the init system is not running.
    virtual Status CheckRunning() const { return Status::Ok(); }
    // Whether Install replaces a definition that exists (systemd: "install" asked again writes the
    // unit anew) or refuses with "Init already exists" (launchd).
    virtual bool ReplacesOnInstall() const { return false; }
    // After the definition was written / before and after it is removed (systemd: reload, enable).
    virtual Status Installed(CommandRunner&, const ServiceIdentity&) { return Status::Ok(); }
    virtual Status Removed(CommandRunner&, const ServiceIdentity&) { return Status::Ok(); }
    virtual Status Start(CommandRunner& runner, const ServiceIdentity& identity) = 0;
    virtual Status Stop(CommandRunner& runner, const ServiceIdentity& identity) = 0;
    virtual Status Restart(CommandRunner& runner, const ServiceIdentity& identity) = 0;
};

// launchd: "<folder>/<name>.plist", launchctl load/unload.
std::unique_ptr<InitSystem> NewLaunchd(std::string folder = LaunchDaemonsDir());
// systemd: "<folder>/<name>.service" running the executable with Restart=on-failure and the
// sandboxing that still lets it write `dataFolder` and /etc/resolv.conf and reach the system bus;
// systemctl daemon-reload, enable, start, stop, restart, disable. `runtimeDir` is the folder that
// exists only while systemd runs the system (sd_booted).
std::unique_ptr<InitSystem> NewSystemd(std::string dataFolder, std::string folder = SystemdUnitDir(),
                                       std::string runtimeDir = "/run/systemd/system");
// This platform's init system: launchd on macOS; on Linux systemd, or launchd where root set
// VELNOR_LAUNCHD_DIR (the launchctl simulator of tools/, for tests).
std::unique_ptr<InitSystem> DefaultInitSystem(const std::string& dataFolder);

// Ends the wait of ServiceManager::Run as SIGTERM does (it sends this process SIGTERM), from any
// thread.
void RequestTermination();

// Blocks SIGTERM and SIGINT in the calling thread and every thread created after it, so that Run
// can wait for them; ignores SIGPIPE. Call first thing in main.
void BlockTerminationSignals();

class ServiceManager {
public:
    ServiceManager(ServiceIdentity identity, ServiceProgram& program, CommandRunner& runner, std::string executablePath,
                   std::unique_ptr<InitSystem> init);
    // A launchd daemon whose definition lives in `folder`.
    ServiceManager(ServiceIdentity identity, ServiceProgram& program, CommandRunner& runner,
                   std::string executablePath, std::string folder = LaunchDaemonsDir());

    // The service as named in messages: the display name, or the name when that is empty.
    std::string String() const;
    // "<folder>/<name>.plist" or "<folder>/<name>.service".
    std::string DefinitionPath() const;
    // The property list or unit written by Install.
    std::string Definition() const;

    // Runs one of ControlActions(). A failure reads "Failed to <action> <service>: <cause>"; any
    // other word fails with "Unknown action <word>".
    Status Control(const std::string& action);

    // launchd: fails with "Init already exists: <path>" when the definition exists. systemd:
    // writes the unit (anew when asked again), reloads systemd and enables the unit.
    Status Install();
    Status Uninstall(); // stops the service (a failure is ignored), then removes the definition
    Status Start();     // launchctl load <definition> / systemctl start <name>.service
    Status Stop();      // launchctl unload <definition> / systemctl stop <name>.service
    Status Restart();

    // Starts the program; on success waits for SIGTERM or SIGINT (see BlockTerminationSignals),
    // then stops it and returns Stop's result.
    Status Run();

private:
    ServiceIdentity m_identity;
    ServiceProgram& m_program;
    CommandRunner& m_runner;
    std::string m_executablePath;
    std::unique_ptr<InitSystem> m_init;
};

}  // namespace velnord::platform
