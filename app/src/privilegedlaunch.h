#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

// The privileged start of the service: velnord, beside the application's
// executable, must be owned by root and the platform's administrator group
// (serviceGroupName()) with the set-user-ID bit; when it is not, one
// administrator authorization runs the tool Permission from the same folder as
// root to make it so. Then the service is started detached.
//
// None of these functions keeps state or logs; failures are the false result.
// They block the calling thread (main, during start-up) for the listing (at
// most 30 s), the authorization dialog and the wait for the tool (100 ms, then until the listing shows
// its result, at most 10 s).

// The authorization reference of the platform's authorization services (an
// opaque pointer; the same type as the system's own declaration).
typedef const struct AuthorizationOpaqueRef* AuthorizationRef;

// Lists `<application dir>/<serviceName>`, makes it set-user-ID root through
// Permission when the listing says it is not, and starts it detached. `*pid`
// is written only when the start succeeded. True when the start was
// requested; false when the listing was unusable or the privileged step failed
// or was refused.
bool setSigUidAndRunService(const QString& serviceName, qint64* pid);

// Runs `tool` with root rights after obtaining an administrator authorization
// with `prompt`; does not wait for it. True when the system started the tool.
bool execAsRootMac(const QString& tool, const QStringList& arguments, const QString& prompt);
// The same with a null-terminated array of C strings.
bool execAsRootMac(const QString& tool, char* const* arguments, const QString& prompt);

// Creates a new authorization in `authorizationRef` and asks for the
// administrator right with `prompt` (shown to the user, UTF-8). `failed` is
// true when either was not obtained.
void getMacAuthorization(AuthorizationRef& authorizationRef, bool& failed, const QString& prompt);

// The group that a set-user-ID service must belong to: "wheel" on macOS,
// root's group elsewhere.
QString serviceGroupName();

namespace PrivilegedLaunch {

// How running a tool with root rights ended.
enum class Elevation {
    Done,    // the tool ran (macOS: was started) and, where it is awaited, succeeded
    Refused, // the administrator's authorization was refused, cancelled or not allowed
    NoAgent, // nothing could ask for the authorization (Linux: no polkit agent runs)
    Failed,  // no way to elevate, or the tool itself failed
};

// What keeps the service from starting or answering, as the start screen says it.
enum class StartProblem {
    None,
    NotInstalled,           // no velnord beside the application and no system service
    NotRunning,             // the system service is installed but does not run
    ManagedByAdministrator, // the system service runs, but this user may not read its control token
    AuthorizationRefused,   // the administrator's authorization was refused or cancelled
    NoPolkitAgent,          // no polkit agent runs to ask for it
    StartFailed,            // the privileged step failed
};

// The one line the start screen shows for `problem` (translated; empty for None).
QString startProblemText(StartProblem problem);

// The start problem that an elevation outcome stands for (None for Done).
StartProblem problemOf(Elevation elevation);

} // namespace PrivilegedLaunch

// Runs `tool` with root rights after an administrator's authorization with
// `prompt` (on Linux: through pkexec, or directly by root without one), waits
// for it (at most 120 s) and returns its standard output. Nothing when the
// authorization is refused or cancelled, or the tool fails; `why` (when given)
// then says which.
std::optional<QByteArray> runAsRootForOutput(const QString& tool, const QStringList& arguments, const QString& prompt,
                                             PrivilegedLaunch::Elevation* why = nullptr);

// Runs `tool` with root rights after an administrator's authorization. On Linux
// pkexec runs as a child of this process (polkit refuses a parent that has
// ended) without its text agent, and the call waits for the tool (at most
// 120 s); on macOS the tool is started and not awaited. Blocks the calling
// thread: call it off the user interface's thread.
PrivilegedLaunch::Elevation runAsRoot(const QString& tool, const QStringList& arguments, const QString& prompt);

namespace PrivilegedLaunch {

// What the listing of the service executable calls for.
enum class Decision {
    Unusable, // fewer than 4 fields or a mode text shorter than 4: nothing is done
    Elevate,  // owner, group or set-user-ID bit not right: privileged step, then start
    Start,    // root, the group and 's' or 'S' in the owner's execute position
};

// The decision table over the text of `ls -l <path>`: fields split at single
// blanks (empty ones dropped), field 0 the mode, 2 the owner, 3 the group.
Decision decide(const QString& listing, const QString& group);

// `text` as one single-quoted shell word: ' becomes '\''.
QString shellQuote(const QString& text);

// The text of the shell command that the tool Permission receives as its second argument.
QString chmodCommand(const QString& servicePath);

// The prompt of the administrator dialog: the application name, the sentence
// and two line feeds.
QString prompt();

using RootRunner = std::function<Elevation(const QString& tool, const QStringList& arguments, const QString& prompt)>;
using OutputRunner =
    std::function<std::optional<QByteArray>(const QString& tool, const QStringList& arguments, const QString& prompt)>;

// The prompt for one change that strict mode holds back.
QString adminPrompt();

// The service's admin token for one change, from the tool Permission in
// `serviceDir` ("--admin-token"), run as root through `runAsRoot`. Empty when
// the administrator refused or the tool printed no token.
QByteArray adminToken(const QString& serviceDir, const QString& serviceName, const OutputRunner& runAsRoot);

// setSigUidAndRunService over `serviceDir` (where the service and Permission
// lie) with `runAsRoot` in place of execAsRootMac; says why nothing was
// started (None: the start was requested).
StartProblem startBundledService(const QString& serviceDir, const QString& serviceName, qint64* pid,
                                 const RootRunner& runAsRoot);
bool setSigUidAndRunService(const QString& serviceDir, const QString& serviceName, qint64* pid,
                            const RootRunner& runAsRoot);

} // namespace PrivilegedLaunch
