/*
 * Encodes a value as CODE128 with the zint library and returns its bars as rectangles scaled into
 * a unit box.
 */
#include "core/code128.h"

#include "core/api_error.h"

#include <zint.h>

#include <memory>

namespace qm {

namespace {

struct SymbolDeleter {
    // Frees the symbol through ZBarcode_Delete when the unique_ptr goes out of scope, on the
    // throwing paths too.
    void operator()(zint_symbol *symbol) const { ZBarcode_Delete(symbol); }
};

} // namespace

QList<QRectF> code128Bars(const QString &value)
{
    std::unique_ptr<zint_symbol, SymbolDeleter> symbol(ZBarcode_Create());
    if (!symbol) throw StateFailure(QStringLiteral("barcode: out of memory"));
    symbol->symbology = BARCODE_CODE128;
    // No human-readable text is drawn under the bars.
    symbol->show_hrt = 0;
    const QByteArray data = value.toUtf8();
    const int error = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()),
                                                        int(data.size()), 0);
    // A result of ZINT_ERROR or higher, or no vector of positive size, throws with zint's error
    // text; lower codes are warnings and still draw.
    if (error >= ZINT_ERROR || !symbol->vector || symbol->vector->width <= 0 || symbol->vector->height <= 0) {
        throw StateFailure(QStringLiteral("barcode: ") + QString::fromLatin1(symbol->errtxt));
    }
    const double width = symbol->vector->width;
    const double height = symbol->vector->height;
    QList<QRectF> bars;
    for (const zint_vector_rect *rect = symbol->vector->rectangles; rect; rect = rect->next) {
        // Each rectangle is divided by the symbol's size, so in a 100-wide symbol a bar at x 10 of
        // width 2 becomes 0.1 and 0.02.
        bars << QRectF(rect->x / width, rect->y / height, rect->width / width, rect->height / height);
    }
    return bars;
}

} // namespace qm
