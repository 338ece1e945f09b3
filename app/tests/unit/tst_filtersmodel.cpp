/*
 * Runs FiltersModel under QtTest, mostly by feeding it statistic maps through restoreState and
 * reading the table back through data(), labelOf and colorOf. Each test builds a fresh
 * FiltersFixture, whose spies count signals from construction on, so an expected count covers
 * everything the test has done so far unless a spy was cleared. The rows checked are Basic,
 * Social-Media and Family, then continents, the user's block list, Summary and Split DNS. Label
 * and count texts depend on the English catalogue that initTestCase installs before the first
 * test.
 */
#include "filtersmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

namespace {
// Family comes before media in the parameters, while the model's rows put media at 1 and family at
// 2. The map has no blockedByUser entry, so tests that need one insert it themselves.
QVariantMap statistic(quint64 total, quint64 blocked, quint64 basic, quint64 family, quint64 media,
                      const QVariantMap& geo = {}, const QVariantMap& extra = {})
{
    return {
        {"totalRequests", total},     {"blockedRequests", blocked}, {"blockedByBasic", basic},
        {"blockedByFamily", family},  {"blockedByMedia", media},    {"blockedByGeo", geo},
        {"processedByExtraDNS", extra}, {"processedByOwnDNS", 0},
    };
}
} // namespace

struct FiltersFixture
{
    // The model must stay the first member: the tester and the spies take its address in their
    // initialisers, and members are built in declaration order and destroyed in reverse.
    FiltersModel model;
    // Checks the model's signals and indexes on every change and reports a broken rule as a
    // failure of the running test, so even tests with few comparisons cover the row insertions and
    // removals.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy reset{&model, &QAbstractItemModel::modelReset};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    QSignalSpy rowCountChanged{&model, &FiltersModel::rowCountChanged};
    QSignalSpy extraChanged{&model, &FiltersModel::extraDnsExistChange};
    QSignalSpy percents{&model, &FiltersModel::percentsChanged};

    QString label(int row) const { return model.data(model.index(row, 0), Qt::DisplayRole).toString(); }
    QString text(int row) const { return model.data(model.index(row, 1), Qt::DisplayRole).toString(); }
    // Reads the bare number behind the "(25%)" of the display text, so rounding can be checked
    // without the translated wording.
    quint64 percent(int row) const
    {
        return model.data(model.index(row, 1), FiltersModel::PercentRequestsRole).toULongLong();
    }
    QStringList labels() const
    {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row)
            result.append(label(row));
        return result;
    }
};

class TestFiltersModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The application always reads a catalogue (English for every locale but
    // German); the counts' plural forms come from it.
    void initTestCase()
    {
        QVERIFY(m_english.load(QStringLiteral("velnor-en"), QStringLiteral(VELNOR_TRANSLATIONS_DIR)));
        // installTranslator doesn't take ownership, so the translator is a member and lives as
        // long as the test object.
        QCoreApplication::installTranslator(&m_english);
    }

    void freshModel()
    {
        FiltersFixture f;
        QCOMPARE(f.labels(), (QStringList{"Basic Filter", "Social-Media Filter", "Family Filter", "Summary"}));
        QCOMPARE(f.text(0), QStringLiteral("0 requests (0%)"));
        QCOMPARE(f.text(2), QStringLiteral("0 requests (0%)"));
        // The summary has its own wording, blocked out of total, where the filter rows show a
        // count and a share.
        QCOMPARE(f.text(3), QStringLiteral("0 requests of 0 blocked"));
        QCOMPARE(f.model.colorOf("media"), QStringLiteral("#007CBA"));
        QCOMPARE(f.model.colorOf("summary"), QString());
        QCOMPARE(f.model.colorOf("none"), QString());
        QCOMPARE(f.model.columnCount(), 2);
        // A valid parent has no columns: the model is a flat table and its cells have no children.
        QCOMPARE(f.model.columnCount(f.model.index(0, 0)), 0);
        // The comparison is exact, so the cell is editable but neither enabled nor selectable.
        QCOMPARE(f.model.flags(f.model.index(0, 0)), Qt::ItemFlags(Qt::ItemIsEditable));
        QCOMPARE(f.model.roleNames().value(FiltersModel::KindRole), QByteArray("kind"));
        QCOMPARE(f.model.roleNames().size(), 7);
        QVERIFY(!f.model.isExtraDns());
    }

    // Shares of the blocked requests with the running rounding.
    void percentageRounding_data()
    {
        QTest::addColumn<QVariantMap>("state");
        QTest::addColumn<QList<quint64>>("shares"); // rows 0.. in row order, summary last
        // The expected shares round the running sum and take differences: 1/3, 2/3 and 3/3 round
        // to 33, 67 and 100, which gives 33, 34 and 33. Rounding each share alone would give 33
        // three times and miss 100.
        QTest::newRow("thirds") << statistic(10, 3, 1, 1, 1) << QList<quint64>{33, 34, 33, 100};
        // With nothing blocked there is no total to divide by, and the summary shows 0 instead of
        // 100.
        QTest::newRow("nothing blocked") << statistic(10, 0, 0, 0, 0) << QList<quint64>{0, 0, 0, 0};
        QTest::newRow("all basic") << statistic(5, 5, 5, 0, 0) << QList<quint64>{100, 0, 0, 100};
        // In row order the counts are basic 1, media 1, family 2, Africa 1 and Europe 2. The
        // running sums 1, 2, 4, 5 and 7 of 7 round to 14, 29, 57, 71 and 100, and their
        // differences are 14, 15, 28, 14 and 29.
        QTest::newRow("sevenths with continents")
            << statistic(70, 7, 1, 2, 1, {{"Europe", 2}, {"Africa", 1}})
            << QList<quint64>{14, 15, 28, 14, 29, 100};
        QTest::newRow("halves") << statistic(2, 2, 1, 0, 1) << QList<quint64>{50, 50, 0, 100};
    }
    void percentageRounding()
    {
        QFETCH(QVariantMap, state);
        QFETCH(QList<quint64>, shares);
        FiltersFixture f;
        f.model.restoreState(state);
        QCOMPARE(f.model.rowCount(), shares.size());
        QList<quint64> actual;
        for (int row = 0; row < f.model.rowCount(); ++row)
            actual.append(f.percent(row));
        QCOMPARE(actual, shares);
        // One restoreState sends the shares once, as a single map, however many rows changed.
        QCOMPARE(f.percents.count(), 1);
        const QVariantMap map = f.percents.first().first().toMap();
        // The map is keyed by kind, and its filter shares already add up to the whole, so the
        // summary's 100 is left out.
        QVERIFY(!map.contains("summary"));
        QCOMPARE(map.value("basic").toULongLong(), shares.at(0));
        QCOMPARE(map.value("media").toULongLong(), shares.at(1));
    }

    void continentsAreRowsInNameOrderWithStableColours()
    {
        FiltersFixture f;
        f.model.restoreState(statistic(100, 4, 1, 0, 0, {{"Europe", 2}, {"Africa", 1}}));
        // QVariantMap iterates in key order, so Africa precedes Europe although the test lists
        // Europe first.
        QCOMPARE(f.labels(), (QStringList{"Basic Filter", "Social-Media Filter", "Family Filter", "Africa Filter",
                                          "Europe Filter", "Summary"}));
        // Two continent rows arrive, yet the row count is announced once for the whole restore.
        QCOMPARE(f.rowCountChanged.count(), 1);
        // Africa has 1 of 4 blocked requests. The running sum goes from 25 to 50, so its share is
        // 25, and the count of one takes the singular form.
        QCOMPARE(f.text(3), QStringLiteral("1 request (25%)"));
        QCOMPARE(f.text(5), QStringLiteral("4 requests of 100 blocked"));
        const QString africa = f.model.colorOf("continent:Africa");
        const QString europe = f.model.colorOf("continent:Europe");
        QVERIFY(QRegularExpression("^#[0-9a-f]{6}$").match(africa).hasMatch());
        QVERIFY(africa != europe);

        // Europe goes away and comes back: same colour, one removal, one insertion.
        f.model.restoreState(statistic(100, 4, 3, 0, 0, {{"Africa", 1}}));
        QCOMPARE(f.labels(), (QStringList{"Basic Filter", "Social-Media Filter", "Family Filter", "Africa Filter",
                                          "Summary"}));
        QCOMPARE(f.rowCountChanged.count(), 2);
        QCOMPARE(f.removed.count(), 1);
        f.model.restoreState(statistic(100, 4, 1, 0, 0, {{"Europe", 2}, {"Africa", 1}}));
        QCOMPARE(f.model.colorOf("continent:Africa"), africa);
        QCOMPARE(f.model.colorOf("continent:Europe"), europe);
        // Rows came and went through insertions and removals alone. A reset would make attached
        // views drop their selection and current item.
        QCOMPARE(f.reset.count(), 0);
    }

    // The user's block list: a row before the summary, with its own colour, once it blocked something.
    void userBlockRowComesWithItsFirstBlock()
    {
        FiltersFixture f;
        QVariantMap state = statistic(100, 4, 1, 0, 0, {{"Europe", 1}}, {{"a -> b", 3}});
        // An entry of zero must not create the row; the labels below go straight from Europe to
        // the summary.
        state.insert("blockedByUser", 0);
        f.model.restoreState(state);
        QCOMPARE(f.labels(), (QStringList{"Basic Filter", "Social-Media Filter", "Family Filter", "Europe Filter",
                                          "Summary", "Split DNS"}));
        state.insert("blockedByUser", 2);
        f.model.restoreState(state);
        QCOMPARE(f.labels(), (QStringList{"Basic Filter", "Social-Media Filter", "Family Filter", "Europe Filter",
                                          "Your block list", "Summary", "Split DNS"}));
        // Basic 1, Europe 1 and user 2 of 4 give running shares of 25, 50 and 100, so the new row
        // gets 50.
        QCOMPARE(f.text(4), QStringLiteral("2 requests (50%)"));
        QCOMPARE(f.text(5), QStringLiteral("4 requests of 100 blocked"));
        QCOMPARE(f.model.colorOf("user"), QStringLiteral("#E36B9E"));
        QCOMPARE(f.percents.last().first().toMap().value("user").toULongLong(), 50u);
        QCOMPARE(f.reset.count(), 0);
    }

    // Rows are told apart by their kind, not their label: a continent whose label reads like a
    // filter's keeps its own share and colour.
    void rowIdentityIsTheKindNotTheLabel()
    {
        FiltersFixture f;
        f.model.restoreState(statistic(10, 4, 3, 0, 0, {{"Basic", 1}}));
        // The continent named "Basic" gets " Filter" appended and so ends up with the same label
        // as row 0.
        QCOMPARE(f.label(0), f.label(3));
        const QVariantMap map = f.percents.last().first().toMap();
        // Basic has 3 of 4 and the continent 1 of 4. A map keyed by label would hold one entry for
        // both; the "continent:" prefix keeps them apart.
        QCOMPARE(map.value("basic").toULongLong(), 75u);
        QCOMPARE(map.value("continent:Basic").toULongLong(), 25u);
        QVERIFY(f.model.colorOf("continent:Basic") != f.model.colorOf("basic"));
        QCOMPARE(f.model.data(f.model.index(3, 0), FiltersModel::KindRole).value<FiltersModel::Kind>(),
                 FiltersModel::Kind::Continent);
        QCOMPARE(f.model.labelOf("continent:Basic"), QStringLiteral("Basic Filter"));
    }

    void splitDnsRowComesAndGoes()
    {
        FiltersFixture f;
        f.model.restoreState(statistic(20, 0, 0, 0, 0, {}, {{"*.corp -> 10.0.0.1", 2}, {"a -> b,c", 5}}));
        QCOMPARE(f.model.rowCount(), 5);
        QCOMPARE(f.label(4), QStringLiteral("Split DNS"));
        QCOMPARE(f.model.data(f.model.index(4, 0), FiltersModel::KindRole).value<FiltersModel::Kind>(),
                 FiltersModel::Kind::SplitDns);
        // The row adds up all rules, 2 + 5 = 7, and sets the sum against the total requests, not
        // the blocked ones.
        QCOMPARE(f.text(4), QStringLiteral("7 requests of 20 processed\nby other Servers"));
        QCOMPARE(f.label(3), QStringLiteral("Summary"));
        QCOMPARE(f.text(3), QStringLiteral("0 requests of 20 blocked"));
        QVERIFY(f.model.isExtraDns());
        QCOMPARE(f.model.property("isExtraDns").toBool(), true);
        QCOMPARE(f.extraChanged.count(), 1);
        QVERIFY(!f.percents.last().first().toMap().contains("split"));
        QVERIFY(!f.percents.last().first().toMap().contains("summary"));

        f.model.restoreState(statistic(21, 0, 0, 0, 0, {}, {{"a -> b", 1}}));
        // The signal follows the row's existence, not its count: going from 7 requests to 1 leaves
        // it at one emission, and the removal below makes it two.
        QCOMPARE(f.extraChanged.count(), 1);
        f.model.restoreState(statistic(21, 0, 0, 0, 0));
        QCOMPARE(f.model.rowCount(), 4);
        QCOMPARE(f.extraChanged.count(), 2);
        QVERIFY(!f.model.isExtraDns());
        QCOMPARE(f.labels().last(), QStringLiteral("Summary"));
    }

    void totalChangeRepaintsTheSummaryOnly()
    {
        FiltersFixture f;
        f.model.restoreState(statistic(10, 1, 1, 0, 0));
        // Drops the signals of the first restore, so the counts below belong to the repeated and
        // the changed state alone.
        f.changed.clear();
        f.model.restoreState(statistic(10, 1, 1, 0, 0));
        QCOMPARE(f.changed.count(), 0);
        f.model.restoreState(statistic(11, 1, 1, 0, 0));
        QCOMPARE(f.changed.count(), 1);
        // Both corners are the same cell, the summary's text in column 1. The total doesn't enter
        // the filter rows, so they need no repaint.
        QCOMPARE(f.changed.first().at(0).toModelIndex(), f.model.index(3, 1));
        QCOMPARE(f.changed.first().at(1).toModelIndex(), f.model.index(3, 1));
        QCOMPARE(f.text(3), QStringLiteral("1 request of 11 blocked"));
    }

    // A continent row inserted at row 3 gets its label and colour after the
    // insertion; views of column 0 must learn of both.
    void labelAndColourRepaintColumnZero()
    {
        FiltersFixture f;
        f.changed.clear();
        f.model.restoreState(statistic(10, 1, 1, 0, 0, {{"Europe", 1}}));
        bool label = false;
        bool colour = false;
        for (const QList<QVariant>& signal : qAsConst(f.changed)) {
            const QModelIndex first = signal.at(0).toModelIndex();
            const QModelIndex last = signal.at(1).toModelIndex();
            const auto roles = signal.at(2).value<QVector<int>>();
            // Only signals that start at the new row's label and reach column 1 count; changes of
            // other rows are skipped.
            if (first.row() != 3 || first.column() != 0 || last.column() != 1)
                continue;
            // The two roles may come in separate signals, so the findings add up over the loop. A
            // signal with an empty role list, which Qt reads as "all roles", would not satisfy
            // either check.
            label = label || roles.contains(FiltersModel::FilterRole);
            colour = colour || roles.contains(FiltersModel::ColorRole);
        }
        QVERIFY(label);
        QVERIFY(colour);
        QCOMPARE(f.label(3), QStringLiteral("Europe Filter"));
    }

    // Malformed maps: counts of other types, negative or huge values.
    void hostileValues_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<quint64>("count");
        QTest::newRow("text number") << QVariant(QString("12")) << quint64(12);
        QTest::newRow("text") << QVariant(QString("many")) << quint64(0);
        QTest::newRow("negative") << QVariant(-5) << quint64(0);
        QTest::newRow("negative double") << QVariant(-5.5) << quint64(0);
        // A value beyond the range is clamped to the largest quint64, since converting such a
        // double directly is undefined in C++.
        QTest::newRow("huge double") << QVariant(1e300) << std::numeric_limits<quint64>::max();
        QTest::newRow("NaN") << QVariant(std::nan("")) << quint64(0);
        QTest::newRow("map") << QVariant(QVariantMap{{"a", 1}}) << quint64(0);
        QTest::newRow("max u64") << QVariant(std::numeric_limits<quint64>::max())
                                 << std::numeric_limits<quint64>::max();
    }
    void hostileValues()
    {
        QFETCH(QVariant, value);
        QFETCH(quint64, count);
        QCOMPARE(FiltersModel::toCount(value), count);
        FiltersFixture f;
        // Both rules carry the value, so the split DNS sum adds it twice; with the largest quint64
        // that sum no longer fits into 64 bits.
        QVariantMap state = statistic(1, 1, 0, 0, 0, {{"Asia", value}}, {{"r", value}, {"s", value}});
        // The blocked total stays 1, so a count of 12 is larger than the total its share is taken
        // from.
        state.insert("blockedByBasic", value);
        f.model.restoreState(state); // must not crash or misbehave under the tester
        QCOMPARE(f.model.data(f.model.index(0, 1), FiltersModel::NumRequestsRole).toULongLong(), count);
        // An empty map counts as a state without continents or rules: their rows go and the four
        // fixed ones remain.
        f.model.restoreState({});
        QCOMPARE(f.model.rowCount(), 4);
    }

    void setDataAndRows()
    {
        FiltersFixture f;
        const QModelIndex cell = f.model.index(0, 1);
        QVERIFY(!f.model.setData(QModelIndex(), 1, FiltersModel::NumRequestsRole));
        QVERIFY(f.model.setData(cell, 5, FiltersModel::NumRequestsRole));
        // Writing the value already stored returns false and emits nothing, which is why
        // dataChanged is counted once below.
        QVERIFY(!f.model.setData(cell, 5, FiltersModel::NumRequestsRole));
        QVERIFY(!f.model.setData(cell, 5, Qt::DisplayRole));
        QCOMPARE(f.changed.count(), 1);
        // Four rows allow insertion at 0 to 4, so row 5 is refused, as is a count of zero.
        QVERIFY(!f.model.insertRows(5, 1));
        QVERIFY(!f.model.insertRows(0, 0));
        QVERIFY(f.model.insertRows(4, 2));
        // With six rows, removing two from row 5 would run past the end, and the whole request is
        // refused rather than shortened.
        QVERIFY(!f.model.removeRows(5, 2));
        QVERIFY(f.model.removeRows(4, 2));
        QCOMPARE(f.rowCountChanged.count(), 2);
    }

private:
    QTranslator m_english;
};

QTEST_GUILESS_MAIN(TestFiltersModel)
#include "tst_filtersmodel.moc"
