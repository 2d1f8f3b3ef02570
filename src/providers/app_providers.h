#pragma once

#include "core/l10n.h"
#include "providers/app_registry.h"
#include "services/app_log.h"
#include "services/app_settings.h"
#include "services/settings_service.h"

#include <memory>

namespace qm {

extern const Provider<std::shared_ptr<SettingsService>> settingsServiceProvider;
// Invalidate after every settings save; watchers rebuild with the new values.
extern const AsyncProvider<AppSettings> settingsProvider;
// The catalogue for the language of the settings held now (system default while none is).
extern const Provider<L10n> l10nProvider;
extern const NotifierProvider<AppLogService> appLogProvider;

} // namespace qm
