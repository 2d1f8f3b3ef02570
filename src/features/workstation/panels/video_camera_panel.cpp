/*
 * Records a fixed-length clip from the video camera or imports a video file, then copies it into
 * the video folder and crops it with a processor before `deliver` hands it on. Each coroutine is
 * static and takes a QPointer to the panel, checking it again after every await because the panel
 * may be destroyed meanwhile. `_recording` and `_processing` lock each other out: the toggle,
 * import and input adoption all wait while either is set. If recording is refused for its media
 * type, the panel reopens another camera and tries once more.
 */
#include "features/workstation/panels/video_camera_panel.h"

#include "core/async.h"
#include "core/camera_label.h"
#include "core/file_copy.h"
#include "core/media_presets.h"
#include "features/workstation/media_gallery.h"
#include "features/workstation/panels/camera_failure_text.h"
#include "services/video_processing.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <exception>

namespace qm {

namespace {

// Gap between releasing a camera and acquiring another in reopenExcluding.
constexpr auto kSwitchPause = std::chrono::milliseconds(150);

// Passed to CameraPanelBase; `forRecording` marks this panel's camera as one that records.
CameraPanelLook videoLook()
{
    return {.name = QStringLiteral("video"), .titleKey = QStringLiteral("ws.video"),
            .offKey = QStringLiteral("ws.cam_video_off"), .iconName = QStringLiteral("videocam_outlined"),
            .openedKey = QStringLiteral("log.video_cam"), .enumFailedLog = QStringLiteral("video cam enum failed: "),
            .camLog = QStringLiteral("video cam"), .bootPause = std::chrono::milliseconds(300), .forRecording = true};
}

// Where a copy of `source` goes in the video folder: a fresh name keeping its extension.
QString videoFolderTarget(const QString &source)
{
    // Throws when the folder cannot be created, so storeVideo and its callers log the failure
    // instead of copying.
    const QString folder = VideoCameraPanel::videoFolder();
    if (!QDir().mkpath(folder)) throw std::runtime_error(("cannot create " + folder).toStdString());
    const QString suffix = QFileInfo(source).suffix();
    // A UUID name means a second clip never overwrites the first; "clip.mov" gives "<uuid>.mov",
    // and a source without suffix gives "<uuid>.mp4".
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) +
                         (suffix.isEmpty() ? QStringLiteral(".mp4") : QStringLiteral(".") + suffix);
    return QDir(folder).filePath(name);
}

} // namespace

VideoCameraPanel::VideoCameraPanel(VideoCameraInputs inputs, std::shared_ptr<FileChooser> chooser,
                                   std::chrono::milliseconds tick, QWidget *parent, VideoProcessor processor)
    : CameraPanelBase(videoLook(), inputs, std::move(chooser), parent), _in(std::move(inputs)), _tick(tick),
      _processor(std::move(processor))
{
    // No processor given: cropVideoToPreset does the work.
    if (!_processor) {
        _processor = [](QString input, MediaPreset preset, bool orient, VideoLog log, int turns) {
            return cropVideoToPreset(std::move(input), std::move(preset), orient, std::move(log), turns);
        };
    }
    setObjectName(QStringLiteral("VideoCameraPanel"));
    // Registered before begin() so the workstation's record button reaches this panel from the
    // start.
    registerToggle();
    begin();
}

VideoCameraPanel::~VideoCameraPanel()
{
    // Stops the count so no tick reaches a panel being destroyed.
    cancelTimer();
}

QString VideoCameraPanel::videoFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/videos");
}

void VideoCameraPanel::registerToggle()
{
    if (!_in.registerToggle) return;
    // The toggle handed out may outlive the panel; toggleImpl returns at once when the pointer is
    // null.
    QPointer<VideoCameraPanel> self(this);
    _in.registerToggle([self] { return toggleImpl(self); });
}

void VideoCameraPanel::setInputs(VideoCameraInputs inputs)
{
    // The previous inputs are kept for adoptInputs, and re-registering follows because the new
    // inputs may carry a new registerToggle.
    const VideoCameraInputs old = std::exchange(_in, std::move(inputs));
    registerToggle();
    // Changes that arrive during a clip (or while it is processed) are not adopted.
    if (_recording || _processing) return;
    adoptInputs(old);
}

// Only videoCount and `_processing` decide; videoLimit appears only in the log. Count 0 and
// nothing processing gives false; count 1 logs "video limit 1" and gives true.
bool VideoCameraPanel::atLimit() const
{
    // A product has at most one video, whatever the limit says; one being processed counts.
    if (_in.videoCount < 1 && !_processing) return false;
    log(QStringLiteral("video limit ") + QString::number(_in.videoLimit), true);
    return true;
}

void VideoCameraPanel::cancelTimer()
{
    if (_recordTimer) {
        _recordTimer->stop();
        // deleteLater, because this runs inside the timer's own timeout when tick ends the clip.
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

// With maxSeconds 10, ticks 1 to 9 show 1 s / 9 s up to 9 s / 1 s; the tenth tick reaches the
// limit and finishes the clip. A maxSeconds of 1 or less finishes on the first tick.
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
    // tick is a plain slot, so the finishing coroutine runs detached.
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
    // The count starts only once the camera has started recording; a throw here leaves no timer
    // behind.
    co_await camera->startRecording();
    if (!self) co_return;
    // Any earlier timer goes first, so only one ever ticks.
    self->cancelTimer();
    auto *timer = new QTimer(self.data());
    timer->setInterval(self->_tick);
    // The panel as context object drops the connection when the panel is destroyed.
    QObject::connect(timer, &QTimer::timeout, self.data(), [panel = self.data()] { panel->tick(); });
    self->_recordTimer = timer;
    timer->start();
}

void VideoCameraPanel::setProcessing(bool processing)
{
    _processing = processing;
    // The gallery shows a pending note while a clip is processed and clears it afterwards.
    if (auto *gallery = qobject_cast<MediaGallery *>(_in.gallery.data())) {
        gallery->setPending(processing ? std::optional(_in.l10n.t(QStringLiteral("gallery.processing_video")))
                                       : std::nullopt);
    }
    redraw();
    // A camera that broke while its clip was processed could not be reopened then.
    if (!processing && !_controller && !_starting && !awaitingReplug()) restart();
}

// A press starts the camera if needed, stops a running clip, or starts a new one within the limit.
QCoro::Task<> VideoCameraPanel::toggleImpl(QPointer<VideoCameraPanel> self)
{
    // The clip before is still being processed: the press has nothing to stop or start.
    if (!self || self->_processing) co_return;
    self->log(QStringLiteral("record button"), false);
    if (!self->cameraReady()) {
        self->log(QStringLiteral("starting video camera..."), false);
        co_await start(self.data(), std::nullopt);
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
    if (self->atLimit()) co_return;
    // State and badge are set before the camera is asked, so the count shows at once.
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
        // An empty string when nothing was selected, so reopenExcluding then excludes no camera.
        const QString refused = self->_selected.value_or(QString());
        self->log(QStringLiteral("record unsupported on ") +
                      (self->_selected ? cameraDisplayName(*self->_selected) : QStringLiteral("?")) +
                      QStringLiteral(", switching camera..."),
                  false);
        const std::shared_ptr<CameraHandle> other = co_await reopenExcluding(self, refused);
        if (!self) co_return;
        if (other) {
            // Only the second attempt's outcome counts once another camera opened.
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
    // Any failure undoes the state set above: timer, counters and the recording notice.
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
    // Bumping the generation makes any acquire already under way stale; after each await a newer
    // generation means another start or release won, and nothing is returned.
    const int g = ++self->_generation;
    std::exception_ptr failure;
    try {
        co_await releaseCamera(self.data());
        if (self && self->_generation == g) {
            co_await QCoro::sleepFor(kSwitchPause);
        }
        if (!self || self->_generation != g) co_return none;
        QSet<QString> excluded;
        if (!refused.isEmpty()) excluded.insert(refused);
        const bool kept = co_await acquireInto(self.data(), g, std::nullopt, excluded);
        // Not kept: a newer generation took over, so no camera is returned.
        if (!kept) co_return none;
        self->redraw();
        std::shared_ptr<CameraHandle> opened = self->_controller;
        co_return opened;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) self->log(QStringLiteral("video cam switch failed: ") + cameraFailureText(failure), true);
    co_return none;
}

QCoro::Task<QString> VideoCameraPanel::storeVideo(QPointer<VideoCameraPanel> self, QString source, bool orient)
{
    // Throws rather than returns, so the caller's catch logs the reason.
    if (!self) throw std::runtime_error("video panel closed");
    const QString copy = videoFolderTarget(source);
    // A clip of minutes is hundreds of megabytes: copied off the interface thread.
    co_await copyFileAside(source, copy);
    if (!self) throw std::runtime_error("video panel closed");
    const MediaPreset preset = MediaPreset::byId(self->_resolutionId);
    // Imported videos keep the turns they came with.
    const int turns = orient ? self->_rotateTurns : 0;
    // A logger that drops every line when the inputs carry none.
    VideoLog videoLog = self->_in.log ? self->_in.log : VideoLog([](const QString &, bool) {});
    // Kept locally: the panel may be gone when the processor finishes.
    const VideoProcessor process = self->_processor;
    const QString processed = co_await process(copy, preset, orient, videoLog, turns);
    co_return processed;
}

// Reached from the button and from the last tick; the checks below let only the first of them
// proceed.
QCoro::Task<> VideoCameraPanel::finishRecording(QPointer<VideoCameraPanel> self)
{
    if (!self) co_return;
    self->cancelTimer();
    const auto controller = self->_controller;
    if (!controller || !self->_recording || self->_processing) co_return;
    // Copied before any await so the closing onProcessingChanged(false) still fires if the panel
    // is destroyed.
    const auto onRecordingChanged = self->_in.onRecordingChanged;
    const auto onProcessingChanged = self->_in.onProcessingChanged;
    // From here the clip is processed: the camera stays as it is and record waits.
    self->_recording = false;
    self->_elapsed = 0;
    self->_remaining = 0;
    self->setProcessing(true);
    if (onRecordingChanged) onRecordingChanged(false);
    if (onProcessingChanged) onProcessingChanged(true);
    std::exception_ptr failure;
    try {
        // The camera's file path; an empty or failed result throws and is logged below.
        const QString recorded = co_await controller->stopRecording();
        std::exception_ptr storing;
        QString processed;
        try {
            processed = co_await storeVideo(self, recorded, true);
        } catch (...) {
            storing = std::current_exception();
        }
        // The camera's clip goes once copied aside (or given up): only the stored copy stays.
        if (processed != recorded) QFile::remove(recorded);
        // Rethrown only after the camera's file is gone.
        if (storing) std::rethrow_exception(storing);
        if (!self) throw std::runtime_error("video panel closed");
        const QString line = QStringLiteral("video: ") + QFileInfo(processed).fileName();
        // deliver passes the processed file and the log line on.
        co_await deliver(self.data(), processed, line);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) self->log(QStringLiteral("record stop failed: ") + cameraFailureText(failure), true);
    // Processing ends on every path, success or failure, which also lets setProcessing reopen a
    // broken camera.
    if (self) self->setProcessing(false);
    if (onProcessingChanged) onProcessingChanged(false);
}

QCoro::Task<> VideoCameraPanel::importImpl(QPointer<VideoCameraPanel> self)
{
    if (!self) co_return;
    // Import waits for a running or processing clip, like the toggle.
    if (self->_recording || self->_processing) {
        self->log(QStringLiteral("cannot import while recording"), true);
        co_return;
    }
    if (self->atLimit()) co_return;
    // storeImported is the storing step importFile calls with the chosen file.
    co_await importFile(self.data(), true, &storeImported, QStringLiteral("import video: "),
                        QStringLiteral("import video failed: "));
}

QCoro::Task<QString> VideoCameraPanel::storeImported(QPointer<CameraPanelBase> base, QString chosen)
{
    // importFile hands back a CameraPanelBase pointer; a failed cast counts as a closed panel.
    QPointer<VideoCameraPanel> self(qobject_cast<VideoCameraPanel *>(base.data()));
    if (!self) throw std::runtime_error("video panel closed");
    const auto onProcessingChanged = self->_in.onProcessingChanged;
    // The processing flag brackets the store so record and import wait; the failure is rethrown
    // only after it is cleared.
    self->setProcessing(true);
    if (onProcessingChanged) onProcessingChanged(true);
    QString stored;
    std::exception_ptr failure;
    try {
        stored = co_await storeVideo(self, chosen, false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) self->setProcessing(false);
    if (onProcessingChanged) onProcessingChanged(false);
    if (failure) std::rethrow_exception(failure);
    co_return stored;
}

QWidget *VideoCameraPanel::makePreviewOverlay()
{
    // The badge sits in the overlay's top right corner.
    auto *overlay = new QWidget;
    // Clicks pass through the overlay to the preview beneath.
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
    // Kept for previewShown, which shows the badge and writes its text.
    _badge = badge;
    _badgeText = text;
    return overlay;
}

void VideoCameraPanel::cameraFailing(const QString &description)
{
    // Only a running clip is stopped; a clip already being processed carries on.
    if (!_recording) return;
    // The clip is lost with the camera; the count stops here, not at its end.
    cancelTimer();
    log(QStringLiteral("recording stopped: ") + description, true);
    resetRecording();
}

void VideoCameraPanel::previewShown()
{
    // Shown only while recording; elapsed 3 and remaining 7 read "3 s / 7 s".
    _badge->setVisible(_recording);
    _badgeText->setText(QString::number(_elapsed) + QStringLiteral(" s / ") + QString::number(_remaining) +
                        QStringLiteral(" s"));
}

} // namespace qm
