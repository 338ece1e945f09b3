/*
 * Forwards both switches to the controller, the developer-options one inverted; with a null
 * controller they do nothing.
 */
#include "logpauser.h"

#include "logscontroller.h"

LogPauser::LogPauser(LogsController* controller)
    : QObject(nullptr)
    , m_controller(controller)
{
}

void LogPauser::pause(bool pause)
{
    if (m_controller)
        m_controller->pauseWidgetLogs(pause);
}

void LogPauser::devModeActivated(bool activated)
{
    pause(!activated);
}
