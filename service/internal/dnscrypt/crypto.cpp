/*
 * Turns a resolver's TXT answers into one verified certificate, derives a shared key from it, and
 * seals queries and opens replies with that key. The order is CertificatesFromReply,
 * SelectCertificate (which runs ParseCertificate on each candidate), Session::Create, then Seal
 * and Open per query with the same nonce. The certificate's es-version picks the cipher in
 * computeShared, Seal and Open, so those three must stay in step. The only state outside a Session
 * is the InitSodium result and RandomNonce's per-thread generator.
 */
#include "dnscrypt/crypto.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "dns/message.h"

namespace velnord::dnscrypt {
namespace {

constexpr std::uint8_t kCertMagic[4] = {'D', 'N', 'S', 'C'};
constexpr std::uint8_t kResolverMagic[8] = {0x72, 0x36, 0x66, 0x6e, 0x76, 0x57, 0x6a, 0x38};

// Writes 32 bytes to `out`. False for an unknown es-version or when libsodium refuses the resolver
// key.
bool computeShared(std::uint16_t es, std::uint8_t* out, const Key32& resolverPk, const std::uint8_t* clientSk)
{
    if (es == 1) return crypto_box_beforenm(out, resolverPk.data(), clientSk) == 0;
    if (es == 2) return crypto_box_curve25519xchacha20poly1305_beforenm(out, resolverPk.data(), clientSk) == 0;
    return false;
}

}  // namespace

bool InitSodium()
{
    // The static runs this once, even with concurrent first calls. sodium_init returns 1 when the
    // library is already initialised, hence >= 0.
    static const bool ok = sodium_init() >= 0 && sodium_library_minimal() == 0;
    return ok;
}

SecretKey::~SecretKey() { sodium_memzero(m_bytes.data(), m_bytes.size()); }

Result<Certificate> ParseCertificate(std::span<const std::uint8_t> cert, const Key32& providerPk, std::uint32_t now)
{
    // Covers every fixed offset read below: the last field, tsEnd, ends at 120 + 4 = 124. Longer
    // certificates pass, and their extra bytes are under the signature too.
    if (cert.size() < kCertMinSize) return Error(fmt::format("certificate of {} bytes is too short", cert.size()));
    if (std::memcmp(cert.data(), kCertMagic, 4) != 0) return Error("certificate magic mismatch");
    Certificate c;
    c.esVersion = *dns::Read16(cert, 4);
    if (c.esVersion != 1 && c.esVersion != 2)
        return Error(fmt::format("unsupported certificate es-version {}", c.esVersion));
    if (!InitSodium()) return Error("libsodium unavailable");
    // The signature sits in bytes 8..71. The key, client magic, serial and times are read only
    // after it verifies.
    if (crypto_sign_verify_detached(cert.data() + 8, cert.data() + 72, cert.size() - 72, providerPk.data()) != 0)
        return Error("certificate signature does not verify");
    std::memcpy(c.resolverPk.data(), cert.data() + 72, 32);
    std::memcpy(c.clientMagic.data(), cert.data() + 104, 8);
    c.serial = *dns::Read32(cert, 112);
    c.tsStart = *dns::Read32(cert, 116);
    c.tsEnd = *dns::Read32(cert, 120);
    if (c.tsStart >= c.tsEnd) return Error("certificate validity period is empty");
    if (now < c.tsStart || now > c.tsEnd) return Error("certificate is not valid now");
    if (std::all_of(c.clientMagic.begin(), c.clientMagic.begin() + 7, [](std::uint8_t b) { return b == 0; }))
        return Error("certificate client magic is reserved");
    return c;
}

std::optional<std::vector<std::uint8_t>> CertificateFromTxt(std::span<const std::uint8_t> rdata)
{
    return dns::JoinedStrings(rdata);
}

Result<std::vector<std::vector<std::uint8_t>>> CertificatesFromReply(std::span<const std::uint8_t> reply,
                                                                     std::span<const std::uint8_t> query)
{
    auto msg = dns::Parse(reply);
    if (!msg) return msg.GetError().Wrap("certificate reply");
    auto q = dns::Parse(query);
    if (!q || q->questions.size() != 1) return Error("certificate query is malformed");
    const dns::Header& h = msg->header;
    if (h.id != q->header.id) return Error("certificate reply ID mismatch");
    if (!h.Qr() || h.Rcode() != 0) return Error(fmt::format("certificate reply with rcode {}", h.Rcode()));
    if (msg->questions.size() != 1 || msg->questions[0].type != q->questions[0].type ||
        !dns::NamesEqual(reply, msg->questions[0].nameOffset, query, q->questions[0].nameOffset))
        return Error("certificate reply question mismatch");
    std::vector<std::vector<std::uint8_t>> certs;
    for (const dns::RecordView& rr : msg->Answers()) {
        if (rr.type != dns::kTypeTXT) continue;
        // A TXT record that can't be joined is skipped and the others still count. An empty list
        // is a success here; SelectCertificate turns it into an error.
        if (auto cert = CertificateFromTxt(reply.subspan(rr.rdataOffset, rr.rdlength))) certs.push_back(std::move(*cert));
    }
    return certs;
}

Result<Certificate> SelectCertificate(const std::vector<std::vector<std::uint8_t>>& certs, const Key32& providerPk,
                                      std::uint32_t now)
{
    std::optional<Certificate> best;
    Error lastError("no certificate received");
    for (const auto& bytes : certs) {
        auto cert = ParseCertificate(bytes, providerPk, now);
        if (!cert) {
            lastError = cert.GetError();
            continue;
        }
        // A low-order resolver key makes beforenm fail; find out now rather than at the first query.
        SecretKey probeSk, probeShared;
        Key32 probePk{};
        crypto_box_keypair(probePk.data(), probeSk.Data());
        if (!computeShared(cert->esVersion, probeShared.Data(), cert->resolverPk, probeSk.Data())) {
            lastError = Error("certificate resolver key is unusable");
            continue;
        }
        // Serial decides first: serial 7 with es 1 beats serial 6 with es 2. On a full tie the
        // earlier certificate stays.
        if (!best || cert->serial > best->serial || (cert->serial == best->serial && cert->esVersion > best->esVersion))
            best = *cert;
    }
    if (!best) return lastError.Wrap("no usable certificate");
    return *best;
}

Result<std::shared_ptr<const Session>> Session::Create(const Certificate& cert, const Key32* clientSecret)
{
    if (!InitSodium()) return Error("libsodium unavailable");
    std::shared_ptr<Session> s(new Session);
    s->m_cert = cert;
    // Lives only in this call: the session keeps the public key and the shared key, and the secret
    // is wiped on every return.
    SecretKey clientSk;
    if (clientSecret) {
        std::memcpy(clientSk.Data(), clientSecret->data(), 32);
        crypto_scalarmult_base(s->m_clientPk.data(), clientSk.Data());
    } else {
        crypto_box_keypair(s->m_clientPk.data(), clientSk.Data());
    }
    if (!computeShared(cert.esVersion, s->m_shared.Data(), cert.resolverPk, clientSk.Data()))
        return Error("cannot compute the shared key");
    return std::shared_ptr<const Session>(std::move(s));
}

std::vector<std::uint8_t> Session::Seal(std::span<const std::uint8_t> query, const ClientNonce& nonce,
                                        std::size_t paddedLen) const
{
    // Client magic 0..7, public key 8..39, nonce 40..51, MAC 52..67, then ciphertext. A query
    // padded to 256 bytes gives a packet of 68 + 256 = 324.
    std::vector<std::uint8_t> packet(kQueryOverhead + paddedLen);
    std::uint8_t* p = packet.data();
    std::memcpy(p, m_cert.clientMagic.data(), 8);
    std::memcpy(p + 8, m_clientPk.data(), 32);
    std::memcpy(p + 40, nonce.data(), 12);
    std::uint8_t* box = p + 52;
    // Pad in place behind the MAC, then encrypt in place (libsodium allows overlap here).
    std::uint8_t* plain = box + crypto_box_MACBYTES;
    std::memcpy(plain, query.data(), query.size());
    // The vector starts zeroed, so this marker completes the padding. It takes one byte, which is
    // why paddedLen must exceed query.size().
    plain[query.size()] = 0x80;
    // The cipher takes 24 nonce bytes: the client's 12, then 12 zeros. In a reply the resolver's
    // 12 bytes fill the second half.
    std::uint8_t fullNonce[24] = {};
    std::memcpy(fullNonce, nonce.data(), 12);
    if (m_cert.esVersion == 1)
        crypto_box_easy_afternm(box, plain, paddedLen, fullNonce, m_shared.Data());
    else
        crypto_box_curve25519xchacha20poly1305_easy_afternm(box, plain, paddedLen, fullNonce, m_shared.Data());
    return packet;
}

std::optional<std::vector<std::uint8_t>> Session::Open(std::span<const std::uint8_t> packet, const ClientNonce& nonce,
                                                       std::uint16_t queryId, std::size_t maxSize) const
{
    // The lower bound is 48 + 12 = 60 bytes, so boxLen is at least 28 and taking off the 16 MAC
    // bytes below can't wrap.
    if (packet.size() < kResponseOverhead + 12 || packet.size() > maxSize) return std::nullopt;
    if (std::memcmp(packet.data(), kResolverMagic, 8) != 0) return std::nullopt;
    if (sodium_memcmp(packet.data() + 8, nonce.data(), 12) != 0) return std::nullopt;
    // Zeros here would give the same full nonce that Seal used for the query under this key.
    if (sodium_is_zero(packet.data() + 20, 12)) return std::nullopt;  // a resolver nonce is never all zero
    const std::uint8_t* fullNonce = packet.data() + 8;
    const std::uint8_t* box = packet.data() + 32;
    const std::size_t boxLen = packet.size() - 32;
    std::vector<std::uint8_t> plain(boxLen - crypto_box_MACBYTES);
    const int rc = m_cert.esVersion == 1
                       ? crypto_box_open_easy_afternm(plain.data(), box, boxLen, fullNonce, m_shared.Data())
                       : crypto_box_curve25519xchacha20poly1305_open_easy_afternm(plain.data(), box, boxLen, fullNonce,
                                                                                  m_shared.Data());
    if (rc != 0) return std::nullopt;
    // `message` is a view of the front of `plain`, so the resize below drops the padding without a
    // copy. An empty MessageId never equals queryId.
    auto message = Unpad(plain);
    if (!message || dns::MessageId(*message) != queryId) return std::nullopt;
    plain.resize(message->size());
    return plain;
}

std::size_t UdpPaddedLength(std::size_t queryLen, std::size_t minQueryLen)
{
    // The 1 reserves room for the 0x80 marker. With a minimum of 256, a 40-byte query gives 256
    // and a 256-byte query gives 320.
    return std::max(minQueryLen, (queryLen + 1 + 63) / 64 * 64);
}

std::size_t TcpExtraBlocksLimit(std::size_t queryLen)
{
    const std::size_t base = (queryLen + 1 + 63) / 64 * 64;
    // base exceeds queryLen by 1 to 64, so this can't wrap and comes to 3 at both ends: 255 / 64
    // and 192 / 64.
    return (queryLen + 256 - base) / 64;
}

std::size_t TcpPaddedLength(std::size_t queryLen, std::size_t extraBlocks)
{
    // Extra blocks above the limit are cut: 100 bytes with 5 extra give 128 + 64 * 3 = 320.
    return (queryLen + 1 + 63) / 64 * 64 + 64 * std::min(extraBlocks, TcpExtraBlocksLimit(queryLen));
}

std::vector<std::uint8_t> Pad(std::span<const std::uint8_t> message, std::size_t paddedLen)
{
    std::vector<std::uint8_t> out(paddedLen, 0);
    std::memcpy(out.data(), message.data(), message.size());
    out[message.size()] = 0x80;
    return out;
}

// Not sodium_unpad: it looks only at the last block and would reject valid replies whose
// resolver padded with more than one block.
std::optional<std::span<const std::uint8_t>> Unpad(std::span<const std::uint8_t> padded)
{
    // {1, 2, 0x80, 0, 0} stops at i = 3 and yields the first 2 bytes. A 0x80 inside the message
    // survives, because the scan comes from the end.
    std::size_t i = padded.size();
    while (i > 0 && padded[i - 1] == 0) --i;
    if (i == 0 || padded[i - 1] != 0x80) return std::nullopt;
    return padded.first(i - 1);
}

ClientNonce RandomNonce()
{
    // ChaCha20 keystream under a random per-thread key, one block per counter value: unique and
    // unpredictable without a getrandom() system call per query.
    struct Generator {
        Generator() { randombytes_buf(key.Data(), 32); }
        SecretKey key;
        std::array<std::uint8_t, crypto_stream_chacha20_ietf_NONCEBYTES> counter{};
    };
    thread_local Generator generator;
    // The counter must move before each use: the same value under the same key would give the same
    // nonce again.
    sodium_increment(generator.counter.data(), generator.counter.size());
    ClientNonce nonce;
    crypto_stream_chacha20_ietf(nonce.data(), nonce.size(), generator.counter.data(), generator.key.Data());
    return nonce;
}

}  // namespace velnord::dnscrypt
