/*
 * Finds the running executable's folder by resolving the /proc/self/exe link.
 */
#include "permission/permission.h"

#include <climits>
#include <cstdlib>

namespace Permission {

std::string ownFolder()
{
    char resolved[PATH_MAX];
    if (!::realpath("/proc/self/exe", resolved)) return {};
    std::string path = resolved;
    const std::string::size_type slash = path.rfind('/');
    // A file directly under the root, such as /tool, has its slash at 0 and gives an empty result.
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

gid_t serviceGroup()
{
    return 0;
}

} // namespace Permission
