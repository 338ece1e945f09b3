/*
 * Checks the helpers that find repeated names in raw JSON, parse JSON while refusing such names,
 * and read a file as bytes. The duplicate check runs from a table of raw texts, many of them cut
 * short or oddly escaped, because it has to cope with input no parser has accepted yet. The other
 * two tests look at result structs, where a failure must clear ok and give an error text. The
 * tests share no state and can run in any order.
 */
#include "utils.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

class TestUtils : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void duplicateKeys_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("duplicate");
        // The name "a" occurs four times, but in four different objects; only a repeat within one
        // object counts.
        QTest::newRow("plain") << QByteArray("{\"a\":1,\"b\":{\"a\":2},\"c\":[{\"a\":3},{\"a\":4}]}") << false;
        QTest::newRow("top level") << QByteArray("{\"a\":1,\"a\":2}") << true;
        QTest::newRow("nested object value") << QByteArray("[{\"x\":{\"a\":{}, \"a\":{}}}]") << true;
        QTest::newRow("escaped spelling") << QByteArray("{\"a\":1,\"\\u0061\":2}") << true;
        QTest::newRow("non-ASCII escaped") << QByteArray("{\"\xc3\xa4\":1,\"\\u00e4\":2}") << true;
        QTest::newRow("string values equal names") << QByteArray("{\"a\":\"a\",\"b\":\"a\"}") << false;
        QTest::newRow("braces inside strings") << QByteArray("{\"a\":\"{\\\"a\\\":1}\",\"b\":\"}\"}") << false;
        QTest::newRow("same name in sibling objects") << QByteArray("[{\"a\":1},{\"a\":1}]") << false;
        // The text ends before the second colon, yet the repeated name is already complete and
        // must be reported.
        QTest::newRow("malformed") << QByteArray("{\"a\":1,\"a\"") << true;
        // The input stops right after a backslash, so the scan must end there without expecting an
        // escape character.
        QTest::newRow("unterminated escape") << QByteArray("{\"a\\") << false;
        // The name occurs only once, but a name holding NUL must give true as well; NUL in a value
        // must not.
        QTest::newRow("NUL in a name") << QByteArray("{\"a\\u0000b\":1}") << true;
        // The length 9 is given because the constructor would otherwise stop at the NUL byte.
        QTest::newRow("raw NUL in a name") << QByteArray("{\"a\0b\":1}", 9) << true;
        QTest::newRow("NUL in a value") << QByteArray("{\"a\":\"\\u0000\"}") << false;
        // With 100000 open arrays, a scan that recursed once per level could exhaust the stack.
        QTest::newRow("deep") << QByteArray(100000, '[') << false;
    }
    void duplicateKeys()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, duplicate);
        QCOMPARE(Utils::hasDuplicateKeys(text), duplicate);
    }

    void parseJson()
    {
        const Utils::JsonResult good = Utils::parseJson("{\"command\":\"getState\",\"enabled\":true}");
        QVERIFY(good.ok);
        QCOMPARE(good.document.object().value("enabled").toBool(), true);

        const Utils::JsonResult duplicate = Utils::parseJson("{\"command\":\"getState\",\"command\":\"x\"}");
        QVERIFY(!duplicate.ok);
        // A refused text must leave no partly usable document behind for a caller that forgets to
        // test ok.
        QVERIFY(duplicate.document.isNull());
        QCOMPARE(duplicate.error, QStringLiteral("duplicate key"));

        const Utils::JsonResult broken = Utils::parseJson("{\"command\":");
        QVERIFY(!broken.ok);
        QVERIFY(!broken.error.isEmpty());
        QVERIFY(!Utils::parseJson(QByteArray(5000, '[')).ok);
    }

    void readFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("f");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Seven bytes including a NUL: a reader that treated the content as a C string would
        // return only the first five.
        file.write("bytes\0x", 7);
        // Closing flushes the buffered bytes to disk; without it readFile() could find the file
        // still empty.
        file.close();
        const Utils::ReadResult read = Utils::readFile(path);
        QVERIFY(read.ok);
        QCOMPARE(read.data, QByteArray("bytes\0x", 7));
        const Utils::ReadResult missing = Utils::readFile(dir.filePath("none"));
        QVERIFY(!missing.ok);
        QVERIFY(!missing.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
