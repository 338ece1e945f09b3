// The command-line application: CLI11 parsing, the logging set-up before any action, dispatch.
#include <CLI/CLI.hpp>

#include <algorithm>

#include "cmd/run/run.h"
#include "dnsswitch/backends.h"
#include "log/log.h"
#include "platform/executable_path.h"
#include "platform/trusted_folder.h"

namespace velnord::run {

namespace {

struct Parsed {
    bool debug = false;
    GlobalConfig cfg = DefaultGlobalConfig();
    std::string command;  // the "command" flag of "run"
};

// The Before hook: the log destinations, in the data folder.
Status before(bool debug)
{
    auto folder = DataFolder();
    if (!folder) {
        // Nothing is set up yet: the message goes to standard output alone.
        log::SetRootSink(std::make_shared<log::StreamSink>(STDOUT_FILENO, false));
        log::Root().Crit("get data folder", {"error", folder.GetError()});
        return folder.GetError();
    }
    return SetUpLogging(*folder, debug);
}

}  // namespace

int RunApplication(const std::vector<std::string>& rawArgs, std::ostream& out, std::ostream& err, bool callerIsRoot,
                   bool setUserId)
{
    // Root's rights lent to another user: the stamp, cache size, debug records and addresses stay
    // the built-in ones, so nothing is parsed at all.
    if (!callerIsRoot && setUserId && rawArgs.size() > 1) {
        err << "velnord: refuse arguments: a set-user-ID velnord started by another user takes none; run: sudo velnord "
               "<arguments>\n";
        return 1;
    }
    if (!callerIsRoot && setUserId) {
        // Whoever may write this folder or one above it could swap root's files here.
        auto folder = platform::ExecutableDir();
        const std::string why = folder ? platform::UntrustedFolderReason(*folder) : folder.GetError().Text();
        if (!why.empty()) {
            err << "velnord: refuse to run set-user-ID from this folder (only root may write it and the folders above "
                   "it): "
                << why << "\n";
            return 1;
        }
    }
    const std::string productName = "Velnor";
    CLI::App app{"", productName + " Service"};
    Parsed parsed;
    // Started by another user through the set-user-ID bit, the caller's environment chooses nothing.
    const auto fromEnvironment = [callerIsRoot](CLI::Option* option, const char* name) {
        if (callerIsRoot) option->envname(name);
        return option;
    };
    fromEnvironment(app.add_flag("-d,--debug", parsed.debug), "VELNOR_DEBUG");
    app.require_subcommand(0, 1);

    CLI::App* runCmd = app.add_subcommand("run", "Run the application");
    fromEnvironment(runCmd->add_option("--ui-listen-address", parsed.cfg.uiListenAddress,
                                       "Set listen address for communication with UI"),
                    "VELNOR_UI_LISTEN_ADDRESS")
        ->capture_default_str();
    fromEnvironment(runCmd->add_option("--listen-address", parsed.cfg.listenAddress,
                                       "Set listen address for incoming DNS requests"),
                    "VELNOR_SERVICE_LISTEN_ADDRESS")
        ->capture_default_str();
    fromEnvironment(
        runCmd->add_option("--default-dns-crypt-stamp", parsed.cfg.defaultDNSCryptStamp, "Set default DNS Crypt stamp"),
        "VELNOR_DEFAULT_DNS_CRYPT_STAMP")
        ->capture_default_str();
    fromEnvironment(runCmd->add_option("--cache-size", parsed.cfg.cacheSize,
                                       "Set the number of DNS answers kept in memory (0 switches the cache off)"),
                    "VELNOR_CACHE_SIZE")
        ->capture_default_str();
    runCmd
        ->add_option(
            "--dns-backend", parsed.cfg.dnsBackend,
            "Set how the system DNS is switched (auto: networksetup on macOS; resolved, else resolv.conf on Linux)")
        ->check(CLI::IsMember(dnsswitch::BackendNames()))
        ->capture_default_str();
    runCmd->add_option("--command", parsed.command, CommandUsage());
    for (const auto& action : platform::ControlActions())
        app.add_subcommand(action, ControlActionUsage(action));
    std::string backends;
    for (const auto& name : dnsswitch::BackendNames())
        backends += (backends.empty() ? "" : "|") + name;
    app.footer("The system DNS is switched through run --dns-backend " + backends + " (default " +
               DefaultGlobalConfig().dnsBackend + "); velnord run --help lists every flag.");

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

    const auto chosen = app.get_subcommands();
    std::string command; // the control action, if any
    if (!chosen.empty()) command = chosen.front() == runCmd ? parsed.command : chosen.front()->get_name();

    Status st;
    if (auto before_ = before(parsed.debug); !before_) {
        err << "velnord: " << before_.GetError().Text() << "\n";
        st = before_;
    } else if (auto allowed = callerIsRoot ? Status::Ok() : CheckUnprivilegedCaller(command, parsed.cfg); !allowed) {
        err << "velnord: " << allowed.GetError().Text() << "\n";
        st = allowed;
    } else {
        if (chosen.empty()) st = WithoutArgs("");
        else if (chosen.front() == runCmd) st = RunCommand(parsed.cfg, parsed.command);
        else
            st = WithServiceArgs(command);
    }
    if (!st) log::Root().Crit("run application", {"error", st.GetError()});
    TearDownLogging();
    // launchd and the application learn of a failed start from the exit status.
    return st ? 0 : 1;
}

}  // namespace velnord::run
