#include "platform/privileges.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velnord::platform {

const Caller& StartingCaller()
{
    static const Caller caller{::getuid(), ::getgid(), ::getuid() != ::geteuid()};
    return caller;
}

Status BecomeRootThroughAndThrough()
{
    const Caller& caller = StartingCaller();
    if (!caller.setUserId || caller.uid == 0 || ::geteuid() != 0) return Status::Ok();
    const auto failed = [](const char* step) {
        const int err = errno;
        return Error(std::error_code(err, std::generic_category()),
                     std::string("become root: ") + step + ": " + std::strerror(err));
    };
    // With an effective user ID of root, setgid and setuid set the real, effective and saved IDs
    // alike (POSIX; the same as setresgid/setresuid(0, 0, 0) on Linux, which macOS lacks). Groups
    // before the user ID: the right to change them ends with nothing else.
    if (::setgroups(0, nullptr) != 0) return failed("setgroups");
    if (::setgid(0) != 0) return failed("setgid");
    if (::setuid(0) != 0) return failed("setuid");
    if (::getuid() != 0 || ::getgid() != 0) {
        errno = EPERM;
        return failed("check");
    }
    return Status::Ok();
}

} // namespace velnord::platform
