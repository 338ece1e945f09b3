#pragma once

#include <QLockFile>
#include <QObject>

class QFileSystemWatcher;

// The running instance's side of the single-instance guard: watches the user's
// temporary directory and announces a second start's request file. Main thread.
class SingleApplicationChecker : public QObject
{
    Q_OBJECT
public:
    explicit SingleApplicationChecker(QObject* parent = nullptr);

    // Takes the per-user instance lock (waiting at most 100 ms). When another instance holds it,
    // creates the new-instance file so that instance comes to the front, and returns false.
    // On success removes a new-instance file left from earlier and returns true.
    static bool takeInstanceLock(QLockFile& lock);

Q_SIGNALS:
    // A second start created Settings::pathNewInstanceFile(); the receiver shows
    // the window and deletes the file.
    void showApplication();

private:
    QFileSystemWatcher* m_watcher;
};
