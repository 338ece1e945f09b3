#pragma once
// Who started the process, and the one change of identity a set-user-ID velnord makes.
//
// A velnord that is set-user-ID root and started by another user first runs with that user as
// its real user ID: the kernel lets that user signal it (a `kill` would end protection without any
// check) and keeps the user's supplementary groups. BecomeRootThroughAndThrough() makes every ID
// root before anything is opened. Everything that must still know who the caller was (the rules
// for an unprivileged caller, the owner of control.token, the ignored environment) reads
// StartingCaller(), which is recorded before the change.

#include <sys/types.h>

#include "util/result.h"

namespace velnord::platform {

struct Caller {
    uid_t uid = 0;          // the real user ID at start
    gid_t gid = 0;          // the real group ID at start
    bool setUserId = false; // started with another effective user ID than `uid` (set-user-ID)
};

// The IDs of the process as they were at the first call of this function or of
// BecomeRootThroughAndThrough(), whichever came first. Any thread once recorded.
const Caller& StartingCaller();

// When the process runs set-user-ID root for a caller that is not root: drops the supplementary
// groups, then sets the real, effective and saved group and user IDs to 0. Does nothing in any
// other case (root's own start, no set-user-ID, set-user-ID to another user than root). A failed
// step is returned; the process must not go on then. Call first in main, before any thread exists.
Status BecomeRootThroughAndThrough();

} // namespace velnord::platform
