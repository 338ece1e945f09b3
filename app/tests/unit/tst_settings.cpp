/*
 * Checks what Settings reads from the environment and what it keeps in QSettings. The one shared
 * instance serves all cases, so a changed variable has to show at the next call, without a new
 * object. Cases therefore set a variable, compare, and put it back so that later cases are not
 * affected. Stored values go to a store named for this test, which is emptied before the first
 * case and after the last.
 */
#include "settings.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QtTest>

class TestSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // QSettings() picks its store by the organization and application names, so they are set
        // before clear(). Otherwise another store would be emptied.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VelnorTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_settings"));
        QSettings().clear();
    }

    void port_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("port");
        // Only a variable that is not set gives the default 5353. The empty row below is set and
        // gives 0.
        QTest::newRow("unset") << false << QByteArray() << 5353;
        QTest::newRow("plain") << true << QByteArray("5354") << 5354;
        // The number is parsed first and then cut to 16 bits: 70000 - 65536 = 4464.
        QTest::newRow("low 16 bits") << true << QByteArray("70000") << 4464;
        QTest::newRow("not a number") << true << QByteArray("abc") << 0;
        QTest::newRow("empty") << true << QByteArray("") << 0;
        // Fails as a number and gives 0; it does not wrap to 65535.
        QTest::newRow("negative") << true << QByteArray("-1") << 0;
        // Too large for 32 bits, so parsing fails and the result is 0, not the low 16 bits as for
        // 70000.
        QTest::newRow("beyond 32 bits") << true << QByteArray("99999999999") << 0;
    }
    void port()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, value);
        QFETCH(int, port);
        if (set)
            qputenv("SERVICE_PORT", value);
        else
            qunsetenv("SERVICE_PORT");
        // QCOMPARE needs the same type on both sides, hence the cast to int.
        QCOMPARE(int(Settings::instance()->port()), port);
        qunsetenv("SERVICE_PORT");
    }

    void host()
    {
        qunsetenv("SERVICE_HOST");
        QCOMPARE(Settings::instance()->host(), QStringLiteral("127.0.0.1"));
        qputenv("SERVICE_HOST", "10.0.0.2");
        QCOMPARE(Settings::instance()->host(), QStringLiteral("10.0.0.2"));
        // Set but empty: the empty text is used, not the default.
        qputenv("SERVICE_HOST", "");
        QCOMPARE(Settings::instance()->host(), QString());
        qunsetenv("SERVICE_HOST");
    }

    // The service's folder, where the control token is read: beside the
    // application unless SERVICE_FOLDER names another (an empty one does not).
    void serviceFolderAndToken()
    {
        Settings* settings = Settings::instance();
        const QString own = QCoreApplication::applicationDirPath();
        qunsetenv("SERVICE_FOLDER");
        QCOMPARE(settings->serviceFolder(), own);
        QCOMPARE(settings->controlTokenPath(), own + QStringLiteral("/control.token"));
        // The folder is not created here: the token path is expected whether or not it exists.
        qputenv("SERVICE_FOLDER", "/srv/velnor");
        QCOMPARE(settings->controlTokenPath(), QStringLiteral("/srv/velnor/control.token"));
        qputenv("SERVICE_FOLDER", "");
        QCOMPARE(settings->serviceFolder(), own);
        qunsetenv("SERVICE_FOLDER");
    }

    void instanceFilesLieInTheTemporaryDirectory()
    {
        QTemporaryDir tmp;
        const QByteArray old = qgetenv("TMPDIR");
        // On Unix QDir::tempPath() looks at TMPDIR on each call, so the variable must point to the
        // new folder before the paths are asked for.
        qputenv("TMPDIR", tmp.path().toUtf8());
        QCOMPARE(Settings::instance()->pathShowDir(), QDir::tempPath());
        QCOMPARE(Settings::instance()->pathLockFile(), QDir(tmp.path()).absoluteFilePath("velnor.lock"));
        QCOMPARE(Settings::instance()->pathNewInstanceFile(),
                 QDir(tmp.path()).absoluteFilePath("velnor_new_inst.lock"));
        qputenv("TMPDIR", old);
    }

    void firstRunIsTrueExactlyOnce()
    {
        QSettings().remove(QStringLiteral("GLOBAL/FirstRun"));
        // Asking has a side effect: the first call finds no stored value, answers true and stores
        // false. The order of these calls is what is being tested.
        QVERIFY(Settings::instance()->isFirstRun());
        QVERIFY(!Settings::instance()->isFirstRun());
        QVERIFY(!Settings::instance()->isFirstRun());
        QCOMPARE(QSettings().value(QStringLiteral("GLOBAL/FirstRun")).toBool(), false);
    }

    void regionsSettingsRoundTrip()
    {
        QSettings().remove(QStringLiteral("DICTIONARY/Regions"));
        QVERIFY(Settings::instance()->regionsSettings().isEmpty());
        // The JSON text has 17 bytes, the zero byte is the 18th and "tail" makes 22. The explicit
        // length is needed because a plain C string would end at the zero byte, and the case is
        // about bytes surviving beyond it.
        const QByteArray bytes("[{\"name\":\"Asia\"}]\0tail", 22);
        Settings::instance()->setRegionsSettings(bytes);
        QCOMPARE(Settings::instance()->regionsSettings(), bytes);
    }

    void fixedValues()
    {
        QCOMPARE(Settings::instance()->periodUpdates(), 43200000);
        // Both sides depend on the test mode and the names set in initTestCase().
        QCOMPARE(Settings::instance()->appFilesLocation(),
                 QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    }

    void cleanupTestCase() { QSettings().clear(); }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
