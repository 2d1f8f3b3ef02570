#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace qm {

// A tick box with its label; a click on the label, or Space when it has the focus, toggles it.
// Without a change action it is fixed. The focus shows as a ring, so that Space has a visible target.
class TickBox : public QWidget {
    Q_OBJECT
public:
    explicit TickBox(QWidget *parent = nullptr);
    void present(const QString &label, bool checked, bool required, std::function<void(bool)> onChange);
    bool isChecked() const { return _checked; }
    bool isChangeable() const { return bool(_onChange); }
    QString label() const;
    void toggle();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QLabel *_box;
    QLabel *_label;
    bool _checked = false;
    std::function<void(bool)> _onChange;
};

} // namespace qm
