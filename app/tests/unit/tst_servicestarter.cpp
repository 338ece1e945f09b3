// ServiceStarter over a private folder: the packaged system service is only
// checked (never started a second time, no authorization asked), the
// bundle-style start elevates through the runner it is given, and every way
// the service cannot run comes back as one start problem. The start runs off
// the calling thread.

#include "servicecommunicator.h"
#include "servicestarter.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using PrivilegedLaunch::Elevation;
using PrivilegedLaunch::StartProblem;

// Lets both enums travel in a QVariant, which the data columns, QFETCH and the value() call on a
// recorded signal argument all depend on.
Q_DECLARE_METATYPE(PrivilegedLaunch::StartProblem)
Q_DECLARE_METATYPE(PrivilegedLaunch::Elevation)

namespace {

// Creates or overwrites an executable shell script at path. A failing QVERIFY in here returns from
// this helper alone: the case is marked as failed, but its caller carries on with the next
// statement.
void writeScript(const QString& path, const QByteArray& body)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n" + body);
    file.close();
    // QFileDevice uses one hexadecimal digit per class, in the order owner, user, group, other.
    // 0x7755 therefore gives rwx to the first two and r-x to group and others, the same as mode
    // 0755 in octal.
    QVERIFY(file.setPermissions(QFileDevice::Permissions(0x7755)));
}

} // namespace

// The first two cases drive a ServiceStarter through an Environment whose paths point into a
// temporary folder and whose hooks are lambdas, so no real unit or authorization dialog is
// touched. The last case covers the start problem that ServiceCommunicator keeps for its instances
// together. QtTest runs the slots in the order of declaration, after initTestCase().
class TestServiceStarter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A signal argument that crosses threads through the event loop is copied by its
        // registered type, so this has to happen before the first start.
        qRegisterMetaType<StartProblem>();
    }

    void startProblems_data()
    {
        QTest::addColumn<bool>("unit");           // the packaged unit exists
        QTest::addColumn<bool>("active");         // systemctl is-active
        QTest::addColumn<bool>("tokenReadable");  // false: the token cannot be opened
        QTest::addColumn<QString>("service");     // velnord beside the application: none, plain, setuid
        QTest::addColumn<Elevation>("answer");    // the runner's answer when asked
        QTest::addColumn<StartProblem>("problem");
        QTest::addColumn<bool>("asked");          // the runner was asked
        QTest::addColumn<bool>("started");        // velnord beside the application ran

        // Rows with a unit also place a plain velnord beside the application. If the starter fell
        // back to it, the marker file or the runner's call count would show it.
        QTest::newRow("system service running")
            << true << true << true << "plain" << Elevation::Done << StartProblem::None << false << false;
        QTest::newRow("system service stopped")
            << true << false << true << "plain" << Elevation::Done << StartProblem::NotRunning << false << false;
        QTest::newRow("token for the administrators only") << true << true << false << "plain" << Elevation::Done
                                                           << StartProblem::ManagedByAdministrator << false << false;
        // With neither a unit nor velnord there is nothing to elevate, so the runner must not be
        // asked and its prepared answer Done must have no effect.
        QTest::newRow("nothing installed")
            << false << false << true << "none" << Elevation::Done << StartProblem::NotInstalled << false << false;
        QTest::newRow("authorization refused") << false << false << true << "plain" << Elevation::Refused
                                               << StartProblem::AuthorizationRefused << true << false;
        QTest::newRow("no polkit agent") << false << false << true << "plain" << Elevation::NoAgent
                                         << StartProblem::NoPolkitAgent << true << false;
        QTest::newRow("the tool failed")
            << false << false << true << "plain" << Elevation::Failed << StartProblem::StartFailed << true << false;
        // The set-user-ID bit makes elevation unnecessary: velnord is launched directly, the
        // runner stays unasked, and the case expects a pid and the marker file.
        QTest::newRow("set-user-ID service")
            << false << false << true << "setuid" << Elevation::Done << StartProblem::None << false << true;
    }
    void startProblems()
    {
        QFETCH(bool, unit);
        QFETCH(bool, active);
        QFETCH(bool, tokenReadable);
        QFETCH(QString, service);
        QFETCH(Elevation, answer);
        QFETCH(StartProblem, problem);
        QFETCH(bool, asked);
        QFETCH(bool, started);
        // Giving the file to root with chown() needs root rights, so this row is skipped for other
        // users instead of failing.
        if (service == QLatin1String("setuid") && ::geteuid() != 0) QSKIP("a set-user-ID root file is made as root");

        QTemporaryDir dir;
        const QString started_ = dir.filePath(QStringLiteral("started"));
        const QString velnord = dir.filePath(QStringLiteral("velnord"));
        if (service != QLatin1String("none"))
            writeScript(velnord, "touch '" + started_.toUtf8() + "'\n");
        if (service == QLatin1String("setuid")) {
            // The owner is changed before the mode because Linux clears the set-user-ID bit of an
            // executable on chown(). In the opposite order the file would end up as a plain one.
            QVERIFY(::chown(QFile::encodeName(velnord).constData(), 0, 0) == 0);
            QVERIFY(::chmod(QFile::encodeName(velnord).constData(), 04755) == 0);
        }
        const QString unitPath = dir.filePath(QStringLiteral("velnord.service"));
        if (unit) writeScript(unitPath, "");
        const QString token = dir.filePath(QStringLiteral("control.token"));
        // A folder in the token's place cannot be opened, whoever runs the test.
        if (tokenReadable)
            writeScript(token, "");
        else
            QVERIFY(QDir().mkpath(token));

        int calls = 0;
        ServiceStarter::Environment environment;
        environment.programDir = dir.path();
        environment.systemUnit = unitPath;
        environment.controlTokenPath = token;
        environment.systemServiceActive = [active] { return active; };
        // Counts the calls through a reference to the local variable, possibly on another thread.
        // The count is read only after finished() has arrived, and starter is declared later than
        // calls, so it is destroyed first.
        environment.runAsRoot = [&calls, answer](const QString&, const QStringList&, const QString&) {
            ++calls;
            return answer;
        };
        ServiceStarter starter(environment);
        // The choice between the two ways of starting follows from the unit file's existence and
        // is already known before start().
        QCOMPARE(starter.usesSystemService(), unit);
        QSignalSpy finished(&starter, &ServiceStarter::finished);
        starter.start();
        // wait() accepts only a signal that comes after it was entered. A finished() emitted
        // inside start() would therefore fail here, which ties the starter to reporting through
        // the event loop.
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.constFirst().constFirst().value<StartProblem>(), problem);
        QCOMPARE(calls > 0, asked);
        if (started) {
            QVERIFY(starter.pid() > 0);
            // The pid is known as soon as the process is launched, but the script creates its
            // marker a little later, so the file is polled for.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started_), 5000);
        } else {
            QCOMPARE(starter.pid(), qint64(0));
            // Leaves a wrongly launched script time to create its marker before its absence is
            // checked.
            QTest::qWait(100);
            QVERIFY(!QFile::exists(started_));
        }
        // Each problem except None needs a text for the user.
        QVERIFY(!PrivilegedLaunch::startProblemText(problem).isEmpty() || problem == StartProblem::None);
    }

    // The authorization dialog may stay open as long as the person likes: start() returns at
    // once, one start runs at a time, and the answer arrives later as finished().
    void startNeverBlocksTheCaller()
    {
        QTemporaryDir dir;
        writeScript(dir.filePath(QStringLiteral("velnord")), "exit 0\n");
        QSemaphore dialogOpen;
        QSemaphore answered;
        int calls = 0;
        ServiceStarter::Environment environment;
        environment.programDir = dir.path();
        // Plays an open dialog: it reports through dialogOpen that the runner was entered, then
        // blocks until the test releases answered. Were it run on the calling thread, start()
        // would never return, since the release comes later in that same thread.
        environment.runAsRoot = [&](const QString&, const QStringList&, const QString&) {
            ++calls;
            dialogOpen.release();
            answered.acquire();
            return Elevation::Refused;
        };
        ServiceStarter starter(environment);
        QSignalSpy finished(&starter, &ServiceStarter::finished);
        starter.start();
        QVERIFY(dialogOpen.tryAcquire(1, 10000));
        QVERIFY(starter.isBusy());
        // A second start() while the first is pending must be dropped, not queued. The final count
        // of one call proves it.
        starter.start();
        QCOMPARE(finished.size(), 0);
        // The runner is still blocked, so the short wait has to time out and return false.
        QVERIFY(!starter.waitForStart(50));
        answered.release();
        QVERIFY(starter.waitForStart(10000));
        // waitForStart() returns true without having delivered finished(). The signal still needs
        // the event loop, so a caller gets the result only after going back to it.
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.constFirst().constFirst().value<StartProblem>(), StartProblem::AuthorizationRefused);
        QCOMPARE(calls, 1);
        QVERIFY(!starter.isBusy());
    }

    // Every communicator shows the one start problem; the "managed" one makes it read-only.
    void communicatorsShowTheStartProblem()
    {
        qputenv("SERVICE_PORT", "1");
        ServiceCommunicator first;
        ServiceCommunicator second;
        QSignalSpy changed(&second, &ServiceCommunicator::startProblemChanged);
        int retries = 0;
        // The retry callback is shared by the communicators and captures a local variable by
        // reference, so it must be replaced before this function returns, as is done at the end.
        ServiceCommunicator::setStartRetry([&retries] { ++retries; });

        ServiceCommunicator::reportStartProblem(StartProblem::ManagedByAdministrator);
        QCOMPARE(first.startProblem(), QStringLiteral("Velnor is managed by an administrator of this computer"));
        QCOMPARE(second.startProblem(), first.startProblem());
        QVERIFY(second.isReadOnly());
        QCOMPARE(changed.size(), 1);
        // Reporting the same problem again changes nothing and must not emit a second signal.
        ServiceCommunicator::reportStartProblem(StartProblem::ManagedByAdministrator);
        QCOMPARE(changed.size(), 1);

        first.retryStart();
        QCOMPARE(retries, 1);

        // The problem outlives the instances because it is set through a static function. Going
        // back to None clears both the text and the read-only state.
        ServiceCommunicator::reportStartProblem(StartProblem::None);
        QCOMPARE(second.startProblem(), QString());
        QVERIFY(!second.isReadOnly());
        ServiceCommunicator::setStartRetry(nullptr);
        qunsetenv("SERVICE_PORT");
    }
};

QTEST_MAIN(TestServiceStarter)
#include "tst_servicestarter.moc"
