#include "permission/codesignature.h"

namespace Permission {

// Linux executables carry no code signature: the check does not apply here and
// every file passes it (the SHA-256 fixed in at build time still decides).
std::string codeSignatureRefusal(const std::string&)
{
    return {};
}

} // namespace Permission
