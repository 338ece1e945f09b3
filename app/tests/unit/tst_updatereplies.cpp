// The readers of the update server's answers, on valid answers and on damaged ones.

#include "updatereplies.h"

#include <QtTest>

using namespace UpdateReplies;

// Feeds literal bodies and headers to the two readers and compares what they give back. Neither
// reader needs a network, so each row is complete in itself.
class TestUpdateReplies : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstDiskImage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("id"); // 0: none
        QTest::addColumn<QString>("sha256");
        // 64 hex digits are the length of a SHA-256 checksum; the rows below bend the length, the
        // letters or the type.
        const QByteArray sha(64, 'a');
        // Entry 1 is passed over for its suffix, entry 2 is taken, and entry 3 is never reached
        // although it is an image too.
        QTest::newRow("first .dmg, checksum kept")
            << QByteArray("[{\"id\":1,\"file_name\":\"a.txt\"},{\"id\":2,\"file_name\":\"b.dmg\",\"file_sha256\":\"" +
                          sha + "\"},{\"id\":3,\"file_name\":\"c.dmg\"}]")
            << qint64(2) << QString::fromLatin1(sha);
        // The checksum comes back in lower case, so that a later comparison need not care about
        // letter case.
        QTest::newRow("upper-case checksum")
            << QByteArray("[{\"id\":4,\"file_name\":\"b.dmg\",\"file_sha256\":\"" + sha.toUpper() + "\"}]") << qint64(4)
            << QString::fromLatin1(sha);
        // An unusable checksum does not drop the file: id 5 is still returned, with an empty
        // sha256. The next two rows expect the same for non-hex letters and for a number.
        QTest::newRow("short checksum") << QByteArray("[{\"id\":5,\"file_name\":\"b.dmg\",\"file_sha256\":\"abc\"}]")
                                        << qint64(5) << QString();
        QTest::newRow("checksum not hex")
            << QByteArray("[{\"id\":6,\"file_name\":\"b.dmg\",\"file_sha256\":\"" + QByteArray(64, 'z') + "\"}]")
            << qint64(6) << QString();
        QTest::newRow("checksum a number")
            << QByteArray("[{\"id\":7,\"file_name\":\"b.dmg\",\"file_sha256\":7}]") << qint64(7) << QString();
        QTest::newRow("upper-case suffix only")
            << QByteArray("[{\"id\":8,\"file_name\":\"b.DMG\"}]") << qint64(0) << QString();
        // The first image decides. Its id 0.5 is no whole number, so the answer is none; the
        // search does not go on to entry 9.
        QTest::newRow("first image has a bad id") << QByteArray("[{\"id\":0.5,\"file_name\":\"a.dmg\"},"
                                                                "{\"id\":9,\"file_name\":\"b.dmg\"}]")
                                                  << qint64(0) << QString();
        // JSON numbers are read as doubles, which hold every whole number exactly only up to 2^53,
        // that is 9007199254740992.
        QTest::newRow("largest exact id") << QByteArray("[{\"id\":9007199254740992,\"file_name\":\"a.dmg\"}]")
                                          << qint64(9007199254740992LL) << QString();
        QTest::newRow("not an array") << QByteArray("{\"id\":1,\"file_name\":\"a.dmg\"}") << qint64(0) << QString();
        QTest::newRow("truncated") << QByteArray("[{\"id\":1,\"file_name\":\"a.dm") << qint64(0) << QString();
    }
    void firstDiskImage()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, id);
        QFETCH(QString, sha256);
        const std::optional<InstallerFile> file = UpdateReplies::firstDiskImage(body);
        // No file counts as id 0 here, which is why no row uses 0 as a real id.
        QCOMPARE(file ? file->id : 0, id);
        if (file) QCOMPARE(file->sha256, sha256);
    }

    void contentDisposition_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("name"); // empty: none
        QTest::newRow("quoted, then more")
            << QString("attachment; filename=\"app-1.0.dmg\"; size=3") << QString("app-1.0.dmg");
        QTest::newRow("first of two") << QString("filename=\"a.dmg\"; filename=\"b.dmg\";") << QString("a.dmg");
        // The name has to end with a quote followed by a semicolon; without the semicolon the
        // header gives no name.
        QTest::newRow("no semicolon") << QString("attachment; filename=\"app-1.0.dmg\"") << QString();
        QTest::newRow("slash") << QString("filename=\"../app.dmg\";") << QString();
        QTest::newRow("backslash") << QString("filename=\"..\\app.dmg\";") << QString();
        QTest::newRow("dot dot") << QString("filename=\"..\";") << QString();
        QTest::newRow("dot") << QString("filename=\".\";") << QString();
        // Only the complete names "." and ".." are refused; dots at the start of a longer name are
        // allowed.
        QTest::newRow("dots in a name") << QString("filename=\"..app.dmg\";") << QString("..app.dmg");
        QTest::newRow("blank") << QString("filename=\"app 1.dmg\";") << QString();
        QTest::newRow("empty") << QString("filename=\"\";") << QString();
        QTest::newRow("non-ASCII") << QStringLiteral("filename=\"app\u00e9.dmg\";") << QString();
    }
    void contentDisposition()
    {
        QFETCH(QString, header);
        QFETCH(QString, name);
        // An absent name is turned into an empty string, so the rows need just one column for both
        // outcomes.
        QCOMPARE(fileNameFromContentDisposition(header).value_or(QString()), name);
    }
};

QTEST_GUILESS_MAIN(TestUpdateReplies)
#include "tst_updatereplies.moc"
