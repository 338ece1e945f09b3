#pragma once
// Resident memory of a process, read from /proc, for memory tests and benchmarks.

#include <cstdlib>
#include <fstream>
#include <string>

namespace velnord::testing {

// VmRSS of `process` ("self" or a pid), in KiB; -1 when it cannot be read.
inline long RssKiB(const std::string& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

} // namespace velnord::testing
