#pragma once
// Where the running executable lies, as the operating system reports it (never argv[0], which the
// caller of a set-user-ID program controls).

#include <string>

#include "util/result.h"

namespace velnord::platform {

// The absolute path of the running executable with every symbolic link resolved.
Result<std::string> ExecutablePath();

// The folder of ExecutablePath().
Result<std::string> ExecutableDir();

}  // namespace velnord::platform
