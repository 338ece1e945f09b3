#pragma once
// The control token of a running velnord for the clients of tests and benchmarks: the first line
// of the file named by VELNOR_TOKEN_FILE (or the given path), read when a connection is made.

#include <cstdlib>
#include <fstream>
#include <string>

namespace velnord::testing {

// The token's digits, or "" when the file cannot be read.
inline std::string ReadTokenFile(const char* path = std::getenv("VELNOR_TOKEN_FILE"))
{
    if (!path) return {};
    std::ifstream in(path);
    std::string token;
    std::getline(in, token);
    return token;
}

} // namespace velnord::testing
