#pragma once
// Supplemental resolvers: a domain with DNS servers of its own, as a VPN installs them beside the
// network's DNS ("~corp.example" on a systemd-resolved link; on macOS a resolver with a `domain` and
// `nameserver` lines in `scutil --dns`, or a file /etc/resolver/<domain>). While protection is on
// they become automatic split-DNS rules inside velnord, so a program that asks velnord directly gets
// the company's answer too.
//
// The parsers take tool output and file text as hostile: every line is read on its own, anything
// that is not a well-formed domain or IP address is skipped, and the result is bounded
// (kMaxSupplemental resolvers, kMaxSupplementalServers servers each). A resolver without a domain,
// without a usable server, or with mDNS or a port other than 53 gives no rule; our own listener
// (127.0.0.1) is never a server.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velnord::dnsswitch {

struct SupplementalResolver {
    std::string domain;               // lower case, no trailing dot
    std::vector<std::string> servers; // canonical IP address texts, in order, no duplicates
    bool operator==(const SupplementalResolver&) const = default;
};

inline constexpr std::size_t kMaxSupplemental = 64;
inline constexpr std::size_t kMaxSupplementalServers = 8;

// The resolvers of the first section of `scutil --dns` ("DNS configuration"), in order; the scoped
// section ("DNS configuration (for scoped queries)") and the default resolver (no domain) give none.
std::vector<SupplementalResolver> ParseScutilDns(std::string_view output);

// A file /etc/resolver/<fileName>: "nameserver <address>" lines, an optional "domain <name>" (else the
// file name is the domain) and "port <n>". Empty when it gives no usable resolver.
std::vector<SupplementalResolver> ParseResolverFile(std::string_view fileName, std::string_view text);

// `domain` lower case without a trailing dot when it is a domain name (1-253 characters, labels of
// letters, digits, '-' and '_', 1-63 each), else empty.
std::string NormalizeDomain(std::string_view domain);

// A resolver for `domain` with those of `servers` that are usable (see above); empty when the
// domain or every server is not.
std::vector<SupplementalResolver> MakeSupplemental(std::string_view domain, const std::vector<std::string>& servers);

// Adds `more` to `to`: a domain already there keeps its first servers; the bound holds.
void MergeSupplemental(std::vector<SupplementalResolver>& to, const std::vector<SupplementalResolver>& more);

} // namespace velnord::dnsswitch
