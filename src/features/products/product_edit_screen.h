#pragma once

#include "features/shell/titled_page.h"

#include <optional>

namespace qm {

// One product on its own page: "/products/new" without an id, "/products/:id" with one.
class ProductEditScreen : public TitledPage {
    Q_OBJECT
public:
    ProductEditScreen(AppRegistry &registry, std::optional<QString> productId, QWidget *parent = nullptr);

    const std::optional<QString> &productId() const { return _productId; }

private:
    std::optional<QString> _productId;
};

} // namespace qm
