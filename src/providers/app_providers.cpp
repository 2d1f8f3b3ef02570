#include "providers/app_providers.h"

namespace qm {

const Provider<std::shared_ptr<SettingsService>> settingsServiceProvider{
    "settingsServiceProvider", [](Ref &) { return std::make_shared<SettingsService>(); }};

const AsyncProvider<AppSettings> settingsProvider{
    "settingsProvider", [](Ref ref) -> QCoro::Task<AppSettings> {
        const auto service = ref.watch(settingsServiceProvider);
        co_return co_await service->load();
    }};

const Provider<L10n> l10nProvider{"l10nProvider", [](Ref &ref) {
                                      // While reloading, the previous settings value is still held.
                                      const auto settings = ref.watch(settingsProvider);
                                      if (settings.hasValue()) return L10n(settings.value().language);
                                      return L10n(SettingsService::defaultLanguageFromSystem());
                                  }};

const NotifierProvider<AppLogService> appLogProvider{
    "appLogProvider", [](Ref &) { return std::make_shared<AppLogService>(); }};

} // namespace qm
