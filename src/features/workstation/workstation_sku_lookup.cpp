// The workstation's SKU rules: the lookup after the operator stops typing (this catalogue first,
// then the marketplace), and the update-or-copy choice settled just before storing.
#include "features/workstation/workstation_controller.h"

#include "connectors/korvane_connector.h"
#include "core/api_error.h"
#include "data/catalogue.h"
#include "features/workstation/sku_conflict.h"

#include <QJsonArray>
#include <QPointer>
#include <QTimer>

namespace qm {

namespace {

// Prepares the store's credentials, builds a connector and asks the marketplace for the next free
// SKU after `base`. Nothing is caught here, so any failure reaches whoever awaits the task
// (resolveImpl's catch).
QCoro::Task<QString> remoteNextSku(StoreConnection store, QString base)
{
    co_await prepareStoreCredentials(store.credentialsJson);
    const std::unique_ptr<KorvaneConnector> connector = KorvaneConnector::fromStore(store);
    const QString next = co_await connector->nextAvailableSkuRemote(base);
    co_return next;
}

// Unlike remoteNextSku, every failure, including credential preparation, is swallowed and answered
// as an empty result.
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

} // namespace

// ---- SKU conflicts --------------------------------------------------------------------------------

void WorkstationController::onSkuTextChanged()
{
    // Every keystroke bumps the edit counter, which lookups compare against to drop stale results.
    // start() on a running QTimer restarts it, so the timer fires only after a pause in typing.
    ++_skuEdits;
    _skuDebounce->start();
}

QCoro::Task<> WorkstationController::checkSkuConflict()
{
    // The QPointer lets each resumed step notice that the controller was destroyed while awaiting;
    // every step checks `self` after an await.
    return checkImpl(QPointer<WorkstationController>(this));
}

QCoro::Task<> WorkstationController::checkImpl(QPointer<WorkstationController> self)
{
    if (!self) co_return;
    const QString sku = self->_form.sku.trimmed();
    // An empty SKU clears any conflict and the checking mark, emitting changed() only when one of
    // them was set.
    if (sku.isEmpty()) {
        if (self->_form.skuConflict || self->_skuChecking) {
            self->_form.clearSkuConflict();
            self->_skuChecking = false;
            Q_EMIT self->changed();
        }
        co_return;
    }
    // The conflict already shown is for this same SKU, so a second lookup would add nothing.
    if (self->_form.skuConflict && self->_form.skuConflictSku == sku) co_return;
    // Numbers this lookup so that, when it ends, only the newest one clears the checking mark.
    const int lookup = ++self->_skuLookups;
    self->_skuChecking = true;
    Q_EMIT self->changed();
    co_await lookupSku(self, sku);
    if (!self) co_return;
    // The newest lookup owns the mark; it ends with it, whether its result was used or dropped,
    // unless another lookup is about to start.
    if (self->_skuLookups == lookup && !self->_skuDebounce->isActive() && self->_skuChecking) {
        self->_skuChecking = false;
        Q_EMIT self->changed();
    }
}

QCoro::Task<> WorkstationController::lookupSku(QPointer<WorkstationController> self, QString sku)
{
    // The edit count at the start; `stale` captures `self` by reference, so it also sees the
    // controller vanish during an await.
    const int edits = self->_skuEdits;
    // A result for an SKU the operator has since changed is dropped.
    const auto stale = [&self, edits] { return !self || self->_skuEdits != edits; };
    try {
        const std::shared_ptr<Catalogue> db = co_await self->_services.database();
        if (stale()) co_return;
        const std::optional<LocalProduct> local = co_await db->findProductBySku(sku, self->_form.productId);
        if (stale()) co_return;
        // A product in this catalogue wins: the marketplace is asked only when no local product
        // has the SKU.
        if (local) {
            const QList<LocalMedia> media = co_await db->listMedia(local->id);
            if (stale()) co_return;
            self->_form.applyLocalConflict(*local, sku, media);
            self->dropMissingStores();
            Q_EMIT self->changed();
            self->log(self->l10n().t(QStringLiteral("ws.sku_loaded")));
        } else {
            const std::optional<StoreConnection> store =
                co_await SkuConflict::marketplaceStoreFor(db, self->_form.primaryStore());
            if (stale()) co_return;
            std::optional<QJsonObject> record;
            // Without a marketplace store for the primary store, `record` stays empty and any
            // earlier conflict is cleared below.
            if (store) record = co_await findRemoteBySku(*store, sku);
            if (stale()) co_return;
            if (record) {
                co_await applyRemote(self, *record, sku, store);
            } else if (self->_form.skuConflict) {
                self->_form.clearSkuConflict();
                Q_EMIT self->changed();
            }
        }
    } catch (...) {
        // A failure is logged as an error, and the form's conflict state is left as it was.
        if (self) self->log(formatApiError(std::current_exception(), self->l10n()), true);
    }
}

QCoro::Task<> WorkstationController::applyRemote(QPointer<WorkstationController> self, QJsonObject record, QString sku,
                                                 std::optional<StoreConnection> store)
{
    // A record without an id is ignored.
    const QString remoteId = jsonText(record.value(QLatin1String("id")));
    if (!self || remoteId.isEmpty()) co_return;
    // A separate snapshot is needed because this coroutine awaits the category, brand and media
    // fetches before it applies anything.
    const int edits = self->_skuEdits;
    // A form with no stores yet takes the marketplace store that holds the record.
    if (store && self->_form.storeIds.isEmpty()) self->_form.storeIds << store->id;

    QString path;
    QString brand;
    if (store) {
        try {
            co_await prepareStoreCredentials(store->credentialsJson);
            const std::shared_ptr<KorvaneConnector> connector = KorvaneConnector::fromStore(*store);
            const QList<QJsonObject> categories = co_await connector->fetchCategories();
            const QJsonArray ids = record.value(QLatin1String("categories")).toArray();
            if (!ids.isEmpty()) {
                // Only the first category id is used, and only when it is a whole number.
                if (const auto first = SkuConflict::wholeNumber(ids.first())) {
                    path = SkuConflict::categoryPathForId(categories, *first);
                }
            }
            const auto brandId = SkuConflict::wholeNumber(record.value(QLatin1String("brand")));
            if (brandId && *brandId >= 1) {
                // A brand failure clears only the brand, while a failure anywhere in the outer
                // block clears both path and brand. The product is still applied without them.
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
        // Photos get numbered prefixes, and every video shares one. Example: photo, video, photo
        // give sku-photo-0 at position 0, sku-video at 1 and sku-photo-1 at 1, because only photos
        // advance the counter.
        const QString prefix = video ? QStringLiteral("sku-video") : QStringLiteral("sku-photo-") + QString::number(photos);
        const std::optional<QString> cached = co_await SkuConflict::cacheRemoteMedia(source.url, prefix);
        if (!self) co_return;
        // Uses the cached copy when caching succeeded, otherwise the remote URL; the URL is kept
        // either way.
        media << LocalMedia{newWorkstationId(), self->_form.productId, source.type, cached.value_or(source.url), source.url,
                            qint64(photos)};
        if (!video) ++photos;
    }
    // Edits are checked only once, after all fetching; a lookup the operator typed past is dropped
    // here.
    if (self->_skuEdits != edits) co_return;
    const std::optional<LocalProduct> product =
        SkuConflict::productFromRecord(record, sku, self->_form.productId, self->_form.primaryStore(),
                                       self->_form.weightUnit, path, brand, workstationNowMs());
    // A record that productFromRecord cannot turn into a product is dropped silently.
    if (!product) co_return;
    self->_form.applyRemoteConflict(*product, sku, media);
    Q_EMIT self->changed();
    self->log(self->l10n().t(QStringLiteral("ws.sku_loaded")));
}

QCoro::Task<bool> WorkstationController::resolveSkuAction()
{
    return resolveImpl(QPointer<WorkstationController>(this));
}

// Answers whether storing may go on: true when there is nothing to resolve or resolving succeeded,
// false on failure or when the controller is gone.
QCoro::Task<bool> WorkstationController::resolveImpl(QPointer<WorkstationController> self)
{
    if (!self) co_return false;
    if (!self->_form.hasConflictToResolve()) co_return true;
    if (self->_form.skuAction == SkuExistAction::update) {
        self->_form.applyUpdateBeforePersist();
        Q_EMIT self->changed();
        co_return true;
    }
    // The conflicting SKU is the base for the copy's new SKU.
    const QString base = self->_form.skuConflictSku.value_or(QString());
    try {
        const std::shared_ptr<Catalogue> db = co_await self->_services.database();
        if (!self) co_return false;
        const std::optional<StoreConnection> store =
            co_await SkuConflict::marketplaceStoreFor(db, self->_form.primaryStore());
        SkuConflict::RemoteNextSku remote;
        if (store) {
            const StoreConnection connection = *store;
            // The lambda holds its own copy of the connection, so it stays usable after `store`
            // goes out of scope. Without a marketplace store, `remote` is left default.
            remote = [connection](QString b) { return remoteNextSku(connection, std::move(b)); };
        }
        const QString candidate = co_await SkuConflict::resolveCopySku(db, base, remote);
        if (!self) co_return false;
        self->_form.applyCopyBeforePersist(candidate, base);
        // The new SKU is the form's own doing: no lookup for it.
        ++self->_skuEdits;
        Q_EMIT self->changed();
        self->log(self->l10n().t(QStringLiteral("log.copy_new_sku"), {{QStringLiteral("sku"), candidate}}));
        co_return true;
    } catch (...) {
        if (!self) co_return false;
        const QString message = self->l10n().t(QStringLiteral("ws.alert_fail")) + QStringLiteral(": ") +
                                formatApiError(std::current_exception(), self->l10n());
        self->log(message, true);
        self->showAlert(message, true);
    }
    co_return false;
}

} // namespace qm
