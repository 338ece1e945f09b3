#pragma once
// Choosing the switcher's backend by name: "networksetup", "resolv.conf", "resolved" or "auto"
// (macOS: networksetup; Linux: resolved when org.freedesktop.resolve1 answers on the system bus,
// else resolv.conf). Only the backends of the platform are built: on macOS, networksetup.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dnsswitch/backend.h"
#include "platform/command_runner.h"
#include "util/result.h"

namespace velnord::dnsswitch {

// The names `--dns-backend` accepts, "auto" last.
const std::vector<std::string>& BackendNames();

// The backend `name` stands for on this system: "auto" is decided here (it may ask the system bus).
std::string ResolveBackendName(const std::string& name);

// A backend by name ("auto" resolved first). `runner` runs networksetup and must outlive it.
// Fails for a name this platform has no backend for.
Result<std::unique_ptr<Backend>> MakeBackend(const std::string& name, platform::CommandRunner& runner);

// The network's own DNS servers in a snapshot of any backend: what it saved before switching.
std::vector<std::string> SavedNameservers(std::string_view snapshot);
// The network's own search domains in a snapshot of the resolv.conf or resolved backend (lower
// case, no trailing dot); networksetup's come from networksetup itself (localnetwork.h).
std::vector<std::string> SavedSearchDomains(std::string_view snapshot);

} // namespace velnord::dnsswitch
