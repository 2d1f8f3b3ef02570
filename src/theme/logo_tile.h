#pragma once

#include <QWidget>

namespace qm {

// The product's tile: a shop-front on the backdrop's gradient.
class LogoTile : public QWidget {
    Q_OBJECT
public:
    explicit LogoTile(int size = 48, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace qm
