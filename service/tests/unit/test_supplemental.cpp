// Supplemental resolvers from `scutil --dns` output and /etc/resolver files: the real output form
// gives the VPN's domain and servers; damaged forms give nothing for the damaged resolver and leave
// the others.

#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "dnsswitch/supplemental.h"
#include "fakes/test_name.h"

using namespace velnord::dnsswitch;
using ::testing::ElementsAre;

namespace {

// The form macOS prints: the default resolver, an mDNS one, a VPN's, then the scoped section.
const std::string kScutil = R"(DNS configuration

resolver #1
  search domain[0] : home.example
  nameserver[0] : 192.168.1.1
  if_index : 6 (en0)
  flags    : Request A records
  reach    : 0x00020002 (Reachable,Directly Reachable Address)

resolver #2
  domain   : local
  options  : mdns
  timeout  : 5
  flags    : Request A records
  reach    : 0x00000000 (Not Reachable)
  order    : 300000

resolver #3
  domain   : Corp.Example.
  nameserver[0] : 10.8.0.1
  nameserver[1] : fd00:0:0::1
  nameserver[2] : 10.8.0.1
  if_index : 20 (utun3)
  flags    : Supplemental, Request A records
  reach    : 0x00000003 (Reachable,Transient Connection)
  order    : 102400

DNS configuration (for scoped queries)

resolver #1
  domain   : scoped.example
  nameserver[0] : 192.168.1.1
  if_index : 6 (en0)
  flags    : Scoped, Request A records
)";

// Damages the first place where the searched text occurs, in a copy, so the shared sample stays
// whole. A search text that no longer matches the sample is reported here. The check does not stop
// the test, because ASSERT cannot be used in a function that returns a value; the text then goes
// back unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(Supplemental, ScutilGivesTheVpnResolverOnly)
{
    EXPECT_THAT(ParseScutilDns(kScutil),
                ElementsAre(SupplementalResolver{"corp.example", {"10.8.0.1", "fd00::1"}}));
}

struct Damage {
    // Printed on failure and also turned into the test name.
    const char* what;
    std::string from;
    std::string to;
};

class ScutilDamage : public ::testing::TestWithParam<Damage> {};

// Each damage hits the VPN resolver: it gives no rule, and nothing else appears.
TEST_P(ScutilDamage, TheDamagedResolverGivesNoRule)
{
    EXPECT_TRUE(ParseScutilDns(replaced(kScutil, GetParam().from, GetParam().to)).empty()) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScutilDamage,
    ::testing::Values(Damage{"empty label", "Corp.Example.", "corp..example"},
                      Damage{"blank in the name", "Corp.Example.", "corp example"},
                      Damage{"control byte", "Corp.Example.", std::string("corp\x01.example")},
                      Damage{"label of 64", "Corp.Example.", std::string(64, 'a') + ".example"},
                      Damage{"name of 254", "Corp.Example.", std::string(254, 'a')},
                      Damage{"no domain", "  domain   : Corp.Example.\n", ""},
                      Damage{"servers not addresses",
                             "nameserver[0] : 10.8.0.1\n  nameserver[1] : fd00:0:0::1\n  nameserver[2] : 10.8.0.1",
                             "nameserver[0] : 10.8.0.256\n  nameserver[1] : fd00::1::1\n  nameserver[2] : vpn"},
                      Damage{"only our own listener",
                             "nameserver[0] : 10.8.0.1\n  nameserver[1] : fd00:0:0::1\n  nameserver[2] : 10.8.0.1",
                             "nameserver[0] : 127.0.0.1"},
                      Damage{"scoped servers",
                             "nameserver[0] : 10.8.0.1\n  nameserver[1] : fd00:0:0::1\n  nameserver[2] : 10.8.0.1",
                             "nameserver[0] : fe80::1%utun3\n  nameserver[1] : fe80::2%utun3"},
                      Damage{"other port", "  if_index : 20", "  port     : 5353\n  if_index : 20"},
                      Damage{"mdns", "  if_index : 20", "  options  : mdns\n  if_index : 20"},
                      Damage{"no separator", "  domain   : Corp.Example.", "  domain     Corp.Example."},
                      Damage{"heading lost", "resolver #3\n", "resolver\n"},
                      Damage{"cut before the servers", "  nameserver[0] : 10.8.0.1\n  nameserver[1] : fd00:0:0::1\n"
                                                       "  nameserver[2] : 10.8.0.1\n  if_index : 20 (utun3)\n"
                                                       "  flags    : Supplemental, Request A records\n"
                                                       "  reach    : 0x00000003 (Reachable,Transient Connection)\n"
                                                       "  order    : 102400\n",
                             ""}),
    [](const auto& info) { return velnord::testing::TestName(info.param.what); });

TEST(Supplemental, ScutilBoundsAndOddInput)
{
    std::string many = "DNS configuration\n";
    // Goes past both limits with 200 resolvers of 20 servers. Domains and addresses are distinct,
    // since repeated ones are dropped and would keep the lists short without the limits.
    for (int i = 0; i < 200; ++i) {
        many += "resolver #" + std::to_string(i) + "\n  domain : d" + std::to_string(i) + ".example\n";
        for (int s = 0; s < 20; ++s) many += "  nameserver[" + std::to_string(s) + "] : 10.0." + std::to_string(s) + ".1\n";
    }
    const auto parsed = ParseScutilDns(many);
    // A wrong size stops the test here, before front() is called on a list that may be empty.
    ASSERT_EQ(parsed.size(), kMaxSupplemental);
    EXPECT_EQ(parsed.front().servers.size(), kMaxSupplementalServers);

    EXPECT_TRUE(ParseScutilDns("").empty());
    // The explicit length keeps the leading NUL byte; built from the pointer alone, the string
    // would be empty and only repeat the case above.
    EXPECT_TRUE(ParseScutilDns(std::string("\0\xff\n : \n resolver #1\n domain : \n", 22)).empty());
    // CRLF line ends, as from a copy through another system.
    EXPECT_THAT(ParseScutilDns("DNS configuration\r\nresolver #1\r\n  domain : a.example\r\n  nameserver[0] : 10.0.0.1\r\n"),
                ElementsAre(SupplementalResolver{"a.example", {"10.0.0.1"}}));
    // A domain listed twice keeps its first servers.
    EXPECT_THAT(ParseScutilDns("resolver #1\n domain : a.example\n nameserver[0] : 10.0.0.1\n"
                               "resolver #2\n domain : A.example\n nameserver[0] : 10.0.0.2\n"),
                ElementsAre(SupplementalResolver{"a.example", {"10.0.0.1"}}));
}

TEST(Supplemental, ResolverFiles)
{
    struct Case {
        const char* file;
        const char* text;
        std::vector<SupplementalResolver> expected;
    };
    const std::vector<Case> cases{
        {"corp.example", "# VPN\nnameserver 10.8.0.1\nnameserver\t10.8.0.2\n", {{"corp.example", {"10.8.0.1", "10.8.0.2"}}}},
        {"whatever", "domain Lab.Example\nnameserver 10.9.0.53\nport 53\n", {{"lab.example", {"10.9.0.53"}}}},
        {"corp.example", "nameserver 10.8.0.1\nport 5353\n", {}},
        {"local", "nameserver 10.8.0.1\noptions mdns\n", {}},
        {"corp.example", "search corp.example\n", {}},
        {"corp.example", "nameserver 127.0.0.1\n", {}},
        {"..", "nameserver 10.8.0.1\n", {}},
        {"corp.example", "nameserver10.8.0.1\nnameserver 10.8.0.x\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseResolverFile(c.file, c.text), c.expected) << c.file << ": " << c.text;
}
