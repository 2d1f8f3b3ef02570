#pragma once

#include <QFrame>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace qm {

// The two preview sizes of a label: bars, text size and the gap between them.
struct BarcodeLook {
    QSizeF bars;
    qreal textPoints;
    qreal spacing;

    static BarcodeLook large() { return {QSizeF(280, 64), 13, 14}; }
    static BarcodeLook compact() { return {QSizeF(220, 48), 11, 8}; }
};

// Paints the bars of `value` into `bars` and the value centred under them; nothing when the value
// cannot be encoded.
void paintBarcode(QPainter &painter, const QString &value, const QRectF &bars, const BarcodeLook &look);

// A white bordered card with one label: the bars and the value printed under them.
class BarcodePreviewCard : public QFrame {
    Q_OBJECT
public:
    BarcodePreviewCard(const QString &value, BarcodeLook look, QWidget *parent = nullptr);

    const QString &value() const { return _value; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _value;
    BarcodeLook _look;
};

// The batch labels, one row each (compact card and a Download button), painted only where they
// show: a batch of 500 costs no widgets.
class BarcodeBatchList : public QWidget {
    Q_OBJECT
public:
    explicit BarcodeBatchList(QWidget *parent = nullptr);

    void setValues(const QStringList &values);
    const QStringList &values() const { return _values; }
    int rowCount() const { return int(_values.size()); }
    void setButtonText(const QString &text);
    void setActionsEnabled(bool enabled);
    QRect rowRect(int row) const;
    QRect buttonRect(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void downloadRequested(const QString &value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int rowAt(const QPoint &point) const;

    QStringList _values;
    QString _buttonText;
    bool _enabled = true;
    int _hovered = -1;
};

} // namespace qm
