#pragma once

#include <QScrollArea>

namespace qm {

// Reports the whole form as its natural size, so a pop-up sized to its content only scrolls
// when the window is too short.
class FormScrollArea : public QScrollArea {
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override;

    // Scrolls so that `target` sits 15 % from the top of the visible area, easing out.
    void reveal(QWidget *target, int durationMs = 220);

protected:
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace qm
