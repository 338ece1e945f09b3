/*
 * Two small blocking clients that let a test talk to a DNS server on loopback; they carry raw
 * bytes and neither build nor check DNS messages. The UDP client throws when its socket cannot be
 * set up, while the TCP client only records a failed connect, so a test should ask Connected()
 * before it sends. TCP replies are read through readAll against a fixed deadline, so data that
 * trickles in cannot stretch the wait.
 */
#pragma once
// A plain UDP DNS client for tests: sends one datagram and waits a bounded time for a reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velnord::testing {

class DnsClient {
public:
    // Connects a new socket on 127.0.0.1 to 127.0.0.1:port.
    explicit DnsClient(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        // Connecting a UDP socket sends nothing, so success does not show that a server listens.
        // It fixes the peer: send needs no address, and only datagrams from that address and port
        // are received.
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port));
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_localPort = ntohs(a.sin_port);
    }
    ~DnsClient() { ::close(m_fd); }
    DnsClient(const DnsClient&) = delete;
    DnsClient& operator=(const DnsClient&) = delete;

    std::uint16_t LocalPort() const { return m_localPort; }
    std::string LocalAddress() const { return "127.0.0.1:" + std::to_string(m_localPort); }

    // A failed send is not reported; the test sees it as a reply that does not come.
    void Send(const std::vector<std::uint8_t>& datagram) const
    {
        (void)::send(m_fd, datagram.data(), datagram.size(), 0);
    }

    // The next datagram, or nothing after `timeout`.
    std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        // Larger than any UDP payload over IPv4, so no datagram is cut short. An empty datagram
        // gives an empty vector, not nullopt.
        std::vector<std::uint8_t> buffer(65536);
        const auto n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

    // Returns the next datagram whatever it holds; its ID is not compared with the query's.
    std::optional<std::vector<std::uint8_t>> Exchange(const std::vector<std::uint8_t>& query,
                                                      std::chrono::milliseconds timeout) const
    {
        Send(query);
        return Receive(timeout);
    }

private:
    int m_fd = -1;
    std::uint16_t m_localPort = 0;
};

// A DNS-over-TCP client for tests (two-byte length framing), every wait bounded.
class TcpDnsClient {
public:
    // Connects to 127.0.0.1:port; Connected() tells whether it worked.
    explicit TcpDnsClient(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TcpDnsClient()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    TcpDnsClient(const TcpDnsClient&) = delete;
    TcpDnsClient& operator=(const TcpDnsClient&) = delete;

    bool Connected() const { return m_connected; }

    bool SendRaw(const std::vector<std::uint8_t>& bytes) const
    {
        // MSG_NOSIGNAL makes a write to a closed connection return false instead of raising
        // SIGPIPE, which would end the test program. A partial write also counts as failure.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    bool SendFrame(const std::vector<std::uint8_t>& message) const
    {
        // High byte first: 300 bytes give 1 and 44. Two bytes hold at most 65535, so a message
        // must not be longer.
        std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(message.size() >> 8),
                                        static_cast<std::uint8_t>(message.size())};
        frame.insert(frame.end(), message.begin(), message.end());
        return SendRaw(frame);
    }

    // The next framed message, or nothing after `timeout` or at the end of the connection.
    std::optional<std::vector<std::uint8_t>> ReceiveFrame(std::chrono::milliseconds timeout) const
    {
        // One deadline covers prefix and body. After a timeout inside a frame the bytes already
        // read are gone, so the next read would not start at a frame boundary.
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::uint8_t length[2];
        if (!readAll(length, 2, end)) return std::nullopt;
        // Bytes 1 and 44 give 256 + 44 = 300. A length of 0 gives an empty message, as readAll
        // then succeeds without reading.
        std::vector<std::uint8_t> message(std::size_t{length[0]} << 8 | length[1]);
        if (!readAll(message.data(), message.size(), end)) return std::nullopt;
        return message;
    }

    std::optional<std::vector<std::uint8_t>> Exchange(const std::vector<std::uint8_t>& query,
                                                      std::chrono::milliseconds timeout) const
    {
        if (!SendFrame(query)) return std::nullopt;
        return ReceiveFrame(timeout);
    }

    // True when the peer closed the connection within `timeout`.
    bool ClosedByPeer(std::chrono::milliseconds timeout) const
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // Checked before poll, which takes a negative timeout as no limit.
            if (left.count() <= 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            std::uint8_t byte;
            const auto n = ::recv(m_fd, &byte, 1, 0);
            // 0 is an orderly close and -1 an error such as a reset; both count as closed. Data
            // that arrives first is read and dropped.
            if (n <= 0) return true;
        }
    }

private:
    bool readAll(std::uint8_t* out, std::size_t size, std::chrono::steady_clock::time_point end) const
    {
        std::size_t got = 0;
        // TCP keeps no message boundaries: 300 bytes may come as 100 and then 200, so each pass
        // asks for the rest with the time still left.
        while (got < size) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            const auto n = ::recv(m_fd, out + got, size - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
};

}  // namespace velnord::testing
