#include "theme/soft_shadow.h"

#include <QPainter>
#include <QPainterPath>

#include <vector>

namespace qm {
namespace {

// One box-blur pass over an 8-bit alpha image, horizontally then vertically.
void boxBlur(QImage &img, int r)
{
    if (r < 1) return;
    const int w = img.width();
    const int h = img.height();
    std::vector<int> line(std::max(w, h));
    const int window = 2 * r + 1;
    for (int y = 0; y < h; ++y) {
        uchar *row = img.scanLine(y);
        int sum = 0;
        for (int i = -r; i <= r; ++i) sum += row[std::clamp(i, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            line[x] = sum / window;
            sum += row[std::clamp(x + r + 1, 0, w - 1)] - row[std::clamp(x - r, 0, w - 1)];
        }
        for (int x = 0; x < w; ++x) row[x] = uchar(line[x]);
    }
    for (int x = 0; x < w; ++x) {
        int sum = 0;
        for (int i = -r; i <= r; ++i) sum += img.scanLine(std::clamp(i, 0, h - 1))[x];
        for (int y = 0; y < h; ++y) {
            line[y] = sum / window;
            sum += img.scanLine(std::clamp(y + r + 1, 0, h - 1))[x] - img.scanLine(std::clamp(y - r, 0, h - 1))[x];
        }
        for (int y = 0; y < h; ++y) img.scanLine(y)[x] = uchar(line[y]);
    }
}

} // namespace

SoftShadow::SoftShadow(QColor color, int blurRadius, QPoint offset, qreal cornerRadius)
    : _color(color), _blur(blurRadius), _offset(offset), _radius(cornerRadius)
{
}

void SoftShadow::paint(QPainter &painter, const QRect &cardRect)
{
    if (cardRect.isEmpty()) return;
    const int pad = _blur;
    const QSize size = cardRect.size() + QSize(2 * pad, 2 * pad);
    if (size != _cachedSize) {
        QImage mask(size, QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(pad, pad, cardRect.width(), cardRect.height()), _radius, _radius);
            p.fillPath(path, Qt::black);
        }
        // Three box passes approximate a gaussian of the given radius.
        const int r = std::max(1, _blur / 3);
        for (int i = 0; i < 3; ++i) boxBlur(mask, r);
        QImage tinted(size, QImage::Format_ARGB32_Premultiplied);
        tinted.fill(_color);
        {
            QPainter p(&tinted);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.drawImage(0, 0, mask);
        }
        _cached = tinted;
        _cachedSize = size;
    }
    painter.drawImage(cardRect.topLeft() + _offset - QPoint(pad, pad), _cached);
}

} // namespace qm
