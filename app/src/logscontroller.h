#pragma once

#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>

class LogLines;
class QObject;

// The process-wide back end of Qt's message handler: every line goes to
// standard output; while not paused, a coloured, time-stamped rich-text entry
// also goes to the log view (LogLines::append).
//
// Threads: messageHandler() may run on any thread and takes no lock. The log
// view is only ever touched on the thread that created the controller (the main
// thread): lines from other threads are relayed there as queued calls, in the
// order each thread logged them. The view is held through a guarded reference,
// so lines logged after it is destroyed go to standard output only.
class LogsController
{
public:
    LogsController();
    ~LogsController();
    LogsController(const LogsController&) = delete;
    LogsController& operator=(const LogsController&) = delete;

    // Main thread only. nullptr removes the view.
    void setLogView(LogLines* view);
    // Any thread; the last call wins.
    void pauseWidgetLogs(bool pause);
    bool isPaused() const;

    void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    // The rich-text entry for one line; exposed for tests.
    static QString formatEntry(QtMsgType type, const QString& message);

    // Where the plain lines go; standard output unless a test redirects them.
    void setOutput(FILE* output);

private:
    void deliver(const QString& entry);

    QObject* m_relay; // lives on the creating thread, never deleted before us
    QPointer<LogLines> m_logView; // read and written on the relay's thread only
    std::atomic<bool> m_hasView{false};
    std::atomic<bool> m_paused{true};
    std::atomic<FILE*> m_output{stdout};
};
