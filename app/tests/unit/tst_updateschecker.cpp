// UpdatesChecker against the local HTTPS registry (tools/updateregistry): the
// whole road from the check to the close question, redirects, cancel, a
// periodic check during a download, and the failures that must end in a log
// line with nothing saved.

#include "settings.h"
#include "updateschecker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "messagecapture.h"

namespace {

// The project number handed to the checker. kPackages spells out the same 7, so the two must be
// changed together.
const QString kProject = QStringLiteral("7");
const QString kPackages = QStringLiteral("/api/v4/projects/7/packages");

QString filesPath(int packageId)
{
    return kPackages + QStringLiteral("/%1/package_files").arg(packageId);
}

// Downloads lie under the project's web path and not under the API path of the listings, so this
// does not build on kPackages.
QString downloadPath(int fileId)
{
    return QStringLiteral("/velnor/downloads/-/package_files/%1/download").arg(fileId);
}

QJsonObject package(const QString& version, int id)
{
    return {{QStringLiteral("version"), version}, {QStringLiteral("id"), id}};
}

// One registry process; answers are rewritten by the tests as they go.
class Registry {
public:
    // Starts the registry and waits until it reports its port and certificate. False means it did
    // not start, did not get ready in time or answered in another form. With trusted set, its
    // certificate joins those this process accepts; without it, connections are expected to fail
    // at the handshake.
    bool start(bool trusted)
    {
        m_routes = m_dir.filePath(QStringLiteral("routes.json"));
        m_log = m_dir.filePath(QStringLiteral("requests.log"));
        // Written before the process starts, so that the file named by "--routes" exists from the
        // beginning.
        setRoutes({});
        m_process.setProgram(QStringLiteral(VELNOR_SOURCE_DIR "/tools/updateregistry/updateregistry"));
        m_process.setArguments({QStringLiteral("--routes"), m_routes, QStringLiteral("--log"), m_log,
                                QStringLiteral("--lifetime"), QStringLiteral("240")});
        // Errors go straight to the test's own output, while standard output stays separate and
        // holds the ready line read below.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(5000)) return false;
        QElapsedTimer timer;
        timer.start();
        // A read may bring only part of a line, so the loop goes on until a whole line is there or
        // 20 seconds have passed.
        while (!m_process.canReadLine() && timer.elapsed() < 20000)
            m_process.waitForReadyRead(500);
        // The line must have exactly three words: READY, the port, the path of the certificate.
        // "READY 40123 ca.pem" gives an origin on port 40123. A path with a blank in it would make
        // four words and be refused.
        const QList<QByteArray> ready = m_process.readLine().trimmed().split(' ');
        if (ready.size() != 3 || ready.at(0) != "READY") return false;
        m_origin = QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(ready.at(1));
        if (trusted) {
            const QList<QSslCertificate> ca = QSslCertificate::fromPath(QString::fromLocal8Bit(ready.at(2)));
            if (ca.isEmpty()) return false;
            // The default configuration holds for the whole process and for connections made
            // later. The certificates are added to the existing ones, not put in their place.
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.addCaCertificates(ca);
            QSslConfiguration::setDefaultConfiguration(configuration);
        }
        return true;
    }

    // Waits after the kill so that the process has ended before the QProcess object and the
    // temporary folder are destroyed.
    ~Registry()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    QString origin() const { return m_origin; }

    // Replaces all the routes at once. The new text is finished under another name and then
    // renamed into place, so the registry cannot read a half-written file. QFile::rename does not
    // overwrite, hence the removal first.
    void setRoutes(const QJsonObject& routes)
    {
        QFile file(m_routes + QStringLiteral(".new"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("routes"), routes}}).toJson());
        file.close();
        QFile::remove(m_routes);
        QVERIFY(QFile::rename(file.fileName(), m_routes));
    }

    // Gives one entry per request, in the order of arrival. A missing log counts as no requests,
    // which is the state after clearRequests().
    QStringList requests() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void clearRequests() { QFile::remove(m_log); }

private:
    QTemporaryDir m_dir;
    QString m_routes;
    QString m_log;
    QString m_origin;
    QProcess m_process;
};

} // namespace

class TestUpdatesChecker : public QObject {
    Q_OBJECT
private:
    Registry m_registry;
    // The image, its path and its checksum are set once in initTestCase() and belong together; the
    // route builders below rely on all three.
    QByteArray m_image;
    QString m_imagePath;
    QString m_imageSha;

    QString dataFolder() const { return Settings::instance()->appFilesLocation(); }

    // Hidden files are listed too, so a temporary file left behind under a dotted name would also
    // be noticed.
    QStringList dataFiles() const { return QDir(dataFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // Removes files only. A test that makes a folder in here has to remove it itself.
    void clearDataFolder()
    {
        for (const QString& name : dataFiles())
            QFile::remove(QDir(dataFolder()).filePath(name));
    }

    // A registry with one newer package whose file list holds a text file, the
    // image and an upper-case twin; the download answer is `download`.
    QJsonObject releaseRoutes(const QJsonObject& download, bool listSha = true) const
    {
        // Entry 31 is the one to be picked: 30 is no image, and 32 ends in ".DMG", which does not
        // count.
        QJsonObject image{{QStringLiteral("id"), 31}, {QStringLiteral("file_name"), QStringLiteral("app-1.0.dmg")}};
        if (listSha) image.insert(QStringLiteral("file_sha256"), m_imageSha);
        const QJsonArray files{
            QJsonObject{{QStringLiteral("id"), 30}, {QStringLiteral("file_name"), QStringLiteral("notes.txt")}}, image,
            QJsonObject{{QStringLiteral("id"), 32},
                        {QStringLiteral("file_name"), QStringLiteral("app-1.0.DMG")},
                        {QStringLiteral("file_sha256"), m_imageSha}}};
        // Package 1.0.0 is newer than the 0.9.2 set in main(), so it gets announced. Its id 12
        // leads to the file list, and file id 31 leads to the download.
        return {{kPackages, QJsonObject{{QStringLiteral("json"), QJsonArray{package(QStringLiteral("1.0.0"), 12)}}}},
                {filesPath(12), QJsonObject{{QStringLiteral("json"), files}}},
                {downloadPath(31), download}};
    }

    QJsonObject imageDownload(const QString& disposition, int chunk = 0, double delay = 0) const
    {
        QJsonObject answer{
            {QStringLiteral("body_file"), m_imagePath},
            {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Content-Disposition"), disposition}}}};
        // Without a chunk size the answer carries no pacing. With 8 * 1024, the image of 262156
        // bytes is split into 33 pieces, which keeps a download running long enough to act during
        // it.
        if (chunk) {
            answer.insert(QStringLiteral("chunk"), chunk);
            answer.insert(QStringLiteral("delay"), delay);
        }
        return answer;
    }

    static QString goodDisposition()
    {
        // The quoted name is closed by a quote and a semicolon, the form the reader of this header
        // accepts; the second "filename*" part must not disturb it.
        return QStringLiteral("attachment; filename=\"app-1.0.dmg\"; filename*=UTF-8''app-1.0.dmg");
    }

    // Runs a checker to its announcement of 1.0.0 and asks for the download.
    std::unique_ptr<UpdatesChecker> announcedChecker()
    {
        // The constructor starts the first check by itself, so nothing is called here. The spy is
        // still in time, since the answer can arrive only once the event loop runs inside wait().
        // Null means there was no announcement within 10 seconds.
        auto checker = std::make_unique<UpdatesChecker>(m_registry.origin(), kProject);
        QSignalSpy announced(checker.get(), &UpdatesChecker::newVersion);
        if (!announced.wait(10000)) return nullptr;
        return checker;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Installed first, because nearly every failure test below recognises its outcome by a
        // captured log line.
        qInstallMessageHandler(MessageCapture::handler);
        QVERIFY(m_registry.start(true));
        m_image = QByteArray(256 * 1024, 'i') + QByteArray("velnor image");
        // Kept outside the data folder, which init() empties and whose contents the tests compare.
        // The process id in the name keeps parallel runs apart.
        m_imagePath =
            QDir(QDir::tempPath())
                .filePath(QStringLiteral("tst_updateschecker-image-%1.dmg").arg(QCoreApplication::applicationPid()));
        QFile image(m_imagePath);
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(m_image);
        image.close();
        m_imageSha = QString::fromLatin1(QCryptographicHash::hash(m_image, QCryptographicHash::Sha256).toHex());
    }

    void cleanupTestCase() { QFile::remove(m_imagePath); }

    // Runs before every test and every data row. Old files, requests or messages would otherwise
    // satisfy the checks of the next row.
    void init()
    {
        clearDataFolder();
        m_registry.clearRequests();
        MessageCapture::take();
    }

    // Each row is a package listing, the version to be announced, and the package id whose file
    // list must then be requested. All are measured against the running 0.9.2 from main().
    void newestVersion_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("announced"); // empty: no announcement
        QTest::addColumn<int>("filesId");
        QTest::addColumn<QString>("logLine");

        const auto list = [](std::initializer_list<QJsonObject> packages) {
            QJsonArray array;
            for (const QJsonObject& p : packages)
                array.append(p);
            return QJsonDocument(array).toJson(QJsonDocument::Compact);
        };
        // Parts are compared as numbers: 10 is more than 2, so 0.9.10 wins, where a comparison as
        // text would choose 0.9.2.
        QTest::newRow("numeric order") << list({package("0.9.1", 1), package("0.9.2", 2), package("0.9.10", 3)})
                                       << "0.9.10" << 3 << "The newest version is";
        // A version equal to the running one is not an update, so nothing is announced.
        QTest::newRow("only the running version") << list({package("0.9.2", 2)}) << QString() << 0 << QString();
        // Of two equal versions the first in the list stays chosen: id 4, not 5.
        QTest::newRow("first of equals") << list({package("1.0", 4), package("1.0", 5)}) << "1.0" << 4 << QString();
        // The suffix plays no part in the ordering, but it is kept in the announced text. "v2"
        // does not begin with a number and ranks lowest.
        QTest::newRow("suffix ignored, v2 below all")
            << list({package("v2", 6), package("1.2.3-beta", 7)}) << "1.2.3-beta" << 7 << QString();
        // Six entries drop out in turn: a negative id, an id far too large, a version that is a
        // number, an id that is a string, a bare string and a null. The seventh, 1.5, is still
        // found although 9.0 and 8.0 look newer.
        QTest::newRow("bad ids and types skipped")
            << QByteArray(R"([{"version":"9.0","id":-4},{"version":"8.0","id":1e300},{"version":7,"id":3},)"
                          R"({"version":"6.0","id":"5"},"x",null,{"version":"1.5","id":8}])")
            << "1.5" << 8 << QString();
        QTest::newRow("empty array") << QByteArray("[]") << QString() << 0 << "Array of packages is empty";
        // Text that is not JSON and JSON that is not an array are treated like an empty listing,
        // with the same log line.
        QTest::newRow("not JSON") << QByteArray("<html>oops") << QString() << 0 << "Array of packages is empty";
        QTest::newRow("an object") << QByteArray(R"({"version":"9"})") << QString() << 0
                                   << "Array of packages is empty";
    }
    void newestVersion()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, announced);
        QFETCH(int, filesId);
        QFETCH(QString, logLine);

        m_registry.setRoutes({{kPackages, QJsonObject{{QStringLiteral("body"), QString::fromUtf8(body)}}},
                              {filesPath(filesId), QJsonObject{{QStringLiteral("json"), QJsonArray()}}}});
        UpdatesChecker checker(m_registry.origin(), kProject);
        QSignalSpy spy(&checker, &UpdatesChecker::newVersion);
        // The log shows that the request has arrived, not that its answer has been handled, so
        // both branches below still wait.
        QTRY_COMPARE_WITH_TIMEOUT(m_registry.requests().size(), 1, 10000);
        if (announced.isEmpty()) {
            QVERIFY(!spy.wait(1000));
            QVERIFY(!MessageCapture::contains(QStringLiteral("The newest version is")));
        } else {
            // The signal may already have come while the line above ran the event loop. wait()
            // sees only new signals, so the count is looked at first.
            QVERIFY(spy.count() == 1 || spy.wait(5000));
            QCOMPARE(spy.constFirst().constFirst().toString(), announced);
            // The file list of exactly that package is asked for.
            checker.downloadUpdate();
            // The second request must be for the file list of the announced package, which shows
            // that version and id were taken from the same entry.
            QTRY_COMPARE_WITH_TIMEOUT(m_registry.requests().size(), 2, 5000);
            QCOMPARE(m_registry.requests().at(1), filesPath(filesId));
        }
        if (!logLine.isEmpty()) QTRY_VERIFY_WITH_TIMEOUT(MessageCapture::contains(logLine), 5000);
    }

    // Package i has the version 0.(i % 10).i. The highest middle part is 9, and the last package
    // with it is i = 4999, since 4999 % 10 is 9, so 0.9.4999 must win.
    void thousandsOfPackages()
    {
        QJsonArray packages;
        for (int i = 0; i < 5000; ++i)
            packages.append(package(QStringLiteral("0.%1.%2").arg(i % 10).arg(i), i + 1));
        m_registry.setRoutes({{kPackages, QJsonObject{{QStringLiteral("json"), packages}}}});
        UpdatesChecker checker(m_registry.origin(), kProject);
        QSignalSpy spy(&checker, &UpdatesChecker::newVersion);
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.constFirst().constFirst().toString(), QStringLiteral("0.9.4999"));
    }

    // Check, announcement, file list, a redirected download with progress,
    // the verified image saved under its announced name, the close question.
    void wholeRoadWithRedirectedDownload()
    {
        // The download address answers only with a redirect to a relative path; the image itself
        // lies there. The checker has to resolve the path against the same registry.
        QJsonObject routes = releaseRoutes(
            QJsonObject{{QStringLiteral("status"), 302}, {QStringLiteral("location"), QStringLiteral("/storage/31")}});
        routes.insert(QStringLiteral("/storage/31"), imageDownload(goodDisposition(), 32 * 1024, 0.01));
        m_registry.setRoutes(routes);

        auto checker = announcedChecker();
        QVERIFY(checker);
        // Both spies are in place before the download is started, so no early progress signal is
        // missed.
        QSignalSpy progress(checker.get(), &UpdatesChecker::downloadProgress);
        QSignalSpy question(checker.get(), &UpdatesChecker::questionCloseApp);
        checker->downloadUpdate();
        QVERIFY(question.wait(15000));

        const QString saved = QDir(dataFolder()).filePath(QStringLiteral("app-1.0.dmg"));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), m_image);
        QCOMPARE(dataFiles(), QStringList{QStringLiteral("app-1.0.dmg")}); // no spool file left
        QVERIFY(MessageCapture::contains(QStringLiteral("path of installer with new version:")));

        // Progress comes from the redirected reply and reaches the full size.
        QVERIFY(progress.count() >= 2);
        QCOMPARE(progress.constLast().at(0).toLongLong(), qint64(m_image.size()));
        QCOMPARE(progress.constLast().at(1).toLongLong(), qint64(m_image.size()));

        // Only the first ".dmg" (case-sensitive) was fetched, once.
        QCOMPARE(m_registry.requests(),
                 (QStringList{kPackages, filesPath(12), downloadPath(31), QStringLiteral("/storage/31")}));
    }

    // In every row the download itself arrives, yet nothing may be saved and no close question may
    // follow. The rows differ in the checksum or in the file name of the header.
    void refusedDownloads_data()
    {
        QTest::addColumn<QString>("disposition");
        QTest::addColumn<bool>("tampered");
        QTest::addColumn<bool>("listSha");
        QTest::addColumn<QString>("logLine");

        const QString noName = QStringLiteral("Can't load a file name from the content disposition header");
        QTest::newRow("tampered image") << goodDisposition() << true << true << "update file refused: sha256";
        // A missing checksum is refused just like a wrong one: an image that cannot be compared is
        // not kept.
        QTest::newRow("no file_sha256 listed")
            << goodDisposition() << false << false << "the registry lists no file_sha256";
        QTest::newRow("no semicolon") << "attachment; filename=\"app-1.0.dmg\"" << false << true << noName;
        QTest::newRow("path in the name") << "attachment; filename=\"../../evil.dmg\";" << false << true << noName;
        QTest::newRow("dots only") << "attachment; filename=\"..\";" << false << true << noName;
        QTest::newRow("unquoted") << "attachment; filename=app-1.0.dmg;" << false << true << noName;
        // The text between the outer quotes is a"b.dmg, and a quote within the name makes the
        // header unusable.
        QTest::newRow("quote inside") << "attachment; filename=\"a\"b.dmg\";" << false << true << noName;
        QTest::newRow("no header") << QString() << false << true << noName;
    }
    void refusedDownloads()
    {
        QFETCH(QString, disposition);
        QFETCH(bool, tampered);
        QFETCH(bool, listSha);
        QFETCH(QString, logLine);

        QJsonObject download = imageDownload(disposition);
        // An empty disposition stands for no header at all, so the whole "headers" entry goes
        // instead of sending an empty value.
        if (disposition.isEmpty()) download.remove(QStringLiteral("headers"));
        // The body is replaced while the listing still carries the checksum of the real image, so
        // the two cannot match.
        if (tampered) {
            download.remove(QStringLiteral("body_file"));
            download.insert(QStringLiteral("body"), QStringLiteral("not the listed image"));
        }
        m_registry.setRoutes(releaseRoutes(download, listSha));
        auto checker = announcedChecker();
        QVERIFY(checker);
        QSignalSpy question(checker.get(), &UpdatesChecker::questionCloseApp);
        checker->downloadUpdate();
        // The log line marks the moment of refusal. Only after that does the short wait show that
        // no close question follows.
        QTRY_VERIFY_WITH_TIMEOUT(MessageCapture::contains(logLine), 10000);
        QVERIFY(!question.wait(300));
        QTRY_COMPARE_WITH_TIMEOUT(dataFiles(), QStringList(), 2000); // nothing kept, no spool file
        QVERIFY(!QFile::exists(QDir(QDir::tempPath()).filePath(QStringLiteral("evil.dmg"))));
    }

    void downloadCutHalfWay()
    {
        QJsonObject download = imageDownload(goodDisposition(), 16 * 1024, 0.01);
        // The answer stops after 131078 of 262156 bytes, so the reply ends in an error before any
        // checksum is compared.
        download.insert(QStringLiteral("cut_after"), m_image.size() / 2);
        m_registry.setRoutes(releaseRoutes(download));
        auto checker = announcedChecker();
        QVERIFY(checker);
        QSignalSpy question(checker.get(), &UpdatesChecker::questionCloseApp);
        checker->downloadUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(MessageCapture::contains(QStringLiteral("update reply error:")), 10000);
        QVERIFY(question.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(dataFiles(), QStringList(), 2000);
    }

    // Cancel discards the next finished reply: the running download completes
    // silently and nothing is saved; the next check is handled normally again.
    void cancelDuringDownload()
    {
        // Sent in small, delayed pieces so that cancelUpdate() falls into the running transfer and
        // not after its end.
        m_registry.setRoutes(releaseRoutes(imageDownload(goodDisposition(), 8 * 1024, 0.04)));
        auto checker = announcedChecker();
        QVERIFY(checker);
        QSignalSpy progress(checker.get(), &UpdatesChecker::downloadProgress);
        QSignalSpy question(checker.get(), &UpdatesChecker::questionCloseApp);
        QSignalSpy announced(checker.get(), &UpdatesChecker::newVersion);
        checker->downloadUpdate();
        QVERIFY(progress.wait(10000));
        checker->cancelUpdate();
        // Waits until the progress reaches the full size, which shows that the transfer went on
        // after the cancel. The checks below would mean little before the reply has finished.
        QTRY_VERIFY_WITH_TIMEOUT(
            !progress.isEmpty() && progress.constLast().at(0).toLongLong() == qint64(m_image.size()), 15000);
        QVERIFY(!question.wait(500));
        QTRY_COMPARE_WITH_TIMEOUT(dataFiles(), QStringList(), 2000);

        // Called by name through the meta-object. The same 1.0.0 being announced again shows that
        // the cancel was used up by one reply and does not swallow this check too.
        QVERIFY(QMetaObject::invokeMethod(checker.get(), "checkNewVersion"));
        QVERIFY(announced.wait(10000));
    }

    // A periodic check that finishes during a download is handled on its own
    // and does not disturb the download.
    void periodicCheckDuringDownload()
    {
        m_registry.setRoutes(releaseRoutes(imageDownload(goodDisposition(), 8 * 1024, 0.04)));
        auto checker = announcedChecker();
        QVERIFY(checker);
        QSignalSpy progress(checker.get(), &UpdatesChecker::downloadProgress);
        QSignalSpy question(checker.get(), &UpdatesChecker::questionCloseApp);
        // Created after the first announcement, so it counts only the one that comes from the
        // check during the download.
        QSignalSpy announced(checker.get(), &UpdatesChecker::newVersion);
        checker->downloadUpdate();
        QVERIFY(progress.wait(10000));
        QVERIFY(QMetaObject::invokeMethod(checker.get(), "checkNewVersion"));
        QVERIFY(announced.wait(10000));
        QVERIFY(question.isEmpty()); // the download is still running
        // The close question must still come after the check has been handled, so the second reply
        // did not take the place of the download.
        QVERIFY(question.wait(15000));
        QVERIFY(QFile::exists(QDir(dataFolder()).filePath(QStringLiteral("app-1.0.dmg"))));
    }

    // Every row ends in a log line and no announcement. The last column is the number of requests
    // the registry may see, which shows where the checker stopped.
    void failures_data()
    {
        QTest::addColumn<QJsonObject>("routes");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<int>("requests");

        QJsonObject loop;
        // The hops run from 0 to 11, each pointing to the next, and the package address points to
        // hop 0. The package request and hops 0 to 9 make 11 requests; the redirect sent by hop 9
        // is the eleventh and is not followed.
        for (int i = 0; i < 12; ++i)
            loop.insert(QStringLiteral("/hop/%1").arg(i),
                        QJsonObject{{QStringLiteral("status"), 307},
                                    {QStringLiteral("location"), QStringLiteral("/hop/%1").arg(i + 1)}});
        loop.insert(kPackages, QJsonObject{{QStringLiteral("status"), 301},
                                           {QStringLiteral("location"), QStringLiteral("/hop/0")}});
        QTest::newRow("redirect loop") << loop << "update redirect limit reached: 11" << 11;

        // The target is refused before it is contacted, so the registry sees the first request
        // only.
        QTest::newRow("redirect to http")
            << QJsonObject{{kPackages,
                            QJsonObject{{QStringLiteral("status"), 302},
                                        {QStringLiteral("location"), QStringLiteral("http://127.0.0.1:9/packages")}}}}
            << "update redirect refused, not https:" << 1;
        QTest::newRow("server error") << QJsonObject{{kPackages, QJsonObject{{QStringLiteral("status"), 500}}}}
                                      << "update reply error: InternalServerError status QVariant(int, 500)" << 1;
        QTest::newRow("not found") << QJsonObject() << "update reply error: ContentNotFoundError status" << 1;
        QTest::newRow("cut half-way")
            << QJsonObject{{kPackages, QJsonObject{{QStringLiteral("body"), QStringLiteral("[{\"version\":\"2.0\"}]")},
                                                   {QStringLiteral("cut_after"), 5}}}}
            << "update reply error:" << 1;
        // Three bytes repeated 3145728 times make 9437184 bytes. The row expects the answer to be
        // rejected for its size, not for its broken JSON.
        QTest::newRow("listing too large")
            << QJsonObject{{kPackages, QJsonObject{{QStringLiteral("body"), QStringLiteral("[1,")},
                                                   {QStringLiteral("repeat"), 3 * 1024 * 1024}}}}
            << "update reply too large:" << 1;
    }
    void failures()
    {
        QFETCH(QJsonObject, routes);
        QFETCH(QString, logLine);
        QFETCH(int, requests);
        m_registry.setRoutes(routes);
        UpdatesChecker checker(m_registry.origin(), kProject);
        QSignalSpy spy(&checker, &UpdatesChecker::newVersion);
        QTRY_VERIFY_WITH_TIMEOUT(MessageCapture::contains(logLine), 15000);
        QCOMPARE(m_registry.requests().size(), requests);
        QVERIFY(spy.isEmpty());
    }

    // A certificate the system does not trust: the TLS errors are logged at
    // debug, the reply ends in an error, and nothing else happens.
    void untrustedCertificate()
    {
        // A registry of its own, started without adding its certificate. The one from
        // initTestCase() is already accepted in this process, so the test works only because this
        // one has a different issuer.
        Registry untrusted;
        QVERIFY(untrusted.start(false));
        untrusted.setRoutes({{kPackages, QJsonObject{{QStringLiteral("json"), QJsonArray{package("9.0", 1)}}}}});
        UpdatesChecker checker(untrusted.origin(), kProject);
        QSignalSpy spy(&checker, &UpdatesChecker::newVersion);
        QTRY_VERIFY_WITH_TIMEOUT(MessageCapture::contains(QStringLiteral("update reply error: SslHandshakeFailedError")), 10000);
        // The wording of the certificate error depends on the TLS library in use, so any one of
        // the three texts is enough.
        QVERIFY(
            MessageCapture::contains(QStringLiteral("The issuer certificate of a locally looked up certificate could not be found")) ||
            MessageCapture::contains(QStringLiteral("self signed")) || MessageCapture::contains(QStringLiteral("not trusted")));
        QVERIFY(spy.isEmpty());
    }

    // The script gets the bundle parent with its literal "/../../.." segments.
    void installUpdateRunsTheScript()
    {
        m_registry.setRoutes(releaseRoutes(imageDownload(goodDisposition())));
        auto checker = announcedChecker();
        QVERIFY(checker);
        QSignalSpy question(checker.get(), &UpdatesChecker::questionCloseApp);
        checker->downloadUpdate();
        QVERIFY(question.wait(10000));

        const QString record = QDir(dataFolder()).filePath(QStringLiteral("arguments.txt"));
        QFile script(QDir(dataFolder()).filePath(QStringLiteral("update_mac.sh")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Writes each argument on a line of its own, so the test can split them again at the line
        // breaks. The file has no interpreter line and is not made executable, so it has to be
        // handed to a shell.
        script.write("printf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\n");
        script.close();
        checker->installUpdate();
        // The script runs in a process of its own, so its output is waited for until the file has
        // content.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 0, 5000);
        QFile arguments(record);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        const QString parent = QCoreApplication::applicationDirPath() + QStringLiteral("/../../..");
        // Three arguments in this order: the folder that holds the bundle, the saved installer,
        // and the bundle inside that folder. The comparison is on plain text, so a tidied path
        // without the ".." parts would not match.
        QCOMPARE(QString::fromUtf8(arguments.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{parent, QDir(dataFolder()).filePath(QStringLiteral("app-1.0.dmg")),
                              parent + QStringLiteral("/Velnor.app")}));
    }

    void prepareMovesTheScriptOutOfTheBundle()
    {
        const QString source = QCoreApplication::applicationDirPath() + QStringLiteral("/update_mac.sh");
        const QString target = QDir(dataFolder()).filePath(QStringLiteral("update_mac.sh"));
        // An older script already lies at the target, so the move has to replace it and not stop
        // because the name is taken.
        QFile stale(target);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("old");
        stale.close();
        QFile fresh(source);
        QVERIFY(fresh.open(QIODevice::WriteOnly));
        fresh.write("new");
        fresh.close();

        prepareUpdateSubsystem();
        QVERIFY(!QFile::exists(source));
        QFile moved(target);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("new"));

        prepareUpdateSubsystem(); // nothing in the bundle: the copy stays
        QVERIFY(QFile::exists(target));

        // A copy that fails keeps the bundle's script for the next start.
        QVERIFY(QFile::remove(target));
        // A folder with the script's name cannot be overwritten by a file, which forces the copy
        // to fail.
        QVERIFY(QDir().mkpath(target)); // a folder in the way
        QVERIFY(fresh.open(QIODevice::WriteOnly));
        fresh.write("new");
        fresh.close();
        prepareUpdateSubsystem();
        QVERIFY(QFile::exists(source));
        // Both are removed by hand: the source lies beside the test program, outside the data
        // folder, and init() deletes files but no folders.
        QVERIFY(QFile::remove(source));
        QVERIFY(QDir(target).removeRecursively());
    }
};

int main(int argc, char* argv[])
{
    // The data folder lies in a private temporary home.
    QTemporaryDir home;
    // Both variables are set before the application object and the first use of Settings, so the
    // data folder is worked out from the temporary home and the user's own files stay untouched.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VelnorTests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_updateschecker"));
    // This is the running version every listing is compared with. Changing it would alter which
    // packages in the rows above count as newer.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.9.2"));
    // The folder is created up front because several tests write files straight into it before the
    // checker saves anything.
    QDir().mkpath(Settings::instance()->appFilesLocation());
    TestUpdatesChecker test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updateschecker.moc"
