#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QVariantAnimation>

class QLabel;

namespace qm {

// An on/off toggle: a rounded track with a sliding knob.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void slideTo(bool on);

    qreal _position = 0;
    QVariantAnimation _slide;
};

// A white row with a title, an optional grey hint under it and the switch at the right; a click
// anywhere on the row flips the switch.
class SettingsSwitchRow : public QFrame {
    Q_OBJECT
public:
    SettingsSwitchRow(const char *switchName, bool withHint, QWidget *parent = nullptr);

    SettingsSwitch *toggle() const { return _switch; }
    void setTexts(const QString &title, const QString &hint = {});

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *_title;
    QLabel *_hint = nullptr;
    SettingsSwitch *_switch;
};

} // namespace qm
