// An XDG autostart entry: velnor.desktop from the installed tree's resources.

#include "autorunimpl.h"

#include <QCoreApplication>

QString AutorunPlatform::sourceFileName()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/velnor.desktop");
}

QString AutorunPlatform::destinationPattern()
{
    return QStringLiteral("%1/.config/autostart/velnor.desktop");
}

QString AutorunPlatform::systemEntry()
{
    return QStringLiteral(VELNOR_SYSTEM_AUTOSTART);
}
