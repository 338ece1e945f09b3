/*
 * Checks that IsLocalNetworkName tells names of the local network from public ones, by running a
 * table of names against one list of search domains and comparing each result with the expected
 * flag.
 */
#include <gtest/gtest.h>

#include "proxy/localnames.h"

using velnord::proxy::IsLocalNetworkName;

TEST(LocalNetworkNames, BuiltInZonesSearchDomainsAndPrivateReverseZones)
{
    // The second entry has capitals and a closing dot, yet desk.office.test must match it.
    const std::vector<std::string> search{"corp.example", "Office.Test."};
    // Range edges are tested from both sides: 172.16 and 172.31 are private, 172.15 and 172.32 are
    // not; IPv6 addresses starting fe8 are local, those starting fec are not.
    const std::vector<std::pair<const char*, bool>> cases{
        {"printer.home.arpa", true},
        {"home.arpa", true},
        {"nas.lan", true},
        {"NAS.LAN", true},
        {"mac.local", true},
        {"db.internal", true},
        {"wiki.corp.example", true},
        {"corp.example", true},
        {"desk.office.test", true},
        {"7.1.168.192.in-addr.arpa", true},
        {"1.0.0.10.in-addr.arpa", true},
        {"1.0.16.172.in-addr.arpa", true},
        {"1.0.31.172.in-addr.arpa", true},
        {"1.0.254.169.in-addr.arpa", true},
        {"1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.c.f.ip6.arpa", true},
        {"1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.e.f.ip6.arpa", true},
        // Not local: public names, look-alikes, public reverse zones.
        {"example.com", false},
        {"notlocal", false},
        {"lan.example.com", false},
        {"mylan", false},
        {"xcorp.example", false},
        {"1.0.15.172.in-addr.arpa", false},
        {"1.0.32.172.in-addr.arpa", false},
        {"8.8.8.8.in-addr.arpa", false},
        {"1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.c.e.f.ip6.arpa", false},
        {"", false},
    };
    for (const auto& [name, local] : cases)
        EXPECT_EQ(IsLocalNetworkName(name, search), local) << name;
}
