/*
 * Feeds JSON answers straight into the communicator's private handler and checks the texts, the
 * blocked share and the signals that AppState derives from them. An answer takes effect within the
 * call, so the checks follow it directly, without waiting or a running service. Each test first
 * points the communicator at a dead port, then builds it, then builds the state on top of it. The
 * expected texts are English, so the catalogue is installed once before the first test.
 */
#include "appstate.h"
#include "servicecommunicator.h"
#include "servicecommunicatorprivate.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTranslator>
#include <QtTest>

namespace {
// A loopback port with nobody listening on it: the communicator stays offline and its commands
// wait in the queue.
quint16 freePort()
{
    // Port 0 lets the system pick an unused port. The number is read while the probe still
    // listens; its destructor then closes the listener on return.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Declare this before the communicator: the port must be in the environment when the communicator
// is built, and reverse destruction then keeps it there until the communicator is gone.
struct Offline
{
    Offline() { qputenv("SERVICE_PORT", QByteArray::number(freePort())); }
    ~Offline() { qunsetenv("SERVICE_PORT"); }
};

// Takes the same entry point as a record from the service, but synchronously, so a test controls
// the order of the answers.
void receive(ServiceCommunicator& communicator, const QString& record)
{
    communicator.d()->onCommandReceived(record);
}
} // namespace

class TestAppState : public QObject
{
    Q_OBJECT
    QTranslator m_english;

private Q_SLOTS:
    void initTestCase()
    {
        // The catalogue supplies the plural forms, such as "1 request has" against "8 requests
        // have". The translator is a member because Qt keeps a pointer to it and does not take
        // ownership.
        QVERIFY(m_english.load(QStringLiteral("velnor-en"), QStringLiteral(VELNOR_TRANSLATIONS_DIR)));
        QCoreApplication::installTranslator(&m_english);
    }

    // The texts of the start screen as the service's answers arrive, in order: the state's texts
    // on every switch, a statistic's texts whenever one arrives (in either state).
    void textsFollowStateAndStatistic()
    {
        Offline offline;
        ServiceCommunicator communicator;
        AppState state(communicator);
        QCOMPARE(state.title(), QStringLiteral("Velnor inactive"));
        QCOMPARE(state.shareText(), QStringLiteral("--"));
        QCOMPARE(state.explanation(), QStringLiteral("No requests are currently blocked"));
        QCOMPARE(state.accentColor(), QColor(QStringLiteral("#007CBA")));

        receive(communicator, R"({"command":"getState","enabled":true})");
        QCOMPARE(state.title(), QStringLiteral("Velnor active"));
        // Active without a statistic counts as 0 of 0, which must give 0% and not a division by
        // zero.
        QCOMPARE(state.shareText(), QStringLiteral("0%"));
        QCOMPARE(state.explanation(), QStringLiteral("0 of 0 requests have been blocked by the filters you selected."));
        QCOMPARE(state.accentColor(), QColor(QStringLiteral("#4ECAC2")));

        receive(communicator, R"({"command":"getStatistic","statistic":{"totalRequests":8,"blockedRequests":1}})");
        // 1 of 8 is 12.5 percent, and the half is rounded up to 13.
        QCOMPARE(state.blockedShare(), 13);
        QCOMPARE(state.shareText(), QStringLiteral("13%"));
        QCOMPARE(state.explanation(), QStringLiteral("1 of 8 requests have been blocked by the filters you selected."));
        // The total picks the plural form, so one request in all reads "request has been". The
        // next answer restores 1 of 8, on which the later checks of 13 rely.
        receive(communicator, R"({"command":"getStatistic","statistic":{"totalRequests":1,"blockedRequests":1}})");
        QCOMPARE(state.explanation(), QStringLiteral("1 of 1 request has been blocked by the filters you selected."));
        receive(communicator, R"({"command":"getStatistic","statistic":{"totalRequests":8,"blockedRequests":1}})");

        receive(communicator, R"({"command":"getState","enabled":false})");
        QCOMPARE(state.shareText(), QStringLiteral("--"));
        QCOMPARE(state.blockedShare(), 13); // the gauge keeps its value
        receive(communicator, R"({"command":"getPause","until":1781006400})");
        QVERIFY(state.isPaused());
        // The time is taken from the communicator, so this checks the wording around it and not
        // how the time is formatted.
        QCOMPARE(state.title(), QStringLiteral("Paused until %1").arg(communicator.pausedUntilText()));
        receive(communicator, R"({"command":"getState","enabled":true})");
        // The share returns from the kept value of 13; no new statistic arrived after switching
        // on.
        QCOMPARE(state.shareText(), QStringLiteral("13%"));
    }

    void blockedShare_data()
    {
        QTest::addColumn<QString>("statistic");
        QTest::addColumn<int>("share");
        QTest::newRow("2 of 3") << R"({"totalRequests":3,"blockedRequests":2})" << 67;
        QTest::newRow("half rounds up") << R"({"totalRequests":8,"blockedRequests":1})" << 13;
        QTest::newRow("nothing asked") << R"({"totalRequests":0,"blockedRequests":0})" << 0;
        QTest::newRow("decimal text") << R"({"totalRequests":"4","blockedRequests":"1"})" << 25;
        // Dividing the two would give +25 percent, so the signs have to be looked at before the
        // division.
        QTest::newRow("negative") << R"({"totalRequests":-4,"blockedRequests":-1})" << 0;
        QTest::newRow("not numbers") << R"({"totalRequests":{"a":1},"blockedRequests":[1]})" << 0;
        // More blocked than asked cannot be shown past the gauge's end.
        QTest::newRow("more blocked than asked") << R"({"totalRequests":1,"blockedRequests":3})" << 100;
        // 1e300 is far beyond a 64-bit integer, so the share has to be limited without an
        // overflowing conversion.
        QTest::newRow("huge") << R"({"totalRequests":1,"blockedRequests":1e300})" << 100;
    }
    void blockedShare()
    {
        QFETCH(QString, statistic);
        QFETCH(int, share);
        Offline offline;
        ServiceCommunicator communicator;
        AppState state(communicator);
        receive(communicator, QStringLiteral(R"({"command":"getStatistic","statistic":%1})").arg(statistic));
        QCOMPARE(state.blockedShare(), share);
        // No getState arrives in this test, so the state is still inactive; an incoming statistic
        // replaces the "--" all the same.
        QCOMPARE(state.shareText(), QString::number(share) + QLatin1Char('%'));
    }

    // The communicator repeats the state and the statistic on every poll: an answer that changes
    // nothing announces nothing, and a statistic leaves the state's properties alone.
    void repeatedAnswersAnnounceNothing_data()
    {
        QTest::addColumn<QString>("record");
        QTest::newRow("state on") << R"({"command":"getState","enabled":true})";
        QTest::newRow("state off") << R"({"command":"getState","enabled":false})";
        QTest::newRow("statistic") << R"({"command":"getStatistic","statistic":{"totalRequests":8,"blockedRequests":1}})";
        QTest::newRow("pause") << R"({"command":"getPause","until":1781006400})";
    }
    void repeatedAnswersAnnounceNothing()
    {
        QFETCH(QString, record);
        Offline offline;
        ServiceCommunicator communicator;
        AppState state(communicator);
        receive(communicator, record);
        // The spies start after the first answer, so they count the repetition alone.
        QSignalSpy changed(&state, &AppState::changed);
        QSignalSpy shareChanged(&state, &AppState::shareChanged);
        receive(communicator, record);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(shareChanged.count(), 0);
    }

    void eachChangeHasItsSignal()
    {
        Offline offline;
        ServiceCommunicator communicator;
        AppState state(communicator);
        QSignalSpy changed(&state, &AppState::changed);
        QSignalSpy shareChanged(&state, &AppState::shareChanged);
        receive(communicator, R"({"command":"getState","enabled":true})");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(shareChanged.count(), 1); // "--" becomes "0%"
        receive(communicator, R"({"command":"getStatistic","statistic":{"totalRequests":8,"blockedRequests":1}})");
        // The statistic moves the share but not the state's own signal; the pause further down
        // does the reverse.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(shareChanged.count(), 2);
        receive(communicator, R"({"command":"getPause","until":1781006400})");
        QCOMPARE(changed.count(), 2);
        QCOMPARE(shareChanged.count(), 2);
    }

    // The developer options subscribe to the service's events while on; a write of the same value
    // sends nothing.
    void devModeSubscribesToEvents()
    {
        Offline offline;
        ServiceCommunicator communicator;
        AppState state(communicator);
        QSignalSpy changed(&state, &AppState::devModeChanged);
        // Commands pile up in the queue while offline, and some may already wait there after
        // construction, so the test counts the difference.
        const int queued = communicator.d()->pendingCount();
        state.setDevMode(true);
        state.setDevMode(true);
        state.setDevMode(false);
        // Three writes make two changes, on and off, and each change queues one command.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(communicator.d()->pendingCount() - queued, 2);
    }
};

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
