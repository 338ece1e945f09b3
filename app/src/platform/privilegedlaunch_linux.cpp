// Linux stand-in for the authorization services: a process that already runs
// as root runs the tool itself; otherwise polkit's pkexec asks for the
// administrator (it shows its own text, not the prompt); without pkexec
// nothing can be elevated and the authorization fails.
//
// pkexec runs as a child that this process waits for: polkit refuses to act
// for a parent that has ended ("dead parents"). Its text agent is switched
// off, so that without a graphical polkit agent it ends with a message
// instead of waiting for a terminal that nobody watches.

#include "privilegedlaunch.h"

#include <QProcess>
#include <QStandardPaths>

#include <grp.h>
#include <unistd.h>

namespace {

using PrivilegedLaunch::Elevation;

constexpr int kWaitMs = 120000;

QString pkexecPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

// pkexec's exit codes: 126 when the authorization was dismissed, 127 when it
// was not obtained ("Not authorized", or no agent to ask).
Elevation outcomeOf(const QProcess& process, bool throughPkexec, const QByteArray& standardError)
{
    if (process.exitStatus() != QProcess::NormalExit) return Elevation::Failed;
    if (process.exitCode() == 0) return Elevation::Done;
    if (!throughPkexec) return Elevation::Failed;
    if (process.exitCode() == 126) return Elevation::Refused;
    if (process.exitCode() == 127)
        return standardError.contains("authentication agent") ? Elevation::NoAgent : Elevation::Refused;
    return Elevation::Failed;
}

// Runs `tool` as root and waits for it: through pkexec, or directly when this
// process is root and `policyForRoot` is false (or there is no pkexec).
Elevation runWaiting(const QString& tool, const QStringList& arguments, QByteArray* standardOutput, bool policyForRoot)
{
    const bool root = ::geteuid() == 0;
    const QString pkexec = pkexecPath();
    if (!root && pkexec.isEmpty()) return Elevation::Failed;
    const bool throughPkexec = !pkexec.isEmpty() && (!root || policyForRoot);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    if (throughPkexec)
        process.start(pkexec, QStringList{QStringLiteral("--disable-internal-agent"), tool} + arguments);
    else
        process.start(tool, arguments);
    if (!process.waitForStarted(kWaitMs)) return Elevation::Failed;
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        process.waitForFinished(1000);
        return Elevation::Failed;
    }
    if (standardOutput) *standardOutput = process.readAllStandardOutput();
    return outcomeOf(process, throughPkexec, process.readAllStandardError());
}

} // namespace

void getMacAuthorization(AuthorizationRef& authorizationRef, bool& failed, const QString& /*prompt*/)
{
    authorizationRef = nullptr;
    failed = ::geteuid() != 0 && pkexecPath().isEmpty();
}

bool execAsRootMac(const QString& tool, char* const* arguments, const QString& prompt)
{
    QStringList list;
    for (char* const* argument = arguments; argument && *argument; ++argument)
        list.append(QString::fromUtf8(*argument));
    return runAsRoot(tool, list, prompt) == Elevation::Done;
}

PrivilegedLaunch::Elevation runAsRoot(const QString& tool, const QStringList& arguments, const QString& /*prompt*/)
{
    return runWaiting(tool, arguments, nullptr, false);
}

std::optional<QByteArray> runAsRootForOutput(const QString& tool, const QStringList& arguments,
                                             const QString& /*prompt*/, PrivilegedLaunch::Elevation* why)
{
    // Also for root through pkexec: polkit decides (it lets root through without a
    // dialog), so one change never bypasses the system's policy.
    QByteArray output;
    const Elevation elevation = runWaiting(tool, arguments, &output, true);
    if (why) *why = elevation;
    if (elevation != Elevation::Done) return std::nullopt;
    return output;
}

QString serviceGroupName()
{
    const struct group* root = ::getgrgid(0);
    return root ? QString::fromLocal8Bit(root->gr_name) : QStringLiteral("root");
}
