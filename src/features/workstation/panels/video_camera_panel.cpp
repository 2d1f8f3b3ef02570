#include "features/workstation/panels/video_camera_panel.h"

#include "core/async.h"
#include "core/camera_hub.h"
#include "core/camera_label.h"
#include "core/media_presets.h"
#include "features/workstation/panels/camera_preview_box.h"
#include "core/ticket_queue.h"
#include "features/workstation/panels/camera_failure_text.h"
#include "services/video_processing.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace qm {

namespace {

constexpr auto kRestartPause = std::chrono::milliseconds(400);
constexpr auto kBootPause = std::chrono::milliseconds(300);
constexpr auto kSwitchPause = std::chrono::milliseconds(150);
constexpr int kIconSize = 40;

// A copy of `source` in the video folder under a fresh name, keeping its extension.
QString copyIntoVideoFolder(const QString &source)
{
    const QString folder = VideoCameraPanel::videoFolder();
    if (!QDir().mkpath(folder)) throw std::runtime_error(("cannot create " + folder).toStdString());
    const QString suffix = QFileInfo(source).suffix();
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) +
                         (suffix.isEmpty() ? QStringLiteral(".mp4") : QStringLiteral(".") + suffix);
    const QString target = QDir(folder).filePath(name);
    if (!QFile::copy(source, target)) throw std::runtime_error(("cannot copy " + source).toStdString());
    return target;
}

} // namespace

VideoCameraPanel::VideoCameraPanel(VideoCameraInputs inputs, std::shared_ptr<FileChooser> chooser,
                                   std::chrono::milliseconds tick, QWidget *parent)
    : WsPanel(QString(), parent), _in(std::move(inputs)), _chooser(std::move(chooser)), _tick(tick),
      _queue(std::make_shared<TicketQueue>())
{
    setObjectName(QStringLiteral("VideoCameraPanel"));
    setFill(false);
    setTitle(_in.l10n.t(QStringLiteral("ws.video")));
    _resolutionId = MediaPreset::byId(_in.resolutionId).id;
    _rotateTurns = _in.rotateTurns & 3;

    _rotate = new QToolButton;
    _rotate->setObjectName(QStringLiteral("videoRotateButton"));
    _rotate->setAutoRaise(true);
    _rotate->setCursor(Qt::PointingHandCursor);
    _rotate->setIcon(wsIcon(QStringLiteral("rotate_right_outlined"), QColor(ws::primary)));
    _rotate->setIconSize(QSize(20, 20));
    _rotate->setToolTip(_in.l10n.t(QStringLiteral("ws.rotate")));
    connect(_rotate, &QToolButton::clicked, this, [this] { rotate(); });
    addAction(_rotate);

    _sizes = new QComboBox;
    _sizes->setObjectName(QStringLiteral("videoSizePicker"));
    for (const MediaPreset &preset : MediaPreset::all()) _sizes->addItem(preset.label(), preset.id);
    int selected = _sizes->findData(_resolutionId);
    if (selected < 0) selected = _sizes->findData(QStringLiteral("640x480"));
    _sizes->setCurrentIndex(selected);
    connect(_sizes, &QComboBox::activated, this, [this](int index) { chooseSize(index); });
    addAction(_sizes);

    _area = new QWidget;
    auto *areaLayout = new QVBoxLayout(_area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    setBody(_area);
    if (_in.gallery) setFooter(_in.gallery);

    _spin = new QTimer(this);
    _spin->setInterval(50);
    connect(_spin, &QTimer::timeout, this, [this] {
        _spinAngle = std::fmod(_spinAngle + 30, 360.0);
        if (_placeholderIcon && _starting) {
            _placeholderIcon->setPixmap(wsSpinnerPixmap(22, _spinAngle, QColor(ws::primary), devicePixelRatioF()));
        }
    });

    registerToggle();
    redraw();
    runDetached(boot(this), QStringLiteral("video camera start"));
}

VideoCameraPanel::~VideoCameraPanel()
{
    ++_generation;
    cancelTimer();
    // The hub stops a running recording before it closes the camera.
    if (auto controller = std::exchange(_controller, nullptr)) {
        runDetached(CameraHub::release(controller), QStringLiteral("video camera release"));
    }
}

QString VideoCameraPanel::videoFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/videos");
}

void VideoCameraPanel::log(const QString &message, bool error) const
{
    if (_in.log) _in.log(message, error);
}

bool VideoCameraPanel::cameraReady() const
{
    return _controller && _controller->isInitialized();
}

void VideoCameraPanel::registerToggle()
{
    if (!_in.registerToggle) return;
    QPointer<VideoCameraPanel> self(this);
    _in.registerToggle([self] { return toggleImpl(self); });
}

void VideoCameraPanel::setInputs(VideoCameraInputs inputs)
{
    VideoCameraInputs old = std::move(_in);
    _in = std::move(inputs);
    registerToggle();
    // Changes that arrive during a clip are not adopted.
    if (_recording) return;
    bool restartNeeded = false;
    if (_in.resolutionId != old.resolutionId) {
        const QString id = MediaPreset::byId(_in.resolutionId).id;
        if (id != _resolutionId) {
            _resolutionId = id;
            const int index = _sizes->findData(id);
            if (index >= 0) _sizes->setCurrentIndex(index);
            restartNeeded = true;
        }
    }
    if (_in.rotateTurns != old.rotateTurns && (_in.rotateTurns & 3) != _rotateTurns) _rotateTurns = _in.rotateTurns & 3;
    if (_in.cameraId != old.cameraId && _in.cameraId && !_in.cameraId->isEmpty() && _in.cameraId != _selected) {
        restartNeeded = true;
    }
    if (_in.epoch != old.epoch) restartNeeded = true;
    if (_in.recordAudio != old.recordAudio) restartNeeded = true;
    if (_in.gallery != old.gallery) setFooter(_in.gallery);
    setTitle(_in.l10n.t(QStringLiteral("ws.video")));
    _rotate->setToolTip(_in.l10n.t(QStringLiteral("ws.rotate")));
    redraw();
    if (restartNeeded) restart();
}

QCoro::Task<> VideoCameraPanel::boot(QPointer<VideoCameraPanel> self)
{
    co_await discover(self);
    if (!self || self->_cameras.isEmpty()) co_return;
    co_await QCoro::sleepFor(kBootPause);
    if (!self) co_return;
    co_await start(self, std::nullopt);
}

QCoro::Task<> VideoCameraPanel::discover(QPointer<VideoCameraPanel> self)
{
    QList<CameraEntry> cameras;
    std::exception_ptr failure;
    try {
        cameras = co_await CameraHub::listCameras();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        const QString text = cameraFailureText(failure);
        self->_status = text;
        self->log(QStringLiteral("video cam enum failed: ") + text, true);
        self->redraw();
        co_return;
    }
    self->_cameras = cameras;
    if (cameras.isEmpty()) {
        self->_status = self->_in.l10n.t(QStringLiteral("ws.cam_video_off"));
    } else {
        self->_selected = cameras.first().name;
        const auto &wanted = self->_in.cameraId;
        if (wanted && !wanted->isEmpty()) {
            for (const CameraEntry &camera : cameras) {
                if (camera.name == *wanted) {
                    self->_selected = camera.name;
                    break;
                }
            }
        }
    }
    self->redraw();
}

QCoro::Task<> VideoCameraPanel::start(QPointer<VideoCameraPanel> self, std::optional<int> generation)
{
    if (!self || !self->_selected || self->_recording) co_return;
    const int g = generation ? *generation : ++self->_generation;
    self->_starting = true;
    self->_status.reset();
    self->resetRecording();
    self->redraw();
    std::exception_ptr failure;
    try {
        if (self->_controller) co_await releaseCamera(self);
        if (!self || self->_generation != g || self->_recording) {
            if (self) {
                self->_starting = false;
                self->redraw();
            }
            co_return;
        }
        const QList<CameraEntry> cameras = self->_cameras;
        const std::optional<QString> preferred = self->_selected;
        const bool audio = self->_in.recordAudio;
        CameraAcquireOptions options;
        options.forRecording = true;
        CameraHub::Acquired acquired = co_await CameraHub::acquireBest(cameras, audio, preferred, options);
        if (!self || self->_generation != g) {
            co_await CameraHub::release(acquired.controller);
            co_return;
        }
        self->_controller = acquired.controller;
        self->_selected = acquired.camera.name;
        if (self->_in.onCameraChanged) self->_in.onCameraChanged(acquired.camera.name);
        if (preferred && *preferred != acquired.camera.name) {
            self->log(QStringLiteral("video cam fallback: ") + cameraDisplayName(*preferred) + QStringLiteral(" → ") +
                          cameraDisplayName(acquired.camera.name) + QStringLiteral(" (device busy/unsupported)"),
                      false);
        }
        self->log(self->_in.l10n.t(QStringLiteral("log.video_cam"),
                                   {{QStringLiteral("name"), cameraDisplayName(acquired.camera.name)},
                                    {QStringLiteral("res"), MediaPreset::byId(self->_resolutionId).label()}}),
                  false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->_generation != g) co_return;
    if (failure) {
        const QString text = cameraFailureText(failure);
        self->_status = text;
        self->log(QStringLiteral("video cam start failed: ") + text, true);
    }
    self->_starting = false;
    self->redraw();
}

QCoro::Task<> VideoCameraPanel::releaseCamera(QPointer<VideoCameraPanel> self)
{
    if (!self) co_return;
    self->cancelTimer();
    auto controller = std::exchange(self->_controller, nullptr);
    self->redraw();
    if (controller) co_await CameraHub::release(controller);
}

void VideoCameraPanel::restart()
{
    const int g = ++_generation;
    runDetached(queued(_queue, this, g), QStringLiteral("video camera restart"));
}

QCoro::Task<> VideoCameraPanel::queued(std::shared_ptr<TicketQueue> queue, QPointer<VideoCameraPanel> self,
                                       int generation)
{
    const quint64 ticket = queue->takeTicket();
    co_await waitForTurn(*queue, ticket);
    TicketTurn turn(*queue);
    co_await restartJob(self, generation);
}

QCoro::Task<> VideoCameraPanel::restartJob(QPointer<VideoCameraPanel> self, int g)
{
    if (!self || self->_generation != g || self->_recording) co_return;
    co_await releaseCamera(self);
    if (!self || self->_generation != g || self->_recording) co_return;
    co_await QCoro::sleepFor(kRestartPause);
    if (!self || self->_generation != g || self->_recording) co_return;
    co_await discover(self);
    if (!self || self->_generation != g || self->_cameras.isEmpty()) co_return;
    co_await start(self, g);
}

void VideoCameraPanel::rotate()
{
    if (_recording) return;
    _rotateTurns = (_rotateTurns + 1) & 3;
    if (_in.onRotateChanged) _in.onRotateChanged(_rotateTurns);
    log(_in.l10n.t(QStringLiteral("log.rotate"), {{QStringLiteral("deg"), QString::number(_rotateTurns * 90)}}), false);
    redraw();
}

void VideoCameraPanel::chooseSize(int index)
{
    const QString id = _sizes->itemData(index).toString();
    if (id.isEmpty()) return;
    _resolutionId = id;
    if (_in.onResolutionChanged) _in.onResolutionChanged(id);
    redraw();
    restart();
}

void VideoCameraPanel::cancelTimer()
{
    if (_recordTimer) {
        _recordTimer->stop();
        _recordTimer->deleteLater();
    }
    _recordTimer = nullptr;
}

void VideoCameraPanel::resetRecording()
{
    _recording = false;
    _elapsed = 0;
    _remaining = 0;
    if (_in.onRecordingChanged) _in.onRecordingChanged(false);
}

void VideoCameraPanel::tick()
{
    const int elapsed = _elapsed + 1;
    const int remaining = _in.maxSeconds - elapsed;
    if (elapsed < _in.maxSeconds) {
        _elapsed = elapsed;
        _remaining = remaining;
        redraw();
        return;
    }
    cancelTimer();
    runDetached(finishRecording(this), QStringLiteral("video recording finish"));
}

QCoro::Task<> VideoCameraPanel::toggleRecord()
{
    return toggleImpl(this);
}

QCoro::Task<> VideoCameraPanel::importVideo()
{
    return importImpl(this);
}

QCoro::Task<> VideoCameraPanel::beginRecording(QPointer<VideoCameraPanel> self, std::shared_ptr<CameraHandle> camera)
{
    co_await camera->startRecording();
    if (!self) co_return;
    self->cancelTimer();
    auto *timer = new QTimer(self.data());
    timer->setInterval(self->_tick);
    QObject::connect(timer, &QTimer::timeout, self.data(), [panel = self.data()] { panel->tick(); });
    self->_recordTimer = timer;
    timer->start();
}

QCoro::Task<> VideoCameraPanel::toggleImpl(QPointer<VideoCameraPanel> self)
{
    if (!self) co_return;
    self->log(QStringLiteral("record button"), false);
    if (!self->cameraReady()) {
        self->log(QStringLiteral("starting video camera..."), false);
        co_await start(self, std::nullopt);
        if (!self) co_return;
    }
    if (!self->cameraReady()) {
        self->log(QStringLiteral("start video camera first"), true);
        co_return;
    }
    if (self->_recording) {
        co_await finishRecording(self);
        co_return;
    }
    if (self->_in.videoCount >= 1) {
        self->log(QStringLiteral("video limit ") + QString::number(self->_in.videoLimit), true);
        co_return;
    }
    const int seconds = self->_in.maxSeconds;
    self->_recording = true;
    self->_elapsed = 0;
    self->_remaining = seconds;
    if (self->_in.onRecordingChanged) self->_in.onRecordingChanged(true);
    self->log(QStringLiteral("recording ") + QString::number(seconds) + QStringLiteral("s..."), false);
    self->redraw();

    std::exception_ptr failure;
    try {
        co_await beginRecording(self, self->_controller);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure && isCameraRecordMediaTypeError(failure)) {
        const QString refused = self->_selected.value_or(QString());
        self->log(QStringLiteral("record unsupported on ") +
                      (self->_selected ? cameraDisplayName(*self->_selected) : QStringLiteral("?")) +
                      QStringLiteral(", switching camera..."),
                  false);
        const std::shared_ptr<CameraHandle> other = co_await reopenExcluding(self, refused);
        if (!self) co_return;
        if (other) {
            failure = nullptr;
            try {
                co_await beginRecording(self, other);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self) co_return;
        }
    }
    if (!failure) {
        self->redraw();
        co_return;
    }
    self->cancelTimer();
    self->log(QStringLiteral("record start failed: ") + cameraFailureText(failure), true);
    self->resetRecording();
    self->redraw();
}

QCoro::Task<std::shared_ptr<CameraHandle>> VideoCameraPanel::reopenExcluding(QPointer<VideoCameraPanel> self,
                                                                               QString refused)
{
    std::shared_ptr<CameraHandle> none;
    if (!self) co_return none;
    const int g = ++self->_generation;
    std::exception_ptr failure;
    try {
        co_await releaseCamera(self);
        if (self && self->_generation == g) {
            co_await QCoro::sleepFor(kSwitchPause);
        }
        if (!self || self->_generation != g) co_return none;
        const QList<CameraEntry> cameras = self->_cameras;
        const bool audio = self->_in.recordAudio;
        CameraAcquireOptions options;
        options.forRecording = true;
        if (!refused.isEmpty()) options.excludeNames.insert(refused);
        CameraHub::Acquired acquired = co_await CameraHub::acquireBest(cameras, audio, std::nullopt, options);
        if (!self || self->_generation != g) {
            co_await CameraHub::release(acquired.controller);
            co_return none;
        }
        self->_controller = acquired.controller;
        self->_selected = acquired.camera.name;
        if (self->_in.onCameraChanged) self->_in.onCameraChanged(acquired.camera.name);
        self->log(self->_in.l10n.t(QStringLiteral("log.video_cam"),
                                   {{QStringLiteral("name"), cameraDisplayName(acquired.camera.name)},
                                    {QStringLiteral("res"), MediaPreset::byId(self->_resolutionId).label()}}),
                  false);
        self->redraw();
        co_return acquired.controller;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) self->log(QStringLiteral("video cam switch failed: ") + cameraFailureText(failure), true);
    co_return none;
}

QCoro::Task<> VideoCameraPanel::finishRecording(QPointer<VideoCameraPanel> self)
{
    if (!self) co_return;
    self->cancelTimer();
    const auto controller = self->_controller;
    if (!controller || !self->_recording) co_return;
    const auto onRecordingChanged = self->_in.onRecordingChanged;
    std::exception_ptr failure;
    try {
        const QString recorded = co_await controller->stopRecording();
        if (!self) throw std::runtime_error("video panel closed");
        const QString copy = copyIntoVideoFolder(recorded);
        const MediaPreset preset = MediaPreset::byId(self->_resolutionId);
        const int turns = self->_rotateTurns;
        VideoLog videoLog = self->_in.log ? self->_in.log : VideoLog([](const QString &, bool) {});
        const QString processed = co_await cropVideoToPreset(copy, preset, true, videoLog, turns);
        if (!self) throw std::runtime_error("video panel closed");
        const auto onVideo = self->_in.onVideo;
        if (onVideo) {
            QCoro::Task<> handed = onVideo(processed);
            co_await std::move(handed);
        }
        if (self) self->log(QStringLiteral("video: ") + QFileInfo(processed).fileName(), false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) self->log(QStringLiteral("record stop failed: ") + cameraFailureText(failure), true);
    if (self) {
        self->_recording = false;
        self->_elapsed = 0;
        self->_remaining = 0;
        self->redraw();
    }
    if (onRecordingChanged) onRecordingChanged(false);
}

QCoro::Task<> VideoCameraPanel::importImpl(QPointer<VideoCameraPanel> self)
{
    if (!self) co_return;
    if (self->_recording) {
        self->log(QStringLiteral("cannot import while recording"), true);
        co_return;
    }
    if (self->_in.videoCount >= 1) {
        self->log(QStringLiteral("video limit ") + QString::number(self->_in.videoLimit), true);
        co_return;
    }
    std::exception_ptr failure;
    try {
        const auto chooser = self->_chooser;
        if (!chooser) co_return;
        const std::optional<QString> chosen = co_await chooser->chooseVideoFile();
        if (!self || !chosen) co_return;
        const QString copy = copyIntoVideoFolder(*chosen);
        const MediaPreset preset = MediaPreset::byId(self->_resolutionId);
        VideoLog videoLog = self->_in.log ? self->_in.log : VideoLog([](const QString &, bool) {});
        const QString processed = co_await cropVideoToPreset(copy, preset, false, videoLog);
        if (!self) co_return;
        const auto onVideo = self->_in.onVideo;
        if (onVideo) {
            QCoro::Task<> handed = onVideo(processed);
            co_await std::move(handed);
            if (!self) co_return;
        }
        self->log(QStringLiteral("import video: ") + QFileInfo(*chosen).fileName(), false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) self->log(QStringLiteral("import video failed: ") + cameraFailureText(failure), true);
}

void VideoCameraPanel::redraw()
{
    _rotate->setEnabled(!_starting && !_recording);
    _sizes->setEnabled(!_starting && !_recording);
    const double aspect = MediaPreset::byId(_resolutionId).aspectRatio();
    auto *layout = static_cast<QVBoxLayout *>(_area->layout());
    if (cameraReady()) {
        if (_preview && _preview->controller() == _controller) {
            _preview->setAspectRatio(aspect);
            _preview->setTurns(_rotateTurns);
        } else {
            delete _preview;
            delete _placeholder;
            _placeholder = nullptr;
            _placeholderIcon = nullptr;
            _placeholderText = nullptr;
            // The badge sits in the overlay's top right corner.
            auto *overlay = new QWidget;
            overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto *corner = new QVBoxLayout(overlay);
            corner->setContentsMargins(0, 10, 10, 0);
            auto *badge = new QWidget;
            badge->setObjectName(QStringLiteral("videoRecordingBadge"));
            badge->setAttribute(Qt::WA_StyledBackground);
            badge->setStyleSheet(QStringLiteral("#videoRecordingBadge { background: #E53935; border-radius: 12px; }"));
            auto *row = new QHBoxLayout(badge);
            row->setContentsMargins(10, 4, 10, 4);
            row->setSpacing(6);
            auto *dot = new QLabel(QStringLiteral("●"));
            dot->setStyleSheet(QStringLiteral("color: white;"));
            row->addWidget(dot);
            auto *text = new QLabel;
            text->setObjectName(QStringLiteral("videoRecordingText"));
            text->setStyleSheet(QStringLiteral("color: white; font-weight: bold;"));
            row->addWidget(text);
            corner->addWidget(badge, 0, Qt::AlignTop | Qt::AlignRight);
            corner->addStretch();
            _badge = badge;
            _badgeText = text;
            _preview = new CameraPreviewBox(_controller, aspect, _rotateTurns, overlay);
            layout->addWidget(_preview);
        }
        _badge->setVisible(_recording);
        _badgeText->setText(QString::number(_elapsed) + QStringLiteral(" s / ") + QString::number(_remaining) +
                            QStringLiteral(" s"));
        _spin->stop();
    } else {
        if (!_placeholder) {
            delete _preview;
            _preview = nullptr;
            auto *content = new QWidget;
            auto *column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(8);
            _placeholderIcon = new QLabel;
            _placeholderIcon->setAlignment(Qt::AlignCenter);
            column->addWidget(_placeholderIcon, 0, Qt::AlignCenter);
            _placeholderText = new QLabel;
            _placeholderText->setObjectName(QStringLiteral("videoPlaceholderText"));
            _placeholderText->setAlignment(Qt::AlignCenter);
            _placeholderText->setWordWrap(true);
            _placeholderText->setFont(wsFont(13));
            _placeholderText->setStyleSheet(QStringLiteral("color: #6C757D;"));
            column->addWidget(_placeholderText);
            _placeholder = new CameraPlaceholder(aspect, content);
            layout->addWidget(_placeholder);
        }
        _placeholder->setAspectRatio(aspect);
        if (_starting) {
            _placeholderIcon->setPixmap(wsSpinnerPixmap(22, _spinAngle, QColor(ws::primary), devicePixelRatioF()));
            _spin->start();
        } else {
            _spin->stop();
            _placeholderIcon->setPixmap(
                wsIconPixmap(QStringLiteral("videocam_outlined"), kIconSize, QColor(ws::textSecondary), devicePixelRatioF()));
        }
        _placeholderText->setText(_status.value_or(_in.l10n.t(QStringLiteral("ws.cam_video_off"))));
    }
    Q_EMIT cameraViewChanged();
}

} // namespace qm
