/*
 * Reports a size hint covering the whole content plus frame and vertical scrollbar, and at the
 * current viewport width it uses the content's height-for-width when that is taller. resizeEvent
 * asks the parent layout for a new hint whenever the width changes, because wrapped content then
 * needs a different height. reveal eases the vertical scrollbar toward a child widget.
 */
#include "theme/form_scroll_area.h"

#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace qm {

QSize FormScrollArea::sizeHint() const
{
    const int frame = 2 * frameWidth();
    // Room for the vertical bar is counted whether or not the bar is shown, so the hint does not
    // change when it appears.
    const int gutter = verticalScrollBar()->sizeHint().width();
    if (!widget()) return {frame + gutter, frame};
    QSize content = widget()->sizeHint();
    // Wrapped hints grow with less width; ask for the height at the width actually given.
    if (widget()->hasHeightForWidth() && viewport()->width() > 0) {
        content.setHeight(std::max(content.height(), widget()->heightForWidth(viewport()->width())));
    }
    return content + QSize(frame + gutter, frame);
}

void FormScrollArea::resizeEvent(QResizeEvent *event)
{
    const bool widthChanged = event->oldSize().width() != event->size().width();
    QScrollArea::resizeEvent(event);
    // Only a width change can change the height-for-width answer, so a height-only resize does not
    // re-query the layout.
    if (widthChanged) updateGeometry();
}

void FormScrollArea::reveal(QWidget *target, int durationMs)
{
    if (!target || !widget()) return;
    QScrollBar *bar = verticalScrollBar();
    const int top = target->mapTo(widget(), QPoint(0, 0)).y();
    // For example, a target 500 px down in a 400 px viewport asks for 500 - 60 = 440, clamped to
    // the bar's range.
    const int wanted = std::clamp(top - viewport()->height() * 15 / 100, bar->minimum(), bar->maximum());
    if (wanted == bar->value()) return;
    auto *animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(wanted);
    // The animation is parented to the bar and deletes itself once it stops.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace qm
