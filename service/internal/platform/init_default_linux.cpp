#include <unistd.h>

#include <cstdlib>

#include "platform/service_manager.h"

namespace velnord::platform {

std::unique_ptr<InitSystem> DefaultInitSystem(const std::string& dataFolder)
{
    const char* launchd = std::getenv("VELNOR_LAUNCHD_DIR");
    if (::getuid() == 0 && ::geteuid() == 0 && launchd != nullptr && *launchd != '\0') return NewLaunchd();
    return NewSystemd(dataFolder);
}

} // namespace velnord::platform
