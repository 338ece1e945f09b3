/*
 * Chooses systemd, unless root itself, not a user of a set-user-ID program, names a launchd folder
 * in VELNOR_LAUNCHD_DIR. An empty variable counts as unset.
 */
#include <unistd.h>

#include <cstdlib>

#include "platform/privileges.h"
#include "platform/service_manager.h"

namespace velnord::platform {

std::unique_ptr<InitSystem> DefaultInitSystem(const std::string& dataFolder)
{
    const char* launchd = std::getenv("VELNOR_LAUNCHD_DIR");
    const Caller& caller = StartingCaller();
    if (caller.uid == 0 && !caller.setUserId && launchd != nullptr && *launchd != '\0') return NewLaunchd();
    return NewSystemd(dataFolder);
}

} // namespace velnord::platform
