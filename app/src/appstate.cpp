/*
 * Turns what the communicator reports into the values the window binds to, and announces only
 * differences. Two paths write the share texts: applyState() picks them by protection on or off,
 * while takeStatistic() computes new ones and also keeps them for the next switch to on. Both note
 * the old values first and let announceShare() compare. The on state, the pause and the title are
 * not stored for display but read from the communicator when asked.
 */
#include "appstate.h"

#include "filtersmodel.h"
#include "servicecommunicator.h"

#include "logging.h"

#include <algorithm>
#include <cmath>

const QColor AppState::kAccentOn(QStringLiteral("#4ECAC2"));
const QColor AppState::kAccentOff(QStringLiteral("#007CBA"));

AppState::AppState(ServiceCommunicator& communicator, QObject* parent)
    : QObject(parent), m_communicator(communicator), m_lastShareText(QStringLiteral("0%")),
      m_lastExplanation(QStringLiteral("0 of 0 requests have been blocked by the filters you selected."))
{
    // Taken before applyState(), so the state found at construction counts as already announced
    // and changed() is not emitted for it.
    m_announcedOn = communicator.isOn();
    m_announcedPausedUntil = communicator.pausedUntil();
    applyState();
    // The communicator holds the new state before it announces it.
    connect(&communicator, &ServiceCommunicator::isOnChanged, this, &AppState::applyState);
    // Both signals share one slot: if protection and pause change together, the first call
    // announces both and the second finds nothing new.
    connect(&communicator, &ServiceCommunicator::pausedUntilChanged, this, &AppState::applyState);
    connect(&communicator, &ServiceCommunicator::statisticChanged, this, &AppState::takeStatistic);
    connect(&communicator, &ServiceCommunicator::connected, this, [this] {
        qCDebug(lcService) << "connected";
        setConnected(true);
    });
    connect(&communicator, &ServiceCommunicator::disconnected, this, [this](const QString& error) {
        qCDebug(lcService).noquote() << "disconnected:" << error;
        setConnected(false);
    });
}

bool AppState::isOn() const
{
    return m_communicator.isOn();
}

bool AppState::isPaused() const
{
    return m_communicator.isPaused();
}

QString AppState::title() const
{
    if (isOn()) return tr("Velnor active");
    if (isPaused()) return tr("Paused until %1").arg(m_communicator.pausedUntilText());
    return tr("Velnor inactiv");
}

void AppState::applyState()
{
    const int shareBefore = m_blockedShare;
    const QString textBefore = m_shareText;
    const QString explanationBefore = m_explanation;
    if (isOn()) {
        m_shareText = m_lastShareText;
        m_explanation = m_lastExplanation;
    } else {
        m_shareText = QStringLiteral("--");
        m_explanation = tr("No requests are currently blocked");
    }
    // The end of the pause is compared too, so extending a running pause refreshes the title
    // although isOn() stays false.
    if (isOn() != m_announcedOn || m_communicator.pausedUntil() != m_announcedPausedUntil) {
        m_announcedOn = isOn();
        m_announcedPausedUntil = m_communicator.pausedUntil();
        Q_EMIT changed();
    }
    announceShare(shareBefore, textBefore, explanationBefore);
}

void AppState::takeStatistic(const QVariantMap& statistic)
{
    const int shareBefore = m_blockedShare;
    const QString textBefore = m_shareText;
    const QString explanationBefore = m_explanation;
    const quint64 total = FiltersModel::toCount(statistic.value(QStringLiteral("totalRequests")));
    const quint64 blocked = FiltersModel::toCount(statistic.value(QStringLiteral("blockedRequests")));
    // Whole per cent, halves up; more blocked than asked (a malformed statistic) caps at 100.
    const double share = total == 0 ? 0.0 : std::floor(static_cast<double>(blocked) * 100.0 / static_cast<double>(total) + 0.5);
    // Capped while still a double, so a huge ratio cannot overflow the int. 1 of 8 gives 12.5 +
    // 0.5, floored to 13; 1 of 3 gives 33; 5 of 4 gives 125, cut to 100.
    m_blockedShare = static_cast<int>(std::min(share, 100.0));
    m_lastShareText = QString::number(m_blockedShare) + QLatin1Char('%');
    m_lastExplanation = tr("%1 of %n request(s) have been blocked by the filters you selected.", "",
                           FiltersModel::pluralCount(total))
                            .arg(QString::number(blocked));
    m_shareText = m_lastShareText;
    m_explanation = m_lastExplanation;
    announceShare(shareBefore, textBefore, explanationBefore);
}

void AppState::announceShare(int before, const QString& beforeText, const QString& beforeExplanation)
{
    if (m_blockedShare != before || m_shareText != beforeText || m_explanation != beforeExplanation)
        Q_EMIT shareChanged();
}

void AppState::setConnected(bool connected)
{
    // m_connected starts true, so a first successful connection emits nothing and a failed one
    // emits once.
    if (connected == m_connected) return;
    m_connected = connected;
    Q_EMIT connectedChanged();
}

void AppState::setDevMode(bool on)
{
    // An unchanged value stops here, so the service is not subscribed twice in a row.
    if (on == m_devMode) return;
    m_devMode = on;
    if (on)
        m_communicator.subscribeEvents();
    else
        m_communicator.unsubscribeEvents();
    Q_EMIT devModeChanged(on);
}
