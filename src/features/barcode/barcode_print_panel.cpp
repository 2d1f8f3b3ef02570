#include "features/barcode/barcode_print_panel.h"

#include "providers/app_providers.h"
#include "theme/ws_popup.h"

namespace qm {

BarcodePrintPanel::BarcodePrintPanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("BarcodePrintPanel"));
}

QCoro::Task<> showBarcodePrintPopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    co_await showWsPopup(anchor, new BarcodePrintPanel(registry), l10n.t(QStringLiteral("barcode.title")),
                         {.iconName = QStringLiteral("qr_code_2_outlined"), .maxWidth = 980});
}

} // namespace qm
