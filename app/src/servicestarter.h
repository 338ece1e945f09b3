#pragma once

#include "privilegedlaunch.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// Brings the service up for this application, off the user interface's thread,
// and says what keeps it from running.
//
// Two service models. Where the packaged system service is installed (its
// systemd unit exists), velnord is run by the init system: the starter never
// starts a second one and never asks for the set-user-ID bit; it only checks
// that the unit is active and that this user may read its control token
// (control.token is readable by root and the administrators' group). Elsewhere
// (development runs, trees laid out by cmake --install) velnord beside the
// application is made set-user-ID root through Permission and started
// detached, as on macOS.
//
// Main thread: construction, start(), the finished() signal and pid(). One
// check or start runs at a time; start() while one runs does nothing. The
// destructor waits for a running one (its own time limits apply).
class ServiceStarter : public QObject
{
    Q_OBJECT

public:
    // Where the service lies and how to ask the system about it.
    struct Environment {
        QString programDir;       // where velnord and Permission lie (bundle-style start)
        QString systemUnit;       // the packaged unit; empty or missing: bundle-style start
        QString controlTokenPath; // the system service's control token
        std::function<bool()> systemServiceActive;
        PrivilegedLaunch::RootRunner runAsRoot;
    };
    // This computer: the application's folder, the build's unit path, Settings'
    // token path, `systemctl is-active velnord.service` and runAsRoot.
    static Environment systemEnvironment();

    explicit ServiceStarter(Environment environment, QObject* parent = nullptr);
    ~ServiceStarter() override;

    // True when the packaged system service runs velnord.
    bool usesSystemService() const;
    // Checks or starts the service in the background; finished() follows.
    void start();
    bool isBusy() const;
    // The process id of the velnord that this application started; 0 when none.
    qint64 pid() const;
    // Waits up to `msecs` for a running check or start to end (at quit: a velnord started in
    // that moment must still be known, to be ended). True when none runs any more.
    bool waitForStart(unsigned long msecs);

    // The check of the system service, on the calling thread.
    static PrivilegedLaunch::StartProblem checkSystemService(const Environment& environment);

Q_SIGNALS:
    void finished(PrivilegedLaunch::StartProblem problem);

private:
    Environment m_environment;
    std::shared_ptr<std::atomic<qint64>> m_pid;
    QThread* m_worker = nullptr;
    PrivilegedLaunch::StartProblem m_result = PrivilegedLaunch::StartProblem::None;
};
