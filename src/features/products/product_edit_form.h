#pragma once

#include "data/records.h"
#include "features/common/product_texts.h"

#include <QList>
#include <QString>

#include <optional>

namespace qm {

// What the product page holds between loads and saves, without its widgets.
struct ProductEditForm : ProductTexts {
    QString productId;
    double weight = 0;
    QString weightUnit = QStringLiteral("lb");
    std::optional<QString> storeId;
    // As loaded; a save turns anything but `published` into `ready`.
    ProductStatus status = ProductStatus::draft;
    QList<LocalMedia> media;

    // A new product under a fresh id.
    static ProductEditForm fresh();

    void showProduct(const LocalProduct &product);
    // A scale reading (pounds) in the form's unit.
    void applyScaleWeight(double pounds);

    // The product as the fields give it: trimmed texts, numbers parsed with fallbacks.
    LocalProduct build(qint64 nowMs) const;
    // What a save stores: the stored product's creation time and remote id are kept.
    LocalProduct persisted(const std::optional<LocalProduct> &stored, qint64 nowMs) const;
    // A photo at `path`, appended after the media there are.
    LocalMedia appendPhoto(const QString &path);

    // 1.5 for 1.5, 2 for 2.0: shortest form.
    static QString weightText(double weight);
};

} // namespace qm
