#include "features/devices/scale_device_panel.h"

#include "providers/app_providers.h"
#include "theme/ws_popup.h"

namespace qm {

ScaleDevicePanel::ScaleDevicePanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("ScaleDevicePanel"));
}

QCoro::Task<> showScaleDevicePopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    co_await showWsPopup(anchor, new ScaleDevicePanel(registry), l10n.t(QStringLiteral("device.title")),
                         {.iconName = QStringLiteral("developer_board_outlined"), .maxWidth = 760});
}

} // namespace qm
