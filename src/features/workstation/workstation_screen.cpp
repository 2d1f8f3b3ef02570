/*
 * Runs the workstation page by connecting a WorkstationController to the services read from the
 * AppRegistry, and keeps the widgets in step with that controller. The constructor builds the
 * controller's service bundle and the layout, then connects the controller's signals, registry
 * listeners and application focus changes. Each controller change reaches refresh, which passes a
 * FormCardState to the card and updates the busy shield, scale panel, panels and header. Scans
 * from the ScanCatcher go to takeScan. Focus changes pass through a 120 ms single-shot timer to
 * focusCheck, which puts the location field back in focus. The first show runs startUp once. The
 * destructor sets _disposing, so callbacks that come in later return early.
 */
#include "features/workstation/workstation_screen.h"

#include "core/api_error.h"
#include "core/app_config.h"
#include "core/async.h"
#include "core/local_prefs.h"
#include "core/media_presets.h"
#include "features/common/dialog_file_chooser.h"
#include "features/workstation/attribute_options.h"
#include "features/workstation/media_gallery.h"
#include "features/workstation/panels/log_panel.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/panels/scale_panel.h"
#include "features/workstation/panels/video_camera_panel.h"
#include "features/workstation/scan_catcher.h"
#include "features/workstation/workstation_controller.h"
#include "features/workstation/workstation_header.h"
#include "providers/app_providers.h"
#include "services/ai_service.h"
#include "services/auth_service.h"
#include "services/device_service.h"
#include "services/publish_queue.h"
#include "services/weighing_flow.h"
#include "theme/ws_alert.h"
#include "theme/ws_popup.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

// Interval of the single-shot focus timer: a burst of focus changes less than 120 ms apart ends in
// one focusCheck.
constexpr int kFocusDelayMs = 120;

// Restores a flag when the page's own write to the form's fields is over.
class SuppressScope {
public:
    // The destructor writes false, not the value the flag held before the scope.
    explicit SuppressScope(bool &flag) : _flag(flag) { _flag = true; }
    ~SuppressScope() { _flag = false; }

private:
    bool &_flag;
};

// The user provider is invalidated only after the awaited logout has returned.
QCoro::Task<> signOut(AppRegistry &registry)
{
    co_await registry.read(authServiceProvider)->logout();
    registry.invalidate(authUserProvider);
}

// Reads the AI service from the registry on each call, so the lambda stored in the services bundle
// uses whatever service the registry holds at that moment.
QCoro::Task<QJsonObject> recognizeWith(AppRegistry *registry, QString image, QString language)
{
    const QJsonObject result = co_await registry->read(aiServiceProvider)->recognize(image, language);
    co_return result;
}

// The flows' questions as the page's dialogs; the scan field gets the focus back after each.
class ScreenPrompts : public WorkstationPrompts {
public:
    // The l10n source is called for each prompt, so each dialog uses the catalogue that is current
    // when it opens.
    ScreenPrompts(WorkstationScreen *screen, std::function<L10n()> l10n) : _screen(screen), _l10n(std::move(l10n)) {}

    QCoro::Task<> showProblem(QString message) override
    {
        // The dialog is awaited, and the page can be destroyed while it is open, so the QPointer
        // is checked again after the await.
        const QPointer<WorkstationScreen> screen = _screen;
        if (!screen) co_return;
        const L10n catalogue = _l10n();
        co_await showWsAlert(screen, catalogue.t(QStringLiteral("ws.validation_title")), message,
                             catalogue.t(QStringLiteral("ws.validation_ok")), QStringLiteral("error_filled"),
                             QColor(0xFFF44336));
        if (screen) screen->recoverScanFocus();
    }

    QCoro::Task<bool> confirmWarning(QString message) override
    {
        const QPointer<WorkstationScreen> screen = _screen;
        if (!screen) co_return false;
        const L10n catalogue = _l10n();
        const bool answer = co_await showWsConfirm(screen, catalogue.t(QStringLiteral("ws.warn_title")), message,
                                                   catalogue.t(QStringLiteral("ws.warn_cancel")),
                                                   catalogue.t(QStringLiteral("ws.warn_continue")),
                                                   QStringLiteral("warning_amber_filled"), QColor(0xFFFF9800));
        // The focus is recovered only when the operator cancels; on Continue, this method moves no
        // focus.
        if (!answer && screen) screen->recoverScanFocus();
        co_return answer;
    }

    QCoro::Task<bool> confirmSubmit(QString message) override
    {
        const QPointer<WorkstationScreen> screen = _screen;
        if (!screen) co_return false;
        const L10n catalogue = _l10n();
        const bool answer = co_await showWsConfirm(screen, catalogue.t(QStringLiteral("ws.confirm_title")), message,
                                                   catalogue.t(QStringLiteral("ws.warn_cancel")),
                                                   catalogue.t(QStringLiteral("ws.confirm_ok")),
                                                   QStringLiteral("check_circle_filled"), QColor(0xFF4CAF50));
        // Unlike the other two prompts, this one never calls recoverScanFocus, whatever the
        // answer.
        co_return answer;
    }

private:
    QPointer<WorkstationScreen> _screen;
    std::function<L10n()> _l10n;
};

} // namespace

WorkstationScreen::WorkstationScreen(AppRegistry &registry, std::optional<QString> productId, QWidget *parent)
    : QWidget(parent), _registry(registry), _routeId(std::move(productId))
{
    setObjectName(QStringLiteral("WorkstationScreen"));
    // A chooser from the registry takes precedence; otherwise the page makes a dialog chooser
    // parented to itself.
    _chooser = registry.read(fileChooserProvider);
    if (!_chooser) _chooser = std::make_shared<DialogFileChooser>(this);

    AppRegistry *reg = &registry;
    WorkstationServices services;
    // The database, recognize and l10n entries read the registry each time they are called,
    // whereas queue, cycle and scale are read once here.
    services.database = [reg] { return catalogueOf(reg); };
    services.queue = registry.read(publishQueueProvider);
    services.cycle = registry.read(cycleClockProvider);
    services.scale = registry.read(scaleServiceProvider);
    services.recognize = [reg](QString image, QString language) { return recognizeWith(reg, image, language); };
    const std::shared_ptr<AppLogService> appLog = registry.read(appLogProvider);
    services.log = [appLog](const QString &line, bool error) { appLog->write(line, error); };
    services.l10n = [reg] { return reg->read(l10nProvider); };
    // The prompts use the same l10n function as the controller.
    services.prompts = std::make_shared<ScreenPrompts>(this, services.l10n);
    _flow = new WorkstationController(std::move(services), this);
    if (_routeId) _flow->adoptProductId(*_routeId);

    _focusDebounce = new QTimer(this);
    _focusDebounce->setSingleShot(true);
    _focusDebounce->setInterval(kFocusDelayMs);
    // std::exchange clears _focusAfterUse, so one control use affects only the next check; while
    // the controller is busy the check is skipped.
    connect(_focusDebounce, &QTimer::timeout, this, [this] {
        const bool afterUse = std::exchange(_focusAfterUse, false);
        if (!_flow->isBusy()) focusCheck(afterUse);
    });

    // If settings are already loaded, they are adopted before the layout is built; otherwise
    // startUp waits for them.
    if (const AsyncValue<AppSettings> current = registry.read(settingsProvider); current.hasValue()) {
        _flow->adoptSettings(current.value());
    }
    buildLayout();

    ScanCatcher::Hooks scanHooks;
    // The location and SKU fields, and the page's number fields (a photo limit is never scanned).
    scanHooks.isScanField = [this](const QWidget *w) {
        return w == _card->locationField() || w == _card->skuField() ||
               (qobject_cast<const QAbstractSpinBox *>(w) && isAncestorOf(w));
    };
    // The catcher treats the page as busy during the submit as well, not only during the
    // controller's busy work.
    scanHooks.busy = [this] { return _flow->isBusy() || _flow->isSubmitting(); };
    scanHooks.scanned = [this](const QString &code) { takeScan(code); };
    scanHooks.controlUsed = [this] { recoverScanFocus(); };
    _scans = new ScanCatcher(this, std::move(scanHooks));

    connect(_flow, &WorkstationController::changed, this, [this] { refresh(); });
    connect(_flow, &WorkstationController::scanFocusWanted, this, [this] { recoverScanFocus(); });
    connect(_flow, &WorkstationController::includeVideoChosen, this, [this](bool include) {
        // Kept in the settings, so the tick outlives a rebuild of the page and a restart.
        runDetached(saveSetting(this, {.includeVideo = include}, true), QStringLiteral("include video setting"));
    });
    connect(_flow->weighing(), &WeighingFlow::waitingChanged, this, [this] { refresh(); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) { onGlobalFocusChange(old, now); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) recoverScanFocus();
    });
    // Fires on every settings delivery; the equality test below filters out repeats.
    registry.listen(settingsProvider, this, [this] {
        const AsyncValue<AppSettings> current = _registry.read(settingsProvider);
        // The same settings delivered again must not undo a loaded product's weight unit.
        if (current.hasValue() && (!_flow->settings() || !(*_flow->settings() == current.value()))) {
            _flow->adoptSettings(current.value());
        }
    });
    registry.listen(scaleServiceProvider, this, [this] { refreshHeader(); });
    registry.listen(cycleClockProvider, this, [this] { refreshHeader(); });
    registry.listen(publishQueueProvider, this, [this] { refreshHeader(); });
    // Stores are taken only when the provider has a value, both now and on each later change.
    const auto readStores = [this] {
        const AsyncValue<QList<StoreConnection>> stores = _registry.read(storesProvider);
        if (stores.hasValue()) _flow->setStores(stores.value());
    };
    registry.listen(storesProvider, this, readStores);
    readStores();
    registry.listen(photoCameraEpochProvider, this, [this] { refreshPanels(); });
    registry.listen(videoCameraEpochProvider, this, [this] { refreshPanels(); });
    refresh();
}

WorkstationScreen::~WorkstationScreen()
{
    // The timer and the catcher are stopped first, so no focus check or scan starts while teardown
    // is under way.
    _focusDebounce->stop();
    _scans->setActive(false);
    // The panels call back into the page while they are torn down; they go first, while the
    // page's state still exists, and their calls change nothing any more.
    _disposing = true;
    // Removed before the scroll area is deleted, so its viewport stops reporting to this page's
    // eventFilter.
    _scroll->viewport()->removeEventFilter(this);
    // Deleted explicitly here, while the page's members still exist; QWidget would delete its
    // children only after this body has run.
    delete _scroll;
    delete _header;
}

PhotoCameraPanel *WorkstationScreen::photoPanel() const
{
    // Null once the panel has been deleted.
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

void WorkstationScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Scans are caught only while the page is shown.
    _scans->setActive(true);
    // startUp is scheduled at most once per page; later shows only reactivate the catcher.
    if (_startScheduled) return;
    _startScheduled = true;
    QPointer<WorkstationScreen> self(this);
    // The zero-delay timer runs startUp after this event has returned; the page may be gone by
    // then, so self is checked.
    QTimer::singleShot(0, this, [self] {
        if (self) runDetached(startUp(self), QStringLiteral("workstation start"));
    });
}

void WorkstationScreen::hideEvent(QHideEvent *event)
{
    _scans->setActive(false);
    QWidget::hideEvent(event);
}

// ---- state ----------------------------------------------------------------------------------------

L10n WorkstationScreen::l10n() const
{
    return _registry.read(l10nProvider);
}

void WorkstationScreen::log(const QString &text, bool error)
{
    // After teardown begins, log lines are dropped.
    if (_disposing) return;
    _registry.read(appLogProvider)->write(text, error);
}

void WorkstationScreen::refresh()
{
    if (_disposing) return;
    // Without settings, the card gets USD, a photo limit of 1 and audio off.
    const std::optional<AppSettings> &settings = _flow->settings();
    FormCardState state;
    state.l10n = l10n();
    state.currency = settings ? settings->currency : QStringLiteral("USD");
    state.stores = _flow->stores();
    state.photoLimit = settings ? settings->photoLimit : 1;
    state.recording = _recording;
    state.videoProcessing = _videoProcessing;
    state.recordAudio = settings && settings->recordAudio;
    state.includeVideo = _flow->includesVideo();
    state.skuChecking = _flow->isSkuChecking();
    state.submitting = _flow->isSubmitting();
    state.weighing = _flow->weighing()->isWaiting();
    state.submitAlert = _flow->alert();
    state.submitAlertIsError = _flow->alertIsError();
    {
        // The card writes the form's texts into its fields; that is no operator edit.
        const SuppressScope quiet(_drawing);
        _card->showForm(_flow->form(), state);
    }
    const bool busy = _flow->isBusy();
    // The shield changes only when its visibility differs from busy. raise keeps it above the
    // page. A pending focus check is stopped when work begins.
    if (_shield->isVisible() != busy) {
        _shield->setVisible(busy);
        _shield->raise();
        if (busy) _focusDebounce->stop();
    }
    _scalePanel->setUnit(_flow->form().weightUnit);
    _scalePanel->setWaiting(_flow->weighing()->isWaiting());
    refreshPanels();
    refreshHeader();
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
    const L10n catalogue = l10n();
    // The controller's busy text takes precedence. Otherwise, while a queue job is open, the queue
    // text applies; with 2 running, 3 waiting and 1 needing attention it is the progress text plus
    // the attention text, with the running progress. With neither, busyText stays unset.
    if (_flow->isBusy()) {
        inputs.busyText = _flow->busyText();
    } else if (const QueueSummary queue = _registry.read(publishQueueProvider)->summary(); queue.open() > 0) {
        // The background uploads, while any job is open.
        inputs.busyText = catalogue.t(QStringLiteral("ws.queue_progress"),
                                      {{QStringLiteral("running"), QString::number(queue.running)},
                                       {QStringLiteral("waiting"), QString::number(queue.waiting)}});
        if (queue.attention > 0) {
            inputs.busyText += catalogue.t(QStringLiteral("ws.queue_attention"),
                                           {{QStringLiteral("count"), QString::number(queue.attention)}});
        }
        inputs.busyProgress = queue.runningProgress;
    }
    inputs.l10n = catalogue;
    inputs.appVersion = AppConfig::version();
    AppRegistry *registry = &_registry;
    // The sign-out action captures the registry, not the page.
    inputs.onSignOut = [registry] { runDetached(signOut(*registry), QStringLiteral("sign out")); };
    _header->setInputs(std::move(inputs));
}

// ---- start-up, route ------------------------------------------------------------------------------

QCoro::Task<> WorkstationScreen::startUp(QPointer<WorkstationScreen> self)
{
    // Static and given a QPointer, because the page can be deleted across each co_await; self is
    // checked again after every wait.
    if (!self) co_return;
    AppRegistry &registry = self->_registry;
    try {
        const AppSettings settings = co_await registry.future(settingsProvider);
        if (!self) co_return;
        self->_flow->adoptSettings(settings);
    } catch (...) {
        // Without settings the page works with the defaults until the next settings value.
        if (!self) co_return;
    }
    const auto scale = registry.read(scaleServiceProvider);
    // The scale's logger and l10n source capture the registry by reference, not the page.
    scale->logger = [&registry](const QString &text, bool error) { registry.read(appLogProvider)->write(text, error); };
    scale->l10nSource = [&registry]() -> std::optional<L10n> { return registry.read(l10nProvider); };
    // The controller's settings, or default AppSettings if none were adopted, supply the threshold
    // and the port.
    const AppSettings settings = self->_flow->settings().value_or(AppSettings{});
    scale->setThresholdGrams(settings.changeThresholdG);
    // Auto-connect runs only when a port is configured and the scale is closed. It runs detached,
    // so start-up does not wait for it.
    if (!settings.serialPort.isEmpty() && !scale->isOpen()) {
        // The lambda captures nothing and takes the service and port as parameters, so they live
        // in the coroutine frame after the lambda object is gone.
        runDetached([](std::shared_ptr<ScaleService> service, QString port) -> QCoro::Task<> {
            co_await service->tryAutoConnect(port);
        }(scale, settings.serialPort), QStringLiteral("scale auto-connect"));
    }
    runDetached(registry.read(deviceServiceProvider)->registerAnonymousBestEffort(), QStringLiteral("device registration"));
    // Without a route id the page only logs that it is ready; with one it waits until the product
    // has loaded before it marks itself started.
    if (!self->_routeId) {
        self->log(self->l10n().t(QStringLiteral("ws.ready")));
    } else {
        const QPointer<WorkstationController> flow = self->_flow;
        co_await flow->loadProduct(*self->_routeId);
    }
    if (!self) co_return;
    // Set only after settings, the scale set-up and any product load, so isStarted reports the end
    // of all start-up steps.
    self->_started = true;
    // The window hands its first control the focus when it opens; the scanner needs the location
    // field instead, unless the operator is already typing somewhere.
    QWidget *focus = QApplication::focusWidget();
    const bool typing = qobject_cast<QLineEdit *>(focus) || qobject_cast<QPlainTextEdit *>(focus);
    // The location field gets the focus only when the page is visible, no dialog covers it and no
    // line or text edit holds the focus.
    if (self->isVisible() && !self->coveredByDialog() && !typing) {
        self->_card->locationField()->setFocus(Qt::OtherFocusReason);
    }
}

void WorkstationScreen::setRouteId(std::optional<QString> id)
{
    _routeId = id;
    // A missing id is only stored; an id that is already loaded is not loaded again.
    if (!id || id == _flow->form().loadedProductId) return;
    runDetached(loadProduct(*id), QStringLiteral("load product"));
}

void WorkstationScreen::noteScan()
{
    // Each call reports one scan to the cycle clock.
    _registry.read(cycleClockProvider)->scanned();
}

// ---- scan focus -----------------------------------------------------------------------------------

bool WorkstationScreen::coveredByDialog() const
{
    // The page is covered by an active modal or pop-up widget, or by any WsPopupOverlay in this
    // window that is visible and not closed.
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
    if (_disposing || _flow->isBusy()) return;
    if (!isVisible() || coveredByDialog()) return;
    QWidget *focus = QApplication::focusWidget();
    // The focus counts as free when nothing holds it, or only the window, the page, the scroll
    // area or its content does.
    bool free = !focus || focus == window() || focus == this || focus == _scroll || focus == _scroll->widget();
    // A button or drop-down that was just used hands the focus back; a text field the operator
    // is typing in keeps it, and so does a control reached by the keyboard.
    if (afterUse && focus && isAncestorOf(focus) && !isTypingField(focus)) free = true;
    // No call is made when the location field already has the focus.
    if (free && focus != _card->locationField()) _card->locationField()->setFocus(Qt::OtherFocusReason);
}

void WorkstationScreen::recoverScanFocus()
{
    QPointer<WorkstationScreen> self(this);
    // Deferred to the next event-loop turn, so a focus move in progress ends first; afterUse is
    // true, so a just-used button of the page also gives up the focus.
    QTimer::singleShot(0, this, [self] {
        if (self) self->focusCheck(true);
    });
}

void WorkstationScreen::onGlobalFocusChange(QWidget *old, QWidget *now)
{
    // While busy, nothing is scheduled; the focus is handed back when the work ends.
    if (_flow->isBusy()) return;
    // Back from a pop-up, dialog or drop-down list onto a control of the page: that was a use.
    if (old && now && !isAncestorOf(old) && isAncestorOf(now) && !isTypingField(now)) _focusAfterUse = true;
    // Every change restarts the timer, so only the last change in a burst leads to a check.
    _focusDebounce->start();
}

QCoro::Task<> WorkstationScreen::saveSetting(QPointer<WorkstationScreen> self, AppSettingsChanges change, bool adopt)
{
    if (!self) co_return;
    AppRegistry &registry = self->_registry;
    try {
        const AppSettings current = co_await registry.future(settingsProvider);
        // Applies the change to the latest stored settings, so fields the change leaves out keep
        // their stored values.
        const AppSettings updated = current.copyWith(change);
        const auto service = registry.read(settingsServiceProvider);
        co_await service->save(updated);
        // Invalidated only after the save has succeeded. With adopt, the controller takes the
        // saved settings at once, without waiting for the listener; a failure at any step is
        // logged as an error.
        registry.invalidate(settingsProvider);
        if (adopt && self) self->_flow->adoptSettings(updated);
    } catch (...) {
        if (self) self->log(formatApiError(std::current_exception(), self->l10n()), true);
    }
}

// ---- brands ---------------------------------------------------------------------------------------

QCoro::Task<> WorkstationScreen::addBrand(QString name)
{
    AppRegistry &registry = _registry;
    // The store and catalogue are read before the first await, so form changes during the wait do
    // not alter this request.
    const std::optional<QString> storeId = _flow->form().primaryStore();
    const L10n catalogue = l10n();
    const auto appLog = registry.read(appLogProvider);
    std::shared_ptr<Catalogue> db;
    try {
        db = co_await registry.future(databaseProvider);
    } catch (...) {
        // If the database cannot be obtained, the brand is dropped without a message.
        co_return;
    }
    const StoreConnector::LogFunction logLine = [appLog](const QString &line, bool error) { appLog->write(line, error); };
    co_await addBrandOnStore(db, storeId, name, catalogue, logLine);
}

} // namespace qm
