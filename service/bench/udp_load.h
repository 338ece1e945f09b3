#pragma once
// A closed-loop DNS load for the benchmarks: one UDP client socket on loopback keeps a number of
// queries in flight and measures the answered rate and each answer's latency.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakes/udp_responder.h"

namespace velnord::bench {

struct LoadResult {
    double queriesPerSecond = 0;   // answered queries per second of the whole run
    std::vector<double> latencies; // microseconds, sorted
    int lost = 0;                  // given up after 2 s without any reply

    double Percentile(double p) const
    {
        return latencies.empty() ? 0.0
                                 : latencies[static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1))];
    }
};

// Sends `count` A queries for the names from `nameOf` to 127.0.0.1:`port`, keeping `window` in
// flight. A 2 s silence gives up on everything in flight (counted as lost).
inline LoadResult DriveUdpLoad(std::uint16_t port, int count, int window, const std::function<std::string(int)>& nameOf)
{
    using Clock = std::chrono::steady_clock;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::map<std::uint16_t, Clock::time_point> inFlight;
    LoadResult result;
    int sent = 0;
    std::uint8_t buffer[4096];
    const auto begin = Clock::now();
    while (sent < count || !inFlight.empty()) {
        while (sent < count && static_cast<int>(inFlight.size()) < window) {
            const auto id = static_cast<std::uint16_t>(sent);
            const auto q = testing::Query(id, nameOf(sent));
            (void)::send(fd, q.data(), q.size(), 0);
            inFlight[id] = Clock::now();
            ++sent;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) {
            result.lost += static_cast<int>(inFlight.size());
            inFlight.clear();
            continue;
        }
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 2) continue;
        const auto id = static_cast<std::uint16_t>((buffer[0] << 8) | buffer[1]);
        if (const auto it = inFlight.find(id); it != inFlight.end()) {
            result.latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - it->second).count());
            inFlight.erase(it);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    ::close(fd);
    std::sort(result.latencies.begin(), result.latencies.end());
    result.queriesPerSecond = static_cast<double>(result.latencies.size()) / seconds;
    return result;
}

} // namespace velnord::bench
