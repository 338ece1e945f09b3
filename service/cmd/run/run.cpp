/*
 * Builds the service and sends each command-line action to it. createService wraps makeService,
 * and the three entry points (WithoutArgs, WithServiceArgs, RunCommand) use it to get a program
 * and its manager, then call either Run or Control on the manager. SetUpLogging and
 * TearDownLogging share g_streams with flushLogs, which the program receives as its listening
 * callback, so logging has to be set up before the service runs for that flush to reach anything.
 * The remaining functions are checks and text helpers for the command line: argument spelling,
 * usage strings and the limits for a caller without root rights.
 */
#include "cmd/run/run.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <boost/asio/ip/address.hpp>

#include "build_settings.h"
#include "log/log.h"
#include "platform/executable_path.h"
#include "platform/privileges.h"
#include "uicommunicator/loghandler.h"
#include "util/hostport.h"

namespace velnord::run {

namespace {

// The buffered outputs of the logging set-up, flushed once the service listens.
std::mutex g_streamsMutex;
std::vector<std::shared_ptr<log::StreamSink>> g_streams;

void flushLogs()
{
    // Held across the flushes, so SetUpLogging and TearDownLogging cannot change the list while it
    // is being walked.
    std::lock_guard lock(g_streamsMutex);
    for (const auto& stream : g_streams) stream->Flush();
}

}  // namespace

bool CallerIsRoot()
{
    return platform::StartingCaller().uid == 0;
}

bool RunsSetUserId()
{
    return platform::StartingCaller().setUserId;
}

// The texts are kept apart from platform::ControlActions(), so an action added there needs an
// entry here too; an unknown action gives an empty string.
std::string ControlActionUsage(const std::string& action)
{
    static const std::map<std::string, std::string> usage{
        {"start", "Start the installed system service (systemctl start on Linux, launchctl load on macOS)"},
        {"stop", "Stop the system service (systemctl stop, launchctl unload)"},
        {"restart", "Stop, then start the system service"},
        {"install", "Write the system service definition (/etc/systemd/system/velnord.service, enabled; or "
                    "/Library/LaunchDaemons/velnord.plist)"},
        {"uninstall", "Stop the system service and remove its definition"},
    };
    const auto it = usage.find(action);
    return it == usage.end() ? std::string() : it->second;
}

namespace {

bool isLoopbackAddress(const std::string& address, const std::string& builtIn)
{
    if (address == builtIn) return true;
    auto hostPort = util::SplitHostPort(address);
    if (!hostPort) return false;
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(hostPort->host, ec);
    return !ec && ip.is_loopback();
}

} // namespace

// Checks stop at the first refusal, with the control command first. An empty DNS backend passes,
// while both listen addresses must satisfy isLoopbackAddress.
Status CheckUnprivilegedCaller(const std::string& command, const GlobalConfig& cfg)
{
    if (!command.empty())
        return Error("refuse " + command + ": the service control commands need root; run: sudo velnord " + command);
    const GlobalConfig builtIn = DefaultGlobalConfig();
    if (!isLoopbackAddress(cfg.uiListenAddress, builtIn.uiListenAddress))
        return Error("refuse ui listen address " + cfg.uiListenAddress +
                     ": only loopback addresses unless run by root");
    if (!isLoopbackAddress(cfg.listenAddress, builtIn.listenAddress))
        return Error("refuse listen address " + cfg.listenAddress + ": only loopback addresses unless run by root");
    if (!cfg.dnsBackend.empty() && cfg.dnsBackend != builtIn.dnsBackend)
        return Error("refuse dns backend " + cfg.dnsBackend + ": only the built-in " + builtIn.dnsBackend +
                     " unless run by root");
    return Status::Ok();
}

platform::ServiceIdentity Identity()
{
    return {"velnord", "Velnor Service"};
}

const std::string& CommandUsage()
{
    // Joined once, on the first call, so the returned reference stays valid for the rest of the
    // run. The separator goes before each action but the first: "start", then "start, stop".
    static const std::string usage = [] {
        std::string joined;
        for (const auto& action : platform::ControlActions()) joined += (joined.empty() ? "" : ", ") + action;
        return "Service command [" + joined + "]";
    }();
    return usage;
}

// The folder is created on each call that uses the build setting; one that already exists is not
// an error for create_directories.
Result<std::string> DataFolder()
{
    if (std::string_view(build::kDataFolder).empty()) return platform::ExecutableDir();
    std::error_code ec;
    std::filesystem::create_directories(build::kDataFolder, ec);
    if (ec) return Error(ec, std::string("create data folder ") + build::kDataFolder + ": " + ec.message());
    return std::string(build::kDataFolder);
}

Result<std::unique_ptr<Service>> makeService(const GlobalConfig& cfg)
{
    auto executable = platform::ExecutablePath();
    if (!executable) return executable.GetError();
    auto folder = DataFolder();
    if (!folder) return folder.GetError();

    // On the heap, with each part behind its own pointer, so the references handed to the manager
    // below stay good when the Result is moved to the caller. Service declares the manager last,
    // so it is destroyed before the program and the runner it was built from.
    auto service = std::make_unique<Service>();
    service->runner = std::make_unique<platform::PosixCommandRunner>();
    // The program owns a command runner of its own; the one in Service is for the manager.
    service->program = Program::newProgram(cfg, FilesIn(*folder), std::make_unique<platform::PosixCommandRunner>());
    service->program->SetOnListening(flushLogs);
    service->program->SetOnStopRequested(platform::RequestTermination);
    service->manager = std::make_unique<platform::ServiceManager>(Identity(), *service->program, *service->runner,
                                                                  *executable, platform::DefaultInitSystem(*folder));
    return service;
}

Result<std::unique_ptr<Service>> makeService()
{
    return makeService(DefaultGlobalConfig());
}

namespace {

// Logs a failure and still returns it, so the callers below only pass the error on.
Result<std::unique_ptr<Service>> createService(const GlobalConfig& cfg)
{
    auto service = makeService(cfg);
    if (!service) log::Root().Crit("create service", {"error", service.GetError()});
    return service;
}

}  // namespace

Status WithoutArgs(const std::string& command)
{
    log::Root().Info("run as program", {"command", command});
    auto service = createService(DefaultGlobalConfig());
    if (!service) return service.GetError();
    return (*service)->manager->Run();
}

Status WithServiceArgs(const std::string& command)
{
    log::Root().Info("run as service", {"command", command});
    auto service = createService(DefaultGlobalConfig());
    if (!service) return service.GetError();
    return (*service)->manager->Control(command);
}

// `cfg` goes into the service in both cases, but a non-empty command ends in a control action
// instead of a foreground run.
Status RunCommand(const GlobalConfig& cfg, const std::string& command)
{
    auto service = createService(cfg);
    if (!service) return service.GetError();
    if (!command.empty()) return (*service)->manager->Control(command);
    return (*service)->manager->Run();
}

Status SetUpLogging(const std::string& folder, bool debug)
{
    const auto level = debug ? log::Level::Debug : log::Level::Info;
    auto stdOut = std::make_shared<log::StreamSink>(STDOUT_FILENO, false);
    // The control channel's handler has no level filter around it, so `debug` affects standard
    // output and the file only.
    std::vector<std::shared_ptr<log::Sink>> sinks{
        uicommunicator::NewLogHandler(),
        std::make_shared<log::LevelFilterSink>(level, stdOut),
    };
    const std::string path = (std::filesystem::path(folder) / (Identity().name + ".log")).string();
    auto file = log::StreamSink::OpenFile(path);
    if (file) sinks.push_back(std::make_shared<log::LevelFilterSink>(level, *file));
    {
        std::lock_guard lock(g_streamsMutex);
        // Assigned, not appended: a second set-up replaces the streams of the first.
        g_streams = {stdOut};
        if (file) g_streams.push_back(*file);
    }
    log::SetRootSink(std::make_shared<log::MultiSink>(std::move(sinks)));
    // Reported only after the root sink is in place, so the caller can log this error through the
    // remaining sinks.
    if (!file) return file.GetError().Wrap("open log file");
    return Status::Ok();
}

void TearDownLogging()
{
    // The root sink must go before the list is cleared: while it still refers to the streams,
    // clear() would not drop the last reference and their buffers would not be written out there.
    log::SetRootSink(nullptr);
    std::lock_guard lock(g_streamsMutex);
    g_streams.clear(); // the last reference: each stream writes out its buffer as it goes
}

std::vector<std::string> NormaliseArguments(std::vector<std::string> args)
{
    // A single-hyphen flag missing from this set is not given its second hyphen, so a new long
    // flag of the parser has to be added here as well.
    static const std::set<std::string> longNames{
        "debug",       "help",   "ui-listen-address", "listen-address", "default-dns-crypt-stamp", "cache-size",
        "dns-backend", "command"};
    static const std::map<std::string, std::string> shortNames{{"d", "debug"}, {"h", "help"}};
    for (auto& arg : args) {
        if (arg == "--") break;
        // A lone "-" and plain values are left as they are.
        if (arg.size() < 2 || arg[0] != '-') continue;
        const bool twoHyphens = arg[1] == '-';
        const std::string body = arg.substr(twoHyphens ? 2 : 1);
        const std::string name = body.substr(0, body.find('='));
        // "-debug" becomes "--debug". "--debug" matches neither branch and stays, while "--d"
        // falls to the second one and becomes "-d".
        if (!twoHyphens && longNames.contains(name)) {
            arg = "--" + body;
        } else if (auto it = shortNames.find(name); it != shortNames.end()) {
            // "-d=false" has no one-letter form in the parser: spelled out as "--debug=false".
            arg = body.size() > name.size() ? "--" + it->second + body.substr(name.size()) : "-" + name;
        }
    }
    return args;
}

}  // namespace velnord::run
