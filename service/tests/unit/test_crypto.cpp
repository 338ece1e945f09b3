/*
 * Tests DNSCrypt certificates, sealed queries, opened responses and padding against fixed vectors
 * and deliberately damaged input. Fixed secret keys make the results repeatable: bytes of 1 for
 * the client, 2 for the resolver and 3 for the provider that signs certificates. Small builders
 * play the server's part, so signedCert and certReply feed the parsing and selection tests, while
 * respond encrypts what a Session must open. The public keys and vectors near the top belong to
 * those secrets, so changing one means recomputing the others.
 */
#include "dnscrypt/crypto.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <set>
#include <string>

#include "dns/message.h"

namespace velnord::dnscrypt {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(std::string_view text)
{
    Bytes out(text.size() / 2);
    std::size_t len = 0;
    // The buffer is cut to the length the decoder reports, so a character that is not hex shortens
    // the result and raises no error here.
    sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr);
    out.resize(len);
    return out;
}

std::string toHex(std::span<const std::uint8_t> bytes)
{
    // sodium_bin2hex also writes a terminating NUL, so the string gets one extra character that is
    // removed again afterwards.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.pop_back();
    return out;
}

// The text must decode to at most N bytes, because the copy writes everything that was decoded. A
// shorter text leaves the tail zero.
template <std::size_t N>
std::array<std::uint8_t, N> arr(std::string_view text)
{
    std::array<std::uint8_t, N> a{};
    const Bytes b = hex(text);
    std::copy(b.begin(), b.end(), a.begin());
    return a;
}

std::string sha256(std::span<const std::uint8_t> bytes)
{
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> h{};
    crypto_hash_sha256(h.data(), bytes.data(), bytes.size());
    return toHex(h);
}

const Key32 kProviderPk = arr<32>("ed4928c628d1c2c6eae90338905995612959273a5c63f93636c14614ac8737d1");
const Key32 kResolverPk = arr<32>("ce8d3ad1ccb633ec7b70c17814a5c76ecd029685050d344745ba05870e587d59");
const ClientMagic kClientMagic = arr<8>("a1a2a3a4a5a6a7a8");
const ClientNonce kNonce = arr<12>("000102030405060708090a0b");
// 29 bytes that start with the message ID 0x1234, the ID the response tests pass to Open.
const Bytes kQuery = hex("123401000001000000000000076578616d706c6503636f6d0000010001");
// The two times are 86400 seconds apart, so the certificate is valid for one day.
constexpr std::uint32_t kTsStart = 1700000000, kTsEnd = 1700086400;

// The certificate vector, signed with the provider seed 32 x 03.
Bytes vectorCert()
{
    // 124 bytes: an 8-byte header, a 64-byte signature, the 32-byte resolver key, the 8-byte
    // client magic, then serial, start and end as big-endian 32-bit numbers. For example, 6553f100
    // is 1700000000, the value of kTsStart.
    return hex("444e534300020000"
               "9e9f4ce49eb6cd969480e79b9c728efa00315ff0536c991d727729c6d621df74"
               "25098959711dee3ae5ba5c6de868ba2c49d6e98a675effad6dbde94f92ad940c"
               "ce8d3ad1ccb633ec7b70c17814a5c76ecd029685050d344745ba05870e587d59"
               "a1a2a3a4a5a6a7a8"
               "00000001"
               "6553f100"
               "65554280");
}

// A certificate with chosen fields, signed by the vector's provider key.
Bytes signedCert(std::uint16_t es, std::uint32_t serial, std::uint32_t start, std::uint32_t end,
                 const Key32& resolverPk = kResolverPk, const Bytes& extension = {})
{
    Bytes cert = {'D', 'N', 'S', 'C', static_cast<std::uint8_t>(es >> 8), static_cast<std::uint8_t>(es), 0, 0};
    // Growing from 8 to 72 bytes leaves 64 zero bytes for the signature, which can only be filled
    // in once the fields after it are in place.
    cert.resize(72);
    cert.insert(cert.end(), resolverPk.begin(), resolverPk.end());
    cert.insert(cert.end(), kClientMagic.begin(), kClientMagic.end());
    // Each number is written high byte first, so serial 1 becomes 00 00 00 01.
    for (std::uint32_t v : {serial, start, end})
        for (int shift = 24; shift >= 0; shift -= 8) cert.push_back(static_cast<std::uint8_t>(v >> shift));
    cert.insert(cert.end(), extension.begin(), extension.end());
    std::array<std::uint8_t, 32> seed{};
    seed.fill(3);
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    // The signature covers everything from offset 72 to the end, extension included, so this has
    // to follow the last append. The 8 header bytes lie outside it.
    crypto_sign_detached(cert.data() + 8, nullptr, cert.data() + 72, cert.size() - 72, sk.data());
    sodium_memzero(sk.data(), sk.size());
    return cert;
}

class CryptoTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test of this fixture goes
    // on without an initialised libsodium.
    void SetUp() override { ASSERT_TRUE(InitSodium()); }
};

// ---- Certificates -----------------------------------------------------------------------------

TEST_F(CryptoTest, CertificateVectorVerifiesAndIsReproduced)
{
    // Ed25519 signing is deterministic, so building the certificate again from the same seed and
    // fields must give the vector byte for byte, signature included.
    EXPECT_EQ(signedCert(2, 1, kTsStart, kTsEnd), vectorCert());
    auto cert = ParseCertificate(vectorCert(), kProviderPk, kTsStart);
    ASSERT_TRUE(cert) << cert.GetError().Text();
    EXPECT_EQ(cert->esVersion, 2);
    EXPECT_EQ(cert->resolverPk, kResolverPk);
    EXPECT_EQ(cert->clientMagic, kClientMagic);
    EXPECT_EQ(cert->serial, 1U);
    EXPECT_EQ(cert->tsEnd, kTsEnd);
    // Both ends of the validity period are inclusive: exactly kTsStart and kTsEnd are accepted,
    // and one second outside either is refused.
    EXPECT_TRUE(ParseCertificate(vectorCert(), kProviderPk, kTsEnd));
    EXPECT_FALSE(ParseCertificate(vectorCert(), kProviderPk, kTsEnd + 1));
    EXPECT_FALSE(ParseCertificate(vectorCert(), kProviderPk, kTsStart - 1));
}

TEST_F(CryptoTest, EverySignedBitCounts)
{
    Bytes withExtension = signedCert(2, 1, kTsStart, kTsEnd, kResolverPk, {0xAA, 0xBB});
    ASSERT_TRUE(ParseCertificate(withExtension, kProviderPk, kTsStart));
    // Starting at offset 8 covers the signature itself, the signed fields and the two extension
    // bytes at the end. One flipped bit in any of these bytes must be enough for a refusal.
    for (std::size_t i = 8; i < withExtension.size(); ++i) {
        Bytes damaged = withExtension;
        damaged[i] ^= 0x01;
        EXPECT_FALSE(ParseCertificate(damaged, kProviderPk, kTsStart)) << "byte " << i;
    }
    // Bytes 6..7 (minor version) are not signed and not checked.
    Bytes minor = vectorCert();
    minor[7] = 9;
    EXPECT_TRUE(ParseCertificate(minor, kProviderPk, kTsStart));
}

TEST_F(CryptoTest, CertificateRejects)
{
    Bytes shortCert = vectorCert();
    shortCert.pop_back();
    EXPECT_FALSE(ParseCertificate(shortCert, kProviderPk, kTsStart));
    Bytes magic = vectorCert();
    magic[0] = 'X';
    EXPECT_FALSE(ParseCertificate(magic, kProviderPk, kTsStart));
    // This certificate and the next are correctly signed, so the refusal comes from their fields:
    // version 3 is not supported, and an end equal to the start is no valid period, even at that
    // very second.
    EXPECT_FALSE(ParseCertificate(signedCert(3, 1, kTsStart, kTsEnd), kProviderPk, kTsStart));
    EXPECT_FALSE(ParseCertificate(signedCert(2, 1, kTsStart, kTsStart), kProviderPk, kTsStart));
    Key32 otherProvider = kProviderPk;
    otherProvider[0] ^= 1;
    EXPECT_FALSE(ParseCertificate(vectorCert(), otherProvider, kTsStart));
}

TEST_F(CryptoTest, TxtStringsJoinWithinOneRecordOnly)
{
    const Bytes cert = vectorCert();
    for (std::size_t cuts : {1U, 2U, 3U}) {
        Bytes rdata;
        // The extra 1 keeps the number of strings equal to cuts. With 124 bytes and 3 cuts, part
        // is 42 and the strings hold 42, 42 and 40 bytes; a part of 41 would leave a fourth string
        // of one byte.
        const std::size_t part = cert.size() / cuts + 1;
        for (std::size_t pos = 0; pos < cert.size(); pos += part) {
            const std::size_t n = std::min(part, cert.size() - pos);
            rdata.push_back(static_cast<std::uint8_t>(n));
            rdata.insert(rdata.end(), cert.begin() + static_cast<std::ptrdiff_t>(pos),
                         cert.begin() + static_cast<std::ptrdiff_t>(pos + n));
        }
        EXPECT_EQ(CertificateFromTxt(rdata), cert) << cuts << " strings";
    }
    // The length byte promises 5 bytes but only 2 follow, so there is no certificate to return.
    EXPECT_FALSE(CertificateFromTxt(Bytes{5, 1, 2}));
}

// A TXT reply to a certificate query carrying each certificate as its own record, split in two strings.
Bytes certReply(const Bytes& query, const std::vector<Bytes>& certs)
{
    // Reusing the query keeps its ID and question. The changed bytes set the response flags, the
    // answer count and a zero additional count, which must agree with the records cut off and
    // added below.
    Bytes reply = query;
    reply[2] = 0x81;
    reply[3] = 0x80;
    reply[7] = static_cast<std::uint8_t>(certs.size());
    reply[11] = 0;
    reply.resize(reply.size() - 11);  // drop the query's OPT record
    for (const Bytes& cert : certs) {
        // The owner name is a compression pointer to offset 12, where the question's name begins.
        // Then come type 16 (TXT), class 1 and a TTL of 60.
        const Bytes head = {0xC0, 12, 0, 16, 0, 1, 0, 0, 0, 60};
        reply.insert(reply.end(), head.begin(), head.end());
        // Two length bytes are added to the certificate, so 124 bytes give a record length of 126
        // with strings of 100 and 24. The split needs a certificate of 100 to 355 bytes, since a
        // string's length is a single byte.
        const std::size_t rdlen = cert.size() + 2;
        reply.push_back(static_cast<std::uint8_t>(rdlen >> 8));
        reply.push_back(static_cast<std::uint8_t>(rdlen));
        reply.push_back(100);
        reply.insert(reply.end(), cert.begin(), cert.begin() + 100);
        reply.push_back(static_cast<std::uint8_t>(cert.size() - 100));
        reply.insert(reply.end(), cert.begin() + 100, cert.end());
    }
    return reply;
}

TEST_F(CryptoTest, CertificatesFromReplyChecksTheReply)
{
    const Bytes query = *dns::BuildQuery(0x4242, "2.dnscrypt-cert.velnor.test", dns::kTypeTXT, std::uint16_t{4096});
    const Bytes reply = certReply(query, {vectorCert(), signedCert(1, 2, kTsStart, kTsEnd)});
    auto certs = CertificatesFromReply(reply, query);
    ASSERT_TRUE(certs) << certs.GetError().Text();
    ASSERT_EQ(certs->size(), 2U);
    EXPECT_EQ((*certs)[0], vectorCert());

    // Each damaged copy breaks one condition: the ID, the response bit, the response code (2 is
    // SERVFAIL) or the question. Byte 13 is the first character of the name, so "2.dnscrypt-cert"
    // becomes "3.dnscrypt-cert".
    Bytes wrongId = reply;
    wrongId[1] ^= 1;
    Bytes notResponse = reply;
    notResponse[2] &= 0x7F;
    Bytes servfail = reply;
    servfail[3] = 0x82;
    Bytes otherName = reply;
    otherName[13] = '3';
    for (const Bytes& bad : {wrongId, notResponse, servfail, otherName})
        EXPECT_FALSE(CertificatesFromReply(bad, query));
}

struct Offered {
    std::uint16_t es;
    std::uint32_t serial;
    std::uint32_t end;
};

TEST_F(CryptoTest, SelectionPrefersHighestValidSerialThenEs2)
{
    auto pick = [](std::initializer_list<Offered> offered) {
        std::vector<Bytes> certs;
        for (const auto& o : offered) certs.push_back(signedCert(o.es, o.serial, kTsStart, o.end));
        // Selection runs 100 seconds into the period, so an offer ending at kTsStart + 50 has
        // expired. That is why serial 5 beats serial 7 in the first case.
        return SelectCertificate(certs, kProviderPk, kTsStart + 100);
    };
    auto expired = pick({{2, 5, kTsEnd}, {2, 7, kTsStart + 50}});
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->serial, 5U);
    // The same tie is offered in both orders, so the result must come from the version and not
    // from the position in the list.
    for (auto order : {std::initializer_list<Offered>{{1, 4, kTsEnd}, {2, 4, kTsEnd}},
                       std::initializer_list<Offered>{{2, 4, kTsEnd}, {1, 4, kTsEnd}}}) {
        auto tie = pick(order);
        ASSERT_TRUE(tie);
        EXPECT_EQ(tie->esVersion, 2);
    }
    // Serial 9 is higher, but its version 3 is unknown, so the usable version 1 certificate with
    // serial 2 is chosen.
    auto unknownSkipped = pick({{3, 9, kTsEnd}, {1, 2, kTsEnd}});
    ASSERT_TRUE(unknownSkipped);
    EXPECT_EQ(unknownSkipped->esVersion, 1);
    EXPECT_FALSE(pick({{3, 9, kTsEnd}, {2, 7, kTsStart + 50}}));
    EXPECT_FALSE(SelectCertificate({}, kProviderPk, kTsStart));
    // A low-order resolver key makes the certificate unusable.
    EXPECT_FALSE(SelectCertificate({signedCert(2, 1, kTsStart, kTsEnd, Key32{})}, kProviderPk, kTsStart));
}

// ---- Queries and responses --------------------------------------------------------------------

std::shared_ptr<const Session> vectorSession(std::uint16_t es)
{
    // The certificate is filled in directly, without parsing or signature check, with only the
    // fields the vectors need. Passing the client's secret key fixes the shared key; the result is
    // dereferenced at once, so Create has to succeed.
    Certificate cert;
    cert.esVersion = es;
    cert.resolverPk = kResolverPk;
    cert.clientMagic = kClientMagic;
    Key32 clientSk{};
    clientSk.fill(1);
    return *Session::Create(cert, &clientSk);
}

struct QueryVector {
    std::uint16_t es;
    const char* sharedKey;
    const char* mac;
    const char* sha;
};

class QueryVectors : public ::testing::TestWithParam<QueryVector> {};

TEST_P(QueryVectors, SealIsByteExact)
{
    const auto& v = GetParam();
    const auto session = vectorSession(v.es);
    // The client's public key is the same for both versions because only its secret key determines
    // it. The shared key differs, as each version derives it with its own box construction.
    EXPECT_EQ(toHex(session->ClientPk()), "a4e09292b651c278b9772c569f5fa9bb13d906b46ab68c9df9dc2b4409f8a209");
    EXPECT_EQ(toHex(std::span<const std::uint8_t>(session->SharedKey(), 32)), v.sharedKey);
    // The 29-byte query is padded to 256 bytes. In front of it go 8 bytes of client magic, 32 of
    // client key, 12 of nonce and 16 of MAC, 324 in total, which puts the MAC at offset 52.
    const Bytes packet = session->Seal(kQuery, kNonce, UdpPaddedLength(kQuery.size(), kMinQueryLen));
    ASSERT_EQ(packet.size(), 324U);
    EXPECT_EQ(toHex(std::span(packet).subspan(52, 16)), v.mac);
    EXPECT_EQ(sha256(packet), v.sha);
}

INSTANTIATE_TEST_SUITE_P(
    EsVersions, QueryVectors,
    ::testing::Values(QueryVector{2, "5c473e682845f716fcefb486fbdcf9a87cd79af7db438e2a7d218c82e2741c01",
                                  "2126a98bbc1117880b3a5d7d987f4f79",
                                  "d6f9533a7b45647a304013b25d20ad8c88f851205b2f05fc223568892e618f34"},
                      QueryVector{1, "18a99320f3488fa18a04239715d8ee738065e65c3d4b2898522d6c3d4ead588c",
                                  "f812a764b71ad7a4b8e5e136ac38131d",
                                  "7fb50dd120049a8bdc4649553acf630f9aee01a37c2205ea6417201d43030014"}),
    [](const auto& info) { return "Es" + std::to_string(info.param.es); });

// A response as the resolver would build it: magic | client nonce | resolver nonce | box(padded).
Bytes respond(std::uint16_t es, const Bytes& message, const ClientNonce& clientNonce, std::size_t padLen)
{
    // This secret belongs to kResolverPk. Combined with the client's public key it gives the same
    // shared key that the session derives from the opposite halves, so Open can decrypt the
    // packet.
    Key32 resolverSk{};
    resolverSk.fill(2);
    const Key32 clientPk = arr<32>("a4e09292b651c278b9772c569f5fa9bb13d906b46ab68c9df9dc2b4409f8a209");
    std::array<std::uint8_t, 32> k{};
    const int rc = es == 1 ? crypto_box_beforenm(k.data(), clientPk.data(), resolverSk.data())
                           : crypto_box_curve25519xchacha20poly1305_beforenm(k.data(), clientPk.data(), resolverSk.data());
    EXPECT_EQ(rc, 0);
    std::array<std::uint8_t, 24> nonce{};
    // The whole nonce is filled first and the client's 12 bytes are copied over the front, leaving
    // the last 12 as the resolver's part.
    nonce.fill(0x5A);  // resolver half
    std::copy(clientNonce.begin(), clientNonce.end(), nonce.begin());
    const Bytes padded = Pad(message, message.size() + padLen);
    Bytes packet = {0x72, 0x36, 0x66, 0x6e, 0x76, 0x57, 0x6a, 0x38};
    packet.insert(packet.end(), nonce.begin(), nonce.end());
    // The box starts at offset 32, after 8 bytes of magic and 24 of nonce, and needs room for the
    // MAC as well as the padded text.
    packet.resize(packet.size() + crypto_box_MACBYTES + padded.size());
    if (es == 1)
        crypto_box_easy_afternm(packet.data() + 32, padded.data(), padded.size(), nonce.data(), k.data());
    else
        crypto_box_curve25519xchacha20poly1305_easy_afternm(packet.data() + 32, padded.data(), padded.size(),
                                                             nonce.data(), k.data());
    return packet;
}

Bytes answerMessage()
{
    // The query with response flags set: the ID and question stay as sent, and no answer records
    // are added.
    Bytes m = kQuery;
    m[2] = 0x81;
    m[3] = 0x80;
    return m;
}

class Responses : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(Responses, OpenAcceptsOnlyTheMatchingReply)
{
    const std::uint16_t es = GetParam();
    const auto session = vectorSession(es);
    // 29 + 200 is 229 bytes, not a multiple of 64, and the next case has a single padding byte.
    // Open must accept both, so it can't insist on whole blocks.
    const Bytes good = respond(es, answerMessage(), kNonce, 200);
    EXPECT_EQ(session->Open(good, kNonce, 0x1234), answerMessage());
    EXPECT_EQ(session->Open(respond(es, answerMessage(), kNonce, 1), kNonce, 0x1234), answerMessage());

    Bytes badMagic = good;
    badMagic[0] ^= 1;
    ClientNonce otherNonce = kNonce;
    otherNonce[11] ^= 1;
    Bytes flipped = good;
    // The packet is 32 + 16 + 229 = 277 bytes, so this hits offset 247, inside the encrypted
    // padding. Damage there must be noticed too, not just damage to the message.
    flipped[good.size() - 30] ^= 0x10;
    Bytes cut = good;
    cut.pop_back();
    // A correctly encrypted reply to a different query: the nonce in the packet fits its box, so
    // only comparing it with the expected nonce can reject it.
    const Bytes staleNonce = respond(es, answerMessage(), otherNonce, 64);
    const Bytes oversize = respond(es, answerMessage(), kNonce, kMaxPacket);
    // 11 bytes is one less than a DNS header.
    const Bytes tooShort = respond(es, Bytes(11, 0), kNonce, 1);
    for (const Bytes& bad : {badMagic, flipped, cut, staleNonce, oversize, tooShort})
        EXPECT_FALSE(session->Open(bad, kNonce, 0x1234));
    EXPECT_FALSE(session->Open(good, kNonce, 0x1235));
    // The packet is intact, but a session of the other version has a different shared key and
    // cipher.
    EXPECT_FALSE(vectorSession(es == 1 ? 2 : 1)->Open(good, kNonce, 0x1234));
}

INSTANTIATE_TEST_SUITE_P(EsVersions, Responses, ::testing::Values(1, 2),
                         [](const auto& info) { return "Es" + std::to_string(info.param); });

TEST(Padding, UdpLengthsAndLayout)
{
    for (std::size_t len = 0; len <= 600; ++len) {
        const std::size_t p = UdpPaddedLength(len, kMinQueryLen);
        ASSERT_EQ(p % 64, 0U);
        ASSERT_GE(p, kMinQueryLen);
        // Strictly greater, because the 0x80 marker always takes one byte. The message is filled
        // with 0xFF so that it can't be mistaken for the marker or the zeros behind it.
        ASSERT_GT(p, len);
        const Bytes padded = Pad(Bytes(len, 0xFF), p);
        ASSERT_EQ(padded[len], 0x80);
        ASSERT_TRUE(std::all_of(padded.begin() + static_cast<std::ptrdiff_t>(len) + 1, padded.end(),
                                [](std::uint8_t b) { return b == 0; }));
        ASSERT_EQ(Unpad(padded)->size(), len);
    }
    EXPECT_EQ(UdpPaddedLength(29, 256), 256U);
    EXPECT_EQ(UdpPaddedLength(255, 256), 256U);
    // 255 bytes plus the marker fill 256 exactly, but a 256-byte message has no room left for it
    // and moves up one block to 320.
    EXPECT_EQ(UdpPaddedLength(256, 256), 320U);
    EXPECT_EQ(UdpPaddedLength(319, 256), 320U);
    EXPECT_EQ(UdpPaddedLength(320, 256), 384U);
}

TEST(Padding, TcpChoicesStayWithinOneTo256)
{
    // The second argument adds blocks of 64: 56 bytes need 8 to reach 64, and three more blocks
    // make that 200. A length of 64 needs a whole block for its marker, so three more reach the
    // upper bound of 256.
    EXPECT_EQ(TcpPaddedLength(56, 0) - 56, 8U);
    EXPECT_EQ(TcpPaddedLength(56, 3) - 56, 200U);
    EXPECT_EQ(TcpPaddedLength(64, 3) - 64, 256U);
    EXPECT_EQ(TcpPaddedLength(63, 0) - 63, 1U);
    for (std::size_t len : {0U, 56U, 63U, 64U, 300U}) {
        for (std::size_t k = 0; k <= TcpExtraBlocksLimit(len); ++k) {
            const std::size_t pad = TcpPaddedLength(len, k) - len;
            EXPECT_GE(pad, 1U);
            EXPECT_LE(pad, 256U);
            EXPECT_EQ(TcpPaddedLength(len, k) % 64, 0U);
        }
    }
}

TEST(Padding, UnpadRejectsBadPadding)
{
    const Bytes msg = {1, 2, 3};
    EXPECT_EQ(Unpad(Bytes{1, 2, 3, 0x80})->size(), 3U);
    // One marker and 199 zeros make 200 bytes of padding, so Unpad has to look back further than
    // one 64-byte block.
    Bytes long200 = msg;
    long200.push_back(0x80);
    long200.resize(long200.size() + 199, 0);
    EXPECT_EQ(Unpad(long200)->size(), 3U);
    // Refused in turn: zeros with no marker, a byte that is nearly the marker, a nonzero byte
    // after the marker, and empty input.
    EXPECT_FALSE(Unpad(Bytes(10, 0)));
    EXPECT_FALSE(Unpad(Bytes{1, 0x81, 0}));
    EXPECT_FALSE(Unpad(Bytes{1, 0x80, 1}));
    EXPECT_FALSE(Unpad(Bytes{}));
}

TEST_F(CryptoTest, NoncesDoNotRepeat)
{
    std::set<ClientNonce> seen;
    // Inserting a value that is already in the set returns false. For random 12-byte nonces, a
    // chance repeat among 1000 is negligibly unlikely.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(RandomNonce()).second);
}

}  // namespace
}  // namespace velnord::dnscrypt
