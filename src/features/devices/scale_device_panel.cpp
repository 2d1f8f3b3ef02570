/*
 * Lets the user pick a serial port for the scale, open and close it, and watch its status. Ports
 * are listed after the panel is first shown and on refresh. The preselected port is the open port,
 * then the saved one, then the first listed. Connecting opens the chosen or typed port through the
 * scale service and then saves it as the remembered port. redraw rebuilds the texts, lamp and
 * counters from the scale service and runs again whenever that service or the translations change.
 * syncButtons sets connect and disconnect from the open state, the _connecting flag and whether
 * any port text is entered.
 */
#include "features/devices/scale_device_panel.h"

#include "core/api_error.h"
#include "core/async.h"
#include "features/shell/scale_lamp.h"
#include "providers/app_providers.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"
#include "theme/ws_icons.h"
#include "theme/ws_popup.h"
#include "theme/ws_snack_bar.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qm {

ScaleDevicePanel::ScaleDevicePanel(AppRegistry &registry, QWidget *parent) : QWidget(parent), _registry(registry)
{
    setObjectName(QStringLiteral("ScaleDevicePanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(12);

    _portLabel = new QLabel(this);
    _portLabel->setFont(wsFont(13, QFont::DemiBold));
    layout->addWidget(_portLabel);

    auto *portRow = new QHBoxLayout;
    portRow->setSpacing(8);
    _combo = new QComboBox(this);
    _combo->setObjectName(QStringLiteral("scalePortCombo"));
    // Editable: pseudo-terminals and by-id paths are often not in the system's list.
    _combo->setEditable(true);
    // NoInsert keeps typed text out of the list, so each listing shows the system's ports plus, at
    // most, the selected one.
    _combo->setInsertPolicy(QComboBox::NoInsert);
    _combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _combo->setMinimumContentsLength(16);
    // Typing only changes whether connect is possible, so only the buttons are synced, not the
    // whole panel.
    connect(_combo, &QComboBox::editTextChanged, this, [this] { syncButtons(); });
    portRow->addWidget(_combo, 1);
    _refresh = new QPushButton(this);
    _refresh->setObjectName(QStringLiteral("scaleRefresh"));
    _refresh->setCursor(Qt::PointingHandCursor);
    _refresh->setIconSize(QSize(18, 18));
    _refresh->setIcon(wsIcon(QStringLiteral("refresh_outlined"), QColor(ws::primary)));
    connect(_refresh, &QPushButton::clicked, this, [this] { runDetached(refreshPorts(), QStringLiteral("port list")); });
    portRow->addWidget(_refresh);
    layout->addLayout(portRow);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    _connect = new WsActionButton(QString(), WsActionTone::blue, this);
    _connect->setObjectName(QStringLiteral("scaleConnect"));
    _connect->setIconName(QStringLiteral("link_outlined"));
    _connect->setAction([this] { runDetached(connectPort(), QStringLiteral("scale connect")); });
    buttons->addWidget(_connect, 1);
    _disconnect = new WsActionButton(QString(), WsActionTone::ghost, this);
    _disconnect->setObjectName(QStringLiteral("scaleDisconnect"));
    _disconnect->setIconName(QStringLiteral("link_off_outlined"));
    _disconnect->setAction([this] { disconnectPort(); });
    buttons->addWidget(_disconnect, 1);
    layout->addLayout(buttons);

    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("scaleDeviceStatus"));
    card->setStyleSheet(QStringLiteral(
        "QFrame#scaleDeviceStatus { background: #FFFFFF; border: 1px solid #E0E0E0; border-radius: 10px; }"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 12, 14, 12);
    cardLayout->setSpacing(6);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    _dot = new ScaleLamp(10, false, card);
    statusRow->addWidget(_dot);
    _status = new QLabel(card);
    _status->setFont(wsFont(14, QFont::Bold));
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusRow->addWidget(_status, 1);
    _counters = new QLabel(card);
    _counters->setObjectName(QStringLiteral("scaleCounters"));
    _counters->setFont(wsFont(12));
    _counters->setProperty("wsSecondary", true);
    _counters->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusRow->addWidget(_counters);
    cardLayout->addLayout(statusRow);
    _protocol = new QLabel(card);
    _protocol->setFont(wsFont(12));
    _protocol->setProperty("wsSecondary", true);
    cardLayout->addWidget(_protocol);
    layout->addWidget(card);

    redraw();
    // The panel redraws on every change from the scale service, so the lamp, status and counters
    // follow the live link.
    _registry.listen(scaleServiceProvider, this, [this] { redraw(); });
    _registry.listen(l10nProvider, this, [this] { redraw(); });
}

void ScaleDevicePanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show lists ports; later listings come from the refresh button.
    if (_refreshScheduled) return;
    _refreshScheduled = true;
    // After the first frame, so the pop-up appears before the system is asked for its ports.
    QTimer::singleShot(0, this, [this] { runDetached(refreshPorts(), QStringLiteral("port list")); });
}

QCoro::Task<> ScaleDevicePanel::refreshPorts()
{
    QPointer<ScaleDevicePanel> self(this);
    // The registry is kept in a local so that the settings wait does not read through this. After
    // the wait, self tells whether the panel still exists.
    AppRegistry &registry = _registry;
    QString saved;
    try {
        const AppSettings settings = co_await registry.future(settingsProvider);
        saved = settings.serialPort;
    } catch (...) {
        // Without settings there is no saved port; the list is still worth showing.
    }
    if (!self) co_return;

    const auto scale = registry.read(scaleServiceProvider);
    const QStringList ports = scale->listPorts();
    QString selected;
    // The open port wins over the saved one. For example, with ttyUSB1 open and ttyUSB0 saved,
    // ttyUSB1 is selected.
    if (scale->isOpen() && scale->openPortName() && !scale->openPortName()->isEmpty()) {
        selected = *scale->openPortName();
    } else if (!saved.isEmpty() && ports.contains(saved)) {
        selected = saved;
    } else if (!ports.isEmpty()) {
        selected = ports.first();
    }

    // Blocked so that refilling fires no editTextChanged for each step. The redraw at the end
    // syncs the buttons once.
    const QSignalBlocker blocker(_combo);
    _combo->clear();
    _combo->addItems(ports);
    // A typed device path stays selectable even when the system does not list it.
    if (!selected.isEmpty() && !ports.contains(selected)) _combo->insertItem(0, selected);
    _combo->setCurrentIndex(selected.isEmpty() ? -1 : _combo->findText(selected));
    // With nothing to select, the edit text is cleared, which shows the placeholder and disables
    // connect.
    if (selected.isEmpty()) _combo->setEditText(QString());
    _listed = true;
    redraw();
}

QCoro::Task<> ScaleDevicePanel::connectPort()
{
    const QString port = _combo->currentText().trimmed();
    // The busy flag stops a second press from opening again while the first is still waiting for
    // settings.
    if (port.isEmpty() || _connecting) co_return;
    QPointer<ScaleDevicePanel> self(this);
    AppRegistry &registry = _registry;
    _connecting = true;
    syncButtons();

    std::exception_ptr failure;
    std::optional<AppSettings> settings;
    try {
        const AppSettings loaded = co_await registry.future(settingsProvider);
        settings = loaded;
        const auto scale = registry.read(scaleServiceProvider);
        // The threshold is set from the loaded settings before the port opens.
        scale->setThresholdGrams(settings->changeThresholdG);
        scale->open(port);
    } catch (...) {
        failure = std::current_exception();
    }
    const L10n l10n = registry.read(l10nProvider);
    const auto log = registry.read(appLogProvider);
    if (failure) {
        // Logging uses only the registry, so it runs even when the panel is already gone.
        log->error(l10n.t(QStringLiteral("device.connect_fail")) + QStringLiteral(": ") + describeException(failure));
        if (!self) co_return;
        _connecting = false;
        showSnackBar(this, formatApiError(failure, l10n));
        redraw();
        co_return;
    }

    std::exception_ptr saveFailure;
    try {
        // The remembered port is the trimmed text that was actually opened.
        const AppSettings updated = settings->copyWith({.serialPort = port});
        const auto service = registry.read(settingsServiceProvider);
        co_await service->save(updated);
        // Invalidated so that the next read of the settings, such as a port listing, sees the new
        // port.
        registry.invalidate(settingsProvider);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    // The link is up either way; a port that was not remembered only costs a pick next time.
    if (saveFailure) log->error(describeException(saveFailure));
    log->info(l10n.t(QStringLiteral("device.connected")) + QStringLiteral(": ") + port);
    if (!self) co_return;
    // After this, the lamp and buttons take their state from the scale service.
    _connecting = false;
    redraw();
}

void ScaleDevicePanel::disconnectPort()
{
    // Closing does not touch the settings, so the saved port is still preselected on the next
    // listing when the system lists it.
    _registry.read(scaleServiceProvider)->close(true);
    _registry.read(appLogProvider)->info(_registry.read(l10nProvider).t(QStringLiteral("device.disconnected")));
    redraw();
}

void ScaleDevicePanel::syncButtons()
{
    const bool open = _registry.read(scaleServiceProvider)->isOpen();
    // Connect needs a closed link, no connect in progress and some port text. Disconnect needs an
    // open link and no connect in progress.
    _connect->setEnabled(!open && !_connecting && !_combo->currentText().trimmed().isEmpty());
    _disconnect->setEnabled(open && !_connecting);
}

void ScaleDevicePanel::redraw()
{
    const L10n l10n = _registry.read(l10nProvider);
    const auto scale = _registry.read(scaleServiceProvider);
    const bool open = scale->isOpen();

    _portLabel->setText(l10n.t(QStringLiteral("device.port")));
    _combo->lineEdit()->setPlaceholderText(l10n.t(QStringLiteral("device.port_hint")));
    _refresh->setText(l10n.t(QStringLiteral("ws.refresh")));
    _connect->setText(l10n.t(QStringLiteral("device.connect")));
    _disconnect->setText(l10n.t(QStringLiteral("device.disconnect")));

    _dot->setLit(open);
    if (open) {
        _status->setText(l10n.t(QStringLiteral("ws.connected")) + QStringLiteral(" · ") +
                         scale->openPortName().value_or(QString()));
    } else {
        _status->setText(l10n.t(QStringLiteral("ws.disconnected")));
    }
    _status->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(open ? ws::success : ws::error).name()));
    // Both counters are read from the service on each redraw, and the service's change signal
    // triggers that redraw.
    _counters->setText(l10n.t(QStringLiteral("status.packets")) + QStringLiteral(": ") +
                       QString::number(scale->frameCount()) + QStringLiteral(" · raw ") +
                       QString::number(scale->byteCount()) + QStringLiteral("B"));
    _protocol->setText(l10n.t(QStringLiteral("device.protocol")));
    syncButtons();
}

QCoro::Task<> showScaleDevicePopup(QWidget *anchor, AppRegistry &registry)
{
    const L10n l10n = registry.read(l10nProvider);
    co_await showWsPopup(anchor, new ScaleDevicePanel(registry), l10n.t(QStringLiteral("device.title")),
                         {.iconName = QStringLiteral("developer_board_outlined"), .maxWidth = 560, .fitContent = true});
}

} // namespace qm
