/*
 * Checks the table of DNS rules, each a domain with its list of servers. The changeState methods
 * only return the table as it would be after an edit, as JSON text, and leave the model as it is.
 * The model takes such a text over through restoreState, with one reset, as when the service
 * echoes it back. The other tests cover display, malformed texts and direct edits, with signal
 * spies counting what the model announces.
 */
#include "extradnsserversmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

// The model comes first because the tester and the spies are attached to it while they are
// initialized, and are destroyed before it.
struct ExtraDnsFixture
{
    ExtraDnsServersModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy reset{&model, &QAbstractItemModel::modelReset};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
};

namespace {
// Compact JSON with the names in alphabetical order, as Qt writes it. That lets a table without
// changes be compared with this text as it stands.
const QString kThreeRules = QStringLiteral(
    "[{\"dns_servers\":[\"1.1.1.1\",\"8.8.8.8\"],\"domain\":\"a.org\"},"
    "{\"dns_servers\":[\"10.0.0.1\"],\"domain\":\"*.b.org\"},"
    "{\"dns_servers\":[],\"domain\":\"c?.org\"}]");
}

class TestExtraDnsServersModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void changeStatesLeaveTheModelAlone_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("result");
        QTest::newRow("add to empty") << "" << "add *.example.org 10.0.0.1,10.0.0.2"
                                      << "[{\"dns_servers\":[\"10.0.0.1\",\"10.0.0.2\"],\"domain\":\"*.example.org\"}]";
        // Splitting at the comma keeps the empty part behind it, so the rule gets a second server
        // that is empty.
        QTest::newRow("trailing comma") << "" << "add x.org 10.0.0.1,"
                                        << "[{\"dns_servers\":[\"10.0.0.1\",\"\"],\"domain\":\"x.org\"}]";
        // An equal rule is added once more, neither merged nor refused.
        QTest::newRow("duplicate domain")
            << "[{\"dns_servers\":[\"1.1.1.1\"],\"domain\":\"x.org\"}]" << "add x.org 1.1.1.1"
            << "[{\"dns_servers\":[\"1.1.1.1\"],\"domain\":\"x.org\"},{\"dns_servers\":[\"1.1.1.1\"],\"domain\":\"x.org\"}]";
        QTest::newRow("edit middle") << kThreeRules << "edit 1 *.z.org 9.9.9.9"
                                     << "[{\"dns_servers\":[\"1.1.1.1\",\"8.8.8.8\"],\"domain\":\"a.org\"},"
                                        "{\"dns_servers\":[\"9.9.9.9\"],\"domain\":\"*.z.org\"},"
                                        "{\"dns_servers\":[],\"domain\":\"c?.org\"}]";
        // The valid rows are 0 to 2. Outside them an edit or a removal returns the table
        // unchanged, not an empty text.
        QTest::newRow("edit outside") << kThreeRules << "edit 3 *.z.org 9.9.9.9" << kThreeRules;
        QTest::newRow("remove first") << kThreeRules << "remove 0"
                                      << "[{\"dns_servers\":[\"10.0.0.1\"],\"domain\":\"*.b.org\"},"
                                         "{\"dns_servers\":[],\"domain\":\"c?.org\"}]";
        QTest::newRow("remove outside") << kThreeRules << "remove -1" << kThreeRules;
        // The letter is expected in the result as itself, not as a JSON escape.
        QTest::newRow("non-ASCII") << "" << QString::fromUtf8("add *.m\xc3\xbcnchen.de 1.1.1.1")
                                   << QString::fromUtf8("[{\"dns_servers\":[\"1.1.1.1\"],\"domain\":\"*.m\xc3\xbcnchen.de\"}]");
    }
    void changeStatesLeaveTheModelAlone()
    {
        QFETCH(QString, start);
        QFETCH(QString, action);
        QFETCH(QString, result);
        ExtraDnsFixture f;
        f.model.restoreState(start);
        const int rows = f.model.rowCount();
        // Loading the start state counted as a reset; clearing it makes the counts below belong to
        // the action alone.
        f.reset.clear();
        const QStringList words = action.split(' ');
        QString text;
        if (words.at(0) == "add")
            text = f.model.changeStateAddEntry(words.at(1), words.at(2));
        else if (words.at(0) == "edit")
            text = f.model.changeStateEditEntry(words.at(1).toInt(), words.at(2), words.at(3));
        else
            text = f.model.changeStateRemoveRow(words.at(1).toInt());
        QCOMPARE(text, result);
        QCOMPARE(f.model.rowCount(), rows);
        // Counts are never negative, so a sum of 0 means that none of the four signals came.
        QCOMPARE(f.reset.count() + f.inserted.count() + f.removed.count() + f.changed.count(), 0);

        // What the service echoes back becomes the table.
        f.model.restoreState(text);
        QCOMPARE(f.reset.count(), 1);
        QCOMPARE(ExtraDnsServersModel::createNewState({}), QStringLiteral("[]"));
        // Row 99 does not exist in any of the tables, so this returns the current state as text
        // and shows that restoring and writing keep it the same.
        QCOMPARE(f.model.changeStateRemoveRow(99), result);
    }

    void restoreStateAndDisplay()
    {
        ExtraDnsFixture f;
        f.model.restoreState(kThreeRules);
        QCOMPARE(f.model.rowCount(), 3);
        QCOMPARE(f.model.columnCount(), 3);
        QCOMPARE(f.model.data(f.model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("a.org"));
        QCOMPARE(f.model.data(f.model.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("1.1.1.1,8.8.8.8"));
        // The third column has a header but no display text of its own.
        QVERIFY(!f.model.data(f.model.index(0, 2), Qt::DisplayRole).isValid());
        QCOMPARE(f.model.data(f.model.index(1, 0), ExtraDnsServersModel::DomainRole).toString(), QStringLiteral("*.b.org"));
        // Asked by role, the servers come as a list and from any column, here column 0; the
        // display text of column 1 joins them with commas.
        QCOMPARE(f.model.data(f.model.index(0, 0), ExtraDnsServersModel::DnsRole).toStringList(),
                 (QStringList{"1.1.1.1", "8.8.8.8"}));
        QVERIFY(!f.model.data(f.model.index(0, 0), Qt::UserRole + 3).isValid());
        QCOMPARE(f.model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Domain"));
        QCOMPARE(f.model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("DNS server"));
        QCOMPARE(f.model.roleNames().size(), 3);
    }

    void restoreStateOfBadTexts_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("domains");
        QTest::newRow("empty array") << "[]" << QStringList();
        QTest::newRow("null") << "null" << QStringList();
        // A text cut off in the middle empties the table; the rules loaded before must not stay.
        QTest::newRow("not JSON") << "[{\"domain\":" << QStringList();
        QTest::newRow("object") << "{\"domain\":\"a\"}" << QStringList();
        // Each element keeps its row even if it is no object, so three elements give three rules
        // with empty domains.
        QTest::newRow("non-objects give empty rules") << "[1,\"x\",null]" << QStringList{"", "", ""};
        QTest::newRow("missing members") << "[{\"domain\":\"a\"},{\"dns_servers\":[\"1.1.1.1\"]}]"
                                         << QStringList{"a", ""};
        QTest::newRow("wrong types") << "[{\"domain\":5,\"dns_servers\":\"1.1.1.1\"}]" << QStringList{""};
    }
    void restoreStateOfBadTexts()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, domains);
        ExtraDnsFixture f;
        // Loaded first so that the bad text has something to replace; an empty model would hide a
        // text that was ignored.
        f.model.restoreState(kThreeRules);
        f.model.restoreState(state);
        QCOMPARE(f.reset.count(), 2);
        QStringList shown;
        for (int row = 0; row < f.model.rowCount(); ++row)
            shown.append(f.model.data(f.model.index(row, 0), ExtraDnsServersModel::DomainRole).toString());
        QCOMPARE(shown, domains);
    }

    void directEditsAndRemoval()
    {
        ExtraDnsFixture f;
        f.model.restoreState(kThreeRules);
        QVERIFY(f.model.setData(f.model.index(0, 0), QStringLiteral("q.org"), ExtraDnsServersModel::DomainRole));
        QVERIFY(f.model.setData(f.model.index(0, 1), QStringLiteral("1.1.1.1,"), ExtraDnsServersModel::DnsRole));
        QVERIFY(f.model.setData(f.model.index(0, 1), QStringLiteral("1.1.1.1,"), ExtraDnsServersModel::DnsRole));
        QVERIFY(!f.model.setData(f.model.index(0, 0), QStringLiteral("x"), Qt::DisplayRole));
        // The three accepted calls each signal, even the repeated one that changes nothing. The
        // refused call with DisplayRole adds none.
        QCOMPARE(f.changed.count(), 3);
        QCOMPARE(f.model.data(f.model.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("1.1.1.1,"));
        // Rows 2 and 3 are asked for but 2 is the last, so the whole request is refused and not
        // shortened.
        QVERIFY(!f.model.removeRows(2, 2));
        QVERIFY(!f.model.removeRows(-1, 1));
        QVERIFY(!f.model.removeRows(0, 0));
        // Rows 1 and 2 go in one step with a single signal, which leaves only the rule edited
        // above.
        QVERIFY(f.model.removeRows(1, 2));
        QCOMPARE(f.removed.count(), 1);
        QCOMPARE(f.model.rowCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestExtraDnsServersModel)
#include "tst_extradnsserversmodel.moc"
