#include "features/workstation/scan_catcher.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>

namespace qm {

namespace {

// The widget a keystroke goes to first: an open pop-up's focus, else the focus widget.
QWidget *keyTarget()
{
    if (QWidget *popup = QApplication::activePopupWidget()) return popup->focusWidget() ? popup->focusWidget() : popup;
    return QApplication::focusWidget();
}

bool printable(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers extra = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (extra != Qt::NoModifier || event->text().isEmpty()) return false;
    const QChar first = event->text().front();
    return first.isPrint();
}

// The editable line of a scan field: the field itself or a number field's inner line.
QLineEdit *lineOf(QWidget *field)
{
    if (auto *line = qobject_cast<QLineEdit *>(field)) return line;
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(field)) return spin->findChild<QLineEdit *>();
    return nullptr;
}

bool endsScan(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Tab;
}

} // namespace

bool isTypingField(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (const auto *line = qobject_cast<const QLineEdit *>(w)) return !line->isReadOnly();
        if (const auto *text = qobject_cast<const QPlainTextEdit *>(w)) return !text->isReadOnly();
        if (const auto *rich = qobject_cast<const QTextEdit *>(w)) return !rich->isReadOnly();
        if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(w)) return !spin->isReadOnly();
        if (w->isWindow()) break;
    }
    return false;
}

ScanCatcher::ScanCatcher(QWidget *page, Hooks hooks) : QObject(page), _page(page), _hooks(std::move(hooks))
{
    _clock.start();
    _pause.setSingleShot(true);
    // Well past the longest gap a scan may have, so that a thread that was busy for a moment
    // still sees the rest of a scan first: the held keys were typed by a person.
    _pause.setInterval(250);
    connect(&_pause, &QTimer::timeout, this, [this] { passOn(); });
}

ScanCatcher::~ScanCatcher()
{
    setActive(false);
}

void ScanCatcher::setActive(bool active)
{
    if (active == _active) return;
    _active = active;
    if (active) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
        passOn();
    }
}

ScanCatcher::Mode ScanCatcher::modeFor(QWidget *receiver) const
{
    if (!_page || !_page->isVisible()) return Mode::pass;
    const bool inPage = _page->isAncestorOf(receiver) || receiver == _page;
    if (inPage && _hooks.busy && _hooks.busy()) return Mode::hold;
    if (!isTypingField(receiver)) return Mode::hold;
    const bool scanField = _hooks.isScanField && _hooks.isScanField(receiver) && lineOf(receiver);
    return scanField ? Mode::watch : Mode::pass;
}

bool ScanCatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (_resending || !watched->isWidgetType()) return false;
    // Keys held before a click came first.
    if (event->type() == QEvent::MouseButtonPress && !_held.isEmpty()) passOn();
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *widget = static_cast<QWidget *>(watched);
        if (_page && _page->isAncestorOf(widget) && !isTypingField(widget) && _hooks.controlUsed) {
            // After the click has done its work.
            QTimer::singleShot(0, this, [this] {
                if (_hooks.controlUsed) _hooks.controlUsed();
            });
        }
        return false;
    }
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
    auto *receiver = static_cast<QWidget *>(watched);
    // A key the first receiver ignored travels on to its parents; only the first one counts.
    if (receiver != keyTarget()) return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (type == QEvent::ShortcutOverride) {
        // Asked before the press: an open drop-down list takes Enter here as "choose this
        // entry". The Enter that ends a scan is the scan's.
        if (endsScan(key) && _burst.endsScan(stamp(key))) {
            key->accept();
            return true;
        }
        return false;
    }
    if (type == QEvent::KeyRelease) {
        if (!key->isAutoRepeat() && _heldReleases.remove(key->key())) return true;
        return false;
    }
    return onKeyPress(receiver, key);
}

qint64 ScanCatcher::stamp(const QKeyEvent *event) const
{
    // The window system stamps a key when it was typed; a busy interface thread may handle a
    // scanner's keys late and all at once, so the stamps, not the handling, tell the gaps.
    return event->timestamp() != 0 ? qint64(event->timestamp()) : _clock.elapsed();
}

bool ScanCatcher::onKeyPress(QWidget *receiver, QKeyEvent *event)
{
    // A scanner presses Shift around every capital: a modifier alone is part of the burst.
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock: return false;
    default: break;
    }
    const qint64 now = stamp(event);
    if (endsScan(event) && !_burst.isEmpty()) {
        if (_burst.endsScan(now)) {
            const QString code = _burst.text();
            // What the scan typed into a field goes again.
            for (const auto &[field, before] : std::as_const(_watched)) {
                if (QLineEdit *line = field ? lineOf(field.data()) : nullptr) line->setText(before);
            }
            _watched.clear();
            _held.clear();
            _burst.clear();
            _pause.stop();
            _heldReleases.insert(event->key());
            if (_hooks.scanned) _hooks.scanned(code);
            return true;
        }
        passOn();
        return false;
    }
    const Mode mode = printable(event) && !event->isAutoRepeat() ? modeFor(receiver) : Mode::pass;
    if (mode == Mode::pass) {
        // Whatever was held came first.
        passOn();
        return false;
    }
    // A burst may move from a button to a scan field when the focus comes back mid-scan.
    if (_burst.expired(now)) passOn();
    if (mode == Mode::watch) {
        const bool known = std::any_of(_watched.cbegin(), _watched.cend(), [receiver](const auto &w) { return w.first == receiver; });
        if (!known) _watched.append({QPointer<QWidget>(receiver), lineOf(receiver)->text()});
        _burst.add(event->text(), now);
        _pause.start();
        return false;
    }
    _burst.add(event->text(), now);
    _held << HeldKey{receiver, event->key(), event->modifiers(), event->text()};
    _heldReleases.insert(event->key());
    _pause.start();
    return true;
}

void ScanCatcher::passOn()
{
    _pause.stop();
    const QList<HeldKey> held = std::exchange(_held, {});
    _burst.clear();
    _watched.clear();
    const bool busy = _hooks.busy && _hooks.busy();
    for (const HeldKey &key : held) {
        // Typing into a page that is busy would change the item being stored; those keys go.
        if (busy && key.receiver && _page && (_page->isAncestorOf(key.receiver) || key.receiver == _page)) continue;
        resend(key);
    }
}

void ScanCatcher::resend(const HeldKey &held)
{
    if (!held.receiver) return;
    _resending = true;
    QKeyEvent press(QEvent::KeyPress, held.key, held.modifiers, held.text);
    QCoreApplication::sendEvent(held.receiver, &press);
    if (held.receiver) {
        QKeyEvent release(QEvent::KeyRelease, held.key, held.modifiers, held.text);
        QCoreApplication::sendEvent(held.receiver, &release);
    }
    _resending = false;
}

} // namespace qm
