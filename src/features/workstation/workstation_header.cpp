/*
 * Builds the workstation's status header once and then rewrites it from each
 * WorkstationHeaderInputs handed to setInputs. The top line holds the scale state, last frame,
 * frame count, hourly rate, busy message, version and sign-out, with a thin progress bar and a
 * workflow hint below it. The static helpers format single values without needing a widget. The
 * sign-out button calls back through the inputs' onSignOut, so the header holds no logic of its
 * own.
 */
#include "features/workstation/workstation_header.h"

#include "features/shell/scale_lamp.h"
#include "theme/elided_label.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm {
namespace {

constexpr QRgb kAmber = 0xFFFFC107;
constexpr QRgb kDivider = 0xFFD0D0D0;
constexpr QRgb kHintFill = 0xFFFFF8E1;
constexpr QRgb kHintBorder = 0xFFFFE082;
// Sets the progress bar's resolution: a fraction 0..1 maps to 0..1000, so 0.4567 shows as 457.
constexpr int kProgressSteps = 1000;
// A long port path gives way before the fixed parts of the line do.
constexpr int kPortMaxWidth = 220;

// Labels share the 13-point font and a fixed horizontal policy, so they keep their text width and
// never shrink.
QLabel *plainLabel(const char *objectName, QWidget *parent, QColor color = QColor(ws::text))
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    label->setFont(wsFont(13));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

QString labelled(const L10n &l10n, const char *key, const QString &value)
{
    // Gives "label: value" with the translated label.
    return l10n.t(QLatin1String(key)) + QStringLiteral(": ") + value;
}

} // namespace

WorkstationHeader::WorkstationHeader(QWidget *parent) : WsCard(parent)
{
    setObjectName(QStringLiteral("workstationHeader"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(WsCard::shadowRoom() + QMargins(14, 8, 14, 10));
    column->setSpacing(6);

    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    _device = plainLabel("headerDevice", this);
    _device->setFont(wsFont(13, QFont::DemiBold));
    line->addWidget(_device);
    _lamp = new ScaleLamp(10, false, this);
    _lamp->setObjectName(QStringLiteral("headerLamp"));
    line->addWidget(_lamp);
    _port = new ElidedLabel({}, this);
    _port->setObjectName(QStringLiteral("headerPort"));
    _port->setFont(wsFont(13));
    _port->setMaximumWidth(kPortMaxWidth);
    // A fixed policy with a maximum width, so a long port name is elided at 220 pixels instead of
    // pushing the other parts.
    _port->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    line->addWidget(_port);
    line->addSpacing(20);
    _clock = plainLabel("headerClock", this);
    line->addWidget(_clock);
    line->addSpacing(20);
    _packets = plainLabel("headerPackets", this);
    line->addWidget(_packets);
    line->addSpacing(20);
    _rate = plainLabel("headerItemsPerHour", this);
    line->addWidget(_rate);
    // The stretch pushes the busy message, version and sign-out to the right end of the line.
    line->addStretch(1);

    _busyIcon = new QLabel(this);
    _busyIcon->setObjectName(QStringLiteral("headerBusyIcon"));
    _busyIcon->setPixmap(wsIconPixmap(QStringLiteral("warning_amber_filled"), 16, QColor(kAmber)));
    line->addWidget(_busyIcon);
    _busyText = new ElidedLabel({}, this);
    _busyText->setObjectName(QStringLiteral("headerBusyText"));
    _busyText->setFont(wsFont(13, QFont::Bold));
    _busyText->setTextColor(QColor(ws::primary));
    // The only part of the line that shrinks, so it is the one cut when space runs short.
    _busyText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    line->addWidget(_busyText);
    line->addSpacing(8);

    _version = plainLabel("headerVersion", this, QColor(ws::textSecondary));
    line->addWidget(_version);
    auto *divider = plainLabel("headerDivider", this, QColor(kDivider));
    divider->setText(QStringLiteral("|"));
    line->addWidget(divider);
    _signOut = new QToolButton(this);
    _signOut->setObjectName(QStringLiteral("headerSignOut"));
    _signOut->setAutoRaise(true);
    _signOut->setCursor(Qt::PointingHandCursor);
    _signOut->setFont(wsFont(13, QFont::DemiBold));
    _signOut->setStyleSheet(QStringLiteral("QToolButton { color: %1; }").arg(QColor(ws::textSecondary).name()));
    // Clicks go through signOut, which reads the current onSignOut at click time rather than one
    // captured here.
    connect(_signOut, &QToolButton::clicked, this, &WorkstationHeader::signOut);
    line->addWidget(_signOut);
    column->addLayout(line);

    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("headerProgress"));
    _progress->setTextVisible(false);
    // A 4-pixel bar that setInputs shows only while a job runs.
    _progress->setFixedHeight(4);
    _progress->setStyleSheet(QStringLiteral("QProgressBar { background: #E3F2FD; border: none; border-radius: 2px; }"
                                            "QProgressBar::chunk { background: %1; border-radius: 2px; }")
                                 .arg(QColor(ws::primary).name()));
    column->addWidget(_progress);

    _workflow = new QLabel(this);
    _workflow->setObjectName(QStringLiteral("headerWorkflow"));
    _workflow->setAlignment(Qt::AlignCenter);
    // Wraps rather than clips when the window is narrow.
    _workflow->setWordWrap(true);
    _workflow->setFont(wsFont(13, QFont::Bold));
    _workflow->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 8px; "
                                            "padding: 6px 10px; color: %3; }")
                                 .arg(QColor(kHintFill).name(), QColor(kHintBorder).name(), QColor(ws::text).name()));
    column->addWidget(_workflow);

    // Applying default inputs once gives every label its text and hides the busy parts until real
    // inputs arrive.
    setInputs(WorkstationHeaderInputs());
}

QString WorkstationHeader::clockText(const std::optional<QDateTime> &at)
{
    // With no frame yet, or an invalid time, the placeholder shows; otherwise the time is
    // converted to local time before formatting.
    if (!at || !at->isValid()) return QStringLiteral("--:--:--");
    return at->toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString WorkstationHeader::rateText(const std::optional<double> &perHour)
{
    if (!perHour) return QStringLiteral("–");
    // One decimal under ten an hour, none from ten up: 4.3 gives "4.3", 37.4 gives "37".
    return QString::number(*perHour, 'f', *perHour < 10 ? 1 : 0);
}

QString WorkstationHeader::portText(bool open, const std::optional<QString> &portName, const L10n &l10n)
{
    // A closed scale shows disconnected even when a port name is known.
    if (!open) return l10n.t(QStringLiteral("ws.disconnected"));
    if (!portName || portName->isEmpty()) return l10n.t(QStringLiteral("ws.connected"));
    return *portName;
}

QString WorkstationHeader::workflowText(const L10n &l10n)
{
    // The template's photo, record, ai, weigh and submit placeholders take the translated
    // ws.flow_photo, ws.flow_record, ws.ai, ws.weigh and ws.publish texts.
    return l10n.t(QStringLiteral("header.workflow"), {{QStringLiteral("photo"), l10n.t(QStringLiteral("ws.flow_photo"))},
                                                       {QStringLiteral("record"), l10n.t(QStringLiteral("ws.flow_record"))},
                                                       {QStringLiteral("ai"), l10n.t(QStringLiteral("ws.ai"))},
                                                       {QStringLiteral("weigh"), l10n.t(QStringLiteral("ws.weigh"))},
                                                       {QStringLiteral("submit"), l10n.t(QStringLiteral("ws.publish"))}});
}

void WorkstationHeader::setInputs(WorkstationHeaderInputs inputs)
{
    // The inputs are kept whole, so signOut and inputs() always see the latest copy.
    _inputs = std::move(inputs);
    const L10n &l10n = _inputs.l10n;
    _device->setText(l10n.t(QStringLiteral("status.device")) + QLatin1Char(':'));
    _lamp->setLit(_inputs.scaleOpen);
    _port->setText(portText(_inputs.scaleOpen, _inputs.portName, l10n));
    // The port text turns to the error colour while the scale is closed.
    _port->setTextColor(QColor(_inputs.scaleOpen ? ws::text : ws::error));
    _clock->setText(labelled(l10n, "status.last_update", clockText(_inputs.lastFrameAt)));
    _packets->setText(labelled(l10n, "status.packets", QString::number(_inputs.frameCount)));
    _rate->setText(labelled(l10n, "status.items_per_hour", rateText(_inputs.itemsPerHour)));

    // Busy is decided by the text alone: an empty busyText hides the icon, text and bar even when
    // a progress value is set.
    const bool busy = !_inputs.busyText.isEmpty();
    _busyIcon->setVisible(busy);
    _busyText->setVisible(busy);
    _busyText->setText(_inputs.busyText);
    _progress->setVisible(busy);
    if (_inputs.busyProgress) {
        _progress->setRange(0, kProgressSteps);
        // Out-of-range values are clamped first, so -0.2 shows an empty bar and 1.3 a full one.
        _progress->setValue(int(std::lround(std::clamp(*_inputs.busyProgress, 0.0, 1.0) * kProgressSteps)));
    } else {
        // An empty range makes the bar move without a fill level.
        _progress->setRange(0, 0);
    }

    _version->setText(QStringLiteral("Quillmar v") + _inputs.appVersion);
    _signOut->setText(l10n.t(QStringLiteral("status.sign_out")));
    _workflow->setText(workflowText(l10n));
}

void WorkstationHeader::signOut()
{
    // The action may replace the header's inputs while it runs.
    const auto action = _inputs.onSignOut;
    // An unset callback, which is the default, makes the click do nothing.
    if (action) action();
}

} // namespace qm
