/*
 * Draws and animates an on/off toggle and wraps it in a clickable row. The switch keeps a position
 * from 0 (off) to 1 (on) that drives both the track colour and the knob offset. A state set from
 * code goes through checkStateSet and jumps straight to the end. A user toggle goes through
 * nextCheckState, which animates the position with `_slide`. SettingsSwitchRow owns one switch,
 * labels it, and forwards left clicks anywhere on the row to the switch, so the row and the switch
 * share one checked state.
 */
#include "features/settings/settings_switch.h"

#include "theme/workstation_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qm {
namespace {

// Track size in pixels. The knob is a circle inset kKnobInset on each side, so with these values
// it is 24 − 2·3 = 18 px across and travels 42 − 6 − 18 = 18 px.
constexpr int kTrackWidth = 42;
constexpr int kTrackHeight = 24;
constexpr int kKnobInset = 3;

// Blends each colour channel linearly: t = 0 gives `from`, t = 1 gives `to`. Alpha is not blended,
// so the result is opaque.
QColor mix(QColor from, QColor to, qreal t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t);
}

} // namespace

SettingsSwitch::SettingsSwitch(QWidget *parent) : QAbstractButton(parent)
{
    // Checkable, so clicks toggle the state and Qt calls checkStateSet and nextCheckState below.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _slide.setDuration(140);
    _slide.setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step stores the new position and repaints. Both the track colour and the knob
    // follow it.
    connect(&_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _position = value.toReal();
        update();
    });
}

QSize SettingsSwitch::sizeHint() const
{
    // Room for the focus ring around the track.
    return {kTrackWidth + 4, kTrackHeight + 4};
}

void SettingsSwitch::checkStateSet()
{
    // Set from code: no animation, the value is simply there.
    _slide.stop();
    // Jumps to the end position; a slide stopped half-way does not linger.
    _position = isChecked() ? 1 : 0;
    update();
}

void SettingsSwitch::nextCheckState()
{
    // The base class sets the state, which jumps the knob; slide from where it was.
    const qreal from = _position;
    // The base call sets the state, which ends in checkStateSet and jumps `_position`. Restoring
    // `from` afterwards makes the slide start where the knob was last drawn, even mid-slide after
    // a quick double click.
    QAbstractButton::nextCheckState();
    _position = from;
    slideTo(isChecked());
}

void SettingsSwitch::slideTo(bool on)
{
    // Stops any running slide so the new one replaces it, starting from the current position.
    _slide.stop();
    _slide.setStartValue(_position);
    _slide.setEndValue(on ? 1.0 : 0.0);
    _slide.start();
}

void SettingsSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 2 px offset leaves room for the focus ring on every side, matching the +4 in sizeHint.
    const QRectF track(2, 2, kTrackWidth, kTrackHeight);
    const qreal radius = kTrackHeight / 2.0;
    if (hasFocus()) {
        painter.setPen(QPen(QColor(33, 150, 243, 90), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
    QColor on(ws::primary);
    QColor off(0xCF, 0xD6, 0xDD);
    // The fill fades with the knob, e.g. half-way at position 0.5.
    QColor fill = mix(off, on, _position);
    if (!isEnabled()) fill.setAlphaF(0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);

    // With the constants above, knob = 18 and travel = 18. At position 0.5 the knob's left edge is
    // 2 + 3 + 9 = 14.
    const qreal knob = kTrackHeight - 2 * kKnobInset;
    const qreal travel = kTrackWidth - 2 * kKnobInset - knob;
    const QRectF knobRect(track.left() + kKnobInset + travel * _position, track.top() + kKnobInset, knob, knob);
    // The same ellipse shifted 1 px down, drawn first as a faint shadow.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knobRect.translated(0, 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}

SettingsSwitchRow::SettingsSwitchRow(const char *switchName, bool withHint, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("settingsSwitchRow"));
    setStyleSheet(QStringLiteral(
        "QFrame#settingsSwitchRow { background: #FFFFFF; border: 1px solid #E0E0E0; border-radius: 8px; }"));
    setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 10, 10);
    layout->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new QLabel(this);
    _title->setFont(wsFont(14));
    texts->addWidget(_title);
    // Without a hint, `_hint` stays null, which setTexts checks.
    if (withHint) {
        _hint = new QLabel(this);
        _hint->setFont(wsFont(12));
        _hint->setProperty("wsSecondary", true);
        _hint->setWordWrap(true);
        texts->addWidget(_hint);
    }
    layout->addLayout(texts, 1);
    _switch = new SettingsSwitch(this);
    _switch->setObjectName(QString::fromLatin1(switchName));
    layout->addWidget(_switch, 0, Qt::AlignVCenter);
}

void SettingsSwitchRow::setTexts(const QString &title, const QString &hint)
{
    _title->setText(title);
    // The switch draws no text, so it takes the row title as its accessible name.
    _switch->setAccessibleName(title);
    if (_hint) _hint->setText(hint);
}

void SettingsSwitchRow::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left release inside the row on an enabled switch toggles it. click() goes through
    // nextCheckState, so the knob slides and `clicked` is emitted. Focus moves to the switch so
    // its ring shows. Any other release goes to QFrame.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _switch->isEnabled()) {
        _switch->click();
        _switch->setFocus(Qt::MouseFocusReason);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

} // namespace qm
