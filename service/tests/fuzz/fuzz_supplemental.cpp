// Supplemental resolvers from `scutil --dns` output and /etc/resolver files: any bytes parse without
// a crash, and what comes out keeps the parsers' promises (bounds, well-formed domains, no loopback).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dnsswitch/supplemental.h"

namespace {

void check(const std::vector<velnord::dnsswitch::SupplementalResolver>& resolvers)
{
    using namespace velnord::dnsswitch;
    if (resolvers.size() > kMaxSupplemental) std::abort();
    for (const auto& resolver : resolvers) {
        if (resolver.servers.empty() || resolver.servers.size() > kMaxSupplementalServers) std::abort();
        if (NormalizeDomain(resolver.domain) != resolver.domain) std::abort();
        for (const auto& server : resolver.servers)
            if (server == "127.0.0.1") std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velnord::dnsswitch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(ParseScutilDns(text));
    const auto newline = text.find('\n');
    if (newline != std::string_view::npos) check(ParseResolverFile(text.substr(0, newline), text.substr(newline + 1)));
    return 0;
}
