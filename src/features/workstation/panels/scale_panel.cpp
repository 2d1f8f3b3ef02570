/*
 * Draws the weight panel. A header shows the link lamp, status text and device button. Below it
 * are four tiles (net, tare, gross, change), each with a caption, a ScaleFigure and a unit,
 * followed by an error line, a stability line and the apply button. redraw rebuilds every shown
 * value by reading the scale service and localisation afresh. It runs at construction, on each
 * notice from either provider, and when the unit or the waiting flag actually changes. Weights are
 * held in pounds and converted only when shown or applied.
 */
#include "features/workstation/panels/scale_panel.h"

#include "core/async.h"
#include "features/devices/scale_device_panel.h"
#include "features/shell/scale_lamp.h"
#include "providers/app_providers.h"
#include "theme/elided_label.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace qm {
namespace {

// Converts pounds to kilograms: 10 lb × 0.453592 = 4.53592, shown as "4.54" kg.
constexpr double kKgPerPound = 0.453592;
// Deltas within ±1e-9 count as no change, so floating-point noise shows the flat arrow in the
// neutral colour.
constexpr double kStill = 1e-9;
// Deep orange: the amber of the theme is too pale for text on white.
constexpr QRgb kSettling = 0xFFE65100;

// Only the ASCII digits 0–9 get the fixed cell width.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The widest digit's advance in this font becomes the cell width for every digit, so "1.11" and
// "8.88" take the same width and the figure does not shift as readings change.
double digitCell(const QFontMetricsF &fm)
{
    double cell = 0;
    for (char c = '0'; c <= '9'; ++c) cell = std::max(cell, fm.horizontalAdvance(QLatin1Char(c)));
    return cell;
}


} // namespace

ScaleFigure::ScaleFigure(double basePixelSize, QWidget *parent)
    : QWidget(parent), _color(ws::text), _base(basePixelSize)
{
    // Horizontally Ignored, so the layout may make the figure narrower than its hint;
    // fittedPixelSize then shrinks the text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ScaleFigure::setText(const QString &text)
{
    // Repaints only on a real change, since redraw sets every tile's text on each pass.
    if (_text == text) return;
    _text = text;
    update();
}

void ScaleFigure::setColor(const QColor &color)
{
    if (_color == color) return;
    _color = color;
    update();
}

double ScaleFigure::naturalWidth(const QFont &font) const
{
    const QFontMetricsF fm(font);
    const double cell = digitCell(fm);
    double width = 0;
    // Non-digits such as '.', '+' and '-' keep their own advance.
    for (const QChar c : _text) width += isDigit(c) ? cell : fm.horizontalAdvance(c);
    return width;
}

double ScaleFigure::fittedPixelSize() const
{
    const QFont base = wsFont(_base, QFont::Bold);
    const double natural = naturalWidth(base);
    const double lineHeight = QFontMetricsF(base).height();
    double factor = 1;
    // The factor is capped at 1, so text never grows past its base size. With base 40, a natural
    // width of 200 and a box 104 wide, (104 − 4) / 200 = 0.5 gives 20 pixels. The 4 pixels match
    // the margin added in sizeHint, and the max with 1.0 avoids a zero or negative factor when the
    // box has no size yet.
    if (natural > 0) factor = std::min(factor, std::max(1.0, width() - 4.0) / natural);
    if (lineHeight > 0) factor = std::min(factor, std::max(1.0, double(height())) / lineHeight);
    // The result is never below 6 pixels, however small the box.
    return std::max(6.0, _base * factor);
}

QSize ScaleFigure::sizeHint() const
{
    const QFont base = wsFont(_base, QFont::Bold);
    // The figure prefers its base size: natural width plus the 4-pixel margin, and one line
    // height.
    return {int(std::ceil(naturalWidth(base))) + 4, int(std::ceil(QFontMetricsF(base).height()))};
}

QSize ScaleFigure::minimumSizeHint() const
{
    // The figure may shrink to 24 pixels wide and 60% of its base line height.
    return {24, int(std::ceil(QFontMetricsF(wsFont(_base, QFont::Bold)).height() * 0.6))};
}

void ScaleFigure::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = wsFont(fittedPixelSize(), QFont::Bold);
    painter.setFont(font);
    painter.setPen(_color);
    const QFontMetricsF fm(font);
    const double cell = digitCell(fm);
    // Centred horizontally using the natural width at the fitted font, so the digit cells decide
    // the layout, not each glyph's width.
    double x = (width() - naturalWidth(font)) / 2.0;
    // The text box is centred vertically; the baseline sits one ascent below its top.
    const double baseline = (height() - fm.height()) / 2.0 + fm.ascent();
    for (const QChar c : _text) {
        const double advance = isDigit(c) ? cell : fm.horizontalAdvance(c);
        // Each digit sits centred in a cell as wide as the widest digit.
        painter.drawText(QPointF(x + (advance - fm.horizontalAdvance(c)) / 2.0, baseline), QString(c));
        x += advance;
    }
}

double ScalePanel::convert(double pounds, const QString &unit)
{
    // Only the exact string "kg" converts; "KG", "lb" or an empty unit returns the pounds
    // unchanged.
    return unit == QLatin1String("kg") ? pounds * kKgPerPound : pounds;
}

QString ScalePanel::format(double pounds, const QString &unit)
{
    // 2.5 lb in "kg" is 1.13398, shown as "1.13".
    return QString::number(convert(pounds, unit), 'f', 2);
}

ScalePanel::ScalePanel(AppRegistry &registry, QString unit, std::function<void(double)> onApply, QWidget *parent)
    : WsPanel(QString(), parent), _registry(registry), _unit(std::move(unit)), _onApply(std::move(onApply))
{
    setObjectName(QStringLiteral("ScalePanel"));
    setFill(true);

    auto *header = new QWidget;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(6);
    headerLayout->addStretch(1);
    _dot = new ScaleLamp(10, false, header);
    _dot->setObjectName(QStringLiteral("scaleStatusDot"));
    headerLayout->addWidget(_dot);
    _status = new ElidedLabel(QString(), header);
    _status->setObjectName(QStringLiteral("scaleStatusText"));
    _status->setFont(wsFont(12.5, QFont::DemiBold));
    _status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    headerLayout->addWidget(_status, 0);
    _device = new QPushButton(header);
    _device->setObjectName(QStringLiteral("scaleDeviceButton"));
    _device->setProperty("wsTextButton", true);
    _device->setCursor(Qt::PointingHandCursor);
    connect(_device, &QPushButton::clicked, this,
            [this] { runDetached(showScaleDevicePopup(this, _registry), QStringLiteral("scale device panel")); });
    headerLayout->addWidget(_device);
    // The whole header row sits in the panel's action area.
    addAction(header);

    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(8);
    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    // Equal stretch factors make the four tiles share the width evenly.
    tiles->addWidget(makeTile(QStringLiteral("Net"), _net), 1);
    tiles->addWidget(makeTile(QStringLiteral("Tare"), _tare), 1);
    tiles->addWidget(makeTile(QStringLiteral("Gross"), _gross), 1);
    tiles->addWidget(makeTile(QStringLiteral("Change"), _change, &_arrow), 1);
    layout->addLayout(tiles, 1);

    _error = new ElidedLabel(QString(), body);
    _error->setObjectName(QStringLiteral("scaleError"));
    _error->setFont(wsFont(12.5));
    _error->setTextColor(QColor(ws::error));
    // Horizontally Ignored, so a long message cannot widen the panel.
    _error->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(_error);

    auto *actions = new QHBoxLayout;
    _stability = new ElidedLabel(QString(), body);
    _stability->setObjectName(QStringLiteral("scaleStability"));
    _stability->setFont(wsFont(12.5, QFont::DemiBold));
    _stability->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    actions->addWidget(_stability, 1);
    _apply = new WsActionButton(QString(), WsActionTone::green, body);
    _apply->setObjectName(QStringLiteral("scaleApply"));
    _apply->setCompact(true);
    _apply->setAction([this] { apply(); });
    actions->addWidget(_apply);
    layout->addLayout(actions);
    setBody(body);

    // The panel is filled once before the listeners are added, so it never shows empty texts.
    redraw();
    _registry.listen(scaleServiceProvider, this, [this] { redraw(); });
    _registry.listen(l10nProvider, this, [this] { redraw(); });
}

QWidget *ScalePanel::makeTile(const QString &name, Tile &tile, QLabel **arrow)
{
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("scaleTile") + name);
    // The selector is tied to this frame's name because QLabel derives from QFrame; a bare QFrame
    // selector would also give the caption and unit labels the tile's border.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: #F7F9FC; border: 1px solid #E6EAF0; border-radius: 10px; }")
                           .arg(box->objectName()));
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 8, 6, 8);
    layout->setSpacing(2);

    tile.caption = new QLabel(box);
    tile.caption->setFont(wsFont(12, QFont::DemiBold));
    tile.caption->setProperty("wsSecondary", true);
    tile.caption->setAlignment(Qt::AlignHCenter);
    tile.caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(tile.caption);

    // The change tile uses base size 20, not 40, to leave room for the arrow above it.
    tile.value = new ScaleFigure(arrow ? 20 : 40, box);
    tile.value->setObjectName(QStringLiteral("scale") + name + QStringLiteral("Value"));
    if (arrow) {
        // Arrow over the signed figure, the pair centred between caption and unit.
        layout->addStretch(1);
        *arrow = new QLabel(box);
        (*arrow)->setObjectName(QStringLiteral("scaleChangeArrow"));
        (*arrow)->setFont(wsFont(24, QFont::Bold));
        (*arrow)->setAlignment(Qt::AlignHCenter);
        (*arrow)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        layout->addWidget(*arrow);
        layout->addWidget(tile.value);
        layout->addStretch(1);
    } else {
        // The figure takes the tile's spare height and grows up to its base size.
        tile.value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        layout->addWidget(tile.value, 1);
    }

    tile.unit = new QLabel(box);
    tile.unit->setFont(wsFont(11.5));
    tile.unit->setProperty("wsSecondary", true);
    tile.unit->setAlignment(Qt::AlignHCenter);
    tile.unit->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(tile.unit);
    return box;
}

void ScalePanel::setWaiting(bool waiting)
{
    if (_waiting == waiting) return;
    _waiting = waiting;
    redraw();
}

void ScalePanel::setUnit(const QString &unit)
{
    if (_unit == unit) return;
    _unit = unit;
    redraw();
}

void ScalePanel::redraw()
{
    const L10n l10n = _registry.read(l10nProvider);
    const auto scale = _registry.read(scaleServiceProvider);
    const bool open = scale->isOpen();

    setTitle(l10n.t(QStringLiteral("ws.scale_data")));
    _dot->setLit(open);
    if (open) {
        const QString name = scale->openPortName().value_or(QString());
        // The open port's name is shown when known; otherwise the generic "connected" text.
        _status->setText(name.isEmpty() ? l10n.t(QStringLiteral("ws.connected")) : name);
    } else {
        _status->setText(l10n.t(QStringLiteral("ws.disconnected")));
    }
    _status->setTextColor(QColor(open ? ws::success : ws::error));
    // The status width depends on its text, so the header layout is asked to recompute.
    _status->updateGeometry();
    _device->setText(l10n.t(QStringLiteral("ws.device")));

    // With no reading yet, a default WeightReading fills the tiles.
    const WeightReading reading = scale->lastReading().value_or(WeightReading{});
    const auto fill = [this, &l10n](Tile &tile, const char *key, const QString &value) {
        tile.caption->setText(l10n.t(QLatin1String(key)));
        tile.value->setText(value);
        tile.unit->setText(_unit);
    };
    fill(_net, "ws.net", format(reading.net, _unit));
    fill(_tare, "ws.tare", format(reading.tare, _unit));
    // Gross is worked out here as net plus tare, not read from the scale.
    fill(_gross, "ws.gross", format(reading.net + reading.tare, _unit));

    const double delta = scale->lastDelta();
    // The arrow and colour follow the delta in pounds; only the shown figure is converted.
    const double shown = convert(delta, _unit);
    QColor tone(ws::textSecondary);
    QString arrow = QStringLiteral("→");
    // A delta of +0.2 lb gives the success colour and ↗; −0.2 gives the error colour and ↘; 0
    // gives the secondary colour and →.
    if (delta > kStill) {
        tone = QColor(ws::success);
        arrow = QStringLiteral("↗");
    } else if (delta < -kStill) {
        tone = QColor(ws::error);
        arrow = QStringLiteral("↘");
    }
    // A "+" is added for zero and positive values; negative numbers already carry their own "-".
    const QString sign = shown >= 0 ? QStringLiteral("+") : QString();
    fill(_change, "ws.change", sign + QString::number(shown, 'f', 2));
    _change.value->setColor(tone);
    _arrow->setText(arrow);
    // The arrow label is coloured through a style sheet, while the figure uses setColor.
    _arrow->setStyleSheet(QStringLiteral("color: %1;").arg(tone.name()));

    const QString error = scale->lastError().value_or(QString());
    _error->setText(error);
    _error->setToolTip(error);
    // Hidden when empty, so the error line takes no space.
    _error->setVisible(!error.isEmpty());

    // Settling while the readings move or the page waits for them; the scale's own figure when it
    // sends another unit than the panel shows.
    const bool settling = _waiting || (open && scale->settler().isSettling());
    QString stability;
    if (settling) stability = l10n.t(QStringLiteral("ws.settling"));
    else if (open && scale->settler().stable()) stability = l10n.t(QStringLiteral("ws.stable"));
    const QString scaleUnit = reading.unitName();
    // Needs an open link, an actual reading, a unit name from the scale, and a different unit from
    // the panel's. For example, a panel in "kg" with the scale sending "lb" appends something like
    // "12.00 lb" after " · ".
    if (open && scale->lastReading() && !scaleUnit.isEmpty() && scaleUnit != _unit) {
        const QString figure = QString::number(reading.scaleNet(), 'f', 2) + QLatin1Char(' ') + scaleUnit;
        const QString sends = l10n.t(QStringLiteral("ws.scale_sends"), {{QStringLiteral("weight"), figure}});
        stability = stability.isEmpty() ? sends : stability + QStringLiteral(" · ") + sends;
    }
    _stability->setText(stability);
    // Orange while settling, green otherwise, including when the text is empty.
    _stability->setTextColor(QColor(settling ? kSettling : ws::success));

    // While the page waits, the button reads as settling, but it stays enabled whenever a reading
    // exists.
    _apply->setText(l10n.t(_waiting ? QStringLiteral("ws.settling") : QStringLiteral("ws.apply_weight")));
    _apply->setEnabled(scale->lastReading().has_value());
}

void ScalePanel::apply()
{
    const auto scale = _registry.read(scaleServiceProvider);
    const std::optional<WeightReading> reading = scale->lastReading();
    // Without a reading there is nothing to hand over, so the click does nothing.
    if (!reading) return;
    // The host says in the log what was applied, once it has a stable weight.
    if (_onApply) _onApply(convert(reading->net, _unit));
}

} // namespace qm
