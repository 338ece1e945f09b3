#pragma once
// DNSCrypt v2 certificates and packet sealing as plain functions over bytes (no sockets), so that
// every step can be checked against fixed test vectors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "util/result.h"

namespace velnord::dnscrypt {

inline constexpr std::size_t kCertMinSize = 124;
inline constexpr std::size_t kQueryOverhead = 68;     // client magic + client pk + half nonce + MAC
inline constexpr std::size_t kResponseOverhead = 48;  // resolver magic + nonce + MAC
inline constexpr std::size_t kMaxPacket = 4096;
inline constexpr std::size_t kMinQueryLen = 256;
inline constexpr std::size_t kUdpQueryCap = 1252;  // largest UDP packet we send

using ClientNonce = std::array<std::uint8_t, 12>;
using Key32 = std::array<std::uint8_t, 32>;
using ClientMagic = std::array<std::uint8_t, 8>;

// Calls sodium_init() once per process; false when libsodium cannot be used (or is a minimal build).
bool InitSodium();

// 32 secret bytes that cannot be copied and are wiped with sodium_memzero when destroyed.
class SecretKey {
public:
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    std::uint8_t* Data() noexcept { return m_bytes.data(); }
    const std::uint8_t* Data() const noexcept { return m_bytes.data(); }

private:
    Key32 m_bytes{};
};

struct Certificate {
    std::uint16_t esVersion = 0;  // 1 = XSalsa20Poly1305, 2 = XChaCha20Poly1305
    Key32 resolverPk{};
    ClientMagic clientMagic{};
    std::uint32_t serial = 0;
    std::uint32_t tsStart = 0;
    std::uint32_t tsEnd = 0;
};

// Checks one certificate (magic, es-version 1 or 2, Ed25519 signature by providerPk over bytes
// 72.., ts_start < ts_end, ts_start <= now <= ts_end, client magic not 7 zero bytes).
[[nodiscard]] Result<Certificate> ParseCertificate(std::span<const std::uint8_t> cert, const Key32& providerPk,
                                                   std::uint32_t now);

// The certificate bytes of one TXT record: all its character-strings joined. Nothing when a
// string runs past the RDATA.
std::optional<std::vector<std::uint8_t>> CertificateFromTxt(std::span<const std::uint8_t> rdata);

// Reads the TXT answers of a certificate reply to `query` (ID, QR, RCODE 0 and question checked)
// and returns the certificate bytes, one entry per TXT record.
[[nodiscard]] Result<std::vector<std::vector<std::uint8_t>>> CertificatesFromReply(
    std::span<const std::uint8_t> reply, std::span<const std::uint8_t> query);

// The usable certificate with the highest serial, es 2 preferred at an equal serial, such that
// the shared key can be computed. Error when none is usable.
[[nodiscard]] Result<Certificate> SelectCertificate(const std::vector<std::vector<std::uint8_t>>& certs,
                                                    const Key32& providerPk, std::uint32_t now);

// Everything one query needs to be sealed and its reply opened. Immutable once built; queries in
// flight hold it by shared_ptr so that it outlives a certificate switch.
class Session {
public:
    // A session with a fresh client key pair, or with the given secret (tests).
    [[nodiscard]] static Result<std::shared_ptr<const Session>> Create(const Certificate& cert,
                                                                        const Key32* clientSecret = nullptr);

    const Certificate& Cert() const noexcept { return m_cert; }
    const Key32& ClientPk() const noexcept { return m_clientPk; }
    const std::uint8_t* SharedKey() const noexcept { return m_shared.Data(); }

    // client magic | client pk | nonce | MAC | encrypted padded query; paddedLen > query.size().
    std::vector<std::uint8_t> Seal(std::span<const std::uint8_t> query, const ClientNonce& nonce,
                                   std::size_t paddedLen) const;

    // Opens a response to the query sent with `nonce` and returns the DNS message, or nothing
    // when the packet must be dropped (size outside 60..maxSize, magic, nonce, MAC, padding,
    // short message or ID other than queryId). Over TCP a response may be up to 65535 bytes.
    std::optional<std::vector<std::uint8_t>> Open(std::span<const std::uint8_t> packet, const ClientNonce& nonce,
                                                  std::uint16_t queryId,
                                                  std::size_t maxSize = kResponseOverhead + kMaxPacket) const;

private:
    Session() = default;
    Certificate m_cert;
    Key32 m_clientPk{};
    SecretKey m_shared;
};

// Padded plaintext lengths. UDP: max(minQueryLen, roundup64(L + 1)). TCP: roundup64(L + 1) plus
// 64 * k, k chosen at random so that the padding stays within 1..256 bytes.
std::size_t UdpPaddedLength(std::size_t queryLen, std::size_t minQueryLen);
std::size_t TcpPaddedLength(std::size_t queryLen, std::size_t extraBlocks);
std::size_t TcpExtraBlocksLimit(std::size_t queryLen);

// ISO/IEC 7816-4: the message, 0x80, zeros up to paddedLen.
std::vector<std::uint8_t> Pad(std::span<const std::uint8_t> message, std::size_t paddedLen);
// The message before the 0x80 that ends it, or nothing.
std::optional<std::span<const std::uint8_t>> Unpad(std::span<const std::uint8_t> padded);

// A fresh client nonce; never repeats within the process for all practical purposes.
ClientNonce RandomNonce();

}  // namespace velnord::dnscrypt
