#include "features/products/product_edit_screen.h"

namespace qm {

ProductEditScreen::ProductEditScreen(AppRegistry &registry, std::optional<QString> productId, QWidget *parent)
    : TitledPage(registry, productId ? QStringLiteral("products.edit_title") : QStringLiteral("products.edit_new"),
                 parent),
      _productId(std::move(productId))
{
    setObjectName(QStringLiteral("ProductEditScreen"));
}

} // namespace qm
