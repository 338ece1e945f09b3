/*
 * Makes native classes usable from QML in two steps that share no state. registerTypes() adds
 * entries to QML's process-wide type registry, while setContextProperties() puts objects that
 * already exist into one context under fixed names. Documents can declare the creatable types
 * themselves, but get instances of the uncreatable ones only from native code.
 */
#include "qmlregistration.h"

#include "activity.h"
#include "appcontext.h"
#include "continentsmodel.h"
#include "extradnsserversmodel.h"
#include "filtercontinentsmodel.h"
#include "filtersmodel.h"
#include "regionmodel.h"
#include "servicecommunicator.h"
#include "updateschecker.h"

#include <QQmlContext>
#include <QQmlEngine>

namespace QmlRegistration {

void registerTypes()
{
    qmlRegisterType<ExtraDnsServersModel>("com.design.models", 1, 0, "ExtraDnsServersModel");
    qmlRegisterType<RegionModel>("com.design.models", 1, 0, "RegionModel");
    qmlRegisterType<FiltersModel>("com.design.models", 1, 0, "FiltersModel");
    qmlRegisterType<Activity>("com.design.models", 1, 0, "Activity");
    // Registered so that QML knows the type's name and enums; declaring one in a document fails
    // with the given message.
    qmlRegisterUncreatableType<NameCountModel>("com.design.models", 1, 0, "NameCountModel",
                                               QStringLiteral("made by Activity"));
    qmlRegisterUncreatableType<QueryLogModel>("com.design.models", 1, 0, "QueryLogModel",
                                              QStringLiteral("made by Activity"));
    qmlRegisterType<ServiceCommunicator>("com.design.workflow", 1, 0, "ServiceCommunicator");
    qmlRegisterUncreatableType<AppState>("com.design.workflow", 1, 0, "AppState", QStringLiteral("made by App"));
    qmlRegisterUncreatableType<RecentlyBlockedModel>("com.design.models", 1, 0, "RecentlyBlockedModel",
                                                     QStringLiteral("made by App"));
    qmlRegisterUncreatableType<LogLines>("com.design.workflow", 1, 0, "LogLines", QStringLiteral("made by App"));
    qmlRegisterUncreatableType<LogPauser>("com.design.workflow", 1, 0, "LogPauser", QStringLiteral("made by App"));
    // The lambda runs when an engine first needs App, not during registration, and passes that
    // engine on to forEngine().
    qmlRegisterSingletonType<AppContext>("com.design.workflow", 1, 0, "App",
                                         [](QQmlEngine* engine, QJSEngine*) { return AppContext::forEngine(engine); });
}

void setContextProperties(QQmlContext* context, const ContextObjects& objects)
{
    // Documents look these names up at run time: renaming one here still compiles, but its uses in
    // QML then fail as reference errors.
    context->setContextProperty(QStringLiteral("regionsModel"), objects.regionModel);
    context->setContextProperty(QStringLiteral("continentsModel"), objects.continentsModel);
    context->setContextProperty(QStringLiteral("filterContinentsModel"), objects.filterContinentsModel);
    context->setContextProperty(QStringLiteral("updates"), objects.updatesChecker);
}

} // namespace QmlRegistration
