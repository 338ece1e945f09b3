/*
 * Decides whether a DNS name belongs to the local network by comparing its ending with a fixed
 * zone table, then with the caller's search domains. The name is first lowered and stripped of one
 * trailing dot, because the suffix test compares bytes exactly. No state is kept between calls.
 */
#include "proxy/localnames.h"

#include "dns/query.h"

namespace velnord::proxy {

namespace {

// Zones, lower case, without the trailing dot.
constexpr std::string_view kLocalZones[] = {
    "local",
    "home.arpa",
    "lan",
    "internal",
    // 10/8, 192.168/16, 169.254/16
    "10.in-addr.arpa",
    "168.192.in-addr.arpa",
    "254.169.in-addr.arpa",
    // 172.16/12
    "16.172.in-addr.arpa",
    "17.172.in-addr.arpa",
    "18.172.in-addr.arpa",
    "19.172.in-addr.arpa",
    "20.172.in-addr.arpa",
    "21.172.in-addr.arpa",
    "22.172.in-addr.arpa",
    "23.172.in-addr.arpa",
    "24.172.in-addr.arpa",
    "25.172.in-addr.arpa",
    "26.172.in-addr.arpa",
    "27.172.in-addr.arpa",
    "28.172.in-addr.arpa",
    "29.172.in-addr.arpa",
    "30.172.in-addr.arpa",
    "31.172.in-addr.arpa",
    // fc00::/7, fe80::/10
    "c.f.ip6.arpa",
    "d.f.ip6.arpa",
    "8.e.f.ip6.arpa",
    "9.e.f.ip6.arpa",
    "a.e.f.ip6.arpa",
    "b.e.f.ip6.arpa",
};

// Matches whole labels only: "nas.lan" is under "lan", but "wlan" is not, since the byte before
// the suffix is "w" and not a dot. Both arguments must already be lower case.
bool atOrUnder(std::string_view name, std::string_view zone)
{
    if (!zone.empty() && zone.back() == '.') zone.remove_suffix(1);
    // An empty zone would otherwise match an empty name, and a longer zone would make the
    // subtraction below wrap around.
    if (zone.empty() || name.size() < zone.size()) return false;
    if (name.substr(name.size() - zone.size()) != zone) return false;
    return name.size() == zone.size() || name[name.size() - zone.size() - 1] == '.';
}

bool hasUpper(std::string_view text)
{
    for (const char c : text)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

} // namespace

bool IsLocalNetworkName(std::string_view name, const std::vector<std::string>& searchDomains)
{
    // Declared outside the block because `name` may view it until the function returns.
    std::string lowered;
    if (hasUpper(name)) {
        lowered = dns::AsciiLower(std::string(name));
        name = lowered;
    }
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    // Every built-in zone ends in one of four labels: most names are ruled out by their last one.
    const auto lastDot = name.rfind('.');
    const auto top = lastDot == std::string_view::npos ? name : name.substr(lastDot + 1);
    // A zone added to the table under another last label must be admitted here too, or it never
    // matches.
    if (top == "local" || top == "lan" || top == "internal" || top == "arpa") {
        for (const auto zone : kLocalZones)
            if (atOrUnder(name, zone)) return true;
    }
    for (const auto& domain : searchDomains) {
        if (!hasUpper(domain) ? atOrUnder(name, domain) : atOrUnder(name, dns::AsciiLower(domain))) return true;
    }
    return false;
}

} // namespace velnord::proxy
