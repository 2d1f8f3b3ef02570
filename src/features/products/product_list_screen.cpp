#include "features/products/product_list_screen.h"

namespace qm {

ProductListScreen::ProductListScreen(AppRegistry &registry, QWidget *parent)
    : TitledPage(registry, QStringLiteral("products.title"), parent)
{
    setObjectName(QStringLiteral("ProductListScreen"));
}

} // namespace qm
