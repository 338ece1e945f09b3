#pragma once
// sdns:// stamps of DNSCrypt resolvers (protocol id 01): strict parser and encoder.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velnord::dnscrypt {

inline constexpr std::uint16_t kDefaultPort = 443;

struct Stamp {
    std::uint64_t props = 0;  // bit 0 DNSSEC, bit 1 no logs, bit 2 no filter; reserved bits dropped
    std::string host;         // IP address text, IPv6 without brackets (a zone kept)
    std::uint16_t port = kDefaultPort;
    std::array<std::uint8_t, 32> providerPk{};
    std::string providerName;  // e.g. "2.dnscrypt-cert.example.com", no trailing dot

    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Rejects anything but a well-formed DNSCrypt stamp: no "sdns://" prefix, non-url-safe or padded
// base64, a protocol other than 01, truncated fields or trailing bytes, a key that is not 32 bytes,
// an address that is not an IP (IPv6 must be bracketed) or a port outside 1..65535, and a provider
// name that is not a valid DNS name.
[[nodiscard]] Result<Stamp> ParseStamp(std::string_view text);

// The stamp text for `stamp`; the address is written without a port when it is 443.
[[nodiscard]] std::string EncodeStamp(const Stamp& stamp);

}  // namespace velnord::dnscrypt
