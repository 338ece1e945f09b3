/*
 * Runs ServiceCommunicator against a FakeService over a loopback WebSocket and, where no wire is
 * needed, hands records straight to onCommandReceived. The tests follow a write from the queue to
 * the wire, a reply from the wire to the cache and its signal, and an error to a reload or an
 * approval flag. A communicator takes its address from environment variables, so each test sets
 * them before constructing one and unsets them afterwards. Log messages gather in g_logLines,
 * which the tests share.
 */
#include "fakeservice.h"
#include "servicecommunicator.h"
#include "servicecommunicatorprivate.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

// Emptied by init() before each test function and each data row, so a test sees only its own
// lines.
QStringList g_logLines;

// Keeps the bare text and drops severity and source position, so the tests can compare whole lines
// for equality.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_logLines.append(message);
}

// The wire form of a command without arguments: four spaces of indentation and a newline at the
// end, as QJsonDocument writes its indented format.
QString indented(const QString& command)
{
    return QStringLiteral("{\n    \"command\": \"%1\"\n}\n").arg(command);
}

// The order is checked, not just the content: these go out in this sequence on every connect. The
// size matters as well, since refusalsReloadTheSettings expects one reload to add exactly this
// many queue entries.
const QStringList kLoadCommands = {
    QStringLiteral("getState"),
    QStringLiteral("getFilters"),
    QStringLiteral("getDohServerUrl"),
    QStringLiteral("getDNSCryptStamp"),
    QStringLiteral("getUserLists"),
    QStringLiteral("getPause"),
    QStringLiteral("getHistorySettings"),
    QStringLiteral("getExtraDnsServersConfiguration"),
    QStringLiteral("getRegionsConfiguration"),
    QStringLiteral("getStrictMode"),
};

// A loopback port with nobody listening on it.
quint16 freePort()
{
    // Port 0 lets the system choose. The number is read before the probe is destroyed, which
    // closes the socket again, so nothing reserves the port between this call and a later listen()
    // on it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// The tests share no communicator or service: each builds its own on the stack. What does pass
// from one to the next is the process environment, hence the qunsetenv calls.
class TestServiceCommunicator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SERVICE_HOST");
        qInstallMessageHandler(captureLog);
    }
    void init() { g_logLines.clear(); }

    void urlFromSettings()
    {
        qputenv("SERVICE_HOST", "10.0.0.2");
        qputenv("SERVICE_PORT", "6000");
        ServiceCommunicator communicator;
        QCOMPARE(communicator.d()->url(), QUrl(QStringLiteral("ws://10.0.0.2:6000/ws")));
        qunsetenv("SERVICE_HOST");
        qunsetenv("SERVICE_PORT");
    }

    // Writes made offline wait in the queue; on connection the load
    // commands go first, then the queue, and connected() only after all of them.
    void loadCommandsThenQueuedWritesThenConnected()
    {
        // Nobody listens on this port yet, so the first attempt fails and the writes below have to
        // wait. The same number is used for the service later, which lets a retry find it.
        const quint16 port = freePort();
        qputenv("SERVICE_PORT", QByteArray::number(port));
        ServiceCommunicator communicator;
        QSignalSpy connectedSpy(&communicator, &ServiceCommunicator::connected);
        QSignalSpy disconnectedSpy(&communicator, &ServiceCommunicator::disconnected);

        communicator.setIsOn(true);
        communicator.setFamilyFilterOn(true);
        communicator.setDohServerUrl(QStringLiteral("https://doh.example/q"));
        communicator.setRegionsConfiguration(QStringLiteral("[]"));
        // The cache follows every write at once except isOn.
        QCOMPARE(communicator.isOn(), false);
        QCOMPARE(communicator.isFamilyFilterOn(), true);
        QCOMPARE(communicator.dohServerUrl(), QStringLiteral("https://doh.example/q"));
        QCOMPARE(communicator.regionsConfiguration(), QStringLiteral("[]"));
        // One queue entry for each of the four writes; they are not merged.
        QCOMPARE(communicator.d()->pendingCount(), 4);

        // Waiting runs the event loop, which lets the first attempt fail. The signal carries the
        // error text as its argument.
        QVERIFY(disconnectedSpy.wait(3000));
        QVERIFY(!disconnectedSpy.first().first().toString().isEmpty());

        FakeService service;
        QVERIFY(service.listen(port));
        // A marker sent from the connected() slot lands after everything the
        // on-connect work wrote.
        connect(&communicator, &ServiceCommunicator::connected, this,
                [&] { communicator.d()->sendCommand({{QStringLiteral("command"), QStringLiteral("marker")}}); });
        QVERIFY(connectedSpy.wait(3000));
        // connected() tells only that the client has written its commands; they reach the service
        // later. Once the marker is there, everything sent before it has arrived too, and the
        // lists below can be read.
        QTRY_VERIFY_WITH_TIMEOUT(service.commands.contains(QStringLiteral("marker")), 3000);

        QStringList expected = kLoadCommands;
        expected << "setState" << "setFilters" << "setDohServerUrl" << "setRegionsConfiguration" << "marker";
        // Ten load commands, four queued writes and the marker make 15. Only that many are
        // compared, because polls may already have added more behind them.
        QCOMPARE(service.commands.mid(0, expected.size()), expected);
        for (int i = 0; i < kLoadCommands.size(); ++i)
            QCOMPARE(service.received.at(i), indented(kLoadCommands.at(i)));
        // Ten load commands take indexes 0 to 9, so the queued writes sit at 10 to 13 in the order
        // they were called.
        const int queued = kLoadCommands.size();
        QCOMPARE(service.received.at(queued),
                 QStringLiteral("{\n    \"command\": \"setState\",\n    \"enabled\": true\n}\n"));
        // The command carries all three switches although only family was set; basic and media are
        // filled in from the cache.
        QCOMPARE(service.received.at(queued + 1),
                 QStringLiteral("{\n    \"basic\": true,\n    \"command\": \"setFilters\",\n"
                                "    \"family\": true,\n    \"media\": false\n}\n"));
        QCOMPARE(service.received.at(queued + 2), QStringLiteral("{\n    \"command\": \"setDohServerUrl\",\n"
                                                                 "    \"url\": \"https://doh.example/q\"\n}\n"));
        // The configuration travels as a string inside "data", not as a nested JSON array.
        QCOMPARE(service.received.at(queued + 3), QStringLiteral("{\n    \"command\": \"setRegionsConfiguration\",\n"
                                                                 "    \"data\": \"[]\"\n}\n"));
        QCOMPARE(communicator.d()->pendingCount(), 0);
        qunsetenv("SERVICE_PORT");
    }

    void retriesOnceASecondAndAfterTheServiceCloses()
    {
        const quint16 port = freePort();
        qputenv("SERVICE_PORT", QByteArray::number(port));
        QElapsedTimer clock;
        clock.start();
        ServiceCommunicator communicator;
        QList<qint64> errorTimes;
        // disconnected() comes once for each failed attempt, so the distances between these times
        // are the retry intervals.
        connect(&communicator, &ServiceCommunicator::disconnected, this,
                [&] { errorTimes.append(clock.elapsed()); });
        // Four errors give at least three intervals to check.
        QTRY_VERIFY_WITH_TIMEOUT(errorTimes.size() >= 4, 8000);
        for (int i = 1; i < errorTimes.size(); ++i) {
            const qint64 gap = errorTimes.at(i) - errorTimes.at(i - 1);
            // The lower bound leaves room for Qt's coarse timers, which may fire a few percent
            // early; the upper one leaves room for a slow machine.
            QVERIFY2(gap >= 900 && gap < 3000, qPrintable(QString::number(gap)));
        }
        // The QUrl("...") wrapping is how QDebug prints a QUrl, so it is part of the expected
        // line.
        const QString attempt = QStringLiteral("Try to connect to QUrl(\"ws://127.0.0.1:%1/ws\")").arg(port);
        // At least as many, not equal: an attempt is logged when it starts and may still be
        // waiting for its error.
        QVERIFY(g_logLines.count(attempt) >= errorTimes.size());

        // The service appears: connected within about a second.
        FakeService service;
        QVERIFY(service.listen(port));
        QSignalSpy connectedSpy(&communicator, &ServiceCommunicator::connected);
        QVERIFY(connectedSpy.wait(2500));

        // The service closes the connection without an error: reconnect after
        // 1000 ms with the whole load sequence again.
        QTRY_COMPARE_WITH_TIMEOUT(service.commands.size() >= kLoadCommands.size(), true, 2000);
        // The wait above made sure the first load sequence is complete; emptying the list now
        // leaves only commands of the second connection for the comparison at the end.
        service.commands.clear();
        const int errorsBefore = errorTimes.size();
        const qint64 closedAt = clock.elapsed();
        service.closeClients();
        QVERIFY(connectedSpy.wait(3000));
        // Shows that the client pauses before it reconnects instead of trying again at once.
        QVERIFY(clock.elapsed() - closedAt >= 900);
        QCOMPARE(service.connections, 2);
        // A close without an error does not emit disconnected(), so the number of recorded errors
        // stays the same.
        QCOMPARE(errorTimes.size(), errorsBefore);
        QTRY_VERIFY_WITH_TIMEOUT(service.commands.size() >= kLoadCommands.size(), 2000);
        QCOMPARE(service.commands.mid(0, kLoadCommands.size()), kLoadCommands);
        qunsetenv("SERVICE_PORT");
    }

    void networkLoginIsPolledWithTheStatistic()
    {
        FakeService service;
        QVERIFY(service.listen());
        bool active = true;
        // The handler holds active by reference, so changing the variable below changes the answer
        // to the next poll.
        service.handler = [&active](QWebSocket* client, const QJsonObject& request) {
            const QString command = request.value("command").toString();
            if (command == "getNetworkLogin")
                FakeService::reply(
                    client, QJsonObject{{"command", command}, {"active", active}, {"until", active ? 1765807500 : 0}});
        };
        qputenv("SERVICE_PORT", QByteArray::number(service.port()));
        ServiceCommunicator communicator;
        QSignalSpy changed(&communicator, &ServiceCommunicator::networkLoginChanged);
        QVERIFY(changed.wait(3000));
        QVERIFY(communicator.networkLoginActive());
        QCOMPARE(communicator.networkLoginUntil(), QDateTime::fromSecsSinceEpoch(1765807500));
        // The test calls nothing on the communicator here; the change can only be noticed by the
        // next poll.
        active = false;
        QVERIFY(changed.wait(2500));
        QVERIFY(!communicator.networkLoginActive());
        // The service sends 0 for "until" when no login is active, and that becomes an invalid
        // date instead of the start of 1970.
        QVERIFY(!communicator.networkLoginUntil().isValid());
        qunsetenv("SERVICE_PORT");
    }

    void statisticsPollAndAnswersOverTheWire()
    {
        FakeService service;
        QVERIFY(service.listen());
        service.handler = [](QWebSocket* client, const QJsonObject& request) {
            const QString command = request.value("command").toString();
            if (command == "getStatistic") {
                FakeService::reply(client, QJsonObject{{"command", command},
                                                       {"statistic", QJsonObject{{"totalRequests", 12},
                                                                                 {"blockedRequests", 3}}}});
            } else if (command == "setState") {
                // Echoes the requested value, so the client's state follows what the service
                // confirmed.
                FakeService::reply(client, QJsonObject{{"command", command}, {"enabled", request.value("enabled")}});
            } else if (command == "getExtraDnsServersConfiguration") {
                // The bytes c3 bc are the UTF-8 form of ü. The text is JSON within a JSON string,
                // so it has to survive both levels of quoting unchanged.
                FakeService::reply(client, QJsonObject{{"command", command},
                                                       {"data", QString::fromUtf8("[{\"domain\":\"*.m\xc3\xbc"
                                                                                  "nchen.de\",\"dns_servers\":[]}]")}});
            }
        };
        qputenv("SERVICE_PORT", QByteArray::number(service.port()));
        ServiceCommunicator communicator;
        QSignalSpy statistic(&communicator, &ServiceCommunicator::statisticChanged);
        QSignalSpy isOn(&communicator, &ServiceCommunicator::isOnChanged);
        QSignalSpy extra(&communicator, &ServiceCommunicator::extraDnsServersConfigurationChanged);
        QVERIFY(QSignalSpy(&communicator, &ServiceCommunicator::connected).wait(3000));

        QVERIFY(extra.wait(2000));
        QCOMPARE(communicator.extraDnsServersConfiguration(),
                 QString::fromUtf8("[{\"domain\":\"*.m\xc3\xbcnchen.de\",\"dns_servers\":[]}]"));

        QVERIFY(statistic.wait(2500));
        QCOMPARE(communicator.statistic().value("totalRequests").toInt(), 12);
        // The service sends the same numbers again and the signal still comes: it marks an answer,
        // not a difference.
        QVERIFY(statistic.wait(2500));
        // One request for each answer seen so far: two signals, two polls.
        QCOMPARE(service.commands.count("getStatistic"), 2);

        communicator.setIsOn(true);
        // Still false although the write went out: unlike the filters, this value waits for the
        // service's reply.
        QCOMPARE(communicator.isOn(), false);
        QVERIFY(isOn.wait(2000));
        QCOMPARE(isOn.last().first().toBool(), true);
        QCOMPARE(communicator.isOn(), true);

        // Pushes: a log line and an event.
        service.push(QStringLiteral("{\"command\":\"logEntry\",\"data\":\"info: started: [module=program]\"}\n"));
        service.push(QStringLiteral("{\"command\":\"event\",\"data\":{\"module\":\"proxy\",\"level\":\"Info\","
                                    "\"message\":\"resolve\",\"info\":{\"b\":2,\"a\":1}}}\n"));
        // The entries of "info" are printed in key order, so b=2 and a=1 arrive in one order and
        // are logged in the other.
        QTRY_VERIFY_WITH_TIMEOUT(g_logLines.contains(QStringLiteral("EVENT: level=Info message=resolve: a=1, b=2")), 2000);
        // The inner quotes belong to the line, because the text is logged as a quoted string.
        QVERIFY(g_logLines.contains(QStringLiteral("SERVICE: \"info: started: [module=program]\"")));
        qunsetenv("SERVICE_PORT");
    }

    // The lists, the recently blocked names and a pause against a service
    // scripted like velnord: the cache follows its answers, a refused list
    // shows its reason, and a pause is watched by the poll until it ends.
    void userListsRecentlyBlockedAndPauseOverTheWire()
    {
        FakeService service;
        QVERIFY(service.listen());
        // These variables are the fake service's state. The handler holds them by reference, so
        // the test can change them directly to act as a service that changes by itself.
        QJsonArray allow, block;
        qint64 pausedUntil = 0;
        bool enabled = true;
        service.handler = [&](QWebSocket* client, const QJsonObject& request) {
            const QString command = request.value("command").toString();
            if (command == "getUserLists" || command == "setUserLists") {
                QJsonObject reply{{"command", command}};
                // The limit is checked before anything is stored, so a refused request changes
                // neither list, and its reply holds the error without the lists.
                if (request.value("block").toArray().size() > 2) {
                    reply.insert("error", "block list: too many entries: 3 > 2");
                } else {
                    // A list missing from the request keeps its stored value; the reply names both
                    // in full either way. A getUserLists request carries neither and so just reads
                    // them.
                    if (request.contains("allow")) allow = request.value("allow").toArray();
                    if (request.contains("block")) block = request.value("block").toArray();
                    reply.insert("allow", allow);
                    reply.insert("block", block);
                }
                FakeService::reply(client, reply);
            } else if (command == "getRecentlyBlocked") {
                FakeService::reply(
                    client,
                    QJsonObject{{"command", command},
                                {"items", QJsonArray{QJsonObject{{"count", 2},
                                                                 {"last", 1700000000},
                                                                 {"name", "ads.test"},
                                                                 {"reasons", QJsonArray{"family", "Europe"}}}}}});
            } else if (command == "pause") {
                // A fixed base instead of the clock makes the result predictable: 300 seconds give
                // 1700000300.
                pausedUntil = 1700000000 + request.value("seconds").toInt();
                enabled = false;
                FakeService::reply(client, QJsonObject{{"command", command}, {"until", pausedUntil}});
            } else if (command == "getPause") {
                FakeService::reply(client, QJsonObject{{"command", command}, {"until", pausedUntil}});
            } else if (command == "getState") {
                FakeService::reply(client, QJsonObject{{"command", command}, {"enabled", enabled}});
            }
        };
        qputenv("SERVICE_PORT", QByteArray::number(service.port()));
        ServiceCommunicator communicator;
        QSignalSpy lists(&communicator, &ServiceCommunicator::userListsChanged);
        QSignalSpy listsError(&communicator, &ServiceCommunicator::userListsErrorChanged);
        QSignalSpy recent(&communicator, &ServiceCommunicator::recentlyBlockedChanged);
        QSignalSpy paused(&communicator, &ServiceCommunicator::pausedUntilChanged);
        QVERIFY(QSignalSpy(&communicator, &ServiceCommunicator::connected).wait(3000));
        // The one signal comes from the getUserLists of the load sequence; waiting for it keeps it
        // apart from the changes below.
        QTRY_COMPARE_WITH_TIMEOUT(lists.count(), 1, 2000);

        // Refused input is explained here and nothing is sent.
        QVERIFY(!communicator.addToList(false, QStringLiteral("bad name")).isEmpty());
        // Spaces, the leading "*.", upper case and the final dot are all removed, which leaves
        // "ads.test". An empty return value means the input was accepted; false as first argument
        // selects the block list.
        QCOMPARE(communicator.addToList(false, QStringLiteral(" *.Ads.Test. ")), QString());
        QTRY_COMPARE_WITH_TIMEOUT(communicator.blockList(), QStringList{"ads.test"}, 2000);
        QCOMPARE(communicator.addToList(false, QStringLiteral("ads.test")), QString()); // already there: nothing sent
        QCOMPARE(communicator.addToList(false, QStringLiteral("tracker.test")), QString());
        QTRY_COMPARE_WITH_TIMEOUT(communicator.blockList(), (QStringList{"ads.test", "tracker.test"}), 2000);
        // Three accepted calls but two commands, since the repeated name had nothing to change.
        QCOMPARE(service.commands.count("setUserLists"), 2);

        // The service refuses: the lists stay, the reason shows until a change is taken.
        QCOMPARE(communicator.addToList(false, QStringLiteral("third.test")), QString());
        // addToList() returned no error because the name itself is fine; the refusal arrives later
        // with the reply and is reported by this signal.
        QVERIFY(listsError.wait(2000));
        QCOMPARE(communicator.userListsError(), QStringLiteral("block list: too many entries: 3 > 2"));
        QCOMPARE(communicator.blockList(), (QStringList{"ads.test", "tracker.test"}));

        // Allow from the recently blocked list: joins allow, leaves block, one command.
        QTRY_COMPARE_WITH_TIMEOUT(communicator.recentlyBlocked().size(), 1, 2500);
        const QVariantMap item = communicator.recentlyBlocked().first().toMap();
        QCOMPARE(item.value("name").toString(), QStringLiteral("ads.test"));
        QCOMPARE(item.value("count").toInt(), 2);
        // "family" is turned into a readable label, while "Europe" is shown as it came; the two
        // are joined in the order the service gave.
        QCOMPARE(item.value("reasonsText").toString(), QStringLiteral("Family filter, Europe"));
        QCOMPARE(item.value("time").toString(), QDateTime::fromSecsSinceEpoch(1700000000).toString("HH:mm"));
        communicator.allowName(QStringLiteral("ads.test"));
        QTRY_COMPARE_WITH_TIMEOUT(communicator.allowList(), QStringList{"ads.test"}, 2000);
        QCOMPARE(communicator.blockList(), QStringList{"tracker.test"});
        // The refusal from the third name is gone, because the service has accepted a change
        // since.
        QCOMPARE(communicator.userListsError(), QString());
        // The newest setUserLists holds both lists in one command, so the name is never in both or
        // in neither on the service's side. The blocked name has gone from "block" and only
        // tracker.test remains.
        QCOMPARE(service.received.filter("setUserLists").last(),
                 QStringLiteral(
                     "{\n    \"allow\": [\n        \"ads.test\"\n    ],\n    \"block\": [\n        \"tracker.test\"\n"
                     "    ],\n    \"command\": \"setUserLists\"\n}\n"));
        // true selects the allow list here, the opposite of the calls above.
        communicator.removeFromList(true, QStringLiteral("ads.test"));
        QTRY_COMPARE_WITH_TIMEOUT(communicator.allowList(), QStringList{}, 2000);

        // A pause: its end and the state follow; the poll asks for both while it runs.
        communicator.pauseFor(300);
        QVERIFY(paused.wait(2000));
        QCOMPARE(communicator.pausedUntil(), 1700000300);
        // The end time lies in the past by the real clock and the pause still counts as running,
        // so the answer rests on what the service reported and not on the local time.
        QVERIFY(communicator.isPaused());
        QCOMPARE(communicator.pausedUntilText(), QDateTime::fromSecsSinceEpoch(1700000300).toString("HH:mm"));
        // The reply to "pause" holds only the end time, so the new state has to come from a
        // getState request.
        QTRY_COMPARE_WITH_TIMEOUT(communicator.isOn(), false, 2000);
        // Counted while the pause runs, to show at the end that more questions followed without a
        // call from the test.
        const int pollsBefore = service.commands.count("getPause");
        // The service ends the pause by itself.
        pausedUntil = 0;
        // Set together with the end time before the event loop runs again, so no poll can see a
        // finished pause with protection still off.
        enabled = true;
        QTRY_COMPARE_WITH_TIMEOUT(communicator.isPaused(), false, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(communicator.isOn(), true, 3000);
        QVERIFY(service.commands.count("getPause") > pollsBefore);
        qunsetenv("SERVICE_PORT");
    }

    // Each received record, dispatched by "command": cache, signal and log.
    // A switch the service could not make shows its reason until protection is on (the poll asks
    // for the state meanwhile); a change that strict mode held back and no administrator approved
    // says so until a later change is taken; "stop" goes out on the connection and reports
    // whether the service took it.
    void switchErrorApprovalAndStopOverTheWire()
    {
        FakeService service;
        QVERIFY(service.listen());
        // Three variables set the fake's behaviour: enabled is its state, a non-empty switchError
        // makes switching on fail, and strict refuses switching off and stopping.
        bool enabled = false;
        QString switchError = QStringLiteral("switch resolv.conf: Read-only file system");
        bool strict = false;
        service.handler = [&](QWebSocket* client, const QJsonObject& request) {
            const QString command = request.value("command").toString();
            if (command == "setState") {
                QJsonObject reply{{"command", command}};
                // Only switching off is held back; with strict set, a request to switch on passes
                // to the branches below.
                if (strict && !request.value("enabled").toBool()) {
                    reply.insert("error", "strict mode");
                } else if (!switchError.isEmpty() && request.value("enabled").toBool()) {
                    // A failed switch reports the state it is really in along with the reason, so
                    // the client can update its value and its error from one reply.
                    reply.insert("enabled", false);
                    reply.insert("error", switchError);
                } else {
                    enabled = request.value("enabled").toBool();
                    reply.insert("enabled", enabled);
                }
                FakeService::reply(client, reply);
            } else if (command == "getState") {
                FakeService::reply(client, QJsonObject{{"command", command}, {"enabled", enabled}});
            } else if (command == "stop") {
                QJsonObject reply{{"command", command}};
                // The reply to "stop" has no state of its own: without an error it means the
                // service agreed.
                if (strict) reply.insert("error", "strict mode");
                FakeService::reply(client, reply);
            }
        };
        qputenv("SERVICE_PORT", QByteArray::number(service.port()));
        ServiceCommunicator communicator;
        // The port can go already: the communicator has read it by now and still reaches the
        // service below.
        qunsetenv("SERVICE_PORT");
        // An empty token stands for a refused approval. Setting the source before the first strict
        // reply makes the outcome the same on every run.
        communicator.d()->setAdminTokenSource([] { return QByteArray(); }); // the administrator says no
        QSignalSpy errorChanged(&communicator, &ServiceCommunicator::switchErrorChanged);
        QSignalSpy approval(&communicator, &ServiceCommunicator::adminApprovalNeededChanged);
        QVERIFY(QSignalSpy(&communicator, &ServiceCommunicator::connected).wait(3000));

        communicator.setIsOn(true);
        QVERIFY(errorChanged.wait(2000));
        QCOMPARE(communicator.switchError(), switchError);
        QVERIFY(!communicator.isOn());
        // The service's retry works: the next poll sees protection on, and the reason goes.
        switchError.clear();
        // Both variables change without a command from the test, so only a poll can clear the
        // error. The poll goes on asking for the state because an error is still showing.
        enabled = true;
        QTRY_COMPARE_WITH_TIMEOUT(communicator.switchError(), QString(), 3000);
        QVERIFY(communicator.isOn());

        strict = true;
        communicator.setIsOn(false);
        // The chain behind this signal: the service answers "strict mode", the token source gives
        // nothing, and the held-back change is flagged as needing approval.
        QVERIFY(approval.wait(2000));
        QVERIFY(communicator.adminApprovalNeeded());
        // stopService() is static and takes no communicator, yet the command travels over the
        // existing connection. It waits up to the given milliseconds for the reply; here the reply
        // arrives and holds an error, so the result is false.
        QVERIFY(!ServiceCommunicator::stopService(2000));
        strict = false;
        communicator.setIsOn(false);
        // This time the service takes the change, which clears the flag.
        QTRY_VERIFY_WITH_TIMEOUT(!communicator.adminApprovalNeeded(), 2000);

        QVERIFY(ServiceCommunicator::stopService(2000));
        // The refused request and the accepted one; both reached the service.
        QCOMPARE(service.commands.count("stop"), 2);
        // Not connected: nothing is queued for later.
        service.closeClients();
        // Closing the clients alone would not be enough, since the communicator would connect
        // again after its retry interval.
        service.stopListening();
        // The client learns of the close only through its event loop. Without this wait the next
        // call could still see an open connection.
        QTRY_VERIFY_WITH_TIMEOUT(!communicator.d()->isConnected(), 2000);
        QVERIFY(!ServiceCommunicator::stopService(500));
        QCOMPARE(service.commands.count("stop"), 2);
    }

    // Each row gives one record, the property to read afterwards with its expected value, and the
    // signals it must raise. An empty property name means no value is checked.
    void receivedRecords_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("signalNames");

        QTest::newRow("getState") << "{\"command\":\"getState\",\"enabled\":true}" << QByteArray("isOn") << QVariant(true)
                                  << QStringList{"isOnChanged"};
        // A value that is not a boolean reads as false. The signal comes although isOn was false
        // before, so it marks the record and not a change.
        QTest::newRow("setState wrong type") << "{\"command\":\"setState\",\"enabled\":\"yes\"}" << QByteArray("isOn")
                                             << QVariant(false) << QStringList{"isOnChanged"};
        // The record says false for basic, but the property stays true: the client does not take
        // this switch from the service. One filters record raises all three filter signals.
        QTest::newRow("getFilters basic false") << "{\"command\":\"getFilters\",\"basic\":false,\"family\":true,\"media\":true}"
                                                << QByteArray("isBasicFilterOn") << QVariant(true)
                                                << QStringList{"isBasicFilterOnChanged", "isFamilyFilterOnChanged",
                                                               "isMediaFilterOnChanged"};
        // Switches missing from the record raise their signals as well.
        QTest::newRow("getFilters media") << "{\"command\":\"getFilters\",\"media\":true}" << QByteArray("isMediaFilterOn")
                                          << QVariant(true)
                                          << QStringList{"isBasicFilterOnChanged", "isFamilyFilterOnChanged",
                                                         "isMediaFilterOnChanged"};
        QTest::newRow("setExtraDns non-ASCII")
            << QString::fromUtf8("{\"command\":\"setExtraDnsServersConfiguration\",\"data\":\"[{\\\"domain\\\":\\\"*.bücher.de\\\"}]\"}")
            << QByteArray("extraDnsServersConfiguration") << QVariant(QString::fromUtf8("[{\"domain\":\"*.bücher.de\"}]"))
            << QStringList{"extraDnsServersConfigurationChanged"};
        // The word null stays a four-letter text; the configuration is stored as received and not
        // parsed here.
        QTest::newRow("getRegions") << "{\"command\":\"getRegionsConfiguration\",\"data\":\"null\"}"
                                    << QByteArray("regionsConfiguration") << QVariant(QString("null"))
                                    << QStringList{"regionsConfigurationChanged"};
        // A missing "data" replaces the cached text with an empty one and still signals.
        QTest::newRow("setRegions missing data") << "{\"command\":\"setRegionsConfiguration\"}"
                                                 << QByteArray("regionsConfiguration") << QVariant(QString())
                                                 << QStringList{"regionsConfigurationChanged"};
        QTest::newRow("getDohServerUrl") << "{\"command\":\"getDohServerUrl\",\"url\":\"https://a/b\"}"
                                         << QByteArray("dohServerUrl") << QVariant(QString("https://a/b"))
                                         << QStringList{"dohServerUrlChanged"};
        // A number where a text belongs is not converted to "5" but gives an empty string.
        QTest::newRow("setDNSCryptStamp number") << "{\"command\":\"setDNSCryptStamp\",\"stamp\":5}"
                                                 << QByteArray("dnsCryptStamp") << QVariant(QString())
                                                 << QStringList{"dnsCryptStampChanged"};
        // An array in place of the object gives an empty map, so old figures do not stay in the
        // cache.
        QTest::newRow("getStatistic not an object") << "{\"command\":\"getStatistic\",\"statistic\":[1,2]}"
                                                    << QByteArray("statistic") << QVariant(QVariantMap())
                                                    << QStringList{"statisticChanged"};
        QTest::newRow("logEntry") << "{\"command\":\"logEntry\",\"data\":\"x\"}" << QByteArray() << QVariant()
                                  << QStringList();
        QTest::newRow("unknown") << "{\"command\":\"getSomething\"}" << QByteArray() << QVariant() << QStringList();
        QTest::newRow("array") << "[1,2]" << QByteArray() << QVariant() << QStringList();
        // The repeated key makes the whole record unreadable, so neither the cache nor a signal is
        // touched, unlike the wrong type above, which still signals.
        QTest::newRow("duplicate key") << "{\"command\":\"getState\",\"enabled\":{},\"enabled\":{}}"
                                       << QByteArray("isOn") << QVariant(false) << QStringList();
        QTest::newRow("not JSON") << "{\"command\":" << QByteArray() << QVariant() << QStringList();
    }
    void receivedRecords()
    {
        QFETCH(QString, message);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        QFETCH(QStringList, signalNames);
        // Nobody listens on this port, so no reply from a service can mix with the record handed
        // in below.
        qputenv("SERVICE_PORT", QByteArray::number(freePort()));
        ServiceCommunicator communicator;
        qunsetenv("SERVICE_PORT");

        QStringList emitted;
        // The expected lists must follow this order. The emitted names are collected spy by spy,
        // not by time, so the comparison shows which signals came and how often, but not in what
        // sequence.
        const QStringList all = {"isOnChanged", "isBasicFilterOnChanged", "isFamilyFilterOnChanged",
                                 "isMediaFilterOnChanged", "extraDnsServersConfigurationChanged",
                                 "regionsConfigurationChanged", "dohServerUrlChanged", "dnsCryptStampChanged",
                                 "statisticChanged"};
        QList<QSignalSpy*> spies;
        for (const QString& name : all) {
            const QMetaObject* meta = communicator.metaObject();
            // Starting at methodOffset() skips the methods inherited from QObject. Each name has
            // to match exactly one method, because the loop below pairs spies and names by index;
            // a second overload would shift every later pair.
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                if (meta->method(i).name() == name.toLatin1())
                    spies.append(new QSignalSpy(&communicator, meta->method(i)));
            }
        }
        // Removes whatever construction logged, since the checks at the end compare the complete
        // list.
        g_logLines.clear();
        // Runs the same entry point as a message from the socket, without needing the event loop.
        communicator.d()->onCommandReceived(message);
        for (int i = 0; i < spies.size(); ++i) {
            // One entry for each emission, so a signal raised twice would appear twice and fail
            // the comparison.
            for (int k = 0; k < spies.at(i)->count(); ++k)
                emitted.append(all.at(i));
        }
        // Freed before the first comparison, because a failing QCOMPARE returns from the function
        // and would leave them allocated.
        qDeleteAll(spies);
        // Facade signals are declared with the filter trio in this order.
        QCOMPARE(emitted, signalNames);
        // Reads the value by name through the meta-object, which lets one test body serve
        // properties of different types.
        if (!property.isEmpty())
            QCOMPARE(communicator.property(property.constData()), value);

        // Only these rows fix the log. Comparing the whole list also proves that exactly one line
        // was written.
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        if (tag == "logEntry")
            QCOMPARE(g_logLines, QStringList{"SERVICE: \"x\""});
        else if (tag == "unknown")
            QCOMPARE(g_logLines, QStringList{"Unknown command: QMap((\"command\", QVariant(QString, \"getSomething\")))"});
        else if (tag == "array")
            QCOMPARE(g_logLines, QStringList{"Unknown command: QMap()"});
        else if (tag == "duplicate key")
            QCOMPARE(g_logLines, QStringList{"Read command \"duplicate key\""});
        else if (tag == "not JSON")
            QCOMPARE(g_logLines, QStringList{"Read command \"unterminated object\""});
    }

    // A refused change: where the reply itself says nothing about the setting, the client reloads
    // the settings (the reload goes to the queue while offline); a change strict mode held back and
    // no administrator approved reloads too and reports the refusal. Replies that carry their own
    // error, and questions, reload nothing.
    void refusalsReloadTheSettings_data()
    {
        // "reloads" says whether the load commands are queued again, "adminRefused" whether
        // adminChangeRefused is emitted.
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("reloads");
        QTest::addColumn<bool>("adminRefused");
        QTest::newRow("setFilters refused") << "{\"command\":\"setFilters\",\"error\":\"too large\"}" << true << false;
        QTest::newRow("setHistorySettings refused")
            << "{\"command\":\"setHistorySettings\",\"error\":\"days\"}" << true << false;
        // This reply reports the state it kept, so there is nothing left to ask for.
        QTest::newRow("setState refused") << "{\"command\":\"setState\",\"enabled\":false,\"error\":\"ro\"}" << false
                                          << false;
        QTest::newRow("setUserLists refused") << "{\"command\":\"setUserLists\",\"error\":\"bad name\"}" << false
                                              << false;
        QTest::newRow("getState with an error") << "{\"command\":\"getState\",\"error\":\"x\"}" << false << false;
        // The prefix "set" is not enough: a command the client does not know causes no reload.
        QTest::newRow("unknown set command refused") << "{\"command\":\"setSomething\",\"error\":\"x\"}" << false
                                                     << false;
        QTest::newRow("strict mode on setFilters") << "{\"command\":\"setFilters\",\"error\":\"strict mode\"}" << true
                                                   << true;
        // A pause is treated as a change too, although its name does not start with "set".
        QTest::newRow("strict mode on pause") << "{\"command\":\"pause\",\"error\":\"strict mode\"}" << true << true;
        QTest::newRow("an error that only reads like strict mode")
            << "{\"command\":\"setState\",\"enabled\":false,\"error\":\"Strict Mode\"}" << false << false;
    }
    void refusalsReloadTheSettings()
    {
        QFETCH(QString, message);
        QFETCH(bool, reloads);
        QFETCH(bool, adminRefused);
        // Staying offline keeps the reloaded commands in the queue, where they can be counted.
        qputenv("SERVICE_PORT", QByteArray::number(freePort()));
        ServiceCommunicator communicator;
        qunsetenv("SERVICE_PORT");
        communicator.d()->setAdminTokenSource([] { return QByteArray(); });
        QSignalSpy refused(&communicator, &ServiceCommunicator::adminChangeRefused);
        // Taken after construction, so the difference below contains only what the record caused.
        const int before = communicator.d()->pendingCount();
        communicator.d()->onCommandReceived(message);
        // Ten entries or none. The strict-mode rows expect ten as well, so a change that is both
        // refused and unapproved reloads once, not twice.
        QCOMPARE(communicator.d()->pendingCount() - before, reloads ? kLoadCommands.size() : 0);
        QCOMPARE(refused.count(), adminRefused ? 1 : 0);
    }

    void filterWritesCarryTheCachedSwitches()
    {
        qputenv("SERVICE_PORT", QByteArray::number(freePort()));
        ServiceCommunicator communicator;
        qunsetenv("SERVICE_PORT");
        // Puts media into the cache as true, so that the write below has something to keep; its
        // default is false.
        communicator.d()->onCommandReceived("{\"command\":\"getFilters\",\"family\":false,\"media\":true}");
        QSignalSpy family(&communicator, &ServiceCommunicator::isFamilyFilterOnChanged);
        communicator.setFamilyFilterOn(true);
        // No signal until the service reports the filters again.
        QCOMPARE(family.count(), 0);
        QCOMPARE(communicator.isFamilyFilterOn(), true);
        // Media keeps the value the service reported: setting one switch must not reset the
        // others.
        QCOMPARE(communicator.isMediaFilterOn(), true);
        QCOMPARE(communicator.isBasicFilterOn(), true);

        communicator.subscribeServiceLogs();
        communicator.unsubscribeServiceLogs();
        communicator.subscribeEvents();
        communicator.unsubscribeEvents();
        // Leaving out the first letter matches both "Subscribe" and "Unsubscribe", whatever the
        // case of the S.
        QCOMPARE(g_logLines.filter(QStringLiteral("ubscribe")),
                 (QStringList{"Subscribe the service logs", "Unsubscribe the service logs", "Subscribe events",
                              "Unsubscribe events"}));
        // setFilters and the four subscriptions, after the six load commands.
        QCOMPARE(communicator.d()->pendingCount(), 5);
    }
};

QTEST_GUILESS_MAIN(TestServiceCommunicator)
#include "tst_servicecommunicator.moc"
