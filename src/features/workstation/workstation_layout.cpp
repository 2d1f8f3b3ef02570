// The page's layout and the wiring of its camera panels, galleries and media buttons.
#include "features/workstation/workstation_screen.h"

#include "core/async.h"
#include "core/local_prefs.h"
#include "core/media_presets.h"
#include "features/workstation/media_gallery.h"
#include "features/workstation/panels/log_panel.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/panels/scale_panel.h"
#include "features/workstation/panels/video_camera_panel.h"
#include "features/workstation/workstation_header.h"
#include "providers/app_providers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

bool isPhoto(const LocalMedia &m)
{
    // Try-on pictures count as photos, so they go to the photo gallery and count toward the photo
    // limit.
    return m.type == QLatin1String("photo") || m.type == QLatin1String("tryon");
}

bool isVideo(const LocalMedia &m)
{
    // Only "video" goes to the video gallery; media of any other type appear in neither gallery.
    return m.type == QLatin1String("video");
}

} // namespace

// ---- layout ---------------------------------------------------------------------------------------

void WorkstationScreen::buildLayout()
{
    // The top-level column holds the header at the top, with the scrolling page below it taking
    // the remaining height.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 4, 12);
    outer->setSpacing(8);
    _header = new WorkstationHeader(this);
    _header->setObjectName(QStringLiteral("wsHeader"));
    outer->addWidget(_header);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("wsScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Horizontal scrolling is off, so the content is squeezed to the viewport width instead.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("wsContent"));
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(8);

    auto *columns = new QHBoxLayout;
    columns->setSpacing(12);
    // One launcher and one thumbnail loader from the registry serve both galleries and the preview
    // action.
    const auto launcher = _registry.read(systemLauncherProvider);
    const auto thumbnails = _registry.read(thumbnailLoaderProvider);
    _photoGallery = new MediaGallery(launcher, thumbnails);
    _photoGallery->setObjectName(QStringLiteral("wsPhotoGallery"));
    _videoGallery = new MediaGallery(launcher, thumbnails);
    _videoGallery->setObjectName(QStringLiteral("wsVideoGallery"));

    // Every callback holds a QPointer and checks it first, so a callback that fires after the
    // screen is destroyed does nothing.
    QPointer<WorkstationScreen> self(this);
    PhotoCameraInputs photoInputs;
    photoInputs.gallery = _photoGallery.data();
    // Captured or imported files go through deliver, which adds them to the form under their media
    // type.
    photoInputs.onPhoto = [self](QString path) { return deliver(self, path, QStringLiteral("photo")); };
    _photoPanel = new PhotoCameraPanel(photoInputs, _chooser, content);
    _photoPanel->setObjectName(QStringLiteral("wsPhotoPanel"));
    VideoCameraInputs videoInputs;
    videoInputs.gallery = _videoGallery.data();
    videoInputs.onVideo = [self](QString path) { return deliver(self, path, QStringLiteral("video")); };
    _videoPanel = new VideoCameraPanel(videoInputs, _chooser, std::chrono::seconds(1), content);
    _videoPanel->setObjectName(QStringLiteral("wsVideoPanel"));

    FormCardActions actions;
    // Builds a button action for one of forward's cases (0 photo, 1 photo import, 2 record toggle,
    // 3 video import) that runs the task detached.
    const auto forwardTo = [self](int which) {
        return [self, which] {
            if (self) runDetached(forward(self, which), QStringLiteral("workstation media button"));
        };
    };
    actions.photo = forwardTo(0);
    actions.importPhoto = forwardTo(1);
    actions.record = forwardTo(2);
    actions.importVideo = forwardTo(3);
    actions.ai = [self] {
        if (self) runDetached(self->runAi(), QStringLiteral("AI fill"));
    };
    actions.weigh = [self] {
        if (self) self->applyLastScaleReading();
    };
    actions.publish = [self] {
        if (self) runDetached(self->publish(), QStringLiteral("submit"));
    };
    actions.clearForm = [self] {
        if (self) self->clearForm();
    };
    actions.clearImages = [self] {
        if (self) self->clearImages();
    };
    actions.dismissAlert = [self] {
        if (self) self->dismissSubmitAlert();
    };
    actions.skuAction = [self](SkuExistAction action) {
        if (self) self->onSkuActionChanged(action);
    };
    actions.edited = [self](FormField field, QString text) {
        if (self) self->editField(field, text);
    };
    actions.storesChosen = [self](QStringList ids) {
        if (self) self->chooseStores(ids);
    };
    actions.includeVideoChanged = [self](bool include) {
        if (self) self->setIncludeVideo(include);
    };
    actions.recordAudioChanged = [self](bool record) {
        // Audio and photo-limit changes each save a single field through saveSetting, run
        // detached.
        if (self) runDetached(saveSetting(self, {.recordAudio = record}, true), QStringLiteral("record audio setting"));
    };
    actions.photoLimitChanged = [self](int limit) {
        if (self) runDetached(saveSetting(self, {.photoLimit = limit}, true), QStringLiteral("photo limit setting"));
    };
    actions.removeMedia = [self](QString id) {
        if (self) self->removeMedia(id);
    };
    actions.preview = [self, launcher, thumbnails](LocalMedia media) {
        if (self) {
            runDetached(showMediaPreview(self, media, self->l10n(), launcher, thumbnails), QStringLiteral("media preview"));
        }
    };
    actions.addBrand = [self](QString name) {
        if (self) runDetached(self->addBrand(name), QStringLiteral("new brand"));
    };
    // The card receives all actions by move and is given no pointer to the screen itself.
    _card = new ProductFormCard(std::move(actions), LocalPrefs::instance(), content);
    columns->addWidget(_photoPanel, 1, Qt::AlignTop);
    columns->addWidget(_videoPanel, 1, Qt::AlignTop);
    // Stretch factors 1, 1 and 2 give each camera panel a quarter of the row's width and the form
    // card half.
    columns->addWidget(_card, 2, Qt::AlignTop);
    column->addLayout(columns);

    _strip = new QWidget(content);
    _strip->setObjectName(QStringLiteral("wsStrip"));
    auto *strip = new QHBoxLayout(_strip);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(8);
    // The scale panel gets the form's unit as it is at build time; its callback ignores the passed
    // reading and applies the last scale reading instead.
    _scalePanel = new ScalePanel(_registry, _flow->form().weightUnit, [self](double) {
        if (self) self->applyLastScaleReading();
    }, _strip);
    _logPanel = new LogPanel(_registry, _strip);
    strip->addWidget(_scalePanel, 1);
    strip->addWidget(_logPanel, 1);
    column->addWidget(_strip);
    column->addStretch(1);
    _scroll->setWidget(content);
    // Filtering the viewport lets eventFilter resize the strip whenever the visible area changes
    // height.
    _scroll->viewport()->installEventFilter(this);
    outer->addWidget(_scroll, 1);

    // While busy, a transparent layer over the page takes every pointer event.
    _shield = new QWidget(this);
    _shield->setObjectName(QStringLiteral("wsBusyShield"));
    _shield->setAttribute(Qt::WA_NoSystemBackground);
    _shield->hide();
    // Pointer events that reach the shield are swallowed in eventFilter.
    _shield->installEventFilter(this);
}

void WorkstationScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The shield is resized to the whole screen and raised on every resize, keeping it above the
    // header and the scroll area.
    _shield->setGeometry(rect());
    _shield->raise();
}

bool WorkstationScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Once disposing starts, no custom handling runs and events pass straight to the base filter.
    if (_disposing) return QWidget::eventFilter(watched, event);
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize) {
        // The strip takes 32 % of the scrolling area, between 180 and 280 pixels.
        const int area = _scroll->viewport()->height();
        // A 700-pixel viewport gives 224; 400 would give 128 and is raised to 180; 1000 gives 320
        // and is cut to 280.
        _strip->setFixedHeight(std::clamp(int(std::lround(area * 0.32)), 180, 280));
    }
    // Only mouse and wheel events are swallowed; keyboard and all other events fall through to the
    // base filter.
    if (watched == _shield) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            event->accept();
            return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WorkstationScreen::refreshPanels()
{
    // Skipped while disposing, or before both camera panels exist.
    if (_disposing) return;
    if (!_photoPanel || !_videoPanel) return;
    QPointer<WorkstationScreen> self(this);
    const L10n catalogue = l10n();
    QList<LocalMedia> photos;
    QList<LocalMedia> videos;
    // Media are split by type, each list keeping the form's order.
    for (const LocalMedia &m : std::as_const(_flow->form().media)) {
        if (isPhoto(m)) photos << m;
        if (isVideo(m)) videos << m;
    }
    // When settings are not loaded, an empty id is passed to MediaPreset::byId.
    const MediaPreset &photoPreset = MediaPreset::byId(_flow->settings() ? _flow->settings()->photoResolution : QString());
    const MediaPreset &videoPreset = MediaPreset::byId(_flow->settings() ? _flow->settings()->videoResolution : QString());
    const auto remove = [self](QString id) {
        if (self) self->removeMedia(id);
    };
    if (_photoGallery) {
        // The gallery takes the preset's width-to-height ratio; a 1920 by 1080 preset, for
        // example, gives about 1.78.
        _photoGallery->setInputs({photos, double(photoPreset.width) / photoPreset.height, catalogue, remove});
    }
    if (_videoGallery) {
        _videoGallery->setInputs({videos, double(videoPreset.width) / videoPreset.height, catalogue, remove});
    }

    PhotoCameraInputs photo;
    fillCameraInputs(photo, true, photoPreset.id);
    photo.gallery = _photoGallery.data();
    photo.onPhoto = [self](QString path) { return deliver(self, path, QStringLiteral("photo")); };
    // Until settings load, the defaults are one photo and ten seconds of video; the video limit is
    // one in every case.
    photo.photoLimit = _flow->settings() ? _flow->settings()->photoLimit : 1;
    photo.photoCount = int(photos.size());
    _photoPanel->setInputs(photo);

    VideoCameraInputs video;
    fillCameraInputs(video, false, videoPreset.id);
    video.gallery = _videoGallery.data();
    video.onVideo = [self](QString path) { return deliver(self, path, QStringLiteral("video")); };
    video.maxSeconds = _flow->settings() ? _flow->settings()->recordingDurationSec : 10;
    video.videoLimit = 1;
    video.videoCount = int(videos.size());
    video.onRecordingChanged = [self](bool recording) {
        // Only a real change of state triggers a full refresh, so a repeated notification does
        // nothing.
        if (!self || self->_recording == recording) return;
        self->_recording = recording;
        self->refresh();
    };
    video.onProcessingChanged = [self](bool processing) {
        if (!self || self->_videoProcessing == processing) return;
        self->_videoProcessing = processing;
        self->refresh();
    };
    // The registered toggle is the one forward's record case calls first, before falling back to
    // the panel's toggleRecord.
    video.registerToggle = [self](std::function<QCoro::Task<>()> toggle) {
        if (self) self->_recordToggle = std::move(toggle);
    };
    _videoPanel->setInputs(video);
}

void WorkstationScreen::fillCameraInputs(CameraPanelInputs &in, bool photo, const QString &resolutionId)
{
    QPointer<WorkstationScreen> self(this);
    in.log = [self](const QString &message, bool error) {
        if (self) self->log(message, error);
    };
    in.l10n = l10n();
    const QString camera = _flow->settings() ? (photo ? _flow->settings()->cameraId : _flow->settings()->videoCameraId) : QString();
    // An empty camera id leaves in.cameraId as it was.
    if (!camera.isEmpty()) in.cameraId = camera;
    in.resolutionId = resolutionId;
    in.onResolutionChanged = [self, photo](const QString &id) {
        if (!self) return;
        AppSettingsChanges change;
        (photo ? change.photoResolution : change.videoResolution) = id;
        runDetached(saveSetting(self, change, true), QStringLiteral("camera size setting"));
    };
    in.rotateTurns = _flow->settings() ? (photo ? _flow->settings()->photoRotateTurns : _flow->settings()->videoRotateTurns) : 0;
    in.onRotateChanged = [self, photo](int turns) {
        if (!self) return;
        AppSettingsChanges change;
        (photo ? change.photoRotateTurns : change.videoRotateTurns) = turns;
        runDetached(saveSetting(self, change, true), QStringLiteral("camera rotation setting"));
    };
    // Audio is off while settings are not loaded.
    in.recordAudio = _flow->settings() && _flow->settings()->recordAudio;
    // Each camera kind reads its own epoch from the registry.
    in.epoch = _registry.read(photo ? photoCameraEpochProvider : videoCameraEpochProvider);
}

QCoro::Task<> WorkstationScreen::deliver(QPointer<WorkstationScreen> self, QString path, QString type)
{
    // Static and given a QPointer, so a file delivered after the screen is gone is dropped; with
    // no await inside, it finishes at once.
    if (self) self->_flow->addMedia(path, type);
    co_return;
}

// ---- media buttons --------------------------------------------------------------------------------

QCoro::Task<> WorkstationScreen::forward(QPointer<WorkstationScreen> self, int which)
{
    if (!self) co_return;
    const L10n catalogue = self->l10n();
    // Cases 0 to 2 follow forwardTo's numbering; default covers 3, and any other value, as video
    // import.
    switch (which) {
    case 0:
        if (!self->_photoPanel) {
            self->log(catalogue.t(QStringLiteral("log.photo_cam_not_ready")), true);
            co_return;
        }
        co_await self->_photoPanel->capturePhoto();
        break;
    case 1:
        if (!self->_photoPanel) {
            self->log(catalogue.t(QStringLiteral("log.photo_panel_not_ready")), true);
            co_return;
        }
        co_await self->_photoPanel->importPhoto();
        break;
    case 2: {
        if (self->_recordToggle) {
            // The toggle is copied before awaiting, so a new registration during the await cannot
            // destroy the function being run.
            const std::function<QCoro::Task<>()> toggle = self->_recordToggle;
            co_await toggle();
        } else if (self->_videoPanel) {
            co_await self->_videoPanel->toggleRecord();
        } else {
            self->log(catalogue.t(QStringLiteral("log.video_cam_not_ready")), true);
        }
        break;
    }
    default:
        if (!self->_videoPanel) {
            self->log(catalogue.t(QStringLiteral("log.video_panel_not_ready")), true);
            co_return;
        }
        co_await self->_videoPanel->importVideo();
        break;
    }
}

QCoro::Task<> WorkstationScreen::handlePhoto()
{
    // The handle methods start the same paths as the card's media buttons, with this screen
    // wrapped in a QPointer.
    return forward(QPointer<WorkstationScreen>(this), 0);
}

QCoro::Task<> WorkstationScreen::handleImportPhoto()
{
    return forward(QPointer<WorkstationScreen>(this), 1);
}

QCoro::Task<> WorkstationScreen::handleRecord()
{
    return forward(QPointer<WorkstationScreen>(this), 2);
}

QCoro::Task<> WorkstationScreen::handleImportVideo()
{
    return forward(QPointer<WorkstationScreen>(this), 3);
}

} // namespace qm
