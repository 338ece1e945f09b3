#pragma once

#include <QByteArray>
#include <QString>

// The application's one source of locations, the service address and persistent
// flags. Holds no values itself: every call reads the environment or opens the
// per-user QSettings store anew. Main thread only.
class Settings
{
public:
    // The process-wide instance, created on the first call and never deleted.
    static Settings* instance();

    // The user's temporary directory, watched for second starts.
    QString pathShowDir() const;
    // Absolute path of the instance lock "velnor.lock" in pathShowDir().
    QString pathLockFile() const;
    // Absolute path of the request file "velnor_new_inst.lock" in pathShowDir().
    QString pathNewInstanceFile() const;

    // "SERVICE_HOST" when set (also when empty), else "127.0.0.1".
    QString host() const;
    // "SERVICE_PORT" as a base-10 unsigned number when set, else 5353; text that
    // is no such number gives 0; only the low 16 bits are kept.
    quint16 port() const;

    // The folder where the service keeps config.ini and writes its control tokens:
    // "SERVICE_FOLDER" when set and not empty, else serviceDataDirectory().
    QString serviceFolder() const;
    // "control.token" in serviceFolder(): read before every connection.
    QString controlTokenPath() const;
    // The folder of the service's programs (velnord, Permission): "SERVICE_FOLDER"
    // when set and not empty, else the application's own folder.
    QString programFolder() const;
    // The folder where velnord keeps config.ini and its log: the build setting VELNOR_DATA_FOLDER
    // (/var/lib/velnor in the Linux package), or the folder of the executable when that is empty.
    static QString serviceDataDirectory();

    // Interval of the update checker in milliseconds (12 hours).
    int periodUpdates() const;
    // The update checker's download folder.
    QString appFilesLocation() const;

    // True only until the first call for this user: reads "GLOBAL/FirstRun"
    // (default true), writes false, returns what it read.
    bool isFirstRun() const;

    QByteArray regionsSettings() const;
    void setRegionsSettings(const QByteArray& regions);

private:
    Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    static Settings* settings_;
};
