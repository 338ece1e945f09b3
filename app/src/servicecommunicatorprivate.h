#pragma once

#include "controlcommands.h"

#include <functional>

#include <QHash>
#include <QDateTime>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QUrl>
#include <QJsonObject>
#include <QVariantMap>

class QTimer;
class QWebSocket;

// The client's view of the service's filter switches. basic is always true: the
// application cannot switch the basic filter off, so copies and assignments
// carry only family and media.
struct Filters
{
    Filters(bool familyOn = false, bool mediaOn = false)
        : family(familyOn)
        , media(mediaOn)
    {
    }
    Filters(const Filters& other)
        : family(other.family)
        , media(other.media)
    {
    }
    Filters& operator=(const Filters& other)
    {
        family = other.family;
        media = other.media;
        return *this;
    }

    const bool basic = true;
    bool family = false;
    bool media = false;
};

// Owns the control-channel WebSocket, the cache of the service's state, the
// queue of commands issued while offline and the statistics poll.
//
// Contract: connects at once when asked, retries 1000 ms after every
// disconnection for ever; on each connection sends the load commands, then
// the queued commands oldest first, then starts the 1000 ms statistics poll,
// all before connected() is emitted. The poll also asks for the recently
// blocked names and, while a pause runs, for the state and the pause, so that
// the end of a pause shows without any write of ours (likewise the state while a
// failed switch-on is retried by the service). Every received record is dispatched by its
// "command"; malformed text is logged and dropped. Main thread only.
class ServiceCommunicatorPrivate : public QObject
{
    Q_OBJECT
public:
    // `tokenPath`: the service's control.token, read afresh before every
    // connection (a service restart writes a new one). When it cannot be read
    // the connection is tried without a token and the service refuses it.
    ServiceCommunicatorPrivate(const QString& host, quint16 port, const QString& tokenPath, QObject* parent = nullptr);

    void connectToService();

    void loadState();
    void loadDnsServersConfiguration();
    void loadRegionsConfiguration();
    // Sends {"command": the name of `command`} with the keys of `arguments` as below.
    void sendCommand(ControlCommands::Command command, QVariantMap arguments = {});
    // Sends the record as indented JSON with sorted keys, or queues it when the
    // socket is not connected; also a record whose "command" the client does not
    // know.
    void sendCommand(const QVariantMap& record);
    bool isConnected() const;

    bool isOn() const;
    Filters filters() const;
    QString extraDnsServersConfiguration() const;
    QString regionsConfiguration() const;
    QString dohServerUrl() const;
    QString dnsCryptStamp() const;
    // The service's counters; while the history is on, the request and block counts (totals,
    // filters, continents, the user's list) are those since local midnight from the history.
    QVariantMap statistic() const;
    QStringList allowList() const;
    QStringList blockList() const;
    QVariantList recentlyBlocked() const;
    qint64 pausedUntil() const;
    QString userListsError() const;
    QString switchError() const { return m_switchError; }
    bool adminApprovalNeeded() const { return m_adminApprovalNeeded; }
    // The service's history retention in days (0: off; -1 before the first answer).
    int historyDays() const { return m_historyDays; }
    void setHistoryDays(int days);
    bool networkLoginActive() const { return m_networkLoginActive; }
    QDateTime networkLoginUntil() const { return m_networkLoginUntil; }

    void setIsOn(bool isOn);
    void setFilters(const Filters& filters);
    void setExtraDnsServersConfiguration(const QString& data);
    void setRegionsConfiguration(const QString& data);
    void setDohServerUrl(const QString& url);
    void setDnsCryptStamp(const QString& stamp);
    // Sends the whole new list of one side; the cache follows the service's reply.
    void setUserLists(const QStringList* allow, const QStringList* block);
    void pause(qint64 seconds);

    bool strictMode() const;
    void setStrictMode(bool enabled);

    // Where a change that strict mode held back gets the admin token for one
    // connection: asks an administrator (blocks while the dialog is open);
    // empty when refused. Without a source such changes are only reloaded.
    using AdminTokenSource = std::function<QByteArray()>;
    void setAdminTokenSource(AdminTokenSource source) { m_adminTokenSource = std::move(source); }

    // Sends "stop" on this connection and waits up to `timeoutMs` for the service's reply, in a
    // local event loop. True when the service took it (it then gives the system DNS back and
    // ends); false when not connected (nothing is queued), refused (strict mode), disconnected or
    // not answered in time.
    bool stopService(int timeoutMs);

    void subscribeServiceLogs();
    void unsubscribeServiceLogs();
    void subscribeEvents();
    void unsubscribeEvents();

    QUrl url() const;
    int pendingCount() const;

    // Largest message the socket accepts; a larger one closes the connection,
    // which is then retried like any other disconnection.
    static constexpr qint64 kMaxIncomingMessageSize = 32 * 1024 * 1024;

Q_SIGNALS:
    void connected();
    void disconnected(QString error);
    void stateReceived(bool isOn);
    void filtersChanged();
    void extraDnsServersConfigurationChanged();
    void regionsConfigurationChanged();
    void dohServerUrlChanged(QString url);
    void dnsCryptStampChanged(QString stamp);
    void statisticChanged(QVariantMap st);
    void strictModeChanged(bool enabled);
    // A change that strict mode held back was refused by the administrator
    // (or could not be made); the settings are reloaded.
    void adminChangeRefused(QString command);
    void userListsChanged();
    // The service refused a list change; the text says why (empty: the last change was taken).
    void userListsErrorChanged();
    void recentlyBlockedChanged();
    void pausedUntilChanged();
    void networkLoginChanged();
    // The service could not switch protection on (the reason), or it could again (empty).
    void switchErrorChanged();
    // A change held back by strict mode still waits for an administrator's approval (true), or
    // a later change was taken (false).
    void adminApprovalNeededChanged();
    // The service's reply to "stop": empty `error` when it took it.
    void stopAnswered(QString error);
    void historyDaysChanged();
    // A reply to "getHistory", "getTopNames", "getQueryLog" or "clearHistory", as received
    // (with "error" when the service refused the request).
    void historyReplied(QVariantMap record);
    // A received record was handled (after every signal it caused), by its "command".
    void recordHandled(QString command);

public Q_SLOTS:
    void onSocketConnected();
    void onWebSocketError();
    void onSocketDisconnected();
    // Any text, also malformed or huge: never throws or crashes.
    void onCommandReceived(const QString& message);
    void loadStatistic();

private:
    QWebSocket* m_socket;
    QUrl m_url;
    QString m_tokenPath;
    QQueue<QVariantMap> m_pending;
    bool m_isOn = false;
    Filters m_filters;
    QString m_extraDnsServersConfiguration;
    QString m_regionsConfiguration;
    QString m_dohServerUrl;
    QString m_dnsCryptStamp;
    QVariantMap m_statistic;
    QVariantMap m_today; // today's counts from the history, in the statistic's keys; empty: none
    int m_historyDays = -1;
    bool m_strictMode = false;
    QStringList m_allowList;
    QStringList m_blockList;
    QString m_userListsError;
    QString m_switchError;              // why the last "setState" on was not taken, or empty
    bool m_adminApprovalNeeded = false; // the last change held back by strict mode was refused
    QVariantList m_recentlyBlocked;
    qint64 m_pausedUntil = 0;
    bool m_networkLoginActive = false; // the service answers through the network's DNS (login page)
    QDateTime m_networkLoginUntil;
    QTimer* m_statisticTimer;
    // The latest record of each setting command (and of "pause"), for a retry with the admin token.
    QHash<QString, QVariantMap> m_lastSettings;
    AdminTokenSource m_adminTokenSource;

    void reloadSettings();
    void dispatch(const QString& name, const QJsonObject& record);
    void setSwitchError(const QString& error);
    void setAdminApprovalNeeded(bool needed);
    // Today's counts from a "getHistory" reply for "day".
    void takeToday(const QJsonObject& record);
    // Sends `record` once more on a connection of its own made with the admin token.
    void retryAsAdmin(const QString& command);
    // sendCommand() of a record whose command is `command` (none: not one the client knows).
    void sendRecord(const QVariantMap& record, std::optional<ControlCommands::Command> command);
};
