#include "servicecommunicator.h"

#include "servicecommunicatorprivate.h"
#include "settings.h"

ServiceCommunicator::ServiceCommunicator(QObject* parent)
    : QObject(parent)
    , m_d(new ServiceCommunicatorPrivate(Settings::instance()->host(), Settings::instance()->port(), this))
{
    connect(m_d, &ServiceCommunicatorPrivate::connected, this, &ServiceCommunicator::connected);
    connect(m_d, &ServiceCommunicatorPrivate::disconnected, this, &ServiceCommunicator::disconnected);
    connect(m_d, &ServiceCommunicatorPrivate::stateReceived, this, &ServiceCommunicator::isOnChanged);
    connect(m_d, &ServiceCommunicatorPrivate::filtersChanged, this, &ServiceCommunicator::onFiltersChanged);
    connect(m_d, &ServiceCommunicatorPrivate::extraDnsServersConfigurationChanged, this,
            [this] { Q_EMIT extraDnsServersConfigurationChanged(m_d->extraDnsServersConfiguration()); });
    connect(m_d, &ServiceCommunicatorPrivate::regionsConfigurationChanged, this,
            [this] { Q_EMIT regionsConfigurationChanged(m_d->regionsConfiguration()); });
    connect(m_d, &ServiceCommunicatorPrivate::dohServerUrlChanged, this, &ServiceCommunicator::dohServerUrlChanged);
    connect(m_d, &ServiceCommunicatorPrivate::dnsCryptStampChanged, this, &ServiceCommunicator::dnsCryptStampChanged);
    connect(m_d, &ServiceCommunicatorPrivate::statisticChanged, this, &ServiceCommunicator::statisticChanged);
    connect(m_d, &ServiceCommunicatorPrivate::networkLoginChanged, this, &ServiceCommunicator::networkLoginChanged);
    m_d->connectToService();
}

void ServiceCommunicator::onFiltersChanged()
{
    const Filters filters = m_d->filters();
    Q_EMIT isBasicFilterOnChanged(filters.basic);
    Q_EMIT isFamilyFilterOnChanged(filters.family);
    Q_EMIT isMediaFilterOnChanged(filters.media);
}

bool ServiceCommunicator::isOn() const { return m_d->isOn(); }
void ServiceCommunicator::setIsOn(bool isOn) { m_d->setIsOn(isOn); }
bool ServiceCommunicator::isBasicFilterOn() const { return m_d->filters().basic; }
bool ServiceCommunicator::isFamilyFilterOn() const { return m_d->filters().family; }
bool ServiceCommunicator::isMediaFilterOn() const { return m_d->filters().media; }

void ServiceCommunicator::setFamilyFilterOn(bool on)
{
    Filters filters = m_d->filters();
    filters.family = on;
    m_d->setFilters(filters);
}

void ServiceCommunicator::setMediaFilterOn(bool on)
{
    Filters filters = m_d->filters();
    filters.media = on;
    m_d->setFilters(filters);
}

QString ServiceCommunicator::extraDnsServersConfiguration() const { return m_d->extraDnsServersConfiguration(); }
void ServiceCommunicator::setExtraDnsServersConfiguration(const QString& data) { m_d->setExtraDnsServersConfiguration(data); }
QString ServiceCommunicator::regionsConfiguration() const { return m_d->regionsConfiguration(); }
void ServiceCommunicator::setRegionsConfiguration(const QString& data) { m_d->setRegionsConfiguration(data); }
QString ServiceCommunicator::dohServerUrl() const { return m_d->dohServerUrl(); }
QString ServiceCommunicator::dnsCryptStamp() const { return m_d->dnsCryptStamp(); }
QVariantMap ServiceCommunicator::statistic() const { return m_d->statistic(); }
bool ServiceCommunicator::networkLoginActive() const
{
    return m_d->networkLoginActive();
}
QDateTime ServiceCommunicator::networkLoginUntil() const
{
    return m_d->networkLoginUntil();
}
void ServiceCommunicator::setDohServerUrl(const QString& url) { m_d->setDohServerUrl(url); }
void ServiceCommunicator::setDnsCryptStamp(const QString& stamp) { m_d->setDnsCryptStamp(stamp); }
void ServiceCommunicator::subscribeServiceLogs() { m_d->subscribeServiceLogs(); }
void ServiceCommunicator::unsubscribeServiceLogs() { m_d->unsubscribeServiceLogs(); }
void ServiceCommunicator::subscribeEvents() { m_d->subscribeEvents(); }
void ServiceCommunicator::unsubscribeEvents() { m_d->unsubscribeEvents(); }
