// The Activity screen's state against the real communicator and an in-process
// service holding 250 logged queries: the chart, the top names, the query log
// with paging, search debounce and "blocked only", Allow from a row, and
// today's counts from the history on the start screen.
#include "activity.h"
#include "historyservice.h"
#include "servicecommunicator.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The cast keeps both sides of the QCOMPARE calls an int, because count() returns the wider
// qsizetype in Qt 6 and QCOMPARE does not compare mixed types.
int countOf(const QStringList& commands, const QString& command)
{
    return static_cast<int>(commands.count(command));
}

} // namespace

// QtTest runs init() before and cleanup() after every test function, and once per data row, so no
// test sees the lists, range or history setting that another one left behind.
class TestActivity : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_service = std::make_unique<HistoryService>();
        QVERIFY(m_service->listen());
        // The port goes into the environment before the communicator is built, so the new
        // communicator cannot pick up the port of the previous test's service.
        qputenv("SERVICE_PORT", QByteArray::number(m_service->port()));
        m_communicator = std::make_unique<ServiceCommunicator>();
        // The spy is attached before the event loop runs again, so a connection that completes
        // asynchronously cannot slip past it; wait() then runs the loop for up to five seconds.
        QSignalSpy connected(m_communicator.get(), &ServiceCommunicator::connected);
        QVERIFY(connected.wait(5000));
    }
    void cleanup()
    {
        // The client goes first, while its service still exists. Both resets are harmless on an
        // empty pointer, which matters when init() stopped early.
        m_communicator.reset();
        m_service.reset();
    }

    void chartTopNamesAndTheirText()
    {
        Activity activity;
        // The testers stay attached and check the models' signals and indexes at every change.
        // Declared after the activity, they are destroyed before the models they watch.
        QAbstractItemModelTester blockedTester(activity.topBlocked());
        QAbstractItemModelTester askedTester(activity.topAsked());
        QSignalSpy chart(&activity, &Activity::chartChanged);
        QSignalSpy reset(activity.topBlocked(), &QAbstractItemModel::modelReset);
        activity.setCommunicator(m_communicator.get());
        activity.refresh();
        // Answers arrive through the event loop, so the first check of each answer polls with
        // QTRY_COMPARE; values that came in the same answer can then be compared directly.
        QTRY_COMPARE(activity.labels().size(), 24);
        QCOMPARE(activity.allowedCounts().last().toLongLong(), 30);
        QCOMPARE(activity.blockedCounts().last().toLongLong(), 10);
        // The chart's scale is the sum of both counts in a bucket, 30 allowed + 10 blocked = 40,
        // and not the larger of the two.
        QCOMPARE(activity.maxCount(), 40);
        // (Plural forms come from the catalogue, which this test does not load.)
        QVERIFY(activity.bucketText(23).startsWith(activity.labels().last() + QStringLiteral(": 40 lookup")));
        QVERIFY(activity.bucketText(23).endsWith(QStringLiteral(", 10 blocked")));
        QVERIFY2(activity.chartSummary().contains(QLatin1String("(19 %)")), qPrintable(activity.chartSummary()));
        // Buckets run from 0 to 23 here, so 24 is one past the end and yields an empty text.
        QCOMPARE(activity.bucketText(24), QString());
        QTRY_COMPARE(activity.topBlocked()->rowCount(), 2);
        QTRY_COMPARE(activity.topAsked()->rowCount(), 2);
        QCOMPARE(activity.topBlocked()->index(0, 0).data(NameCountModel::NameRole).toString(),
                 QStringLiteral("ads5.example.com"));
        QCOMPARE(activity.topAsked()->index(0, 0).data(NameCountModel::CountRole).toLongLong(), 30);
        QVERIFY(reset.count() >= 1);

        activity.setRange(QStringLiteral("month"));
        QTRY_COMPARE(activity.labels().size(), 30);
        activity.setRange(QStringLiteral("year")); // not a range: nothing changes
        QCOMPARE(activity.range(), QStringLiteral("month"));
        // At least two announcements are expected, one for the first chart and one for the month.
        // The bound is a minimum, so further signals do not fail the test.
        QVERIFY(chart.count() >= 2);
    }

    void queryLogPagesSearchesAndFilters()
    {
        Activity activity;
        QAbstractItemModelTester tester(activity.queryLog());
        // This spy sees appended pages only: the first page arrives as a model reset, so the 250
        // rows end with two insertions, 100 to 200 and 200 to 250.
        QSignalSpy inserted(activity.queryLog(), &QAbstractItemModel::rowsInserted);
        activity.setCommunicator(m_communicator.get());
        activity.refresh();
        QTRY_COMPARE(activity.queryLog()->rowCount(), Activity::kPageSize);
        QVERIFY(activity.canLoadMore());
        const QModelIndex first = activity.queryLog()->index(0, 0);
        // The log runs from newest to oldest: row 0 is query 250, and row 249 at the end has id 1.
        QCOMPARE(first.data(QueryLogModel::NameRole).toString(), QStringLiteral("ads250.example.com"));
        QCOMPARE(first.data(QueryLogModel::ResultRole).toString(), QStringLiteral("Blocked"));
        QCOMPARE(first.data(QueryLogModel::ReasonRole).toString(), QStringLiteral("Family filter"));
        QCOMPARE(activity.queryLog()->index(1, 0).data(QueryLogModel::ResultRole).toString(), QStringLiteral("Allowed"));

        activity.loadMore();
        // This call comes while the previous page is still on its way and must be ignored. The
        // count has to stop at 200, and a later call fetches the remaining 50.
        activity.loadMore(); // one page at a time
        QTRY_COMPARE(activity.queryLog()->rowCount(), 200);
        activity.loadMore();
        QTRY_COMPARE(activity.queryLog()->rowCount(), 250);
        QVERIFY(!activity.canLoadMore());
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(activity.queryLog()->index(249, 0).data(QueryLogModel::IdRole).toLongLong(), 1);

        // Typing: one request 200 ms after the last key.
        const int asked = countOf(m_service->commands, QStringLiteral("getQueryLog"));
        // The three calls follow each other without the event loop running, so they restart one
        // wait instead of sending three requests.
        activity.setSearch(QStringLiteral("A"));
        activity.setSearch(QStringLiteral("AD"));
        activity.setSearch(QStringLiteral("ADS1"));
        // After 100 ms the 200 ms wait is only half over, so the number of requests must still be
        // the one counted before typing.
        QTest::qWait(100);
        QCOMPARE(countOf(m_service->commands, QStringLiteral("getQueryLog")), asked);
        QTRY_COMPARE(countOf(m_service->commands, QStringLiteral("getQueryLog")), asked + 1);
        // The single request carries the last text, not one of the intermediate ones. Typed in
        // capitals, it still has to match the lower-case names.
        QVERIFY(m_service->received.last().contains(QLatin1String("\"search\": \"ADS1\"")));
        // Two names with two digits and twenty from ads100 to ads195 in steps of five make 22,
        // less than a page, so there is nothing more to load.
        QTRY_COMPARE(activity.queryLog()->rowCount(), 22); // ads10, ads15, ads100 … ads195
        QVERIFY(!activity.canLoadMore());

        activity.setSearch(QString());
        activity.setBlockedOnly(true); // at once, and the pending search goes with it
        // Fifty of the 250 queries are blocked. Seeing all fifty also shows that the ADS1 search
        // no longer narrows the result.
        QTRY_COMPARE(activity.queryLog()->rowCount(), 50);
        for (int row = 0; row < 50; ++row)
            QVERIFY(activity.queryLog()->index(row, 0).data(QueryLogModel::BlockedRole).toBool());
        // Waits longer than the 200 ms search delay, so that a leftover search request would have
        // had time to fire and disturb the rows.
        QTest::qWait(300);
        QCOMPARE(activity.queryLog()->rowCount(), 50);
    }

    void allowAndBlockEditTheUserLists()
    {
        Activity activity;
        activity.setCommunicator(m_communicator.get());
        QSignalSpy lists(m_communicator.get(), &ServiceCommunicator::userListsChanged);
        activity.allow(QStringLiteral("ads250.example.com"));
        // The activity merely starts the edit. The lists are read back from the communicator,
        // which is polled until the change shows there.
        QTRY_COMPARE(m_communicator->allowList(), QStringList{QStringLiteral("ads250.example.com")});
        activity.block(QStringLiteral("www1.example.org"));
        QTRY_COMPARE(m_communicator->blockList(), QStringList{QStringLiteral("www1.example.org")});
    }

    void clearingAsksAgain()
    {
        Activity activity;
        activity.setCommunicator(m_communicator.get());
        activity.refresh();
        // The log must be filled first; a model that is still empty would satisfy the later
        // comparison with 0 before anything was cleared.
        QTRY_COMPARE(activity.queryLog()->rowCount(), Activity::kPageSize);
        activity.clearHistory();
        QTRY_COMPARE(activity.queryLog()->rowCount(), 0);
        // Shows that the rows went because the service was told to clear its history, and not
        // merely from the view.
        QVERIFY(m_service->commands.contains(QStringLiteral("clearHistory")));
    }

    // While the history is on, the start screen's counts are today's from the history; off, the
    // service's since-start counts.
    void todaysStatisticComesFromTheHistory()
    {
        // No Activity is created here: the communicator fetches these counts by itself. Seven days
        // means the history is on, and the total of 51 is today's, unlike the 3 counted since the
        // service started.
        QTRY_COMPARE(m_communicator->historyDays(), 7);
        QTRY_COMPARE(m_communicator->statistic().value(QStringLiteral("totalRequests")).toLongLong(), 51);
        const QVariantMap today = m_communicator->statistic();
        // The blocked total is the sum of its parts below: 7 by family, 0 by basic and 3 by Europe
        // make 10.
        QCOMPARE(today.value(QStringLiteral("blockedRequests")).toLongLong(), 10);
        QCOMPARE(today.value(QStringLiteral("blockedByFamily")).toLongLong(), 7);
        QCOMPARE(today.value(QStringLiteral("blockedByBasic")).toLongLong(), 0);
        QCOMPARE(today.value(QStringLiteral("blockedByGeo")).toMap().value(QStringLiteral("Europe")).toLongLong(), 3);
        QCOMPARE(today.value(QStringLiteral("processedByOwnDNS")).toLongLong(), 3); // not in the history

        QSignalSpy days(m_communicator.get(), &ServiceCommunicator::historyDaysChanged);
        // Zero days switches the history off, and the total has to fall back from 51 to the
        // since-start count of 3.
        m_communicator->setHistoryDays(0);
        QTRY_COMPARE(m_communicator->historyDays(), 0);
        QTRY_COMPARE(m_communicator->statistic().value(QStringLiteral("totalRequests")).toLongLong(), 3);
    }

    // For a blocked query the reason text joins the names of the filters; for the others it tells
    // the road the answer took. The result text puts "blocked" before the response code, so
    // NOERROR still reads "Blocked", and a code without its own wording is shown as it came.
    void rowTexts_data()
    {
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QString>("road");
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("rcode");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("reason");
        QTest::newRow("filtered block") << true << "filtered" << QStringList{"media", "Europe"} << "NOERROR" << "Blocked"
                                        << "Social media filter, Europe";
        QTest::newRow("user block") << true << "user" << QStringList{"user"} << "NOERROR" << "Blocked"
                                    << "Your block list";
        QTest::newRow("cached") << false << "cache" << QStringList{} << "NOERROR" << "Allowed" << "From memory";
        QTest::newRow("split") << false << "split" << QStringList{} << "NOERROR" << "Allowed" << "Your split-DNS rule";
        QTest::newRow("local nxdomain") << false << "local" << QStringList{} << "NXDOMAIN" << "No such name"
                                        << "Local network";
        QTest::newRow("stale") << false << "stale" << QStringList{} << "SERVFAIL" << "Failed"
                               << "From memory (resolver unreachable)";
        QTest::newRow("unknown code") << false << "filtered" << QStringList{} << "RCODE11" << "RCODE11"
                                      << "Checked by the filter";
    }
    void rowTexts()
    {
        QFETCH(bool, blocked);
        QFETCH(QString, road);
        QFETCH(QStringList, reasons);
        QFETCH(QString, rcode);
        QueryLogModel::Item item;
        item.blocked = blocked;
        item.road = road;
        item.reasons = reasons;
        item.rcode = rcode;
        // QTEST compares with the column of that name in the current data row, so the expected
        // texts need no QFETCH.
        QTEST(QueryLogModel::resultText(item), "result");
        QTEST(QueryLogModel::reasonText(item), "reason");
    }

    // Entries without an id or a name are dropped; a next page never repeats rows.
    void malformedRepliesAndOverlappingPages()
    {
        QueryLogModel model;
        QAbstractItemModelTester tester(&model);
        const QVariantList page{QVariantMap{{"id", 5}, {"name", "a.test"}}, QVariantMap{{"id", 0}, {"name", "b.test"}},
                                QVariantMap{{"id", 4}}, QString("junk"), QVariantMap{{"id", 3}, {"name", "c.test"}}};
        // Of five entries two survive, ids 5 and 3. Id 0 counts as missing, id 4 has no name, and
        // the plain string is no map at all.
        model.reset(QueryLogModel::fromReply(page));
        QCOMPARE(model.rowCount(), 2);
        // Id 3 is already the last row, so just id 2 is added: 2 + 1 = 3 rows, with 2 as the new
        // last id.
        model.append(QueryLogModel::fromReply({QVariantMap{{"id", 3}, {"name", "c.test"}},
                                               QVariantMap{{"id", 2}, {"name", "d.test"}}}));
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.lastId(), 2);
    }

private:
    std::unique_ptr<HistoryService> m_service;
    std::unique_ptr<ServiceCommunicator> m_communicator;
};

QTEST_MAIN(TestActivity)
#include "tst_activity.moc"
