// Velnor: the single-instance tray application that controls velnord.

#include "continentsmodel.h"
#include "extradnsserversmodel.h"
#include "filtercontinentsmodel.h"
#include "filtersmodel.h"
#include "logpauser.h"
#include "logscontroller.h"
#include "regionmodel.h"
#include "servicecommunicator.h"
#include "settings.h"
#include "singleapplicationchecker.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QLockFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSystemTrayIcon>
#include <QTimer>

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

} // namespace

int main(int argc, char* argv[])
{
    qInstallMessageHandler(messageHandler);
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    QApplication app(argc, argv);
    QApplication::setOrganizationDomain(QStringLiteral(VELNOR_ORGANIZATION_DOMAIN));
    QApplication::setOrganizationName(QStringLiteral("Quorbel"));
    QApplication::setApplicationName(QStringLiteral("Velnor"));
    QApplication::setApplicationVersion(QStringLiteral("0.9.2"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velnor"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/share/images/Velnor.png")));

    QApplication::setQuitOnLastWindowClosed(false);
    qDebug() << "Is system tray icon available" << QSystemTrayIcon::isSystemTrayAvailable();

    QLockFile lock(Settings::instance()->pathLockFile());
    if (!SingleApplicationChecker::takeInstanceLock(lock))
        return 1;

    qmlRegisterType<ExtraDnsServersModel>("com.design.models", 1, 0, "ExtraDnsServersModel");
    qmlRegisterType<RegionModel>("com.design.models", 1, 0, "RegionModel");
    qmlRegisterType<FiltersModel>("com.design.models", 1, 0, "FiltersModel");
    qmlRegisterType<ServiceCommunicator>("com.design.workflow", 1, 0, "ServiceCommunicator");

    RegionModel regionModel;
    ContinentsModel continentsModel;
    FilterContinentsModel filterContinentsModel;
    continentsModel.setSourceModel(&regionModel);
    filterContinentsModel.setSourceModel(&regionModel);

    SingleApplicationChecker instanceWatcher;
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("regionsModel"), &regionModel);
    engine.rootContext()->setContextProperty(QStringLiteral("continentsModel"), &continentsModel);
    engine.rootContext()->setContextProperty(QStringLiteral("filterContinentsModel"), &filterContinentsModel);

    const QUrl mainUrl(QStringLiteral("qrc:/src/qml/main.qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [mainUrl](QObject* object, const QUrl& url) {
            if (!object && url == mainUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine.load(mainUrl);
    QObject* root = engine.rootObjects().isEmpty() ? nullptr : engine.rootObjects().constFirst();

    LogPauser logPauser(logsController());
    if (root) {
        if (QObject* logView = root->findChild<QObject*>(QStringLiteral("logView"))) {
            logsController()->setLogView(logView);
            QObject::connect(logView, SIGNAL(sigPause(bool)), &logPauser, SLOT(pause(bool)));
        }
        if (QObject* screenSettings = root->findChild<QObject*>(QStringLiteral("screenSettings")))
            QObject::connect(screenSettings, SIGNAL(devModeActivated(bool)), &logPauser,
                             SLOT(devModeActivated(bool)));
        QObject::connect(&instanceWatcher, SIGNAL(showApplication()), root, SLOT(onShowApplication()));
        QObject::connect(&instanceWatcher, &SingleApplicationChecker::showApplication, [] {
            QFile::remove(Settings::instance()->pathNewInstanceFile());
        });

        const QStringList arguments = QCoreApplication::arguments().mid(1);
        if (!arguments.isEmpty() && arguments.first() == QLatin1String("-startup"))
            QMetaObject::invokeMethod(root, "close");
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QApplication::setQuitOnLastWindowClosed(true);

    Settings::instance()->isFirstRun();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &regionModel, &RegionModel::onSendNewState);

    return app.exec();
}
