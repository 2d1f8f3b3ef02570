/*
 * Renders a blurred rounded-rectangle shadow tile once for each colour, blur and corner radius,
 * and keeps it in a function-static hash shared by every SoftShadow. The mask is drawn, blurred by
 * three box passes, and tinted by keeping the colour only where the mask has alpha. paint
 * nine-slices that tile around any card rectangle: it copies the four corners, stretches one-pixel
 * middle strips along the edges and fills the centre with the tile's centre colour.
 */
#include "theme/soft_shadow.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qm {
namespace {

// One box-blur pass over an 8-bit alpha image, horizontally then vertically.
void boxBlur(QImage &img, int r)
{
    const int w = img.width();
    const int h = img.height();
    const qsizetype stride = img.bytesPerLine();
    uchar *bits = img.bits();
    const int window = 2 * r + 1;
    // The buffer fits the longer of a row or column, so one buffer serves both passes.
    std::vector<uchar> line(std::max(w, h));
    auto blurLine = [&](uchar *start, qsizetype step, int count) {
        // Indexes past either end repeat the end pixel, so the line's edges are not pulled toward
        // zero.
        auto at = [&](int i) { return start[std::clamp(i, 0, count - 1) * step]; };
        int sum = 0;
        for (int i = -r; i <= r; ++i) sum += at(i);
        for (int i = 0; i < count; ++i) {
            // Running mean over 2r+1 samples: each step adds the sample entering the window and
            // drops the one leaving it.
            line[i] = uchar(sum / window);
            sum += at(i + r + 1) - at(i - r);
        }
        // Results are written back only after the whole line, because the window still reads
        // original samples behind the current position.
        for (int i = 0; i < count; ++i) start[i * step] = line[i];
    };
    for (int y = 0; y < h; ++y) blurLine(bits + y * stride, 1, w);
    for (int x = 0; x < w; ++x) blurLine(bits + x, stride, h);
}

// The tile's rectangle is large enough that its middle reaches full strength; its centre row
// and column are what the edges stretch.
QImage makeTile(QColor color, int blur, qreal radius)
{
    const int r = int(std::ceil(radius));
    const int inner = 2 * (r + blur) + 1;
    // For a radius of 15 and a blur of 24: r = 15, inner = 2 * 39 + 1 = 79, size = 79 + 48 = 127,
    // which leaves a blur-wide margin on every side for the fade.
    const int size = inner + 2 * blur;

    QImage mask(size, size, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(blur, blur, inner, inner), radius, radius);
        p.fillPath(path, Qt::black);
    }
    // Three box passes approximate a gaussian of the given radius.
    const int pass = std::max(1, blur / 3);
    // A blur of 24 gives three passes of radius 8; any blur below 3 still blurs with radius 1.
    for (int i = 0; i < 3; ++i) boxBlur(mask, pass);

    QImage tile(size, size, QImage::Format_ARGB32_Premultiplied);
    tile.fill(color);
    QPainter p(&tile);
    // DestinationIn keeps the fill colour only where the mask has alpha, scaled by that alpha.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
    return tile;
}

} // namespace

// The corner slice spans both blur margins plus the rounding. With a blur of 24 and a radius of 15
// it is 63, which stops exactly at the tile's middle pixel, 127 / 2 = 63.
SoftShadow::SoftShadow(QColor color, int blurRadius, QPoint offset, qreal cornerRadius)
    : _blur(blurRadius), _offset(offset), _corner(2 * blurRadius + int(std::ceil(cornerRadius)))
{
    // Every card of one kind shares its tile.
    static QHash<QString, QImage> tiles;
    // The offset is not part of the key, because the tile itself does not depend on where it is
    // drawn.
    const QString key = QStringLiteral("%1/%2/%3").arg(color.rgba()).arg(blurRadius).arg(cornerRadius);
    auto it = tiles.find(key);
    // Cached tiles are never removed, so each distinct key keeps its image for the rest of the
    // program's life.
    if (it == tiles.end()) it = tiles.insert(key, makeTile(color, blurRadius, cornerRadius));
    _tile = *it;
}

void SoftShadow::paint(QPainter &painter, const QRect &cardRect)
{
    if (cardRect.isEmpty()) return;
    // The shadow is shifted by the offset and grown by the blur on each side to match the tile's
    // transparent margin.
    const QRect outer = cardRect.translated(_offset).adjusted(-_blur, -_blur, _blur, _blur);
    // On small cards the corner slice shrinks to half the shadow's width or height, so opposite
    // corners never overlap.
    const int c = std::min({_corner, outer.width() / 2, outer.height() / 2});
    const int s = _tile.width();
    const int midW = outer.width() - 2 * c;
    const int midH = outer.height() - 2 * c;
    // QRect::right() and bottom() are inclusive, hence the +1 before stepping back one corner's
    // width.
    const int L = outer.left(), T = outer.top(), R = outer.right() + 1 - c, B = outer.bottom() + 1 - c;

    // Corners.
    painter.drawImage(QRect(L, T, c, c), _tile, QRect(0, 0, c, c));
    painter.drawImage(QRect(R, T, c, c), _tile, QRect(s - c, 0, c, c));
    painter.drawImage(QRect(L, B, c, c), _tile, QRect(0, s - c, c, c));
    painter.drawImage(QRect(R, B, c, c), _tile, QRect(s - c, s - c, c, c));
    // Edges, stretched from the tile's middle row and column.
    const int mid = s / 2;
    if (midW > 0) {
        painter.drawImage(QRect(L + c, T, midW, c), _tile, QRect(mid, 0, 1, c));
        painter.drawImage(QRect(L + c, B, midW, c), _tile, QRect(mid, s - c, 1, c));
    }
    if (midH > 0) {
        painter.drawImage(QRect(L, T + c, c, midH), _tile, QRect(0, mid, c, 1));
        painter.drawImage(QRect(R, T + c, c, midH), _tile, QRect(s - c, mid, c, 1));
    }
    // The tile's centre is at full strength, so one flat colour stands in for the stretched
    // middle.
    if (midW > 0 && midH > 0) painter.fillRect(QRect(L + c, T + c, midW, midH), _tile.pixelColor(mid, mid));
}

} // namespace qm
