#pragma once

class ContinentsModel;
class FilterContinentsModel;
class QQmlContext;
class RegionModel;
class UpdatesChecker;

// Where the QML documents meet the native classes.
namespace QmlRegistration {

// Registers the native types the documents use, all as version 1.0:
// "com.design.models" ExtraDnsServersModel, RegionModel, FiltersModel and the
// Activity screen's types; "com.design.workflow" ServiceCommunicator, the
// state and log types, and the singleton App (see AppContext::attach). Once
// per process, before the engine exists.
void registerTypes();

// The objects that main owns and the documents reach by name.
struct ContextObjects
{
    RegionModel* regionModel;
    ContinentsModel* continentsModel;
    FilterContinentsModel* filterContinentsModel;
    UpdatesChecker* updatesChecker;
};

// Sets the context properties "regionsModel", "continentsModel",
// "filterContinentsModel" and "updates", in this order, on `context` (the
// engine's root context, before the main document is loaded). The objects stay
// owned by the caller and must outlive the engine's documents.
void setContextProperties(QQmlContext* context, const ContextObjects& objects);

} // namespace QmlRegistration
