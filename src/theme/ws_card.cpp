/*
 * A translucent widget that paints a soft shadow, then a rounded card in the 95 % white surface
 * colour, inside margins kept free for that shadow.
 */
#include "theme/ws_card.h"

#include "theme/workstation_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace qm {
namespace {

constexpr qreal kRadius = 15;

} // namespace

// Black at 41/255 alpha, about 16 %, with a blur of 24, pushed 8 px down, and rounded like the
// card.
WsCard::WsCard(QWidget *parent) : QWidget(parent), _shadow(QColor(0, 0, 0, 41), 24, QPoint(0, 8), kRadius)
{
    // The area outside the card stays transparent, so the shadow lies over whatever is behind the
    // widget.
    setAttribute(Qt::WA_TranslucentBackground);
}

QMargins WsCard::shadowRoom()
{
    // The bottom margin is the largest because the shadow is pushed 8 px down.
    return {6, 3, 6, 12};
}

QRect WsCard::cardRect() const
{
    return rect().marginsRemoved(shadowRoom());
}

void WsCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    _shadow.paint(painter, cardRect());
    QPainterPath path;
    path.addRoundedRect(QRectF(cardRect()), kRadius, kRadius);
    painter.fillPath(path, ws::cardSurface());
}

} // namespace qm
