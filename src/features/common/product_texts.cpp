/*
 * Turns the text fields of a product form into a LocalProduct. Text fields are trimmed, while
 * price, MSRP and stock are parsed and fall back to 0, 0 and 1 when the text does not parse.
 */
#include "features/common/product_texts.h"

#include <cmath>

namespace qm {

void ProductTexts::writeTo(LocalProduct &product) const
{
    product.sku = sku.trimmed();
    product.locationCode = location.trimmed();
    product.title = title.trimmed();
    product.description = description.trimmed();
    product.price = decimalOrZero(price);
    product.msrp = decimalOrZero(msrp);
    product.category = category.trimmed();
    product.brand = brand.trimmed();
    product.size = size.trimmed();
    product.color = color.trimmed();
    product.stock = wholeOrOne(stock);
}

double ProductTexts::decimalOrZero(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // A result that is not finite, such as an infinity or NaN, also becomes 0.
    return ok && std::isfinite(value) ? value : 0;
}

qint64 ProductTexts::wholeOrOne(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // Negative whole numbers pass through: "-3" gives -3, while "2.5" gives 1.
    return ok ? value : 1;
}

} // namespace qm
