// CPU cost of the DNSCrypt work of one filtered query without the network: sealing a typical
// prepared query (UDP padding to 256 bytes) and opening a typical reply, per es-version.
// Run: velnor_dnscrypt_bench

#include <benchmark/benchmark.h>

#include <sodium.h>

#include "dns/message.h"
#include "dnscrypt/crypto.h"

namespace {

using namespace velnord;
using Bytes = std::vector<std::uint8_t>;

// The resolver's secret key goes out through `resolverSk`, because Open must encrypt a reply as
// the resolver would; Seal only needs the session.
std::shared_ptr<const dnscrypt::Session> session(std::uint16_t es, dnscrypt::Key32& resolverSk)
{
    dnscrypt::Certificate cert;
    cert.esVersion = es;
    crypto_box_keypair(cert.resolverPk.data(), resolverSk.data());
    cert.clientMagic = {1, 2, 3, 4, 5, 6, 7, 8};
    return *dnscrypt::Session::Create(cert);
}

Bytes preparedQuery()
{
    const Bytes q = *dns::BuildQuery(0x1234, "www.example.com", dns::kTypeA, std::uint16_t{1232});
    return *dns::PrepareFilteredQuery(q, 5, std::uint8_t{12});
}

void Seal(benchmark::State& state)
{
    dnscrypt::InitSodium();
    dnscrypt::Key32 sk{};
    const auto s = session(static_cast<std::uint16_t>(state.range(0)), sk);
    const Bytes query = preparedQuery();
    for (auto _ : state) {
        // A fresh nonce per iteration is part of the timed work, as each real query needs its own;
        // the Nonce benchmark shows that share alone.
        const auto nonce = dnscrypt::RandomNonce();
        benchmark::DoNotOptimize(s->Seal(query, nonce, dnscrypt::UdpPaddedLength(query.size(), 256)));
    }
}

// A reply the resolver would send to `query`: an A answer, padded to a multiple of 64.
void Open(benchmark::State& state)
{
    dnscrypt::InitSodium();
    const auto es = static_cast<std::uint16_t>(state.range(0));
    dnscrypt::Key32 sk{};
    const auto s = session(es, sk);
    Bytes answer = preparedQuery();
    // Byte 2 of a DNS header starts with the QR bit, so 0x80 turns the query into a response that
    // keeps the ID 0x1234 passed to `Open` below.
    answer[2] |= 0x80;
    const auto nonce = dnscrypt::RandomNonce();
    std::array<std::uint8_t, 32> k{};
    // The client's public key with the resolver's secret key gives the same shared key the client
    // derives from the opposite halves. The construction must follow `es`, or the session could
    // not decrypt the packet.
    const int rc = es == 1 ? crypto_box_beforenm(k.data(), s->ClientPk().data(), sk.data())
                           : crypto_box_curve25519xchacha20poly1305_beforenm(k.data(), s->ClientPk().data(), sk.data());
    if (rc != 0) state.SkipWithError("beforenm");
    // Adding 64 before the division makes the result strictly larger than the answer, so there is
    // room for padding even on an exact multiple: 100 bytes become 128, and 128 become 192.
    const Bytes padded = dnscrypt::Pad(answer, (answer.size() + 64) / 64 * 64);
    std::array<std::uint8_t, 24> full{};
    std::copy(nonce.begin(), nonce.end(), full.begin());
    // The client's nonce stays in front of this byte; setting it makes the resolver's half differ
    // from zero.
    full[12] = 1;
    Bytes packet = {0x72, 0x36, 0x66, 0x6e, 0x76, 0x57, 0x6a, 0x38};
    packet.insert(packet.end(), full.begin(), full.end());
    // Eight leading bytes and the 24-byte nonce put the box at offset 32. The extra 16 bytes hold
    // the authentication tag that the easy functions write along with the ciphertext.
    packet.resize(packet.size() + 16 + padded.size());
    if (es == 1)
        crypto_box_easy_afternm(packet.data() + 32, padded.data(), padded.size(), full.data(), k.data());
    else
        crypto_box_curve25519xchacha20poly1305_easy_afternm(packet.data() + 32, padded.data(), padded.size(), full.data(), k.data());
    // One untimed trial proves the packet opens; after SkipWithError the loop below runs no
    // iterations, so a failing path is never measured.
    if (!s->Open(packet, nonce, 0x1234)) state.SkipWithError("open failed");
    for (auto _ : state) benchmark::DoNotOptimize(s->Open(packet, nonce, 0x1234));
}

void Nonce(benchmark::State& state)
{
    dnscrypt::InitSodium();
    for (auto _ : state) benchmark::DoNotOptimize(dnscrypt::RandomNonce());
}

}  // namespace

BENCHMARK(Seal)->Arg(1)->Arg(2);
BENCHMARK(Open)->Arg(1)->Arg(2);
BENCHMARK(Nonce);

BENCHMARK_MAIN();
