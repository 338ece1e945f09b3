// Qt Quick Test of the screens: each tst_*.qml beside this file loads the real
// main window from the resources, with the real models and a communicator
// fake (registered under the real type's name, so main.qml is unchanged).
//
// Any warning or critical message (a broken binding, a type error, a missing
// resource) fails the run: the handler records them, every test case's
// cleanup() checks the record through the "qmlWarnings" context property, and
// the setup's cleanupTestCase() fails the process for warnings raised outside
// a test function.
//
// The Activity screen's test (tst_screenactivity.qml) uses the real communicator
// ("LiveServiceCommunicator") against an in-process service with a query
// history ("historyService"), as the screen's state object needs the real one.

#include "activity.h"
#include "continentsmodel.h"
#include "extradnsserversmodel.h"
#include "fakeservicecommunicator.h"
#include "filtercontinentsmodel.h"
#include "filtersmodel.h"
#include "historyservice.h"
#include "logscontroller.h"
#include "regionmodel.h"
#include "servicecommunicator.h"

#include <QAccessible>
#include <QApplication>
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

// The real log back end, handing lines to a QML log view by its invokable
// addLogEntry(QString), as the application's message handler does.
class LogBackEnd : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void attach(QObject* view)
    {
        m_controller.setLogView(view);
        m_controller.pauseWidgetLogs(false);
    }
    Q_INVOKABLE void log(const QString& message)
    {
        m_controller.messageHandler(QtDebugMsg, QMessageLogContext(), message);
    }

private:
    LogsController m_controller;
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
Q_SIGNALS:
    void newVersion(QString newVer);
    void questionCloseApp();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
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
        qmlRegisterType<ExtraDnsServersModel>("com.design.models", 1, 0, "ExtraDnsServersModel");
        qmlRegisterType<RegionModel>("com.design.models", 1, 0, "RegionModel");
        qmlRegisterType<FiltersModel>("com.design.models", 1, 0, "FiltersModel");
        qmlRegisterType<FakeServiceCommunicator>("com.design.workflow", 1, 0, "ServiceCommunicator");
        qmlRegisterType<Activity>("com.design.models", 1, 0, "Activity");
        qmlRegisterUncreatableType<NameCountModel>("com.design.models", 1, 0, "NameCountModel", QStringLiteral("Activity's"));
        qmlRegisterUncreatableType<QueryLogModel>("com.design.models", 1, 0, "QueryLogModel", QStringLiteral("Activity's"));
        qmlRegisterType<ServiceCommunicator>("com.design.workflow.live", 1, 0, "LiveServiceCommunicator");
        if (!m_history) {
            // The real communicator reads its token from the service folder.
            m_history = new HistoryService(&m_app);
            m_history->listen();
            qputenv("SERVICE_PORT", QByteArray::number(m_history->port()));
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
        QQmlContext* context = engine->rootContext();
        context->setContextProperty(QStringLiteral("regionsModel"), regions);
        context->setContextProperty(QStringLiteral("continentsModel"), continents);
        context->setContextProperty(QStringLiteral("filterContinentsModel"), filterContinents);
        context->setContextProperty(QStringLiteral("updates"), new FakeUpdates(engine));
        context->setContextProperty(QStringLiteral("qmlWarnings"), new QmlWarnings(engine));
        context->setContextProperty(QStringLiteral("logBackEnd"), new LogBackEnd(engine));
        context->setContextProperty(QStringLiteral("accessibility"), new AccessibilityProbe(engine));
        context->setContextProperty(QStringLiteral("historyService"), m_history);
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
    HistoryService* m_history = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(screens, Setup)

#include "tst_qml.moc"
