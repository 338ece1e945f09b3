#pragma once

#include "activity.h"
#include "appstate.h"
#include "extradnsserversmodel.h"
#include "filtersmodel.h"
#include "logpauser.h"
#include "loglines.h"
#include "recentlyblockedmodel.h"
#include "servicecommunicator.h"

#include <QObject>

#include <memory>

class LogsController;
class QQmlEngine;
class RegionModel;

// The native side of the user interface: the one communicator, the state object and every model
// the screens show, made here and fed from the communicator's signals. The documents reach it as
// the singleton "App" of "com.design.workflow" 1.0 (App.state.accentColor, App.filtersModel, …),
// bind to its declared properties and call its invokable methods; nothing here knows a document.
//
// Lives as long as the engine that shows it; main thread only. The objects change only with
// renew().
class AppContext : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ServiceCommunicator* communicator READ communicator NOTIFY renewed)
    Q_PROPERTY(AppState* state READ state NOTIFY renewed)
    // The start screen's statistics table and pie chart.
    Q_PROPERTY(FiltersModel* filtersModel READ filtersModel NOTIFY renewed)
    // The settings screen's split-DNS rules, as the service last reported them.
    Q_PROPERTY(ExtraDnsServersModel* rulesModel READ rulesModel NOTIFY renewed)
    Q_PROPERTY(Activity* activity READ activity NOTIFY renewed)
    // The Lists screen's names blocked lately.
    Q_PROPERTY(RecentlyBlockedModel* recentlyBlocked READ recentlyBlocked NOTIFY renewed)
    // The developer screen's log and its Pause/Resume switch.
    Q_PROPERTY(LogLines* logLines READ logLines NOTIFY renewed)
    Q_PROPERTY(LogPauser* logPauser READ logPauser NOTIFY renewed)

public:
    // Connects at once (see ServiceCommunicator). `regions` is fed the service's regions and sends
    // the user's choices; `logs` (may be null) hands its entries to logLines() until this ends.
    AppContext(RegionModel& regions, LogsController* logs, QObject* parent = nullptr);
    ~AppContext() override;

    ServiceCommunicator* communicator() const;
    AppState* state() const;
    FiltersModel* filtersModel() const;
    ExtraDnsServersModel* rulesModel() const;
    Activity* activity() const;
    RecentlyBlockedModel* recentlyBlocked() const;
    LogLines* logLines() const;
    LogPauser* logPauser() const;

    // Drops the connection, the state and the models and makes them afresh, as at start (a new
    // connection to the service). For tests, which start every case from a fresh application;
    // no document may show the old objects meanwhile.
    void renew();

    // Makes `context` the singleton "App" of `engine` (before the engine loads a document that
    // uses it). The type is registered by QmlRegistration::registerTypes().
    static void attach(QQmlEngine* engine, AppContext* context);
    // The singleton's provider: the context attached to `engine`, or null.
    static QObject* forEngine(QQmlEngine* engine);

Q_SIGNALS:
    void renewed();

private:
    struct Parts;

    RegionModel& m_regions;
    LogsController* m_logs;
    std::unique_ptr<Parts> m_parts;
};
