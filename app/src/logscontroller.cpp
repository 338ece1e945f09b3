#include "logscontroller.h"

#include "loglines.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace {
const char* colourPrefix(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "<font color=blue>";
    case QtWarningMsg:
        return "<font color=orange>";
    case QtCriticalMsg:
        return "<font color=red>";
    case QtInfoMsg:
        return "<font color=grey>";
    default:
        return "<font color=black>";
    }
}
} // namespace

LogsController::LogsController()
    : m_relay(new QObject())
{
}

LogsController::~LogsController()
{
    // Queued relays still pending die with the relay object unexecuted.
    delete m_relay;
}

void LogsController::setLogView(LogLines* view)
{
    m_logView = view;
    m_hasView.store(view != nullptr);
}

void LogsController::pauseWidgetLogs(bool pause)
{
    m_paused.store(pause);
}

bool LogsController::isPaused() const
{
    return m_paused.load();
}

void LogsController::setOutput(FILE* output)
{
    m_output.store(output ? output : stdout);
}

QString LogsController::formatEntry(QtMsgType type, const QString& message)
{
    // Rich text: the message is escaped so that its markup is shown, not applied.
    // Both placeholders are filled in one step so that a "%1" inside the message
    // stays as it is.
    return QString::fromLatin1(colourPrefix(type))
        + QStringLiteral("%1 %2</font>")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                   message.toHtmlEscaped());
}

void LogsController::messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(context)
    QByteArray line = message.toUtf8();
    line.append('\n');
    FILE* out = m_output.load();
    // One write per line, so lines of several threads do not interleave.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), out);
    std::fflush(out);

    if (!m_hasView.load() || m_paused.load())
        return;

    const QString entry = formatEntry(type, message);
    if (QThread::currentThread() == m_relay->thread()) {
        deliver(entry);
    } else {
        QMetaObject::invokeMethod(m_relay, [this, entry] { deliver(entry); }, Qt::QueuedConnection);
    }
}

void LogsController::deliver(const QString& entry)
{
    if (LogLines* view = m_logView.data())
        view->append(entry);
}
