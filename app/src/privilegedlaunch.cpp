/*
 * Brings the service executable into its set-user-ID root state, starts it, and obtains admin
 * tokens for single changes. startBundledService lists the executable, lets decide judge that
 * line, elevates through the runner it was given if needed, lists again until the change shows,
 * and then starts the service detached. Because the runners are parameters, these steps do not
 * depend on how root rights are obtained. Nothing is remembered between calls: each decision rests
 * on a fresh listing.
 */
#include "privilegedlaunch.h"

#include "utils.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <vector>

namespace PrivilegedLaunch {

// Inside single quotes the shell takes every character literally except the quote itself. Each one
// therefore closes the word, adds an escaped quote and opens the word again: it's becomes
// 'it'\''s'.
QString shellQuote(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString chmodCommand(const QString& servicePath)
{
    return QStringLiteral("chmod u+s ") + shellQuote(servicePath);
}

QString prompt()
{
    return QCoreApplication::applicationName() +
           QStringLiteral(" requires to make some modifications to your network settings.\n\n");
}

// For example, "-rwsr-xr-x 1 root wheel 81920 ..." with group wheel gives Start, while
// "-rwxr-xr-x" in the same line gives Elevate. A missing file leaves the listing empty, so there
// are no fields and the answer is Unusable.
Decision decide(const QString& listing, const QString& group)
{
    const QStringList fields = listing.split(QLatin1Char(' '), Qt::SkipEmptyParts, Qt::CaseSensitive);
    if (fields.size() < 4) return Decision::Unusable;
    // Ownership comes before the mode because the set-user-ID bit grants root rights only on a
    // file that root owns.
    if (fields.at(3) != group || fields.at(2) != QLatin1String("root")) return Decision::Elevate;
    const QString& mode = fields.at(0);
    if (mode.size() < 4) return Decision::Unusable;
    // Position 0 is the file type and 1 to 3 are the owner's r, w and x. A capital S means the
    // set-user-ID bit without the execute bit.
    const QChar ownerExecute = mode.at(3);
    if (ownerExecute == QLatin1Char('s') || ownerExecute == QLatin1Char('S')) return Decision::Start;
    return Decision::Elevate;
}

QString adminPrompt()
{
    return QCoreApplication::applicationName() +
           QStringLiteral(" is in strict mode: an administrator must allow this change.\n\n");
}

// A run without output and an output without a token both end as an empty array; the reason for
// the failure is not passed on.
QByteArray adminToken(const QString& serviceDir, const QString& serviceName, const OutputRunner& runAsRoot)
{
    const auto output =
        runAsRoot(serviceDir + QStringLiteral("/Permission"),
                  {QStringLiteral("--admin-token"), serviceDir + QLatin1Char('/') + serviceName}, adminPrompt());
    return output ? Utils::parseToken(*output) : QByteArray();
}

QString startProblemText(StartProblem problem)
{
    const char* context = "ServiceCommunicator";
    switch (problem) {
    case StartProblem::None:
        return QString();
    case StartProblem::NotInstalled:
        return QCoreApplication::translate(context,
                                           "The Velnor service is missing. Reinstall Velnor to switch protection on.");
    case StartProblem::NotRunning:
        return QCoreApplication::translate(
            context, "The Velnor service is not running. An administrator can start it: sudo systemctl start velnord");
    case StartProblem::ManagedByAdministrator:
        return QCoreApplication::translate(context, "Velnor is managed by an administrator of this computer");
    case StartProblem::AuthorizationRefused:
        return QCoreApplication::translate(
            context, "The administrator's authorization was refused. Click Activate to ask again.");
    case StartProblem::NoPolkitAgent:
        return QCoreApplication::translate(context,
                                           "No authentication agent runs to ask for an administrator's password. "
                                           "Start your desktop's polkit agent, then click Activate.");
    case StartProblem::StartFailed:
        return QCoreApplication::translate(
            context, "The Velnor service could not be prepared. Reinstall Velnor, then click Activate.");
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return QString();
}

// Failed leaves the switch and shares the last return with any value outside the enumeration, so
// an unknown outcome never counts as success.
StartProblem problemOf(Elevation elevation)
{
    switch (elevation) {
    case Elevation::Done:
        return StartProblem::None;
    case Elevation::Refused:
        return StartProblem::AuthorizationRefused;
    case Elevation::NoAgent:
        return StartProblem::NoPolkitAgent;
    case Elevation::Failed:
        break;
    }
    return StartProblem::StartFailed;
}

bool setSigUidAndRunService(const QString& serviceDir, const QString& serviceName, qint64* pid,
                            const RootRunner& runAsRoot)
{
    return startBundledService(serviceDir, serviceName, pid, runAsRoot) == StartProblem::None;
}

StartProblem startBundledService(const QString& serviceDir, const QString& serviceName, qint64* pid,
                                 const RootRunner& runAsRoot)
{
    const QString servicePath = serviceDir + QLatin1Char('/') + serviceName;

    const auto list = [&servicePath] {
        QProcess listing;
        listing.setProgram(QStringLiteral("sh"));
        listing.setArguments({QStringLiteral("-c"), QStringLiteral("ls -l ") + shellQuote(servicePath)});
        listing.start(QIODevice::ReadWrite);
        // The result is not tested here: if the shell did not start, the output is empty and
        // decide answers Unusable.
        listing.waitForFinished(30000);
        const QByteArray output = listing.readAllStandardOutput();
        // The text is cut at the first zero byte, if there is one, before it is split into fields.
        return decide(QString::fromUtf8(output.constData(), int(qstrnlen(output.constData(), uint(output.size())))),
                      serviceGroupName());
    };

    switch (list()) {
    case Decision::Unusable:
        return StartProblem::NotInstalled;
    case Decision::Elevate:
        // Any outcome but Done ends here, before the service is started, and is translated into
        // the start problem to show.
        if (const Elevation elevation =
                runAsRoot(serviceDir + QStringLiteral("/Permission"), {servicePath, chmodCommand(servicePath)}, prompt());
            elevation != Elevation::Done)
            return problemOf(elevation);
        // The privileged run returns once the tool started. The tool checks the whole
        // service and puts a fresh copy in place, which takes longer than a moment for a
        // large file: the listing is repeated until it shows the result, for at most 10 s.
        QThread::msleep(100);
        // The sleeps add up to 100 + 99 x 100 = 10,000 ms; the time of the listings comes on top.
        // The round is tested first, so no listing runs after the last one.
        for (int round = 0; round < 99 && list() != Decision::Start; ++round)
            QThread::msleep(100);
        break;
    case Decision::Start:
        break;
    }

    QProcess service;
    service.setProgram(servicePath);
    // The detached process does not belong to this object, so it goes on running when the object
    // is destroyed on return.
    service.startDetached(pid);
    return StartProblem::None;
}

} // namespace PrivilegedLaunch

bool setSigUidAndRunService(const QString& serviceName, qint64* pid)
{
    return PrivilegedLaunch::setSigUidAndRunService(
        QCoreApplication::applicationDirPath(), serviceName, pid,
        [](const QString& tool, const QStringList& arguments, const QString& prompt) {
            // execAsRootMac yields only a bool, so each failure becomes Refused. Nothing is lost,
            // as this function returns just a bool itself.
            return execAsRootMac(tool, arguments, prompt) ? PrivilegedLaunch::Elevation::Done
                                                          : PrivilegedLaunch::Elevation::Refused;
        });
}

bool execAsRootMac(const QString& tool, const QStringList& arguments, const QString& prompt)
{
    std::vector<QByteArray> utf8;
    utf8.reserve(size_t(arguments.size()));
    for (const QString& argument : arguments)
        utf8.push_back(argument.toUtf8());
    // Pointers are taken only after utf8 is complete, and both vectors live until the call below
    // returns. Two arguments give three entries, the last one null as the end mark.
    std::vector<char*> pointers(utf8.size() + 1, nullptr);
    for (size_t i = 0; i < utf8.size(); ++i)
        pointers[i] = utf8[i].data();
    // The char** argument selects the platform's array overload, so this is not a recursion.
    return execAsRootMac(tool, pointers.data(), prompt);
}
