/*
 * Checks RegionModel as a seven-row list whose rows hold a committed check state and a pending
 * one, shown as a single value. Writes through setData collect as pending choices and leave as one
 * JSON text in newState, after a quiet period or when onSendNewState is called. Text from the
 * service comes in through restoreState and changes only the committed side. RegionFixture
 * attaches the model tester and the spies before a test touches the model, so their counts cover
 * what that test did.
 */
#include "regionmodel.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The order here is the expected row order: rowOf() returns an index into this list and the first
// test compares it row by row. Europe is at index 3, which fullNameAndTypeOfOtherRegions uses as a
// parent row.
const QStringList kContinents = {"Africa", "Antarctica", "Asia", "Europe", "North America", "Oceania", "South America"};

// Builds the exact text expected from the model, keys in alphabetical order as QJsonObject keeps
// them. At most one entry is true; a null QString matches no name, so all seven are false.
QString regionsText(const QString& checkedName)
{
    QStringList objects;
    for (const QString& name : kContinents) {
        objects.append(QStringLiteral("{\"abbreviation\":\"\",\"checked\":%1,\"name\":\"%2\",\"type\":\"continent\"}")
                           .arg(name == checkedName ? "true" : "false", name));
    }
    return QLatin1Char('[') + objects.join(QLatin1Char(',')) + QLatin1Char(']');
}
} // namespace

// The model under the tester, with spies on every structural signal.
struct RegionFixture
{
    // Declared first because members are built in order and destroyed in reverse: the tester and
    // the spies hold this address and must not outlive it.
    RegionModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy reset{&model, &QAbstractItemModel::modelReset};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    QSignalSpy newState{&model, &RegionModel::newState};

    int rowOf(const QString& name) const { return kContinents.indexOf(name); }
    // Goes through data() as a view would; the number is a Qt::CheckState, 0 for unchecked and 2
    // for checked.
    int shown(const QString& name) const
    {
        return model.data(model.index(rowOf(name)), RegionModel::RegionCheckedRole).toInt();
    }
    // A failing QCOMPARE returns from this helper only, not from the test that called it, so the
    // tests call it as their last step.
    void noStructuralChange() const
    {
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(reset.count(), 0);
    }
};

class TestRegionModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void freshModelHasTheSevenContinents()
    {
        RegionFixture f;
        QCOMPARE(f.model.rowCount(), 7);
        for (int row = 0; row < 7; ++row) {
            const QModelIndex index = f.model.index(row);
            QCOMPARE(f.model.data(index, RegionModel::RegionNameRole).toString(), kContinents.at(row));
            QCOMPARE(f.model.data(index, RegionModel::FullNameRole).toString(), kContinents.at(row));
            QCOMPARE(f.model.data(index, RegionModel::RegionCheckedRole).toInt(), 0);
            QCOMPARE(f.model.data(index, RegionModel::RegionParentRole).toInt(), -1);
            QVERIFY(f.model.flags(index) & Qt::ItemIsEditable);
        }
        QCOMPARE(f.model.roleNames().size(), 4);
        // Pins the number as well as the name: a role inserted earlier in the enum would shift it
        // and fail here.
        QCOMPARE(f.model.roleNames().value(261), QByteArray("regionTransaction"));
        // The second member of the pair says whether the row exists; 7 is one past the last row.
        QVERIFY(!f.model.regionByIndex(7).second);
        QVERIFY(!f.model.data(f.model.index(0), Qt::DisplayRole).isValid());
        QVERIFY(!f.model.setData(QModelIndex(), true, RegionModel::RegionTransactionRole));
        QCOMPARE(f.model.stateText(), regionsText(QString()));
    }

    void pendingChoicesAreSentOnceAfterTheQuietPeriod_data()
    {
        QTest::addColumn<QList<bool>>("writes");
        QTest::addColumn<QString>("sent");
        // The second row ends where it began and still expects a text, so a pending choice counts
        // as something to send even when it equals the committed state.
        QTest::newRow("tick Asia") << QList<bool>{true} << regionsText("Asia");
        QTest::newRow("tick and untick") << QList<bool>{true, false} << regionsText(QString());
        QTest::newRow("three clicks") << QList<bool>{true, false, true} << regionsText("Asia");
    }
    void pendingChoicesAreSentOnceAfterTheQuietPeriod()
    {
        QFETCH(QList<bool>, writes);
        QFETCH(QString, sent);
        RegionFixture f;
        QCOMPARE(f.model.sendInterval(), 10000);
        f.model.setSendInterval(100);
        const QModelIndex asia = f.model.index(f.rowOf("Asia"));
        for (bool checked : writes) {
            QVERIFY(f.model.setData(asia, checked, RegionModel::RegionTransactionRole));
            QCOMPARE(f.shown("Asia"), checked ? 2 : 0);
            // Argument 2 of dataChanged is the list of roles; the vectors compare element by
            // element, so their order matters too.
            QCOMPARE(f.changed.last().at(2).value<QVector<int>>(),
                     (QVector<int>{RegionModel::RegionTransactionRole, RegionModel::RegionCheckedRole}));
            QVERIFY(f.model.isSendPending());
        }
        QCOMPARE(f.newState.count(), 0);
        QVERIFY(f.newState.wait(2000));
        QCOMPARE(f.newState.count(), 1);
        QCOMPARE(f.newState.first().first().toString(), sent);
        // Waits three more intervals of 100 ms to show that the timer does not fire again.
        QVERIFY(!f.newState.wait(300));
        f.noStructuralChange();
    }

    void tenSecondTimerDrivenDirectly()
    {
        RegionFixture f;
        f.model.setData(f.model.index(f.rowOf("Europe")), true, RegionModel::RegionTransactionRole);
        QVERIFY(f.model.isSendPending());
        // The timer's own timeout runs onSendNewState.
        f.model.onSendNewState();
        QCOMPARE(f.newState.count(), 1);
        QCOMPARE(f.newState.first().first().toString(), regionsText("Europe"));
        // The first call used up the pending choice, so a second one finds nothing to send and the
        // count stays at 1.
        f.model.onSendNewState();
        QCOMPARE(f.newState.count(), 1);
    }

    void noWriteNeverSends()
    {
        RegionFixture f;
        f.model.setSendInterval(50);
        // Restoring must not arm the timer, or the service would get its own state sent back.
        f.model.restoreState(regionsText("Asia"));
        QVERIFY(!f.model.isSendPending());
        QVERIFY(!f.newState.wait(200));
        f.model.onSendNewState();
        QCOMPARE(f.newState.count(), 0);
    }

    void restoreStateAppliesCommittedChoices_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("asiaShown");
        QTest::addColumn<int>("changes");
        QTest::newRow("Asia checked") << "[{\"name\":\"Asia\",\"abbreviation\":\"\",\"checked\":true}]" << 2 << 1;
        QTest::newRow("members missing but name") << "[{\"name\":\"Asia\",\"checked\":true}]" << 2 << 1;
        // An entry has to match in name and abbreviation. A missing abbreviation passes as the
        // empty one, but "AS" differs from it, so Asia stays at 0.
        QTest::newRow("abbreviation differs") << "[{\"name\":\"Asia\",\"abbreviation\":\"AS\",\"checked\":true}]" << 0
                                              << 0;
        QTest::newRow("unknown name") << "[{\"name\":\"Asien\",\"checked\":true}]" << 0 << 0;
        QTest::newRow("checked not a bool") << "[{\"name\":\"Asia\",\"checked\":\"true\"}]" << 0 << 0;
        QTest::newRow("not an array") << "{\"name\":\"Asia\",\"checked\":true}" << 0 << 0;
        QTest::newRow("null") << "null" << 0 << 0;
        QTest::newRow("not JSON") << "[{\"name\":\"Asia\",\"checked\":true}" << 0 << 0;
        // Seven entries but one signal: the six that already are false cause none.
        QTest::newRow("full list") << regionsText("Asia") << 2 << 1;
        QTest::newRow("elements not objects") << "[1,\"Asia\",null,[true]]" << 0 << 0;
    }
    void restoreStateAppliesCommittedChoices()
    {
        QFETCH(QString, state);
        QFETCH(int, asiaShown);
        QFETCH(int, changes);
        RegionFixture f;
        f.model.restoreState(state);
        QCOMPARE(f.shown("Asia"), asiaShown);
        QCOMPARE(f.changed.count(), changes);
        if (changes) {
            QCOMPARE(f.changed.first().at(2).value<QVector<int>>(),
                     (QVector<int>{RegionModel::CommitCheckedRole, RegionModel::RegionCheckedRole}));
            // The same text again changes nothing.
            f.model.restoreState(state);
            QCOMPARE(f.changed.count(), changes);
        }
        QVERIFY(!f.model.isSendPending());
        f.noStructuralChange();
    }

    void pendingChoiceWinsOverTheService()
    {
        RegionFixture f;
        const QModelIndex asia = f.model.index(f.rowOf("Asia"));
        f.model.restoreState(regionsText("Asia"));
        f.model.setData(asia, true, RegionModel::RegionTransactionRole);
        // Drops the signals of the two steps above, so the zero below speaks for the next restore
        // alone.
        f.changed.clear();
        // The service says false: committed false, the view still shows true.
        f.model.restoreState(regionsText(QString()));
        QCOMPARE(f.model.regionByIndex(asia.row()).first.checked, false);
        QCOMPARE(f.shown("Asia"), 2);
        QCOMPARE(f.changed.count(), 0);
        // The text is built from what is shown: pending true wins over committed false, so Asia
        // goes out as checked.
        f.model.onSendNewState();
        QCOMPARE(f.newState.first().first().toString(), regionsText("Asia"));
    }

    void fullNameAndTypeOfOtherRegions()
    {
        RegionModel model;
        Region country;
        country.name = QStringLiteral("Germany");
        country.kind = Region::Country;
        // Row 3 is Europe, which gives "Europe/" as the prefix; with too few rows the parent would
        // be -1.
        country.parent = model.rowCount() > 3 ? 3 : -1;
        QCOMPARE(model.fullName(country), QStringLiteral("Europe/Germany"));
        QCOMPARE(country.type(), QStringLiteral("country"));
        // A kind without a known name gives an empty type rather than a wrong one.
        country.kind = 7;
        QCOMPARE(country.type(), QString());
        country.parent = 99; // out of range: no crash, empty parent name
        QCOMPARE(model.fullName(country), QStringLiteral("/Germany"));
    }
};

QTEST_GUILESS_MAIN(TestRegionModel)
#include "tst_regionmodel.moc"
