/*
 * Checks how LogsController passes on a message: messageHandler writes the plain text to the
 * output stream straight away and, unless paused, hands a coloured, time-stamped entry to the log
 * view on the view's own thread. LogPauser drives the pause flag from developer mode and the pause
 * switch. Every test gets a new temporary file as output, which writtenLines reads back, so the
 * stream and the view can be compared line by line.
 */
#include "loglines.h"
#include "logpauser.h"
#include "logscontroller.h"

#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <cstdio>

// The developer screen's log, keeping every entry; entries arrive on its own thread only.
class FakeLogView : public LogLines
{
    Q_OBJECT
public:
    FakeLogView()
    {
        // Well above the 50 lines the largest test sends, so no entry is dropped before it is
        // compared.
        setKeepLines(1000);
        connect(this, &LogLines::textChanged, this, [this] { QCOMPARE(QThread::currentThread(), thread()); });
    }
};

class TestLogsController : public QObject
{
    Q_OBJECT
private:
    FILE* m_out = nullptr;

    QByteArray writtenLines()
    {
        // Buffered output has to be flushed before the same stream is read. Reading then runs to
        // the end of the file, after which C allows writing again without repositioning.
        std::fflush(m_out);
        std::rewind(m_out);
        QByteArray all;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_out)) > 0)
            all.append(buffer, static_cast<int>(n));
        return all;
    }

    static void log(LogsController& controller, QtMsgType type, const QString& text)
    {
        controller.messageHandler(type, QMessageLogContext(), text);
    }

private Q_SLOTS:
    // QtTest calls init and cleanup around every test function and data row. The controllers are
    // locals of the tests, so they are gone before the stream is closed, and tmpfile's file
    // vanishes with it.
    void init() { m_out = std::tmpfile(); }
    void cleanup() { std::fclose(m_out); }

    void pauseFlagFollowsThePauser()
    {
        LogsController controller;
        controller.setOutput(m_out);
        FakeLogView view;
        controller.setLogView(&view);
        LogPauser pauser(&controller);

        // The view is already set, but the controller starts out paused for it, so this line
        // reaches the output alone.
        log(controller, QtDebugMsg, "before dev mode");
        QVERIFY(view.lines().isEmpty());

        pauser.devModeActivated(true);
        log(controller, QtDebugMsg, "one");
        pauser.pause(true);
        // Lines logged during a pause are dropped for the view, not held back: after resuming it
        // shows "one" and "two" only.
        log(controller, QtDebugMsg, "paused");
        pauser.pause(false);
        log(controller, QtDebugMsg, "two");
        pauser.devModeActivated(false);
        log(controller, QtDebugMsg, "dev mode off");

        QCOMPARE(view.lines().size(), 2);
        QVERIFY(view.lines().at(0).endsWith(" one</font>"));
        QVERIFY(view.lines().at(1).endsWith(" two</font>"));
        // Standard output gets every line, text only.
        QCOMPARE(writtenLines(), QByteArray("before dev mode\none\npaused\ntwo\ndev mode off\n"));
    }

    void entryFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("shown");
        QTest::newRow("debug") << int(QtDebugMsg) << QString("abc") << QString("<font color=blue>") << QString("abc");
        QTest::newRow("warning") << int(QtWarningMsg) << QString("abc") << QString("<font color=orange>") << QString("abc");
        QTest::newRow("critical") << int(QtCriticalMsg) << QString("abc") << QString("<font color=red>") << QString("abc");
        QTest::newRow("info") << int(QtInfoMsg) << QString("abc") << QString("<font color=grey>") << QString("abc");
        QTest::newRow("fatal") << int(QtFatalMsg) << QString("abc") << QString("<font color=black>") << QString("abc");
        // The text must not pass through a later arg() call, which would replace its %1 and %2.
        QTest::newRow("placeholder") << int(QtDebugMsg) << QString("100% %1 %2") << QString("<font color=blue>") << QString("100% %1 %2");
        QTest::newRow("markup escaped") << int(QtDebugMsg) << QString("<b>&") << QString("<font color=blue>") << QString("&lt;b&gt;&amp;");
    }
    void entryFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, prefix);
        QFETCH(QString, shown);
        // formatEntry is static, so the format is tested without a controller, view or stream.
        const QString entry = LogsController::formatEntry(static_cast<QtMsgType>(type), text);
        // Groups are the opening tag, the time stamp down to milliseconds, and the text. The stamp
        // is checked for its shape only, as its value changes with each run.
        const QRegularExpression form(QStringLiteral("^(<font color=\\w+>)(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) (.*)</font>$"),
                                      QRegularExpression::DotMatchesEverythingOption);
        const auto match = form.match(entry);
        QVERIFY2(match.hasMatch(), qPrintable(entry));
        QCOMPARE(match.captured(1), prefix);
        QCOMPARE(match.captured(3), shown);
    }

    void linesOfAWorkerThreadArriveInOrderOnTheViewThread()
    {
        LogsController controller;
        controller.setOutput(m_out);
        FakeLogView view;
        controller.setLogView(&view);
        // Without this the controller would stay paused, since no LogPauser takes part here.
        controller.pauseWidgetLogs(false);

        QThread* worker = QThread::create([&controller] {
            for (int i = 0; i < 50; ++i)
                log(controller, QtWarningMsg, QStringLiteral("worker %1").arg(i));
        });
        worker->start();
        // Waiting blocks this thread without running its event loop, so the queued entries can't
        // be delivered yet. It also keeps the controller alive while the worker uses it.
        QVERIFY(worker->wait(5000));
        delete worker;
        // Nothing reached the view yet: the calls are queued to its thread.
        QVERIFY(view.lines().isEmpty());
        // Runs the event loop until all 50 entries have arrived or the macro's timeout passes.
        QTRY_COMPARE(view.lines().size(), 50);
        for (int i = 0; i < 50; ++i)
            QVERIFY(view.lines().at(i).endsWith(QStringLiteral(" worker %1</font>").arg(i)));
        QCOMPARE(writtenLines().count('\n'), 50);
    }

    void linesAfterTheViewIsDestroyedGoToStandardOutputOnly()
    {
        LogsController controller;
        controller.setOutput(m_out);
        auto* view = new FakeLogView;
        controller.setLogView(view);
        controller.pauseWidgetLogs(false);

        // A queued line from a worker is still pending when the view goes away.
        QThread* worker = QThread::create([&controller] { log(controller, QtDebugMsg, "queued"); });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        // Qt discards events still posted to an object when it is destroyed, so "queued" never
        // reaches a view. The controller isn't told through setLogView and must notice the loss
        // itself.
        delete view;
        log(controller, QtDebugMsg, "after view");
        // Would deliver any call still pending for the deleted view, so a stale one would show up
        // here.
        QCoreApplication::processEvents();
        QCOMPARE(writtenLines(), QByteArray("queued\nafter view\n"));
    }

    void messageHandlerInstalledForTheProcess()
    {
        // A message handler is a plain function pointer, and only a lambda without captures
        // converts to one. A static local can be used inside it without being captured.
        static LogsController* controller = nullptr;
        LogsController local;
        local.setOutput(m_out);
        controller = &local;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                controller->messageHandler(type, context, message);
            });
        qDebug() << "quoted" << 1;
        // Restored before the comparison, so that QtTest's own messages don't go to the
        // controller, and before the local controller is destroyed.
        qInstallMessageHandler(previous);
        QCOMPARE(writtenLines(), QByteArray("quoted 1\n"));
    }
};

QTEST_MAIN(TestLogsController)
#include "tst_logscontroller.moc"
