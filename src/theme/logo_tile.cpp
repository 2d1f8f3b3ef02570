/*
 * Paints a fixed square tile: a rounded square filled with the backdrop's diagonal gradient, and a
 * white icon centred on it at the screen's pixel ratio.
 */
#include "theme/logo_tile.h"

#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qm {

LogoTile::LogoTile(int size, QWidget *parent) : QWidget(parent)
{
    setFixedSize(size, size);
}

void LogoTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(ws::backdropStart));
    gradient.setColorAt(1, QColor(ws::backdropEnd));
    QPainterPath path;
    // The corner radius is a quarter of the side: a 48 px tile gets 12 px corners.
    path.addRoundedRect(QRectF(rect()), width() / 4.0, width() / 4.0);
    painter.fillPath(path, gradient);
    // The icon takes 7/12 of the side: 48 gives 28 px, drawn 10 px in from each edge.
    const int icon = width() * 7 / 12;
    painter.drawPixmap((width() - icon) / 2, (height() - icon) / 2,
                       wsIconPixmap(QStringLiteral("storefront_filled"), icon, Qt::white, devicePixelRatioF()));
}

} // namespace qm
