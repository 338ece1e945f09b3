/*
 * Turns a control word into calls on the init system and runs the service program until a
 * termination signal. Control checks the word, then whether the init system runs, and only then
 * picks the method to call. Start, Stop and Restart pass straight through to the InitSystem;
 * Install and Uninstall also write or unlink the definition file here. Run uses neither the init
 * system nor the command runner.
 */
#include "platform/service_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/file.h"
#include "platform/privileges.h"

namespace velnord::platform {

namespace {

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

std::string FolderOverriddenByRoot(const char* variable, const std::string& fallback)
{
    // StartingCaller() is used because the current IDs no longer tell the caller once
    // BecomeRootThroughAndThrough() has run.
    if (StartingCaller().uid == 0 && !StartingCaller().setUserId) {
        const char* dir = std::getenv(variable);
        // A variable set to an empty string counts as unset.
        if (dir != nullptr && *dir != '\0') return dir;
    }
    return fallback;
}

const std::vector<std::string>& ControlActions()
{
    // Control takes every listed word it does not compare by name as "uninstall", so a word added
    // here needs its own branch there.
    static const std::vector<std::string> actions{"start", "stop", "restart", "install", "uninstall"};
    return actions;
}

// The signal goes to the whole process; it stays pending for sigwait only while every thread
// blocks SIGTERM, otherwise its default action ends the process.
void RequestTermination()
{
    ::kill(::getpid(), SIGTERM);
}

void BlockTerminationSignals()
{
    sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

// `program` and `runner` are kept as references and must outlive the manager; the init system is
// owned.
ServiceManager::ServiceManager(ServiceIdentity identity, ServiceProgram& program, CommandRunner& runner,
                               std::string executablePath, std::unique_ptr<InitSystem> init)
    : m_identity(std::move(identity)), m_program(program), m_runner(runner),
      m_executablePath(std::move(executablePath)), m_init(std::move(init))
{
}

ServiceManager::ServiceManager(ServiceIdentity identity, ServiceProgram& program, CommandRunner& runner,
                               std::string executablePath, std::string folder)
    : ServiceManager(std::move(identity), program, runner, std::move(executablePath), NewLaunchd(std::move(folder)))
{
}

std::string ServiceManager::String() const
{
    return m_identity.displayName.empty() ? m_identity.name : m_identity.displayName;
}

std::string ServiceManager::DefinitionPath() const
{
    return m_init->DefinitionPath(m_identity);
}

std::string ServiceManager::Definition() const
{
    return m_init->Definition(m_identity, m_executablePath);
}

Status ServiceManager::Control(const std::string& action)
{
    Status st;
    const auto& actions = ControlActions();
    if (std::find(actions.begin(), actions.end(), action) == actions.end()) return Error("Unknown action " + action);
    st = m_init->CheckRunning();
    if (st) {
        if (action == "start")
            st = Start();
        else if (action == "stop")
            st = Stop();
        else if (action == "restart")
            st = Restart();
        else if (action == "install")
            st = Install();
        else
            st = Uninstall();
    }
    if (!st) return st.GetError().Wrap("Failed to " + action + " " + String());
    return st;
}

Status ServiceManager::Install()
{
    const std::string path = DefinitionPath();
    const bool replace = m_init->ReplacesOnInstall();
    struct stat st {};
    // lstat also finds a dangling symbolic link, which therefore counts as an existing definition.
    if (!replace && ::lstat(path.c_str(), &st) == 0) return Error("Init already exists: " + path);

    // Init systems refuse group- or world-writable definitions; noReplace never writes through a
    // link or over a file someone else placed meanwhile (an atomic replace never writes through one).
    if (auto written = WriteFileAtomically(path, Definition(), {.mode = 0644, .noReplace = !replace}); !written) {
        // The file appeared after the lstat above; the caller gets the same message either way.
        if (written.GetError().Code() == std::errc::file_exists) return Error("Init already exists: " + path);
        return written;
    }
    return m_init->Installed(m_runner, m_identity);
}

Status ServiceManager::Uninstall()
{
    (void)Stop();
    const std::string path = DefinitionPath();
    (void)m_init->Removed(m_runner, m_identity);
    // A definition that is already gone makes this fail, so a second uninstall reports an error.
    if (::unlink(path.c_str()) != 0) return SystemError("remove", path, errno);
    return Status::Ok();
}

Status ServiceManager::Start()
{
    return m_init->Start(m_runner, m_identity);
}

Status ServiceManager::Stop()
{
    return m_init->Stop(m_runner, m_identity);
}

Status ServiceManager::Restart()
{
    return m_init->Restart(m_runner, m_identity);
}

Status ServiceManager::Run()
{
    // Blocked before the program starts, so threads it creates inherit the mask and a signal
    // arriving during Start stays pending until sigwait takes it.
    sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // After a failed Start, Stop is not called.
    if (auto st = m_program.Start(); !st) return st;
    int sig = 0;
    // sigwait returns an error number instead of setting errno; any failure just waits again.
    while (::sigwait(&set, &sig) != 0) {
    }
    return m_program.Stop();
}

}  // namespace velnord::platform
