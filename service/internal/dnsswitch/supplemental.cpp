/*
 * Turns DNS settings from three kinds of input (`scutil --dns` output, a resolver file's text, a
 * domain with a server list) into resolvers that pair one domain with its servers. Every path
 * passes domains through NormalizeDomain and server texts through addServer, so results compare as
 * plain strings whatever their source. Only ParseScutilDns can give several resolvers, collected
 * through MergeSupplemental; the other two give one or none. Unusable input is dropped without an
 * error, so an empty result is the only sign of it.
 */
#include "dnsswitch/supplemental.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "dnsswitch/backend.h"

namespace velnord::dnsswitch {

namespace {

// Upper case is refused here, so the caller must fold a character before it asks.
bool labelChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The canonical text of an IP address, or empty; a scope ("%en0") is dropped with its address,
// since a split-DNS server is asked without one.
std::string canonicalAddress(std::string_view text)
{
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec || text.find('%') != std::string_view::npos) return {};
    // One spelling per address makes the duplicate check in addServer work: "2001:DB8:0::1" and
    // "2001:db8::1" both give "2001:db8::1".
    return address.to_string();
}

void addServer(SupplementalResolver& resolver, std::string_view text)
{
    const auto address = canonicalAddress(text);
    if (address.empty() || address == detail::kLoopback) return;
    if (resolver.servers.size() >= kMaxSupplementalServers) return;
    if (std::find(resolver.servers.begin(), resolver.servers.end(), address) == resolver.servers.end())
        resolver.servers.push_back(address);
}

// "key : value" or "key[n] : value" of a scutil line, the index dropped.
bool keyValue(std::string_view line, std::string_view& key, std::string_view& value)
{
    // The spaces are part of the separator, so the colons inside an IPv6 value do not split it:
    // "nameserver[0] : 2001:db8::1" gives "nameserver" and "2001:db8::1".
    const auto colon = line.find(" : ");
    if (colon == std::string_view::npos) return false;
    key = detail::Trim(line.substr(0, colon));
    value = detail::Trim(line.substr(colon + 3));
    if (const auto bracket = key.find('['); bracket != std::string_view::npos) key = key.substr(0, bracket);
    return true;
}

} // namespace

std::string NormalizeDomain(std::string_view domain)
{
    // Only one trailing dot goes. "corp.example.." keeps its second dot and is refused at the end,
    // where the last label has length 0.
    if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (domain.empty() || domain.size() > 253) return {};
    std::string out;
    out.reserve(domain.size());
    // Length of the label being read. A dot at 0 means an empty label ("a..b"), and the 64th
    // character of a label refuses the name.
    std::size_t label = 0;
    for (char c : domain) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '.') {
            if (label == 0) return {};
            label = 0;
        } else if (!labelChar(c) || ++label > 63) {
            return {};
        }
        out.push_back(c);
    }
    return label == 0 ? std::string() : out;
}

void MergeSupplemental(std::vector<SupplementalResolver>& to, const std::vector<SupplementalResolver>& more)
{
    for (const auto& resolver : more) {
        // At the bound the rest of `more` is dropped, so the resolvers merged first win.
        if (to.size() >= kMaxSupplemental) return;
        const bool known = std::any_of(to.begin(), to.end(), [&](const auto& r) { return r.domain == resolver.domain; });
        if (!known) to.push_back(resolver);
    }
}

std::vector<SupplementalResolver> MakeSupplemental(std::string_view domain, const std::vector<std::string>& servers)
{
    SupplementalResolver resolver;
    resolver.domain = NormalizeDomain(domain);
    for (const auto& server : servers) addServer(resolver, server);
    if (resolver.domain.empty() || resolver.servers.empty()) return {};
    return {resolver};
}

std::vector<SupplementalResolver> ParseScutilDns(std::string_view output)
{
    std::vector<SupplementalResolver> out;
    bool inResolver = false;
    // Once false it stays false until finish() resets it, so no later line can make this resolver
    // usable again.
    bool usable = true;
    SupplementalResolver current;
    const auto finish = [&] {
        if (inResolver && usable && !current.domain.empty() && !current.servers.empty())
            MergeSupplemental(out, {current});
        inResolver = false;
        usable = true;
        current = {};
    };
    for (const auto raw : detail::Lines(output)) {
        const auto line = detail::Trim(raw);
        if (line.starts_with("DNS configuration")) {
            // The scoped heading has more text after these words, so only the exact line goes on.
            // The resolver read last is still stored by the finish() after the loop.
            if (line != "DNS configuration") break; // the scoped section: per-interface defaults
            continue;
        }
        if (line.starts_with("resolver #")) {
            finish();
            inResolver = true;
            continue;
        }
        std::string_view key, value;
        if (!inResolver || !keyValue(line, key, value)) continue;
        if (key == "domain") {
            current.domain = NormalizeDomain(value);
            if (current.domain.empty()) usable = false;
        } else if (key == "nameserver") {
            addServer(current, value);
        } else if (key == "options" && value.find("mdns") != std::string_view::npos) {
            usable = false;
        } else if (key == "port" && value != "53") {
            usable = false;
        }
    }
    finish();
    return out;
}

std::vector<SupplementalResolver> ParseResolverFile(std::string_view fileName, std::string_view text)
{
    SupplementalResolver resolver;
    // The default when no "domain" line follows. One that is malformed replaces it with an empty
    // text, and the file then gives no resolver.
    resolver.domain = NormalizeDomain(fileName);
    for (const auto raw : detail::Lines(text)) {
        auto line = detail::Trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const auto blank = line.find_first_of(" \t");
        if (blank == std::string_view::npos) continue;
        const auto key = line.substr(0, blank);
        const auto value = detail::Trim(line.substr(blank + 1));
        if (key == "nameserver") {
            addServer(resolver, value);
        } else if (key == "domain") {
            resolver.domain = NormalizeDomain(value);
        } else if (key == "port" && value != "53") {
            // The whole file describes one resolver, so a single disqualifying line ends the
            // parse, whatever servers were already read.
            return {};
        } else if (key == "options" && value.find("mdns") != std::string_view::npos) {
            return {};
        }
    }
    if (resolver.domain.empty() || resolver.servers.empty()) return {};
    return {resolver};
}

} // namespace velnord::dnsswitch
