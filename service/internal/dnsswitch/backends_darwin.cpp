/*
 * Pins the backend choice to networksetup: creation resolves the name first, while reading a
 * snapshot's servers needs no backend instance.
 */
#include "dnsswitch/backends.h"

#include "dnsswitch/networksetup.h"

namespace velnord::dnsswitch {

const std::vector<std::string>& BackendNames()
{
    static const std::vector<std::string> names{"networksetup", "auto"};
    return names;
}

std::string ResolveBackendName(const std::string& name)
{
    // Other names pass through unchecked, so "resolved" comes back as is and fails in MakeBackend.
    return name == "auto" ? "networksetup" : name;
}

Result<std::unique_ptr<Backend>> MakeBackend(const std::string& name, platform::CommandRunner& runner)
{
    if (ResolveBackendName(name) == "networksetup")
        return std::unique_ptr<Backend>(std::make_unique<NetworkSetupBackend>(runner));
    return Error("unknown dns backend " + name);
}

std::vector<std::string> SavedNameservers(std::string_view snapshot)
{
    return NetworkSetupBackend::SavedNameservers(snapshot);
}

std::vector<std::string> SavedSearchDomains(std::string_view)
{
    // Empty whatever the snapshot says, so it doesn't mean the network has no search domains.
    return {};
}

} // namespace velnord::dnsswitch
