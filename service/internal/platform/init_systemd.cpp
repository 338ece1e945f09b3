// The systemd unit: /etc/systemd/system/<name>.service, driven with systemctl.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/service_manager.h"

namespace velnord::platform {

namespace {

constexpr const char* kDefaultFolder = "/etc/systemd/system";

// A path in a unit file: systemd reads "%" as a specifier and splits at blanks unless quoted.
std::string unitPath(const std::string& path)
{
    // The surrounding quotes hold blanks together, and a quote or backslash inside them takes a
    // backslash: /opt/a b%c is written as "/opt/a b%%c".
    std::string out = "\"";
    for (char c : path) {
        if (c == '%')
            out += "%%";
        else if (c == '"' || c == '\\')
            (out += '\\') += c;
        else
            out += c;
    }
    return out + "\"";
}

// Builds the unit's text and drives systemctl. The unit must lie at DefinitionPath before
// Installed runs, which makes systemd read it and enables it; Start, Stop and Restart then go by
// the unit's name. Of the three folders, one holds the unit, one becomes writable to the service,
// and one shows whether systemd runs.
class Systemd final : public InitSystem {
public:
    Systemd(std::string dataFolder, std::string folder, std::string runtimeDir)
        : m_dataFolder(std::move(dataFolder)), m_folder(std::move(folder)), m_runtimeDir(std::move(runtimeDir))
    {
    }

    std::string DefinitionPath(const ServiceIdentity& identity) const override
    {
        return m_folder + "/" + identity.name + ".service";
    }

    // velnord runs as root: it writes /etc/resolv.conf (a file beside which a temporary one is
    // renamed, so /etc stays writable: ProtectSystem=true, not full) and talks to resolved over the
    // system bus (AF_UNIX); AF_NETLINK for the interface list of getifaddrs.
    std::string Definition(const ServiceIdentity& identity, const std::string& executablePath) const override
    {
        std::string u;
        u += "[Unit]\n";
        // The display name is written unescaped, so it must not contain a line break, which would
        // end the setting.
        u += "Description=" + identity.displayName + " (DNS filtering)\n";
        // Wants only pulls the targets in; the order comes from After and Before. Units ordered
        // after nss-lookup.target thus wait for this service.
        u += "Wants=network-online.target nss-lookup.target\n";
        u += "After=network-online.target\n";
        u += "Before=nss-lookup.target\n\n";
        u += "[Service]\n";
        // systemd counts a simple service as started once its process is launched, so a successful
        // start does not show that it answers yet.
        u += "Type=simple\n";
        u += "ExecStart=" + unitPath(executablePath) + "\n";
        // A crash or a non-zero exit brings it back after two seconds; a clean exit leaves it
        // stopped.
        u += "Restart=on-failure\n";
        u += "RestartSec=2\n";
        // The right to bind ports below 1024, such as 53 for DNS.
        u += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
        u += "NoNewPrivileges=yes\n";
        u += "ProtectSystem=true\n";
        // Hides /home, /root and /run/user from the service, so the executable must not be
        // installed below them.
        u += "ProtectHome=yes\n";
        u += "PrivateTmp=yes\n";
        u += "PrivateDevices=yes\n";
        u += "ProtectKernelTunables=yes\n";
        u += "ProtectKernelModules=yes\n";
        u += "ProtectKernelLogs=yes\n";
        u += "ProtectControlGroups=yes\n";
        u += "ProtectClock=yes\n";
        u += "ProtectHostname=yes\n";
        u += "RestrictSUIDSGID=yes\n";
        u += "RestrictRealtime=yes\n";
        u += "RestrictNamespaces=yes\n";
        u += "LockPersonality=yes\n";
        // Forbids memory that is both writable and executable, so a library that generates code at
        // run time would fail here.
        u += "MemoryDenyWriteExecute=yes\n";
        u += "SystemCallArchitectures=native\n";
        // A socket of a family not in this list cannot be created; code that needs another one has
        // to extend it.
        u += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n";
        // "-": a data folder that does not exist yet (velnord makes it) must not stop the start.
        u += "ReadWritePaths=" + unitPath("-" + m_dataFolder) + "\n\n";
        u += "[Install]\n";
        // Takes effect through `enable`, which links the unit to this target so that it starts at
        // boot.
        u += "WantedBy=multi-user.target\n";
        return u;
    }

    Status CheckRunning() const override
    {
        struct stat st {};
        // Looks for the runtime folder instead of running a command; something there that is not a
        // folder counts as absent too.
        if (::stat(m_runtimeDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
        return Error("systemd is not running on this system (no " + m_runtimeDir +
                     "): start velnord another way, e.g. velnord run");
    }

    bool ReplacesOnInstall() const override { return true; }

    Status Installed(CommandRunner& runner, const ServiceIdentity& identity) override
    {
        // systemd works from the unit files it has loaded, so a new or changed one must be
        // reloaded before it is enabled. A failed reload skips the enabling.
        if (auto st = systemctl(runner, {"daemon-reload"}); !st) return st;
        return systemctl(runner, {"enable", unit(identity)});
    }
    // Reports success even when `disable` fails, so a unit that was not enabled does not stop a
    // removal.
    Status Removed(CommandRunner& runner, const ServiceIdentity& identity) override
    {
        (void)systemctl(runner, {"disable", unit(identity)});
        return Status::Ok();
    }
    Status Start(CommandRunner& runner, const ServiceIdentity& identity) override
    {
        return systemctl(runner, {"start", unit(identity)});
    }
    Status Stop(CommandRunner& runner, const ServiceIdentity& identity) override
    {
        return systemctl(runner, {"stop", unit(identity)});
    }
    // One systemctl command does both halves and also starts a unit that was stopped, so no pause
    // is needed as with launchd.
    Status Restart(CommandRunner& runner, const ServiceIdentity& identity) override
    {
        return systemctl(runner, {"restart", unit(identity)});
    }

private:
    // systemctl gets a name such as "velnord.service", not a path, so systemd must find the unit
    // in its own search folders.
    static std::string unit(const ServiceIdentity& identity) { return identity.name + ".service"; }
    // Passes on the error of a failed command and drops the output of a successful one.
    static Status systemctl(CommandRunner& runner, const std::vector<std::string>& args)
    {
        auto out = RunChecked(runner, "systemctl", args);
        return out ? Status::Ok() : Status(out.GetError());
    }

    std::string m_dataFolder;
    std::string m_folder;
    std::string m_runtimeDir;
};

} // namespace

std::string SystemdUnitDir()
{
    return FolderOverriddenByRoot("VELNOR_SYSTEMD_DIR", kDefaultFolder);
}

std::unique_ptr<InitSystem> NewSystemd(std::string dataFolder, std::string folder, std::string runtimeDir)
{
    return std::make_unique<Systemd>(std::move(dataFolder), std::move(folder), std::move(runtimeDir));
}

} // namespace velnord::platform
