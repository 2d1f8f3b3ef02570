#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

class QPainter;

namespace qm {

// Paints a blurred drop shadow of a rounded rectangle, the way cards float over the backdrop.
// The shadow is one small blurred tile, stretched in nine slices to any size, so painting a
// large card costs no more than a small one.
class SoftShadow {
public:
    SoftShadow(QColor color, int blurRadius, QPoint offset, qreal cornerRadius);

    void paint(QPainter &painter, const QRect &cardRect);

private:
    int _blur;
    QPoint _offset;
    QImage _tile;
    int _corner;
};

} // namespace qm
