/*
 * Paints a round status light with an optional fading halo, and can tie it to the scale service.
 * Its fixed size is the diameter plus a glow margin on each side. followScale reads the service
 * once and again on each change, so the colour tracks whether the scale is open.
 */
#include "features/shell/scale_lamp.h"

#include "providers/app_providers.h"
#include "theme/workstation_theme.h"

#include <QPainter>
#include <QRadialGradient>

namespace qm {

ScaleLamp::ScaleLamp(int diameter, bool glow, QWidget *parent) : QWidget(parent), _diameter(diameter), _glow(glow)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

int ScaleLamp::glowRoom() const
{
    // The margin is half the diameter plus 2, and at least 4. A diameter of 10 gives 7, so the
    // widget is 10 + 14 = 24 px square.
    return _glow ? std::max(4, _diameter / 2 + 2) : 0;
}

QSize ScaleLamp::sizeHint() const
{
    const int side = _diameter + 2 * glowRoom();
    return {side, side};
}

QColor ScaleLamp::color() const
{
    return QColor(_lit ? ws::success : ws::error);
}

void ScaleLamp::setLit(bool lit)
{
    if (_lit == lit) return;
    _lit = lit;
    update();
}

void ScaleLamp::followScale(AppRegistry &registry)
{
    // The registry is captured by reference, so it has to outlive this lamp's listener.
    const auto sync = [this, &registry] { setLit(registry.read(scaleServiceProvider)->isOpen()); };
    sync();
    registry.listen(scaleServiceProvider, this, sync);
}

void ScaleLamp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const QColor base = color();
    if (_glow) {
        // The halo fades from the lamp's edge to transparent.
        const qreal outer = _diameter / 2.0 + glowRoom();
        QRadialGradient halo(centre, outer);
        QColor inner = base;
        inner.setAlpha(110);
        QColor clear = base;
        clear.setAlpha(0);
        // The fade starts at the lamp's edge. For a diameter of 10, outer is 12 and the stop is
        // 5/12 ≈ 0.42. Inside that, the solid lamp covers the halo.
        halo.setColorAt(_diameter / 2.0 / outer, inner);
        halo.setColorAt(1, clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(halo);
        painter.drawEllipse(centre, outer, outer);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(base);
    painter.drawEllipse(centre, _diameter / 2.0, _diameter / 2.0);
}

} // namespace qm
