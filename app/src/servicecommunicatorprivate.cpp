/*
 * Talks to the service over a WebSocket with JSON records and keeps the last known values for the
 * getters. Setters and loaders build a record that sendRecord() sends, or queues in m_pending
 * while there is no connection; replies come through onCommandReceived() to dispatch(), which
 * updates the cached values and emits the signals. Nothing is opened until connectToService() is
 * called; after that each disconnect schedules the next attempt. A new connection reloads the
 * settings, drains the queue and starts a timer that polls once a second. A change refused by
 * strict mode is sent again over a second, short-lived socket with an administrator's token.
 */
#include "servicecommunicatorprivate.h"

#include "logging.h"
#include "controlcommands.h"
#include "utils.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>
#include <QWebSocket>

namespace {
constexpr int kStatisticIntervalMs = 1000;
// The delay is fixed: it does not grow, however long the service stays away.
constexpr int kReconnectDelayMs = 1000;

using ControlCommands::Command;

} // namespace

// Sets up the socket, the signal wiring and the poll timer without opening or starting them:
// connectToService() makes the first attempt and onSocketConnected() starts the timer.
ServiceCommunicatorPrivate::ServiceCommunicatorPrivate(const QString& host, quint16 port, const QString& tokenPath,
                                                       QObject* parent)
    : QObject(parent), m_socket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this)),
      m_url(QStringLiteral("ws://%1:%2/ws").arg(host).arg(port)), m_tokenPath(tokenPath),
      m_statisticTimer(new QTimer(this))
{
    // Qt limits messages and frames separately, and a reply sent as a single frame has to fit both
    // limits.
    m_socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(kMaxIncomingMessageSize));
    m_socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(kMaxIncomingMessageSize));

    // The order matters: the on-connect work runs before connected() leaves.
    connect(m_socket, &QWebSocket::connected, this, &ServiceCommunicatorPrivate::onSocketConnected);
    connect(m_socket, &QWebSocket::connected, this, &ServiceCommunicatorPrivate::connected);
    // QWebSocket::error is both a getter and a signal; QOverload picks the signal by its argument.
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &ServiceCommunicatorPrivate::onWebSocketError);
    connect(m_socket, &QWebSocket::disconnected, this, &ServiceCommunicatorPrivate::onSocketDisconnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &ServiceCommunicatorPrivate::onCommandReceived);
    connect(m_statisticTimer, &QTimer::timeout, this, &ServiceCommunicatorPrivate::loadStatistic);

    m_statisticTimer->setInterval(kStatisticIntervalMs);
    m_statisticTimer->setSingleShot(false);
}

// The token file is read again at each attempt, so a token written or replaced while the service
// was away is picked up by the next retry. Without a token the socket is still opened, so the
// usual error and disconnect path keeps the retries going.
void ServiceCommunicatorPrivate::connectToService()
{
    qCDebug(lcService) << "Try to connect to" << m_url;
    QNetworkRequest request(m_url);
    const QByteArray token = Utils::readToken(m_tokenPath);
    if (token.isEmpty())
        qCWarning(lcService) << "No control token in" << m_tokenPath << "- the service will refuse the connection";
    else
        request.setRawHeader("Authorization", "Bearer " + token);
    m_socket->open(request);
}

// Asks for the settings first, then sends what waited in the queue, and only then starts polling.
// The queued changes thus follow the reads on the wire, and their replies update the cache after
// the older values when the service answers in order.
void ServiceCommunicatorPrivate::onSocketConnected()
{
    reloadSettings();
    // Drain a detached copy: should the connection drop half-way, the rest
    // goes back to the queue in order instead of circling for ever.
    QQueue<QVariantMap> pending;
    // With A, B and C waiting and the connection lost after A, sendRecord() puts B and C back into
    // the now empty m_pending in that order, and this loop still ends.
    pending.swap(m_pending);
    while (!pending.isEmpty())
        sendCommand(pending.dequeue());
    m_statisticTimer->start();
}

// Only passes the error text on. The retry belongs to onSocketDisconnected(), so scheduling one
// here as well would open the socket twice.
void ServiceCommunicatorPrivate::onWebSocketError()
{
    Q_EMIT disconnected(m_socket->errorString());
}

// Stops polling, since each poll would otherwise add its requests to m_pending every second. The
// network login state is dropped because it describes something temporary; the other cached values
// stay, so the getters keep giving the last ones known.
void ServiceCommunicatorPrivate::onSocketDisconnected()
{
    m_statisticTimer->stop();
    if (m_networkLoginActive) {
        m_networkLoginActive = false;
        m_networkLoginUntil = {};
        Q_EMIT networkLoginChanged();
    }
    // With this object as context, the pending retry is dropped if the object is destroyed first.
    QTimer::singleShot(kReconnectDelayMs, this, &ServiceCommunicatorPrivate::connectToService);
}

// Runs once a second while connected. The statistic, the recently blocked names and the network
// login are asked for on each run, the rest only while there is something to follow.
void ServiceCommunicatorPrivate::loadStatistic()
{
    sendCommand(Command::GetStatistic);
    sendCommand(Command::GetRecentlyBlocked);
    // A pause ends in the service on its own, so state and end time are polled until a reply
    // brings m_pausedUntil back to 0; the end shows about a second late at most when replies are
    // prompt.
    if (m_pausedUntil != 0) {
        sendCommand(Command::GetState);
        sendCommand(Command::GetPause);
    } else if (!m_switchError.isEmpty()) {
        sendCommand(Command::GetState); // the service retries the switch
    }
    sendCommand(Command::GetNetworkLogin);
    // Skips both 0 (history off) and -1 (the service has not answered yet). The reply feeds
    // takeToday().
    if (m_historyDays > 0) {
        sendCommand(Command::GetHistory, {{QStringLiteral("range"), QStringLiteral("day")}});
    }
}

// Sends requests only; the values change later, as dispatch() handles each reply.
void ServiceCommunicatorPrivate::loadState()
{
    sendCommand(Command::GetState);
    sendCommand(Command::GetFilters);
    sendCommand(Command::GetDohServerUrl);
    sendCommand(Command::GetDnsCryptStamp);
    sendCommand(Command::GetUserLists);
    sendCommand(Command::GetPause);
    sendCommand(Command::GetHistorySettings);
}

void ServiceCommunicatorPrivate::loadDnsServersConfiguration()
{
    sendCommand(Command::GetExtraDnsServersConfiguration);
}

void ServiceCommunicatorPrivate::loadRegionsConfiguration()
{
    sendCommand(Command::GetRegionsConfiguration);
}

// Also the way back after a refused change: some setters write the cache before the service
// answers, and the replies to these reads overwrite it with what the service holds. While
// disconnected, the requests are queued like other commands.
void ServiceCommunicatorPrivate::reloadSettings()
{
    loadState();
    loadDnsServersConfiguration();
    loadRegionsConfiguration();
    sendCommand(Command::GetStrictMode);
}

// The comparison keeps polling quiet: while protection is on, each getState reply passes an empty
// error here.
void ServiceCommunicatorPrivate::setSwitchError(const QString& error)
{
    if (error == m_switchError) return;
    m_switchError = error;
    Q_EMIT switchErrorChanged();
}

// Called with false for each accepted change, so the signal is limited to real transitions.
void ServiceCommunicatorPrivate::setAdminApprovalNeeded(bool needed)
{
    if (needed == m_adminApprovalNeeded) return;
    m_adminApprovalNeeded = needed;
    Q_EMIT adminApprovalNeededChanged();
}

// Repeats a change that strict mode refused, this time as an administrator. A separate socket is
// used because the token travels in the opening request, which the main connection has already
// sent. The result is not read from that socket: when it closes, reloadSettings() fetches the
// outcome over the main connection.
void ServiceCommunicatorPrivate::retryAsAdmin(const QString& name)
{
    // take() removes the record, so one sent change is retried once at most; a second refusal
    // without a new change finds nothing and ends in the branch below.
    const QVariantMap record = m_lastSettings.take(name);
    // The token source is called only when there is a record to repeat, so nobody is asked for
    // approval in vain. An empty token stands for no record, no source or no approval alike.
    QByteArray token = record.isEmpty() || !m_adminTokenSource ? QByteArray() : m_adminTokenSource();
    if (token.isEmpty()) {
        // Nothing changed in the service: the controls go back to what it holds.
        reloadSettings();
        setAdminApprovalNeeded(true);
        Q_EMIT adminChangeRefused(name);
        return;
    }
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    QNetworkRequest request(m_url);
    request.setRawHeader("Authorization", "Bearer " + token);
    // The header holds its own joined copy, so the request still works after this array is
    // overwritten.
    token.fill('\0');
    const QString text = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(record)).toJson());
    // A harmless read used as an end marker: its reply shows that the change sent before it has
    // been dealt with, whatever the change itself was answered.
    const QString sentinelName = ControlCommands::name(Command::GetStrictMode);
    const QString sentinel = QString::fromUtf8(
        QJsonDocument(QJsonObject::fromVariantMap(ControlCommands::record(Command::GetStrictMode)))
            .toJson(QJsonDocument::Compact));
    connect(socket, &QWebSocket::connected, socket, [socket, text, sentinel] {
        socket->sendTextMessage(text);
        socket->sendTextMessage(sentinel); // answered after the change
    });
    // Replies with another name, the change's own among them, are passed over; only the marker's
    // reply closes the socket.
    connect(socket, &QWebSocket::textMessageReceived, socket, [socket, sentinelName](const QString& message) {
        const QString replied = QJsonDocument::fromJson(message.toUtf8()).object().value(QStringLiteral("command")).toString();
        if (replied == sentinelName) socket->close();
    });
    // Both the normal close and the abort() of the timeout end here, so the socket is released and
    // the controls are brought up to date in either case.
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        socket->deleteLater();
        reloadSettings();
    });
    // The 30 seconds cover connecting as well as both replies. The socket is the timer's context,
    // so the timer goes with it when the exchange ends earlier.
    QTimer::singleShot(30000, socket, [socket] { socket->abort(); });
    socket->open(request);
}

// Adds the command's name to the arguments, replacing any "command" entry already there. A history
// setting of 7 days thus becomes a record with "command" and "days": 7.
void ServiceCommunicatorPrivate::sendCommand(Command command, QVariantMap arguments)
{
    arguments.insert(QStringLiteral("command"), ControlCommands::name(command));
    sendRecord(arguments, command);
}

// For records built elsewhere and for the drained queue. A name that ControlCommands does not know
// gives an empty optional: the record is still sent, but not remembered for an administrator
// retry.
void ServiceCommunicatorPrivate::sendCommand(const QVariantMap& record)
{
    sendRecord(record, ControlCommands::fromName(record.value(QStringLiteral("command")).toString()));
}

// The one way out for commands on the main connection, and the place where being disconnected
// turns into queueing.
void ServiceCommunicatorPrivate::sendRecord(const QVariantMap& record, std::optional<Command> command)
{
    // Remembered before the connection check, so a change that has to wait can be retried too.
    // There is one slot per command name: after two quick changes of the same kind, the later one
    // is repeated.
    if (command && ControlCommands::has(*command, ControlCommands::AdminRetry))
        m_lastSettings.insert(ControlCommands::name(*command), record);
    if (!isConnected()) {
        m_pending.enqueue(record);
        return;
    }
    // QJsonObject keeps its keys sorted; Indented writes four blanks per level
    // and ends with a line break.
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(record)).toJson(QJsonDocument::Indented);
    m_socket->sendTextMessage(QString::fromUtf8(text));
}

// Waits in a nested event loop for the answer, a lost connection or the timeout, whichever comes
// first; only an answer without an error returns true. Timers and other replies are still handled
// meanwhile, so callers must expect the cached values to change during the call.
bool ServiceCommunicatorPrivate::stopService(int timeoutMs)
{
    if (!isConnected()) return false;
    bool answered = false;
    QString error;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    const auto replied = connect(this, &ServiceCommunicatorPrivate::stopAnswered, &loop, [&](const QString& why) {
        answered = true;
        error = why;
        loop.quit();
    });
    // Without this, a connection lost before the answer would hold the caller until the timeout.
    // It counts as not taken, since no answer arrived.
    const auto lost = connect(m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    // The reply is delivered by the event loop, so it cannot arrive before exec() runs and its
    // quit() is not lost.
    sendCommand(Command::Stop);
    loop.exec();
    // The lambda refers to local variables, so it must not stay connected beyond this call.
    disconnect(replied);
    disconnect(lost);
    if (answered && !error.isEmpty()) qCWarning(lcService) << "Service refused to stop:" << error;
    return answered && error.isEmpty();
}

// A socket still connecting or closing counts as not connected, so commands sent then are queued.
bool ServiceCommunicatorPrivate::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

// Unreadable JSON is logged and dropped. For the rest, recordHandled() follows dispatch(), also
// after refusals and unknown names, so a listener finds the cache already updated.
void ServiceCommunicatorPrivate::onCommandReceived(const QString& message)
{
    const Utils::JsonResult parsed = Utils::parseJson(message.toUtf8());
    if (!parsed.ok) {
        qCCritical(lcService) << "Read command" << parsed.error;
        return;
    }
    // A document that is not an object reads as an empty record.
    const QJsonObject record = parsed.document.object();
    const QString name = record.value(QStringLiteral("command")).toString();
    dispatch(name, record);
    Q_EMIT recordHandled(name);
}

// Handles one reply or pushed record. The checks before the switch are ordered: stop is answered
// first so that it never reaches the administrator retry, and a strict mode refusal is caught
// before the general refusal, which would only reload. A request and the matching change often
// share a case, since both replies carry the current value.
void ServiceCommunicatorPrivate::dispatch(const QString& name, const QJsonObject& record)
{
    using ControlCommands::has;
    const std::optional<Command> known = ControlCommands::fromName(name);
    // The key's presence decides, not its text: an "error" that is not a string still counts as
    // refused although the text reads as empty.
    const bool refused = record.contains(QStringLiteral("error"));
    const QString error = record.value(QStringLiteral("error")).toString();

    if (known && has(*known, ControlCommands::Change) && !refused)
        setAdminApprovalNeeded(false);
    if (known == Command::Stop) {
        // Never retried as an administrator: quitting in strict mode leaves the service running.
        Q_EMIT stopAnswered(error);
        return;
    }
    if (error == QLatin1String(ControlCommands::kStrictModeRefusal)) {
        retryAsAdmin(name);
        return;
    }
    if (!known) {
        qCDebug(lcService) << "Unknown command:" << record.toVariantMap();
        return;
    }
    // Commands without this flag go on to the switch even when refused, which is why some cases
    // there read the error.
    if (refused && has(*known, ControlCommands::ReloadOnRefusal)) {
        // Refused (over a bound, or "too large" for the settings file): nothing changed in the
        // service, so the controls go back to what it holds.
        qCWarning(lcService) << "Service refused" << name << error;
        reloadSettings();
        return;
    }

    // There is no default label, so a compiler with switch warnings enabled points out a Command
    // added without a case.
    switch (*known) {
    case Command::GetStrictMode:
    case Command::SetStrictMode:
        m_strictMode = record.value(QStringLiteral("enabled")).toBool();
        Q_EMIT strictModeChanged(m_strictMode);
        break;
    case Command::GetState:
    case Command::SetState: {
        // Tells a switch from a poll. A failed setState (enabled false, error "x") stores "x"; the
        // following getState replies with enabled false leave it alone; the first one with enabled
        // true clears it.
        const bool switched = *known == Command::SetState;
        m_isOn = record.value(QStringLiteral("enabled")).toBool();
        // A failed switch leaves its reason until a reply shows protection on or a switch taken.
        if (switched || m_isOn)
            setSwitchError(m_isOn ? QString() : error);
        // A taken setState ends any pause.
        if (switched && m_pausedUntil != 0) {
            m_pausedUntil = 0;
            Q_EMIT pausedUntilChanged();
        }
        // Sent for each reply, changed or not, so during a pause receivers hear it about once a
        // second.
        Q_EMIT stateReceived(m_isOn);
        break;
    }
    case Command::GetUserLists:
    case Command::SetUserLists:
        // A refused change keeps the lists as they were, and userListsChanged() is not sent.
        if (error.isEmpty()) {
            m_allowList = Utils::stringList(record.value(QStringLiteral("allow")));
            m_blockList = Utils::stringList(record.value(QStringLiteral("block")));
            Q_EMIT userListsChanged();
        }
        // Only the reply to a change touches the message, so a plain reload does not wipe the
        // reason the user is reading. An accepted change has an empty error and clears it.
        if (*known == Command::SetUserLists && error != m_userListsError) {
            m_userListsError = error;
            Q_EMIT userListsErrorChanged();
        }
        break;
    case Command::GetRecentlyBlocked: {
        QVariantList items;
        for (const QJsonValue& value : record.value(QStringLiteral("items")).toArray()) {
            const QJsonObject item = value.toObject();
            items.append(QVariantMap{
                {QStringLiteral("name"), item.value(QStringLiteral("name")).toString()},
                {QStringLiteral("count"), item.value(QStringLiteral("count")).toDouble()},
                {QStringLiteral("last"), static_cast<qint64>(item.value(QStringLiteral("last")).toDouble())},
                {QStringLiteral("reasons"), Utils::stringList(item.value(QStringLiteral("reasons")))},
            });
        }
        // This reply comes every second; the comparison spares the views a rebuild when nothing
        // changed.
        if (items != m_recentlyBlocked) {
            m_recentlyBlocked = items;
            Q_EMIT recentlyBlockedChanged();
        }
        break;
    }
    case Command::GetPause:
    case Command::Pause: {
        // A refused pause has no numeric "until", so the known end time is kept and the reason is
        // only logged. The number 0 is a valid reply and means no pause.
        const QJsonValue until = record.value(QStringLiteral("until"));
        if (until.isDouble()) {
            const qint64 value = static_cast<qint64>(until.toDouble());
            if (value != m_pausedUntil) {
                m_pausedUntil = value;
                Q_EMIT pausedUntilChanged();
            }
        } else {
            qCWarning(lcService) << "Pause refused:" << error;
        }
        break;
    }
    // Only family and media are read, as the basic filter is not held in a field here.
    case Command::GetFilters:
        m_filters.family = record.value(QStringLiteral("family")).toBool();
        m_filters.media = record.value(QStringLiteral("media")).toBool();
        Q_EMIT filtersChanged();
        break;
    case Command::GetNetworkLogin: {
        const bool active = record.value(QStringLiteral("active")).toBool();
        const double until = record.value(QStringLiteral("until")).toDouble();
        // The bounds are checked before the cast, since converting a double outside the range of
        // qint64 is undefined. A value such as 1.7e12, which would be milliseconds, exceeds 1e11
        // and gives an invalid time; the login still counts as active then.
        const QDateTime at = active && until > 0 && until < 1e11
                                 ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(until))
                                 : QDateTime();
        if (active != m_networkLoginActive || at != m_networkLoginUntil) {
            m_networkLoginActive = active;
            m_networkLoginUntil = at;
            Q_EMIT networkLoginChanged();
        }
        break;
    }
    case Command::GetStatistic:
        m_statistic = record.value(QStringLiteral("statistic")).toObject().toVariantMap();
        // Sends the merged map, not the raw reply, so the day's sums do not flicker back to the
        // service's counters on each poll.
        Q_EMIT statisticChanged(statistic());
        break;
    case Command::GetHistorySettings:
    case Command::SetHistorySettings: {
        const QJsonValue days = record.value(QStringLiteral("days"));
        if (days.isDouble() && days.toInt() != m_historyDays) {
            m_historyDays = days.toInt();
            // With the history off, the day's sums no longer apply: they are dropped and
            // statistic() falls back to the service's own counters. m_historyDays must be set
            // before this signal, because statistic() reads it.
            if (m_historyDays == 0 && !m_today.isEmpty()) {
                m_today.clear();
                Q_EMIT statisticChanged(statistic());
            }
            Q_EMIT historyDaysChanged();
        }
        break;
    }
    case Command::GetHistory:
    case Command::GetTopNames:
    case Command::GetQueryLog:
    case Command::ClearHistory:
        // The polled day is folded into the statistic before historyReplied() leaves. That signal
        // carries the polled replies as well, so receivers should look at "command" and "range"
        // before using a record.
        if (*known == Command::GetHistory && record.value(QStringLiteral("range")).toString() == QLatin1String("day"))
            takeToday(record);
        Q_EMIT historyReplied(record.toVariantMap());
        break;
    case Command::GetExtraDnsServersConfiguration:
    case Command::SetExtraDnsServersConfiguration:
        m_extraDnsServersConfiguration = record.value(QStringLiteral("data")).toString();
        Q_EMIT extraDnsServersConfigurationChanged();
        break;
    case Command::GetRegionsConfiguration:
    case Command::SetRegionsConfiguration:
        m_regionsConfiguration = record.value(QStringLiteral("data")).toString();
        Q_EMIT regionsConfigurationChanged();
        break;
    case Command::GetDohServerUrl:
    case Command::SetDohServerUrl:
        m_dohServerUrl = record.value(QStringLiteral("url")).toString();
        Q_EMIT dohServerUrlChanged(m_dohServerUrl);
        break;
    case Command::GetDnsCryptStamp:
    case Command::SetDnsCryptStamp:
        m_dnsCryptStamp = record.value(QStringLiteral("stamp")).toString();
        Q_EMIT dnsCryptStampChanged(m_dnsCryptStamp);
        break;
    case Command::LogEntry:
        qCDebug(lcService) << "SERVICE:" << record.value(QStringLiteral("data")).toString();
        break;
    case Command::Event: {
        const QJsonObject data = record.value(QStringLiteral("data")).toObject();
        const QJsonObject info = data.value(QStringLiteral("info")).toObject();
        // An info of {"a": 1, "b": "x"} is logged as "a=1, b=x".
        QStringList items;
        // QJsonObject iterates in ascending key order.
        for (auto it = info.constBegin(); it != info.constEnd(); ++it)
            items.append(QStringLiteral("%1=%2").arg(it.key(), it.value().toVariant().toString()));
        // The arg() call with several strings fills the places in one pass, so a "%1" inside the
        // service's message stays as it is. noquote() keeps the line free of added quotes and
        // escapes.
        qCDebug(lcService).noquote() << QStringLiteral("EVENT: level=%1 message=%2: %3")
                                  .arg(data.value(QStringLiteral("level")).toString(),
                                       data.value(QStringLiteral("message")).toString(),
                                       items.join(QStringLiteral(", ")));
        break;
    }
    // setFilters() has already written m_filters, so an accepted reply leaves nothing to store.
    case Command::SetFilters:
    case Command::SubscribeLog:
    case Command::UnsubscribeLog:
    case Command::SubscribeEvents:
    case Command::UnsubscribeEvents:
    case Command::Stop:
        // Taken without anything to show (or, for stop, answered above).
        break;
    }
}

bool ServiceCommunicatorPrivate::isOn() const { return m_isOn; }
Filters ServiceCommunicatorPrivate::filters() const { return m_filters; }
QString ServiceCommunicatorPrivate::extraDnsServersConfiguration() const { return m_extraDnsServersConfiguration; }
QString ServiceCommunicatorPrivate::regionsConfiguration() const { return m_regionsConfiguration; }
QString ServiceCommunicatorPrivate::dohServerUrl() const { return m_dohServerUrl; }
QString ServiceCommunicatorPrivate::dnsCryptStamp() const { return m_dnsCryptStamp; }
// Lays the day's sums over the service's counters: keys in m_today win, the others stay. With
// totalRequests 5 from the service and 120 in m_today, the result has 120.
QVariantMap ServiceCommunicatorPrivate::statistic() const
{
    if (m_today.isEmpty() || m_historyDays <= 0) return m_statistic;
    QVariantMap merged = m_statistic;
    for (auto it = m_today.constBegin(); it != m_today.constEnd(); ++it) merged.insert(it.key(), it.value());
    return merged;
}

// Adds up the buckets of a day's history into the keys the statistic uses. Buckets of total 10,
// blocked 3 (basic 2, media 1) and total 5, blocked 1 (basic 1) give totalRequests 15,
// blockedRequests 4, blockedByBasic 3 and blockedByMedia 1.
void ServiceCommunicatorPrivate::takeToday(const QJsonObject& record)
{
    // A reply still under way when the history was switched off must not bring the sums back.
    if (m_historyDays <= 0) return;
    double total = 0, blocked = 0;
    QVariantMap reasons;
    for (const QJsonValue& value : record.value(QStringLiteral("buckets")).toArray()) {
        const QJsonObject bucket = value.toObject();
        total += bucket.value(QStringLiteral("total")).toDouble();
        blocked += bucket.value(QStringLiteral("blocked")).toDouble();
        const QJsonObject byReason = bucket.value(QStringLiteral("reasons")).toObject();
        // A reason seen for the first time reads as 0, so the addition needs no special case.
        for (auto it = byReason.constBegin(); it != byReason.constEnd(); ++it)
            reasons.insert(it.key(), reasons.value(it.key()).toDouble() + it.value().toDouble());
    }
    QVariantMap today;
    today.insert(QStringLiteral("totalRequests"), total);
    today.insert(QStringLiteral("blockedRequests"), blocked);
    // Reason keys to the statistic's keys: the filters, the user's list, continents by name.
    QVariantMap geo;
    // A reason not named here is taken as a continent and goes to the geo map, so a new kind of
    // reason needs its own branch. "canary" gets no entry of its own, but nothing is taken off the
    // blocked total for it.
    for (auto it = reasons.constBegin(); it != reasons.constEnd(); ++it) {
        if (it.key() == QLatin1String("basic"))
            today.insert(QStringLiteral("blockedByBasic"), it.value());
        else if (it.key() == QLatin1String("family"))
            today.insert(QStringLiteral("blockedByFamily"), it.value());
        else if (it.key() == QLatin1String("media"))
            today.insert(QStringLiteral("blockedByMedia"), it.value());
        else if (it.key() == QLatin1String("user"))
            today.insert(QStringLiteral("blockedByUser"), it.value());
        else if (it.key() != QLatin1String("canary"))
            geo.insert(it.key(), it.value());
    }
    // Explicit zeros are needed because statistic() merges by key: without them the service's own
    // counter for an absent reason would show through beside the day's totals.
    for (const char* key : {"blockedByBasic", "blockedByFamily", "blockedByMedia", "blockedByUser"})
        if (!today.contains(QLatin1String(key))) today.insert(QLatin1String(key), 0.0);
    today.insert(QStringLiteral("blockedByGeo"), geo);
    // The day is polled every second, and equal sums send no signal.
    if (today == m_today) return;
    m_today = today;
    Q_EMIT statisticChanged(statistic());
}

// m_historyDays is left alone until the reply, so polling and merging follow what the service
// accepted.
void ServiceCommunicatorPrivate::setHistoryDays(int days)
{
    sendCommand(Command::SetHistorySettings, {{QStringLiteral("days"), days}});
}
QStringList ServiceCommunicatorPrivate::allowList() const
{
    return m_allowList;
}
QStringList ServiceCommunicatorPrivate::blockList() const
{
    return m_blockList;
}
QVariantList ServiceCommunicatorPrivate::recentlyBlocked() const
{
    return m_recentlyBlocked;
}
qint64 ServiceCommunicatorPrivate::pausedUntil() const
{
    return m_pausedUntil;
}
QString ServiceCommunicatorPrivate::userListsError() const
{
    return m_userListsError;
}
QUrl ServiceCommunicatorPrivate::url() const { return m_url; }
int ServiceCommunicatorPrivate::pendingCount() const { return m_pending.size(); }

void ServiceCommunicatorPrivate::setIsOn(bool isOn)
{
    // The cache follows the service's answer, not the write.
    sendCommand(Command::SetState, {{QStringLiteral("enabled"), isOn}});
}

// Writes the cache at once, so a second change made before the reply builds on the first.
// filtersChanged() is not sent here; it follows a getFilters reply. The basic filter goes out as
// on in each command.
void ServiceCommunicatorPrivate::setFilters(const Filters& filters)
{
    m_filters = filters;
    sendCommand(Command::SetFilters, {{QStringLiteral("basic"), true},
                                      {QStringLiteral("family"), m_filters.family},
                                      {QStringLiteral("media"), m_filters.media}});
}

// The getter gives the new text at once, while the change signal waits for the reply, which also
// replaces the cached text. The three setters that follow work the same way.
void ServiceCommunicatorPrivate::setExtraDnsServersConfiguration(const QString& data)
{
    m_extraDnsServersConfiguration = data;
    sendCommand(Command::SetExtraDnsServersConfiguration, {{QStringLiteral("data"), data}});
}

void ServiceCommunicatorPrivate::setRegionsConfiguration(const QString& data)
{
    m_regionsConfiguration = data;
    sendCommand(Command::SetRegionsConfiguration, {{QStringLiteral("data"), data}});
}

void ServiceCommunicatorPrivate::setDohServerUrl(const QString& url)
{
    m_dohServerUrl = url;
    sendCommand(Command::SetDohServerUrl, {{QStringLiteral("url"), url}});
}

void ServiceCommunicatorPrivate::setDnsCryptStamp(const QString& stamp)
{
    m_dnsCryptStamp = stamp;
    sendCommand(Command::SetDnsCryptStamp, {{QStringLiteral("stamp"), stamp}});
}

bool ServiceCommunicatorPrivate::strictMode() const
{
    return m_strictMode;
}

// Not cached ahead: strictMode() keeps the last reported value until a reply arrives, as the
// change may still need an administrator.
void ServiceCommunicatorPrivate::setStrictMode(bool enabled)
{
    sendCommand(Command::SetStrictMode, {{QStringLiteral("enabled"), enabled}});
}

// A null pointer leaves that list's key out of the command, whereas a pointer to an empty list
// sends an empty array. Passing both lists changes them in one command, with no state in between.
void ServiceCommunicatorPrivate::setUserLists(const QStringList* allow, const QStringList* block)
{
    QVariantMap lists;
    if (allow) lists.insert(QStringLiteral("allow"), *allow);
    if (block) lists.insert(QStringLiteral("block"), *block);
    sendCommand(Command::SetUserLists, lists);
}

// The pause reply sets m_pausedUntil, and a value other than 0 makes loadStatistic() follow the
// pause to its end.
void ServiceCommunicatorPrivate::pause(qint64 seconds)
{
    sendCommand(Command::Pause, {{QStringLiteral("seconds"), seconds}});
    // The pause switches protection off: the state follows in the same order.
    sendCommand(Command::GetState);
}

// The entries arrive in dispatch() as LogEntry records and end up in the debug log. While
// disconnected, the request waits in the queue like other commands.
void ServiceCommunicatorPrivate::subscribeServiceLogs()
{
    sendCommand(Command::SubscribeLog);
    qCDebug(lcService) << "Subscribe the service logs";
}

void ServiceCommunicatorPrivate::unsubscribeServiceLogs()
{
    sendCommand(Command::UnsubscribeLog);
    qCDebug(lcService) << "Unsubscribe the service logs";
}

// Works like the log subscription, but the records arrive as Event and are put into one line with
// level, message and details.
void ServiceCommunicatorPrivate::subscribeEvents()
{
    sendCommand(Command::SubscribeEvents);
    qCDebug(lcService) << "Subscribe events";
}

void ServiceCommunicatorPrivate::unsubscribeEvents()
{
    sendCommand(Command::UnsubscribeEvents);
    qCDebug(lcService) << "Unsubscribe events";
}
