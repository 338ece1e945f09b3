/*
 * Checks that DNSCrypt stamps parse, encode back and are refused when malformed. Most case texts
 * are built in steps: payload lays out the fields as bytes, b64 turns them into a stamp, and
 * ParseStamp reads the result. The fixed example ties the sides together, since EncodeStamp and
 * the helpers must both reproduce it. Accepted addresses and rejected inputs each run as a
 * parameterised suite.
 */
#include "dnscrypt/stamp.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <vector>

namespace velnord::dnscrypt {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kExample =
    "sdns://AQMAAAAAAAAADjEyNy4wLjAuMTo4NDQzIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fGzIuZG5zY3J5cHQtY2VydC52ZWxub3IudGVzdA";

Stamp exampleStamp()
{
    Stamp s;
    s.props = 3;
    s.host = "127.0.0.1";
    s.port = 8443;
    for (std::uint8_t i = 0; i < 32; ++i) s.providerPk[i] = i;
    s.providerName = "2.dnscrypt-cert.velnor.test";
    return s;
}

std::string b64(const Bytes& payload)
{
    // The encoded length counts the closing NUL, so the buffer is one longer than the text and the
    // resize below drops it: three bytes give a length of 5 and four characters.
    std::string out(sodium_base64_encoded_len(payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), payload.data(), payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return "sdns://" + out;
}

// The worked example's payload, assembled field by field so that cases can change one field.
Bytes payload(std::uint8_t proto, const std::string& addr, std::size_t pkLen, const std::string& name)
{
    // One protocol byte, then the properties as eight bytes, lowest first, here 3. After them come
    // address, key and name, each behind a one-byte length, so a field can have at most 255 bytes.
    Bytes p{proto, 3, 0, 0, 0, 0, 0, 0, 0};
    p.push_back(static_cast<std::uint8_t>(addr.size()));
    p.insert(p.end(), addr.begin(), addr.end());
    p.push_back(static_cast<std::uint8_t>(pkLen));
    for (std::size_t i = 0; i < pkLen; ++i) p.push_back(static_cast<std::uint8_t>(i));
    p.push_back(static_cast<std::uint8_t>(name.size()));
    p.insert(p.end(), name.begin(), name.end());
    return p;
}

const std::string kName = "2.dnscrypt-cert.velnor.test";

TEST(Stamp, WorkedExampleRoundTrips)
{
    auto stamp = ParseStamp(kExample);
    ASSERT_TRUE(stamp) << stamp.GetError().Text();
    EXPECT_EQ(*stamp, exampleStamp());
    EXPECT_EQ(EncodeStamp(*stamp), kExample);
    EXPECT_EQ(b64(payload(1, "127.0.0.1:8443", 32, kName)), kExample);
}

struct AddressCase {
    const char* addr;
    const char* host;
    std::uint16_t port;
};

class StampAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StampAddress, SplitsHostAndPort)
{
    auto stamp = ParseStamp(b64(payload(1, GetParam().addr, 32, kName)));
    ASSERT_TRUE(stamp) << stamp.GetError().Text();
    EXPECT_EQ(stamp->host, GetParam().host);
    EXPECT_EQ(stamp->port, GetParam().port);
    EXPECT_EQ(*ParseStamp(EncodeStamp(*stamp)), *stamp);
}

// Without a port, 443 is assumed. Brackets are dropped from an IPv6 host while a zone such as
// %eth0 is kept, and 65535 is the highest port.
INSTANTIATE_TEST_SUITE_P(Addresses, StampAddress,
                         ::testing::Values(AddressCase{"192.0.2.1", "192.0.2.1", 443},
                                           AddressCase{"[::1]", "::1", 443},
                                           AddressCase{"[::1]:8443", "::1", 8443},
                                           AddressCase{"[fe80::1%eth0]:53", "fe80::1%eth0", 53},
                                           AddressCase{"10.0.0.1:65535", "10.0.0.1", 65535}));

TEST(Stamp, IgnoresReservedProps)
{
    Bytes p = payload(1, "127.0.0.1", 32, kName);
    // Sets the eight property bytes and leaves the protocol byte in front alone. Of the 64 set
    // bits only the lowest three come back, which gives 7.
    std::fill(p.begin() + 1, p.begin() + 9, 0xFF);
    EXPECT_EQ(ParseStamp(b64(p))->props, 7U);
}

struct Reject {
    const char* name;
    std::function<std::string()> text;
};

class StampReject : public ::testing::TestWithParam<Reject> {};

TEST_P(StampReject, IsRejected)
{
    EXPECT_FALSE(ParseStamp(GetParam().text()));
}

// Raises one length byte without adding data, so the fields no longer fit the payload. The walk
// starts at 9, after protocol and properties: the address length is there, the key length at 9 + 1
// + 14 = 24 and the name length at 24 + 1 + 32 = 57. fieldIndex must be 0, 1 or 2, since a further
// step leads past the last byte.
std::string withLengthRaised(std::size_t fieldIndex)
{
    Bytes p = payload(1, "127.0.0.1:8443", 32, kName);
    std::size_t pos = 9;
    for (std::size_t i = 0; i < fieldIndex; ++i) pos += 1 + p[pos];
    ++p[pos];
    return b64(p);
}

// Plus and slash belong to the ordinary base64 alphabet, not the URL-safe one. The example's 85
// bytes end in a group of two characters with four spare bits, which must be zero, so a last
// letter B in place of A is refused. Keys have exactly 32 bytes, an IPv6 address needs brackets,
// and a DNS label holds at most 63 characters. The case name becomes the test name, so it must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Bad, StampReject,
    ::testing::Values(
        Reject{"NoPrefix", [] { return std::string(kExample).substr(7); }},
        Reject{"BareSdnsColon", [] { return "sdns:" + std::string(kExample).substr(7); }},
        Reject{"PaddingSuffix", [] { return std::string(kExample) + "="; }},
        Reject{"Plus", [] { std::string s = kExample; s[20] = '+'; return s; }},
        Reject{"Slash", [] { std::string s = kExample; s[30] = '/'; return s; }},
        Reject{"Whitespace", [] { std::string s = kExample; s.insert(40, " "); return s; }},
        Reject{"LengthOneMod4", [] { return std::string(kExample) + "A"; }},
        Reject{"LeftoverBits", [] { std::string s = kExample; s.back() = 'B'; return s; }},
        Reject{"Empty", [] { return std::string("sdns://"); }},
        Reject{"PlainDnsProtocol", [] { return b64(payload(0, "127.0.0.1", 32, kName)); }},
        Reject{"DohProtocol", [] { return b64(payload(2, "127.0.0.1", 32, kName)); }},
        Reject{"PropsCut", [] { return b64(Bytes{1, 0, 0, 0}); }},
        Reject{"AddrLengthRaised", [] { return withLengthRaised(0); }},
        Reject{"PkLengthRaised", [] { return withLengthRaised(1); }},
        Reject{"NameLengthRaised", [] { return withLengthRaised(2); }},
        Reject{"TrailingByte", [] { Bytes p = payload(1, "127.0.0.1", 32, kName); p.push_back(0); return b64(p); }},
        Reject{"Pk31", [] { return b64(payload(1, "127.0.0.1", 31, kName)); }},
        Reject{"Pk33", [] { return b64(payload(1, "127.0.0.1", 33, kName)); }},
        Reject{"EmptyAddr", [] { return b64(payload(1, "", 32, kName)); }},
        Reject{"HostName", [] { return b64(payload(1, "resolver.test:443", 32, kName)); }},
        Reject{"UnbracketedIPv6", [] { return b64(payload(1, "::1", 32, kName)); }},
        Reject{"UnbracketedIPv6WithPort", [] { return b64(payload(1, "fe80::1:53", 32, kName)); }},
        Reject{"EmptyPort", [] { return b64(payload(1, "127.0.0.1:", 32, kName)); }},
        Reject{"Port0", [] { return b64(payload(1, "127.0.0.1:0", 32, kName)); }},
        Reject{"Port65536", [] { return b64(payload(1, "127.0.0.1:65536", 32, kName)); }},
        Reject{"PortNotNumeric", [] { return b64(payload(1, "127.0.0.1:x1", 32, kName)); }},
        Reject{"EmptyName", [] { return b64(payload(1, "127.0.0.1", 32, "")); }},
        Reject{"NameWithEmptyLabel", [] { return b64(payload(1, "127.0.0.1", 32, "a..b")); }},
        Reject{"NameWithTrailingDot", [] { return b64(payload(1, "127.0.0.1", 32, "a.b.")); }},
        Reject{"NameLabel64", [] { return b64(payload(1, "127.0.0.1", 32, std::string(64, 'a') + ".test")); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velnord::dnscrypt
