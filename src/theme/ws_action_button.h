#pragma once

#include <QAbstractButton>
#include <QPointF>
#include <QString>
#include <QVariantAnimation>

#include <functional>

namespace qm {

enum class WsActionTone { blue, green, orange, red, ghost, tonal };

// The gradient button of the workstation screens. Without an action it looks the same but
// does not react.
class WsActionButton : public QAbstractButton {
    Q_OBJECT
public:
    WsActionButton(const QString &label, WsActionTone tone = WsActionTone::blue, QWidget *parent = nullptr);

    void setAction(std::function<void()> action);
    bool hasAction() const { return bool(_action); }
    void setTone(WsActionTone tone);
    WsActionTone tone() const { return _tone; }
    // Name of a bundled icon, e.g. "logout_outlined"; empty for none.
    void setIconName(const QString &name);
    void setCompact(bool compact);
    bool isCompact() const { return _compact; }

    QColor textColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QMargins padding() const;
    QFont labelFont() const;
    void applyFont();

    std::function<void()> _action;
    WsActionTone _tone;
    QString _iconName;
    bool _compact = false;
    QPointF _rippleCenter;
    qreal _ripple = 0;
    QVariantAnimation _rippleAnimation;
};

} // namespace qm
