#pragma once

#include <QLoggingCategory>

// The application's logging categories, one per component. Every message of
// the application goes through one of them (qCDebug, qCWarning, qCCritical), so
// QT_LOGGING_RULES can quiet or raise a component, e.g. "velnor.update.debug=false".
// All levels are on by default; the message handler (LogsController) writes the
// text alone, without the category name.

Q_DECLARE_LOGGING_CATEGORY(lcApp)           // velnor.app: start-up in main
Q_DECLARE_LOGGING_CATEGORY(lcService)       // velnor.service: the control connection to velnord
Q_DECLARE_LOGGING_CATEGORY(lcStarter)       // velnor.starter: whether velnord can run
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)        // velnor.update: update check and download
Q_DECLARE_LOGGING_CATEGORY(lcSettings)      // velnor.settings: the settings file
Q_DECLARE_LOGGING_CATEGORY(lcAutorun)       // velnor.autorun: start at login
Q_DECLARE_LOGGING_CATEGORY(lcExternalApps)  // velnor.externalapps: other programs' DNS settings
Q_DECLARE_LOGGING_CATEGORY(lcRegions)       // velnor.regions: the region list
