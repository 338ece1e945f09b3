/*
 * Gives the user interface one object that stands for the background service. Getters read what
 * ServiceCommunicatorPrivate holds, setters hand changes to it, and its signals are passed on,
 * some with values added. The start problem, the retry function and the last strict mode live in
 * file-scope variables instead, so static functions can serve callers that have no instance. A
 * list of the live communicators lets a new start problem reach each of them.
 */
#include "servicecommunicator.h"

#include "controlcommands.h"
#include "privilegedlaunch.h"
#include "servicecommunicatorprivate.h"
#include "settings.h"
#include "userlists.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace {
// Outlives the communicator that received the report; false until the first one arrives.
bool g_strictModeLastReported = false; // main thread only, like the communicators
// A QPointer becomes null when its object is destroyed, so stopService() then answers false
// instead of following a dead pointer.
QPointer<ServiceCommunicator> g_newestCommunicator; // likewise
// The start problem and the live communicators that show it; main thread only.
PrivilegedLaunch::StartProblem g_startProblem = PrivilegedLaunch::StartProblem::None;
// Pointers without ownership: the constructor adds its object and the destructor takes it out, so
// reportStartProblem() meets only live ones.
std::vector<ServiceCommunicator*> g_communicators;
std::function<void()> g_startRetry;
} // namespace

bool ServiceCommunicator::stopService(int timeoutMs)
{
    return g_newestCommunicator && g_newestCommunicator->m_d->stopService(timeoutMs);
}

void ServiceCommunicator::reportStartProblem(PrivilegedLaunch::StartProblem problem)
{
    // Each connect reports None, so an unchanged problem must end here or the listeners would be
    // notified every time. A new one is stored before the signals, because slots read it back
    // through startProblem() and isReadOnly().
    if (problem == g_startProblem) return;
    g_startProblem = problem;
    for (ServiceCommunicator* communicator : g_communicators)
        Q_EMIT communicator->startProblemChanged();
}

void ServiceCommunicator::setStartRetry(std::function<void()> retry)
{
    // Replaces an earlier function; an empty one turns retryStart() into a no-op.
    g_startRetry = std::move(retry);
}

QString ServiceCommunicator::startProblem() const
{
    return PrivilegedLaunch::startProblemText(g_startProblem);
}

bool ServiceCommunicator::isReadOnly() const
{
    // Follows the start problem alone, so it can change whenever startProblemChanged is emitted
    // and ends once the service connects.
    return g_startProblem == PrivilegedLaunch::StartProblem::ManagedByAdministrator;
}

void ServiceCommunicator::retryStart()
{
    // Calling an empty std::function throws, hence the test.
    if (g_startRetry) g_startRetry();
}

ServiceCommunicator::~ServiceCommunicator()
{
    g_communicators.erase(std::remove(g_communicators.begin(), g_communicators.end(), this), g_communicators.end());
}

bool ServiceCommunicator::strictModeLastReported()
{
    return g_strictModeLastReported;
}

ServiceCommunicator::ServiceCommunicator(QObject* parent)
    : QObject(parent), m_d(new ServiceCommunicatorPrivate(Settings::instance()->host(), Settings::instance()->port(),
                                                          Settings::instance()->controlTokenPath(), this))
{
    g_communicators.push_back(this);
    // Slots run in the order they were connected: listeners of connected() come first and still
    // see the old start problem, then the lambda below clears it.
    connect(m_d, &ServiceCommunicatorPrivate::connected, this, &ServiceCommunicator::connected);
    // The service answers: whatever kept it from starting is over.
    connect(m_d, &ServiceCommunicatorPrivate::connected, this,
            [] { reportStartProblem(PrivilegedLaunch::StartProblem::None); });
    connect(m_d, &ServiceCommunicatorPrivate::disconnected, this, &ServiceCommunicator::disconnected);
    connect(m_d, &ServiceCommunicatorPrivate::stateReceived, this, &ServiceCommunicator::isOnChanged);
    connect(m_d, &ServiceCommunicatorPrivate::filtersChanged, this, &ServiceCommunicator::onFiltersChanged);
    // The text is fetched when the signal arrives, so listeners get the current configuration as
    // the argument.
    connect(m_d, &ServiceCommunicatorPrivate::extraDnsServersConfigurationChanged, this,
            [this] { Q_EMIT extraDnsServersConfigurationChanged(m_d->extraDnsServersConfiguration()); });
    connect(m_d, &ServiceCommunicatorPrivate::regionsConfigurationChanged, this,
            [this] { Q_EMIT regionsConfigurationChanged(m_d->regionsConfiguration()); });
    connect(m_d, &ServiceCommunicatorPrivate::dohServerUrlChanged, this, &ServiceCommunicator::dohServerUrlChanged);
    connect(m_d, &ServiceCommunicatorPrivate::dnsCryptStampChanged, this, &ServiceCommunicator::dnsCryptStampChanged);
    connect(m_d, &ServiceCommunicatorPrivate::statisticChanged, this, &ServiceCommunicator::statisticChanged);
    connect(m_d, &ServiceCommunicatorPrivate::strictModeChanged, this, [this](bool enabled) {
        // Stored before the signal, so a slot that asks strictModeLastReported() gets the new
        // mode.
        g_strictModeLastReported = enabled;
        Q_EMIT isStrictModeChanged(enabled);
    });
    connect(m_d, &ServiceCommunicatorPrivate::adminChangeRefused, this, &ServiceCommunicator::adminChangeRefused);
    // The program folder is looked up when a token is wanted, not here. The lambdas capture
    // nothing of this object: a missing agent is reported through the static function and so shows
    // on all live communicators.
    m_d->setAdminTokenSource([] {
        return PrivilegedLaunch::adminToken(
            Settings::instance()->programFolder(), QStringLiteral("velnord"),
            [](const QString& tool, const QStringList& arguments, const QString& prompt) {
                // Starts as Done, so only an explicit NoAgent from the call below counts as a
                // missing agent; after other outcomes the output alone tells the caller.
                PrivilegedLaunch::Elevation why = PrivilegedLaunch::Elevation::Done;
                auto output = runAsRootForOutput(tool, arguments, prompt, &why);
                // Without an agent nobody could be asked: say so instead of a silent refusal.
                if (why == PrivilegedLaunch::Elevation::NoAgent)
                    reportStartProblem(PrivilegedLaunch::StartProblem::NoPolkitAgent);
                return output;
            });
    });
    connect(m_d, &ServiceCommunicatorPrivate::userListsChanged, this, &ServiceCommunicator::userListsChanged);
    connect(m_d, &ServiceCommunicatorPrivate::userListsErrorChanged, this, &ServiceCommunicator::userListsErrorChanged);
    connect(m_d, &ServiceCommunicatorPrivate::recentlyBlockedChanged, this,
            &ServiceCommunicator::recentlyBlockedChanged);
    connect(m_d, &ServiceCommunicatorPrivate::pausedUntilChanged, this, &ServiceCommunicator::pausedUntilChanged);
    connect(m_d, &ServiceCommunicatorPrivate::networkLoginChanged, this, &ServiceCommunicator::networkLoginChanged);
    connect(m_d, &ServiceCommunicatorPrivate::switchErrorChanged, this, &ServiceCommunicator::switchErrorChanged);
    connect(m_d, &ServiceCommunicatorPrivate::adminApprovalNeededChanged, this,
            &ServiceCommunicator::adminApprovalNeededChanged);
    connect(m_d, &ServiceCommunicatorPrivate::historyDaysChanged, this, &ServiceCommunicator::historyDaysChanged);
    connect(m_d, &ServiceCommunicatorPrivate::historyReplied, this, &ServiceCommunicator::historyReplied);
    // Must stay after the connections above: a signal sent while connecting would find no listener
    // otherwise.
    m_d->connectToService();
    // From here on stopService() goes through this communicator, also when older ones are still
    // alive.
    g_newestCommunicator = this;
}

void ServiceCommunicator::onFiltersChanged()
{
    // The private signal is taken without saying which filter changed, so all three are announced.
    // The copy keeps the three values consistent even if a slot changes a filter in between.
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
    // setFilters() takes the complete set, so one flag is changed in a copy of the current one;
    // starting from fresh Filters would lose the other choices.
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
QString ServiceCommunicator::switchError() const
{
    return m_d->switchError();
}
bool ServiceCommunicator::adminApprovalNeeded() const
{
    return m_d->adminApprovalNeeded();
}
void ServiceCommunicator::setDohServerUrl(const QString& url) { m_d->setDohServerUrl(url); }
void ServiceCommunicator::setDnsCryptStamp(const QString& stamp) { m_d->setDnsCryptStamp(stamp); }
void ServiceCommunicator::subscribeServiceLogs() { m_d->subscribeServiceLogs(); }
void ServiceCommunicator::unsubscribeServiceLogs() { m_d->unsubscribeServiceLogs(); }
void ServiceCommunicator::subscribeEvents() { m_d->subscribeEvents(); }
void ServiceCommunicator::unsubscribeEvents() { m_d->unsubscribeEvents(); }

bool ServiceCommunicator::isStrictMode() const
{
    return m_d->strictMode();
}

void ServiceCommunicator::setStrictMode(bool enabled)
{
    m_d->setStrictMode(enabled);
}

QStringList ServiceCommunicator::allowList() const
{
    return m_d->allowList();
}
QStringList ServiceCommunicator::blockList() const
{
    return m_d->blockList();
}
QString ServiceCommunicator::userListsError() const
{
    return m_d->userListsError();
}
qint64 ServiceCommunicator::pausedUntil() const
{
    return m_d->pausedUntil();
}
bool ServiceCommunicator::isPaused() const
{
    // 0 stands for "not paused"; other values are the end of the pause in unix seconds.
    return m_d->pausedUntil() != 0;
}

QString ServiceCommunicator::pausedUntilText() const
{
    // Without this test, 0 would be formatted as the local clock time of the unix epoch.
    if (m_d->pausedUntil() == 0) return QString();
    return QDateTime::fromSecsSinceEpoch(m_d->pausedUntil()).toString(QStringLiteral("HH:mm"));
}

QVariantList ServiceCommunicator::recentlyBlocked() const
{
    // Works on a copy, so the two display texts never get into the list that m_d keeps. toMap()
    // also returns a copy, which is why each map is written back to its item.
    QVariantList items = m_d->recentlyBlocked();
    for (QVariant& item : items) {
        QVariantMap map = item.toMap();
        map.insert(QStringLiteral("reasonsText"),
                   UserLists::reasonsText(map.value(QStringLiteral("reasons")).toStringList()));
        map.insert(QStringLiteral("time"), QDateTime::fromSecsSinceEpoch(map.value(QStringLiteral("last")).toLongLong())
                                               .toString(QStringLiteral("HH:mm")));
        item = map;
    }
    return items;
}

// Returns the text to show when the input is refused. Empty text means there is nothing to
// complain about: the name was handed on, or was already listed.
QString ServiceCommunicator::addToList(bool allow, const QString& input)
{
    const UserLists::Entry entry = UserLists::normalize(input);
    if (!entry.error.isEmpty()) return entry.error;
    QStringList list = allow ? m_d->allowList() : m_d->blockList();
    // Compared in normalized form, so two spellings with the same normal form count as one name.
    // Tested before the limit, so repeating a listed name in a full list is no error.
    if (list.contains(entry.name)) return QString();
    if (list.size() >= UserLists::kMaxEntries) return tr("A list holds at most %1 names.").arg(UserLists::kMaxEntries);
    list.append(entry.name);
    // A null pointer marks the list that does not change. The other points to a local variable and
    // is valid only during the call.
    m_d->setUserLists(allow ? &list : nullptr, allow ? nullptr : &list);
    return QString();
}

void ServiceCommunicator::removeFromList(bool allow, const QString& name)
{
    QStringList list = allow ? m_d->allowList() : m_d->blockList();
    // The name is matched as it stands, without normalize(), so callers pass it as allowList() or
    // blockList() gives it. Without a match nothing is sent.
    if (list.removeAll(name) == 0) return;
    m_d->setUserLists(allow ? &list : nullptr, allow ? nullptr : &list);
}

int ServiceCommunicator::historyDays() const { return m_d->historyDays(); }
void ServiceCommunicator::setHistoryDays(int days) { m_d->setHistoryDays(days); }

void ServiceCommunicator::askHistory(const QVariantMap& request)
{
    // The request is a free-form map, so its command is checked first: an unknown name, or a
    // command without the HistoryQuery mark, is dropped without a signal.
    const auto command = ControlCommands::fromName(request.value(QStringLiteral("command")).toString());
    if (!command || !ControlCommands::has(*command, ControlCommands::HistoryQuery))
        return;
    m_d->sendCommand(request);
}

void ServiceCommunicator::clearHistory()
{
    m_d->sendCommand(ControlCommands::Command::ClearHistory);
}

void ServiceCommunicator::allowName(const QString& name)
{
    const UserLists::Entry entry = UserLists::normalize(name);
    // Unlike addToList(), this has no way to return a message, so unusable input simply changes
    // nothing.
    if (!entry.error.isEmpty()) return;
    QStringList allow = m_d->allowList();
    QStringList block = m_d->blockList();
    if (!allow.contains(entry.name)) allow.append(entry.name);
    const bool blockChanged = block.removeAll(entry.name) > 0;
    // Both lists go in one call, so the name changes sides in a single step. With a allowed and b,
    // c blocked, allowing b gives a, b allowed and c blocked. If the name was not blocked, the
    // block list is left out.
    m_d->setUserLists(&allow, blockChanged ? &block : nullptr);
}

void ServiceCommunicator::pauseFor(int seconds)
{
    m_d->pause(seconds);
}

void ServiceCommunicator::pauseUntilTomorrow()
{
    // pause() takes a length, so the time left is worked out from the local clock at the moment of
    // the call.
    m_d->pause(UserLists::secondsUntilTomorrow(QDateTime::currentDateTime()));
}

void ServiceCommunicator::resume()
{
    // The same request as switching on, so it also asks for the on state when the service was
    // switched off rather than paused.
    m_d->setIsOn(true);
}
