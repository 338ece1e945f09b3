#pragma once
// "At most once per interval" for log lines that a peer could otherwise repeat without end.

#include <atomic>
#include <chrono>
#include <limits>

namespace velnord::util {

class Throttle {
public:
    explicit Throttle(std::chrono::steady_clock::duration interval) : m_interval(interval.count()) {}

    // True the first time and then at most once per interval. Safe from any thread.
    bool Allow()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        auto last = m_last.load(std::memory_order_relaxed);
        return now - last >= m_interval && m_last.compare_exchange_strong(last, now, std::memory_order_relaxed);
    }

private:
    using Rep = std::chrono::steady_clock::rep;
    const Rep m_interval;
    std::atomic<Rep> m_last{std::numeric_limits<Rep>::min() / 2}; // far enough back for any interval
};

} // namespace velnord::util
