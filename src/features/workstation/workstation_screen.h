#pragma once

#include "features/shell/titled_page.h"

#include <optional>

namespace qm {

class LogPanel;

// The main listing page ("/"); `productId` opens a saved product.
class WorkstationScreen : public TitledPage {
    Q_OBJECT
public:
    WorkstationScreen(AppRegistry &registry, std::optional<QString> productId, QWidget *parent = nullptr);

    const std::optional<QString> &productId() const { return _productId; }
    LogPanel *logPanel() const { return _logPanel; }

private:
    std::optional<QString> _productId;
    LogPanel *_logPanel;
};

} // namespace qm
