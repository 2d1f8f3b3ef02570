/*
 * Drives the workstation page without widgets: scans, edits, weight readings, AI fill, loading a
 * product and Submit all pass through one controller that owns the WorkstationForm. Each state
 * change emits changed for the page to redraw. The long flows are static coroutines that hold a
 * QPointer to the controller and check it after every await, so closing the page mid-flow ends
 * them quietly. _busy (AI fill) and _submitting (Submit) gate new work. Scans that arrive while
 * either is set are queued in _heldScans and replayed in order once both clear. A single-shot
 * timer delays the SKU lookup until typing pauses.
 */
#include "features/workstation/workstation_controller.h"

#include "core/api_error.h"
#include "core/location_barcode.h"
#include "data/catalogue.h"
#include "services/ai_service.h"
#include "services/cycle_clock.h"
#include "services/publish_queue.h"
#include "services/scale_service.h"
#include "services/weighing_flow.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace qm {

namespace {

// Lets submitFlow check whether any of the item's media is a video.
bool isVideo(const LocalMedia &m)
{
    return m.type == QLatin1String("video");
}

} // namespace

WorkstationController::WorkstationController(WorkstationServices services, QObject *parent)
    : QObject(parent), _services(std::move(services)), _form(WorkstationForm::fresh())
{
    _skuDebounce = new QTimer(this);
    _skuDebounce->setSingleShot(true);
    _skuDebounce->setInterval(kSkuDelayMs);
    // Each timeout of the single-shot debounce timer starts one checkSkuConflict run without
    // awaiting it, labelled for error reporting.
    connect(_skuDebounce, &QTimer::timeout, this, [this] { runDetached(checkSkuConflict(), QStringLiteral("SKU lookup")); });

    _weighing = new WeighingFlow(_services.scale, WeighingFlow::kDefaultLimit, this);
    connect(_weighing, &WeighingFlow::weighed, this,
            [this](const WeightReading &reading, bool automatic) { applyWeighed(reading, automatic); });
    connect(_weighing, &WeighingFlow::missed, this, [this](WeighingFlow::Miss why) {
        // duration_cast truncates, so a limit of 7.5 s is reported as 7 seconds.
        const auto limit = std::chrono::duration_cast<std::chrono::seconds>(_weighing->limit());
        log(why == WeighingFlow::Miss::noScale
                ? l10n().t(QStringLiteral("log.no_scale_reading"))
                : l10n().t(QStringLiteral("log.no_stable_weight"), {{QStringLiteral("seconds"), QString::number(limit.count())}}),
            true);
    });
    // The page redraws whenever the weighing flow starts or stops waiting for a reading.
    connect(_weighing, &WeighingFlow::waitingChanged, this, &WorkstationController::changed);
}

WorkstationController::~WorkstationController() = default;

L10n WorkstationController::l10n() const
{
    // Without an l10n provider a default L10n is used, so messages can still be built in tests.
    return _services.l10n ? _services.l10n() : L10n();
}

QString WorkstationController::currency() const
{
    // Falls back to "USD" until adoptSettings has run.
    return _settings ? _settings->currency : QStringLiteral("USD");
}

void WorkstationController::log(const QString &text, bool error) const
{
    if (_services.log) _services.log(text, error);
}

bool WorkstationController::skuLookupPending() const
{
    // True only while the debounce timer counts down. Once it has fired, the lookup itself is
    // reported by isSkuChecking.
    return _skuDebounce->isActive();
}

void WorkstationController::adoptSettings(const AppSettings &settings)
{
    _settings = settings;
    // The form's weight unit follows the settings, and the stability rule goes to the scale only
    // when a scale service exists.
    _form.weightUnit = settings.weightUnit;
    if (_services.scale) _services.scale->setStability(settings.stabilityRule());
    _weighing->setAutoApply(settings.autoApplyStableWeight);
    _includeVideo = settings.includeVideo;
    Q_EMIT changed();
}

void WorkstationController::adoptProductId(const QString &id)
{
    _form.productId = id;
}

void WorkstationController::setStores(const QList<StoreConnection> &stores)
{
    _stores = stores;
    _storesKnown = true;
    dropMissingStores();
    Q_EMIT changed();
}

void WorkstationController::dropMissingStores()
{
    // Until setStores has delivered a list, no chosen store is dropped, so choices made before the
    // stores load survive.
    if (!_storesKnown) return;
    _form.storeIds.removeIf([this](const QString &id) {
        return std::none_of(_stores.cbegin(), _stores.cend(), [&id](const StoreConnection &s) { return s.id == id; });
    });
}

void WorkstationController::setBusy(bool busy, const QString &text)
{
    _busy = busy;
    _busyText = text;
    Q_EMIT changed();
    // _busy is already false here, which lets releaseHeldScans replay the queued scans before
    // focus returns to the scan field.
    if (!busy) {
        releaseHeldScans();
        Q_EMIT scanFocusWanted();
    }
}

void WorkstationController::showAlert(const QString &text, bool isError)
{
    _alert = text;
    _alertIsError = isError;
    Q_EMIT changed();
}

void WorkstationController::dismissAlert()
{
    _alert.reset();
    Q_EMIT changed();
}

// ---- scans and edits ------------------------------------------------------------------------------

void WorkstationController::takeScan(const QString &code)
{
    const QString text = code.trimmed();
    if (text.isEmpty()) return;
    // The trimmed code is queued rather than lost. Blank scans are ignored entirely.
    if (_busy || _submitting) {
        _heldScans << text;
        return;
    }
    applyScan(text);
}

void WorkstationController::applyScan(const QString &code)
{
    if (_services.cycle) _services.cycle->scanned();
    // A location barcode fills only the location. Anything else replaces the SKU and goes through
    // the same path as a typed SKU edit.
    if (LocationBarcode::isLocationScan(code)) {
        _form.location = code;
    } else {
        _form.sku = code;
        onSkuTextChanged();
    }
    Q_EMIT changed();
    Q_EMIT scanFocusWanted();
}

void WorkstationController::releaseHeldScans()
{
    while (!_heldScans.isEmpty() && !_busy && !_submitting) applyScan(_heldScans.takeFirst());
}

void WorkstationController::editField(FormField field, const QString &text)
{
    QString *target = nullptr;
    // Every FormField maps to one text member of the form, and the comparison below writes through
    // that pointer.
    switch (field) {
    case FormField::sku: target = &_form.sku; break;
    case FormField::location: target = &_form.location; break;
    case FormField::title: target = &_form.title; break;
    case FormField::description: target = &_form.description; break;
    case FormField::price: target = &_form.price; break;
    case FormField::msrp: target = &_form.msrp; break;
    case FormField::stock: target = &_form.stock; break;
    case FormField::category: target = &_form.category; break;
    case FormField::brand: target = &_form.brand; break;
    case FormField::size: target = &_form.size; break;
    case FormField::color: target = &_form.color; break;
    }
    // The card writing the form's own text back is no edit.
    if (*target == text) return;
    *target = text;
    if (field == FormField::sku) {
        // A SKU typed by the operator is theirs, not a copy's.
        _form.copyOf.reset();
        onSkuTextChanged();
    }
    Q_EMIT changed();
}

void WorkstationController::clearForm(bool keepStore)
{
    _form.clearForItem(keepStore);
    _weighing->itemStarted();
    if (_services.cycle) _services.cycle->cleared();
    // Bumping the edit counter and stopping the timer means no lookup result for the cleared SKU
    // is applied to the next item.
    _skuEdits++;
    // A lookup still running is for the item that just went.
    _skuDebounce->stop();
    _skuChecking = false;
    Q_EMIT changed();
    log(l10n().t(QStringLiteral("log.form_cleared")));
    Q_EMIT scanFocusWanted();
}

void WorkstationController::clearImages()
{
    _form.media.clear();
    Q_EMIT changed();
    log(l10n().t(QStringLiteral("log.images_cleared")));
}

void WorkstationController::addMedia(const QString &path, const QString &type)
{
    // The new entry takes a fresh id and the current count as its position: with two items, it
    // becomes position 2.
    _form.media << LocalMedia{newWorkstationId(), _form.productId, type, path, QString(), qint64(_form.media.size())};
    if (type == QLatin1String("photo") && _services.cycle) _services.cycle->photographed();
    Q_EMIT changed();
}

void WorkstationController::removeMedia(const QString &id)
{
    const auto before = _form.media.size();
    _form.media.removeIf([&id](const LocalMedia &m) { return m.id == id; });
    // changed is emitted only when an item with that id was really removed.
    if (_form.media.size() != before) Q_EMIT changed();
}

void WorkstationController::chooseStores(const QStringList &storeIds)
{
    QStringList chosen;
    // Empty ids and repeats are dropped and first-seen order is kept: ["a","","a","b"] becomes
    // ["a","b"].
    for (const QString &id : storeIds) {
        if (!id.isEmpty() && !chosen.contains(id)) chosen << id;
    }
    _form.storeIds = chosen;
    Q_EMIT changed();
}

void WorkstationController::setIncludeVideo(bool include)
{
    // Setting the same value emits nothing, so the page does not write unchanged settings.
    if (_includeVideo == include) return;
    _includeVideo = include;
    Q_EMIT changed();
    Q_EMIT includeVideoChosen(include);
}

void WorkstationController::chooseSkuAction(SkuExistAction action)
{
    _form.chooseSkuAction(action);
    Q_EMIT changed();
}

// ---- weight ---------------------------------------------------------------------------------------

void WorkstationController::requestWeight()
{
    _weighing->request();
}

void WorkstationController::applyScaleWeight(double pounds)
{
    // The form decides whether the reading changes anything, and the page redraws only then.
    if (_form.applyScaleWeight(pounds)) Q_EMIT changed();
}

void WorkstationController::applyWeighed(const WeightReading &reading, bool automatic)
{
    // The net reading is applied, and the log then shows the form's weight with two decimals in
    // its own unit.
    applyScaleWeight(reading.net);
    if (_services.cycle) _services.cycle->weighed();
    log(l10n().t(automatic ? QStringLiteral("log.weight_auto_applied") : QStringLiteral("log.weight_applied"),
                 {{QStringLiteral("weight"), QString::number(_form.weight, 'f', 2)}, {QStringLiteral("unit"), _form.weightUnit}}));
}

// ---- loading --------------------------------------------------------------------------------------

QCoro::Task<> WorkstationController::loadProduct(QString id)
{
    // The QPointer lets the coroutine tell after each await whether the controller still exists.
    return loadImpl(QPointer<WorkstationController>(this), std::move(id));
}

QCoro::Task<> WorkstationController::loadImpl(QPointer<WorkstationController> self, QString id)
{
    if (!self) co_return;
    try {
        const std::shared_ptr<Catalogue> db = co_await self->_services.database();
        const std::optional<LocalProduct> product = co_await db->getProduct(id);
        if (!self) co_return;
        // A missing product is logged and the form stays as it was.
        if (!product) {
            self->log(self->l10n().t(QStringLiteral("log.product_missing"), {{QStringLiteral("id"), id}}), true);
            co_return;
        }
        const QList<LocalMedia> media = co_await db->listMedia(id);
        if (!self) co_return;
        QStringList stores;
        // Without a publish queue, only the stores the product itself carries are chosen.
        if (self->_services.queue) {
            const QStringList ids{id};
            const std::map<QString, QList<ProductListing>> listings = co_await self->_services.queue->listingsFor(ids);
            if (!self) co_return;
            if (const auto found = listings.find(id); found != listings.end()) {
                for (const ProductListing &listing : found->second) stores << listing.storeId;
            }
        }
        // The form loads the product's own stores first. The listing stores are added after them
        // without repeats, then stores that no longer exist are dropped.
        self->_form.load(*product, media);
        self->_form.loadedProductId = id;
        // The product's own store first, then the others it is listed in.
        for (const QString &store : std::as_const(stores)) {
            if (!self->_form.storeIds.contains(store)) self->_form.storeIds << store;
        }
        self->dropMissingStores();
        self->_weighing->productOpened();
        Q_EMIT self->changed();
        const QString name = product->title.isEmpty() ? product->sku : product->title;
        self->log(self->l10n().t(QStringLiteral("log.product_loaded"), {{QStringLiteral("name"), name}}));
    } catch (...) {
        // Any failure while loading is formatted and logged, provided the controller still exists.
        if (self) self->log(formatApiError(std::current_exception(), self->l10n()), true);
    }
}

// ---- submit ---------------------------------------------------------------------------------------

QCoro::Task<> WorkstationController::submit()
{
    return submitImpl(QPointer<WorkstationController>(this));
}

QCoro::Task<> WorkstationController::submitImpl(QPointer<WorkstationController> self)
{
    // One Submit is one flow: the button stays off from the first click until the flow ends.
    if (!self || self->_busy || self->_submitting) co_return;
    self->_submitting = true;
    Q_EMIT self->changed();
    try {
        co_await submitFlow(self);
    } catch (...) {
        if (self) {
            self->_submitting = false;
            Q_EMIT self->changed();
        }
        throw;
    }
    if (!self) co_return;
    self->_submitting = false;
    Q_EMIT self->changed();
    // Scans held during the flow are replayed before the scan field takes focus.
    self->releaseHeldScans();
    Q_EMIT self->scanFocusWanted();
}

QCoro::Task<> WorkstationController::submitFlow(QPointer<WorkstationController> self)
{
    const std::shared_ptr<WorkstationPrompts> prompts = self->_services.prompts;
    // An invalid form stops the flow before any question. Without prompts it is only logged.
    if (const std::optional<QString> problem = self->_form.validationProblem()) {
        const QString message = self->l10n().t(*problem);
        self->log(message, true);
        if (prompts) co_await prompts->showProblem(message);
        co_return;
    }
    // The warning is asked only when prompts exist. A test without prompts goes straight on.
    if (const std::optional<QString> warning = self->_form.publishWarning(); warning && prompts) {
        const bool goOn = co_await prompts->confirmWarning(self->l10n().t(*warning));
        if (!self) co_return;
        if (!goOn) {
            self->log(self->l10n().t(QStringLiteral("ws.publish_cancelled")));
            co_return;
        }
    }
    if (prompts) {
        const QString summary = self->_form.publishSummary(self->l10n(), self->currency());
        const bool confirmed = co_await prompts->confirmSubmit(summary);
        if (!self) co_return;
        if (!confirmed) {
            self->log(self->l10n().t(QStringLiteral("ws.publish_cancelled")));
            co_return;
        }
    }
    // The SKU-exists choice is applied last, just before storing. A failure there has been logged
    // by resolveImpl and ends the flow.
    const bool resolved = co_await resolveImpl(self);
    if (!self || !resolved) co_return;
    const std::shared_ptr<CycleClock> cycle = self->_services.cycle;
    if (cycle) cycle->submitted();

    const L10n catalogue = self->l10n();
    // Stores, media, video choice and copy source are copied before the awaited write, so edits
    // made while it runs do not change what is stored or what is reported.
    const QStringList stores = self->_form.storeIds;
    const bool anyVideo = std::any_of(self->_form.media.cbegin(), self->_form.media.cend(), isVideo);
    // A video is wanted for the chosen stores but the item has none, which is only logged.
    if (!stores.isEmpty() && self->_includeVideo && !anyVideo) self->log(catalogue.t(QStringLiteral("log.video_unchecked_empty")));
    LocalProduct product = self->_form.buildProduct(workstationNowMs());
    const QList<LocalMedia> media = self->_form.media;
    const bool includeVideo = self->_includeVideo;
    const std::optional<QString> copyOf = self->_form.copyOf;
    self->_alert.reset();
    try {
        // The product and its jobs are one write; the uploads run in the background.
        co_await self->_services.queue->submit(product, media, stores, includeVideo, copyOf);
        if (copyOf && self) {
            // Another station may have stored a copy under the chosen SKU first.
            const std::shared_ptr<Catalogue> db = co_await self->_services.database();
            std::optional<LocalProduct> stored;
            if (db) stored = co_await db->getProduct(product.id);
            if (self && stored && stored->sku != product.sku) {
                self->log(catalogue.t(QStringLiteral("log.copy_new_sku"), {{QStringLiteral("sku"), stored->sku}}));
                product.sku = stored->sku;
            }
        }
    } catch (...) {
        // The cycle clock is told the item failed even when the controller is gone. The alert
        // shows the formatted error.
        if (cycle) cycle->finished(false);
        if (!self) co_return;
        const QString message = catalogue.t(QStringLiteral("ws.alert_fail")) + QStringLiteral(": ") +
                                formatApiError(std::current_exception(), catalogue);
        self->log(message, true);
        self->showAlert(message, true);
        co_return;
    }
    if (cycle) cycle->finished(true);
    if (!self) co_return;
    const QString name = product.title.isEmpty() ? product.sku : product.title;
    self->log(catalogue.t(QStringLiteral("log.saved_local"), {{QStringLiteral("name"), name}}));
    // With no stores the item is only saved locally. Otherwise the message names the item and the
    // number of stores queued.
    const QString text = stores.isEmpty()
                             ? catalogue.t(QStringLiteral("ws.saved_local_only"))
                             : catalogue.t(QStringLiteral("ws.queued"), {{QStringLiteral("name"), name},
                                                                         {QStringLiteral("count"), QString::number(stores.size())}});
    if (!stores.isEmpty()) self->log(text);
    self->showAlert(text, false);
    // The form is cleared at once for the next item, keeping the chosen stores.
    self->clearForm();
}

// ---- AI fill --------------------------------------------------------------------------------------

QCoro::Task<> WorkstationController::runAi()
{
    return aiImpl(QPointer<WorkstationController>(this));
}

QCoro::Task<> WorkstationController::aiImpl(QPointer<WorkstationController> self)
{
    // An AI fill needs at least one media item and does not start while another busy flow runs.
    if (!self || self->_busy) co_return;
    const L10n catalogue = self->l10n();
    if (self->_form.media.isEmpty()) {
        const QString message = catalogue.t(QStringLiteral("ws.err_photo_required"));
        self->log(message, true);
        self->showAlert(message, true);
        co_return;
    }
    self->_alert.reset();
    self->setBusy(true, catalogue.t(QStringLiteral("ws.busy.ai")));
    try {
        const auto photo = std::find_if(self->_form.media.cbegin(), self->_form.media.cend(),
                                        [](const LocalMedia &m) { return m.type == QLatin1String("photo"); });
        // The first photo is used. When there is none, the first media item is used whatever its
        // type.
        const QString path = photo != self->_form.media.cend() ? photo->localPath : self->_form.media.first().localPath;
        const QString image = co_await AiService::fileToBase64(path);
        if (!self) co_return;
        // Without settings the recognition language is "zh".
        const QString lang = self->_settings ? self->_settings->aiRecognizeLang : QStringLiteral("zh");
        const QJsonObject result = co_await self->_services.recognize(image, lang);
        if (self) {
            self->_form.applyRecognition(result);
            Q_EMIT self->changed();
            self->log(catalogue.t(QStringLiteral("log.ai_done")));
        }
    } catch (...) {
        if (self) {
            const QString message = catalogue.t(QStringLiteral("ws.err_ai_fail"),
                                                {{QStringLiteral("error"), formatApiError(std::current_exception(), catalogue)}});
            self->log(message, true);
            self->showAlert(message, true);
        }
    }
    // Busy is cleared on success and on failure alike, which also replays held scans and returns
    // focus.
    if (self) self->setBusy(false);
}

} // namespace qm
