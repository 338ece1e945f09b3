// A per-user launchd agent: LaunchVelnor.plist from the bundle's resources.

#include "autorunimpl.h"

#include <QCoreApplication>

QString AutorunPlatform::sourceFileName()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/LaunchVelnor.plist");
}

QString AutorunPlatform::destinationPattern()
{
    return QStringLiteral("%1/Library/LaunchAgents/LaunchVelnor.plist");
}

QString AutorunPlatform::systemEntry()
{
    return QString();
}
