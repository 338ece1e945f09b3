#pragma once
// Waiting in tests for something another thread or process does, bounded in time.

#include <chrono>
#include <functional>
#include <thread>

namespace velnord::testing {

// Polls `done` every `step` until it holds or `limit` has passed; true when it held.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace velnord::testing
