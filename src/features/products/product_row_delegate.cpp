/*
 * Paints product rows a fixed 76 px tall and turns left clicks on them into a part-aware signal.
 * partRect is the single source of geometry for the tick box, open mark and delete mark, so paint
 * and editorEvent always agree on where each part sits. Everything a row shows comes from the
 * model's roles: the check state picks the selected look, the thumbnail state chooses between a
 * cropped picture and a round status badge, and three text roles fill the column between the
 * thumbnail and the open mark.
 */
#include "features/products/product_row_delegate.h"

#include "features/products/product_list_model.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qm {

namespace {

// Every row gets this height whatever its content; the thumbnail and the text stack (10 + 22 + 2 +
// 18 + 2 + 16 = 70 px) fit inside it.
constexpr int kRowHeight = 76;

} // namespace

// Changing a rectangle here moves both the drawn mark and its click area. Example: for a row at x
// 0 with width 400, right() is 399, so open spans x 323–354, remove spans 359–390 and the tick
// spans 12–31, all centred vertically.
QRect ProductRowDelegate::partRect(const QRect &row, Part part)
{
    const int middle = row.center().y();
    switch (part) {
    case Part::tick: return QRect(row.left() + 12, middle - 10, 20, 20);
    case Part::open: return QRect(row.right() - 76, middle - 16, 32, 32);
    case Part::remove: return QRect(row.right() - 40, middle - 16, 32, 32);
    // The plain row part has no rectangle of its own and falls through to the whole row.
    case Part::row: break;
    }
    return row;
}

QSize ProductRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

void ProductRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    // "Selected" here is the model's check state, not the view's selection, so the tick and tint
    // follow the cross-page selection.
    const bool selected = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    if (selected) painter->fillRect(row, QColor(33, 150, 243, 22));
    painter->setPen(QColor(ws::outline));
    painter->drawLine(row.bottomLeft(), row.bottomRight());

    // Tick box.
    const QRectF tick = partRect(row, Part::tick).adjusted(1, 1, -1, -1);
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(ws::primary));
        painter->drawRoundedRect(tick, 3, 3);
        painter->setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The check-mark points are offsets from the tick's top-left, sized for the 18 px box left
        // after the 1 px inset on each side.
        painter->drawPolyline(QPolygonF({tick.topLeft() + QPointF(4, 9.5), tick.topLeft() + QPointF(7.5, 13),
                                         tick.topLeft() + QPointF(14, 5.5)}));
    } else {
        painter->setPen(QPen(QColor(0xFF9E9E9E), 1.6));
        painter->setBrush(Qt::white);
        painter->drawRoundedRect(tick, 3, 3);
    }

    // Thumbnail, a plain square while it loads, or the status badge.
    const int side = ProductListModel::thumbnailSide;
    // The thumbnail starts 44 px in, 12 px after the tick box ends at 32, and is centred on the
    // row.
    const QRect thumb(row.left() + 44, row.center().y() - side / 2, side, side);
    const auto thumbState =
        ProductListModel::ThumbnailState(index.data(ProductListModel::ThumbnailStateRole).toInt());
    if (thumbState != ProductListModel::ThumbnailState::badge) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(thumb), 8, 8);
        // The rounded clip shapes both the picture and the grey placeholder; it is switched off
        // again before the texts so they are not cut to the thumbnail.
        painter->setClipPath(clip);
        const QImage picture = index.data(ProductListModel::ThumbnailRole).value<QImage>();
        if (picture.isNull()) {
            painter->fillRect(thumb, QColor(0xE9ECEF));
        } else {
            // Cover: the middle square of the picture.
            const int edge = std::min(picture.width(), picture.height());
            // Example: a 300×200 picture gives edge 200 and source rectangle (50, 0, 200, 200),
            // which is then scaled into the side-by-side square.
            const QRect middle((picture.width() - edge) / 2, (picture.height() - edge) / 2, edge, edge);
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(thumb, picture, middle);
        }
        painter->setClipping(false);
    } else {
        const QColor status = index.data(ProductListModel::StatusColorRole).value<QColor>();
        QColor tint = status;
        tint.setAlphaF(0.2);
        painter->setPen(Qt::NoPen);
        painter->setBrush(tint);
        painter->drawEllipse(thumb);
        // The 20 px icon is drawn at the centre minus 10 px on each axis, so it sits in the middle
        // of the badge.
        const QPixmap icon = wsIconPixmap(QStringLiteral("inventory_2_outlined"), 20, status, painter->device()->devicePixelRatioF());
        painter->drawPixmap(thumb.center() - QPoint(10, 10), icon);
    }

    // Texts.
    const int left = thumb.right() + 14;
    // The text column stops 10 px before the open mark, so long titles are elided rather than
    // drawn under the marks.
    const int right = partRect(row, Part::open).left() - 10;
    const QRect titleBox(left, row.top() + 10, right - left, 22);
    painter->setPen(QColor(ws::text));
    painter->setFont(wsFont(15, QFont::DemiBold));
    painter->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, titleBox.width()));
    painter->setFont(wsFont(13));
    const QRect statusBox(left, titleBox.bottom() + 2, right - left, 18);
    painter->drawText(statusBox, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(ProductListModel::StatusLineRole).toString(),
                                                        Qt::ElideRight, statusBox.width()));
    painter->setFont(wsFont(12));
    painter->setPen(QColor(ws::textSecondary));
    const QRect metaBox(left, statusBox.bottom() + 2, right - left, 16);
    painter->drawText(metaBox, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(ProductListModel::MetaLineRole).toString(),
                                                        Qt::ElideRight, metaBox.width()));

    // Open and delete marks.
    const qreal dpr = painter->device()->devicePixelRatioF();
    const QRect open = partRect(row, Part::open);
    const QRect remove = partRect(row, Part::remove);
    painter->drawPixmap(open.center() - QPoint(11, 11), wsIconPixmap(QStringLiteral("open_in_new_outlined"), 22, QColor(ws::primaryDark), dpr));
    painter->drawPixmap(remove.center() - QPoint(11, 11), wsIconPixmap(QStringLiteral("delete_outlined"), 22, QColor(ws::error), dpr));
    painter->restore();
}

bool ProductRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    // Event positions are in the same viewport coordinates as option.rect, so partRect can be
    // tested directly.
    const QPoint at = mouse->position().toPoint();
    Part part = Part::row;
    // The three rectangles do not overlap, so at most one candidate matches; a click elsewhere
    // stays Part::row.
    for (const Part candidate : {Part::tick, Part::open, Part::remove}) {
        if (partRect(option.rect, candidate).contains(at)) part = candidate;
    }
    Q_EMIT clicked(index, part);
    // Every left release inside a row is reported as handled, including plain row clicks, so the
    // clicked signal is the only reaction to it.
    return true;
}

} // namespace qm
