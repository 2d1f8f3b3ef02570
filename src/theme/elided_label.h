#pragma once

#include <QFrame>
#include <QString>

namespace qm {

// One line of text that is cut with an ellipsis instead of widening its parent.
class ElidedLabel : public QFrame {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }
    // The text as painted at the current width.
    QString displayedText() const;
    void setTextColor(const QColor &color);
    void setAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString _text;
    // Text width for the current text and font; measuring is asked for on every layout pass.
    mutable int _textWidth = -1;
    QColor _color;
    Qt::Alignment _alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace qm
