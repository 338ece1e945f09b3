/*
 * Splits listen addresses into host and port text without judging either part, and separately
 * turns port text into a number, so a named or empty port passes the split and fails only in
 * ParsePort.
 */
#include "util/hostport.h"

#include <charconv>

namespace velnord::util {

Result<HostPort> SplitHostPort(std::string_view address)
{
    const auto fail = [address](const char* why) { return Error("address " + std::string(address) + ": " + why); };
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string_view::npos) return fail("missing ']' in address");
        if (close + 1 >= address.size() || address[close + 1] != ':') return fail("missing port in address");
        // For "[::1]:53" close is 4, so the host is the 3 characters from index 1 and the port
        // starts at index 6.
        return HostPort{std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
    }
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port in address");
    // An unbracketed "::1" has its first colon at 0 and last at 1, so it is refused, not split.
    if (address.find(':') != colon) return fail("too many colons in address");
    return HostPort{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

std::optional<std::uint16_t> ParsePort(std::string_view port)
{
    unsigned int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so the end check is what rejects "53x".
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace velnord::util
