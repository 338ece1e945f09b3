/*
 * Runs each service check or launch on a worker thread and reports the verdict through finished().
 * start() hands the worker a copy of the environment; the worker writes its verdict to m_result
 * and a new process id to the shared atomic. Back on the starter's thread, a handler clears
 * m_worker, which doubles as the busy flag, and then emits the verdict.
 */
#include "servicestarter.h"

#include "logging.h"
#include "settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

using PrivilegedLaunch::StartProblem;

ServiceStarter::Environment ServiceStarter::systemEnvironment()
{
    Environment environment;
    environment.programDir = QCoreApplication::applicationDirPath();
    environment.systemUnit = QStringLiteral(VELNOR_SYSTEM_UNIT);
    environment.controlTokenPath = Settings::instance()->controlTokenPath();
    environment.systemServiceActive = [] {
        const QString systemctl = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
        if (systemctl.isEmpty()) return false;
        QProcess process;
        process.start(systemctl, {QStringLiteral("is-active"), QStringLiteral("--quiet"), QStringLiteral("velnord.service")});
        // A systemctl that cannot start, takes over 10 seconds or crashes counts as inactive; the
        // exit code is meaningful only after a normal exit.
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    environment.runAsRoot = runAsRoot;
    return environment;
}

ServiceStarter::ServiceStarter(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)), m_pid(std::make_shared<std::atomic<qint64>>(0))
{
}

ServiceStarter::~ServiceStarter()
{
    // The worker writes through a pointer into this object, and a QThread must not be destroyed
    // while it runs.
    if (m_worker) m_worker->wait();
}

bool ServiceStarter::usesSystemService() const
{
    return !m_environment.systemUnit.isEmpty() && QFileInfo::exists(m_environment.systemUnit);
}

bool ServiceStarter::isBusy() const
{
    return m_worker != nullptr;
}

qint64 ServiceStarter::pid() const
{
    return m_pid->load();
}

bool ServiceStarter::waitForStart(unsigned long msecs)
{
    // The process id is stored before the thread ends, so pid() is current once the wait succeeds;
    // isBusy() stays true until the event loop runs the finished handler.
    return !m_worker || m_worker->wait(msecs);
}

StartProblem ServiceStarter::checkSystemService(const Environment& environment)
{
    if (environment.systemServiceActive && !environment.systemServiceActive()) return StartProblem::NotRunning;
    QFile token(environment.controlTokenPath);
    if (token.exists() && !token.open(QIODevice::ReadOnly)) return StartProblem::ManagedByAdministrator;
    return StartProblem::None;
}

void ServiceStarter::start()
{
    if (m_worker) return;
    const bool system = usesSystemService();
    // Here finished() is emitted before start() returns, so receivers must already be connected.
    if (!system && pid() > 0) {
        // The velnord that this application started still answers for it; only a start
        // that did not happen is tried again.
        Q_EMIT finished(StartProblem::None);
        return;
    }
    const Environment environment = m_environment;
    const auto pidSlot = m_pid;
    StartProblem* result = &m_result;
    m_worker = QThread::create([environment, pidSlot, system, result] {
        if (system) {
            *result = checkSystemService(environment);
            return;
        }
        qint64 pid = 0;
        *result = PrivilegedLaunch::startBundledService(environment.programDir, QStringLiteral("velnord"), &pid,
                                                        environment.runAsRoot);
        if (pid > 0) pidSlot->store(pid);
    });
    m_worker->setParent(this);
    // With this as context the handler is queued to the starter's thread; the worker has written
    // m_result by then, so no lock is needed.
    connect(m_worker, &QThread::finished, this, [this] {
        m_worker->deleteLater();
        m_worker = nullptr;
        qCDebug(lcStarter) << "Service start check:" << (m_result == StartProblem::None ? QStringLiteral("ready")
                                                                               : PrivilegedLaunch::startProblemText(m_result));
        Q_EMIT finished(m_result);
    });
    m_worker->start();
}
