#include "features/stores/store_setup_panel.h"

#include "providers/app_providers.h"
#include "theme/ws_popup.h"

namespace qm {

StoreSetupPanel::StoreSetupPanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("StoreSetupPanel"));
}

QCoro::Task<> showStoreSetupPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    co_await showWsPopup(anchor, new StoreSetupPanel(registry), l10n.t(QStringLiteral("store.title")),
                         {.iconName = QStringLiteral("store_outlined"), .maxWidth = 820});
}

} // namespace qm
