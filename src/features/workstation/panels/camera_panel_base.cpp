#include "features/workstation/panels/camera_panel_base.h"

#include "core/async.h"
#include "core/camera_label.h"
#include "core/media_presets.h"
#include "core/ticket_queue.h"
#include "features/workstation/panels/camera_failure_text.h"
#include "features/workstation/panels/camera_preview_box.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QComboBox>
#include <QFileInfo>
#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace qm {

namespace {

// Wait in a restart between releasing the camera and listing the cameras again.
constexpr auto kRestartPause = std::chrono::milliseconds(400);
constexpr int kIconSize = 40;

} // namespace

CameraPanelBase::CameraPanelBase(CameraPanelLook look, const CameraPanelInputs &inputs,
                                 std::shared_ptr<FileChooser> chooser, QWidget *parent)
    : WsPanel(QString(), parent), _chooser(std::move(chooser)), _look(std::move(look)),
      _queue(std::make_shared<TicketQueue>())
{
    setFill(false);
    setTitle(inputs.l10n.t(_look.titleKey));
    _resolutionId = MediaPreset::byId(inputs.resolutionId).id;
    // `& 3` keeps quarter turns in 0..3, e.g. 5 becomes 1 and -1 becomes 3.
    _rotateTurns = inputs.rotateTurns & 3;

    _rotate = new QToolButton;
    _rotate->setObjectName(_look.name + QStringLiteral("RotateButton"));
    _rotate->setAutoRaise(true);
    _rotate->setCursor(Qt::PointingHandCursor);
    _rotate->setIcon(wsIcon(QStringLiteral("rotate_right_outlined"), QColor(ws::primary)));
    _rotate->setIconSize(QSize(20, 20));
    _rotate->setToolTip(inputs.l10n.t(QStringLiteral("ws.rotate")));
    connect(_rotate, &QToolButton::clicked, this, [this] { rotate(); });
    addAction(_rotate);

    _sizes = new QComboBox;
    _sizes->setObjectName(_look.name + QStringLiteral("SizePicker"));
    for (const MediaPreset &preset : MediaPreset::all()) _sizes->addItem(preset.label(), preset.id);
    // Falls back to the 640x480 entry when the id is not listed; if that is missing too, index -1
    // leaves nothing selected.
    int selected = _sizes->findData(_resolutionId);
    if (selected < 0) selected = _sizes->findData(QStringLiteral("640x480"));
    _sizes->setCurrentIndex(selected);
    // `activated` fires only on a user pick, not on setCurrentIndex, so adoptInputs can move the
    // picker without calling chooseSize and its restart.
    connect(_sizes, &QComboBox::activated, this, [this](int index) { chooseSize(index); });
    addAction(_sizes);

    _area = new QWidget;
    auto *areaLayout = new QVBoxLayout(_area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    _choiceNotice = new QLabel;
    _choiceNotice->setObjectName(_look.name + QStringLiteral("ChoiceNotice"));
    _choiceNotice->setWordWrap(true);
    _choiceNotice->setFont(wsFont(13));
    _choiceNotice->setStyleSheet(QStringLiteral("QLabel { background: #FFF8E1; border: 1px solid #FFE082; "
                                                "border-radius: 6px; padding: 4px 8px; color: #2C3E50; }"));
    _choiceNotice->hide();
    areaLayout->addWidget(_choiceNotice);
    setBody(_area);
    if (inputs.gallery) setFooter(inputs.gallery);

    // Without a watch, plug changes are not followed and an unplugged camera is not reopened.
    if (CameraWatch *watch = CameraHub::watch()) {
        connect(watch, &CameraWatch::camerasChanged, this, [this] { camerasChanged(); });
    }

    // Turns the ring 30 degrees every 50 ms; fmod keeps the angle in [0, 360). The icon changes
    // only while a placeholder exists and a start is running.
    _spin = new QTimer(this);
    _spin->setInterval(50);
    connect(_spin, &QTimer::timeout, this, [this] {
        _spinAngle = std::fmod(_spinAngle + 30, 360.0);
        if (_placeholderIcon && _starting) {
            _placeholderIcon->setPixmap(wsSpinnerPixmap(22, _spinAngle, QColor(ws::primary), devicePixelRatioF()));
        }
    });
}

CameraPanelBase::~CameraPanelBase()
{
    // Bumping the generation first makes any step still pending see itself as stale.
    ++_generation;
    // The hub stops a running recording before it closes the camera.
    if (auto controller = std::exchange(_controller, nullptr)) {
        // A destructor cannot await, so the release runs detached; exchange leaves the member
        // null.
        runDetached(CameraHub::release(controller), _look.name + QStringLiteral(" camera release"));
    }
}

void CameraPanelBase::begin()
{
    // Draws the placeholder right away, before boot's asynchronous listing returns.
    redraw();
    runDetached(boot(this), _look.name + QStringLiteral(" camera start"));
}

void CameraPanelBase::log(const QString &message, bool error) const
{
    const auto &sink = baseInputs().log;
    if (sink) sink(message, error);
}

bool CameraPanelBase::cameraReady() const
{
    return _controller && _controller->isInitialized();
}

// Compares the new baseInputs with `old`. It restarts when the resolution maps to a different
// preset, when a non-empty camera id differs from the selected one, or when the epoch or the audio
// flag changes. The restart comes after redraw.
void CameraPanelBase::adoptInputs(const CameraPanelInputs &old)
{
    const CameraPanelInputs &in = baseInputs();
    bool restartNeeded = false;
    if (in.resolutionId != old.resolutionId) {
        const QString id = MediaPreset::byId(in.resolutionId).id;
        if (id != _resolutionId) {
            _resolutionId = id;
            const int index = _sizes->findData(id);
            if (index >= 0) _sizes->setCurrentIndex(index);
            restartNeeded = true;
        }
    }
    // Rotation is applied without a restart; redraw passes the new turns to the preview.
    if (in.rotateTurns != old.rotateTurns && (in.rotateTurns & 3) != _rotateTurns) _rotateTurns = in.rotateTurns & 3;
    // An absent or empty camera id keeps the current camera.
    if (in.cameraId != old.cameraId && in.cameraId && !in.cameraId->isEmpty() && in.cameraId != _selected) {
        restartNeeded = true;
    }
    if (in.epoch != old.epoch) restartNeeded = true;
    if (in.recordAudio != old.recordAudio) restartNeeded = true;
    if (in.gallery != old.gallery) setFooter(in.gallery);
    setTitle(in.l10n.t(_look.titleKey));
    _rotate->setToolTip(in.l10n.t(QStringLiteral("ws.rotate")));
    redraw();
    if (restartNeeded) restart();
}

// Boot starts with nullopt, so start takes a new generation. Without any listed camera nothing is
// opened.
QCoro::Task<> CameraPanelBase::boot(QPointer<CameraPanelBase> self)
{
    co_await discover(self);
    if (!self || self->_cameras.isEmpty()) co_return;
    const auto pause = self->_look.bootPause;
    if (pause.count() > 0) {
        co_await QCoro::sleepFor(pause);
        if (!self) co_return;
    }
    co_await start(self, std::nullopt);
}

QCoro::Task<> CameraPanelBase::discover(QPointer<CameraPanelBase> self)
{
    QList<CameraEntry> cameras;
    std::exception_ptr failure;
    try {
        cameras = co_await CameraHub::listCameras();
    } catch (...) {
        failure = std::current_exception();
    }
    // The panel may have been destroyed during the listing.
    if (!self) co_return;
    if (failure) {
        const QString text = cameraFailureText(failure);
        self->_status = text;
        self->log(self->_look.enumFailedLog + text, true);
        self->redraw();
        co_return;
    }
    self->_cameras = cameras;
    if (cameras.isEmpty()) {
        self->_status = self->baseInputs().l10n.t(self->_look.offKey);
    } else {
        // The loop goes over `_lost`, then the wanted id, and each listed match overwrites
        // `_selected`, so the wanted camera wins over the lost one. Example: listed A, B, C, lost
        // B, wanted C gives C; with wanted D unlisted it gives B; with neither listed it gives A.
        self->_selected = cameras.first().name;
        // The operator's choice, else the camera that was unplugged, else the first.
        const auto &wanted = self->baseInputs().cameraId;
        for (const std::optional<QString> &name : {self->_lost, wanted}) {
            if (!name || name->isEmpty()) continue;
            for (const CameraEntry &camera : cameras) {
                if (camera.name == *name) self->_selected = camera.name;
            }
        }
    }
    self->camerasListed(int(cameras.size()));
    self->redraw();
}

QCoro::Task<> CameraPanelBase::start(QPointer<CameraPanelBase> self, std::optional<int> generation)
{
    // Nothing is opened while a clip is recording or when no camera is selected.
    if (!self || !self->_selected || self->recordingClip()) co_return;
    // A restart job passes its own generation so this run belongs to it; a later restart() bump
    // still supersedes it.
    const int g = generation ? *generation : ++self->_generation;
    self->_starting = true;
    self->_status.reset();
    self->startBegins();
    self->redraw();
    std::exception_ptr failure;
    try {
        // The held camera is released before acquiring, so the two are never open at once.
        if (self->_controller) co_await releaseCamera(self);
        // A newer request or a recording took over during the release, so this run only clears the
        // busy state.
        if (!self || self->_generation != g || self->recordingClip()) {
            if (self) {
                self->_starting = false;
                self->redraw();
            }
            co_return;
        }
        const std::optional<QString> preferred = self->_selected;
        const bool kept = co_await acquireInto(self, g, preferred, {});
        // False means a newer generation owns the panel, so this run leaves `_starting` and the
        // status to that one.
        if (!kept) co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Errors of a stale run are dropped without status or log.
    if (!self || self->_generation != g) co_return;
    if (failure) {
        const QString text = cameraFailureText(failure);
        self->_status = text;
        self->log(self->_look.camLog + QStringLiteral(" start failed: ") + text, true);
    }
    self->_starting = false;
    self->redraw();
}

QCoro::Task<bool> CameraPanelBase::acquireInto(QPointer<CameraPanelBase> self, int g, std::optional<QString> preferred,
                                               QSet<QString> excluded)
{
    // The list is copied before the await, so acquireBest works on a fixed list.
    const QList<CameraEntry> cameras = self->_cameras;
    const bool audio = self->baseInputs().recordAudio;
    CameraAcquireOptions options;
    options.forRecording = self->_look.forRecording;
    options.excludeNames = std::move(excluded);
    CameraHub::Acquired acquired = co_await CameraHub::acquireBest(cameras, audio, preferred, options);
    // The device opened for a stale request is released again so it is not left open.
    if (!self || self->_generation != g) {
        co_await CameraHub::release(acquired.controller);
        co_return false;
    }
    const QString name = acquired.camera.name;
    self->_controller = acquired.controller;
    self->_selected = name;
    // A successful open ends any wait for an unplugged camera.
    self->_lost.reset();
    const CameraHandle *handle = acquired.controller.get();
    // The connection uses the panel as its context, so it ends with the panel. The captured handle
    // lets cameraFailed ignore signals from a controller that has since been replaced.
    QObject::connect(handle, &CameraHandle::failed, self.data(),
                     [panel = self.data(), handle](const QString &code, const QString &description) {
                         panel->cameraFailed(handle, code, description);
                     });
    self->noteStandIn(name);
    // The hub opened another camera than the one asked for; this is logged as a fallback.
    if (preferred && *preferred != name) {
        self->log(self->_look.camLog + QStringLiteral(" fallback: ") + cameraDisplayName(*preferred) +
                      QStringLiteral(" → ") + cameraDisplayName(name) + QStringLiteral(" (device busy/unsupported)"),
                  false);
    }
    self->log(self->baseInputs().l10n.t(self->_look.openedKey,
                                        {{QStringLiteral("name"), cameraDisplayName(name)},
                                         {QStringLiteral("res"), MediaPreset::byId(self->_resolutionId).label()}}),
              false);
    co_return true;
}

QCoro::Task<> CameraPanelBase::releaseCamera(QPointer<CameraPanelBase> self)
{
    if (!self) co_return;
    self->releasing();
    // Clearing the member before the await makes cameraReady false during the release, and a
    // second release finds nothing to close.
    auto controller = std::exchange(self->_controller, nullptr);
    self->redraw();
    if (controller) co_await CameraHub::release(controller);
}

void CameraPanelBase::restart()
{
    // The bump happens at once, so steps already in flight go stale even before this job's turn
    // comes.
    const int g = ++_generation;
    runDetached(queued(_queue, this, g), _look.name + QStringLiteral(" camera restart"));
}

QCoro::Task<> CameraPanelBase::queued(std::shared_ptr<TicketQueue> queue, QPointer<CameraPanelBase> self,
                                      int generation)
{
    // The queue is held by shared_ptr, so it outlives the panel while jobs wait. The job runs
    // while `turn` is in scope.
    const quint64 ticket = queue->takeTicket();
    co_await waitForTurn(*queue, ticket);
    TicketTurn turn(*queue);
    co_await restartJob(self, generation);
}

// Checks the generation after every await. Example: two quick size picks give generations 5 and 6;
// job 5 sees 6 at its first check and returns, and job 6 does the work.
QCoro::Task<> CameraPanelBase::restartJob(QPointer<CameraPanelBase> self, int g)
{
    if (!self || self->_generation != g || self->recordingClip()) co_return;
    co_await releaseCamera(self);
    if (!self || self->_generation != g || self->recordingClip()) co_return;
    co_await QCoro::sleepFor(kRestartPause);
    if (!self || self->_generation != g || self->recordingClip()) co_return;
    co_await discover(self);
    if (!self || self->_generation != g || self->_cameras.isEmpty()) co_return;
    co_await start(self, g);
}

QCoro::Task<std::optional<QString>> CameraPanelBase::chooseFile(QPointer<CameraPanelBase> self, bool video)
{
    std::optional<QString> chosen;
    // Returns nullopt when the panel is gone or has no chooser; the dialog's answer is dropped if
    // the panel dies while it is open.
    if (!self) co_return chosen;
    const auto chooser = self->_chooser;
    if (!chooser) co_return chosen;
    if (video) {
        chosen = co_await chooser->chooseVideoFile();
    } else {
        chosen = co_await chooser->chooseImageFile();
    }
    if (!self) chosen.reset();
    co_return chosen;
}

QCoro::Task<> CameraPanelBase::deliver(QPointer<CameraPanelBase> self, QString path, QString line)
{
    if (!self) co_return;
    const auto receiver = self->receiver();
    if (receiver) {
        // The receiver's task is awaited, so the log line follows the hand-over.
        QCoro::Task<> handed = receiver(path);
        co_await std::move(handed);
    }
    if (self) self->log(line, false);
}

// Chooses a file, stores it with `store`, then delivers the stored path. A cancelled dialog ends
// silently; an exception from any step is logged with `failedLog` only if the panel still exists.
QCoro::Task<> CameraPanelBase::importFile(QPointer<CameraPanelBase> self, bool video, StoreStep store, QString doneLog,
                                          QString failedLog)
{
    std::exception_ptr failure;
    try {
        const std::optional<QString> chosen = co_await chooseFile(self, video);
        if (!self || !chosen) co_return;
        const QString stored = co_await store(self, *chosen);
        if (!self) co_return;
        const QString line = doneLog + QFileInfo(*chosen).fileName();
        co_await deliver(self, stored, line);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) self->log(failedLog + cameraFailureText(failure), true);
}

void CameraPanelBase::rotate()
{
    // Rotation is locked while recording, like the controls that redraw disables.
    if (recordingClip()) return;
    // Cycles 0, 1, 2, 3, 0; the log gives degrees, e.g. 3 turns as 270.
    _rotateTurns = (_rotateTurns + 1) & 3;
    const CameraPanelInputs &in = baseInputs();
    if (in.onRotateChanged) in.onRotateChanged(_rotateTurns);
    log(in.l10n.t(QStringLiteral("log.rotate"), {{QStringLiteral("deg"), QString::number(_rotateTurns * 90)}}), false);
    redraw();
}

void CameraPanelBase::chooseSize(int index)
{
    const QString id = _sizes->itemData(index).toString();
    // Entries without a preset id are ignored.
    if (id.isEmpty()) return;
    _resolutionId = id;
    const auto &onResolutionChanged = baseInputs().onResolutionChanged;
    if (onResolutionChanged) onResolutionChanged(id);
    redraw();
    restart();
}

void CameraPanelBase::cameraFailed(const CameraHandle *handle, const QString &code, const QString &description)
{
    // Signals from a controller other than the current one are ignored.
    if (!_controller || _controller.get() != handle) return;
    const QString name = _selected.value_or(QString());
    cameraFailing(description);
    const bool unplugged = code == QLatin1String("camera_disconnected");
    log(_look.camLog + (unplugged ? QStringLiteral(" disconnected: ") : QStringLiteral(" failed: ")) + description, true);
    // The bump cancels any start or restart in flight before the camera is released.
    ++_generation;
    _starting = false;
    // An unplugged camera is remembered in `_lost` and not restarted here; followPlugs reopens it
    // when it is listed again.
    if (unplugged) {
        _lost = name;
        _status = baseInputs().l10n.t(QStringLiteral("ws.cam_disconnected"), {{QStringLiteral("name"), cameraDisplayName(name)}});
        runDetached(releaseCamera(this), _look.name + QStringLiteral(" camera release"));
        return;
    }
    _status = description;
    // A broken stream is opened afresh.
    runDetached(releaseCamera(this), _look.name + QStringLiteral(" camera release"));
    restart();
}

void CameraPanelBase::camerasChanged()
{
    runDetached(followPlugs(this), _look.name + QStringLiteral(" camera plugs"));
}

QCoro::Task<> CameraPanelBase::followPlugs(QPointer<CameraPanelBase> self)
{
    // Plug changes are ignored while a start or a recording runs, and a failed listing is ignored
    // too.
    if (!self || self->_starting || self->recordingClip()) co_return;
    QList<CameraEntry> cameras;
    try {
        cameras = co_await CameraHub::listCameras();
    } catch (...) {
        co_return;
    }
    if (!self || self->_starting || self->recordingClip()) co_return;
    const auto listed = [&cameras](const QString &name) {
        return std::any_of(cameras.cbegin(), cameras.cend(), [&name](const CameraEntry &c) { return c.name == name; });
    };
    bool reopen = false;
    if (self->_lost) {
        // Waits for the unplugged camera rather than jumping to another one.
        reopen = listed(*self->_lost);
    } else if (self->_standIn && self->cameraReady()) {
        reopen = listed(self->_standIn->chosen);
    } else if (!self->_controller) {
        // With no camera open, any listed camera leads to a restart.
        reopen = !cameras.isEmpty();
    }
    if (reopen) self->restart();
}

void CameraPanelBase::noteStandIn(const QString &opened)
{
    const auto &wanted = baseInputs().cameraId;
    if (!wanted || wanted->isEmpty() || *wanted == opened) {
        _standIn.reset();
        return;
    }
    const bool listed = std::any_of(_cameras.cbegin(), _cameras.cend(),
                                    [&wanted](const CameraEntry &camera) { return camera.name == *wanted; });
    // `missing` records that the wanted camera was not even listed, which picks the notice text in
    // redraw.
    _standIn = StandIn{*wanted, opened, !listed};
}

void CameraPanelBase::redraw()
{
    // The controls are disabled while a camera starts or a clip is recording.
    const bool locked = _starting || recordingClip();
    // Shown only while the stand-in is the camera in use.
    const bool standingIn = _standIn && cameraReady() && _selected == _standIn->current;
    if (standingIn) {
        const L10n &l10n = baseInputs().l10n;
        _choiceNotice->setText(l10n.t(_standIn->missing ? QStringLiteral("ws.cam_choice_missing")
                                                        : QStringLiteral("ws.cam_choice_failed"),
                                      {{QStringLiteral("chosen"), cameraDisplayName(_standIn->chosen)},
                                       {QStringLiteral("current"), cameraDisplayName(_standIn->current)}}));
    }
    _choiceNotice->setVisible(standingIn);
    _rotate->setEnabled(!locked);
    _sizes->setEnabled(!locked);
    const double aspect = MediaPreset::byId(_resolutionId).aspectRatio();
    if (cameraReady()) {
        // The preview box is reused while it shows the current controller; otherwise it is rebuilt
        // for the new one.
        if (_preview && _preview->controller() == _controller) {
            _preview->setAspectRatio(aspect);
            _preview->setTurns(_rotateTurns);
        } else {
            delete _preview;
            delete _placeholder;
            // The placeholder pointers are cleared so the spinner timer and showPlaceholder do not
            // use the deleted placeholder's labels.
            _placeholder = nullptr;
            _placeholderIcon = nullptr;
            _placeholderText = nullptr;
            _preview = new CameraPreviewBox(_controller, aspect, _rotateTurns, makePreviewOverlay());
            _area->layout()->addWidget(_preview);
        }
        previewShown();
        _spin->stop();
    } else {
        showPlaceholder(aspect);
    }
    Q_EMIT cameraViewChanged();
}

void CameraPanelBase::showPlaceholder(double aspect)
{
    // The placeholder is built once and reused until a preview replaces it.
    if (!_placeholder) {
        delete _preview;
        _preview = nullptr;
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        _placeholderIcon = new QLabel;
        _placeholderIcon->setObjectName(_look.name + QStringLiteral("PlaceholderIcon"));
        _placeholderIcon->setAlignment(Qt::AlignCenter);
        column->addWidget(_placeholderIcon, 0, Qt::AlignCenter);
        _placeholderText = new QLabel;
        _placeholderText->setObjectName(_look.name + QStringLiteral("PlaceholderText"));
        _placeholderText->setAlignment(Qt::AlignCenter);
        _placeholderText->setWordWrap(true);
        _placeholderText->setFont(wsFont(13));
        _placeholderText->setStyleSheet(QStringLiteral("color: #6C757D;"));
        column->addWidget(_placeholderText);
        _placeholder = new CameraPlaceholder(aspect, content);
        _area->layout()->addWidget(_placeholder);
    }
    _placeholder->setAspectRatio(aspect);
    // A spinner while starting, otherwise the look's still icon.
    if (_starting) {
        _placeholderIcon->setPixmap(wsSpinnerPixmap(22, _spinAngle, QColor(ws::primary), devicePixelRatioF()));
        _spin->start();
    } else {
        _spin->stop();
        _placeholderIcon->setPixmap(
            wsIconPixmap(_look.iconName, kIconSize, QColor(ws::textSecondary), devicePixelRatioF()));
    }
    // Without a status text, the look's off text is shown.
    _placeholderText->setText(_status.value_or(baseInputs().l10n.t(_look.offKey)));
}

} // namespace qm
