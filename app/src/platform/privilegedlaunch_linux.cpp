// Linux stand-in for the authorization services: a process that already runs
// as root runs the tool itself; otherwise polkit's pkexec asks for the
// administrator (it shows its own text, not the prompt); without pkexec
// nothing can be elevated and the authorization fails.

#include "privilegedlaunch.h"

#include <QProcess>
#include <QStandardPaths>

#include <grp.h>
#include <unistd.h>

namespace {

QString pkexecPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("pkexec"));
}

} // namespace

void getMacAuthorization(AuthorizationRef& authorizationRef, bool& failed, const QString& /*prompt*/)
{
    authorizationRef = nullptr;
    failed = ::geteuid() != 0 && pkexecPath().isEmpty();
}

bool execAsRootMac(const QString& tool, char* const* arguments, const QString& prompt)
{
    AuthorizationRef authorization = nullptr;
    bool failed = false;
    getMacAuthorization(authorization, failed, prompt);
    if (failed) return false;

    QStringList list;
    for (char* const* argument = arguments; argument && *argument; ++argument)
        list.append(QString::fromUtf8(*argument));
    if (::geteuid() == 0) return QProcess::startDetached(tool, list);
    list.prepend(tool);
    return QProcess::startDetached(pkexecPath(), list);
}

std::optional<QByteArray> runAsRootForOutput(const QString& tool, const QStringList& arguments, const QString& prompt)
{
    AuthorizationRef authorization = nullptr;
    bool failed = false;
    getMacAuthorization(authorization, failed, prompt);
    if (failed) return std::nullopt;
    // Through pkexec whenever it is there, also for root: polkit decides (it lets root
    // through without a dialog), so one change never bypasses the system's policy.
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const QString pkexec = pkexecPath();
    if (pkexec.isEmpty())
        process.start(tool, arguments);
    else
        process.start(pkexec, QStringList{tool} + arguments);
    // pkexec answers 126 when the authorization is refused or cancelled.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

QString serviceGroupName()
{
    const struct group* root = ::getgrgid(0);
    return root ? QString::fromLocal8Bit(root->gr_name) : QStringLiteral("root");
}
