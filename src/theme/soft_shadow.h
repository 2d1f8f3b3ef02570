#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>

class QPainter;

namespace qm {

// Paints a blurred drop shadow of a rounded rectangle, the way cards float over the backdrop.
// The blurred image is cached for the last size asked for.
class SoftShadow {
public:
    SoftShadow(QColor color, int blurRadius, QPoint offset, qreal cornerRadius);

    void paint(QPainter &painter, const QRect &cardRect);

private:
    QColor _color;
    int _blur;
    QPoint _offset;
    qreal _radius;
    QSize _cachedSize;
    QImage _cached;
};

} // namespace qm
