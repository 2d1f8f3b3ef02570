/*
 * Declares a fixed-size spinner widget whose angle advances on a timer while it is visible.
 */
#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace qm {

// A turning progress ring; it only animates while shown.
class WsSpinner : public QWidget {
    Q_OBJECT
public:
    explicit WsSpinner(int size, QWidget *parent = nullptr, QColor color = QColor(0xFF2196F3));

    // Matches the fixed size that the constructor sets.
    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _size;
    QColor _color;
    qreal _angle = 0;
    QTimer *_timer;
};

} // namespace qm
