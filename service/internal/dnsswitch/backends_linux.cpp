/*
 * Maps a backend name to a DNS backend object, and reads saved servers and search domains back out
 * of a snapshot. Creation resolves "auto" first, while reading goes by the backend the snapshot
 * itself belongs to and not by the configured name.
 */
#include "dnsswitch/backends.h"

#include "dnsswitch/networksetup.h"
#include "dnsswitch/resolvconf.h"
#include "dnsswitch/resolved.h"

namespace velnord::dnsswitch {

const std::vector<std::string>& BackendNames()
{
    static const std::vector<std::string> names{"networksetup", "resolv.conf", "resolved", "auto"};
    return names;
}

std::string ResolveBackendName(const std::string& name)
{
    if (name != "auto") return name;
    return ResolvedAnswers() ? "resolved" : "resolv.conf";
}

Result<std::unique_ptr<Backend>> MakeBackend(const std::string& name, platform::CommandRunner& runner)
{
    const std::string chosen = ResolveBackendName(name);
    if (chosen == "networksetup") return std::unique_ptr<Backend>(std::make_unique<NetworkSetupBackend>(runner));
    if (chosen == "resolv.conf") return std::unique_ptr<Backend>(std::make_unique<ResolvConfBackend>());
    if (chosen == "resolved")
        return std::unique_ptr<Backend>(std::make_unique<ResolvedBackend>(ResolvedBackend::Options{}));
    // Reports the name as the caller gave it; "auto" can't end here, since it resolves to one of
    // the names above.
    return Error("unknown dns backend " + name);
}

std::vector<std::string> SavedNameservers(std::string_view snapshot)
{
    const std::string backend = SnapshotBackend(snapshot);
    if (backend == "resolv.conf") return ResolvConfBackend::SavedNameservers(snapshot);
    if (backend == "resolved") return ResolvedBackend::SavedNameservers(snapshot);
    // A networksetup snapshot is a bare map of services to servers, with no backend field.
    return NetworkSetupBackend::SavedNameservers(snapshot);
}

std::vector<std::string> SavedSearchDomains(std::string_view snapshot)
{
    const std::string backend = SnapshotBackend(snapshot);
    if (backend == "resolv.conf") return ResolvConfBackend::SavedSearchDomains(snapshot);
    if (backend == "resolved") return ResolvedBackend::SavedSearchDomains(snapshot);
    // That map holds no search domains.
    return {};
}

} // namespace velnord::dnsswitch
