/*
 * Represents start at login by the presence of a file. Impl looks for the package's system-wide
 * entry and for a copy in the home folder, but creates and removes only the copy.
 * autorunFileName() gives its three methods that path, and an empty path counts as off or as
 * failure.
 */
#include "autorun.h"

#include "autorunimpl.h"
#include "logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

Autorun::Autorun() : m_impl(std::make_unique<Impl>()) {}

Autorun::~Autorun() = default;

bool Autorun::isOn() const
{
    return m_impl->isOn();
}

void Autorun::turnOn()
{
    qCDebug(lcAutorun) << "Turn on autorun on result" << m_impl->turnOn();
}

void Autorun::turnOff()
{
    qCDebug(lcAutorun) << "Turn off autorun on result" << m_impl->turnOff();
}

QString autorunFileName()
{
    static const QStringList homes = QStandardPaths::standardLocations(QStandardPaths::HomeLocation);
    // Checked before first() below, which needs a non-empty list.
    if (homes.isEmpty()) return QString();
    static const QString home = homes.first();
    static const QString destination = AutorunPlatform::destinationPattern().arg(home, 0, QLatin1Char(' '));
    // Runs on every call while the entry is missing, so even isOn() can create the folder.
    if (!QFileInfo::exists(destination) && !QDir().mkpath(QFileInfo(destination).absolutePath())) return QString();
    return destination;
}

namespace {
bool systemEntryExists()
{
    const QString entry = AutorunPlatform::systemEntry();
    return !entry.isEmpty() && QFileInfo::exists(entry);
}
} // namespace

bool Impl::isOn() const
{
    if (systemEntryExists()) return true;
    const QString path = autorunFileName();
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool Impl::turnOn()
{
    if (systemEntryExists()) return true;
    const QString path = autorunFileName();
    return !path.isEmpty() && QFile::copy(AutorunPlatform::sourceFileName(), path);
}

bool Impl::turnOff()
{
    const QString path = autorunFileName();
    return !path.isEmpty() && QFile::remove(path);
}
