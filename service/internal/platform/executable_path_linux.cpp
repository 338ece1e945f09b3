/*
 * Takes the path from the link /proc/self/exe, which the kernel itself points at the running
 * binary, so no further resolving is needed. A failed read is returned as the folder's error too.
 */
#include "platform/executable_path.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velnord::platform {

Result<std::string> ExecutablePath()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("read /proc/self/exe: " + ec.message());
    return path.string();
}

Result<std::string> ExecutableDir()
{
    auto path = ExecutablePath();
    if (!path) return path.GetError();
    return std::filesystem::path(*path).parent_path().string();
}

}  // namespace velnord::platform
