#include "cmd/run/run.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "log/log.h"
#include "platform/executable_path.h"
#include "uicommunicator/loghandler.h"

namespace velnord::run {

namespace {

// The buffered outputs of the logging set-up, flushed once the service listens.
std::mutex g_streamsMutex;
std::vector<std::shared_ptr<log::StreamSink>> g_streams;

void flushLogs()
{
    std::lock_guard lock(g_streamsMutex);
    for (const auto& stream : g_streams) stream->Flush();
}

}  // namespace

platform::ServiceIdentity Identity()
{
    return {"velnord", "Velnor Service"};
}

const std::string& CommandUsage()
{
    static const std::string usage = [] {
        std::string joined;
        for (const auto& action : platform::ControlActions()) joined += (joined.empty() ? "" : ", ") + action;
        return "Service command [" + joined + "]";
    }();
    return usage;
}

Result<std::unique_ptr<Service>> makeService(const GlobalConfig& cfg)
{
    auto executable = platform::ExecutablePath();
    if (!executable) return executable.GetError();
    const std::string folder = std::filesystem::path(*executable).parent_path().string();

    auto service = std::make_unique<Service>();
    service->runner = std::make_unique<platform::PosixCommandRunner>();
    service->program = Program::newProgram(cfg, FilesIn(folder), std::make_unique<platform::PosixCommandRunner>());
    service->program->SetOnListening(flushLogs);
    service->manager = std::make_unique<platform::ServiceManager>(Identity(), *service->program, *service->runner,
                                                                  *executable);
    return service;
}

Result<std::unique_ptr<Service>> makeService()
{
    return makeService(DefaultGlobalConfig());
}

namespace {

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
    std::vector<std::shared_ptr<log::Sink>> sinks{
        uicommunicator::NewLogHandler(),
        std::make_shared<log::LevelFilterSink>(level, stdOut),
    };
    const std::string path = (std::filesystem::path(folder) / (Identity().name + ".log")).string();
    auto file = log::StreamSink::OpenFile(path);
    if (file) sinks.push_back(std::make_shared<log::LevelFilterSink>(level, *file));
    {
        std::lock_guard lock(g_streamsMutex);
        g_streams = {stdOut};
        if (file) g_streams.push_back(*file);
    }
    log::SetRootSink(std::make_shared<log::MultiSink>(std::move(sinks)));
    if (!file) return file.GetError().Wrap("open log file");
    return Status::Ok();
}

void TearDownLogging()
{
    log::SetRootSink(nullptr);
    std::lock_guard lock(g_streamsMutex);
    g_streams.clear();  // the last owner: each stream writes out its buffer as it goes
}

std::vector<std::string> NormaliseArguments(std::vector<std::string> args)
{
    static const std::set<std::string> longNames{"debug", "help", "ui-listen-address", "listen-address",
                                                 "default-dns-crypt-stamp", "cache-size", "command"};
    static const std::map<std::string, std::string> shortNames{{"d", "debug"}, {"h", "help"}};
    for (auto& arg : args) {
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-') continue;
        const bool twoHyphens = arg[1] == '-';
        const std::string body = arg.substr(twoHyphens ? 2 : 1);
        const std::string name = body.substr(0, body.find('='));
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
