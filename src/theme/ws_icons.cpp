/*
 * Renders bundled SVG icons into pixmaps tinted one colour and caches them in QPixmapCache by
 * name, device-pixel size and colour. wsIcon collects several sizes into a QIcon, and
 * wsSpinnerPixmap draws an open arc turned by a given angle for animation.
 */
#include "theme/ws_icons.h"

#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace qm {

QPixmap wsIconPixmap(const QString &name, int size, QColor color, qreal devicePixelRatio)
{
    // The size is in device pixels: 16 px at a ratio of 1.5 renders 24 px.
    const int px = qRound(size * devicePixelRatio);
    const QString cacheKey = QStringLiteral("wsicon:%1:%2:%3").arg(name).arg(px).arg(color.rgba());
    QPixmap cached;
    // The key uses the device-pixel size, so one logical size at different ratios gives separate
    // entries.
    if (QPixmapCache::find(cacheKey, &cached)) return cached;

    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, px, px));
        // Keep the glyph's shape, replace its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn keeps the rendered alpha and replaces every colour with the one given.
        painter.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // With the ratio set, the pixmap draws at its logical size.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
}

QIcon wsIcon(const QString &name, QColor color)
{
    QIcon icon;
    // Five sizes let the icon pick the closest pixmap for each place it is shown.
    for (int size : {16, 20, 24, 32, 48}) icon.addPixmap(wsIconPixmap(name, size, color));
    return icon;
}

QPixmap wsSpinnerPixmap(int size, qreal angle, QColor color, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max<qreal>(1.5, size / 8.0);
    painter.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    // Insetting by the stroke width keeps the thick line and its round caps inside the pixmap.
    const QRectF arc = QRectF(0, 0, size, size).adjusted(stroke, stroke, -stroke, -stroke);
    // Qt counts angles in sixteenths of a degree and positive as counter-clockwise, so a growing
    // angle turns the 270° arc clockwise and leaves a quarter gap.
    painter.drawArc(arc, int(-angle * 16), 270 * 16);
    return pixmap;
}

} // namespace qm
