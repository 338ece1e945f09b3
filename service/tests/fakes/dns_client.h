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

    void Send(const std::vector<std::uint8_t>& datagram) const
    {
        (void)::send(m_fd, datagram.data(), datagram.size(), 0);
    }

    // The next datagram, or nothing after `timeout`.
    std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds timeout) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        std::vector<std::uint8_t> buffer(65536);
        const auto n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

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

}  // namespace velnord::testing
