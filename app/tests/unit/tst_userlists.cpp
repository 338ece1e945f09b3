// The rules the application applies to a list entry before it sends it, and the
// words and times the screens show.

#include "userlists.h"

#include <QtTest>

class TestUserLists : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs a typed name with the form to keep; normalize() runs once per row. An empty
    // second column also demands an error text.
    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored"); // empty: refused with a reason
        QTest::newRow("case and blanks") << " Example.COM "
                                         << "example.com";
        // The leading "*." and the closing dot both go, so the wildcard form and the plain name
        // end up as the same entry.
        QTest::newRow("wildcard and dot") << "*.ads.example.com."
                                          << "ads.example.com";
        QTest::newRow("underscore and hyphen") << "_dmarc.my-host.test"
                                               << "_dmarc.my-host.test";
        // 63 characters is the DNS limit for one label, so this row sits on the last accepted
        // length and the row with 64 on the first refused one.
        QTest::newRow("longest label") << QString(63, 'a') + ".test" << QString(63, 'a') + ".test";
        QTest::newRow("empty") << ""
                               << "";
        // Once the wildcard prefix is removed no name is left, so the entry must be refused rather
        // than kept empty.
        QTest::newRow("only wildcard") << "*."
                                       << "";
        QTest::newRow("empty label") << "a..b"
                                     << "";
        QTest::newRow("blank inside") << "ex ample.com"
                                      << "";
        // The bytes C3 A4 are the UTF-8 form of one non-ASCII letter. Such a name is refused, not
        // converted to its ASCII (xn--) form.
        QTest::newRow("umlaut") << QString::fromUtf8("b\xc3\xa4r.de") << "";
        QTest::newRow("url") << "https://example.com/"
                             << "";
        QTest::newRow("label too long") << QString(64, 'a') + ".test"
                                        << "";
        QTest::newRow("name too long")
            << QString(250, 'a').replace(60, 1, '.').replace(120, 1, '.').replace(180, 1, '.') + ".test"
            << "";
    }
    void normalize()
    {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        const UserLists::Entry entry = UserLists::normalize(input);
        QCOMPARE(entry.name, stored);
        // One comparison covers both directions: a refused entry must carry a reason, and an
        // accepted one must carry none.
        QCOMPARE(entry.error.isEmpty(), !stored.isEmpty());
        QVERIFY(!entry.error.contains('\n'));
    }

    void reasonsText()
    {
        // The output keeps the order of the input. "Europe" comes out unchanged, while the other
        // five words are replaced by their screen labels.
        QCOMPARE(UserLists::reasonsText({"basic", "family", "media", "Europe", "user", "canary"}),
                 QStringLiteral("Basic filter, Family filter, Social media filter, Europe, Your block list, "
                                "Browser bypass check"));
        QCOMPARE(UserLists::reasonsText({}), QString());
    }

    void secondsUntilTomorrow_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<qint64>("seconds");
        // 22:00 leaves two hours, 2 * 3600 = 7200; one second past midnight leaves 86400 - 1 =
        // 86399.
        QTest::newRow("evening") << QTime(22, 0) << qint64(7200);
        QTest::newRow("just after midnight") << QTime(0, 0, 1) << qint64(86399);
        QTest::newRow("last second") << QTime(23, 59, 59) << qint64(1);
    }
    void secondsUntilTomorrow()
    {
        QFETCH(QTime, time);
        QFETCH(qint64, seconds);
        // UTC has no daylight saving change, so the day has exactly 86400 seconds wherever the
        // test runs.
        QCOMPARE(UserLists::secondsUntilTomorrow(QDateTime(QDate(2026, 3, 10), time, Qt::UTC)), seconds);
    }
};

QTEST_GUILESS_MAIN(TestUserLists)
#include "tst_userlists.moc"
