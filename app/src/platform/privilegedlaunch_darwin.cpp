// The administrator authorization and the privileged run through the Security
// framework's Authorization Services.

#include "privilegedlaunch.h"

#include <Security/Authorization.h>
#include <Security/AuthorizationTags.h>

#include <cstring>

void getMacAuthorization(AuthorizationRef& authorizationRef, bool& failed, const QString& prompt)
{
    const QByteArray promptUtf8 = prompt.toUtf8();
    AuthorizationItem environmentItem = {kAuthorizationEnvironmentPrompt, size_t(promptUtf8.size()),
                                         const_cast<char*>(promptUtf8.constData()), 0};
    AuthorizationEnvironment environment = {1, &environmentItem};

    const OSStatus created = AuthorizationCreate(nullptr, &environment, kAuthorizationFlagDefaults, &authorizationRef);

    AuthorizationItem right = {kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights rights = {1, &right};
    const AuthorizationFlags flags = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights;
    const OSStatus copied = AuthorizationCopyRights(authorizationRef, &rights, &environment, flags, nullptr);

    failed = created != errAuthorizationSuccess || copied != errAuthorizationSuccess;
}

bool execAsRootMac(const QString& tool, char* const* arguments, const QString& prompt)
{
    AuthorizationRef authorization = nullptr;
    bool failed = false;
    getMacAuthorization(authorization, failed, prompt);
    if (failed) return false;
    const QByteArray toolUtf8 = tool.toUtf8();
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    const OSStatus status = AuthorizationExecuteWithPrivileges(authorization, toolUtf8.constData(),
                                                               kAuthorizationFlagDefaults, arguments, nullptr);
#pragma clang diagnostic pop
    AuthorizationFree(authorization, kAuthorizationFlagDefaults);
    return status == errAuthorizationSuccess;
}

QString serviceGroupName()
{
    return QStringLiteral("wheel");
}
