#pragma once

#include "core/scan_burst.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

class QKeyEvent;

namespace qm {

// Whether the operator types text into `widget` (a writable line, text box or number field).
bool isTypingField(const QWidget *widget);

// Watches the application's keystrokes while a scanning page is on screen, so that a scan lands
// in the page however the focus lies. Keys aimed at a button, drop-down, tick box or list are
// held for a moment: a burst ended by Enter or Tab is handed to the page as one scan, anything
// else is passed on unchanged. Keys typed into the page's scan fields go in at once; when they
// turn out to be a scan, the field gets its earlier text back and the page gets the scan. Keys
// for other text fields pass untouched, except while the page is busy, when every key aimed at
// the page is held.
class ScanCatcher : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The fields a scan replaces rather than types into: text or number fields where a scan
        // never belongs, so that whatever it typed there goes again.
        std::function<bool(const QWidget *)> isScanField;
        // True while the page must not take keys (a publish in flight).
        std::function<bool()> busy;
        std::function<void(const QString &)> scanned;
        // A click on a control of the page (not a text field) has been handled.
        std::function<void()> controlUsed;
    };

    ScanCatcher(QWidget *page, Hooks hooks);
    ~ScanCatcher() override;

    // Listens to the application while on; off passes held keys on.
    void setActive(bool active);
    bool isActive() const { return _active; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct HeldKey {
        QPointer<QWidget> receiver;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    };

    enum class Mode { pass, watch, hold };
    Mode modeFor(QWidget *receiver) const;
    qint64 stamp(const QKeyEvent *event) const;
    bool onKeyPress(QWidget *receiver, QKeyEvent *event);
    void passOn();
    void resend(const HeldKey &held);

    QPointer<QWidget> _page;
    Hooks _hooks;
    bool _active = false;
    bool _resending = false;
    ScanBurst _burst;
    QList<HeldKey> _held;
    // The scan fields the current burst is typed into, each with its text before the burst.
    QList<std::pair<QPointer<QWidget>, QString>> _watched;
    // Keys whose press was held: their release is held too.
    QSet<int> _heldReleases;
    QElapsedTimer _clock;
    QTimer _pause;
};

} // namespace qm
