#pragma once

#include "features/workstation/workstation_screen.h"
#include "providers/app_registry.h"

#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

// The workstation page alone in a 1366 × 900 window, shown; the page is the window's child.
inline std::unique_ptr<QWidget> showWorkstation(qm::AppRegistry &registry, qm::WorkstationScreen *&page,
                                                std::optional<QString> productId = std::nullopt)
{
    auto window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    page = new qm::WorkstationScreen(registry, std::move(productId));
    layout->addWidget(page);
    window->resize(1366, 900);
    window->show();
    return window;
}
