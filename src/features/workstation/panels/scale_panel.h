#pragma once

#include "theme/ws_panel.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace qm {

class AppRegistry;
class ElidedLabel;
class ScaleLamp;
class WsActionButton;

// A number drawn with equal-width digits, shrunk to fit its box; steady while readings change.
class ScaleFigure : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    explicit ScaleFigure(double basePixelSize, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }
    void setColor(const QColor &color);
    // The pixel size the text is painted at for the current box.
    double fittedPixelSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double naturalWidth(const QFont &font) const;

    QString _text;
    QColor _color;
    double _base;
};

// The workstation's "Weight data": link status, net / tare / gross / change tiles in the
// operator's unit, and the button that hands the net weight to the form.
class ScalePanel : public WsPanel {
    Q_OBJECT
public:
    ScalePanel(AppRegistry &registry, QString unit, std::function<void(double)> onApply, QWidget *parent = nullptr);

    void setUnit(const QString &unit);
    QString unit() const { return _unit; }
    // The page waits for a stable weight: the button says the scale is settling.
    void setWaiting(bool waiting);

    // Pounds to the panel's unit: kilograms for "kg", unchanged for any other unit.
    static double convert(double pounds, const QString &unit);
    // Converted, with exactly two decimals.
    static QString format(double pounds, const QString &unit);

private:
    struct Tile {
        QLabel *caption = nullptr;
        ScaleFigure *value = nullptr;
        QLabel *unit = nullptr;
    };

    QWidget *makeTile(const QString &name, Tile &tile, QLabel **arrow = nullptr);
    void redraw();
    void apply();

    AppRegistry &_registry;
    QString _unit;
    std::function<void(double)> _onApply;
    ScaleLamp *_dot;
    ElidedLabel *_status;
    QPushButton *_device;
    Tile _net;
    Tile _tare;
    Tile _gross;
    Tile _change;
    QLabel *_arrow = nullptr;
    ElidedLabel *_error;
    ElidedLabel *_stability;
    WsActionButton *_apply;
    bool _waiting = false;
};

} // namespace qm
