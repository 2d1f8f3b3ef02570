/*
 * Draws and drives a labelled tick box whose state belongs to the caller. present stores the state
 * to show and a change callback. A left click inside the widget, or Space, only calls that
 * callback with the opposite state, so the picture stays the same until the caller presents again.
 * The box image is a pixmap built on each present at the widget's device pixel ratio, and
 * paintEvent draws the focus ring on top. With an empty callback the box is drawn in another
 * colour, shows an arrow cursor and ignores Space.
 */
#include "features/common/tick_box.h"

#include "theme/workstation_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace qm {

namespace {

// The 18-pixel tick box: filled with a white tick when on, an empty outline when off.
QPixmap tickPixmap(bool checked, bool changeable, qreal dpr)
{
    // The pixmap is sized in device pixels and then given the ratio, so at a ratio of 2 it holds
    // 36×36 pixels but lays out as 18×18.
    QPixmap pixmap(QSize(18, 18) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Boxes without a change action use a fixed colour instead of ws::primary, so fixed boxes look
    // different from changeable ones.
    const QColor accent = changeable ? QColor(ws::primary) : QColor(0xFF78909C);
    const QRectF box(1, 1, 16, 16);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(box, 3, 3);
        QPen tick(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        painter.drawPolyline(QPolygonF({QPointF(4.5, 9.2), QPointF(7.6, 12.2), QPointF(13.5, 5.8)}));
    } else {
        painter.setPen(QPen(QColor(0xFF9E9E9E), 1.6));
        painter.setBrush(Qt::white);
        // Pulling the outline in by half a pixel keeps the 1.6-pixel pen inside the box that the
        // ticked state fills.
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    return pixmap;
}

} // namespace

TickBox::TickBox(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    // Room for the focus ring around the box and its label.
    layout->setContentsMargins(3, 2, 5, 2);
    layout->setSpacing(5);
    _box = new QLabel(this);
    _box->setFixedSize(18, 18);
    _label = new QLabel(this);
    _label->setFont(wsFont(13));
    _label->setTextFormat(Qt::RichText);
    layout->addWidget(_box);
    layout->addWidget(_label);
    setCursor(Qt::PointingHandCursor);
}

void TickBox::present(const QString &label, bool checked, bool required, std::function<void(bool)> onChange)
{
    _checked = checked;
    _onChange = std::move(onChange);
    // The label shows rich text, so the text is escaped. The raw text is also stored so that
    // label() returns it without the star markup.
    QString html = label.toHtmlEscaped();
    if (required) html += QStringLiteral("<span style=\"color:#F44336\"> *</span>");
    _label->setText(html);
    _label->setProperty("plainText", label);
    _box->setPixmap(tickPixmap(checked, bool(_onChange), devicePixelRatioF()));
    setCursor(_onChange ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QString TickBox::label() const
{
    return _label->property("plainText").toString();
}

void TickBox::toggle()
{
    // This only asks the owner. _checked is left unchanged, so the box keeps its look until
    // present is called again.
    if (_onChange) _onChange(!_checked);
}

void TickBox::mouseReleaseEvent(QMouseEvent *event)
{
    // The release must land inside the widget, so pressing and dragging off cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle();
    QWidget::mouseReleaseEvent(event);
}

void TickBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && _onChange) {
        toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TickBox::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(ws::primary), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The rectangle is inset by half the 1.5-pixel pen so the ring is not clipped at the widget
    // edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
}

void TickBox::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // paintEvent draws the ring only when the widget has focus, so each focus change needs a
    // repaint.
    update();
}

void TickBox::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace qm
