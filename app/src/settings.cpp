/*
 * Resolves paths, the service address and stored flags from environment variables, build settings
 * and QSettings. Folder lookups fall through in steps: the environment first, then a build or
 * application default, and controlTokenPath() builds on that result. The QCoreApplication must
 * exist, with its organization and application names set, before the first use, because the
 * default QSettings store and the executable's folder depend on it.
 */
#include "settings.h"

#include "logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {
const char kLockFileName[] = "velnor.lock";
const char kNewInstanceFileName[] = "velnor_new_inst.lock";
const char kFirstRunKey[] = "GLOBAL/FirstRun";
const char kRegionsKey[] = "DICTIONARY/Regions";
constexpr int kPeriodUpdatesMs = 12 * 60 * 60 * 1000;
} // namespace

Settings* Settings::settings_ = nullptr;

Settings* Settings::instance()
{
    // Created without a lock, which holds only while a single thread makes the first call.
    if (!settings_)
        settings_ = new Settings();
    return settings_;
}

QString Settings::serviceDataDirectory()
{
    const QString configured = QStringLiteral(VELNOR_DATA_FOLDER);
    return configured.isEmpty() ? QCoreApplication::applicationDirPath() : configured;
}

Settings::Settings()
{
    QSettings store;
    qCDebug(lcSettings) << "Settings file name:" << store.fileName();
}

QString Settings::pathShowDir() const
{
    return QDir::tempPath();
}

QString Settings::pathLockFile() const
{
    return QDir(pathShowDir()).absoluteFilePath(QString::fromLatin1(kLockFileName));
}

QString Settings::pathNewInstanceFile() const
{
    return QDir(pathShowDir()).absoluteFilePath(QString::fromLatin1(kNewInstanceFileName));
}

QString Settings::host() const
{
    if (!qEnvironmentVariableIsSet("SERVICE_HOST"))
        return QStringLiteral("127.0.0.1");
    return qEnvironmentVariable("SERVICE_HOST");
}

quint16 Settings::port() const
{
    const QString text = qEnvironmentVariableIsSet("SERVICE_PORT")
        ? qEnvironmentVariable("SERVICE_PORT")
        : QStringLiteral("5353");
    // toUInt gives 0 for anything that is not a base-10 unsigned number.
    const uint value = text.toUInt(nullptr, 10);
    // The mask wraps instead of rejecting: "70000" gives 70000 - 65536 = 4464, while "-1" or "abc"
    // has already become 0.
    return static_cast<quint16>(value & 0xFFFFu);
}

QString Settings::serviceFolder() const
{
    // An unset variable reads as an empty string, so one isEmpty() test covers both unset and
    // empty.
    const QString folder = qEnvironmentVariable("SERVICE_FOLDER");
    return folder.isEmpty() ? serviceDataDirectory() : folder;
}

QString Settings::programFolder() const
{
    const QString folder = qEnvironmentVariable("SERVICE_FOLDER");
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

QString Settings::controlTokenPath() const
{
    return QDir(serviceFolder()).filePath(QStringLiteral("control.token"));
}

int Settings::periodUpdates() const
{
    return kPeriodUpdatesMs;
}

QString Settings::appFilesLocation() const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

bool Settings::isFirstRun() const
{
    QSettings store;
    const bool firstRun = store.value(QString::fromLatin1(kFirstRunKey), true).toBool();
    // Asking uses the answer up: a second call returns false even within the same run, so a caller
    // that needs the value twice must keep it.
    store.setValue(QString::fromLatin1(kFirstRunKey), false);
    return firstRun;
}

QByteArray Settings::regionsSettings() const
{
    QSettings store;
    // A key that was never written yields an empty byte array.
    return store.value(QString::fromLatin1(kRegionsKey)).toByteArray();
}

void Settings::setRegionsSettings(const QByteArray& regions)
{
    QSettings store;
    store.setValue(QString::fromLatin1(kRegionsKey), regions);
}
