#pragma once
// Canary names: names whose answer tells a browser or a relay service whether the network filters
// DNS. "use-application-dns.net" keeps Firefox's automatic DNS over HTTPS off; "mask.icloud.com" and
// "mask-h2.icloud.com" keep iCloud Private Relay off on this network (and it tells the user). While
// protection is on and not paused the proxy answers them itself with NXDOMAIN and no records, ahead
// of the split-DNS rules and the cache, unless the user's allow list takes the name.

#include <string_view>

namespace velnord::proxy {

// True for exactly one of the canary names (ASCII letter case ignored, a trailing dot allowed), not
// for a name below or above one. A length test first: nearly every name costs one comparison.
bool IsCanaryName(std::string_view name);

} // namespace velnord::proxy
