// The browser checks over profiles in private generic data and configuration
// locations, and the worker: its log line form, its pause, and its stop at exit.

#include "externalappsettingschecker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegExp>
#include <QTemporaryDir>
#include <QtTest>

#include "messagecapture.h"

using namespace ExternalAppSettingsChecker;

namespace {

// Creates the parent folders and replaces an earlier file. A failing QVERIFY returns from this
// helper only; the calling test is marked as failed but runs on.
void write(const QString& path, const QByteArray& data)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Read from the environment at each call, so it names the temporary folder only once main has set
// the variable.
QString dataHome()
{
    return qEnvironmentVariable("XDG_DATA_HOME");
}

QString configHome()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}

// A line that has to be reported. It ends with a line feed and can be put behind other content.
const QByteArray kFirefoxDoh = "user_pref(\"network.trr.mode\", 2);\n";

// Gives the same result at each check and counts the checks, which makes the passes of the worker
// visible to a test.
class FakeChecker : public IAppChecker {
public:
    FakeChecker(CheckResult result) : m_result(std::move(result)) {}
    QString name() const override { return QStringLiteral("FakeChecker"); }
    CheckResult check() override
    {
        ++calls;
        return m_result;
    }
    // Atomic because the worker thread counts while the test thread reads. It goes up before the
    // result is returned, so a new count does not mean that the line for it is logged already.
    std::atomic<int> calls{0};

private:
    CheckResult m_result;
};

} // namespace

class TestExternalAppSettingsChecker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // From here on the messages of the whole run go to MessageCapture, where the tests count and
    // take them.
    void initTestCase() { qInstallMessageHandler(MessageCapture::handler); }

    // QTest calls this before each test function and each data row, so no row finds the profiles
    // or messages of the one before.
    void init()
    {
        // Deletes whatever folder the variable names. The redirection in main must therefore come
        // first, or a run would wipe the user's own data and settings.
        QDir(dataHome()).removeRecursively();
        QDir(configHome()).removeRecursively();
        MessageCapture::take();
    }

    void noFirefoxFolder()
    {
        FirefoxChecker checker;
        // The file list is filled by the constructor, so it can be read before any check.
        QVERIFY(checker.prefsFiles.isEmpty());
        QVERIFY(checker.check().ok);
    }

    void firefoxPreference_data()
    {
        QTest::addColumn<QByteArray>("prefs");
        // False means that the preference has to be reported.
        QTest::addColumn<bool>("ok");
        const QByteArray before = "// Mozilla User Preferences\nuser_pref(\"browser.startup.page\", 3);\n";
        QTest::newRow("value 2 as Firefox writes it") << before + kFirefoxDoh << false;
        QTest::newRow("no blanks") << QByteArray("user_pref(\"network.trr.mode\",2);") << false;
        // Blanks, line breaks included, may stand before the parenthesis and after the comma.
        QTest::newRow("blanks and a line break") << QByteArray("user_pref \n(\"network.trr.mode\",\n 2)") << false;
        // The dots of the expression are not escaped, so "-" and "_" in their place match too.
        QTest::newRow("dots match any character") << QByteArray("user_pref(\"network-trr_mode\", 2);") << false;
        QTest::newRow("value 3") << QByteArray("user_pref(\"network.trr.mode\", 3);") << true;
        QTest::newRow("value 5") << QByteArray("user_pref(\"network.trr.mode\", 5);") << true;
        // The closing parenthesis has to follow the 2 directly; in 25 a 5 comes next, so there is
        // no match.
        QTest::newRow("value 25") << QByteArray("user_pref(\"network.trr.mode\", 25);") << true;
        // No blank is allowed between the parenthesis and the quote, unlike at the two places
        // above.
        QTest::newRow("blank after the parenthesis") << QByteArray("user_pref( \"network.trr.mode\", 2);") << true;
        QTest::newRow("upper case") << QByteArray("USER_PREF(\"network.trr.mode\", 2);") << true;
        // The length 19 is the 18 characters of the preference and the zero byte. Without it
        // QByteArray would stop at the zero and drop it. What stands behind the zero byte is
        // expected to go unseen.
        QTest::newRow("after a zero byte") << QByteArray("user_pref(\"a\", 1);\0", 19) + kFirefoxDoh << true;
        // Bytes that are not valid UTF-8 must not hide a preference further on.
        QTest::newRow("binary") << QByteArray("\xff\xfe\x80garbage\x01\x02", 12) + kFirefoxDoh << false;
        QTest::newRow("empty") << QByteArray() << true;
    }
    void firefoxPreference()
    {
        QFETCH(QByteArray, prefs);
        QFETCH(bool, ok);
        // The file has to be there before the checker is made, because the constructor does the
        // scan.
        write(dataHome() + QStringLiteral("/Firefox/Profiles/abc.default/prefs.js"), prefs);
        FirefoxChecker checker;
        QCOMPARE(checker.prefsFiles.size(), 1);
        const CheckResult result = checker.check();
        QCOMPARE(result.ok, ok);
        if (ok)
            QVERIFY(!result.message);
        else
            QCOMPARE(result.message.value_or(QString()), QStringLiteral("the profile contains doh configuration"));
    }

    // The search narrowed to the stretches around "network" finds exactly
    // what the expression run over the whole text finds.
    void narrowedSearchMatchesTheExpression()
    {
        // The plain expression is the reference: containsDohPreference has to agree with it on
        // every generated text.
        const QRegExp whole(QStringLiteral("user_pref\\s*\\(\"network.trr.mode\",\\s*2\\)"));
        // The order matters: the edit that inserts a blank picks from places 5 to 8, which are the
        // space, the tab, the line feed and U+3000.
        const QStringList pieces{QStringLiteral("user_pref"),
                                 QStringLiteral("("),
                                 QStringLiteral("\"network"),
                                 QStringLiteral(".trr.mode\","),
                                 QStringLiteral("_trr-mode\","),
                                 QStringLiteral(" "),
                                 QStringLiteral("\t"),
                                 QStringLiteral("\n"),
                                 QString(QChar(0x3000)),
                                 QStringLiteral("2"),
                                 QStringLiteral(")"),
                                 QStringLiteral("5"),
                                 QStringLiteral("\""),
                                 QStringLiteral("x"),
                                 QStringLiteral(";")};
        // A fixed seed gives the same texts in each run, so a failure can be repeated.
        QRandomGenerator random(20261215);
        int matches = 0;
        for (int round = 0; round < 30000; ++round) {
            // Half of the texts start from a match whose parts are then
            // spaced, replaced or dropped at random.
            QStringList parts;
            if (random.bounded(2)) {
                // A match takes at least six of the pieces, and the loop further down adds three
                // at most. Without this start no text would ever match and the comparison would
                // prove little.
                parts = QStringList{QStringLiteral("user_pref"),    QStringLiteral("("), QStringLiteral("\"network"),
                                    QStringLiteral(".trr.mode\","), QStringLiteral("2"), QStringLiteral(")")};
                for (int edit = random.bounded(3); edit > 0; --edit) {
                    // The place may lie one past the last part. That is valid for an insertion,
                    // while replacing and removing have to test for it.
                    const int at = random.bounded(parts.size() + 1);
                    switch (random.bounded(3)) {
                    case 0:
                        parts.insert(at, pieces.at(random.bounded(5, 9))); // a blank of some kind
                        break;
                    case 1:
                        if (at < parts.size()) parts[at] = pieces.at(random.bounded(pieces.size()));
                        break;
                    default:
                        if (at < parts.size()) parts.removeAt(at);
                    }
                }
            }
            // Adds zero to three pieces to either kind of text. For an empty list bounded(1) gives
            // 0, which is a valid place to insert.
            for (int i = random.bounded(4); i > 0; --i)
                parts.insert(random.bounded(parts.size() + 1), pieces.at(random.bounded(pieces.size())));
            const QString text = parts.join(QString());
            const bool expected = whole.indexIn(text) >= 0;
            matches += expected;
            QVERIFY2(FirefoxChecker::containsDohPreference(text) == expected, qPrintable(text));
        }
        QVERIFY(matches > 10); // the generator does reach matches
    }

    // Unreadable, huge and absent files are skipped; a later matching profile
    // is still reported; a profile made after the scan is not seen.
    void firefoxProfileScan()
    {
        const QString profiles = dataHome() + QStringLiteral("/Firefox/Profiles");
        QVERIFY(QDir().mkpath(profiles + QStringLiteral("/unreadable/prefs.js"))); // a folder: cannot be read
        QVERIFY(QDir().mkpath(profiles + QStringLiteral("/noprefs")));
        write(profiles + QStringLiteral("/clean/prefs.js"), "user_pref(\"network.trr.mode\", 0);\n");
        {
            QFile huge(profiles + QStringLiteral("/huge/prefs.js"));
            QVERIFY(QDir().mkpath(QFileInfo(huge).absolutePath()));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            // One byte over the limit is the smallest size that has to be skipped. Growing the
            // file with resize avoids writing all that data.
            QVERIFY(huge.resize(kMaxPreferenceFileBytes + 1)); // sparse
        }
        FirefoxChecker checker;
        // The scan lists paths without reading them, so the folder named prefs.js and the
        // oversized file count. The profile "noprefs" does not, as it has no such entry.
        QCOMPARE(checker.prefsFiles.size(), 3); // unreadable, clean, huge
        QVERIFY(checker.check().ok);

        write(profiles + QStringLiteral("/zz.later/prefs.js"), kFirefoxDoh);
        QVERIFY(checker.check().ok); // not in the scan
        FirefoxChecker rescanned;
        // The files that are skipped are still in the list, so skipping one must not end the pass.
        QVERIFY(!rescanned.check().ok);
    }

    void chromiumLocalState_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("localState");
        QTest::addColumn<bool>("ok");
        const QString chromium = configHome() + QStringLiteral("/chromium");
        QTest::newRow("secure") << chromium << QByteArray(R"({"dns_over_https":{"mode":"secure"}})") << false;
        // The mode "automatic" is reported only together with a template that is not empty. The
        // slashes are escaped as JSON allows, so the value has to be decoded by a parser.
        QTest::newRow("automatic with a template")
            << configHome() + QStringLiteral("/BraveSoftware/Brave-Browser")
            << QByteArray("{\"dns_over_https\":{\"mode\":\"automatic\",\"templates\":\"https:\\/\\/doh.example/q\"}}")
            << false;
        QTest::newRow("automatic without a template")
            << configHome() + QStringLiteral("/google-chrome")
            << QByteArray(R"({"dns_over_https":{"mode":"automatic","templates":""}})") << true;
        QTest::newRow("off") << configHome() + QStringLiteral("/microsoft-edge")
                             << QByteArray(R"({"dns_over_https":{"mode":"off"}})") << true;
        // The same browser folders are searched under the data location as well as under the
        // configuration location.
        QTest::newRow("macOS folder under data") << dataHome() + QStringLiteral("/Google/Chrome")
                                                 << QByteArray(R"({"dns_over_https":{"mode":"secure"}})") << false;
        QTest::newRow("no setting") << chromium << QByteArray(R"({"browser":{}})") << true;
        // A mode that is a number counts as no setting and not as an error.
        QTest::newRow("wrong types") << chromium << QByteArray(R"({"dns_over_https":{"mode":1}})") << true;
        // The nine bytes hold the word "secure" but are no JSON, so a mere text search would
        // report them wrongly.
        QTest::newRow("not JSON") << chromium << QByteArray("\x00\xff secure", 9) << true;
        // The result depends on which of two equal names wins: the row expects the first, "off",
        // since "secure" would be reported.
        QTest::newRow("duplicate members")
            << chromium << QByteArray(R"({"dns_over_https":{"mode":"off","mode":"secure"}})") << true;
    }
    void chromiumLocalState()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, localState);
        QFETCH(bool, ok);
        write(folder + QStringLiteral("/Local State"), localState);
        ChromiumChecker checker;
        // Of all the places searched only one has a file, so the list holds existing files only.
        QCOMPARE(checker.localStateFiles.size(), 1);
        const CheckResult result = checker.check();
        QCOMPARE(result.ok, ok);
        if (!ok) QCOMPARE(result.message.value_or(QString()), QStringLiteral("the profile contains doh configuration"));
    }

    // Unreadable and oversized "Local State" files are skipped; a later
    // installation is still reported.
    void chromiumUnreadableAndHuge()
    {
        QVERIFY(QDir().mkpath(configHome() + QStringLiteral("/chromium/Local State"))); // a folder
        {
            QFile huge(configHome() + QStringLiteral("/google-chrome/Local State"));
            QVERIFY(QDir().mkpath(QFileInfo(huge).absolutePath()));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.resize(kMaxPreferenceFileBytes + 1)); // sparse
        }
        ChromiumChecker skipped;
        // Both entries are listed although neither can be used; it is check that skips them.
        QCOMPARE(skipped.localStateFiles.size(), 2);
        QVERIFY(skipped.check().ok);
        write(configHome() + QStringLiteral("/microsoft-edge/Local State"), R"({"dns_over_https":{"mode":"secure"}})");
        ChromiumChecker reported;
        QVERIFY(!reported.check().ok);
    }

    // One line per failing check and pass, in the Part's form, repeated after the pause.
    void workerLogsEachPass()
    {
        auto failing = std::make_shared<FakeChecker>(CheckResult{false, QStringLiteral("why")});
        // A failing check without a message of its own is logged with the text "no message".
        auto silent = std::make_shared<FakeChecker>(CheckResult{false, std::nullopt});
        auto passing = std::make_shared<FakeChecker>(CheckResult{true, std::nullopt});
        {
            // The pause of 50 milliseconds lets several passes fit into the test. The controller
            // ends with this block, so the log and the counts no longer change when they are
            // compared below.
            Controller controller(new ControllerPrivate({failing, silent, passing}, std::chrono::milliseconds(50)));
            // The passing checker is the last in the list, so its third call means that the two
            // before it have each run three times.
            QTRY_VERIFY_WITH_TIMEOUT(passing->calls >= 3, 5000);
        }
        const QStringList lines = MessageCapture::take();
        QVERIFY(lines.count(QStringLiteral("FakeChecker fails with the message: why")) >= 3);
        QVERIFY(lines.count(QStringLiteral("FakeChecker fails with the message: no message")) >= 3);
        // Each pass logs one line for each of the two failing checkers and none for the passing
        // one: 4 passes give 8 lines.
        QCOMPARE(lines.size(), failing->calls * 2);
    }

    // A real Firefox profile forcing DNS over HTTPS, reported by the worker the
    // application starts.
    void workerReportsFirefox()
    {
        // An empty file comes first, so the worker has to look past a profile without the
        // preference.
        write(dataHome() + QStringLiteral("/Firefox/Profiles/a.default/prefs.js"), "");
        write(dataHome() + QStringLiteral("/Firefox/Profiles/b.work/prefs.js"), kFirefoxDoh);
        // Made without a private object, it runs the application's own checkers. The profiles have
        // to be written before this line to be in their scan.
        Controller controller;
        QTRY_COMPARE_WITH_TIMEOUT(
            MessageCapture::count(QStringLiteral("FirefoxChecker fails with the message: the profile contains doh configuration")),
            1, 5000);
    }

    // Stopping interrupts the 10-second pause: the thread ends at once and no
    // "destroyed while running" warning appears.
    void stopAtExit()
    {
        auto checker = std::make_shared<FakeChecker>(CheckResult{true, std::nullopt});
        auto* controller = new Controller(new ControllerPrivate({checker}, std::chrono::seconds(10)));
        // Waits for the first pass, so that stop meets the worker in or just before its pause.
        QTRY_COMPARE_WITH_TIMEOUT(checker->calls.load(), 1, 5000);
        QElapsedTimer timer;
        timer.start();
        controller->stop();
        delete controller;
        // Waiting out the pause would take about 10000 milliseconds, so a limit of 1000 tells the
        // two cases apart even on a slow machine.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        // Ending the pause early must not start a second pass.
        QCOMPARE(checker->calls.load(), 1);
        for (const QString& line : MessageCapture::take())
            QVERIFY2(!line.contains(QStringLiteral("QThread")), qPrintable(line));
    }

    // Stopped before the worker ran a pass: no pass hangs on.
    void stopRightAfterStart()
    {
        auto checker = std::make_shared<FakeChecker>(CheckResult{true, std::nullopt});
        QElapsedTimer timer;
        timer.start();
        {
            // Destroyed at once, without a call of stop, so the destructor has to end the worker
            // itself. Depending on timing the checker ran once or not at all, and both are
            // accepted below.
            Controller controller(new ControllerPrivate({checker}, std::chrono::seconds(10)));
        }
        QVERIFY(timer.elapsed() < 1000);
        QVERIFY(checker->calls <= 1);
    }
};

// Written out in place of a QTest macro because the locations have to be set before the
// application object and any checker exist.
int main(int argc, char* argv[])
{
    // Declared first, so the folder outlives the application and the test and is deleted last.
    QTemporaryDir locations;
    qputenv("XDG_DATA_HOME", QDir(locations.path()).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(locations.path()).filePath(QStringLiteral("config")).toUtf8());
    // The system-wide locations are searched too. Pointing them at a folder that is never made
    // keeps browsers installed on the machine out of the file counts.
    qputenv("XDG_DATA_DIRS", QDir(locations.path()).filePath(QStringLiteral("none")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", QDir(locations.path()).filePath(QStringLiteral("none")).toUtf8());
    QCoreApplication app(argc, argv);
    TestExternalAppSettingsChecker test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_externalappsettingschecker.moc"
