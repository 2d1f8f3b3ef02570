/*
 * Draws Code 128 labels with QPainter. paintBarcode scales the rectangles from code128Bars, which
 * are fractions of the bar area, into a target rectangle and prints the value underneath.
 * BarcodePreviewCard shows one label centred in a rounded white card whose size comes from a
 * BarcodeLook. BarcodeBatchList paints many compact cards in equal-height rows, each with a
 * painted Download button. It works out every row and button rectangle from the row index, so it
 * makes no child widgets. The hovered row and the enabled flag set the button fill and the cursor,
 * and a left-button release on a button emits downloadRequested with that row's value.
 */
#include "features/barcode/barcode_preview.h"

#include "core/code128.h"
#include "theme/workstation_theme.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace qm {

namespace {

constexpr int kCardPadding = 12;
constexpr int kRowGap = 8;
constexpr int kButtonWidth = 120;
constexpr int kButtonHeight = 36;

qreal textHeight(const BarcodeLook &look)
{
    // The height is measured in the theme font at the look's point size, which is truncated to
    // int, so the compact look uses 11 points.
    return QFontMetricsF(wsFont(int(look.textPoints))).height();
}

QSize cardSize(const BarcodeLook &look)
{
    // The card is the bar size plus the gap plus the text height, with kCardPadding on every side.
    // For the compact look the width is 220 + 2 * 12 = 244 and the height is int(48 + 8 + text
    // height) + 24.
    return QSize(int(look.bars.width()) + 2 * kCardPadding,
                 int(look.bars.height() + look.spacing + textHeight(look)) + 2 * kCardPadding);
}

void paintCardFrame(QPainter &painter, const QRectF &card)
{
    QPainterPath frame;
    // The half-pixel inset puts the 1 px stroke on pixel centres, so the border is drawn crisply
    // and stays inside the card.
    frame.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(frame, Qt::white);
    painter.setPen(QPen(QColor(0xFFDEE2E6), 1));
    painter.drawPath(frame);
}

// The bars and text of one card centred in `card`.
void paintCardContent(QPainter &painter, const QString &value, const QRectF &card, const BarcodeLook &look)
{
    const QSizeF content(look.bars.width(), look.bars.height() + look.spacing + textHeight(look));
    // The whole block of bars, gap and text is centred in the card, and the origin is the top-left
    // corner of the bars within that block.
    const QPointF origin(card.center().x() - content.width() / 2, card.center().y() - content.height() / 2);
    paintBarcode(painter, value, QRectF(origin, look.bars), look);
}

} // namespace

void paintBarcode(QPainter &painter, const QString &value, const QRectF &bars, const BarcodeLook &look)
{
    QList<QRectF> rects;
    // If the value cannot be encoded, the function returns before touching the painter, so neither
    // bars nor text are drawn.
    try {
        rects = code128Bars(value);
    } catch (...) {
        return;
    }
    // Saving and restoring the painter hands the caller back its own pen, brush and font.
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (const QRectF &rect : rects) {
        // Each fraction is mapped into `bars`: for example, x = 0.5 in a 220-wide area starting at
        // 10 lands at 10 + 110 = 120.
        painter.drawRect(QRectF(bars.left() + rect.x() * bars.width(), bars.top() + rect.y() * bars.height(),
                                rect.width() * bars.width(), rect.height() * bars.height()));
    }
    painter.setPen(Qt::black);
    painter.setFont(wsFont(int(look.textPoints)));
    // The text box is centred on the bars but 80 px wider, and it starts `spacing` below their
    // bottom edge.
    const QRectF text(bars.left() - 40, bars.bottom() + look.spacing, bars.width() + 80, textHeight(look));
    painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop, value);
    painter.restore();
}

// ---- BarcodePreviewCard ----------------------------------------------------------------------------

BarcodePreviewCard::BarcodePreviewCard(const QString &value, BarcodeLook look, QWidget *parent)
    : QFrame(parent), _value(value), _look(look)
{
    setObjectName(QStringLiteral("barcodePreview"));
    // The Fixed vertical policy makes layouts use the sizeHint height as is.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize BarcodePreviewCard::sizeHint() const
{
    return cardSize(_look);
}

void BarcodePreviewCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The frame fills the whole widget while the content stays centred, so a wider widget widens
    // only the frame.
    const QRectF card(0, 0, width(), height());
    paintCardFrame(painter, card);
    paintCardContent(painter, _value, card, _look);
}

// ---- BarcodeBatchList ------------------------------------------------------------------------------

BarcodeBatchList::BarcodeBatchList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("barcodeBatchList"));
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // With height-for-width on, layouts ask heightForWidth for the height, which grows with the
    // row count.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void BarcodeBatchList::setValues(const QStringList &values)
{
    _values = values;
    // The old hover index may not exist in the new list, so hover is cleared.
    _hovered = -1;
    // updateGeometry makes the layout ask again for the height of the new row count.
    updateGeometry();
    update();
}

void BarcodeBatchList::setButtonText(const QString &text)
{
    _buttonText = text;
    update();
}

void BarcodeBatchList::setActionsEnabled(bool enabled)
{
    _enabled = enabled;
    update();
}

QRect BarcodeBatchList::rowRect(int row) const
{
    const int height = cardSize(BarcodeLook::compact()).height();
    // Rows span the full width at the compact card height, with kRowGap between them. Row 2, for
    // example, starts at y = 2 * (height + 8).
    return QRect(0, row * (height + kRowGap), width(), height);
}

QRect BarcodeBatchList::buttonRect(int row) const
{
    const QRect rowArea = rowRect(row);
    // The button sits right-aligned and vertically centred in the row. The + 1 is needed because
    // QRect::right() is left + width - 1.
    return QRect(rowArea.right() - kButtonWidth + 1, rowArea.center().y() - kButtonHeight / 2, kButtonWidth, kButtonHeight);
}

int BarcodeBatchList::heightForWidth(int) const
{
    const int height = cardSize(BarcodeLook::compact()).height();
    // n rows have n - 1 gaps, and an empty list has height 0. The width argument does not change
    // the result.
    return _values.isEmpty() ? 0 : int(_values.size()) * (height + kRowGap) - kRowGap;
}

QSize BarcodeBatchList::sizeHint() const
{
    // The extra 12 matches the gap that paintEvent leaves between the card and the button.
    return QSize(cardSize(BarcodeLook::compact()).width() + kButtonWidth + 12, heightForWidth(width()));
}

int BarcodeBatchList::rowAt(const QPoint &point) const
{
    const int height = cardSize(BarcodeLook::compact()).height();
    // Integer division gives a candidate row. A point in the gap below a row, or at a small
    // negative y that truncates to 0, fails the rowRect check and yields -1.
    const int row = point.y() / (height + kRowGap);
    return row >= 0 && row < _values.size() && rowRect(row).contains(point) ? row : -1;
}

void BarcodeBatchList::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int height = cardSize(BarcodeLook::compact()).height();
    // Only rows that meet the dirty rectangle are painted. With an empty list, last is -1 and the
    // loop does not run.
    const int first = std::max(0, event->rect().top() / (height + kRowGap));
    const int last = std::min(int(_values.size()) - 1, event->rect().bottom() / (height + kRowGap));
    const QFont buttonFont = wsFont(14, QFont::DemiBold);
    for (int row = first; row <= last; ++row) {
        const QRect rowArea = rowRect(row);
        const QRect button = buttonRect(row);
        // The card takes the row width to the left of the button, less a 12 px gap.
        const QRectF card(rowArea.left(), rowArea.top(), button.left() - 12 - rowArea.left(), rowArea.height());
        paintCardFrame(painter, card);
        paintCardContent(painter, _values.at(row), card, BarcodeLook::compact());
        // An outlined button.
        QPainterPath outline;
        outline.addRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // _hovered tracks only the row, so the live cursor position decides whether the pointer is
        // on the button itself.
        const bool hot = _enabled && row == _hovered && button.contains(mapFromGlobal(QCursor::pos()));
        painter.fillPath(outline, hot ? QColor(0xFFE3F2FD) : QColor(Qt::white));
        const QColor ink = _enabled ? QColor(ws::primaryDark) : QColor(0xFFADB5BD);
        painter.setPen(QPen(ink, 1));
        painter.drawPath(outline);
        painter.setFont(buttonFont);
        painter.drawText(button, Qt::AlignCenter, _buttonText);
    }
}

void BarcodeBatchList::mouseMoveEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    const bool onButton = row >= 0 && buttonRect(row).contains(event->position().toPoint());
    setCursor(onButton && _enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (row != _hovered) {
        // The previously hovered row is repainted so its highlight clears.
        if (_hovered >= 0) update(rowRect(_hovered));
        _hovered = row;
    }
    // Highlighting depends on the exact pointer position inside the row, so the current button is
    // repainted on every move.
    if (row >= 0) update(buttonRect(row));
}

void BarcodeBatchList::leaveEvent(QEvent *)
{
    // Leaving the widget repaints the last hovered row so no highlight is left behind.
    if (_hovered >= 0) update(rowRect(_hovered));
    _hovered = -1;
}

void BarcodeBatchList::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left-button release while enabled counts. The press position is not checked, so
    // releasing over a button is enough.
    if (!_enabled || event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    const int row = rowAt(at);
    if (row >= 0 && buttonRect(row).contains(at)) Q_EMIT downloadRequested(_values.at(row));
}

} // namespace qm
