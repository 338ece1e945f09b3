/*
 * Lets a second start signal the first through files in the temporary directory: the lock decides
 * who runs, and the request file wakes the holder's watcher.
 */
#include "singleapplicationchecker.h"

#include "settings.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

SingleApplicationChecker::SingleApplicationChecker(QObject* parent)
    : QObject(parent)
    , m_watcher(new QFileSystemWatcher(this))
{
    m_watcher->addPath(Settings::instance()->pathShowDir());
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) {
        // The watcher reports any change in the directory, so the signal repeats until the request
        // file is deleted.
        if (QFileInfo::exists(Settings::instance()->pathNewInstanceFile()))
            Q_EMIT showApplication();
    });
}

bool SingleApplicationChecker::takeInstanceLock(QLockFile& lock)
{
    if (!lock.tryLock(100)) {
        QFile request(Settings::instance()->pathNewInstanceFile());
        if (request.open(QIODevice::WriteOnly))
            request.close();
        return false;
    }
    QFile::remove(Settings::instance()->pathNewInstanceFile());
    return true;
}
