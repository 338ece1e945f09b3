// Permission: run as root by the application to make the service executable
// beside it set-user-ID root.
//
//   Permission <path of velnord> <command text>
//
// The tool acts on one file only: the regular file named "velnord" in its own
// folder, as resolved by the tool itself. The first argument must name that
// very file (no symlink, same folder after resolving, same inode); anything
// else is refused with exit status 1. The second argument, a shell command
// text, is accepted for the caller's interface and never run: the owner,
// group and mode are set through the file descriptor instead. Exit 0 when the
// file ends owned by root and the service group with the set-user-ID bit.

#include "permission.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kServiceName[] = "velnord";

int refuse(const char* why, const std::string& what)
{
    std::fprintf(stderr, "Permission: refused: %s: %s\n", why, what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: Permission <path of %s> <command text>\n", kServiceName);
        return 2;
    }
    const std::string named = argv[1];

    const std::string folder = Permission::ownFolder();
    if (folder.empty()) return refuse("cannot resolve the tool's own folder", named);

    const std::string::size_type slash = named.rfind('/');
    const std::string base = slash == std::string::npos ? named : named.substr(slash + 1);
    if (base != kServiceName) return refuse("not the service executable", named);
    const std::string namedFolder = slash == std::string::npos ? std::string(".") : named.substr(0, slash + 1);
    char resolved[PATH_MAX];
    if (!::realpath(namedFolder.c_str(), resolved) || folder != resolved)
        return refuse("not in the tool's folder", named);

    struct stat namedStat {};
    if (::lstat(named.c_str(), &namedStat) != 0 || !S_ISREG(namedStat.st_mode))
        return refuse("not a regular file", named);

    const std::string target = folder + "/" + kServiceName;
    const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return refuse(std::strerror(errno), target);
    struct stat targetStat {};
    if (::fstat(fd, &targetStat) != 0 || !S_ISREG(targetStat.st_mode) || targetStat.st_dev != namedStat.st_dev ||
        targetStat.st_ino != namedStat.st_ino) {
        ::close(fd);
        return refuse("changed while checked", named);
    }

    // Owner first: a change of owner clears the set-user-ID bit. No one but
    // root may write the file once it runs as root.
    const mode_t mode = (targetStat.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH)) | S_ISUID;
    if (::fchown(fd, 0, Permission::serviceGroup()) != 0 || ::fchmod(fd, mode) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(std::strerror(error), target);
    }
    ::close(fd);
    return 0;
}
