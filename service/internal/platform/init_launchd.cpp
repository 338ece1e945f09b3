// The launchd daemon: a property list in /Library/LaunchDaemons, loaded and unloaded with launchctl.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/service_manager.h"

namespace velnord::platform {

namespace {

constexpr const char* kDefaultFolder = "/Library/LaunchDaemons";
// Ends in a slash because the service name is appended directly.
constexpr const char* kLogFolder = "/usr/local/var/log/";

// Goes over the input once, so the "&" of an entity just written is not escaped again: "a&b"
// becomes "a&amp;b".
std::string xmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Describes the daemon and drives launchctl. Definition only returns text; Start and Stop hand
// launchctl the path from DefinitionPath, so the property list must already lie there, and must
// still be there when the service is stopped.
class Launchd final : public InitSystem {
public:
    explicit Launchd(std::string folder) : m_folder(std::move(folder)) {}

    std::string DefinitionPath(const ServiceIdentity& identity) const override
    {
        return m_folder + "/" + identity.name + ".plist";
    }

    std::string Definition(const ServiceIdentity& identity, const std::string& executablePath) const override
    {
        // Escaped once for the label and both log paths. DefinitionPath uses the raw name, as a
        // file name is not XML.
        const std::string name = xmlEscape(identity.name);
        std::string p;
        p += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        p += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
        p += "<plist version=\"1.0\">\n<dict>\n";
        p += "\t<key>Label</key>\n\t<string>" + name + "</string>\n";
        // The path is one array element and passes through no shell, so blanks in it need no
        // quoting.
        p += "\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" + xmlEscape(executablePath) +
             "</string>\n\t</array>\n";
        p += "\t<key>SessionCreate</key>\n\t<false/>\n";
        // launchd starts the process again whenever it exits, so it has to be stopped by
        // unloading, not by a signal. This also gets it running on load although RunAtLoad is
        // false.
        p += "\t<key>KeepAlive</key>\n\t<true/>\n";
        p += "\t<key>RunAtLoad</key>\n\t<false/>\n";
        p += "\t<key>Disabled</key>\n\t<false/>\n";
        p += "\t<key>StandardOutPath</key>\n\t<string>" + std::string(kLogFolder) + name + ".out.log</string>\n";
        p += "\t<key>StandardErrorPath</key>\n\t<string>" + std::string(kLogFolder) + name + ".err.log</string>\n";
        p += "</dict>\n</plist>\n";
        return p;
    }

    Status Start(CommandRunner& runner, const ServiceIdentity& identity) override
    {
        return launchctl(runner, "load", identity);
    }
    Status Stop(CommandRunner& runner, const ServiceIdentity& identity) override
    {
        return launchctl(runner, "unload", identity);
    }
    // Unloads, pauses 50 ms and loads again. When the unload fails, its error is returned and
    // nothing is loaded.
    Status Restart(CommandRunner& runner, const ServiceIdentity& identity) override
    {
        if (auto st = Stop(runner, identity); !st) return st;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Start(runner, identity);
    }

private:
    // Serves both verbs; the command's output is dropped and only success or the error goes back.
    Status launchctl(CommandRunner& runner, const std::string& verb, const ServiceIdentity& identity) const
    {
        auto out = RunChecked(runner, "launchctl", {verb, DefinitionPath(identity)});
        return out ? Status::Ok() : Status(out.GetError());
    }

    std::string m_folder;
};

} // namespace

std::string LaunchDaemonsDir()
{
    // DefaultInitSystem on Linux looks at the same variable to choose launchd.
    return FolderOverriddenByRoot("VELNOR_LAUNCHD_DIR", kDefaultFolder);
}

std::unique_ptr<InitSystem> NewLaunchd(std::string folder)
{
    return std::make_unique<Launchd>(std::move(folder));
}

} // namespace velnord::platform
