#include "dnscrypt/stamp.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "dns/message.h"

namespace velnord::dnscrypt {
namespace {

constexpr std::string_view kPrefix = "sdns://";
constexpr std::uint8_t kProtocolDnsCrypt = 0x01;
constexpr std::uint64_t kKnownProps = 0x07;

bool isIPv4(const std::string& host)
{
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

bool isIPv6(const std::string& host)
{
    // inet_pton takes no zone, so "fe80::1%eth0" is checked as "fe80::1". The caller keeps the
    // zone in the host.
    const std::string bare = host.substr(0, host.find('%'));
    if (bare.size() != host.size() && bare.size() + 1 == host.size()) return false;  // empty zone
    in6_addr a{};
    return inet_pton(AF_INET6, bare.c_str(), &a) == 1;
}

// "ip", "ip:port", "[ip6]", "[ip6]:port"; the last ':' is a port separator only after the last ']'.
Status splitAddress(std::string_view addr, std::string& host, std::uint16_t& port)
{
    if (addr.empty()) return Error("empty address");
    const auto colon = addr.rfind(':');
    const auto bracket = addr.rfind(']');
    std::string_view hostPart = addr;
    port = kDefaultPort;
    if (colon != std::string_view::npos && (bracket == std::string_view::npos ? addr.find(':') == colon : colon > bracket)) {
        const std::string_view portText = addr.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        // The whole text must be digits: "53x" stops early and is refused. 70000 fits `value`, so
        // the range needs its own check before the cast.
        if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
            value > 65535)
            return Error("bad port in address");
        port = static_cast<std::uint16_t>(value);
        hostPart = addr.substr(0, colon);
    }
    if (!hostPart.empty() && hostPart.front() == '[') {
        if (hostPart.back() != ']') return Error("unbalanced brackets in address");
        host = std::string(hostPart.substr(1, hostPart.size() - 2));
        if (!isIPv6(host)) return Error("address is not an IPv6 address");
        return {};
    }
    host = std::string(hostPart);
    if (!isIPv4(host)) return Error("address is not an IP address (IPv6 needs brackets)");
    return {};
}

bool readField(const std::vector<std::uint8_t>& payload, std::size_t& pos, std::string_view& field)
{
    // One length byte, then that many bytes: at pos 9 a length of 4 covers 10..13 and moves pos to
    // 14. On failure nothing is changed. `field` points into `payload`, which must outlive it and
    // not be resized.
    if (pos >= payload.size()) return false;
    const std::size_t len = payload[pos];
    if (pos + 1 + len > payload.size()) return false;
    field = std::string_view(reinterpret_cast<const char*>(payload.data() + pos + 1), len);
    pos += 1 + len;
    return true;
}

}  // namespace

Result<Stamp> ParseStamp(std::string_view text)
{
    if (text.substr(0, kPrefix.size()) != kPrefix) return Error("stamp does not start with sdns://");
    const std::string_view b64 = text.substr(kPrefix.size());
    // Four characters carry three bytes, so 10 characters need 7 and get 8.
    std::vector<std::uint8_t> payload(b64.size() * 3 / 4 + 1);
    std::size_t len = 0;
    // With no ignore set and no end pointer, a character outside the alphabet, even a space, fails
    // the whole decode.
    if (b64.empty() || sodium_base642bin(payload.data(), payload.size(), b64.data(), b64.size(), nullptr, &len,
                                         nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
        return Error("stamp is not url-safe base64 without padding");
    payload.resize(len);
    if (payload.empty() || payload[0] != kProtocolDnsCrypt) return Error("stamp is not a DNSCrypt stamp");
    // One protocol byte and eight property bytes come before the first field.
    if (payload.size() < 9) return Error("stamp is truncated");

    Stamp stamp;
    // props is the one little-endian field of the stamp.
    for (int i = 7; i >= 0; --i) stamp.props = (stamp.props << 8) | payload[1 + static_cast<std::size_t>(i)];
    // Reserved bits are lost here, so encoding a parsed stamp may not give back the same text.
    stamp.props &= kKnownProps;
    std::size_t pos = 9;
    std::string_view addr, pk, name;
    // Every field must end inside the payload, and nothing may follow the provider name.
    if (!readField(payload, pos, addr) || !readField(payload, pos, pk) || !readField(payload, pos, name))
        return Error("stamp is truncated");
    if (pos != payload.size()) return Error("garbage after the end of the stamp");
    if (const Status st = splitAddress(addr, stamp.host, stamp.port); !st) return st.GetError().Wrap("stamp address");
    // The copy below fills a fixed array of 32 bytes, so the length must match first.
    if (pk.size() != stamp.providerPk.size()) return Error("stamp provider key is not 32 bytes");
    std::copy(pk.begin(), pk.end(), stamp.providerPk.begin());
    if (name.empty() || name.back() == '.' || name.size() > 253 || !dns::NameToWire(name))
        return Error("stamp provider name is not a valid DNS name");
    stamp.providerName = std::string(name);
    return stamp;
}

std::string EncodeStamp(const Stamp& stamp)
{
    // A ':' in the host marks IPv6. Without brackets ParseStamp would refuse the address.
    const bool ipv6 = stamp.host.find(':') != std::string::npos;
    std::string addr = ipv6 ? fmt::format("[{}]", stamp.host) : stamp.host;
    if (stamp.port != kDefaultPort) addr += fmt::format(":{}", stamp.port);
    std::vector<std::uint8_t> payload{kProtocolDnsCrypt};
    // Lowest byte first: props 5 becomes 05 and seven zero bytes.
    for (int i = 0; i < 8; ++i) payload.push_back(static_cast<std::uint8_t>(stamp.props >> (8 * i)));
    auto field = [&payload](std::string_view bytes) {
        payload.push_back(static_cast<std::uint8_t>(bytes.size()));
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    };
    field(addr);
    field(std::string_view(reinterpret_cast<const char*>(stamp.providerPk.data()), stamp.providerPk.size()));
    field(stamp.providerName);
    // The length includes a terminating NUL, which sodium_bin2base64 also writes: 3 payload bytes
    // need 4 + 1 = 5. The resize below cuts it off again.
    std::string b64(sodium_base64_encoded_len(payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(b64.data(), b64.size(), payload.data(), payload.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    b64.resize(std::char_traits<char>::length(b64.c_str()));
    return std::string(kPrefix) + b64;
}

}  // namespace velnord::dnscrypt
