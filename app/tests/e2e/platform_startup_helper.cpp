// Runs the application's platform start-up steps from wherever it is copied
// (the installed tree's executable folder) and reports what happened:
// the update script moved out, the service made set-user-ID and started, the
// login entry written on the first run, the settings check started and
// stopped. Prints "pid <n>" and "autorun <0|1>"; exit 0.

#include "autorun.h"
#include "externalappsettingschecker.h"
#include "privilegedlaunch.h"
#include "settings.h"
#include "updateschecker.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorbel"));
    QCoreApplication::setApplicationName(QStringLiteral("Velnor"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.9.2"));

    prepareUpdateSubsystem();
    qint64 pid = 0;
    setSigUidAndRunService(QStringLiteral("velnord"), &pid);
    std::printf("pid %lld\n", static_cast<long long>(pid));
    ExternalAppSettingsChecker::Controller settingsCheck;
    bool autorun = false;
    if (Settings::instance()->isFirstRun()) {
        Autorun entry;
        entry.turnOn();
        autorun = entry.isOn();
    }
    std::printf("autorun %d\n", autorun ? 1 : 0);
    settingsCheck.stop();
    return 0;
}
