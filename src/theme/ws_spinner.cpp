/*
 * Animates a ring by redrawing the spinner pixmap at a new angle on each timer tick; the timer
 * runs only between show and hide.
 */
#include "theme/ws_spinner.h"

#include "theme/ws_icons.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace qm {

WsSpinner::WsSpinner(int size, QWidget *parent, QColor color) : QWidget(parent), _size(size), _color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _timer = new QTimer(this);
    _timer->setInterval(40);
    connect(_timer, &QTimer::timeout, this, [this] {
        // 18° every 40 ms makes one turn in 800 ms; fmod keeps the angle within 0–360.
        _angle = std::fmod(_angle + 18, 360.0);
        update();
    });
}

void WsSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, wsSpinnerPixmap(_size, _angle, _color, devicePixelRatioF()));
}

void WsSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _timer->start();
}

void WsSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _timer->stop();
}

} // namespace qm
