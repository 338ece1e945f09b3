#pragma once

#include <QObject>

class LogsController;

// The switch through which the user interface pauses and resumes the log view.
// Both operations write the controller's one pause flag; the last call wins.
class LogPauser : public QObject
{
    Q_OBJECT
public:
    explicit LogPauser(LogsController* controller);

    // The developer screen's Pause (true) and Resume (false).
    Q_INVOKABLE void pause(bool pause);
    // The developer-options switch: on resumes the view, off pauses it.
    Q_INVOKABLE void devModeActivated(bool activated);

private:
    LogsController* m_controller;
};
