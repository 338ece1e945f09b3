#pragma once
// Listen addresses as the service's flags write them: "host:port", "[v6]:port" or ":port", split
// once here for every listener, and the one rule for choosing among resolved addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velnord::util {

struct HostPort {
    std::string host; // without brackets; empty for ":port"
    std::string port; // as written
};

// Fails with "address <a>: missing port in address", "address <a>: missing ']' in address" or
// "address <a>: too many colons in address" (an IPv6 address needs brackets).
Result<HostPort> SplitHostPort(std::string_view address);

// A decimal port 0..65535, or nothing.
std::optional<std::uint16_t> ParsePort(std::string_view port);

// Of the endpoints a resolver returned for a listen address, the first IPv4 one, else the first.
// Null when there is none.
template <typename Results> std::optional<typename Results::endpoint_type> ChooseListenEndpoint(const Results& results)
{
    std::optional<typename Results::endpoint_type> chosen;
    for (const auto& entry : results)
        if (!chosen || (entry.endpoint().address().is_v4() && !chosen->address().is_v4())) chosen = entry.endpoint();
    return chosen;
}

} // namespace velnord::util
