#include "features/devices/camera_settings_panel.h"

#include "providers/app_providers.h"
#include "theme/ws_popup.h"

namespace qm {

CameraSettingsPanel::CameraSettingsPanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("CameraSettingsPanel"));
}

QCoro::Task<> showCameraSettingsPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    co_await showWsPopup(anchor, new CameraSettingsPanel(registry), l10n.t(QStringLiteral("camera.title")),
                         {.iconName = QStringLiteral("videocam_outlined"), .maxWidth = 860});
}

} // namespace qm
