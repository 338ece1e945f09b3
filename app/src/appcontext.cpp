/*
 * Builds the objects behind the user interface as one group, Parts, so that they are made and
 * dropped together. The communicator's signals fill the state object and the models, while region
 * choices travel the other way, back to the communicator. The region model and the logs controller
 * come from outside and stay through a renewal. attach() stores a context on the engine and
 * forEngine() reads it back.
 */
#include "appcontext.h"

#include "logscontroller.h"
#include "regionmodel.h"

#include <QQmlEngine>

namespace {
// The engine's property that holds its attached context; it ends with the engine.
constexpr char kContextProperty[] = "velnorApp";
} // namespace

struct AppContext::Parts
{
    ServiceCommunicator communicator;
    // Members are built in this order and destroyed in reverse: the state keeps a reference to the
    // communicator, which must stay declared above it.
    AppState state{communicator};
    FiltersModel filtersModel;
    ExtraDnsServersModel rulesModel;
    Activity activity;
    RecentlyBlockedModel recentlyBlocked;
    LogLines logLines;
    LogPauser logPauser;
    LogsController* logs;

    Parts(RegionModel& regions, LogsController* logsController) : logPauser(logsController), logs(logsController)
    {
        QObject::connect(&communicator, &ServiceCommunicator::statisticChanged, &filtersModel,
                         &FiltersModel::restoreState);
        QObject::connect(&communicator, &ServiceCommunicator::extraDnsServersConfigurationChanged, &rulesModel,
                         &ExtraDnsServersModel::restoreState);
        QObject::connect(&communicator, &ServiceCommunicator::regionsConfigurationChanged, &regions,
                         &RegionModel::restoreState);
        QObject::connect(&regions, &RegionModel::newState, &communicator,
                         &ServiceCommunicator::setRegionsConfiguration);
        // The list is fetched from the communicator when the signal arrives.
        QObject::connect(&communicator, &ServiceCommunicator::recentlyBlockedChanged, &recentlyBlocked,
                         [this] { recentlyBlocked.setItems(communicator.recentlyBlocked()); });
        QObject::connect(&state, &AppState::devModeChanged, &logPauser, &LogPauser::devModeActivated);
        activity.setCommunicator(&communicator);
        if (logs) {
            // The developer options start off, and the view with them.
            logs->pauseWidgetLogs(true);
            logs->setLogView(&logLines);
        }
    }

    ~Parts()
    {
        // Runs before the members are destroyed, so the controller lets go of logLines while it
        // still exists.
        if (logs) logs->setLogView(nullptr);
    }
};

AppContext::AppContext(RegionModel& regions, LogsController* logs, QObject* parent)
    : QObject(parent), m_regions(regions), m_logs(logs), m_parts(std::make_unique<Parts>(regions, logs))
{
}

AppContext::~AppContext() = default;

ServiceCommunicator* AppContext::communicator() const { return &m_parts->communicator; }
AppState* AppContext::state() const { return &m_parts->state; }
FiltersModel* AppContext::filtersModel() const { return &m_parts->filtersModel; }
ExtraDnsServersModel* AppContext::rulesModel() const { return &m_parts->rulesModel; }
Activity* AppContext::activity() const { return &m_parts->activity; }
RecentlyBlockedModel* AppContext::recentlyBlocked() const { return &m_parts->recentlyBlocked; }
LogLines* AppContext::logLines() const { return &m_parts->logLines; }
LogPauser* AppContext::logPauser() const { return &m_parts->logPauser; }

void AppContext::renew()
{
    // The old group has to go first: its destructor clears the log view, which would otherwise
    // wipe out the view the new group has just set. Between these two lines m_parts is null and
    // the accessors must not be called.
    m_parts.reset();
    m_parts = std::make_unique<Parts>(m_regions, m_logs);
    Q_EMIT renewed();
}

void AppContext::attach(QQmlEngine* engine, AppContext* context)
{
    engine->setProperty(kContextProperty, QVariant::fromValue<QObject*>(context));
    // A context that ends before its engine leaves it without one (the connection ends with
    // whichever goes first).
    connect(context, &QObject::destroyed, engine, [engine](QObject* ended) {
        // Cleared only if the engine still holds this context, so one attached later in its place
        // is kept.
        if (engine->property(kContextProperty).value<QObject*>() == ended)
            engine->setProperty(kContextProperty, QVariant());
    });
}

QObject* AppContext::forEngine(QQmlEngine* engine)
{
    // The cast relies on attach() filling this property; an unset one yields null.
    auto* context = static_cast<AppContext*>(engine->property(kContextProperty).value<QObject*>());
    // A singleton handed to QML would otherwise belong to the engine; the context is made and
    // deleted by whoever attached it, and outlives the engine.
    if (context) QQmlEngine::setObjectOwnership(context, QQmlEngine::CppOwnership);
    return context;
}
