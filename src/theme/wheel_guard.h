#pragma once

#include <QObject>

class QApplication;

namespace qm {

// Keeps the mouse wheel from changing a drop-down or number field the operator has not put the
// focus in: over such a field the wheel scrolls the page around it instead, and the fields take
// the focus by click or Tab only, never by the wheel.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    // Installs one guard on the application; further calls change nothing.
    static void install(QApplication &app);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace qm
