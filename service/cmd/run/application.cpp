// The command-line application: CLI11 parsing, the logging set-up before any action, dispatch.
#include <CLI/CLI.hpp>

#include <algorithm>

#include "cmd/run/run.h"
#include "log/log.h"
#include "platform/executable_path.h"

namespace velnord::run {

namespace {

struct Parsed {
    bool debug = false;
    GlobalConfig cfg = DefaultGlobalConfig();
    std::string command;  // the "command" flag of "run"
};

// The Before hook: the log destinations, from the executable's folder as the system reports it.
Status before(bool debug)
{
    auto folder = platform::ExecutableDir();
    if (!folder) {
        // Nothing is set up yet: the message goes to standard output alone.
        log::SetRootSink(std::make_shared<log::StreamSink>(STDOUT_FILENO, false));
        log::Root().Crit("get current executable dir", {"error", folder.GetError()});
        return folder.GetError();
    }
    return SetUpLogging(*folder, debug);
}

}  // namespace

int RunApplication(const std::vector<std::string>& rawArgs, std::ostream& out, std::ostream& err)
{
    const std::string productName = "Velnor";
    CLI::App app{"", productName + " Service"};
    Parsed parsed;
    app.add_flag("-d,--debug", parsed.debug)->envname("VELNOR_DEBUG");
    app.require_subcommand(0, 1);

    CLI::App* runCmd = app.add_subcommand("run", "Run the application");
    runCmd->add_option("--ui-listen-address", parsed.cfg.uiListenAddress, "Set listen address for communication with UI")
        ->envname("VELNOR_UI_LISTEN_ADDRESS")
        ->capture_default_str();
    runCmd->add_option("--listen-address", parsed.cfg.listenAddress, "Set listen address for incoming DNS requests")
        ->envname("VELNOR_SERVICE_LISTEN_ADDRESS")
        ->capture_default_str();
    runCmd->add_option("--default-dns-crypt-stamp", parsed.cfg.defaultDNSCryptStamp, "Set default DNS Crypt stamp")
        ->envname("VELNOR_DEFAULT_DNS_CRYPT_STAMP")
        ->capture_default_str();
    runCmd->add_option("--cache-size", parsed.cfg.cacheSize,
                       "Set the number of DNS answers kept in memory (0 switches the cache off)")
        ->envname("VELNOR_CACHE_SIZE")
        ->capture_default_str();
    runCmd->add_option("--command", parsed.command, CommandUsage());
    for (const auto& action : platform::ControlActions()) app.add_subcommand(action);

    // CLI11 takes the arguments in reverse order, without the program name.
    std::vector<std::string> args = NormaliseArguments({rawArgs.begin() + (rawArgs.empty() ? 0 : 1), rawArgs.end()});
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "Incorrect Usage: " << e.what() << "\n\n";
        out << runCmd->help();
        return 0;
    }

    Status st;
    if (auto before_ = before(parsed.debug); !before_) {
        err << "velnord: " << before_.GetError().Text() << "\n";
        st = before_;
    } else {
        const auto chosen = app.get_subcommands();
        if (chosen.empty()) st = WithoutArgs("");
        else if (chosen.front() == runCmd) st = RunCommand(parsed.cfg, parsed.command);
        else st = WithServiceArgs(chosen.front()->get_name());
    }
    if (!st) log::Root().Crit("run application", {"error", st.GetError()});
    TearDownLogging();
    return 0;
}

}  // namespace velnord::run
