/*
 * Checks that one instance runs per temporary directory and that a later start brings the first
 * one forward. One case uses a SingleApplicationChecker in this process; the others start a helper
 * program and follow the lines it prints, RUNNING and SHOW. The processes meet only through the
 * lock and request files below TMPDIR, so init() must set that variable before a checker or helper
 * is created.
 */
#include "settings.h"
#include "singleapplicationchecker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Every case works in its own temporary directory (TMPDIR), where the lock and
// the request file live.
class TestSingleApplicationChecker : public QObject
{
    Q_OBJECT
private:
    // Owned by the running case: created in init(), deleted together with its folder in cleanup().
    QTemporaryDir* m_tmp = nullptr;
    // TMPDIR as the case found it: restored in cleanup(), so that the next case's folder is made
    // in the real temporary folder, not in this case's deleted one.
    QByteArray m_savedTmpdir;
    // qgetenv() returns an empty array both for an unset and for an empty variable; this flag
    // keeps the two apart when restoring.
    bool m_hadTmpdir = false;

    // Returns without waiting for the process to start. The test object is the parent and owns the
    // process, so callers never delete it. The lifetime in milliseconds is the helper's only
    // argument.
    QProcess* startHelper(int lifetimeMs)
    {
        auto* process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), m_tmp->path());
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(INSTANCE_GUARD_HELPER), {QString::number(lifetimeMs)});
        return process;
    }

    // Reads and discards lines until one equals the wanted text. A later call on the same process
    // sees only what came after, so lines must be awaited in the order they are printed.
    static bool waitForLine(QProcess* process, const QByteArray& line, int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        QByteArray seen;
        while (timer.elapsed() < timeoutMs) {
            // Waiting in slices of 100 ms lets the loop notice the deadline and the end of the
            // process; the total may overrun timeoutMs by about one slice.
            if (process->canReadLine() || process->waitForReadyRead(100)) {
                while (process->canReadLine()) {
                    seen = process->readLine().trimmed();
                    if (seen == line)
                        return true;
                }
            }
            // A finished process may still have buffered lines, so the search is given up only
            // when none is left.
            if (process->state() == QProcess::NotRunning && !process->canReadLine())
                return false;
        }
        return false;
    }

    static void stop(QProcess* process)
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }

private Q_SLOTS:
    void init()
    {
        m_hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
        m_savedTmpdir = qgetenv("TMPDIR");
        // Created while TMPDIR still has its former value, so the folder does not end up inside
        // another case's folder.
        m_tmp = new QTemporaryDir();
        QVERIFY(m_tmp->isValid());
        qputenv("TMPDIR", m_tmp->path().toUtf8());
    }
    void cleanup()
    {
        if (m_hadTmpdir)
            qputenv("TMPDIR", m_savedTmpdir);
        else
            qunsetenv("TMPDIR");
        delete m_tmp;
        m_tmp = nullptr;
    }

    void onlyTheRequestFileShowsTheWindow()
    {
        SingleApplicationChecker checker;
        QSignalSpy show(&checker, &SingleApplicationChecker::showApplication);

        QFile unrelated(QDir(m_tmp->path()).absoluteFilePath(QStringLiteral("unrelated.txt")));
        QVERIFY(unrelated.open(QIODevice::WriteOnly));
        unrelated.close();
        // The unrelated file changes the same directory, so this wait has to run out without a
        // signal.
        QVERIFY(!show.wait(500));

        // An empty file under the request name is enough; nothing is written to it.
        QFile request(Settings::instance()->pathNewInstanceFile());
        QVERIFY(request.open(QIODevice::WriteOnly));
        request.close();
        QVERIFY(show.wait(3000));
        QCOMPARE(show.count(), 1);
    }

    void secondStartExitsAndShowsTheFirst()
    {
        QProcess* first = startHelper(20000);
        // RUNNING shows that the first instance holds the lock. Starting the second one earlier
        // would leave open which of them wins.
        QVERIFY(waitForLine(first, "RUNNING"));

        QElapsedTimer elapsed;
        elapsed.start();
        QProcess* second = startHelper(20000);
        // The limit of 5 s is far below the requested lifetime of 20 s, so ending in time means
        // the second start gave up because of the lock. Exit code 1 and no output show that it
        // never reached RUNNING.
        QVERIFY(second->waitForFinished(5000));
        qInfo("second start ended after %lld ms", static_cast<long long>(elapsed.elapsed()));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 1);
        QCOMPARE(second->readAllStandardOutput(), QByteArray());

        QVERIFY(waitForLine(first, "SHOW"));
        // The first instance deletes the request again.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(Settings::instance()->pathNewInstanceFile()), 3000);
        stop(first);
    }

    void staleLockOfAKilledInstanceIsTakenOver()
    {
        QProcess* crashed = startHelper(20000);
        QVERIFY(waitForLine(crashed, "RUNNING"));
        crashed->kill(); // SIGKILL: the lock file stays behind
        QVERIFY(crashed->waitForFinished(3000));
        // Makes sure that the next instance really meets a leftover lock.
        QVERIFY(QFile::exists(Settings::instance()->pathLockFile()));

        // An old request left behind must not pop up the next instance.
        QFile request(Settings::instance()->pathNewInstanceFile());
        QVERIFY(request.open(QIODevice::WriteOnly));
        request.close();

        QProcess* next = startHelper(1500);
        QVERIFY(waitForLine(next, "RUNNING"));
        // The old request must be gone by the time RUNNING is printed.
        QVERIFY(!QFile::exists(Settings::instance()->pathNewInstanceFile()));
        QVERIFY(next->waitForFinished(5000));
        QCOMPARE(next->exitCode(), 0);
        // waitForLine() has consumed the output up to RUNNING, so this looks at what was printed
        // after it until the helper ended by itself.
        QVERIFY(!next->readAllStandardOutput().contains("SHOW"));
    }
};

QTEST_GUILESS_MAIN(TestSingleApplicationChecker)
#include "tst_singleapplicationchecker.moc"
