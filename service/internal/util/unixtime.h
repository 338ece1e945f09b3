#pragma once
// The wall clock as unix seconds.

#include <chrono>
#include <cstdint>

namespace velnord::util {

inline std::int64_t UnixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace velnord::util
