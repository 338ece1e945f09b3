/*
 * Finds the running executable's folder through dyld and the service's group through the system's
 * group database.
 */
#include "permission/permission.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <grp.h>
#include <mach-o/dyld.h>
#include <vector>

namespace Permission {

std::string ownFolder()
{
    uint32_t size = 0;
    // With no buffer the call only writes the needed length into size, so the second call has room
    // for a path of any length.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> path(size + 1, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
    char resolved[PATH_MAX];
    if (!::realpath(path.data(), resolved)) return {};
    std::string full = resolved;
    const std::string::size_type slash = full.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : full.substr(0, slash);
}

gid_t serviceGroup()
{
    const struct group* wheel = ::getgrnam("wheel");
    return wheel ? wheel->gr_gid : 0;
}

} // namespace Permission
