#pragma once

#include <QWidget>

namespace qm {

class AppRegistry;

// A small round status light: green while lit, red otherwise, with an optional soft glow.
class ScaleLamp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool lit READ isLit WRITE setLit)
public:
    explicit ScaleLamp(int diameter = 10, bool glow = false, QWidget *parent = nullptr);

    void setLit(bool lit);
    bool isLit() const { return _lit; }
    QColor color() const;

    // Keeps the lamp on the scale service's open state, redrawn on each change.
    void followScale(AppRegistry &registry);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int glowRoom() const;

    int _diameter;
    bool _glow;
    bool _lit = false;
};

} // namespace qm
