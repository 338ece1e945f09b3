#pragma once
// Names of the local network (RFC 6762 "local.", RFC 8375 "home.arpa.", the customary "lan." and
// "internal.", the network services' search domains) and the reverse zones of private, link-local
// and unique-local addresses (RFC 6303): the filtering resolver cannot know them, and asking it
// would tell it the names of the user's network. Such queries go to the network's own DNS servers.

#include <string_view>
#include <vector>
#include <string>

namespace velnord::proxy {

// True when `name` (presentation text without the trailing dot, any letter case) is at or under
// one of the built-in local zones or one of `searchDomains` (same form; a trailing dot is ignored).
bool IsLocalNetworkName(std::string_view name, const std::vector<std::string>& searchDomains);

} // namespace velnord::proxy
