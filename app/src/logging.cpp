/*
 * Defines the category objects that logging.h declares; each string is the name that a
 * QT_LOGGING_RULES entry matches.
 */
#include "logging.h"

Q_LOGGING_CATEGORY(lcApp, "velnor.app")
Q_LOGGING_CATEGORY(lcService, "velnor.service")
Q_LOGGING_CATEGORY(lcStarter, "velnor.starter")
Q_LOGGING_CATEGORY(lcUpdate, "velnor.update")
Q_LOGGING_CATEGORY(lcSettings, "velnor.settings")
Q_LOGGING_CATEGORY(lcAutorun, "velnor.autorun")
Q_LOGGING_CATEGORY(lcExternalApps, "velnor.externalapps")
Q_LOGGING_CATEGORY(lcRegions, "velnor.regions")
