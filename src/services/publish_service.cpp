/*
 * Publishes one catalogue product, or a list of them one after another, to a store through a
 * connector made by the injected factory. publish reads the product, its store and media from
 * AppDatabase and hands them to the connector's create or update. It then writes the outcome back:
 * status, remote id and error, the store's media addresses when any came back, and a publish log
 * entry. publishMany checks each product with validateForPublish and calls publish only for those
 * that pass, collecting one item per id.
 */
#include "services/publish_service.h"

#include "data/database.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

namespace qm {

namespace {

bool isVideo(const LocalMedia &media)
{
    return media.type == QLatin1String("video");
}

// A blank or whitespace-only title falls back to the id, and so does a product that was not found.
QString labelOf(const std::optional<LocalProduct> &product, const QString &id)
{
    if (product && !product->title.trimmed().isEmpty()) return product->title;
    return id;
}

// The stored media after a publish: what came back replaces what was handed over; what was left
// out (videos not sent) stays as it was.
QList<LocalMedia> mergeReturnedMedia(const QList<LocalMedia> &all, const QList<LocalMedia> &sent,
                                     const QList<LocalMedia> &returned)
{
    // Media whose id was sent come only from `returned`, so a sent medium the store did not return
    // drops out. Example: all holds p1 (order 0), v1 (1), p2 (2); only p1 and p2 were sent; the
    // store returns p1' and p2'. merged starts as p1', p2', v1, and the stable sort by sortOrder
    // gives p1', v1, p2'.
    QSet<QString> sentIds;
    for (const LocalMedia &media : sent) sentIds.insert(media.id);
    QList<LocalMedia> merged = returned;
    for (const LocalMedia &media : all) {
        if (!sentIds.contains(media.id)) merged << media;
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const LocalMedia &a, const LocalMedia &b) { return a.sortOrder < b.sortOrder; });
    return merged;
}

// Called from the connector's created callback, so the listing's id is written when the connector
// reports it, apart from the final outcome write; `product` is the snapshot captured when the
// callback was set.
QCoro::Task<> recordCreated(std::shared_ptr<AppDatabase> database, LocalProduct product, QString storeId,
                           QString remoteId)
{
    // Built before the await: GCC 12 mishandles brace-made temporaries inside a co_await.
    const LocalProduct created = product.copyWith({
        .storeConnectionId = std::move(storeId),
        .remoteId = std::move(remoteId),
        .updatedAt = QDateTime::currentMSecsSinceEpoch(),
    });
    co_await database->upsertProduct(created);
}

} // namespace

int BatchPublishResult::successCount() const
{
    // The three counts split the items: skipped ones count only as skipped, and the rest count as
    // success or failure by their flag.
    return int(std::count_if(items.begin(), items.end(), [](const auto &item) { return item.success && !item.skipped; }));
}

int BatchPublishResult::failedCount() const
{
    return int(std::count_if(items.begin(), items.end(), [](const auto &item) { return !item.success && !item.skipped; }));
}

int BatchPublishResult::skippedCount() const
{
    return int(std::count_if(items.begin(), items.end(), [](const auto &item) { return item.skipped; }));
}

PublishService::PublishService(std::shared_ptr<AppDatabase> database, StoreConnector::LogFunction log,
                               ConnectorFactory connectors)
    : _database(std::move(database)), _log(std::move(log)), _connectors(std::move(connectors))
{
}

QCoro::Task<PublishResult> PublishService::publish(QString productId, L10n l10n, PublishOptions options)
{
    // Reports go out only when the caller set a callback, with the fraction clamped to 0..1 and
    // the key translated. options and l10n are coroutine parameters kept in the frame, so the
    // references stay valid across the awaits.
    const auto progress = [&options, &l10n](double fraction, const char *key) {
        if (options.onProgress) options.onProgress(std::clamp(fraction, 0.0, 1.0), l10n.t(QLatin1String(key)));
    };
    const std::shared_ptr<AppDatabase> database = _database;

    progress(0.1, "publish.progress.prepare");
    const std::optional<LocalProduct> found = co_await database->getProduct(productId);
    if (!found) co_return PublishResult::failure(QStringLiteral("product_not_found"));
    LocalProduct product = *found;

    // The target is the requested store, else the product's own. An explicit empty id is not
    // replaced and ends in no_store_selected.
    const QString target = options.storeId.value_or(product.storeConnectionId.value_or(QString()));
    if (target.isEmpty()) co_return PublishResult::failure(QStringLiteral("no_store_selected"));

    // A listing in another store is never updated: the product is created there anew.
    if (product.storeConnectionId.value_or(QString()) != target) {
        // Clearing remoteId turns the connector call below into a create, and the write records
        // the switch before the store is contacted.
        product = product.copyWith({.storeConnectionId = target, .remoteId = QString()});
        co_await database->upsertProduct(product);
    }

    const std::optional<StoreConnection> store = co_await database->getStore(target);
    if (!store) co_return PublishResult::failure(QStringLiteral("store_not_found"));

    const QList<LocalMedia> allMedia = co_await database->listMedia(product.id);
    QList<LocalMedia> media;
    for (const LocalMedia &item : allMedia) {
        if (options.includeVideo || !isVideo(item)) media << item;
    }
    const bool withVideo = std::any_of(media.begin(), media.end(), isVideo);
    progress(0.25, withVideo ? "publish.progress.upload_media" : "publish.progress.upload_images");

    co_await prepareStoreCredentials(store->credentialsJson);
    std::unique_ptr<StoreConnector> connector = _connectors(*store);
    connector->setLog(_log);
    // The listing's id is kept the moment the store makes it: a retry after a later failure (a
    // dropped video) updates that listing instead of making a second one.
    auto created = std::make_shared<std::optional<QString>>();
    connector->setOnCreated([database, product, target, created](QString remoteId) {
        *created = remoteId;
        return recordCreated(database, product, target, std::move(remoteId));
    });
    PublishResult result;
    // A stored remote id means the listing exists in this store, so it is updated; otherwise it is
    // created.
    if (!product.remoteId.isEmpty()) {
        result = co_await connector->updateProduct(product, media);
    } else {
        result = co_await connector->createProduct(product, media);
    }

    // An empty returned list counts as no media back: the stored media stay as they were and only
    // the product is written.
    const bool mediaBack = result.media && !result.media->isEmpty();
    if (mediaBack) progress(0.85, "publish.progress.media_synced");

    progress(0.9, "publish.progress.write_store");
    // The remote id prefers the result's, then the one the created callback saw, then the
    // product's old one. Example: a create that made the listing and then failed returns no id,
    // but the callback's id is kept for the next try.
    const LocalProduct outcome = product.copyWith({
        .storeConnectionId = target,
        .status = result.success ? ProductStatus::published : ProductStatus::failed,
        .remoteId = result.remoteId.value_or(created->value_or(product.remoteId)),
        .lastError = result.error.value_or(QString()),
        .updatedAt = QDateTime::currentMSecsSinceEpoch(),
    });
    // The store's addresses of the media and the outcome are one write.
    if (mediaBack) {
        const QList<LocalMedia> merged = mergeReturnedMedia(allMedia, media, *result.media);
        co_await database->saveProductWithMedia(outcome, merged);
    } else {
        co_await database->upsertProduct(outcome);
    }
    co_await database->logPublish(product.id, result.success, result.error.value_or(QStringLiteral("ok")));

    progress(1.0, result.success ? "publish.progress.done" : "publish.progress.failed");
    co_return result;
}

std::optional<QString> PublishService::validateForPublish(const LocalProduct &product, const QList<LocalMedia> &media)
{
    // Photos and try-on pictures count; videos alone do not. The first failing check wins, so a
    // product with no photo and a blank title gets missing_photo.
    const bool hasPicture = std::any_of(media.begin(), media.end(), [](const LocalMedia &item) {
        return item.type == QLatin1String("photo") || item.type == QLatin1String("tryon");
    });
    if (!hasPicture) return QStringLiteral("missing_photo");
    if (product.title.trimmed().size() < 3) return QStringLiteral("title_too_short");
    if (product.category.trimmed().isEmpty()) return QStringLiteral("missing_category");
    return std::nullopt;
}

QCoro::Task<BatchPublishResult> PublishService::publishMany(QStringList productIds, QString storeId, bool includeVideo,
                                                            L10n l10n,
                                                            std::function<void(int, int, const QString &)> onProgress)
{
    const std::shared_ptr<AppDatabase> database = _database;
    const int total = int(productIds.size());
    BatchPublishResult batch;
    for (int i = 0; i < total; ++i) {
        const QString id = productIds.at(i);
        const std::optional<LocalProduct> product = co_await database->getProduct(id);
        const QString label = labelOf(product, id);
        // Progress is reported before each product with the count already handled, so the first
        // call is (0, total, label).
        if (onProgress) onProgress(i, total, label);
        if (!product) {
            batch.items << BatchPublishItemResult{label, false, true, QStringLiteral("product_not_found")};
            continue;
        }
        const QList<LocalMedia> media = co_await database->listMedia(id);
        // Products that fail validation never reach the store; the skip code becomes the item's
        // reason.
        if (const std::optional<QString> skip = validateForPublish(*product, media)) {
            batch.items << BatchPublishItemResult{label, false, true, skip};
            continue;
        }
        PublishOptions options;
        options.includeVideo = includeVideo;
        options.storeId = storeId;
        const PublishResult result = co_await publish(id, l10n, options);
        batch.items << BatchPublishItemResult{label, result.success, false, result.error};
    }
    // A final (total, total, empty label) call marks the end, even for an empty list.
    if (onProgress) onProgress(total, total, QString());
    co_return batch;
}

} // namespace qm
