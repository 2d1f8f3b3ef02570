#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QString>
#include <QTest>
#include <QWidget>

// Keys as the window system delivers them: to an open pop-up's focus, else the focus widget,
// stamped with the time they were typed.
inline QWidget *keyReceiver()
{
    if (QWidget *popup = QApplication::activePopupWidget()) return popup->focusWidget() ? popup->focusWidget() : popup;
    return QApplication::focusWidget();
}

inline ulong keyClock()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    // Away from zero: a stamp of 0 means "not stamped".
    return ulong(clock.elapsed()) + 100000;
}

inline void sendKey(QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &text, ulong stamp)
{
    QWidget *receiver = keyReceiver();
    if (!receiver) return;
    QKeyEvent event(type, key, modifiers, text);
    event.setTimestamp(stamp);
    QApplication::sendEvent(receiver, &event);
}

// One key; a capital comes with Shift pressed around it, as a keyboard-wedge scanner sends it.
inline void typeKey(Qt::Key key, const QString &text, ulong stamp)
{
    const bool capital = text.size() == 1 && text.front().isUpper();
    if (capital) sendKey(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, {}, stamp);
    const Qt::KeyboardModifiers modifiers = capital ? Qt::ShiftModifier : Qt::NoModifier;
    sendKey(QEvent::KeyPress, key, modifiers, text, stamp);
    sendKey(QEvent::KeyRelease, key, modifiers, text, stamp);
    if (capital) sendKey(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, {}, stamp);
}

inline Qt::Key keyOf(QChar c)
{
    const char ascii = c.toUpper().toLatin1();
    return (ascii >= 'A' && ascii <= 'Z') || (ascii >= '0' && ascii <= '9') ? Qt::Key(ascii)
           : ascii == '-'                                                    ? Qt::Key_Minus
                                                                             : Qt::Key_unknown;
}

// A barcode scanner: one keystroke every `gapMs`, then Enter (or Tab).
inline void typeScan(const QString &code, int gapMs = 5, Qt::Key end = Qt::Key_Return)
{
    const ulong start = keyClock();
    int i = 0;
    for (const QChar c : code) {
        typeKey(keyOf(c), QString(c), start + ulong(gapMs * i++));
        QTest::qWait(gapMs);
    }
    typeKey(end, end == Qt::Key_Tab ? QStringLiteral("\t") : QStringLiteral("\r"), start + ulong(gapMs * i));
}

// A person at the keyboard: far slower than a scanner.
inline void typeByHand(const QString &text, int gapMs = 150)
{
    for (const QChar c : text) {
        QTest::qWait(gapMs);
        typeKey(keyOf(c), QString(c), keyClock());
    }
}

inline void pressByHand(Qt::Key key, const QString &text = {})
{
    QTest::qWait(150);
    typeKey(key, text, keyClock());
}
