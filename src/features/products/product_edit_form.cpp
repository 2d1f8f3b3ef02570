/*
 * Holds the product page's state between loads and saves. `showProduct` copies a stored product
 * into the form, turning numbers into text. `build` turns the form back into a LocalProduct, using
 * `writeTo` for the texts and the form's own fields for the rest. `persisted` adjusts that result
 * for a save. `appendPhoto` adds media entries under the form's product id.
 */
#include "features/products/product_edit_form.h"

#include "features/workstation/sku_conflict.h"
#include "services/scale_service.h"

#include <QLocale>
#include <QUuid>

#include <cmath>

namespace qm {

namespace {

QString newId()
{
    // A random UUID as text, without braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

ProductEditForm ProductEditForm::fresh()
{
    ProductEditForm form;
    // A new product gets its id at once, so photos appended before the first save already point to
    // it.
    form.productId = newId();
    return form;
}

void ProductEditForm::showProduct(const LocalProduct &product)
{
    productId = product.id;
    sku = product.sku;
    location = product.locationCode;
    title = product.title;
    description = product.description;
    category = product.category;
    brand = product.brand;
    size = product.size;
    color = product.color;
    price = SkuConflict::decimalText(product.price);
    msrp = SkuConflict::decimalText(product.msrp);
    stock = QString::number(product.stock);
    weight = product.weight;
    weightUnit = product.weightUnit;
    storeId = product.storeConnectionId;
    status = product.status;
}

void ProductEditForm::applyScaleWeight(double pounds)
{
    // The pounds reading is converted into whichever unit the form currently uses.
    weight = ScaleService::weightIn(pounds, weightUnit);
}

LocalProduct ProductEditForm::build(qint64 nowMs) const
{
    LocalProduct product;
    product.id = productId;
    product.storeConnectionId = storeId;
    writeTo(product);
    product.weight = weight;
    product.weightUnit = weightUnit;
    product.status = status;
    // Both times are set to now; `persisted` replaces `createdAt` when a stored product exists.
    product.createdAt = nowMs;
    product.updatedAt = nowMs;
    return product;
}

LocalProduct ProductEditForm::persisted(const std::optional<LocalProduct> &stored, qint64 nowMs) const
{
    LocalProduct product = build(nowMs);
    // A product saved for the first time is created now and has no remote id.
    product.createdAt = stored ? stored->createdAt : nowMs;
    product.remoteId = stored ? stored->remoteId : QString();
    // Example: draft or any status other than published becomes ready; published stays published.
    product.status = status == ProductStatus::published ? ProductStatus::published : ProductStatus::ready;
    // Each save clears any earlier error.
    product.lastError.clear();
    return product;
}

LocalMedia ProductEditForm::appendPhoto(const QString &path)
{
    // The position is the current media count: the first photo gets 0 and the next gets 1.
    LocalMedia photo{newId(), productId, QStringLiteral("photo"), path, QString(), qint64(media.size())};
    media << photo;
    return photo;
}

QString ProductEditForm::weightText(double weight)
{
    // Shortest text that reads back as the same double: 1.5 gives "1.5", 2.0 gives "2", 0.1 gives
    // "0.1".
    return QString::number(weight, 'g', QLocale::FloatingPointShortest);
}

} // namespace qm
