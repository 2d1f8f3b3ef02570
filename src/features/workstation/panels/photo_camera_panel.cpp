/*
 * Adds the photo camera panel to CameraPanelBase. It takes a picture from the live camera or
 * imports a chosen file, turns and crops the image to the selected preset, and saves it as a
 * uniquely named JPEG in the app-data photos folder. The stored path is then handed to the host's
 * receiver. The static coroutines take a QPointer to the panel and check it again after each
 * await, because the panel may be destroyed while a job waits. An InFlight guard counts each job
 * from start to end, so the photo limit also counts photos still pending.
 */
#include "features/workstation/panels/photo_camera_panel.h"

#include "core/camera_orientation.h"
#include "core/media_crop.h"
#include "core/media_presets.h"
#include "features/workstation/panels/camera_failure_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <exception>

namespace qm {

namespace {

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    // Throwing lets the callers' catch handlers turn a missing or unreadable file into a log line.
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot read " + path).toStdString());
    return file.readAll();
}

CameraPanelLook photoLook()
{
    return {.name = QStringLiteral("photo"), .titleKey = QStringLiteral("ws.photo"), .offKey = QStringLiteral("ws.cam_off"),
            .iconName = QStringLiteral("camera_alt_outlined"), .openedKey = QStringLiteral("log.photo_cam"),
            .enumFailedLog = QStringLiteral("camera enum failed: "), .camLog = QStringLiteral("photo cam")};
}

} // namespace

PhotoCameraPanel::PhotoCameraPanel(PhotoCameraInputs inputs, std::shared_ptr<FileChooser> chooser, QWidget *parent)
    : CameraPanelBase(photoLook(), inputs, std::move(chooser), parent), _in(std::move(inputs))
{
    setObjectName(QStringLiteral("PhotoCameraPanel"));
    begin();
}

QString PhotoCameraPanel::photoFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/photos");
}

void PhotoCameraPanel::setInputs(PhotoCameraInputs inputs)
{
    // The new inputs replace the old ones, and the previous set goes to adoptInputs so the two can
    // be compared.
    const PhotoCameraInputs old = std::exchange(_in, std::move(inputs));
    adoptInputs(old);
}

void PhotoCameraPanel::camerasListed(int count)
{
    // A count is logged only when it differs from the last one logged; the first call always logs
    // because _loggedCount starts empty.
    if (_loggedCount == count) return;
    _loggedCount = count;
    log(_in.l10n.t(QStringLiteral("log.cameras_count"), {{QStringLiteral("n"), QString::number(count)}}), false);
}

PhotoCameraPanel::InFlight::InFlight(QPointer<PhotoCameraPanel> panel) : _panel(std::move(panel))
{
    // A panel that is already gone is not counted, and the destructor then has nothing to undo.
    if (_panel) ++_panel->_inFlight;
}

PhotoCameraPanel::InFlight::~InFlight()
{
    if (_panel) --_panel->_inFlight;
}

bool PhotoCameraPanel::atLimit() const
{
    // With limit 1 and no stored photos, the first press passes (0 + 0 < 1). A second press while
    // the first is still pending fails (0 + 1 < 1 is false) and logs the limit.
    if (_in.photoCount + _inFlight < _in.photoLimit) return false;
    log(QStringLiteral("photo limit ") + QString::number(_in.photoLimit), true);
    return true;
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
    // The limit is checked before this job counts itself, so the job is not refused because of its
    // own count.
    if (!self || self->atLimit()) co_return;
    // The guard lives until the coroutine ends, whether it succeeds, returns early or fails.
    const InFlight counted(self);
    if (!self->cameraReady()) {
        // If the camera is not ready, it is started first; the panel may be destroyed during that
        // await.
        co_await start(self.data(), std::nullopt);
        if (!self) co_return;
    }
    // Read once before the awaits below, which use this local value and not the panel's member.
    const auto controller = self->_controller;
    if (!controller || !controller->isInitialized()) {
        self->log(QStringLiteral("start camera first"), true);
        co_return;
    }
    // A camera shared with the video panel may be recording a clip.
    if (controller->isRecording()) {
        self->log(QStringLiteral("cannot capture while recording"), true);
        co_return;
    }
    // Any throw from taking, reading, storing or delivering is kept here and logged afterwards,
    // and only if the panel still exists.
    std::exception_ptr failure;
    try {
        const QString taken = co_await controller->takePicture();
        // The camera's file is read once and goes: only the stored copy stays.
        const QByteArray bytes = readWhole(taken);
        QFile::remove(taken);
        if (!self) co_return;
        const QString stored = co_await persistCropped(self, bytes, true);
        if (!self) co_return;
        const QString line = QStringLiteral("photo: ") + QFileInfo(stored).fileName();
        co_await deliver(self.data(), stored, line);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) self->log(QStringLiteral("capture failed: ") + cameraFailureText(failure), true);
}

QCoro::Task<> PhotoCameraPanel::importImpl(QPointer<PhotoCameraPanel> self)
{
    if (!self || self->atLimit()) co_return;
    const InFlight counted(self);
    // The base runs the file choice and calls storeImported for the chosen path; the two strings
    // prefix its success and failure log lines.
    co_await importFile(self.data(), false, &storeImported, QStringLiteral("import: "), QStringLiteral("import failed: "));
}

QCoro::Task<QString> PhotoCameraPanel::storeImported(QPointer<CameraPanelBase> self, QString chosen)
{
    const QByteArray bytes = readWhole(chosen);
    // If the cast fails, persistCropped receives a null pointer and throws "photo panel closed".
    const QString stored = co_await persistCropped(qobject_cast<PhotoCameraPanel *>(self.data()), bytes, false);
    co_return stored;
}

QCoro::Task<QString> PhotoCameraPanel::persistCropped(QPointer<PhotoCameraPanel> self, QByteArray bytes,
                                                       bool fromCamera)
{
    if (!self) throw std::runtime_error("photo panel closed");
    const MediaPreset preset = MediaPreset::byId(self->_resolutionId);
    // Only camera shots are turned to match the preview; imported files keep their orientation.
    const int turns = fromCamera ? effectivePreviewTurns(self->_rotateTurns) : 0;
    // Turned, cropped and scaled in one pass on a worker thread.
    const std::optional<QByteArray> encoded = co_await orientCropAndEncodeJpeg(bytes, turns, preset);
    // This is logged only when encoding succeeded and a turn was applied; for example, turns = 1
    // logs "photo orient 90° → match preview".
    if (encoded && turns != 0 && self) {
        self->log(QStringLiteral("photo orient ") + QString::number(turns * 90) + QStringLiteral("° → match preview"),
                  false);
    }
    const QString folder = photoFolder();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) throw std::runtime_error(("cannot create " + folder).toStdString());
    // A fresh UUID name keeps each photo from overwriting an earlier one in the same folder.
    const QString path =
        QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg"));
    QFile file(path);
    const QByteArray &data = encoded ? *encoded : bytes;
    // A short write counts as a failure, just like a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        throw std::runtime_error(("cannot write " + path).toStdString());
    }
    co_return path;
}

} // namespace qm
