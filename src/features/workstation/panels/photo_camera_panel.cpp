#include "features/workstation/panels/photo_camera_panel.h"

#include "core/async.h"
#include "core/camera_hub.h"
#include "core/camera_label.h"
#include "core/camera_orientation.h"
#include "core/media_crop.h"
#include "core/media_presets.h"
#include "features/workstation/panels/camera_preview_box.h"
#include "core/ticket_queue.h"
#include "features/workstation/panels/camera_failure_text.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"

#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

namespace qm {

namespace {

constexpr auto kRestartPause = std::chrono::milliseconds(400);
constexpr int kIconSize = 40;

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + path).toStdString());
    return file.readAll();
}

} // namespace

PhotoCameraPanel::PhotoCameraPanel(PhotoCameraInputs inputs, std::shared_ptr<FileChooser> chooser, QWidget *parent)
    : WsPanel(QString(), parent), _in(std::move(inputs)), _chooser(std::move(chooser)),
      _queue(std::make_shared<TicketQueue>())
{
    setObjectName(QStringLiteral("PhotoCameraPanel"));
    setFill(false);
    setTitle(_in.l10n.t(QStringLiteral("ws.photo")));
    _resolutionId = MediaPreset::byId(_in.resolutionId).id;
    _rotateTurns = _in.rotateTurns & 3;

    _rotate = new QToolButton;
    _rotate->setObjectName(QStringLiteral("photoRotateButton"));
    _rotate->setAutoRaise(true);
    _rotate->setCursor(Qt::PointingHandCursor);
    _rotate->setIcon(wsIcon(QStringLiteral("rotate_right_outlined"), QColor(ws::primary)));
    _rotate->setIconSize(QSize(20, 20));
    _rotate->setToolTip(_in.l10n.t(QStringLiteral("ws.rotate")));
    connect(_rotate, &QToolButton::clicked, this, [this] { rotate(); });
    addAction(_rotate);

    _sizes = new QComboBox;
    _sizes->setObjectName(QStringLiteral("photoSizePicker"));
    for (const MediaPreset &preset : MediaPreset::all()) {
        _sizes->addItem(QString::number(preset.width) + QChar(0x00D7) + QString::number(preset.height), preset.id);
    }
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

    redraw();
    runDetached(boot(this), QStringLiteral("photo camera start"));
}

PhotoCameraPanel::~PhotoCameraPanel()
{
    ++_generation;
    if (auto controller = std::exchange(_controller, nullptr)) {
        runDetached(CameraHub::release(controller), QStringLiteral("photo camera release"));
    }
}

QString PhotoCameraPanel::photoFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/photos");
}

void PhotoCameraPanel::log(const QString &message, bool error) const
{
    if (_in.log) _in.log(message, error);
}

bool PhotoCameraPanel::cameraReady() const
{
    return _controller && _controller->isInitialized();
}

void PhotoCameraPanel::setInputs(PhotoCameraInputs inputs)
{
    PhotoCameraInputs old = std::move(_in);
    _in = std::move(inputs);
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
    if (_in.gallery != old.gallery) setFooter(_in.gallery);
    setTitle(_in.l10n.t(QStringLiteral("ws.photo")));
    _rotate->setToolTip(_in.l10n.t(QStringLiteral("ws.rotate")));
    redraw();
    if (_in.recordAudio != old.recordAudio || restartNeeded) restart();
}

QCoro::Task<> PhotoCameraPanel::boot(QPointer<PhotoCameraPanel> self)
{
    co_await discover(self);
    if (!self || self->_cameras.isEmpty()) co_return;
    co_await start(self, std::nullopt);
}

QCoro::Task<> PhotoCameraPanel::discover(QPointer<PhotoCameraPanel> self)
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
        self->log(QStringLiteral("camera enum failed: ") + text, true);
        self->redraw();
        co_return;
    }
    self->_cameras = cameras;
    if (cameras.isEmpty()) {
        self->_status = self->_in.l10n.t(QStringLiteral("ws.cam_off"));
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
    if (self->_loggedCount != cameras.size()) {
        self->_loggedCount = int(cameras.size());
        self->log(self->_in.l10n.t(QStringLiteral("log.cameras_count"), {{QStringLiteral("n"), QString::number(cameras.size())}}),
                  false);
    }
    self->redraw();
}

QCoro::Task<> PhotoCameraPanel::start(QPointer<PhotoCameraPanel> self, std::optional<int> generation)
{
    if (!self || !self->_selected) co_return;
    const int g = generation ? *generation : ++self->_generation;
    self->_starting = true;
    self->_status.reset();
    self->redraw();
    std::exception_ptr failure;
    try {
        if (self->_controller) co_await releaseCamera(self);
        if (!self || self->_generation != g) {
            if (self) {
                self->_starting = false;
                self->redraw();
            }
            co_return;
        }
        const QList<CameraEntry> cameras = self->_cameras;
        const std::optional<QString> preferred = self->_selected;
        const bool audio = self->_in.recordAudio;
        CameraHub::Acquired acquired = co_await CameraHub::acquireBest(cameras, audio, preferred, {});
        if (!self || self->_generation != g) {
            co_await CameraHub::release(acquired.controller);
            co_return;
        }
        self->_controller = acquired.controller;
        self->_selected = acquired.camera.name;
        if (self->_in.onCameraChanged) self->_in.onCameraChanged(acquired.camera.name);
        if (preferred && *preferred != acquired.camera.name) {
            self->log(QStringLiteral("photo cam fallback: ") + cameraDisplayName(*preferred) + QStringLiteral(" → ") +
                          cameraDisplayName(acquired.camera.name) + QStringLiteral(" (device busy/unsupported)"),
                      false);
        }
        self->log(self->_in.l10n.t(QStringLiteral("log.photo_cam"),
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
        self->log(QStringLiteral("photo cam start failed: ") + text, true);
    }
    self->_starting = false;
    self->redraw();
}

QCoro::Task<> PhotoCameraPanel::releaseCamera(QPointer<PhotoCameraPanel> self)
{
    if (!self) co_return;
    auto controller = std::exchange(self->_controller, nullptr);
    self->redraw();
    if (controller) co_await CameraHub::release(controller);
}

void PhotoCameraPanel::restart()
{
    const int g = ++_generation;
    runDetached(queued(_queue, this, g), QStringLiteral("photo camera restart"));
}

QCoro::Task<> PhotoCameraPanel::queued(std::shared_ptr<TicketQueue> queue, QPointer<PhotoCameraPanel> self,
                                       int generation)
{
    const quint64 ticket = queue->takeTicket();
    co_await waitForTurn(*queue, ticket);
    TicketTurn turn(*queue);
    co_await restartJob(self, generation);
}

QCoro::Task<> PhotoCameraPanel::restartJob(QPointer<PhotoCameraPanel> self, int g)
{
    if (!self || self->_generation != g) co_return;
    co_await releaseCamera(self);
    if (!self || self->_generation != g) co_return;
    co_await QCoro::sleepFor(kRestartPause);
    if (!self || self->_generation != g) co_return;
    co_await discover(self);
    if (!self || self->_generation != g || self->_cameras.isEmpty()) co_return;
    co_await start(self, g);
}

void PhotoCameraPanel::rotate()
{
    _rotateTurns = (_rotateTurns + 1) & 3;
    if (_in.onRotateChanged) _in.onRotateChanged(_rotateTurns);
    log(_in.l10n.t(QStringLiteral("log.rotate"), {{QStringLiteral("deg"), QString::number(_rotateTurns * 90)}}), false);
    redraw();
}

void PhotoCameraPanel::chooseSize(int index)
{
    const QString id = _sizes->itemData(index).toString();
    if (id.isEmpty()) return;
    _resolutionId = id;
    if (_in.onResolutionChanged) _in.onResolutionChanged(id);
    redraw();
    restart();
}

QCoro::Task<> PhotoCameraPanel::capturePhoto()
{
    return captureImpl(this);
}

QCoro::Task<> PhotoCameraPanel::importPhoto()
{
    return importImpl(this);
}

QCoro::Task<> PhotoCameraPanel::captureImpl(QPointer<PhotoCameraPanel> self)
{
    if (!self) co_return;
    if (self->_in.photoCount >= self->_in.photoLimit) {
        self->log(QStringLiteral("photo limit ") + QString::number(self->_in.photoLimit), true);
        co_return;
    }
    if (!self->cameraReady()) {
        co_await start(self, std::nullopt);
        if (!self) co_return;
    }
    const auto controller = self->_controller;
    if (!controller || !controller->isInitialized()) {
        self->log(QStringLiteral("start camera first"), true);
        co_return;
    }
    if (controller->isRecording()) {
        self->log(QStringLiteral("cannot capture while recording"), true);
        co_return;
    }
    std::exception_ptr failure;
    try {
        const QString taken = co_await controller->takePicture();
        if (!self) co_return;
        const QByteArray bytes = readWhole(taken);
        const QString stored = co_await persistCropped(self, bytes, true);
        if (!self) co_return;
        const auto onPhoto = self->_in.onPhoto;
        if (onPhoto) {
            QCoro::Task<> handed = onPhoto(stored);
            co_await std::move(handed);
            if (!self) co_return;
        }
        self->log(QStringLiteral("photo: ") + QFileInfo(stored).fileName(), false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) self->log(QStringLiteral("capture failed: ") + cameraFailureText(failure), true);
}

QCoro::Task<> PhotoCameraPanel::importImpl(QPointer<PhotoCameraPanel> self)
{
    if (!self) co_return;
    if (self->_in.photoCount >= self->_in.photoLimit) {
        self->log(QStringLiteral("photo limit ") + QString::number(self->_in.photoLimit), true);
        co_return;
    }
    std::exception_ptr failure;
    try {
        const auto chooser = self->_chooser;
        if (!chooser) co_return;
        const std::optional<QString> chosen = co_await chooser->chooseImageFile();
        if (!self || !chosen) co_return;
        const QByteArray bytes = readWhole(*chosen);
        const QString stored = co_await persistCropped(self, bytes, false);
        if (!self) co_return;
        const auto onPhoto = self->_in.onPhoto;
        if (onPhoto) {
            QCoro::Task<> handed = onPhoto(stored);
            co_await std::move(handed);
            if (!self) co_return;
        }
        self->log(QStringLiteral("import: ") + QFileInfo(*chosen).fileName(), false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) self->log(QStringLiteral("import failed: ") + cameraFailureText(failure), true);
}

QCoro::Task<QString> PhotoCameraPanel::persistCropped(QPointer<PhotoCameraPanel> self, QByteArray bytes,
                                                       bool fromCamera)
{
    if (!self) throw std::runtime_error("photo panel closed");
    const MediaPreset preset = MediaPreset::byId(self->_resolutionId);
    const int turns = fromCamera ? effectivePreviewTurns(self->_rotateTurns) : 0;
    // Turned, cropped and scaled in one pass on a worker thread.
    const std::optional<QByteArray> encoded = co_await orientCropAndEncodeJpeg(bytes, turns, preset);
    if (encoded && turns != 0 && self) {
        self->log(QStringLiteral("photo orient ") + QString::number(turns * 90) + QStringLiteral("° → match preview"),
                  false);
    }
    const QString folder = photoFolder();
    if (!QDir().mkpath(folder)) throw std::runtime_error(("cannot create " + folder).toStdString());
    const QString path =
        QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg"));
    QFile file(path);
    const QByteArray &data = encoded ? *encoded : bytes;
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        throw std::runtime_error(("cannot write " + path).toStdString());
    }
    co_return path;
}

void PhotoCameraPanel::redraw()
{
    _rotate->setEnabled(!_starting);
    _sizes->setEnabled(!_starting);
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
            _preview = new CameraPreviewBox(_controller, aspect, _rotateTurns);
            layout->addWidget(_preview);
        }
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
            _placeholderIcon->setObjectName(QStringLiteral("photoPlaceholderIcon"));
            _placeholderIcon->setAlignment(Qt::AlignCenter);
            column->addWidget(_placeholderIcon, 0, Qt::AlignCenter);
            _placeholderText = new QLabel;
            _placeholderText->setObjectName(QStringLiteral("photoPlaceholderText"));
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
                wsIconPixmap(QStringLiteral("camera_alt_outlined"), kIconSize, QColor(ws::textSecondary), devicePixelRatioF()));
        }
        _placeholderText->setText(_status.value_or(_in.l10n.t(QStringLiteral("ws.cam_off"))));
    }
    Q_EMIT cameraViewChanged();
}

} // namespace qm

