#pragma once
// Whether a folder may hold a program that runs as root, and the files it writes there.
//
// Whoever may write a folder, or any folder above it, may rename or replace what lies in it: move
// root's config.ini aside, or swap the folder for a link into a root-only folder where the
// program then writes root-owned files. So the folder of a set-user-ID velnord, and each parent up
// to "/", must be a real directory (not a symbolic link), owned by root, and writable by no one
// else: no group or other write bit, which also refuses a sticky, world-writable folder like /tmp
// (its sticky bit protects entries from renaming by others, not from being created by them).
//
// Plain C++ and POSIX only: the Permission tool of the application builds this file too.

#include <string>

namespace velnord::platform {

// Empty when `folder` (an absolute path) and every parent up to "/" pass the rules above, judged
// with lstat as the path is written; otherwise why not, naming the first folder that fails, e.g.
// "/opt/x: writable by its group". A ".." segment goes back one folder: every folder before it
// was found to be a real one, so that is where the system goes too.
std::string UntrustedFolderReason(const std::string& folder);

} // namespace velnord::platform
