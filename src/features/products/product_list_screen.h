#pragma once

#include "features/shell/titled_page.h"

namespace qm {

// Stored products ("/products").
class ProductListScreen : public TitledPage {
    Q_OBJECT
public:
    explicit ProductListScreen(AppRegistry &registry, QWidget *parent = nullptr);
};

} // namespace qm
