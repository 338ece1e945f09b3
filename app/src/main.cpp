// Velnor: the single-instance tray application that controls velnord. main is the
// start-up sequence; each numbered step below is one step of it. The objects it
// creates live on its stack and are destroyed in reverse order after the event loop.

#include "appcontext.h"
#include "autorun.h"
#include "continentsmodel.h"
#include "externalappsettingschecker.h"
#include "filtercontinentsmodel.h"
#include "logging.h"
#include "logscontroller.h"
#include "privilegedlaunch.h"
#include "qmlregistration.h"
#include "regionmodel.h"
#include "servicecommunicator.h"
#include "servicestarter.h"
#include "settings.h"
#include "singleapplicationchecker.h"
#include "updateschecker.h"
#include "utils.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QLockFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <QWindow>

#include <csignal>
#include <sys/types.h>

namespace {

LogsController* logsController()
{
    // Lives until the process ends, so lines logged during shutdown still work.
    static LogsController* controller = new LogsController();
    return controller;
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    logsController()->messageHandler(type, context, message);
}

const QString& translationDirectory()
{
    static const QString directory = QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/Translations");
    return directory;
}

} // namespace

int main(int argc, char* argv[])
{
    // 1-3. Every line through the log back end; software rendering; high-DPI scaling.
    qInstallMessageHandler(messageHandler);
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    // Software rendering needs no OpenGL: on X11, leave the GL integration unloaded unless asked
    // for, as it brings in the system's OpenGL driver (with Mesa about 50 MB resident, more than
    // the rest of the program).
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    // 4-5. The application and its identity (which also places the settings store).
    QApplication app(argc, argv);
    QApplication::setOrganizationDomain(QStringLiteral(VELNOR_ORGANIZATION_DOMAIN));
    QApplication::setOrganizationName(QStringLiteral("Quorbel"));
    QApplication::setApplicationName(QStringLiteral("Velnor"));
    QApplication::setApplicationVersion(QStringLiteral("0.9.2"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velnor"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/share/images/Velnor.png")));

    // 6. The tray keeps the program alive when the window closes (see step 24).
    QApplication::setQuitOnLastWindowClosed(false);
    qCDebug(lcApp) << "Is system tray icon available" << QSystemTrayIcon::isSystemTrayAvailable();

    // 7-9. One instance per user: a second start asks the first to show itself and ends;
    // the first removes a request file left from earlier.
    QLockFile instanceLock(Settings::instance()->pathLockFile());
    if (!SingleApplicationChecker::takeInstanceLock(instanceLock))
        return 1;

    // 10. The update script moves out of the bundle it may replace.
    prepareUpdateSubsystem();

    // 11-12. The service, started (or, where the packaged system service runs it, checked) off
    // this thread, so the window shows at once; what keeps it from running becomes one line on
    // the start screen, and Activate tries again. A velnord that this instance started is ended
    // at quit with "stop" on the control channel so it restores the system DNS, unless strict
    // mode is on: then it goes on protecting. It runs as root through and through, so a user's
    // signal cannot reach it; SIGTERM is only the fallback for a service the channel did not
    // reach (it works when this application runs as root). The system service is never ended
    // here. Process id 0 means not started: never signal it, as 0 addresses our own process group.
    ServiceStarter serviceStarter(ServiceStarter::systemEnvironment());
    QObject::connect(&serviceStarter, &ServiceStarter::finished, &ServiceCommunicator::reportStartProblem);
    ServiceCommunicator::setStartRetry([&serviceStarter] { serviceStarter.start(); });
    serviceStarter.start();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&serviceStarter] {
        // A quit right after the start (a main window that failed) must still end the velnord
        // that the start brings up; an authorization dialog still open is not waited for.
        serviceStarter.waitForStart(5000);
        const qint64 servicePid = serviceStarter.pid();
        if (servicePid <= 0 || ServiceCommunicator::strictModeLastReported()) return;
        if (!ServiceCommunicator::stopService(5000)) ::kill(static_cast<pid_t>(servicePid), SIGTERM);
    });

    // 13-14. The catalogue of the current locale, from the full name down to the language;
    // English stands in for every locale without a catalogue of its own.
    const QLocale catalogueLocale = Utils::catalogueLocale(QLocale());
    qCDebug(lcApp).noquote() << "Try to load translations for locale" << catalogueLocale.name()
                       << "from a path: " << translationDirectory();
    QTranslator translator;
    if (translator.load(catalogueLocale, QStringLiteral("velnor"), QStringLiteral("-"), translationDirectory())) {
        qCDebug(lcApp) << "Loaded translation";
        QApplication::installTranslator(&translator);
    }

    // 15. Watches other applications' DNS settings on a worker thread.
    ExternalAppSettingsChecker::Controller settingsCheck;

    // 16. Native types for the documents.
    QmlRegistration::registerTypes();

    // 17. The region model feeds both continent views.
    RegionModel regionModel;
    ContinentsModel continentsModel;
    FilterContinentsModel filterContinentsModel;
    continentsModel.setSourceModel(&regionModel);
    filterContinentsModel.setSourceModel(&regionModel);

    // 18-19. Instance watcher, update checker, the communicator with the state and models the
    // screens show (the connection to the service starts here), the engine and what the documents
    // reach: the context properties and the singleton App.
    SingleApplicationChecker instanceWatcher;
    UpdatesChecker updatesChecker;
    AppContext appContext(regionModel, logsController());
    // The window comes forward before the request file goes.
    QObject::connect(&instanceWatcher, &SingleApplicationChecker::showApplication, appContext.state(),
                     &AppState::requestShow);
    QObject::connect(&instanceWatcher, &SingleApplicationChecker::showApplication,
                     [] { QFile::remove(Settings::instance()->pathNewInstanceFile()); });
    QQmlApplicationEngine engine;
    AppContext::attach(&engine, &appContext);
    QmlRegistration::setContextProperties(
        engine.rootContext(), {&regionModel, &continentsModel, &filterContinentsModel, &updatesChecker});

    // 20-22. The main window; the program ends with -1 once the loop runs if it failed.
    const QUrl mainUrl(QStringLiteral("qrc:/src/qml/main.qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [mainUrl](QObject* object, const QUrl& url) {
            if (!object && url == mainUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine.load(mainUrl);
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow*>(engine.rootObjects().constFirst());

    // 23. "-startup" (exact, the first argument Qt left) starts in the tray.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (window && !arguments.isEmpty() && arguments.constFirst() == QLatin1String("-startup"))
        window->close();

    // 24. Without a tray, closing the window must end the program.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QApplication::setQuitOnLastWindowClosed(true);

    // 25. The first run of this user switches start at login on.
    if (Settings::instance()->isFirstRun()) {
        Autorun autorun;
        autorun.turnOn();
    }

    // 26. Region choices still waiting for their delay are sent before the end.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &regionModel, &RegionModel::onSendNewState);

    // 27. The event loop. The settings check's worker loops until stopped: stop and join it
    // before main's objects are destroyed, so no thread is left running at exit.
    const int result = QApplication::exec();
    settingsCheck.stop();
    ServiceCommunicator::setStartRetry(nullptr);
    return result;
}
