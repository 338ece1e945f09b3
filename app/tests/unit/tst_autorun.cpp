// Autorun with a private home folder: the first turnOn creates the folder and
// copies the entry from the installed resources; a second one reports false
// and keeps the file; turnOff removes it.

#include "autorun.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include "messagecapture.h"

namespace {

// A file that cannot be opened reads as empty, so a comparison with expected text fails instead of
// stopping here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

} // namespace

class TestAutorun : public QObject {
    Q_OBJECT
private:
    QString m_resources;
    QString m_source;
    // Remembers whether the folder was made here, so that the clean-up never deletes one that
    // already existed.
    bool m_madeResources = false;

private Q_SLOTS:
    void initTestCase()
    {
        // The outcome of turnOn() and turnOff() is checked through the message they log, which
        // this handler captures.
        qInstallMessageHandler(MessageCapture::handler);
        // The entry is looked for beside the executable, as in the installed tree.
        m_resources = QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources");
        // Has to be asked before mkpath(), after which the folder exists in any case.
        m_madeResources = !QDir(m_resources).exists();
        QVERIFY(QDir().mkpath(m_resources));
        m_source = QDir(m_resources).filePath(QStringLiteral(AUTORUN_ENTRY_NAME));
        write(m_source, "[Desktop Entry]\nExec=\"/opt/velnor/bin/Velnor\" -startup\n");
    }

    void cleanupTestCase()
    {
        QFile::remove(m_source);
        if (m_madeResources) QDir(m_resources).removeRecursively();
    }

    void destinationInTheHomeFolder()
    {
        QCOMPARE(autorunFileName(), QDir::homePath() + QStringLiteral(AUTORUN_DESTINATION));
    }

    void firstRunThenSecondTurnOn()
    {
        const QString destination = QDir::homePath() + QStringLiteral(AUTORUN_DESTINATION);
        // Removes the whole folder, so the first turnOn() has to create it. The path lies in the
        // temporary home set up in main().
        QDir(QFileInfo(destination).absolutePath()).removeRecursively();

        Autorun autorun;
        QVERIFY(!autorun.isOn());
        autorun.turnOn();
        QCOMPARE(MessageCapture::last(), QStringLiteral("Turn on autorun on result true"));
        QVERIFY(autorun.isOn());
        QCOMPARE(readAll(destination), readAll(m_source));

        // Never overwritten: a second turnOn keeps the user's file.
        write(destination, "edited by the user");
        autorun.turnOn();
        QCOMPARE(MessageCapture::last(), QStringLiteral("Turn on autorun on result false"));
        QCOMPARE(readAll(destination), QByteArray("edited by the user"));
    }

    void turnOff()
    {
        Autorun autorun;
        // Whether this copies the entry or finds one left by an earlier test does not matter:
        // isOn() holds either way.
        autorun.turnOn();
        QVERIFY(autorun.isOn());
        autorun.turnOff();
        QCOMPARE(MessageCapture::last(), QStringLiteral("Turn off autorun on result true"));
        QVERIFY(!autorun.isOn());
        // With the entry already gone there is nothing to remove, which is reported as false.
        autorun.turnOff();
        QCOMPARE(MessageCapture::last(), QStringLiteral("Turn off autorun on result false"));
    }

    void missingSource()
    {
        // The entry is kept in memory and written back at the end. The final isOn() check also
        // needs the destination to be absent, as turnOff() left it; test functions run in the
        // order of their declaration.
        const QByteArray kept = readAll(m_source);
        QVERIFY(QFile::remove(m_source));
        Autorun autorun;
        autorun.turnOn();
        QCOMPARE(MessageCapture::last(), QStringLiteral("Turn on autorun on result false"));
        QVERIFY(!autorun.isOn());
        write(m_source, kept);
    }
};

// A hand-written main, because HOME must point to the temporary folder before the application or a
// test asks for the home path. The folder outlives the test run and is deleted on return.
int main(int argc, char* argv[])
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    TestAutorun test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autorun.moc"
