/*
 * A hand-painted button: a rounded rectangle filled with its tone's gradient, an optional outline,
 * a fading ripple from the press point, a focus ring, then an optional icon and an elided label
 * centred together. A click calls the stored function; without one, presses are ignored and passed
 * on to the parent. Size hints come from font metrics, padding and the icon. Compact mode shrinks
 * both font and padding, and changeEvent pins the font to labelFont.
 */
#include "theme/ws_action_button.h"

#include <cmath>

#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace qm {
namespace {

constexpr int kIconSize = 16;
constexpr int kIconGap = 6;
constexpr qreal kRadius = 8;

// border marks the ghost tone, which draws an outline and uses dark ripple ink and a
// primary-coloured focus ring.
struct ToneColors {
    QColor from;
    QColor to;
    QColor text;
    bool border;
};

ToneColors colorsOf(WsActionTone tone)
{
    switch (tone) {
    case WsActionTone::blue: return {QColor(0x21, 0x96, 0xF3), QColor(0x19, 0x76, 0xD2), Qt::white, false};
    case WsActionTone::green: return {QColor(0x4C, 0xAF, 0x50), QColor(0x45, 0xA0, 0x49), Qt::white, false};
    case WsActionTone::orange: return {QColor(0xFF, 0x98, 0x00), QColor(0xF5, 0x7C, 0x00), Qt::white, false};
    case WsActionTone::red: return {QColor(0xF4, 0x43, 0x36), QColor(0xD3, 0x2F, 0x2F), Qt::white, false};
    case WsActionTone::ghost: return {Qt::white, QColor(0xF1, 0xF3, 0xF5), QColor(ws::text), true};
    case WsActionTone::tonal: return {QColor(0xE3, 0xF2, 0xFD), QColor(0xD0, 0xE8, 0xFC), QColor(ws::primaryDark), false};
    }
    // Reached only for a value outside the named tones.
    return {Qt::white, Qt::white, QColor(ws::text), true};
}

} // namespace

WsActionButton::WsActionButton(const QString &label, WsActionTone tone, QWidget *parent)
    : QAbstractButton(parent), _tone(tone)
{
    setText(label);
    // The font comes from the compact flag; changeEvent puts it back if a style or parent changes
    // it later.
    applyFont();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    // The ripple runs from 0 to 1 over 350 ms; paintEvent reads the current value as growth and
    // fading.
    _rippleAnimation.setDuration(350);
    _rippleAnimation.setStartValue(0.0);
    _rippleAnimation.setEndValue(1.0);
    connect(&_rippleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _ripple = v.toReal();
        update();
    });
    // Resetting to 0 stops paintEvent from drawing the ripple.
    connect(&_rippleAnimation, &QVariantAnimation::finished, this, [this] {
        _ripple = 0;
        update();
    });
    // With no action stored, a click does nothing here.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_action) _action();
    });
}

void WsActionButton::setAction(std::function<void()> action)
{
    _action = std::move(action);
    setCursor(_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void WsActionButton::setTone(WsActionTone tone)
{
    _tone = tone;
    update();
}

void WsActionButton::setIconName(const QString &name)
{
    _iconName = name;
    // An icon adds its size and gap to the width hint, so the layout must ask again.
    updateGeometry();
    update();
}

void WsActionButton::setCompact(bool compact)
{
    _compact = compact;
    applyFont();
    updateGeometry();
    update();
}

QColor WsActionButton::textColor() const
{
    return colorsOf(_tone).text;
}

QMargins WsActionButton::padding() const
{
    // Normal buttons get 14 px of padding at the sides and 10 px above and below; compact buttons
    // get 10 px and 8 px.
    return _compact ? QMargins(10, 8, 10, 8) : QMargins(14, 10, 14, 10);
}

QFont WsActionButton::labelFont() const
{
    return wsFont(_compact ? 12.5 : 13.5, QFont::Bold);
}

void WsActionButton::applyFont()
{
    setFont(labelFont());
}

QSize WsActionButton::sizeHint() const
{
    const QFontMetrics fm(font());
    const QMargins pad = padding();
    // Rounded up: eliding compares the exact width, and a width rounded down cuts the label.
    int w = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    if (!_iconName.isEmpty()) w += kIconSize + kIconGap;
    // The content height is the taller of the font line and the 16 px icon; a font height of 18
    // gives a hint of 18 + 20 = 38 px.
    const int h = std::max(fm.height(), _iconName.isEmpty() ? 0 : kIconSize);
    return {w + pad.left() + pad.right(), h + pad.top() + pad.bottom()};
}

QSize WsActionButton::minimumSizeHint() const
{
    // Shrinks to an elided label when a row runs out of space.
    const QFontMetrics fm(font());
    const QMargins pad = padding();
    // The narrowest useful width is an ellipsis plus padding and icon, capped at sizeHint so a
    // very short label never asks for more than its full width.
    int w = fm.horizontalAdvance(QStringLiteral("…")) + pad.left() + pad.right();
    if (!_iconName.isEmpty()) w += kIconSize + kIconGap;
    return {std::min(w, sizeHint().width()), sizeHint().height()};
}

void WsActionButton::mousePressEvent(QMouseEvent *event)
{
    // Ignoring the event lets it reach the parent and skips the pressed state, so no clicked
    // signal follows and no ripple starts.
    if (!_action) {
        event->ignore();
        return;
    }
    _rippleCenter = event->position();
    // Stopping first restarts the ripple from 0 when presses come quickly.
    _rippleAnimation.stop();
    _rippleAnimation.start();
    QAbstractButton::mousePressEvent(event);
}

void WsActionButton::changeEvent(QEvent *event)
{
    // The comparison ends the loop: applyFont's own FontChange arrives with a matching font and is
    // not handled again.
    if (event->type() == QEvent::FontChange && font() != labelFont()) applyFont();
    QAbstractButton::changeEvent(event);
}

void WsActionButton::paintEvent(QPaintEvent *)
{
    const ToneColors c = colorsOf(_tone);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Faded, so an unavailable action reads as such.
    if (!isEnabled()) painter.setOpacity(0.45);

    // The half-pixel inset puts the 1 px outline on pixel centres, so it draws crisp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);

    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, c.from);
    gradient.setColorAt(1, c.to);
    painter.fillPath(shape, gradient);
    if (c.border) {
        painter.setPen(QPen(QColor(ws::outline), 1));
        painter.drawPath(shape);
    }

    if (_ripple > 0) {
        painter.save();
        painter.setClipPath(shape);
        // The diagonal is the farthest any corner can be from a press, so by the end the circle
        // covers the button; a 120 x 40 button gives about 126.
        const qreal reach = std::hypot(width(), height());
        QColor ink = c.border ? QColor(44, 62, 80) : QColor(255, 255, 255);
        // The ink fades from 22 % alpha to nothing as the circle grows.
        ink.setAlphaF(0.22 * (1.0 - _ripple));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(_rippleCenter, reach * _ripple, reach * _ripple);
        painter.restore();
    }
    if (hasFocus()) {
        painter.setPen(QPen(c.border ? QColor(ws::primary) : QColor(255, 255, 255, 180), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), kRadius - 2, kRadius - 2);
    }

    const QMargins pad = padding();
    const QRect inner = rect().marginsRemoved(pad);
    const QFontMetrics fm(font());
    const int iconSpace = _iconName.isEmpty() ? 0 : kIconSize + kIconGap;
    // The label is elided to the width left after the icon, never less than 0.
    const QString label = fm.elidedText(text(), Qt::ElideRight, std::max(0, inner.width() - iconSpace));
    const int contentWidth = iconSpace + fm.horizontalAdvance(label);
    // Content narrower than the inner area is centred; wider content starts at the left edge.
    int x = inner.left() + std::max(0, (inner.width() - contentWidth) / 2);
    if (!_iconName.isEmpty()) {
        const QPixmap icon = wsIconPixmap(_iconName, kIconSize, c.text, devicePixelRatioF());
        painter.drawPixmap(x, inner.center().y() - kIconSize / 2 + 1, icon);
        x += iconSpace;
    }
    painter.setPen(c.text);
    // The text box runs from the current x to the inner area's right edge, so the label follows
    // the icon.
    painter.drawText(QRect(x, inner.top(), inner.right() - x + 1, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     label);
}

} // namespace qm
