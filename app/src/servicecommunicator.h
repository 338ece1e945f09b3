#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>

class ServiceCommunicatorPrivate;

// The one object through which the screens reach the service. Reads give the
// last values the service reported (or the user wrote); writes become commands,
// which wait in a queue while the service is unreachable. Change signals follow
// the service's answers, never a write by itself. Main thread only.
class ServiceCommunicator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn WRITE setIsOn NOTIFY isOnChanged)
    Q_PROPERTY(bool isBasicFilterOn READ isBasicFilterOn NOTIFY isBasicFilterOnChanged)
    Q_PROPERTY(bool isFamilyFilterOn READ isFamilyFilterOn WRITE setFamilyFilterOn NOTIFY isFamilyFilterOnChanged)
    Q_PROPERTY(bool isMediaFilterOn READ isMediaFilterOn WRITE setMediaFilterOn NOTIFY isMediaFilterOnChanged)
    Q_PROPERTY(QString extraDnsServersConfiguration READ extraDnsServersConfiguration WRITE
                   setExtraDnsServersConfiguration NOTIFY extraDnsServersConfigurationChanged)
    Q_PROPERTY(QString regionsConfiguration READ regionsConfiguration WRITE setRegionsConfiguration NOTIFY
                   regionsConfigurationChanged)
    Q_PROPERTY(QString dohServerUrl READ dohServerUrl WRITE setDohServerUrl NOTIFY dohServerUrlChanged)
    Q_PROPERTY(QString dnsCryptStamp READ dnsCryptStamp WRITE setDnsCryptStamp NOTIFY dnsCryptStampChanged)
    Q_PROPERTY(QVariantMap statistic READ statistic NOTIFY statisticChanged)
    // True while the service answers through the network's own DNS so that a network login page
    // can load (filtering paused); until when at the latest (invalid when not active).
    Q_PROPERTY(bool networkLoginActive READ networkLoginActive NOTIFY networkLoginChanged)
    Q_PROPERTY(QDateTime networkLoginUntil READ networkLoginUntil NOTIFY networkLoginChanged)

public:
    // Connects to Settings' host and port at once and keeps retrying.
    explicit ServiceCommunicator(QObject* parent = nullptr);

    bool isOn() const;
    void setIsOn(bool isOn);
    bool isBasicFilterOn() const;
    bool isFamilyFilterOn() const;
    void setFamilyFilterOn(bool on);
    bool isMediaFilterOn() const;
    void setMediaFilterOn(bool on);
    QString extraDnsServersConfiguration() const;
    void setExtraDnsServersConfiguration(const QString& data);
    QString regionsConfiguration() const;
    void setRegionsConfiguration(const QString& data);
    QString dohServerUrl() const;
    QString dnsCryptStamp() const;
    QVariantMap statistic() const;
    bool networkLoginActive() const;
    QDateTime networkLoginUntil() const;

    Q_INVOKABLE void setDohServerUrl(const QString& url);
    Q_INVOKABLE void setDnsCryptStamp(const QString& stamp);
    Q_INVOKABLE void subscribeServiceLogs();
    Q_INVOKABLE void unsubscribeServiceLogs();
    Q_INVOKABLE void subscribeEvents();
    Q_INVOKABLE void unsubscribeEvents();

    // The private object, for tests and benchmarks.
    ServiceCommunicatorPrivate* d() const { return m_d; }

Q_SIGNALS:
    void isOnChanged(bool isOn);
    void isBasicFilterOnChanged(bool isOn);
    void isFamilyFilterOnChanged(bool isOn);
    void isMediaFilterOnChanged(bool isOn);
    void connected();
    void disconnected(QString error);
    void extraDnsServersConfigurationChanged(QString data);
    void regionsConfigurationChanged(QString data);
    void dohServerUrlChanged(QString url);
    void dnsCryptStampChanged(QString stamp);
    void statisticChanged(QVariantMap st);
    void networkLoginChanged();

private:
    void onFiltersChanged();

    ServiceCommunicatorPrivate* m_d;
};
