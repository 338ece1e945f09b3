// Qt Quick Test of the screens: each tst_*.qml beside this file loads the real
// main window (or one screen) from the resources, with the real App: the real
// communicator, state and models, talking to an in-process service
// ("service", a FakeService) that the tests script. Every test case starts from
// a fresh App and a fresh connection.
//
// Any warning or critical message (a broken binding, a type error, a missing
// resource) fails the run: the handler records them, every test case's
// cleanup() checks the record through the "qmlWarnings" context property, and
// the setup's cleanupTestCase() fails the process for warnings raised outside
// a test function.
//
// The Activity screen's test (tst_screenactivity.qml) has the service answer
// the query history (service.renew(true)).

#include "appcontext.h"
#include "continentsmodel.h"
#include "filtercontinentsmodel.h"
#include "historyservice.h"
#include "logscontroller.h"
#include "privilegedlaunch.h"
#include "qmlregistration.h"
#include "regionmodel.h"
#include "servicecommunicator.h"
#include "servicecommunicatorprivate.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QMutex>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtQml>
#include <QtQuickTest>

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler previousHandler = nullptr;
QMutex warningsMutex;
QStringList recordedWarnings;

// What the offscreen platform plug-in says about calls it cannot carry out
// (raising windows, a popup menu's keyboard grab, a tray icon where no tray
// exists); the screens make those
// calls for real desktops.
bool isOffscreenLimitation(const QString& message)
{
    if (message == QLatin1String("This plugin does not support raise()")
        || message == QLatin1String("This plugin does not support propagateSizeHints()")
        || message == QLatin1String("This plugin does not support grabbing the keyboard"))
        return true;
    return !QSystemTrayIcon::isSystemTrayAvailable()
        && (message == QLatin1String("QSystemTrayIcon::setVisible: No Icon set")
            || message.startsWith(QLatin1String("QObject::connect: No such signal QPlatformNativeInterface::systemTray")));
}

void recordingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && !isOffscreenLimitation(message)) {
        QMutexLocker locker(&warningsMutex);
        recordedWarnings.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// Puts the recording handler in front of the current one (Qt Test installs its
// own when a test run starts), which still gets every message.
void installRecordingHandler()
{
    const QtMessageHandler current = qInstallMessageHandler(recordingHandler);
    if (current != recordingHandler)
        previousHandler = current;
}

} // namespace

// The warnings recorded so far, for the test cases' cleanup().
class QmlWarnings : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Called by each test case's init(): from then on every warning is recorded.
    Q_INVOKABLE void arm() { installRecordingHandler(); }
    Q_INVOKABLE QStringList take()
    {
        QMutexLocker locker(&warningsMutex);
        QStringList taken = recordedWarnings;
        recordedWarnings.clear();
        return taken;
    }
};

// The real log back end: the App hands its entries to App.logLines, as the
// application's message handler does.
class LogBackEnd : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool paused READ paused)
public:
    using QObject::QObject;
    LogsController controller;
    bool paused() const { return controller.isPaused(); }
    Q_INVOKABLE void log(const QString& message)
    {
        controller.messageHandler(QtDebugMsg, QMessageLogContext(), message);
    }
};

// What assistive technology sees of an item and the actions it can take,
// through Qt's accessibility interfaces.
class AccessibilityProbe : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString name(QObject* item) const
    {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
        return iface ? iface->text(QAccessible::Name) : QString();
    }
    Q_INVOKABLE int role(QObject* item) const
    {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
        return iface ? static_cast<int>(iface->role()) : -1;
    }
    // Runs the press action (or the toggle action where there is no press).
    Q_INVOKABLE bool press(QObject* item) const
    {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
        QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
        if (!actions)
            return false;
        const QStringList names = actions->actionNames();
        for (const QString& action :
             {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}) {
            if (names.contains(action)) {
                actions->doAction(action);
                return true;
            }
        }
        return false;
    }
};

// The update checker's signals that the main window and its dialogs answer.
class FakeUpdates : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    QStringList calls;
    Q_INVOKABLE void downloadUpdate() { calls.append(QStringLiteral("downloadUpdate")); }
    Q_INVOKABLE void cancelUpdate() { calls.append(QStringLiteral("cancelUpdate")); }
    Q_INVOKABLE void installUpdate() { calls.append(QStringLiteral("installUpdate")); }
    Q_INVOKABLE QStringList takeCalls() { return std::exchange(calls, {}); }
Q_SIGNALS:
    void newVersion(QString newVer);
    void questionCloseApp();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
};

// The service the screens talk to, on a loopback port: it answers nothing unless told (the query
// history once answerHistory() is called); report…() plays one of its answers and returns when the
// App's communicator has handled it; sent() lists what the App sent, each as the command and,
// when it has other fields, ":" and the compact JSON of them ("setState:{\"enabled\":true}"),
// leaving out the questions ("get…") that it asks by itself.
class ScreenService : public HistoryService
{
    Q_OBJECT
public:
    using HistoryService::HistoryService;

    void setApp(AppContext* app) { m_app = app; }

    // A fresh App (fresh communicator, state and models) connected to this service, for the
    // next window; the service answers nothing, or the query history's questions.
    Q_INVOKABLE bool renew(bool answerHistory = false)
    {
        handler = nullptr;
        if (answerHistory) reset();
        ServiceCommunicator::reportStartProblem(PrivilegedLaunch::StartProblem::None);
        ServiceCommunicator::setStartRetry([this] { m_sent.append(QStringLiteral("retryStart")); });
        m_app->renew();
        // An administrator is never asked: a change strict mode holds back stays refused.
        m_app->communicator()->d()->setAdminTokenSource([] { return QByteArray(); });
        if (!waitFor(m_app->communicator(), &ServiceCommunicator::connected)) return false;
        clearSent();
        return true;
    }

    Q_INVOKABLE QStringList sent()
    {
        barrier();
        QStringList calls;
        for (int i = m_mark; i < received.size(); ++i) {
            QJsonObject request = QJsonDocument::fromJson(received.at(i).toUtf8()).object();
            const QString command = request.take(QStringLiteral("command")).toString();
            if (command.startsWith(QLatin1String("get"))) continue;
            calls.append(request.isEmpty() ? command
                                           : command + QLatin1Char(':')
                                                 + QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        }
        return m_sent + calls;
    }
    Q_INVOKABLE void clearSent()
    {
        barrier();
        m_mark = received.size();
        m_sent.clear();
    }

    Q_INVOKABLE bool report(const QVariantMap& record)
    {
        const QString text = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(record)).toJson());
        const QString command = record.value(QStringLiteral("command")).toString();
        ServiceCommunicatorPrivate* d = m_app->communicator()->d();
        bool handled = false;
        QEventLoop loop;
        const auto done = connect(d, &ServiceCommunicatorPrivate::recordHandled, &loop, [&](const QString& name) {
            if (name != command) return;
            handled = true;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        push(text);
        if (!handled) loop.exec();
        disconnect(done);
        return handled;
    }

    Q_INVOKABLE bool reportIsOn(bool on) { return report({{"command", "getState"}, {"enabled", on}}); }
    Q_INVOKABLE bool reportFilters(bool family, bool media)
    {
        return report({{"command", "getFilters"}, {"basic", true}, {"family", family}, {"media", media}});
    }
    Q_INVOKABLE bool reportStatistic(const QVariantMap& statistic)
    {
        return report({{"command", "getStatistic"}, {"statistic", statistic}});
    }
    Q_INVOKABLE bool reportExtraDnsServersConfiguration(const QString& data)
    {
        return report({{"command", "getExtraDnsServersConfiguration"}, {"data", data}});
    }
    Q_INVOKABLE bool reportRegionsConfiguration(const QString& data)
    {
        return report({{"command", "getRegionsConfiguration"}, {"data", data}});
    }
    Q_INVOKABLE bool reportDnsCryptStamp(const QString& stamp)
    {
        return report({{"command", "getDNSCryptStamp"}, {"stamp", stamp}});
    }
    Q_INVOKABLE bool reportStrictMode(bool on) { return report({{"command", "getStrictMode"}, {"enabled", on}}); }
    Q_INVOKABLE bool reportHistoryDays(int days) { return report({{"command", "getHistorySettings"}, {"days", days}}); }
    Q_INVOKABLE bool reportUserLists(const QStringList& allow, const QStringList& block)
    {
        return report({{"command", "getUserLists"}, {"allow", allow}, {"block", block}});
    }
    // The service refused the last list change.
    Q_INVOKABLE bool reportUserListsError(const QString& error)
    {
        return report({{"command", "setUserLists"}, {"error", error}});
    }
    Q_INVOKABLE bool reportRecentlyBlocked(const QVariantList& items)
    {
        return report({{"command", "getRecentlyBlocked"}, {"items", items}});
    }
    // A pause until `until` (unix seconds; 0: none).
    Q_INVOKABLE bool reportPause(double until) { return report({{"command", "getPause"}, {"until", until}}); }
    Q_INVOKABLE bool reportNetworkLogin(bool active, const QDateTime& until)
    {
        return report({{"command", "getNetworkLogin"},
                       {"active", active},
                       {"until", until.isValid() ? static_cast<double>(until.toSecsSinceEpoch()) : 0.0}});
    }
    // The service could not switch protection on (empty: the reason is gone; protection stays off).
    Q_INVOKABLE bool reportSwitchError(const QString& error)
    {
        if (!error.isEmpty())
            return report({{"command", "setState"}, {"enabled", false}, {"error", error}});
        return reportIsOn(true) && reportIsOn(false);
    }
    // A change strict mode held back and no administrator approved (true), or a later change
    // taken (false).
    Q_INVOKABLE bool reportAdminApprovalNeeded(bool needed)
    {
        if (needed) return report({{"command", "setFilters"}, {"error", "strict mode"}});
        return report({{"command", "setFilters"}});
    }
    // What keeps the service from starting (a PrivilegedLaunch::StartProblem as a number).
    Q_INVOKABLE void reportStartProblem(int problem)
    {
        ServiceCommunicator::reportStartProblem(static_cast<PrivilegedLaunch::StartProblem>(problem));
    }
    // The service goes away (returns once the App noticed), and comes back on the same port.
    Q_INVOKABLE bool dropConnection()
    {
        stopListening();
        closeClients();
        return waitFor(m_app->communicator(), &ServiceCommunicator::disconnected);
    }
    Q_INVOKABLE bool restoreConnection()
    {
        listen(m_port);
        return waitFor(m_app->communicator(), &ServiceCommunicator::connected);
    }

    bool start()
    {
        if (!listen()) return false;
        m_port = port();
        return true;
    }

private:
    template <typename Signal>
    static bool waitFor(ServiceCommunicator* communicator, Signal signal)
    {
        bool seen = false;
        QEventLoop loop;
        const auto done = connect(communicator, signal, &loop, [&] {
            seen = true;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        disconnect(done);
        return seen;
    }

    // Returns once everything the App sent so far has arrived: the connection keeps order.
    void barrier()
    {
        const QString probe = QStringLiteral("probe%1").arg(++m_probes);
        ServiceCommunicatorPrivate* d = m_app->communicator()->d();
        if (!d->isConnected()) return;
        d->sendCommand({{"command", "getState"}, {"probe", probe}});
        QEventLoop loop;
        const auto done = connect(this, &FakeService::requestReceived, &loop, [&] {
            if (received.last().contains(probe)) loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        disconnect(done);
    }

    AppContext* m_app = nullptr;
    quint16 m_port = 0;
    int m_mark = 0;
    int m_probes = 0;
    QStringList m_sent; // what the App did besides sending (retryStart)
};

class Setup : public QObject
{
    Q_OBJECT
public:
    // The chart of the start screen draws through QGraphicsScene and needs a
    // QApplication; Qt Quick Test makes a QGuiApplication only when none exists.
    Setup() : m_app(s_argc, s_argv) {}

public Q_SLOTS:
    void applicationAvailable()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("0.9.2"));
        // The English catalogue, as the application reads it for every locale but German
        // (the counts' plural forms come from it).
        if (m_english.load(QStringLiteral("velnor-en"), QStringLiteral(VELNOR_TRANSLATIONS_DIR)))
            QCoreApplication::installTranslator(&m_english);
        else
            qFatal("no English catalogue in %s", VELNOR_TRANSLATIONS_DIR);
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        installRecordingHandler();
        static bool registered = false;
        if (!registered) {
            QmlRegistration::registerTypes();
            registered = true;
        }
        if (!m_service) {
            // The real communicator reads its token from the service folder.
            m_service = new ScreenService(&m_app);
            m_service->start();
            qputenv("SERVICE_PORT", QByteArray::number(m_service->port()));
            QFile token(m_serviceFolder.filePath(QStringLiteral("control.token")));
            if (token.open(QIODevice::WriteOnly)) token.write(QByteArray(64, '7') + '\n');
            qputenv("SERVICE_FOLDER", m_serviceFolder.path().toUtf8());
        }

        // One set of models per test file, as main makes them for the application.
        auto* regions = new RegionModel(engine);
        auto* continents = new ContinentsModel(engine);
        auto* filterContinents = new FilterContinentsModel(engine);
        continents->setSourceModel(regions);
        filterContinents->setSourceModel(regions);
        auto* logs = new LogBackEnd(engine);
        auto* app = new AppContext(*regions, &logs->controller, engine);
        logs->setParent(app); // the App lets go of the log controller before it goes
        AppContext::attach(engine, app);
        m_service->setApp(app);
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("regionsModel"), regions);
        context->setContextProperty(QStringLiteral("continentsModel"), continents);
        context->setContextProperty(QStringLiteral("filterContinentsModel"), filterContinents);
        context->setContextProperty(QStringLiteral("updates"), new FakeUpdates(engine));
        context->setContextProperty(QStringLiteral("qmlWarnings"), new QmlWarnings(engine));
        context->setContextProperty(QStringLiteral("logBackEnd"), logs);
        context->setContextProperty(QStringLiteral("accessibility"), new AccessibilityProbe(engine));
        context->setContextProperty(QStringLiteral("service"), m_service);
    }

    void cleanupTestCase()
    {
        QMutexLocker locker(&warningsMutex);
        if (!recordedWarnings.isEmpty()) {
            std::fprintf(stderr, "FAIL: %d QML warning(s) outside a test function:\n",
                         static_cast<int>(recordedWarnings.size()));
            for (const QString& warning : qAsConst(recordedWarnings))
                std::fprintf(stderr, "  %s\n", qPrintable(warning));
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

private:
    static inline int s_argc = 1;
    static inline char s_name[] = "tst_qml";
    static inline char* s_argv[] = {s_name, nullptr};
    QApplication m_app;
    QTranslator m_english;
    QTemporaryDir m_serviceFolder;
    ScreenService* m_service = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(screens, Setup)

#include "tst_qml.moc"
