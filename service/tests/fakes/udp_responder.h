#pragma once
// A plain-UDP DNS server on loopback for tests: a thread answers each datagram through a handler
// that returns the datagrams to send back (none, one or several, also for earlier queries).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dns/message.h"

namespace velnord::testing {

using Bytes = std::vector<std::uint8_t>;

struct Outgoing {
    Bytes bytes;
    sockaddr_storage to{};
    socklen_t toLength = 0;
};

class UdpResponder {
public:
    // handler(query, sender, sendersLength) → datagrams to send, each with its destination.
    using Handler = std::function<std::vector<Outgoing>(const Bytes& query, const sockaddr_storage& from, socklen_t fromLength)>;

    // Binds `address` (IPv4 or IPv6 text) on `port` (0: any free port).
    UdpResponder(const std::string& address, std::uint16_t port, Handler handler) : m_handler(std::move(handler))
    {
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (address.find(':') != std::string::npos) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
            len = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            inet_pton(AF_INET, address.c_str(), &a->sin_addr);
            len = sizeof(sockaddr_in);
        }
        m_fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0)
            throw std::runtime_error("bind " + address + ":" + std::to_string(port));
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&ss), &len);
        m_port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~UdpResponder()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

    std::uint16_t Port() const { return m_port; }
    int Received() const { return m_received.load(); }
    std::vector<Bytes> Queries() const
    {
        std::lock_guard lock(m_mutex);
        return m_queries;
    }

    // One reply to the sender.
    static std::vector<Outgoing> To(const sockaddr_storage& from, socklen_t len, Bytes bytes)
    {
        return {Outgoing{std::move(bytes), from, len}};
    }

private:
    void serve()
    {
        // Polls in short steps so that the destructor ends the thread within 50 ms.
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            Bytes buffer(65536);
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            const auto n = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            buffer.resize(static_cast<std::size_t>(n));
            {
                std::lock_guard lock(m_mutex);
                m_queries.push_back(buffer);
            }
            ++m_received;
            for (const auto& out : m_handler(buffer, from, len))
                ::sendto(m_fd, out.bytes.data(), out.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&out.to),
                         out.toLength);
        }
    }

    Handler m_handler;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_received{0};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_queries;
    std::thread m_thread;
};

// A reply to `query` (one question) with one A record for `address`, or with one TXT record of
// `txtBytes` bytes when txtBytes > 0. The question section is copied; other sections are dropped.
inline Bytes AnswerTo(const Bytes& query, const std::string& address = "192.0.2.7", std::size_t txtBytes = 0)
{
    const auto view = dns::Parse(query);
    if (!view || view->header.qdcount != 1) return {};
    const std::size_t questionEnd = view->records.empty() ? view->end : view->records.front().offset;
    Bytes reply(query.begin(), query.begin() + static_cast<std::ptrdiff_t>(questionEnd));
    reply[2] = static_cast<std::uint8_t>(reply[2] | 0x80);  // QR
    reply[3] = 0x80;                                         // RA, NOERROR
    reply[6] = 0, reply[7] = 1;                              // one answer
    for (int i = 8; i < 12; ++i) reply[i] = 0;
    const auto put16 = [&reply](std::size_t v) {
        reply.push_back(static_cast<std::uint8_t>(v >> 8));
        reply.push_back(static_cast<std::uint8_t>(v));
    };
    put16(0xC00C);
    if (txtBytes == 0) {
        put16(dns::kTypeA), put16(dns::kClassIN), put16(0), put16(60), put16(4);
        in_addr a{};
        inet_pton(AF_INET, address.c_str(), &a);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&a);
        reply.insert(reply.end(), b, b + 4);
    } else {
        // Strings of at most 255 bytes, each behind its length byte.
        Bytes rdata;
        while (rdata.size() < txtBytes) {
            const std::size_t chunk = std::min<std::size_t>(255, txtBytes - rdata.size());
            rdata.push_back(static_cast<std::uint8_t>(chunk));
            rdata.insert(rdata.end(), chunk, 'x');
        }
        put16(dns::kTypeTXT), put16(dns::kClassIN), put16(0), put16(60), put16(rdata.size());
        reply.insert(reply.end(), rdata.begin(), rdata.end());
    }
    return reply;
}

// A reply to `query` with `count` TXT records of `textBytes` bytes each (TTL `ttl`), and an OPT
// record (UDP size 4096) when `withOpt`: 40 records of 110 bytes make a 4.5 KB answer.
inline Bytes TxtAnswer(const Bytes& query, std::size_t count, std::size_t textBytes = 110, bool withOpt = true,
                       std::uint32_t ttl = 60)
{
    auto reply = AnswerTo(query, "", textBytes);
    if (reply.empty()) return reply;
    const auto view = dns::Parse(reply);
    const Bytes record(reply.begin() + static_cast<std::ptrdiff_t>(view->records.front().offset), reply.end());
    reply.resize(view->records.front().offset);
    for (std::size_t i = 0; i < count; ++i) {
        Bytes copy = record;
        copy[6] = static_cast<std::uint8_t>(ttl >> 24), copy[7] = static_cast<std::uint8_t>(ttl >> 16);
        copy[8] = static_cast<std::uint8_t>(ttl >> 8), copy[9] = static_cast<std::uint8_t>(ttl);
        copy[13] = static_cast<std::uint8_t>('a' + i % 26); // records differ
        reply.insert(reply.end(), copy.begin(), copy.end());
    }
    reply[6] = static_cast<std::uint8_t>(count >> 8), reply[7] = static_cast<std::uint8_t>(count);
    if (withOpt) {
        reply[11] = 1;
        reply.insert(reply.end(), {0, 0, dns::kTypeOPT, 0x10, 0x00, 0, 0, 0, 0, 0, 0});
    }
    return reply;
}

inline Bytes Query(std::uint16_t id, const std::string& name, std::uint16_t type = dns::kTypeA)
{
    auto q = dns::BuildQuery(id, name, type, std::nullopt);
    if (!q) throw std::runtime_error("build query " + name + ": " + q.GetError().Text());
    return *q;
}

}  // namespace velnord::testing
