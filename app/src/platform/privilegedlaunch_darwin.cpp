// The administrator authorization and the privileged run through the Security
// framework's Authorization Services.

#include "privilegedlaunch.h"

#include <Security/Authorization.h>
#include <Security/AuthorizationTags.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Works in two stages: create an authorization, then have the execute right granted to it. On
// success the caller owns the reference and must release it with AuthorizationFree, as both
// callers below do after the launch.
void getMacAuthorization(AuthorizationRef& authorizationRef, bool& failed, const QString& prompt)
{
    const QByteArray promptUtf8 = prompt.toUtf8();
    // The item only points to the bytes of promptUtf8, so that array must outlive both calls that
    // receive the environment. The length is passed explicitly and counts UTF-8 bytes, not
    // characters.
    AuthorizationItem environmentItem = {kAuthorizationEnvironmentPrompt, size_t(promptUtf8.size()),
                                         const_cast<char*>(promptUtf8.constData()), 0};
    AuthorizationEnvironment environment = {1, &environmentItem};

    const OSStatus created = AuthorizationCreate(nullptr, &environment, kAuthorizationFlagDefaults, &authorizationRef);

    AuthorizationItem right = {kAuthorizationRightExecute, 0, nullptr, 0};
    AuthorizationRights rights = {1, &right};
    // Interaction lets the system show its dialog, and extending lets the right be added to the
    // reference just created.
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
    // The last argument is null because no pipe to the tool is wanted. The status tells only
    // whether the tool was launched; its exit code never reaches this function.
    const OSStatus status = AuthorizationExecuteWithPrivileges(authorization, toolUtf8.constData(),
                                                               kAuthorizationFlagDefaults, arguments, nullptr);
#pragma clang diagnostic pop
    AuthorizationFree(authorization, kAuthorizationFlagDefaults);
    return status == errAuthorizationSuccess;
}

// The string list selects the overload that converts to C strings, which then calls the array
// version above. Its bool carries no reason, so a failed launch is reported as Refused too.
PrivilegedLaunch::Elevation runAsRoot(const QString& tool, const QStringList& arguments, const QString& prompt)
{
    return execAsRootMac(tool, arguments, prompt) ? PrivilegedLaunch::Elevation::Done
                                                  : PrivilegedLaunch::Elevation::Refused;
}

std::optional<QByteArray> runAsRootForOutput(const QString& tool, const QStringList& arguments, const QString& prompt,
                                             PrivilegedLaunch::Elevation* why)
{
    // The reason is set before each stage, so every early return leaves the one that fits: Refused
    // until the authorization is obtained, Failed until the output has been read.
    if (why) *why = PrivilegedLaunch::Elevation::Refused;
    AuthorizationRef authorization = nullptr;
    bool failed = false;
    getMacAuthorization(authorization, failed, prompt);
    if (failed) return std::nullopt;
    if (why) *why = PrivilegedLaunch::Elevation::Failed;
    std::vector<QByteArray> utf8;
    for (const QString& argument : arguments)
        utf8.push_back(argument.toUtf8());
    // The extra entry stays null and ends the array. The pointers lead into the byte arrays of
    // utf8, which must stay unchanged until the launch.
    std::vector<char*> pointers(utf8.size() + 1, nullptr);
    for (size_t i = 0; i < utf8.size(); ++i)
        pointers[i] = utf8[i].data();
    const QByteArray toolUtf8 = tool.toUtf8();
    FILE* pipe = nullptr;
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    const OSStatus status = AuthorizationExecuteWithPrivileges(authorization, toolUtf8.constData(),
                                                               kAuthorizationFlagDefaults, pointers.data(), &pipe);
#pragma clang diagnostic pop
    AuthorizationFree(authorization, kAuthorizationFlagDefaults);
    if (status != errAuthorizationSuccess || !pipe) return std::nullopt;
    QByteArray output;
    char buffer[256];
    // fread blocks until 256 bytes have come or the tool closes its end, so this loop is also the
    // wait for the tool. Sixteen full reads make 4096 bytes and stop it, which bounds the memory
    // used.
    while (output.size() < 4096) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, pipe);
        if (n == 0) break;
        output.append(buffer, int(n));
    }
    std::fclose(pipe);
    if (why) *why = PrivilegedLaunch::Elevation::Done;
    return output;
}

QString serviceGroupName()
{
    return QStringLiteral("wheel");
}
