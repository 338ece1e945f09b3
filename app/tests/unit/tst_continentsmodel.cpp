/*
 * Checks two proxy models that sit on one RegionModel: one lists the seven continents, the other
 * only those that are ticked. A tick or a restored state given to either proxy is stored in the
 * shared source and shows in the other at once, and signal spies count what each announces.
 * Sources of another type, or none, have to give empty proxies.
 */
#include "continentsmodel.h"
#include "filtercontinentsmodel.h"
#include "regionmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringListModel>
#include <QtTest>

namespace {
// Reads row by row through the model interface, so comparing the result checks the order as well
// as the content.
QStringList names(const QAbstractItemModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(model.data(model.index(row, 0), RegionModel::RegionNameRole).toString());
    return result;
}
} // namespace

// Both proxies on one source, each under the tester and spied on.
struct ContinentFixture
{
    // The testers and spies are initialized before this body runs, so their counts include
    // whatever setSourceModel emits.
    ContinentFixture()
    {
        continents.setSourceModel(&regions);
        blocked.setSourceModel(&regions);
    }
    // Declared first and so destroyed last: the proxies refer to it, and the testers and spies
    // below refer to the proxies.
    RegionModel regions;
    ContinentsModel continents;
    FilterContinentsModel blocked;
    QAbstractItemModelTester continentsTester{&continents, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester blockedTester{&blocked, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QSignalSpy blockedCount{&blocked, &ContinentsModel::rowCountChanged};
    QSignalSpy blockedInserted{&blocked, &QAbstractItemModel::rowsInserted};
    QSignalSpy blockedRemoved{&blocked, &QAbstractItemModel::rowsRemoved};
    QSignalSpy blockedReset{&blocked, &QAbstractItemModel::modelReset};
    QSignalSpy continentsCount{&continents, &ContinentsModel::rowCountChanged};
    QSignalSpy continentsChanged{&continents, &QAbstractItemModel::dataChanged};
};

class TestContinentsModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void freshSource()
    {
        ContinentFixture f;
        QCOMPARE(f.continents.rowCount(), 7);
        QCOMPARE(f.continents.property("rowCount").toInt(), 7);
        QCOMPARE(f.blocked.rowCount(), 0);
        QCOMPARE(f.continents.roleNames(), f.regions.roleNames());
        QCOMPARE(names(f.continents), (QStringList{"Africa", "Antarctica", "Asia", "Europe", "North America",
                                                   "Oceania", "South America"}));
    }

    void tickingThroughOneProxyFillsTheOther()
    {
        ContinentFixture f;
        // The rows are sorted by name: Africa 0, Antarctica 1, Asia 2, Europe 3.
        const QModelIndex europe = f.continents.index(3, 0);
        QVERIFY(f.continents.setData(europe, true, RegionModel::RegionTransactionRole));
        // At once, long before the 10-second send.
        QCOMPARE(names(f.blocked), QStringList{"Europe"});
        QCOMPARE(f.blockedCount.count(), 1);
        QCOMPARE(f.blockedInserted.count(), 1);
        QCOMPARE(f.continentsChanged.count(), 1);
        // Ticking changes the data of a row, while the unfiltered list keeps its seven rows.
        QCOMPARE(f.continentsCount.count(), 0);

        f.continents.setData(f.continents.index(0, 0), true, RegionModel::RegionTransactionRole);
        // Africa was ticked later but sorts first, which moves Europe to row 1 for the step below.
        QCOMPARE(names(f.blocked), (QStringList{"Africa", "Europe"}));
        QCOMPARE(f.blockedCount.count(), 2);

        // Unticking through the filtered view removes the row at once.
        QVERIFY(f.blocked.setData(f.blocked.index(1, 0), false, RegionModel::RegionTransactionRole));
        QCOMPARE(names(f.blocked), QStringList{"Africa"});
        QCOMPARE(f.blockedRemoved.count(), 1);
        QCOMPARE(f.blockedCount.count(), 3);
    }

    void serviceStateReachesTheFilteredView()
    {
        ContinentFixture f;
        // Oceania is not a row of the filtered proxy yet, so the state has to reach the source and
        // not just the rows shown.
        f.blocked.restoreState(QStringLiteral("[{\"name\":\"Oceania\",\"abbreviation\":\"\",\"checked\":true}]"));
        QCOMPARE(names(f.blocked), QStringList{"Oceania"});
        f.continents.restoreState(QStringLiteral("[{\"name\":\"Oceania\",\"checked\":false}]"));
        QCOMPARE(f.blocked.rowCount(), 0);
        // One change from 0 to 1 row and one back to 0.
        QCOMPARE(f.blockedCount.count(), 2);
    }

    void otherSourceModelsShowNothing()
    {
        // The strings are names of continents on purpose: the type of the source decides, not its
        // text.
        QStringListModel strings({"Asia", "Europe"});
        ContinentsModel continents;
        FilterContinentsModel blocked;
        continents.setSourceModel(&strings);
        blocked.setSourceModel(&strings);
        QAbstractItemModelTester tester(&continents, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(continents.rowCount(), 0);
        QCOMPARE(blocked.rowCount(), 0);
        continents.restoreState(QStringLiteral("[]")); // no RegionModel: nothing happens
        ContinentsModel empty;
        empty.restoreState(QStringLiteral("[]"));
        QCOMPARE(empty.rowCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestContinentsModel)
#include "tst_continentsmodel.moc"
