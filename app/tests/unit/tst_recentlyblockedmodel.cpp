#include "recentlyblockedmodel.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <QtTest>

namespace {
QVariantMap item(const QString& name, double count, qint64 last, const QStringList& reasons)
{
    return {{"name", name}, {"count", count}, {"last", last}, {"reasons", reasons}};
}
} // namespace

class TestRecentlyBlockedModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A poll that changes counts only updates the rows in place (a view keeps its place); an
    // unchanged list signals nothing.
    void updatesInPlaceWhileTheNamesStay()
    {
        RecentlyBlockedModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        const qint64 at = QDateTime(QDate(2026, 12, 15), QTime(14, 5)).toSecsSinceEpoch();
        model.setItems({item("ads.test", 2, at, {"family"}), item("b.test", 1, at, {"user"})});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex first = model.index(0);
        QCOMPARE(model.data(first, RecentlyBlockedModel::NameRole).toString(), QStringLiteral("ads.test"));
        QCOMPARE(model.data(first, RecentlyBlockedModel::ReasonsTextRole).toString(), QStringLiteral("Family filter"));
        QCOMPARE(model.data(first, RecentlyBlockedModel::TimeRole).toString(), QStringLiteral("14:05"));

        model.setItems({item("ads.test", 3, at, {"family"}), item("b.test", 1, at, {"user"})});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(model.data(first, RecentlyBlockedModel::CountRole).toDouble(), 3.0);

        model.setItems({item("ads.test", 3, at, {"family"}), item("b.test", 1, at, {"user"})});
        QCOMPARE(changed.count(), 1);

        // A name blocked for the first time comes on top, the oldest falls off the end: rows are
        // inserted and removed, the others stay.
        model.setItems({item("new.test", 1, at, {"basic"}), item("ads.test", 3, at, {"family"})});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(0), RecentlyBlockedModel::NameRole).toString(), QStringLiteral("new.test"));
        QCOMPARE(model.data(model.index(1), RecentlyBlockedModel::NameRole).toString(), QStringLiteral("ads.test"));

        // A name blocked again moves to the top: its row goes and comes back there.
        model.setItems({item("ads.test", 4, at, {"family"}), item("new.test", 1, at, {"basic"})});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.data(model.index(0), RecentlyBlockedModel::CountRole).toDouble(), 4.0);
        QCOMPARE(model.data(model.index(1), RecentlyBlockedModel::NameRole).toString(), QStringLiteral("new.test"));

        // Any other order: the rows end as the list, whatever the steps.
        model.setItems({item("a.test", 1, at, {"basic"}), item("new.test", 1, at, {"basic"}),
                        item("ads.test", 4, at, {"family"})});
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row)
            names.append(model.data(model.index(row), RecentlyBlockedModel::NameRole).toString());
        QCOMPARE(names, (QStringList{"a.test", "new.test", "ads.test"}));

        model.setItems({});
        QCOMPARE(model.rowCount(), 0);
    }

    void roleNames()
    {
        RecentlyBlockedModel model;
        const auto names = model.roleNames().values();
        for (const char* role : {"name", "count", "last", "reasons", "reasonsText", "time"})
            QVERIFY2(names.contains(role), role);
    }
};

QTEST_GUILESS_MAIN(TestRecentlyBlockedModel)
#include "tst_recentlyblockedmodel.moc"
