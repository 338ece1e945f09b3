#pragma once
// The service's command line: the "run" command and the service control commands, the logging
// set-up, and the building of the service (program + service manager of the init system).

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cmd/run/program.h"
#include "platform/command_runner.h"
#include "platform/service_manager.h"
#include "util/result.h"

namespace velnord::run {

// True when the real user id is root.
bool CallerIsRoot();
// True when the process runs with another user's rights than its caller's (set-user-ID).
bool RunsSetUserId();

// "velnord", shown as "Velnor Service".
platform::ServiceIdentity Identity();

// "Service command [start, stop, restart, install, uninstall]".
const std::string& CommandUsage();

// A program and the service manager that runs or controls it.
struct Service {
    std::unique_ptr<platform::CommandRunner> runner;  // launchctl
    std::unique_ptr<Program> program;
    std::unique_ptr<platform::ServiceManager> manager;
};

// The folder of config.ini, the log and the DNS backup: the build setting VELNOR_DATA_FOLDER
// (created when missing; /var/lib/velnor in the Linux package), or beside the executable when it
// is empty (macOS, and a tree laid out by cmake --install).
Result<std::string> DataFolder();

// Builds the service from `cfg` with the files in DataFolder(). Fails only when the executable's
// own path or the data folder cannot be determined.
Result<std::unique_ptr<Service>> makeService(const GlobalConfig& cfg);
Result<std::unique_ptr<Service>> makeService();  // built-in addresses

// No command: runs the service in the foreground with the built-in addresses.
Status WithoutArgs(const std::string& command);
// "start", "stop", ...: the launchd control action named `command`.
Status WithServiceArgs(const std::string& command);
// The "run" command: the service from the flags; runs it, or hands `command` to the control action.
Status RunCommand(const GlobalConfig& cfg, const std::string& command);

// Sends the root logger's records to the control channel's log handler (all levels), standard
// output and "<folder>/velnord.log" (both from info, or from debug when `debug`), in that order.
// A log file that cannot be opened is an error; standard output and the handler are set anyway.
Status SetUpLogging(const std::string& folder, bool debug);
// Removes the sinks of SetUpLogging, writing out what they still buffer.
void TearDownLogging();

// Accepts every long flag with one or two leading hyphens and every one-letter flag with one or
// two ("-debug", "--d"), as the command line always has; the parser itself knows only "--long"
// and "-x". Arguments after "--" are left alone.
std::vector<std::string> NormaliseArguments(std::vector<std::string> args);

// One line per control action for the help text, e.g. "Stop the system service (...)".
std::string ControlActionUsage(const std::string& action);

// The rules for a caller that is not root (a set-user-ID run by another user): no control action
// (refused with a message that names sudo), and listen addresses only from the built-in values or
// loopback addresses (127.0.0.0/8, ::1), and the build's DNS backend only. `command` is the control
// action, empty for none.
Status CheckUnprivilegedCaller(const std::string& command, const GlobalConfig& cfg);

// The whole command line: parses, sets up logging, runs the chosen action. A failed action is
// logged at critical level as "run application" and gives the exit status 1; success and a usage
// error (the help of "run" is printed) give 0. When `callerIsRoot` is false (the real user is not
// root), the environment defaults of the flags are ignored and CheckUnprivilegedCaller applies;
// when the process is also set-user-ID, any argument at all is refused before anything is set
// up (exit status 1): the application starts it without arguments; so is a start from a folder
// that anyone but root may write, or below one (platform/trusted_folder.h).
int RunApplication(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool callerIsRoot = CallerIsRoot(), bool setUserId = RunsSetUserId());

}  // namespace velnord::run
