// Upstream against a scripted DNSCrypt server in the test process (loopback UDP), so that bad
// replies can be sent ahead of the good one.

#include "dnscrypt/upstream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "dns/message.h"
#include "dnscrypt/crypto.h"
#include "dnscrypt/stamp.h"

namespace velnord::dnscrypt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Runs the DNSCrypt client against a UDP server in a second thread of the test process. The server
// signs its own certificate and puts its port and provider key in a stamp, and exchange() uses
// that stamp to run one query on the test thread. The eight bytes below go into the certificate,
// and serve() tells encrypted queries from certificate queries by them. A script decides which
// damaged or good replies follow. Tests change script and refusal while the server thread runs, so
// the first is locked and the second atomic.
const ClientMagic kClientMagic = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};

// What the server sends for each encrypted query, in order.
enum class Reply { WrongNonce, FlippedBit, Short, WrongId, Good };

class FakeServer {
public:
    // The thread starts last, because serve() reads the certificate, the keys and the socket
    // without a lock. Fixed seeds give the same keys in each run.
    explicit FakeServer(std::vector<Reply> script) : m_script(std::move(script))
    {
        InitSodium();
        Key32 seed{};
        seed.fill(3);
        std::array<std::uint8_t, 64> providerSk{};
        crypto_sign_seed_keypair(m_providerPk.data(), providerSk.data(), seed.data());
        m_resolverSk.fill(2);
        crypto_scalarmult_base(m_resolverPk.data(), m_resolverSk.data());
        // Certificate layout: 4 bytes of magic, 2 of cipher version (2 is XChaCha20-Poly1305), 2
        // of minor version, 64 for the signature, then the signed part: 32 of key, 8 of client
        // magic and 12 of serial and times, 124 bytes in all.
        m_cert = {'D', 'N', 'S', 'C', 0, 2, 0, 0};
        m_cert.resize(72);
        m_cert.insert(m_cert.end(), m_resolverPk.begin(), m_resolverPk.end());
        m_cert.insert(m_cert.end(), kClientMagic.begin(), kClientMagic.end());
        const auto now = static_cast<std::uint32_t>(std::time(nullptr));
        // Serial, start and end of validity, each as four bytes, high byte first. The start lies
        // an hour back and the end a day ahead, so the current time is well inside.
        for (std::uint32_t v : {1U, now - 3600, now + 86400})
            for (int shift = 24; shift >= 0; shift -= 8) m_cert.push_back(static_cast<std::uint8_t>(v >> shift));
        // Signs the 52 bytes from offset 72 and fills the gap left at offset 8. The signed part
        // must be complete by now, since a later change would make the signature wrong.
        crypto_sign_detached(m_cert.data() + 8, nullptr, m_cert.data() + 72, m_cert.size() - 72, providerSk.data());

        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port is still 0, so the kernel picks a free one; getsockname reads it back for the
        // stamp.
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // Without this time-out recvfrom would block once the client falls silent, and the join in
        // the destructor would hang.
        timeval tv{0, 50000};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Stamp stamp;
        stamp.host = "127.0.0.1";
        stamp.port = ntohs(addr.sin_port);
        stamp.providerPk = m_providerPk;
        stamp.providerName = "2.dnscrypt-cert.velnor.test";
        m_stamp = EncodeStamp(stamp);
        m_thread = std::thread([this] { serve(); });
    }

    ~FakeServer()
    {
        m_stop = true;
        // Join before close: until then serve() may still be using the socket.
        m_thread.join();
        close(m_fd);
    }

    const std::string& StampText() const { return m_stamp; }
    // Counted before decryption is tried, so a resend counts again and a packet that does not open
    // counts too.
    int EncryptedQueries() const { return m_queries; }
    int CertificateQueries() const { return m_certQueries; }
    // While set, certificate queries are answered REFUSED: every dial fails at once.
    void RefuseCertificates(bool refuse) { m_refuse = refuse; }
    // Takes effect with the next encrypted query that copies the script. An empty script keeps the
    // server silent.
    void SetScript(std::vector<Reply> script)
    {
        std::lock_guard lock(m_scriptMutex);
        m_script = std::move(script);
    }

private:
    void serve()
    {
        // Bounded: the thread ends with the test, at most 50 ms after m_stop.
        while (!m_stop) {
            std::uint8_t buf[4096];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            const Bytes packet(buf, buf + n);
            std::vector<Bytes> replies;
            // Whatever is too short or lacks the magic is handled as a plain DNS query for the
            // certificate.
            if (packet.size() > kQueryOverhead && std::equal(kClientMagic.begin(), kClientMagic.end(), packet.begin()))
                replies = answerEncrypted(packet);
            else
                replies.push_back(certificateReply(packet));
            if (replies.empty()) continue;
            for (const Bytes& r : replies)
                sendto(m_fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    Bytes certificateReply(const Bytes& query)
    {
        ++m_certQueries;
        if (m_refuse) {
            Bytes refused(query.begin(), query.begin() + dns::kHeaderSize);
            // 0x81 is QR with RD. The counts are zeroed below, so the refusal is a header alone,
            // without the question.
            refused[2] = 0x81;
            refused[3] = 0x85; // REFUSED
            std::fill(refused.begin() + 4, refused.end(), 0);
            return refused;
        }
        auto parsed = dns::Parse(query);
        Bytes reply(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(parsed->questions[0].nameOffset));
        // The question ends where the first additional record starts, or at the end of the message
        // if there is none, so an OPT record is not echoed.
        reply.insert(reply.end(), query.begin() + 12, query.begin() + 12 + static_cast<std::ptrdiff_t>(
                                                                           parsed->Additional().empty()
                                                                               ? parsed->end - 12
                                                                               : parsed->Additional()[0].offset - 12));
        reply[2] = 0x81;
        reply[3] = 0x80;
        reply[7] = 1;
        reply[11] = 0;
        // Pointer to the name at offset 12, type TXT, class IN, TTL 60. A TXT string has its own
        // length byte, so the data length is one more than the certificate: 125 and 124.
        const Bytes head = {0xC0, 12, 0, 16, 0, 1, 0, 0, 0, 60, 0, static_cast<std::uint8_t>(m_cert.size() + 1),
                            static_cast<std::uint8_t>(m_cert.size())};
        reply.insert(reply.end(), head.begin(), head.end());
        reply.insert(reply.end(), m_cert.begin(), m_cert.end());
        return reply;
    }

    // Opens the query, builds one answer and returns a sealed copy of it for each script entry. A
    // packet holds the magic in bytes 0 to 7, the client's public key in 8 to 39, its half of the
    // nonce in 40 to 51, and then the box. One that does not open gets no reply.
    std::vector<Bytes> answerEncrypted(const Bytes& packet)
    {
        ++m_queries;
        std::array<std::uint8_t, 32> k{};
        if (crypto_box_curve25519xchacha20poly1305_beforenm(k.data(), packet.data() + 8, m_resolverSk.data()) != 0) return {};
        // The client sends 12 of the 24 nonce bytes; for a query the other 12 are zero.
        std::array<std::uint8_t, 24> nonce{};
        std::copy(packet.begin() + 40, packet.begin() + 52, nonce.begin());
        Bytes plain(packet.size() - 52 - crypto_box_MACBYTES);
        if (crypto_box_curve25519xchacha20poly1305_open_easy_afternm(plain.data(), packet.data() + 52, packet.size() - 52,
                                                                     nonce.data(), k.data()) != 0)
            return {};
        const auto query = Unpad(plain);
        // The reply: the query's header and question, RD copied, one A 192.0.2.1.
        auto parsed = dns::Parse(*query);
        Bytes answer(query->begin(), query->begin() + static_cast<std::ptrdiff_t>(parsed->questions[0].nameOffset));
        std::size_t questionEnd = parsed->Additional().empty() ? parsed->end : parsed->Additional()[0].offset;
        answer.insert(answer.end(), query->begin() + 12, query->begin() + static_cast<std::ptrdiff_t>(questionEnd));
        answer[2] = static_cast<std::uint8_t>(0x80 | (answer[2] & 0x01));
        answer[3] = 0x80;
        answer[7] = 1;
        answer[11] = 0;
        const Bytes a = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 0, 2, 1};
        answer.insert(answer.end(), a.begin(), a.end());

        // The reply's nonce repeats the client's 12 bytes, which tie it to the query, and fills
        // the rest with a fixed byte. Both steps overwrite n, so the caller's value does not
        // matter.
        auto seal = [&](const Bytes& message, std::array<std::uint8_t, 24> n) {
            n.fill(0x5A);
            std::copy(packet.begin() + 40, packet.begin() + 52, n.begin());
            // Rounds up to a multiple of 64 with at least one byte left for padding: 50 becomes
            // 64, and 64 becomes 128.
            const Bytes padded = Pad(message, (message.size() + 64) / 64 * 64);
            Bytes out = {0x72, 0x36, 0x66, 0x6e, 0x76, 0x57, 0x6a, 0x38};
            out.insert(out.end(), n.begin(), n.end());
            // Room for tag and ciphertext, which start at offset 32, after 8 bytes of magic and 24
            // of nonce.
            out.resize(out.size() + crypto_box_MACBYTES + padded.size());
            (void)crypto_box_curve25519xchacha20poly1305_easy_afternm(out.data() + 32, padded.data(), padded.size(),
                                                                       n.data(), k.data());
            return out;
        };
        std::vector<Bytes> out;
        std::vector<Reply> script;
        {
            // Copied so that the lock is not held while replies are sealed.
            std::lock_guard lock(m_scriptMutex);
            script = m_script;
        }
        for (const Reply r : script) {
            Bytes reply = seal(answer, nonce);
            switch (r) {
            // Byte 10 lies in the client's half of the nonce (bytes 8 to 19), so the reply no
            // longer matches the query.
            case Reply::WrongNonce: reply[10] ^= 1; break;
            // Hits the ciphertext: the nonce still matches, but the tag check fails.
            case Reply::FlippedBit: reply[reply.size() - 5] ^= 0x10; break;
            // Leaves 8 bytes after magic and nonce, less than the 16-byte tag.
            case Reply::Short: reply.resize(40); break;
            case Reply::WrongId: {
                // Sealed correctly, so it opens; only the ID inside differs, 0x3332 instead of
                // 0x3333.
                Bytes otherId = answer;
                otherId[1] ^= 1;
                reply = seal(otherId, nonce);
                break;
            }
            case Reply::Good: break;
            }
            out.push_back(std::move(reply));
        }
        return out;
    }

    std::mutex m_scriptMutex;
    std::vector<Reply> m_script;
    std::atomic<bool> m_refuse{false};
    std::atomic<int> m_certQueries{0};
    Key32 m_providerPk{};
    Key32 m_resolverSk{};
    Key32 m_resolverPk{};
    Bytes m_cert;
    int m_fd = -1;
    std::string m_stamp;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

// Runs one exchange to its end on the calling thread. Nothing else runs the io_context, so its
// handlers make progress only during these calls.
Result<Bytes> exchange(Upstream& upstream, asio::io_context& io, const std::string& stamp)
{
    const Bytes query = *dns::BuildQuery(0x3333, "www.example.test", dns::kTypeA, std::uint16_t{1232});
    // Empty until the coroutine ends, which tells an unfinished exchange from one that returned an
    // error.
    std::optional<Result<Bytes>> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await upstream.Exchange(stamp, query); },
                   asio::detached);
    io.restart(); // an earlier exchange may have run the io_context out of work
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!out && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
    if (!out) return Error("did not complete");
    return std::move(*out);
}

TEST(UpstreamFake, BadRepliesAreDroppedAndTheMatchingOneAccepted)
{
    FakeServer server({Reply::WrongNonce, Reply::FlippedBit, Reply::Short, Reply::WrongId, Reply::Good});
    asio::io_context io;
    Upstream upstream(io.get_executor(), 2000ms);
    auto reply = exchange(upstream, io, server.StampText());
    ASSERT_TRUE(reply) << reply.GetError().Text();
    EXPECT_EQ(dns::AnalyzeAnswer(*reply).answer, "192.0.2.1");
    EXPECT_EQ(dns::ParseHeader(*reply)->id, 0x3333);
    EXPECT_EQ(server.EncryptedQueries(), 1);  // answered before the resend at half the time-out
}

TEST(UpstreamFake, OnlyBadRepliesTimeOutAfterOneResend)
{
    FakeServer server({Reply::FlippedBit, Reply::WrongNonce, Reply::WrongId});
    asio::io_context io;
    Upstream upstream(io.get_executor(), 300ms);
    const auto start = std::chrono::steady_clock::now();
    auto reply = exchange(upstream, io, server.StampText());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    // Per send: the flipped and the wrong-ID reply reach the exchange; the wrong nonce does not.
    EXPECT_EQ(reply.GetError().Text(), "udp reply timed out (4 invalid replies dropped)");
    // The first send and one resend, with two counted replies each, make the four in the error
    // text.
    EXPECT_EQ(server.EncryptedQueries(), 2);
    // Bad replies must not end the exchange early: it waits out the full time-out. The upper bound
    // is loose, for slow machines.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
}

// While the resolver refuses every dial, queries do not each dial anew: dials back off (doubling up
// to about 2 s), queries in between fail at once, and the resolver's return is seen within ~2 s.
TEST(UpstreamFake, FailedDialsBackOffAndRecoveryIsQuick)
{
    FakeServer server({Reply::Good});
    server.RefuseCertificates(true);
    asio::io_context io;
    Upstream upstream(io.get_executor(), 300ms);
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    while (std::chrono::steady_clock::now() - start < 1500ms) {
        auto reply = exchange(upstream, io, server.StampText());
        ASSERT_FALSE(reply);
        ASSERT_EQ(reply.GetError().Code(), UpstreamErrc::DialFailed) << reply.GetError().Text();
        ++failures;
        std::this_thread::sleep_for(2ms);
    }
    // Shows that queries between dials fail at once: if each waited out 300 ms, only about five
    // would fit into the 1500 ms.
    EXPECT_GT(failures, 50);
    // 0, 0.1, 0.3, 0.7 and 1.5 s: five dials, not one per query.
    EXPECT_LE(server.CertificateQueries(), 6) << failures << " queries";

    server.RefuseCertificates(false);
    const auto back = std::chrono::steady_clock::now();
    // Starts as an error so that the loop runs at least once.
    Result<Bytes> reply = Error("not tried");
    while (!reply && std::chrono::steady_clock::now() - back < 5s) {
        reply = exchange(upstream, io, server.StampText());
        if (!reply) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(reply) << reply.GetError().Text();
    // The longest pause of about 2 s, plus some room for the dial and the query itself.
    EXPECT_LT(std::chrono::steady_clock::now() - back, 2500ms);
}

// A reply that echoes our nonce but does not open means the resolver changed its key: the next
// query dials again at once (at most once a second), even while the 10 s limit on redials after
// time-outs holds.
TEST(UpstreamFake, AnUndecryptableReplyRedialsAtOnce)
{
    FakeServer server({Reply::Good});
    asio::io_context io;
    Upstream upstream(io.get_executor(), 300ms);
    ASSERT_TRUE(exchange(upstream, io, server.StampText()));
    server.SetScript({}); // silence: the time-out drops the certificate and starts the 10 s limit
    EXPECT_FALSE(exchange(upstream, io, server.StampText()));
    server.SetScript({Reply::Good});
    ASSERT_TRUE(exchange(upstream, io, server.StampText()));
    // One dial for the first exchange and one after the silence.
    EXPECT_EQ(upstream.DialCount(), 2U);

    // The server keeps its key; to the client, a flipped bit looks the same as a reply sealed with
    // another key.
    server.SetScript({Reply::FlippedBit});
    EXPECT_FALSE(exchange(upstream, io, server.StampText()));
    server.SetScript({Reply::Good});
    auto reply = exchange(upstream, io, server.StampText());
    ASSERT_TRUE(reply) << reply.GetError().Text();
    EXPECT_EQ(upstream.DialCount(), 3U);
}

}  // namespace
}  // namespace velnord::dnscrypt
