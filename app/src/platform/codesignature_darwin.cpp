#include "permission/codesignature.h"

namespace Permission {

// The system's codesign by its fixed path, with an environment of our own: the
// tool runs as root and takes nothing from its caller's PATH.
std::string codeSignatureRefusal(const std::string& path)
{
    return checkSignature("/usr/bin/codesign", path, VELNOR_CODESIGN_TEAM, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
}

} // namespace Permission
