// Calls execAsRootMac(<tool>, <arguments...>, "test prompt") as whatever user
// runs it and prints "started" or "refused"; exit 0 either way. With
// "--output" first, calls runAsRootForOutput instead and prints "output <text>"
// or "refused", followed by " no agent" when no polkit agent could ask.

#include "privilegedlaunch.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) return 2;
    if (arguments.first() == QLatin1String("--output")) {
        if (arguments.size() < 2) return 2;
        PrivilegedLaunch::Elevation why = PrivilegedLaunch::Elevation::Done;
        const auto output =
            runAsRootForOutput(arguments.at(1), arguments.mid(2), QStringLiteral("test prompt"), &why);
        std::printf("%s%s\n", output ? ("output " + output->trimmed()).constData() : "refused",
                    why == PrivilegedLaunch::Elevation::NoAgent ? " no agent" : "");
        return 0;
    }
    const bool started = execAsRootMac(arguments.first(), arguments.mid(1), QStringLiteral("test prompt"));
    std::printf("%s\n", started ? "started" : "refused");
    return 0;
}
