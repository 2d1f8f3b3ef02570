#pragma once

#include "data/records.h"

#include <QString>

namespace qm {

// The typed texts of a product form, shared by the workstation and the product page.
struct ProductTexts {
    QString sku;
    QString location;
    QString title;
    QString description;
    QString price = QStringLiteral("0");
    QString msrp = QStringLiteral("0");
    QString category;
    QString brand;
    QString size;
    QString color;
    QString stock = QStringLiteral("1");

    // Trimmed texts into `product`; price and MSRP 0 and stock 1 when they are not numbers.
    void writeTo(LocalProduct &product) const;

    // 0 for anything that is not a finite decimal number.
    static double decimalOrZero(const QString &text);
    // 1 for anything that is not a whole number.
    static qint64 wholeOrOne(const QString &text);
};

} // namespace qm
