#pragma once

#include <QDateTime>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QUrl>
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
// disconnection for ever; on each connection sends the six load commands, then
// the queued commands oldest first, then starts the 1000 ms statistics poll,
// all before connected() is emitted. Every received record is dispatched by its
// "command"; malformed text is logged and dropped. Main thread only.
class ServiceCommunicatorPrivate : public QObject
{
    Q_OBJECT
public:
    ServiceCommunicatorPrivate(const QString& host, quint16 port, QObject* parent = nullptr);

    void connectToService();

    void loadState();
    void loadDnsServersConfiguration();
    void loadRegionsConfiguration();
    // Sends the record as indented JSON with sorted keys, or queues it when the
    // socket is not connected.
    void sendCommand(const QVariantMap& command);
    bool isConnected() const;

    bool isOn() const;
    Filters filters() const;
    QString extraDnsServersConfiguration() const;
    QString regionsConfiguration() const;
    QString dohServerUrl() const;
    QString dnsCryptStamp() const;
    QVariantMap statistic() const;
    bool networkLoginActive() const { return m_networkLoginActive; }
    QDateTime networkLoginUntil() const { return m_networkLoginUntil; }

    void setIsOn(bool isOn);
    void setFilters(const Filters& filters);
    void setExtraDnsServersConfiguration(const QString& data);
    void setRegionsConfiguration(const QString& data);
    void setDohServerUrl(const QString& url);
    void setDnsCryptStamp(const QString& stamp);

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
    void networkLoginChanged();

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
    QQueue<QVariantMap> m_pending;
    bool m_isOn = false;
    Filters m_filters;
    QString m_extraDnsServersConfiguration;
    QString m_regionsConfiguration;
    QString m_dohServerUrl;
    QString m_dnsCryptStamp;
    QVariantMap m_statistic;
    bool m_networkLoginActive = false; // the service answers through the network's DNS (login page)
    QDateTime m_networkLoginUntil;
    QTimer* m_statisticTimer;
};
