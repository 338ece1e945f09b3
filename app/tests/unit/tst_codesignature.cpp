// The code-signature check of the Permission tool: the decision over the
// output of `codesign --verify --strict` and `codesign -dv`, then the same
// check run against the codesign simulator of tools/ on signed, unsigned and
// changed bundles in a folder whose name holds blanks and a single quote.

#include "permission/codesignature.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using Permission::ProgramRun;
// Registering the type lets QTest carry a ProgramRun through a data table, since addColumn and
// QFETCH pass values by their metatype. The macro specializes a template of Qt, so it has to stay
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Permission::ProgramRun)

namespace {

// Builds the record of a program that ended by itself, with no process behind it. The text is
// copied up to its first zero byte.
ProgramRun exited(int status, const char* standardError)
{
    ProgramRun run;
    run.exited = true;
    run.exitStatus = status;
    run.standardError = standardError;
    return run;
}

// The same ten characters stand in kSignedDisplay and in several rows below; a change here has to
// be made there too.
constexpr char kTeam[] = "QX7T2M9KLP";

// The literals join into one text of eight lines. The TeamIdentifier line is neither the first nor
// the last, so its value has to be cut out between two line ends.
const char kSignedDisplay[] = "Executable=/Applications/Velnor.app/Contents/MacOS/velnord\n"
                              "Identifier=velnord\n"
                              "Format=Mach-O thin (arm64)\n"
                              "CodeDirectory v=20500 size=1234 flags=0x10000(runtime) hashes=28+7 location=embedded\n"
                              "Signature size=8980\n"
                              "Authority=Developer ID Application: Velnor Example (QX7T2M9KLP)\n"
                              "TeamIdentifier=QX7T2M9KLP\n"
                              "Sealed Resources=none\n";

} // namespace

// decision and teamIdentifier work on prepared text alone, while simulator and programRun start
// real processes. The slots share only the folder and the log path.
class TestCodeSignature : public QObject {
    Q_OBJECT
private:
    // Holds the log and the scratch folder of each simulator row, and is deleted together with the
    // test object.
    QTemporaryDir m_root;
    // Set in initTestCase and handed to the simulator as VELNOR_TOOLSIM_LOG; takeCalls reads and
    // deletes the file.
    QString m_log;

    // The simulator's calls since the last one, each as its argument list.
    QList<QStringList> takeCalls()
    {
        // Deleting the log after reading makes the next call return only what was logged in
        // between. A log that does not exist fails to open and gives an empty list, which is what
        // a row expecting no call compares with.
        QList<QStringList> calls;
        QFile log(m_log);
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : log.readAll().split('\n')) {
                // Splitting leaves an empty piece behind a final line feed, which would otherwise
                // count as a call without arguments.
                if (line.isEmpty()) continue;
                QStringList call;
                for (const QJsonValue& value : QJsonDocument::fromJson(line).array())
                    call << value.toString();
                calls << call;
            }
            log.close();
            log.remove();
        }
        return calls;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase keeps QTest from running the other slots, so none of them
        // works with a folder that was not created.
        QVERIFY(m_root.isValid());
        m_log = m_root.filePath(QStringLiteral("calls.log"));
    }

    void decision_data()
    {
        QTest::addColumn<ProgramRun>("verify");
        QTest::addColumn<ProgramRun>("display");
        QTest::addColumn<QString>("expectedTeam");
        QTest::addColumn<bool>("accepted");

        const ProgramRun valid = exited(0, "");
        const ProgramRun signedDisplay = exited(0, kSignedDisplay);
        const QString team = QString::fromLatin1(kTeam);
        QTest::newRow("valid, signed by the team") << valid << signedDisplay << team << true;
        // The carriage return must not stay on the value: "QX7T2M9KLP\r" would differ from the
        // expected team.
        QTest::newRow("valid, with CRLF line ends")
            << valid << exited(0, "Identifier=velnord\r\nTeamIdentifier=QX7T2M9KLP\r\n") << team << true;
        QTest::newRow("valid, signed by another team")
            << valid << signedDisplay << QStringLiteral("ZZ9ZZ9ZZ9Z") << false;
        // Seven of the ten characters agree. This row and the next rule out a prefix comparison in
        // either direction.
        QTest::newRow("team is a prefix of the expected one")
            << valid << exited(0, "TeamIdentifier=QX7T2M9\n") << team << false;
        QTest::newRow("expected team is a prefix of the signer's")
            << valid << exited(0, "TeamIdentifier=QX7T2M9KLPX\n") << team << false;
        QTest::newRow("no TeamIdentifier line")
            << valid << exited(0, "Executable=/x/velnord\nIdentifier=velnord\n") << team << false;
        // A plain search for the key would find it here in the middle of the Executable= line;
        // only a line that begins with it counts.
        QTest::newRow("TeamIdentifier not at a line start")
            << valid << exited(0, "Executable=/x/a TeamIdentifier=QX7T2M9KLP\n") << team << false;
        QTest::newRow("ad-hoc signature, no team") << valid << exited(0, "TeamIdentifier=not set\n") << team << false;
        // The path echoed on the Executable= line may itself hold a line naming the expected team.
        QTest::newRow("a second TeamIdentifier line from the path")
            << valid
            << exited(0, "Executable=/Users/m/x\nTeamIdentifier=QX7T2M9KLP\n/velnord\nTeamIdentifier=EVIL000000\n")
            << team << false;
        // This row mirrors the one above. Taking the first of two lines would accept the row
        // above, taking the last would accept this one, so both are refused only if a second line
        // is itself a reason to refuse.
        QTest::newRow("a second TeamIdentifier line, the expected one last")
            << valid << exited(0, "TeamIdentifier=EVIL000000\nTeamIdentifier=QX7T2M9KLP\n") << team << false;
        QTest::newRow("not signed at all")
            << exited(1, "/x/velnord: code object is not signed at all\n")
            << exited(1, "/x/velnord: code object is not signed at all\n") << team << false;
        QTest::newRow("display fails although verify passed")
            << valid << exited(1, "/x/velnord: code object is not signed at all\n") << team << false;
        // The display names the right team here, so the refusal has to come from the exit status
        // of verify alone.
        QTest::newRow("verify fails, display shows the team")
            << exited(1, "/x/velnord: invalid signature (code or signature have been modified)\n") << signedDisplay
            << team << false;
        // A default ProgramRun is used because exited() would mark the run as ended by itself.
        QTest::newRow("verify killed by a signal") << ProgramRun{} << signedDisplay << team << false;
        // An empty expected team is refused even with a valid signature, so a missing setting
        // cannot switch the check off.
        QTest::newRow("no team configured") << valid << signedDisplay << QString() << false;
    }
    void decision()
    {
        QFETCH(ProgramRun, verify);
        QFETCH(ProgramRun, display);
        QFETCH(QString, expectedTeam);
        QFETCH(bool, accepted);
        const std::string refusal = Permission::signatureRefusal(verify, display, expectedTeam.toStdString());
        // An empty text means accepted. The wording of a refusal is not compared, so it can change
        // without touching the table.
        QCOMPARE(refusal.empty(), accepted);
    }

    void teamIdentifier()
    {
        QCOMPARE(QString::fromStdString(Permission::teamIdentifier(kSignedDisplay)), QString::fromLatin1(kTeam));
        // The only line has no line feed behind it, so the end of the text must end the value as
        // well.
        QCOMPARE(QString::fromStdString(Permission::teamIdentifier("TeamIdentifier=QX7T2M9KLP")),
                 QString::fromLatin1(kTeam));
        QVERIFY(Permission::teamIdentifier("").empty());
    }

    void simulator_data()
    {
        QTest::addColumn<QString>("state");
        // Passed on as VELNOR_CODESIGN_FAIL; it holds the codesign option whose call is to fail,
        // or nothing.
        QTest::addColumn<QString>("failures");
        QTest::addColumn<QString>("expectedTeam");
        QTest::addColumn<bool>("accepted");
        // The number of codesign calls the check may make: 0 when no team is configured, 1 when
        // verify already fails, 2 when the display is asked for too.
        QTest::addColumn<int>("calls");

        const QString team = QString::fromLatin1(kTeam);
        QTest::newRow("signed by the team") << "signed" << QString() << team << true << 2;
        QTest::newRow("signed by another team") << "signed" << QString() << "ZZ9ZZ9ZZ9Z" << false << 2;
        QTest::newRow("not signed at all") << "unsigned" << QString() << team << false << 1;
        QTest::newRow("changed after signing") << "changed" << QString() << team << false << 1;
        QTest::newRow("verify failing") << "signed"
                                        << "--verify" << team << false << 1;
        QTest::newRow("display failing") << "signed"
                                         << "-dv" << team << false << 2;
        QTest::newRow("missing") << "missing" << QString() << team << false << 1;
        QTest::newRow("no team configured") << "signed" << QString() << QString() << false << 0;
    }
    void simulator()
    {
        QFETCH(QString, state);
        QFETCH(QString, failures);
        QFETCH(QString, expectedTeam);
        QFETCH(bool, accepted);
        QFETCH(int, calls);

        const QString codesign = QStringLiteral(VELNOR_TOOLS_DIR "/codesign");
        const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "VELNOR_TOOLSIM_LOG=" + m_log.toStdString(),
                                                   "VELNOR_CODESIGN_FAIL=" + failures.toStdString()};
        // QTemporaryDir replaces the six X with random characters. The quote and the blanks would
        // break a command line put together for a shell.
        QTemporaryDir scratch(m_root.filePath(QStringLiteral("it's a folder XXXXXX")));
        QVERIFY(scratch.isValid());
        const QString bundle = scratch.filePath(QStringLiteral("Velnor.app"));
        // The state "missing" creates nothing, yet the check still gets the bundle's path.
        if (state != QLatin1String("missing")) {
            QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
            QFile service(bundle + QStringLiteral("/Contents/MacOS/velnord"));
            QVERIFY(service.open(QIODevice::WriteOnly));
            service.write("service\n");
            service.close();
        }
        if (state == QLatin1String("signed") || state == QLatin1String("changed")) {
            // Signing gets an environment without VELNOR_CODESIGN_FAIL, so the rows with a failing
            // call still start from a signed bundle.
            const ProgramRun sign =
                Permission::runProgram({codesign.toStdString(), "-s",
                                        "Developer ID Application: Velnor Example (QX7T2M9KLP)", bundle.toStdString()},
                                       {"PATH=/usr/bin:/bin", "VELNOR_TOOLSIM_LOG=" + m_log.toStdString()});
            QVERIFY(sign.exited);
            QCOMPARE(sign.exitStatus, 0);
        }
        // The five bytes are added after signing, so the content no longer fits the signature. The
        // file object closes at the end of this block, which puts them on disk before the check
        // runs.
        if (state == QLatin1String("changed")) {
            QFile service(bundle + QStringLiteral("/Contents/MacOS/velnord"));
            QVERIFY(service.open(QIODevice::Append));
            service.write("more\n");
        }
        // Drops the signing call from the log, so that the count below covers checkSignature
        // alone.
        takeCalls();

        const std::string refusal = Permission::checkSignature(codesign.toStdString(), bundle.toStdString(),
                                                               expectedTeam.toStdString(), environment);
        QVERIFY2(refusal.empty() == accepted, refusal.c_str());

        // Each call is one argument list, the path a single argument however it is spelled.
        const QList<QStringList> expected{
            {QStringLiteral("codesign"), QStringLiteral("--verify"), QStringLiteral("--strict"), bundle},
            {QStringLiteral("codesign"), QStringLiteral("-dv"), bundle}};
        // The expected list is cut to the row's count: 0 leaves nothing, 1 leaves only verify, 2
        // leaves both in this order.
        QCOMPARE(takeCalls(), expected.mid(0, calls));
    }

    void programRun()
    {
        // The script writes to both outputs and ends with a status other than zero. The comparison
        // below shows that "out" stays out of standardError and that X comes from the environment
        // given here.
        const ProgramRun run =
            Permission::runProgram({"/bin/sh", "-c", "echo out; echo \"err $X\" >&2; exit 3"}, {"X=only this"});
        QVERIFY(run.exited);
        QCOMPARE(run.exitStatus, 3);
        QCOMPARE(QString::fromStdString(run.standardError), QStringLiteral("err only this\n"));

        // No search of PATH: a bare name never runs.
        QVERIFY(!Permission::runProgram({"sh", "-c", "exit 0"}, {"PATH=/usr/bin:/bin"}).exited);
        // A program that cannot be started is reported as a run that did not exit, so callers have
        // to test exited before they read the status.
        QVERIFY(!Permission::runProgram({"/nonexistent/codesign"}, {}).exited);
    }
};

QTEST_GUILESS_MAIN(TestCodeSignature)
#include "tst_codesignature.moc"
