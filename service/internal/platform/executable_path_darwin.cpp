/*
 * Asks dyld for the path the process was started with and resolves it with realpath, because that
 * answer may run through symbolic links. The folder is cut from the resolved path, so both
 * functions agree.
 */
#include "platform/executable_path.h"

#include <mach-o/dyld.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace velnord::platform {

Result<std::string> ExecutablePath()
{
    // Goes in as the buffer's capacity; a call that fails for lack of room stores the needed
    // length here, so one retry is enough.
    std::uint32_t size = PATH_MAX;
    std::vector<char> buffer(size);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        buffer.resize(size);  // size now holds the length needed
        if (_NSGetExecutablePath(buffer.data(), &size) != 0) return Error("executable path: buffer too small");
    }
    char resolved[PATH_MAX];
    if (::realpath(buffer.data(), resolved) == nullptr)
        return Error(std::string("realpath: ") + std::strerror(errno));
    return std::string(resolved);
}

Result<std::string> ExecutableDir()
{
    auto path = ExecutablePath();
    if (!path) return path.GetError();
    return std::filesystem::path(*path).parent_path().string();
}

}  // namespace velnord::platform
