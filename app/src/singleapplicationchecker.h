#pragma once

#include <QObject>

class QFileSystemWatcher;

// The running instance's side of the single-instance guard: watches the user's
// temporary directory and announces a second start's request file. Main thread.
class SingleApplicationChecker : public QObject
{
    Q_OBJECT
public:
    explicit SingleApplicationChecker(QObject* parent = nullptr);

Q_SIGNALS:
    // A second start created Settings::pathNewInstanceFile(); the receiver shows
    // the window and deletes the file.
    void showApplication();

private:
    QFileSystemWatcher* m_watcher;
};
