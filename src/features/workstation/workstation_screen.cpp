#include "features/workstation/workstation_screen.h"

#include "features/workstation/panels/log_panel.h"

#include <QHBoxLayout>

namespace qm {

WorkstationScreen::WorkstationScreen(AppRegistry &registry, std::optional<QString> productId, QWidget *parent)
    : TitledPage(registry, QStringLiteral("nav.workstation"), parent), _productId(std::move(productId))
{
    setObjectName(QStringLiteral("WorkstationScreen"));
    _logPanel = new LogPanel(registry, this);
    _logPanel->setMinimumWidth(300);
    _logPanel->setMaximumWidth(420);
    row()->addWidget(_logPanel, 0);
}

} // namespace qm
