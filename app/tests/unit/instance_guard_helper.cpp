// Takes the instance lock the way the application's main does. Exit code 1 when
// another instance holds it (after leaving the request file); otherwise prints
// "RUNNING", then "SHOW" for every showApplication(), deleting the request file
// like main's handler, and quits after the number of milliseconds in argv[1].

#include "settings.h"
#include "singleapplicationchecker.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QLockFile lock(Settings::instance()->pathLockFile());
    if (!SingleApplicationChecker::takeInstanceLock(lock))
        return 1;

    SingleApplicationChecker checker;
    QObject::connect(&checker, &SingleApplicationChecker::showApplication, [] {
        std::fputs("SHOW\n", stdout);
        std::fflush(stdout);
    });
    QObject::connect(&checker, &SingleApplicationChecker::showApplication,
                     [] { QFile::remove(Settings::instance()->pathNewInstanceFile()); });
    std::fputs("RUNNING\n", stdout);
    std::fflush(stdout);

    const int lifetimeMs = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    QTimer::singleShot(lifetimeMs, &app, &QCoreApplication::quit);
    return app.exec();
}
