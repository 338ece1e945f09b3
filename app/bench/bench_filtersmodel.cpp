// FiltersModel::restoreState with 7 continents and 50 split-DNS rules: the cost
// of one statistics update on the start screen. Target: under 50 µs per call.
// Prints figures; never fails on timing.

#include "filtersmodel.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cstdio>

namespace {
// Builds a record shaped like the service's statistics reply, with the offset added to its counts,
// except processedByOwnDNS. Offsets 0 and 1 therefore give maps with the same keys and different
// values.
QVariantMap statistic(quint64 offset)
{
    QVariantMap geo;
    const char* continents[] = {"Africa", "Antarctica", "Asia", "Europe", "North America", "Oceania", "South America"};
    quint64 blocked = 0;
    for (int i = 0; i < 7; ++i) {
        // The geo counts at offset 0 are 10 to 16, 91 in all. With 40 + 30 + 20 from the
        // categories added below, blockedRequests comes to 181, so the total agrees with its
        // parts.
        geo.insert(QString::fromLatin1(continents[i]), QVariant::fromValue<quint64>(10 + i + offset));
        blocked += 10 + i + offset;
    }
    QVariantMap extra;
    for (int i = 0; i < 50; ++i)
        extra.insert(QStringLiteral("*.corp%1.example -> 10.0.%1.1,10.0.%1.2").arg(i),
                     QVariant::fromValue<quint64>(100 + i + offset));
    const quint64 basic = 40 + offset, family = 30 + offset, media = 20 + offset;
    blocked += basic + family + media;
    return {
        {"totalRequests", QVariant::fromValue<quint64>(100000 + offset)},
        {"blockedRequests", QVariant::fromValue<quint64>(blocked)},
        {"blockedByBasic", QVariant::fromValue<quint64>(basic)},
        {"blockedByFamily", QVariant::fromValue<quint64>(family)},
        {"blockedByMedia", QVariant::fromValue<quint64>(media)},
        {"processedByOwnDNS", QVariant::fromValue<quint64>(5000)},
        {"blockedByGeo", geo},
        {"processedByExtraDNS", extra},
    };
}

void report(const char* name, qint64 nanoseconds, int calls)
{
    // Nanoseconds per call divided by 1000 gives microseconds: 400,000,000 ns over 20,000 calls is
    // 20 us, printed as 0.40 of the target.
    const double perCall = double(nanoseconds) / calls / 1000.0;
    std::printf("restoreState %-28s %8.2f us/call  (%.2f of the 50 us target)\n", name, perCall, perCall / 50.0);
}
} // namespace

class BenchFiltersModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unchangedStatistic()
    {
        FiltersModel model;
        const QVariantMap state = statistic(0);
        // Filling the model before the measured loop keeps the cost of the first fill out of the
        // figure.
        model.restoreState(state);
        QBENCHMARK {
            model.restoreState(state);
        }
    }

    void changingStatistic()
    {
        FiltersModel model;
        const QVariantMap states[2] = {statistic(0), statistic(1)};
        model.restoreState(states[1]);
        int i = 0;
        // The lowest bit of the counter picks the map, so the calls switch between the two.
        QBENCHMARK {
            model.restoreState(states[++i & 1]);
        }
    }

    // The same, timed by hand so that the figure is printed as µs per call.
    void summary()
    {
        constexpr int kCalls = 20000;
        FiltersModel model;
        const QVariantMap states[2] = {statistic(0), statistic(1)};
        model.restoreState(states[0]);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kCalls; ++i)
            model.restoreState(states[0]);
        report("(same map)", timer.nsecsElapsed(), kCalls);
        timer.restart();
        for (int i = 0; i < kCalls; ++i)
            model.restoreState(states[i & 1]);
        report("(alternating maps)", timer.nsecsElapsed(), kCalls);
        // The only check here that can fail: 12 rows are expected, so the 50 rules must not add a
        // row each.
        QCOMPARE(model.rowCount(), 7 + 4 + 1);
    }
};

QTEST_GUILESS_MAIN(BenchFiltersModel)
#include "bench_filtersmodel.moc"
