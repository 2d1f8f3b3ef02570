#include "features/settings/settings_panel.h"

#include "providers/app_providers.h"
#include "theme/ws_popup.h"

namespace qm {

SettingsPanel::SettingsPanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("SettingsPanel"));
}

QCoro::Task<> showSettingsPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    co_await showWsPopup(anchor, new SettingsPanel(registry), l10n.t(QStringLiteral("settings.title")),
                         {.iconName = QStringLiteral("settings_outlined"), .maxWidth = 720});
}

} // namespace qm
