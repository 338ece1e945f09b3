/*
 * On macOS the choice is launchd; the data folder goes unused.
 */
#include "platform/service_manager.h"

namespace velnord::platform {

std::unique_ptr<InitSystem> DefaultInitSystem(const std::string&)
{
    return NewLaunchd();
}

} // namespace velnord::platform
