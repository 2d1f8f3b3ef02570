#include "features/workstation/workstation_screen.h"

#include "connectors/korvane_connector.h"
#include "connectors/store_connector.h"
#include "core/api_error.h"
#include "core/app_config.h"
#include "core/async.h"
#include "core/local_prefs.h"
#include "core/location_barcode.h"
#include "core/media_presets.h"
#include "features/common/dialog_file_chooser.h"
#include "features/workstation/attribute_options.h"
#include "features/workstation/media_gallery.h"
#include "features/workstation/panels/log_panel.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/panels/scale_panel.h"
#include "features/workstation/panels/video_camera_panel.h"
#include "features/workstation/scan_catcher.h"
#include "features/workstation/sku_conflict.h"
#include "features/workstation/workstation_header.h"
#include "providers/app_providers.h"
#include "services/ai_service.h"
#include "services/auth_service.h"
#include "services/device_service.h"
#include "services/publish_service.h"
#include "services/weighing_flow.h"
#include "theme/ws_alert.h"
#include "theme/ws_popup.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

constexpr int kSkuDelayMs = 400;
constexpr int kFocusDelayMs = 120;

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool isPhoto(const LocalMedia &m)
{
    return m.type == QLatin1String("photo") || m.type == QLatin1String("tryon");
}

bool isVideo(const LocalMedia &m)
{
    return m.type == QLatin1String("video");
}

// Restores a flag when the page's own write to the SKU field is over.
class SuppressScope {
public:
    explicit SuppressScope(bool &flag) : _flag(flag) { _flag = true; }
    ~SuppressScope() { _flag = false; }

private:
    bool &_flag;
};

QCoro::Task<QString> remoteNextSku(StoreConnection store, QString base)
{
    co_await prepareStoreCredentials(store.credentialsJson);
    const std::unique_ptr<KorvaneConnector> connector = KorvaneConnector::fromStore(store);
    const QString next = co_await connector->nextAvailableSkuRemote(base);
    co_return next;
}

QCoro::Task<std::optional<QJsonObject>> findRemoteBySku(StoreConnection store, QString sku)
{
    std::optional<QJsonObject> found;
    try {
        co_await prepareStoreCredentials(store.credentialsJson);
        const std::unique_ptr<KorvaneConnector> connector = KorvaneConnector::fromStore(store);
        found = co_await connector->fetchProductBySku(sku);
    } catch (...) {
        // A marketplace that cannot answer counts as no match.
        found.reset();
    }
    co_return found;
}

QCoro::Task<> signOut(AppRegistry &registry)
{
    co_await registry.read(authServiceProvider)->logout();
    registry.invalidate(authUserProvider);
}

} // namespace

WorkstationScreen::WorkstationScreen(AppRegistry &registry, std::optional<QString> productId, QWidget *parent)
    : QWidget(parent), _registry(registry), _routeId(std::move(productId)), _form(WorkstationForm::fresh())
{
    setObjectName(QStringLiteral("WorkstationScreen"));
    if (_routeId) _form.productId = *_routeId;
    _chooser = registry.read(fileChooserProvider);
    if (!_chooser) _chooser = std::make_shared<DialogFileChooser>(this);

    _skuDebounce = new QTimer(this);
    _skuDebounce->setSingleShot(true);
    _skuDebounce->setInterval(kSkuDelayMs);
    connect(_skuDebounce, &QTimer::timeout, this, [this] { runDetached(checkSkuConflict(), QStringLiteral("SKU lookup")); });
    _focusDebounce = new QTimer(this);
    _focusDebounce->setSingleShot(true);
    _focusDebounce->setInterval(kFocusDelayMs);
    connect(_focusDebounce, &QTimer::timeout, this, [this] {
        const bool afterUse = std::exchange(_focusAfterUse, false);
        if (!_busy) focusCheck(afterUse);
    });

    _weighing = new WeighingFlow(registry.read(scaleServiceProvider), WeighingFlow::kDefaultLimit, this);
    connect(_weighing, &WeighingFlow::weighed, this,
            [this](const WeightReading &reading, bool automatic) { applyWeighed(reading, automatic); });
    connect(_weighing, &WeighingFlow::missed, this, [this](WeighingFlow::Miss why) {
        const std::chrono::seconds limit = std::chrono::duration_cast<std::chrono::seconds>(_weighing->limit());
        log(why == WeighingFlow::Miss::noScale
                ? l10n().t(QStringLiteral("log.no_scale_reading"))
                : l10n().t(QStringLiteral("log.no_stable_weight"), {{QStringLiteral("seconds"), QString::number(limit.count())}}),
            true);
    });
    connect(_weighing, &WeighingFlow::waitingChanged, this, [this] { refresh(); });
    if (const AsyncValue<AppSettings> current = registry.read(settingsProvider); current.hasValue()) {
        _settings = current.value();
        _form.weightUnit = _settings->weightUnit;
        _includeVideo = _settings->includeVideo;
    }
    buildLayout();

    ScanCatcher::Hooks scanHooks;
    // The location and SKU fields, and the page's number fields (a photo limit is never scanned).
    scanHooks.isScanField = [this](const QWidget *w) {
        return w == _card->locationField() || w == _card->skuField() ||
               (qobject_cast<const QAbstractSpinBox *>(w) && isAncestorOf(w));
    };
    scanHooks.busy = [this] { return _busy || _submitting; };
    scanHooks.scanned = [this](const QString &code) { takeScan(code); };
    scanHooks.controlUsed = [this] { recoverScanFocus(); };
    _scans = new ScanCatcher(this, std::move(scanHooks));

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) { onGlobalFocusChange(old, now); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) recoverScanFocus();
    });
    registry.listen(settingsProvider, this, [this] {
        const AsyncValue<AppSettings> current = _registry.read(settingsProvider);
        // The same settings delivered again must not undo a loaded product's weight unit.
        if (current.hasValue() && (!_settings || !(*_settings == current.value()))) adoptSettings(current.value());
    });
    // Readings reach the form only through Weighing or auto-apply (the weighing flow).
    registry.listen(scaleServiceProvider, this, [this] { refreshHeader(); });
    registry.listen(cycleClockProvider, this, [this] { refreshHeader(); });
    const auto readStores = [this] {
        const AsyncValue<QList<StoreConnection>> stores = _registry.read(storesProvider);
        if (stores.hasValue()) {
            _stores = stores.value();
            _storesKnown = true;
            refresh();
        }
    };
    registry.listen(storesProvider, this, readStores);
    readStores();
    registry.listen(photoCameraEpochProvider, this, [this] { refreshPanels(); });
    registry.listen(videoCameraEpochProvider, this, [this] { refreshPanels(); });
    refresh();
}

WorkstationScreen::~WorkstationScreen()
{
    _skuDebounce->stop();
    _focusDebounce->stop();
    _scans->setActive(false);
    // The panels call back into the page while they are torn down; they go first, while the
    // page's state still exists, and their calls change nothing any more.
    _disposing = true;
    _scroll->viewport()->removeEventFilter(this);
    delete _scroll;
    delete _header;
}

PhotoCameraPanel *WorkstationScreen::photoPanel() const
{
    return _photoPanel.data();
}

VideoCameraPanel *WorkstationScreen::videoPanel() const
{
    return _videoPanel.data();
}

MediaGallery *WorkstationScreen::photoGallery() const
{
    return _photoGallery.data();
}

MediaGallery *WorkstationScreen::videoGallery() const
{
    return _videoGallery.data();
}

// ---- layout ---------------------------------------------------------------------------------------

void WorkstationScreen::buildLayout()
{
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
    const auto launcher = _registry.read(systemLauncherProvider);
    const auto thumbnails = _registry.read(thumbnailLoaderProvider);
    _photoGallery = new MediaGallery(launcher, thumbnails);
    _photoGallery->setObjectName(QStringLiteral("wsPhotoGallery"));
    _videoGallery = new MediaGallery(launcher, thumbnails);
    _videoGallery->setObjectName(QStringLiteral("wsVideoGallery"));

    QPointer<WorkstationScreen> self(this);
    PhotoCameraInputs photoInputs;
    photoInputs.gallery = _photoGallery.data();
    photoInputs.onPhoto = [self](QString path) { return deliver(self, path, QStringLiteral("photo")); };
    _photoPanel = new PhotoCameraPanel(photoInputs, _chooser, content);
    _photoPanel->setObjectName(QStringLiteral("wsPhotoPanel"));
    VideoCameraInputs videoInputs;
    videoInputs.gallery = _videoGallery.data();
    videoInputs.onVideo = [self](QString path) { return deliver(self, path, QStringLiteral("video")); };
    _videoPanel = new VideoCameraPanel(videoInputs, _chooser, std::chrono::seconds(1), content);
    _videoPanel->setObjectName(QStringLiteral("wsVideoPanel"));

    FormCardActions actions;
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
    actions.storeChosen = [self](std::optional<QString> id) {
        if (self) self->chooseStore(id);
    };
    actions.includeVideoChanged = [self](bool include) {
        if (self) self->setIncludeVideo(include);
    };
    actions.recordAudioChanged = [self](bool record) {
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
    _card = new ProductFormCard(std::move(actions), LocalPrefs::instance(), content);
    columns->addWidget(_photoPanel, 1, Qt::AlignTop);
    columns->addWidget(_videoPanel, 1, Qt::AlignTop);
    columns->addWidget(_card, 2, Qt::AlignTop);
    column->addLayout(columns);

    _strip = new QWidget(content);
    _strip->setObjectName(QStringLiteral("wsStrip"));
    auto *strip = new QHBoxLayout(_strip);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(8);
    _scalePanel = new ScalePanel(_registry, _form.weightUnit, [self](double) {
        if (self) self->applyLastScaleReading();
    }, _strip);
    _logPanel = new LogPanel(_registry, _strip);
    strip->addWidget(_scalePanel, 1);
    strip->addWidget(_logPanel, 1);
    column->addWidget(_strip);
    column->addStretch(1);
    _scroll->setWidget(content);
    _scroll->viewport()->installEventFilter(this);
    outer->addWidget(_scroll, 1);

    // While busy, a transparent layer over the page takes every pointer event.
    _shield = new QWidget(this);
    _shield->setObjectName(QStringLiteral("wsBusyShield"));
    _shield->setAttribute(Qt::WA_NoSystemBackground);
    _shield->hide();
    _shield->installEventFilter(this);
}

void WorkstationScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _shield->setGeometry(rect());
    _shield->raise();
}

bool WorkstationScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (_disposing) return QWidget::eventFilter(watched, event);
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize) {
        // The strip takes 32 % of the scrolling area, between 180 and 280 pixels.
        const int area = _scroll->viewport()->height();
        _strip->setFixedHeight(std::clamp(int(std::lround(area * 0.32)), 180, 280));
    }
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

void WorkstationScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _scans->setActive(true);
    if (_startScheduled) return;
    _startScheduled = true;
    QPointer<WorkstationScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) runDetached(startUp(self), QStringLiteral("workstation start"));
    });
}

void WorkstationScreen::hideEvent(QHideEvent *event)
{
    _scans->setActive(false);
    QWidget::hideEvent(event);
}

// ---- state helpers --------------------------------------------------------------------------------

L10n WorkstationScreen::l10n() const
{
    return _registry.read(l10nProvider);
}

QString WorkstationScreen::currency() const
{
    return _settings ? _settings->currency : QStringLiteral("USD");
}

void WorkstationScreen::log(const QString &text, bool error)
{
    if (_disposing) return;
    _registry.read(appLogProvider)->write(text, error);
}

void WorkstationScreen::adoptSettings(const AppSettings &settings)
{
    _settings = settings;
    _form.weightUnit = settings.weightUnit;
    _registry.read(scaleServiceProvider)->setStability(settings.stabilityRule());
    _weighing->setAutoApply(settings.autoApplyStableWeight);
    _includeVideo = settings.includeVideo;
    refresh();
}

void WorkstationScreen::refresh()
{
    if (_disposing) return;
    dropMissingStore();
    FormCardState state;
    state.l10n = l10n();
    state.currency = currency();
    state.stores = _stores;
    state.photoLimit = _settings ? _settings->photoLimit : 1;
    state.recording = _recording;
    state.videoProcessing = _videoProcessing;
    state.recordAudio = _settings && _settings->recordAudio;
    state.includeVideo = _includeVideo;
    state.skuChecking = _skuChecking;
    state.submitting = _submitting;
    state.weighing = _weighing->isWaiting();
    state.submitAlert = _submitAlert;
    state.submitAlertIsError = _submitAlertIsError;
    {
        // The card writes the form's texts into its fields; that is no operator edit.
        const SuppressScope quiet(_suppressSkuCheck);
        _card->showForm(_form, state);
    }
    _scalePanel->setUnit(_form.weightUnit);
    _scalePanel->setWaiting(_weighing->isWaiting());
    refreshPanels();
    refreshHeader();
}

void WorkstationScreen::refreshPanels()
{
    if (_disposing) return;
    if (!_photoPanel || !_videoPanel) return;
    QPointer<WorkstationScreen> self(this);
    const L10n catalogue = l10n();
    QList<LocalMedia> photos;
    QList<LocalMedia> videos;
    for (const LocalMedia &m : std::as_const(_form.media)) {
        if (isPhoto(m)) photos << m;
        if (isVideo(m)) videos << m;
    }
    const MediaPreset &photoPreset = MediaPreset::byId(_settings ? _settings->photoResolution : QString());
    const MediaPreset &videoPreset = MediaPreset::byId(_settings ? _settings->videoResolution : QString());
    const auto remove = [self](QString id) {
        if (self) self->removeMedia(id);
    };
    if (_photoGallery) {
        _photoGallery->setInputs({photos, double(photoPreset.width) / photoPreset.height, catalogue, remove});
    }
    if (_videoGallery) {
        _videoGallery->setInputs({videos, double(videoPreset.width) / videoPreset.height, catalogue, remove});
    }

    PhotoCameraInputs photo;
    fillCameraInputs(photo, true, photoPreset.id);
    photo.gallery = _photoGallery.data();
    photo.onPhoto = [self](QString path) { return deliver(self, path, QStringLiteral("photo")); };
    photo.photoLimit = _settings ? _settings->photoLimit : 1;
    photo.photoCount = int(photos.size());
    _photoPanel->setInputs(photo);

    VideoCameraInputs video;
    fillCameraInputs(video, false, videoPreset.id);
    video.gallery = _videoGallery.data();
    video.onVideo = [self](QString path) { return deliver(self, path, QStringLiteral("video")); };
    video.maxSeconds = _settings ? _settings->recordingDurationSec : 10;
    video.videoLimit = 1;
    video.videoCount = int(videos.size());
    video.onRecordingChanged = [self](bool recording) {
        if (!self || self->_recording == recording) return;
        self->_recording = recording;
        self->refresh();
    };
    video.onProcessingChanged = [self](bool processing) {
        if (!self || self->_videoProcessing == processing) return;
        self->_videoProcessing = processing;
        self->refresh();
    };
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
    const QString camera = _settings ? (photo ? _settings->cameraId : _settings->videoCameraId) : QString();
    if (!camera.isEmpty()) in.cameraId = camera;
    in.resolutionId = resolutionId;
    in.onResolutionChanged = [self, photo](const QString &id) {
        if (!self) return;
        AppSettingsChanges change;
        (photo ? change.photoResolution : change.videoResolution) = id;
        runDetached(saveSetting(self, change, true), QStringLiteral("camera size setting"));
    };
    in.rotateTurns = _settings ? (photo ? _settings->photoRotateTurns : _settings->videoRotateTurns) : 0;
    in.onRotateChanged = [self, photo](int turns) {
        if (!self) return;
        AppSettingsChanges change;
        (photo ? change.photoRotateTurns : change.videoRotateTurns) = turns;
        runDetached(saveSetting(self, change, true), QStringLiteral("camera rotation setting"));
    };
    in.recordAudio = _settings && _settings->recordAudio;
    in.epoch = _registry.read(photo ? photoCameraEpochProvider : videoCameraEpochProvider);
}

void WorkstationScreen::refreshHeader()
{
    if (_disposing) return;
    const auto scale = _registry.read(scaleServiceProvider);
    WorkstationHeaderInputs inputs;
    inputs.scaleOpen = scale->isOpen();
    inputs.portName = scale->openPortName();
    inputs.frameCount = scale->frameCount();
    inputs.lastFrameAt = scale->lastFrameAt();
    inputs.itemsPerHour = _registry.read(cycleClockProvider)->itemsPerHour();
    inputs.busyText = _busyText;
    inputs.busyProgress = _busyProgress;
    inputs.l10n = l10n();
    inputs.appVersion = AppConfig::version();
    AppRegistry *registry = &_registry;
    inputs.onSignOut = [registry] { runDetached(signOut(*registry), QStringLiteral("sign out")); };
    _header->setInputs(std::move(inputs));
}

void WorkstationScreen::setBusy(bool busy, const QString &text, std::optional<double> progress)
{
    _busy = busy;
    _busyText = text;
    _busyProgress = progress;
    _shield->setVisible(busy);
    _shield->raise();
    if (busy) _focusDebounce->stop();
    refresh();
    if (!busy) {
        releaseHeldScans();
        recoverScanFocus();
    }
}

// ---- start-up, loading, route ---------------------------------------------------------------------

QCoro::Task<> WorkstationScreen::startUp(QPointer<WorkstationScreen> self)
{
    if (!self) co_return;
    AppRegistry &registry = self->_registry;
    try {
        const AppSettings settings = co_await registry.future(settingsProvider);
        if (!self) co_return;
        self->adoptSettings(settings);
    } catch (...) {
        // Without settings the page works with the defaults until the next settings value.
        if (!self) co_return;
    }
    const auto scale = registry.read(scaleServiceProvider);
    scale->logger = [&registry](const QString &text, bool error) { registry.read(appLogProvider)->write(text, error); };
    scale->l10nSource = [&registry]() -> std::optional<L10n> { return registry.read(l10nProvider); };
    const AppSettings settings = self->_settings.value_or(AppSettings{});
    scale->setThresholdGrams(settings.changeThresholdG);
    if (!settings.serialPort.isEmpty() && !scale->isOpen()) {
        runDetached([](std::shared_ptr<ScaleService> service, QString port) -> QCoro::Task<> {
            co_await service->tryAutoConnect(port);
        }(scale, settings.serialPort), QStringLiteral("scale auto-connect"));
    }
    runDetached(registry.read(deviceServiceProvider)->registerAnonymousBestEffort(), QStringLiteral("device registration"));
    if (!self->_routeId) {
        self->log(self->l10n().t(QStringLiteral("ws.ready")));
    } else {
        co_await loadImpl(self, *self->_routeId);
    }
    if (!self) co_return;
    self->_started = true;
    // The window hands its first control the focus when it opens; the scanner needs the location
    // field instead, unless the operator is already typing somewhere.
    QWidget *focus = QApplication::focusWidget();
    const bool typing = qobject_cast<QLineEdit *>(focus) || qobject_cast<QPlainTextEdit *>(focus);
    if (self->isVisible() && !self->coveredByDialog() && !typing) {
        self->_card->locationField()->setFocus(Qt::OtherFocusReason);
    }
}

void WorkstationScreen::setRouteId(std::optional<QString> id)
{
    _routeId = id;
    if (!id || id == _form.loadedProductId) return;
    runDetached(loadProduct(*id), QStringLiteral("load product"));
}

QCoro::Task<> WorkstationScreen::loadProduct(QString id)
{
    return loadImpl(QPointer<WorkstationScreen>(this), std::move(id));
}

QCoro::Task<> WorkstationScreen::loadImpl(QPointer<WorkstationScreen> self, QString id)
{
    if (!self) co_return;
    AppRegistry &registry = self->_registry;
    try {
        const std::shared_ptr<AppDatabase> db = co_await registry.future(databaseProvider);
        const std::optional<LocalProduct> product = co_await db->getProduct(id);
        if (!self) co_return;
        if (!product) {
            self->log(self->l10n().t(QStringLiteral("log.product_missing"), {{QStringLiteral("id"), id}}), true);
            co_return;
        }
        const QList<LocalMedia> media = co_await db->listMedia(id);
        if (!self) co_return;
        {
            const SuppressScope quiet(self->_suppressSkuCheck);
            self->_form.load(*product, media);
            self->_form.loadedProductId = id;
            self->_weighing->productOpened();
            self->refresh();
        }
        const QString name = product->title.isEmpty() ? product->sku : product->title;
        self->log(self->l10n().t(QStringLiteral("log.product_loaded"), {{QStringLiteral("name"), name}}));
    } catch (...) {
        if (self) self->log(formatApiError(std::current_exception(), self->l10n()), true);
    }
}

// ---- scan focus -----------------------------------------------------------------------------------

bool WorkstationScreen::coveredByDialog() const
{
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return true;
    const QWidget *top = window();
    for (const WsPopupOverlay *overlay : top->findChildren<WsPopupOverlay *>()) {
        if (overlay->isVisible() && !overlay->isClosed()) return true;
    }
    return false;
}

void WorkstationScreen::focusCheck(bool afterUse)
{
    // While busy the page leaves the focus alone; it is given back when the work ends.
    if (_disposing || _busy) return;
    if (!isVisible() || coveredByDialog()) return;
    QWidget *focus = QApplication::focusWidget();
    bool free = !focus || focus == window() || focus == this || focus == _scroll || focus == _scroll->widget();
    // A button or drop-down that was just used hands the focus back; a text field the operator
    // is typing in keeps it, and so does a control reached by the keyboard.
    if (afterUse && focus && isAncestorOf(focus) && !isTypingField(focus)) free = true;
    if (free && focus != _card->locationField()) _card->locationField()->setFocus(Qt::OtherFocusReason);
}

void WorkstationScreen::recoverScanFocus()
{
    QPointer<WorkstationScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->focusCheck(true);
    });
}

void WorkstationScreen::onGlobalFocusChange(QWidget *old, QWidget *now)
{
    if (_busy) return;
    // Back from a pop-up, dialog or drop-down list onto a control of the page: that was a use.
    if (old && now && !isAncestorOf(old) && isAncestorOf(now) && !isTypingField(now)) _focusAfterUse = true;
    _focusDebounce->start();
}

// ---- scans ----------------------------------------------------------------------------------------

void WorkstationScreen::takeScan(const QString &code)
{
    if (_disposing) return;
    const QString text = code.trimmed();
    if (text.isEmpty()) return;
    if (_busy || _submitting) {
        _heldScans << text;
        return;
    }
    applyScan(text);
}

void WorkstationScreen::applyScan(const QString &code)
{
    noteScan();
    if (LocationBarcode::isLocationScan(code)) {
        _form.location = code;
    } else {
        _form.sku = code;
        onSkuTextChanged();
    }
    refresh();
    recoverScanFocus();
}

void WorkstationScreen::releaseHeldScans()
{
    while (!_heldScans.isEmpty() && !_busy && !_submitting && !_disposing) applyScan(_heldScans.takeFirst());
}

void WorkstationScreen::dropMissingStore()
{
    if (!_storesKnown || !_form.storeId) return;
    const QString id = *_form.storeId;
    const bool exists = std::any_of(_stores.cbegin(), _stores.cend(), [&id](const StoreConnection &s) { return s.id == id; });
    if (!exists) _form.storeId.reset();
}

// ---- weight ---------------------------------------------------------------------------------------

void WorkstationScreen::applyScaleWeight(double pounds)
{
    if (_form.applyScaleWeight(pounds)) refresh();
}

void WorkstationScreen::applyLastScaleReading()
{
    _weighing->request();
}

void WorkstationScreen::noteScan()
{
    _registry.read(cycleClockProvider)->scanned();
}

void WorkstationScreen::applyWeighed(const WeightReading &reading, bool automatic)
{
    applyScaleWeight(reading.net);
    _registry.read(cycleClockProvider)->weighed();
    log(l10n().t(automatic ? QStringLiteral("log.weight_auto_applied") : QStringLiteral("log.weight_applied"),
                 {{QStringLiteral("weight"), QString::number(_form.weight, 'f', 2)}, {QStringLiteral("unit"), _form.weightUnit}}));
}

// ---- form edits -----------------------------------------------------------------------------------

void WorkstationScreen::editField(FormField field, const QString &text)
{
    switch (field) {
    case FormField::sku: _form.sku = text; break;
    case FormField::location: _form.location = text; break;
    case FormField::title: _form.title = text; break;
    case FormField::description: _form.description = text; break;
    case FormField::price: _form.price = text; break;
    case FormField::msrp: _form.msrp = text; break;
    case FormField::stock: _form.stock = text; break;
    case FormField::category: _form.category = text; break;
    case FormField::brand: _form.brand = text; break;
    case FormField::size: _form.size = text; break;
    case FormField::color: _form.color = text; break;
    }
    if (field == FormField::sku) onSkuTextChanged();
    // Free-text fields redraw lazily: the card already shows what was typed.
    const bool drawn = field == FormField::location || field == FormField::description || field == FormField::stock ||
                       field == FormField::msrp;
    if (!drawn) refresh();
}

void WorkstationScreen::clearForm(bool keepStore)
{
    {
        const SuppressScope quiet(_suppressSkuCheck);
        _form.clearForItem(keepStore);
        _weighing->itemStarted();
        _registry.read(cycleClockProvider)->cleared();
        _skuEdits++;
        // A lookup still running is for the item that just went.
        _skuDebounce->stop();
        _skuChecking = false;
        refresh();
    }
    log(l10n().t(QStringLiteral("log.form_cleared")));
    QPointer<WorkstationScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->_card->locationField()->setFocus(Qt::OtherFocusReason);
    });
}

void WorkstationScreen::clearImages()
{
    _form.media.clear();
    refresh();
    log(l10n().t(QStringLiteral("log.images_cleared")));
}

void WorkstationScreen::addMedia(const QString &path, const QString &type)
{
    _form.media << LocalMedia{newId(), _form.productId, type, path, QString(), qint64(_form.media.size())};
    refresh();
}

void WorkstationScreen::removeMedia(const QString &id)
{
    const auto before = _form.media.size();
    _form.media.removeIf([&id](const LocalMedia &m) { return m.id == id; });
    if (_form.media.size() != before) refresh();
}

void WorkstationScreen::chooseStore(std::optional<QString> storeId)
{
    _form.storeId = std::move(storeId);
    refresh();
}

void WorkstationScreen::setIncludeVideo(bool include)
{
    _includeVideo = include;
    refresh();
    // Kept in the settings, so the tick outlives a rebuild of the page and a restart.
    runDetached(saveSetting(this, {.includeVideo = include}, true), QStringLiteral("include video setting"));
}

QCoro::Task<> WorkstationScreen::saveSetting(QPointer<WorkstationScreen> self, AppSettingsChanges change, bool adopt)
{
    if (!self) co_return;
    AppRegistry &registry = self->_registry;
    try {
        const AppSettings current = co_await registry.future(settingsProvider);
        const AppSettings updated = current.copyWith(change);
        const auto service = registry.read(settingsServiceProvider);
        co_await service->save(updated);
        registry.invalidate(settingsProvider);
        if (adopt && self) self->adoptSettings(updated);
    } catch (...) {
        if (self) self->log(formatApiError(std::current_exception(), self->l10n()), true);
    }
}

QCoro::Task<> WorkstationScreen::deliver(QPointer<WorkstationScreen> self, QString path, QString type)
{
    if (!self) co_return;
    self->addMedia(path, type);
    if (type == QLatin1String("photo")) self->_registry.read(cycleClockProvider)->photographed();
}

// ---- media buttons --------------------------------------------------------------------------------

QCoro::Task<> WorkstationScreen::forward(QPointer<WorkstationScreen> self, int which)
{
    if (!self) co_return;
    const L10n catalogue = self->l10n();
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

// ---- SKU conflicts --------------------------------------------------------------------------------

void WorkstationScreen::onSkuTextChanged()
{
    if (_suppressSkuCheck) return;
    ++_skuEdits;
    _skuDebounce->start();
}

QCoro::Task<> WorkstationScreen::checkSkuConflict()
{
    return checkImpl(QPointer<WorkstationScreen>(this));
}

QCoro::Task<> WorkstationScreen::checkImpl(QPointer<WorkstationScreen> self)
{
    if (!self || self->_suppressSkuCheck) co_return;
    const QString sku = self->_form.sku.trimmed();
    if (sku.isEmpty()) {
        if (self->_form.skuConflict || self->_skuChecking) {
            self->_form.clearSkuConflict();
            self->_skuChecking = false;
            self->refresh();
        }
        co_return;
    }
    if (self->_form.skuConflict && self->_form.skuConflictSku == sku) co_return;
    const int lookup = ++self->_skuLookups;
    self->_skuChecking = true;
    self->refresh();
    co_await lookupSku(self, sku);
    if (!self) co_return;
    // The newest lookup owns the mark; it ends with it, whether its result was used or dropped,
    // unless another lookup is about to start.
    if (self->_skuLookups == lookup && !self->_skuDebounce->isActive() && self->_skuChecking) {
        self->_skuChecking = false;
        self->refresh();
    }
}

QCoro::Task<> WorkstationScreen::lookupSku(QPointer<WorkstationScreen> self, QString sku)
{
    const int edits = self->_skuEdits;
    AppRegistry &registry = self->_registry;
    // A result for an SKU the operator has since changed is dropped.
    const auto stale = [&self, edits] { return !self || self->_skuEdits != edits; };
    try {
        const std::shared_ptr<AppDatabase> db = co_await registry.future(databaseProvider);
        if (stale()) co_return;
        const std::optional<LocalProduct> local = co_await db->findProductBySku(sku, self->_form.productId);
        if (stale()) co_return;
        if (local) {
            const QList<LocalMedia> media = co_await db->listMedia(local->id);
            if (stale()) co_return;
            {
                const SuppressScope quiet(self->_suppressSkuCheck);
                self->_form.applyLocalConflict(*local, sku, media);
                self->refresh();
            }
            self->log(self->l10n().t(QStringLiteral("ws.sku_loaded")));
        } else {
            const std::optional<StoreConnection> store =
                co_await SkuConflict::marketplaceStoreFor(db, self->_form.storeId);
            if (stale()) co_return;
            std::optional<QJsonObject> record;
            if (store) record = co_await findRemoteBySku(*store, sku);
            if (stale()) co_return;
            if (record) {
                co_await applyRemote(self, *record, sku, store);
            } else if (self->_form.skuConflict) {
                self->_form.clearSkuConflict();
                self->refresh();
            }
        }
    } catch (...) {
        if (self) self->log(formatApiError(std::current_exception(), self->l10n()), true);
    }
}

QCoro::Task<> WorkstationScreen::applyRemote(QPointer<WorkstationScreen> self, QJsonObject record, QString sku,
                                             std::optional<StoreConnection> store)
{
    const QString remoteId = jsonText(record.value(QLatin1String("id")));
    if (!self || remoteId.isEmpty()) co_return;
    const int edits = self->_skuEdits;
    if (store && (!self->_form.storeId || self->_form.storeId->isEmpty())) self->_form.storeId = store->id;

    QString path;
    QString brand;
    if (store) {
        try {
            co_await prepareStoreCredentials(store->credentialsJson);
            const std::shared_ptr<KorvaneConnector> connector = KorvaneConnector::fromStore(*store);
            const QList<QJsonObject> categories = co_await connector->fetchCategories();
            const QJsonArray ids = record.value(QLatin1String("categories")).toArray();
            if (!ids.isEmpty()) {
                if (const auto first = SkuConflict::wholeNumber(ids.first())) {
                    path = SkuConflict::categoryPathForId(categories, *first);
                }
            }
            const auto brandId = SkuConflict::wholeNumber(record.value(QLatin1String("brand")));
            if (brandId && *brandId >= 1) {
                try {
                    const QList<QJsonObject> brands = co_await connector->fetchBrands();
                    brand = SkuConflict::brandNameFor(record, brands);
                } catch (...) {
                    brand.clear();
                }
            }
        } catch (...) {
            path.clear();
            brand.clear();
        }
    }
    if (!self) co_return;

    QList<LocalMedia> media;
    const QList<SkuConflict::RemoteMediaSource> sources = SkuConflict::remoteMediaSources(record);
    int photos = 0;
    for (const SkuConflict::RemoteMediaSource &source : sources) {
        const bool video = source.type == QLatin1String("video");
        const QString prefix = video ? QStringLiteral("sku-video") : QStringLiteral("sku-photo-") + QString::number(photos);
        const std::optional<QString> cached = co_await SkuConflict::cacheRemoteMedia(source.url, prefix);
        if (!self) co_return;
        media << LocalMedia{newId(), self->_form.productId, source.type, cached.value_or(source.url), source.url,
                            video ? qint64(photos) : qint64(photos)};
        if (!video) ++photos;
    }
    if (self->_skuEdits != edits) co_return;
    const std::optional<LocalProduct> product =
        SkuConflict::productFromRecord(record, sku, self->_form.productId, self->_form.storeId, self->_form.weightUnit,
                                       path, brand, workstationNowMs());
    if (!product) co_return;
    {
        const SuppressScope quiet(self->_suppressSkuCheck);
        self->_form.applyRemoteConflict(*product, sku, media);
        self->refresh();
    }
    self->log(self->l10n().t(QStringLiteral("ws.sku_loaded")));
}

void WorkstationScreen::onSkuActionChanged(SkuExistAction action)
{
    _form.chooseSkuAction(action);
    refresh();
}

QCoro::Task<bool> WorkstationScreen::resolveSkuActionBeforePersist()
{
    return resolveImpl(QPointer<WorkstationScreen>(this));
}

QCoro::Task<bool> WorkstationScreen::resolveImpl(QPointer<WorkstationScreen> self)
{
    if (!self) co_return false;
    if (!self->_form.hasConflictToResolve()) co_return true;
    if (self->_form.skuAction == SkuExistAction::update) {
        const SuppressScope quiet(self->_suppressSkuCheck);
        self->_form.applyUpdateBeforePersist();
        self->refresh();
        co_return true;
    }
    AppRegistry &registry = self->_registry;
    const QString base = self->_form.skuConflictSku.value_or(QString());
    try {
        const std::shared_ptr<AppDatabase> db = co_await registry.future(databaseProvider);
        const std::optional<StoreConnection> store = co_await SkuConflict::marketplaceStoreFor(db, self->_form.storeId);
        SkuConflict::RemoteNextSku remote;
        if (store) {
            const StoreConnection connection = *store;
            remote = [connection](QString b) { return remoteNextSku(connection, std::move(b)); };
        }
        const QString candidate = co_await SkuConflict::resolveCopySku(db, base, remote);
        if (!self) co_return false;
        {
            const SuppressScope quiet(self->_suppressSkuCheck);
            self->_form.applyCopyBeforePersist(candidate);
            ++self->_skuEdits;
            self->refresh();
        }
        self->log(self->l10n().t(QStringLiteral("log.copy_new_sku"), {{QStringLiteral("sku"), candidate}}));
        co_return true;
    } catch (...) {
        if (!self) co_return false;
        const QString message = self->l10n().t(QStringLiteral("ws.alert_fail")) + QStringLiteral(": ") +
                                formatApiError(std::current_exception(), self->l10n());
        self->log(message, true);
        self->showSubmitAlert(message, true);
    }
    co_return false;
}

// ---- save and publish -----------------------------------------------------------------------------

void WorkstationScreen::showSubmitAlert(const QString &text, bool isError)
{
    _submitAlert = text;
    _submitAlertIsError = isError;
    refresh();
}

void WorkstationScreen::dismissSubmitAlert()
{
    _submitAlert.reset();
    refresh();
}

QCoro::Task<> WorkstationScreen::showValidationAlert(QPointer<WorkstationScreen> self, QString message)
{
    if (!self) co_return;
    self->log(message, true);
    const L10n catalogue = self->l10n();
    co_await showWsAlert(self, catalogue.t(QStringLiteral("ws.validation_title")), message,
                         catalogue.t(QStringLiteral("ws.validation_ok")), QStringLiteral("error_filled"),
                         QColor(0xFFF44336));
    if (self) self->recoverScanFocus();
}

QCoro::Task<bool> WorkstationScreen::confirmWarnings(QPointer<WorkstationScreen> self)
{
    if (!self) co_return false;
    const std::optional<QString> key = self->_form.publishWarning();
    if (!key) co_return true;
    const L10n catalogue = self->l10n();
    const bool answer = co_await showWsConfirm(self, catalogue.t(QStringLiteral("ws.warn_title")), catalogue.t(*key),
                                               catalogue.t(QStringLiteral("ws.warn_cancel")),
                                               catalogue.t(QStringLiteral("ws.warn_continue")),
                                               QStringLiteral("warning_amber_filled"), QColor(0xFFFF9800));
    if (!answer && self) self->recoverScanFocus();
    co_return answer;
}

QCoro::Task<bool> WorkstationScreen::confirmSummary(QPointer<WorkstationScreen> self)
{
    if (!self) co_return false;
    const L10n catalogue = self->l10n();
    const QString message = self->_form.publishSummary(catalogue, self->currency());
    const bool answer = co_await showWsConfirm(self, catalogue.t(QStringLiteral("ws.confirm_title")), message,
                                               catalogue.t(QStringLiteral("ws.warn_cancel")),
                                               catalogue.t(QStringLiteral("ws.confirm_ok")),
                                               QStringLiteral("check_circle_filled"), QColor(0xFF4CAF50));
    co_return answer;
}

QCoro::Task<bool> WorkstationScreen::saveLocal(QPointer<WorkstationScreen> self)
{
    const bool resolved = co_await resolveImpl(self);
    if (!self || !resolved) co_return false;
    AppRegistry &registry = self->_registry;
    try {
        const std::shared_ptr<AppDatabase> db = co_await registry.future(databaseProvider);
        if (!self) co_return false;
        const LocalProduct product = self->_form.buildProduct(workstationNowMs());
        const QList<LocalMedia> media = self->_form.media;
        co_await db->saveProductWithMedia(product, media);
        registry.invalidate(productsProvider(std::optional<QString>()));
        if (!self) co_return false;
        self->_form.createdAt = product.createdAt;
        const QString name = product.title.isEmpty() ? product.sku : product.title;
        self->log(self->l10n().t(QStringLiteral("log.saved_local"), {{QStringLiteral("name"), name}}));
        co_return true;
    } catch (...) {
        if (!self) co_return false;
        const QString message = self->l10n().t(QStringLiteral("ws.alert_fail")) + QStringLiteral(": ") +
                                formatApiError(std::current_exception(), self->l10n());
        self->log(message, true);
        self->showSubmitAlert(message, true);
    }
    co_return false;
}

QCoro::Task<> WorkstationScreen::publish()
{
    return publishImpl(QPointer<WorkstationScreen>(this));
}

QCoro::Task<> WorkstationScreen::publishImpl(QPointer<WorkstationScreen> self)
{
    // One Submit is one flow: the button stays off from the first click until the flow ends.
    if (!self || self->_busy || self->_submitting) co_return;
    self->_submitting = true;
    self->refresh();
    try {
        co_await publishFlow(self);
    } catch (...) {
        if (self) {
            self->_submitting = false;
            self->refresh();
        }
        throw;
    }
    if (!self) co_return;
    self->_submitting = false;
    self->refresh();
    self->releaseHeldScans();
}

QCoro::Task<> WorkstationScreen::publishFlow(QPointer<WorkstationScreen> self)
{
    if (const std::optional<QString> problem = self->_form.validationProblem()) {
        co_await showValidationAlert(self, self->l10n().t(*problem));
        co_return;
    }
    const bool warned = co_await confirmWarnings(self);
    if (!self) co_return;
    if (!warned) {
        self->log(self->l10n().t(QStringLiteral("ws.publish_cancelled")));
        co_return;
    }
    const bool confirmed = co_await confirmSummary(self);
    if (!self) co_return;
    if (!confirmed) {
        self->log(self->l10n().t(QStringLiteral("ws.publish_cancelled")));
        co_return;
    }
    const bool resolved = co_await resolveImpl(self);
    if (!self || !resolved) co_return;
    const std::shared_ptr<CycleClock> cycle = self->_registry.read(cycleClockProvider);
    cycle->submitted();

    if (!self->_form.storeId) {
        const bool saved = co_await saveLocal(self);
        cycle->finished(saved);
        if (!self || !saved) co_return;
        const QString text = self->l10n().t(QStringLiteral("ws.saved_local_only"));
        self->log(text);
        self->showSubmitAlert(text, false);
        self->clearForm();
        self->recoverScanFocus();
        co_return;
    }

    const bool anyVideo = std::any_of(self->_form.media.cbegin(), self->_form.media.cend(), isVideo);
    if (self->_includeVideo && !anyVideo) self->log(self->l10n().t(QStringLiteral("log.video_unchecked_empty")));
    const bool saved = co_await saveLocal(self);
    if (!saved) cycle->finished(false);
    if (!self || !saved) co_return;

    AppRegistry &registry = self->_registry;
    const L10n catalogue = self->l10n();
    self->_submitAlert.reset();
    self->setBusy(true,
                  catalogue.t(self->_includeVideo && anyVideo ? QStringLiteral("ws.busy.publish_with_video")
                                                              : QStringLiteral("ws.busy.publish")),
                  0.05);
    try {
        const std::shared_ptr<AppDatabase> db = co_await registry.future(databaseProvider);
        const auto appLog = registry.read(appLogProvider);
        PublishService service(db, [appLog](const QString &line, bool error) { appLog->write(line, error); });
        PublishOptions options;
        options.includeVideo = self->_includeVideo;
        options.onProgress = [self](double fraction, const QString &text) {
            if (!self) return;
            self->_busyProgress = fraction;
            if (!text.isEmpty()) self->_busyText = text;
            self->refreshHeader();
        };
        const QString productId = self->_form.productId;
        const PublishResult result = co_await service.publish(productId, catalogue, options);
        cycle->finished(result.success);
        if (self) {
            if (result.media && !result.media->isEmpty()) self->_form.takePublishedMedia(*result.media);
            if (result.success) {
                if (result.remoteId) self->_form.remoteId = *result.remoteId;
                const QString message = catalogue.t(QStringLiteral("ws.alert_success")) + QStringLiteral(" remoteId=") +
                                        self->_form.remoteId;
                self->log(message);
                self->showSubmitAlert(message, false);
                self->clearForm();
                self->recoverScanFocus();
            } else {
                const QString message = catalogue.t(QStringLiteral("ws.alert_fail")) + QStringLiteral(": ") +
                                        formatApiError(result.error.value_or(QString()), catalogue);
                self->log(message, true);
                self->showSubmitAlert(message, true);
            }
        }
    } catch (...) {
        cycle->finished(false);
        if (self) {
            const QString message = catalogue.t(QStringLiteral("ws.alert_fail")) + QStringLiteral(": ") +
                                    formatApiError(std::current_exception(), catalogue);
            self->log(message, true);
            self->showSubmitAlert(message, true);
        }
    }
    if (self) self->setBusy(false);
}

// ---- AI fill --------------------------------------------------------------------------------------

QCoro::Task<> WorkstationScreen::runAi()
{
    return aiImpl(QPointer<WorkstationScreen>(this));
}

QCoro::Task<> WorkstationScreen::aiImpl(QPointer<WorkstationScreen> self)
{
    if (!self || self->_busy) co_return;
    const L10n catalogue = self->l10n();
    if (self->_form.media.isEmpty()) {
        const QString message = catalogue.t(QStringLiteral("ws.err_photo_required"));
        self->log(message, true);
        self->showSubmitAlert(message, true);
        co_return;
    }
    self->_submitAlert.reset();
    self->setBusy(true, catalogue.t(QStringLiteral("ws.busy.ai")), std::nullopt);
    AppRegistry &registry = self->_registry;
    try {
        const auto photo = std::find_if(self->_form.media.cbegin(), self->_form.media.cend(),
                                        [](const LocalMedia &m) { return m.type == QLatin1String("photo"); });
        const QString path = photo != self->_form.media.cend() ? photo->localPath : self->_form.media.first().localPath;
        const QString image = co_await AiService::fileToBase64(path);
        if (!self) co_return;
        const QString lang = self->_settings ? self->_settings->aiRecognizeLang : QStringLiteral("zh");
        const QJsonObject result = co_await registry.read(aiServiceProvider)->recognize(image, lang);
        if (self) {
            self->_form.applyRecognition(result);
            self->refresh();
            self->log(catalogue.t(QStringLiteral("log.ai_done")));
        }
    } catch (...) {
        if (self) {
            const QString message = catalogue.t(QStringLiteral("ws.err_ai_fail"),
                                                {{QStringLiteral("error"), formatApiError(std::current_exception(), catalogue)}});
            self->log(message, true);
            self->showSubmitAlert(message, true);
        }
    }
    if (self) self->setBusy(false);
}

// ---- brands ---------------------------------------------------------------------------------------

QCoro::Task<> WorkstationScreen::addBrand(QString name)
{
    AppRegistry &registry = _registry;
    const std::optional<QString> storeId = _form.storeId;
    const L10n catalogue = l10n();
    const auto appLog = registry.read(appLogProvider);
    std::shared_ptr<AppDatabase> db;
    try {
        db = co_await registry.future(databaseProvider);
    } catch (...) {
        co_return;
    }
    const StoreConnector::LogFunction logLine = [appLog](const QString &line, bool error) { appLog->write(line, error); };
    co_await addBrandOnStore(db, storeId, name, catalogue, logLine);
}

} // namespace qm
