#pragma once

#include <QList>
#include <QRectF>
#include <QString>

namespace qm {

// The bars of a CODE128 symbol (with its check character) for `value`, as rectangles in a unit
// box: x and width as shares of the symbol's width, y and height as shares of the bar height.
// Throws StateFailure when the value cannot be encoded.
QList<QRectF> code128Bars(const QString &value);

} // namespace qm
