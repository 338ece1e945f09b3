// Hostile texts from the service or the user: every entry point takes them
// without crashing and with the documented outcome (ignored, emptied, logged).

#include "extradnsserversmodel.h"
#include "fakeservice.h"
#include "filtersmodel.h"
#include "regionmodel.h"
#include "servicecommunicator.h"
#include "servicecommunicatorprivate.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {
// Filled for the whole run and never cleared here, so a check with contains() finds a line from
// any earlier test too.
QStringList g_lines;
qint64 g_longestLine = 0;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_longestLine = qMax(g_longestLine, qint64(message.size()));
    // Cut to 200 characters because a logged text may be 10 MB long. Lines compared below in full
    // must stay shorter than that.
    g_lines.append(message.left(200));
}

// Covers JSON that is no array, very deep nesting, truncated input, numbers beyond double and 64
// bits (18446744073709551616 is one more than the largest quint64), text outside Latin-1, embedded
// NULs and huge strings. No array has more than three elements, which modelsTakeAnyText relies on.
QStringList hostileTexts()
{
    const QString tenMegabytes(10 * 1024 * 1024, QLatin1Char('x'));
    return {
        QString(),
        QStringLiteral("null"),
        QStringLiteral("true"),
        QStringLiteral("\"[]\""),
        QStringLiteral("{}"),
        QStringLiteral("[") .repeated(100000),
        QStringLiteral("[{\"name\":") ,
        QStringLiteral("[1e999999,-1e999999,18446744073709551616]"),
        QString::fromUtf8("[{\"name\":\"\xe4\xb8\xad\xe5\x9b\xbd\",\"domain\":\"\xf0\x9f\x98\x80.org\",\"checked\":true}]"),
        QString(QChar(0xD800)) + QStringLiteral("[]"), // lone surrogate
        QStringLiteral("[\"\\u0000\",{\"name\":\"Asia\\u0000\",\"checked\":true}]"),
        QStringLiteral("[\"") + tenMegabytes + QStringLiteral("\"]"),
        QStringLiteral("[{\"domain\":\"") + tenMegabytes + QStringLiteral("\",\"dns_servers\":[1,{},[]]}]"),
    };
}
} // namespace

class TestMalformedInput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The handler stays installed for all tests of the class; the log checks in
    // communicatorTakesAnyRecord need it.
    void initTestCase() { qInstallMessageHandler(captureLog); }

    void modelsTakeAnyText()
    {
        RegionModel regions;
        ExtraDnsServersModel rules;
        QAbstractItemModelTester regionsTester(&regions, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester rulesTester(&rules, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QString before = regions.stateText();
        // The same two models take all texts in turn, so each one meets the state its predecessor
        // left behind.
        for (const QString& text : hostileTexts()) {
            regions.restoreState(text);
            rules.restoreState(text);
            // An upper bound instead of an exact count, as it depends on the text how many of its
            // elements make a rule.
            QVERIFY(rules.rowCount() <= 3);
        }
        // Nothing above named a region exactly, so nothing changed.
        QCOMPARE(regions.stateText(), before);
    }

    void manyElementsStayLinear()
    {
        QStringList elements;
        // arg() replaces both %1, so i = 7 gives name "R7" and domain "d7", and one text serves
        // both models. Work that grew with the square of the count would need some 10 billion
        // steps and stall the test.
        for (int i = 0; i < 100000; ++i)
            elements.append(QStringLiteral("{\"name\":\"R%1\",\"checked\":true,\"domain\":\"d%1\"}").arg(i));
        const QString text = QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
        RegionModel regions;
        ExtraDnsServersModel rules;
        regions.restoreState(text);
        rules.restoreState(text);
        QCOMPARE(rules.rowCount(), 100000);
        // The regions are a fixed set: unknown names such as "R7" add no rows.
        QCOMPARE(regions.rowCount(), 7);
    }

    void communicatorTakesAnyRecord()
    {
        QTcpServer probe;
        // Port 0 lets the system pick a free port. Closing the probe leaves nobody listening
        // there, so the communicator gets no real service and its records come from the direct
        // calls below.
        probe.listen(QHostAddress::LocalHost, 0);
        // Must be set while the communicator is constructed; it is unset right after, so it
        // doesn't leak into later tests.
        qputenv("SERVICE_PORT", QByteArray::number(probe.serverPort()));
        probe.close();
        ServiceCommunicator communicator;
        qunsetenv("SERVICE_PORT");
        ServiceCommunicatorPrivate* d = communicator.d();
        for (const QString& text : hostileTexts())
            d->onCommandReceived(text);
        const QStringList records = {
            "{\"command\":null}",
            "{\"command\":[\"getState\"]}",
            "{\"command\":\"getStatistic\",\"statistic\":{\"totalRequests\":1e400,\"blockedByGeo\":[1]}}",
            "{\"command\":\"event\",\"data\":[]}",
            "{\"command\":\"event\",\"data\":{\"info\":{\"k\":{\"deep\":[1]},\"n\":null,\"t\":true}}}",
            "{\"command\":\"logEntry\",\"data\":{\"x\":1}}",
            "{\"command\":\"getState\",\"command\":\"setState\",\"enabled\":true}",
        };
        for (const QString& text : records)
            d->onCommandReceived(text);
        // Missing level and message come out empty, as do the nested object and the null, while
        // the boolean is printed as text.
        QVERIFY(g_lines.contains("EVENT: level= message=: k=, n=, t=true"));
        QVERIFY(g_lines.contains("SERVICE: \"\""));
        // The statistic record with an overflowing number feeds the model safely.
        FiltersModel filters;
        // The escaped bytes are the UTF-8 form of "Ä"; the escape ends at the "s", which is no hex
        // digit.
        d->onCommandReceived("{\"command\":\"getStatistic\",\"statistic\":{\"totalRequests\":1e300,"
                             "\"blockedRequests\":-3,\"blockedByGeo\":{\"\xc3\x84sia\":1e30}}}");
        filters.restoreState(communicator.statistic());
        // Three filters, the continent with the unknown name and the summary.
        QCOMPARE(filters.rowCount(), 5);
        QCOMPARE(filters.totalRequests(), std::numeric_limits<quint64>::max());
    }

    // Over the wire: a 10 MB record is handled; one above the socket's limit
    // ends the connection, which is then retried.
    void hugeMessagesOverTheWire()
    {
        FakeService service;
        // The service has to listen before its port is known and before the communicator is built
        // with it.
        QVERIFY(service.listen());
        qputenv("SERVICE_PORT", QByteArray::number(service.port()));
        ServiceCommunicator communicator;
        qunsetenv("SERVICE_PORT");
        QSignalSpy connectedSpy(&communicator, &ServiceCommunicator::connected);
        QVERIFY(connectedSpy.wait(3000));

        QSignalSpy doh(&communicator, &ServiceCommunicator::dohServerUrlChanged);
        const QString url(10 * 1024 * 1024, QLatin1Char('u'));
        // The newline ends the record.
        service.push(QStringLiteral("{\"command\":\"getDohServerUrl\",\"url\":\"%1\"}\n").arg(url));
        QVERIFY(doh.wait(10000));
        // Comparing sizes keeps a failure message from carrying 10 MB of text.
        QCOMPARE(communicator.dohServerUrl().size(), url.size());

        const QString tooBig(int(ServiceCommunicatorPrivate::kMaxIncomingMessageSize) + 1024, QLatin1Char('y'));
        // No newline follows, so this is never a complete record and just piles up past the limit.
        service.push(tooBig);
        // Waits for a further connected signal, with time for the retry. The count below then
        // allows the first connection and exactly one more.
        QVERIFY(connectedSpy.wait(15000));
        QCOMPARE(service.connections, 2);
    }
};

QTEST_GUILESS_MAIN(TestMalformedInput)
#include "tst_malformedinput.moc"
