/*
 * A widget that paints the backdrop gradient over its whole area and holds a stacked layout
 * showing either one page or a blank placeholder. setPage swaps the page and schedules the old one
 * for deletion.
 */
#include "theme/workstation_backdrop.h"

#include "theme/workstation_theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStackedLayout>

namespace qm {

WorkstationBackdrop::WorkstationBackdrop(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("workstationBackdrop"));
    // paintEvent fills every pixel, so Qt can skip clearing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _empty = new QWidget(this);
    _stack->addWidget(_empty);
}

void WorkstationBackdrop::setPage(QWidget *page)
{
    // Passing the current page again changes nothing; otherwise that page would be deleted while
    // it is still shown.
    if (page == _page) return;
    if (_page) {
        _stack->removeWidget(_page);
        // Deletion waits for the event loop, so a call made from inside the old page returns
        // before that page is destroyed.
        _page->deleteLater();
    }
    _page = page;
    if (_page) {
        _stack->addWidget(_page);
        _stack->setCurrentWidget(_page);
    } else {
        _stack->setCurrentWidget(_empty);
    }
}

void WorkstationBackdrop::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(ws::backdropStart));
    gradient.setColorAt(1, QColor(ws::backdropEnd));
    painter.fillRect(rect(), gradient);
}

} // namespace qm
