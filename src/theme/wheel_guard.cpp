#include "theme/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QWheelEvent>

namespace qm {
namespace {

bool isValueField(const QObject *object)
{
    return qobject_cast<const QComboBox *>(object) || qobject_cast<const QAbstractSpinBox *>(object);
}

// The drop-down or number field a wheel over `watched` would change: the field itself, or the
// field whose text box it is.
QWidget *valueFieldAt(QObject *watched)
{
    if (isValueField(watched)) return static_cast<QWidget *>(watched);
    if (qobject_cast<QLineEdit *>(watched) && isValueField(watched->parent())) {
        return static_cast<QWidget *>(watched->parent());
    }
    return nullptr;
}

bool holdsFocus(const QWidget *field)
{
    const QWidget *focused = QApplication::focusWidget();
    return focused && (focused == field || field->isAncestorOf(focused));
}

// Hands the wheel to the nearest scroll area around `field` that can still move that way, then
// to the next one out.
void scrollAround(QWidget *field, const QWheelEvent &wheel)
{
    for (QWidget *w = field->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) {
            QWidget *viewport = area->viewport();
            QWheelEvent forwarded(viewport->mapFromGlobal(wheel.globalPosition()), wheel.globalPosition(),
                                  wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(), wheel.modifiers(),
                                  wheel.phase(), wheel.inverted(), wheel.source(), wheel.pointingDevice());
            forwarded.setAccepted(false);
            QCoreApplication::sendEvent(viewport, &forwarded);
            if (forwarded.isAccepted()) return;
        }
        if (w->isWindow()) return;
    }
}

} // namespace

void WheelGuard::install(QApplication &app)
{
    if (app.findChild<WheelGuard *>(QString(), Qt::FindDirectChildrenOnly)) return;
    app.installEventFilter(new WheelGuard(&app));
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Polish:
        // Qt's default lets the wheel itself focus these fields; a field made without focus keeps that.
        if (isValueField(watched)) {
            auto *field = static_cast<QWidget *>(watched);
            if (field->focusPolicy() == Qt::WheelFocus) field->setFocusPolicy(Qt::StrongFocus);
        }
        break;
    case QEvent::Wheel: {
        QWidget *field = valueFieldAt(watched);
        if (!field || holdsFocus(field)) break;
        auto *wheel = static_cast<QWheelEvent *>(event);
        scrollAround(field, *wheel);
        // Taken here, so neither the field nor its parents act on it a second time.
        wheel->accept();
        return true;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qm
