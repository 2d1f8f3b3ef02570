/*
 * Paints one line of text cut with an ellipsis to fit the contents width. sizeHint asks for the
 * full text width so a layout gives that room when it can, while minimumSizeHint asks only for an
 * ellipsis so the label can shrink. The measured width is cached and cleared whenever the text or
 * the font changes.
 */
#include "theme/elided_label.h"

#include "theme/workstation_theme.h"

#include <QEvent>
#include <QPainter>

namespace qm {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QFrame(parent), _text(text), _color(ws::text)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == _text) return;
    _text = text;
    // The cached width belongs to the old text; -1 makes the next sizeHint measure again.
    _textWidth = -1;
    updateGeometry();
    update();
}

void ElidedLabel::setTextColor(const QColor &color)
{
    _color = color;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    _alignment = alignment;
    update();
}

QString ElidedLabel::displayedText() const
{
    return fontMetrics().elidedText(_text, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    if (_textWidth < 0) _textWidth = fm.horizontalAdvance(_text);
    // Two pixels are added beyond the measured text width.
    return {_textWidth + 2, fm.height()};
}

void ElidedLabel::changeEvent(QEvent *event)
{
    // A new font changes the measurement, so the cache is cleared and the layout asked again.
    if (event->type() == QEvent::FontChange) {
        _textWidth = -1;
        updateGeometry();
    }
    QFrame::changeEvent(event);
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    return {fm.horizontalAdvance(QStringLiteral("…")) + 2, fm.height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(_color);
    painter.drawText(contentsRect(), int(_alignment), displayedText());
}

} // namespace qm
