// Calls execAsRootMac(<tool>, <arguments...>, "test prompt") as whatever user
// runs it and prints "started" or "refused"; exit 0 either way.

#include "privilegedlaunch.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) return 2;
    const bool started = execAsRootMac(arguments.first(), arguments.mid(1), QStringLiteral("test prompt"));
    std::printf("%s\n", started ? "started" : "refused");
    return 0;
}
