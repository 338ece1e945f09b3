#pragma once

#include <string>
#include <sys/types.h>

// Platform pieces of the Permission tool (permission_darwin.cpp, permission_linux.cpp).
namespace Permission {

// The resolved folder of the running executable (no symlink, no dot segment),
// or empty when the system does not tell.
std::string ownFolder();

// The group that the service is given: wheel on macOS, root's group on Linux.
gid_t serviceGroup();

} // namespace Permission
