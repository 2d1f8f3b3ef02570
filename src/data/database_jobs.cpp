// The catalogue's publish jobs and listings: the queue's durable state.
#include "data/database.h"

#include "data/record_fields.h"
#include "data/sqlite_query.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace qm {

using sqlite::bindColumns;
using sqlite::insertSql;
using sqlite::nowMs;
using sqlite::Query;
using sqlite::Transaction;

namespace {

// Built once from the job column list, so the placeholders follow the order in which bindColumns
// binds a job row.
const QByteArray kInsertJob = insertSql("INSERT", "publish_jobs", record_fields::kJobColumns);
// OR REPLACE lets writeListing write back a whole listing read by readListing: a row that
// conflicts with a unique constraint is replaced instead of failing the statement.
const QByteArray kWriteListing = insertSql("INSERT OR REPLACE", "product_listings", record_fields::kListingColumns);

// A job is open in any state other than done or cancelled; callers read only the first row it
// returns.
constexpr const char *kOpenJobOf =
    "SELECT * FROM publish_jobs WHERE product_id = ? AND store_connection_id = ? "
    "AND state NOT IN ('done', 'cancelled')";

} // namespace

// Gives the listing row for the product and store pair, or nullopt when there is none; `doing` is
// passed to Query as the label of the operation.
std::optional<ProductListing> AppDatabase::readListing(const QString &productId, const QString &storeId,
                                                       const char *doing)
{
    Query query(_db, _statements.get(),
                "SELECT * FROM product_listings WHERE product_id = ? AND store_connection_id = ?", doing);
    query.bind(productId).bind(storeId);
    if (!query.next()) return std::nullopt;
    return record_fields::readListing(query);
}

// Every column in kListingColumns is bound from listingRow, so a listing read, changed and written
// back keeps all its fields.
void AppDatabase::writeListing(const ProductListing &listing, const char *doing)
{
    Query query(_db, _statements.get(), kWriteListing, doing);
    bindColumns(query, record_fields::listingRow(listing), record_fields::kListingColumns);
    query.run();
}

// Success is stored as 1 or 0, and created_at is the current time in milliseconds.
void AppDatabase::writeLog(const QString &productId, bool success, const QString &message, const char *doing)
{
    Query query(_db, _statements.get(),
                "INSERT INTO publish_log (product_id, success, message, created_at) VALUES (?, ?, ?, ?)", doing);
    query.bind(productId).bind(qint64(success ? 1 : 0)).bind(message).bind(nowMs()).run();
}

// Expects an open transaction, which both callers provide. It returns one job per request, in
// request order: either the open job already queued for that product and store, or the new job.
// Each request also seeds a listing and may set the product's primary store. Because the loop runs
// in one transaction, a second request for the same pair finds the job the first one inserted and
// does not add another.
QList<PublishJob> AppDatabase::writeJobs(const QList<PublishJob> &jobs, const char *doing)
{
    QList<PublishJob> open;
    QSet<QString> products;
    const qint64 now = nowMs();
    for (const PublishJob &job : jobs) {
        std::optional<PublishJob> existing;
        {
            Query query(_db, _statements.get(), kOpenJobOf, doing);
            query.bind(job.productId).bind(job.storeId);
            if (query.next()) existing = record_fields::readJob(query);
        }
        if (existing) {
            // Asked again: a job that waits for a pause or for the operator runs at once.
            if (existing->state == JobState::retrying || existing->state == JobState::attention) {
                // The new request's includeVideo replaces the stored one. A job that is waiting or
                // running keeps its own setting and is returned as it is.
                existing->state = JobState::waiting;
                existing->nextAttemptAt = 0;
                existing->includeVideo = job.includeVideo;
                existing->updatedAt = now;
                Query query(_db, _statements.get(),
                            "UPDATE publish_jobs SET state = ?, next_attempt_at = 0, include_video = ?, updated_at = ? "
                            "WHERE id = ?",
                            doing);
                query.bind(JobStateX::nameOf(existing->state)).bind(qint64(job.includeVideo ? 1 : 0)).bind(now);
                query.bind(existing->id).run();
            }
            // The stored job is returned, with its own id, rather than the job in the request.
            open << *existing;
        } else {
            Query query(_db, _statements.get(), kInsertJob, doing);
            bindColumns(query, record_fields::jobRow(job), record_fields::kJobColumns);
            query.run();
            open << job;
        }
        {
            // A product published to its own store without the queue has its listing only in the
            // product's columns: taken over, so the store is not sent a second listing.
            Query query(_db, _statements.get(),
                        "INSERT OR IGNORE INTO product_listings (product_id, store_connection_id, remote_id, status, "
                        "media_json, updated_at) "
                        "SELECT ?1, ?2, (SELECT NULLIF(remote_id, '') FROM products WHERE id = ?1 AND store_connection_id = ?2), "
                        "'queued', coalesce((SELECT json_group_object(m.id, m.remote_url) FROM media m JOIN products p "
                        "ON p.id = m.product_id WHERE m.product_id = ?1 AND p.store_connection_id = ?2 "
                        "AND m.remote_url IS NOT NULL AND m.remote_url != ''), '{}'), ?3",
                        doing);
            // The SQL uses numbered parameters, so three binds fill all five uses: ?1 product, ?2
            // store, ?3 time. OR IGNORE leaves an existing listing for the pair as it is.
            // remote_id is copied only when the product's own store is this store, and an empty id
            // becomes NULL. media_json maps media id to remote_url, or is '{}' when there is none.
            query.bind(job.productId).bind(job.storeId).bind(now).run();
        }
        {
            // The first store chosen is the product's primary one, mirrored in its own columns.
            Query query(_db, _statements.get(),
                        "UPDATE products SET store_connection_id = ? WHERE id = ? "
                        "AND (store_connection_id IS NULL OR store_connection_id = '')",
                        doing);
            // With requests for stores A and then B on a product that has no store, A becomes the
            // primary store; B's update then matches no row.
            query.bind(job.storeId).bind(job.productId).run();
        }
        products.insert(job.productId);
    }
    // This runs after the loop, so each product is refreshed once, after all of its jobs and
    // listings are written.
    for (const QString &productId : std::as_const(products)) refreshProductMirror(productId, doing);
    return open;
}

// Derives the product's status, error, remote id and media URLs from its jobs and listings. A
// product id with no row returns at once and writes nothing.
void AppDatabase::refreshProductMirror(const QString &productId, const char *doing)
{
    QString primary;
    {
        Query query(_db, _statements.get(), "SELECT store_connection_id FROM products WHERE id = ?", doing);
        query.bind(productId);
        if (!query.next()) return;
        primary = query.column(0).toString();
    }
    // A count above zero keeps the status at ready, whatever the listings say.
    int running = 0;
    {
        Query query(_db, _statements.get(),
                    "SELECT COUNT(*) FROM publish_jobs WHERE product_id = ? "
                    "AND state IN ('waiting', 'running', 'retrying')",
                    doing);
        query.bind(productId);
        if (query.next()) running = int(query.column(0).toLongLong());
    }
    QList<ProductListing> listings;
    {
        // The updated_at order matters: when several listings have failed, the error of the latest
        // one is kept.
        Query query(_db, _statements.get(), "SELECT * FROM product_listings WHERE product_id = ? ORDER BY updated_at",
                    doing);
        query.bind(productId);
        while (query.next()) listings << record_fields::readListing(query);
    }
    ProductStatus status = ProductStatus::ready;
    QString error;
    if (running == 0) {
        bool published = false;
        bool failed = false;
        for (const ProductListing &listing : std::as_const(listings)) {
            published = published || listing.status == ListingStatus::published;
            if (listing.status == ListingStatus::failed) {
                failed = true;
                error = listing.lastError;
            }
        }
        // Failed takes priority over published. For example, with no active jobs, listing A
        // published at t=1 and listing B failed at t=2, the product becomes failed with B's
        // lastError.
        if (failed) {
            status = ProductStatus::failed;
        } else if (published) {
            status = ProductStatus::published;
        }
    }
    // This finds the listing for the primary store. If the product has no store, only a listing
    // whose storeId equals that same value can match.
    const auto primaryListing = std::find_if(listings.cbegin(), listings.cend(),
                                             [&primary](const ProductListing &l) { return l.storeId == primary; });
    {
        Query query(_db, _statements.get(),
                    "UPDATE products SET status = ?, last_error = ?, remote_id = coalesce(?, remote_id), "
                    "updated_at = ? WHERE id = ?",
                    doing);
        query.bind(ProductStatusX::nameOf(status)).bind(error);
        // With no primary listing, NULL is bound and coalesce keeps the product's existing
        // remote_id.
        query.bind(primaryListing != listings.cend() ? QVariant(primaryListing->remoteId) : QVariant());
        query.bind(nowMs()).bind(productId).run();
    }
    if (primaryListing == listings.cend()) return;
    // Only the primary listing's URLs reach the media rows. The product_id condition stops an id
    // that belongs to another product from being changed.
    for (const auto &[mediaId, address] : primaryListing->mediaUrls) {
        Query query(_db, _statements.get(), "UPDATE media SET remote_url = ? WHERE id = ? AND product_id = ?", doing);
        query.bind(address).bind(mediaId).bind(productId).run();
    }
}

// One transaction for the whole batch; commit is reached only if writeJobs returns without
// throwing.
QCoro::Task<QList<PublishJob>> AppDatabase::queuePublishJobs(QList<PublishJob> jobs)
{
    constexpr const char *doing = "queuePublishJobs";
    Transaction transaction(_db, doing);
    QList<PublishJob> open = writeJobs(jobs, doing);
    transaction.commit();
    co_return open;
}

// The product, its media set and its jobs are written in one transaction. The product goes first,
// so the listing seed and the primary-store update in writeJobs read the new row.
QCoro::Task<QList<PublishJob>> AppDatabase::saveProductAndQueue(LocalProduct product, QList<LocalMedia> media,
                                                                QList<PublishJob> jobs)
{
    constexpr const char *doing = "saveProductAndQueue";
    Transaction transaction(_db, doing);
    {
        // The whole product row, including store_connection_id, is replaced. writeJobs therefore
        // sets a primary store only when the saved product has none.
        Query query(_db, _statements.get(), insertSql("INSERT OR REPLACE", "products", record_fields::kProductColumns),
                    doing);
        bindColumns(query, product.toMap(), record_fields::kProductColumns);
        query.run();
    }
    writeMediaSet(product.id, media, doing);
    QList<PublishJob> open = writeJobs(jobs, doing);
    transaction.commit();
    co_return open;
}

// rowid breaks ties between jobs created in the same millisecond, so the order stays the same from
// call to call.
QCoro::Task<QList<PublishJob>> AppDatabase::listOpenPublishJobs()
{
    Query query(_db, _statements.get(),
                "SELECT * FROM publish_jobs WHERE state NOT IN ('done', 'cancelled') ORDER BY created_at, rowid",
                "listOpenPublishJobs");
    QList<PublishJob> jobs;
    while (query.next()) jobs << record_fields::readJob(query);
    co_return jobs;
}

QCoro::Task<std::optional<PublishJob>> AppDatabase::getPublishJob(QString id)
{
    Query query(_db, _statements.get(), "SELECT * FROM publish_jobs WHERE id = ?", "getPublishJob");
    query.bind(id);
    if (!query.next()) co_return std::nullopt;
    co_return record_fields::readJob(query);
}

// The loop binds the columns in the same order as the placeholders, with id last for the WHERE
// clause. Product, store and creation time are never changed.
void AppDatabase::writeJobProgress(const PublishJob &job, const char *doing)
{
    Query query(_db, _statements.get(),
                "UPDATE publish_jobs SET state = ?, attempts = ?, next_attempt_at = ?, last_error = ?, create_sent = ?, "
                "include_video = ?, updated_at = ? WHERE id = ?",
                doing);
    const QVariantMap row = record_fields::jobRow(job);
    for (const char *column : {"state", "attempts", "next_attempt_at", "last_error", "create_sent", "include_video",
                               "updated_at", "id"}) {
        query.bind(row.value(QLatin1String(column)));
    }
    query.run();
}

QCoro::Task<> AppDatabase::updatePublishJob(PublishJob job)
{
    writeJobProgress(job, "updatePublishJob");
    co_return;
}

// Listings are grouped by product, and each group is ordered by store id. Products with no
// listings have no entry.
QCoro::Task<std::map<QString, QList<ProductListing>>> AppDatabase::listingsForProducts(QStringList productIds)
{
    std::map<QString, QList<ProductListing>> grouped;
    sqlite::selectByIds(_db, "SELECT * FROM product_listings WHERE product_id IN ", " ORDER BY product_id, store_connection_id",
                        productIds, "listingsForProducts", [&grouped](Query &query) {
                            ProductListing listing = record_fields::readListing(query);
                            grouped[listing.productId].append(std::move(listing));
                        });
    co_return grouped;
}

QCoro::Task<std::optional<ProductListing>> AppDatabase::getListing(QString productId, QString storeId)
{
    co_return readListing(productId, storeId, "getListing");
}

// Three writes in one transaction: the remote id goes on the listing, the job's create_sent is
// reset to 0, and the product gets the id only when this store is its primary one.
QCoro::Task<> AppDatabase::recordListingCreated(PublishJob job, QString remoteId)
{
    constexpr const char *doing = "recordListingCreated";
    Transaction transaction(_db, doing);
    {
        Query query(_db, _statements.get(),
                    "UPDATE product_listings SET remote_id = ?, updated_at = ? "
                    "WHERE product_id = ? AND store_connection_id = ?",
                    doing);
        query.bind(remoteId).bind(nowMs()).bind(job.productId).bind(job.storeId).run();
    }
    {
        Query query(_db, _statements.get(), "UPDATE publish_jobs SET create_sent = 0, updated_at = ? WHERE id = ?",
                    doing);
        query.bind(nowMs()).bind(job.id).run();
    }
    {
        Query query(_db, _statements.get(), "UPDATE products SET remote_id = ? WHERE id = ? AND store_connection_id = ?",
                    doing);
        query.bind(remoteId).bind(job.productId).bind(job.storeId).run();
    }
    transaction.commit();
    co_return;
}

// The listing is read, changed and written back inside one transaction, so nothing can change the
// row between the read and the write.
QCoro::Task<> AppDatabase::recordMediumUploaded(QString productId, QString storeId, QString mediaId, QString address)
{
    constexpr const char *doing = "recordMediumUploaded";
    Transaction transaction(_db, doing);
    std::optional<ProductListing> listing = readListing(productId, storeId, doing);
    // A product deleted meanwhile has nothing left to journal.
    if (!listing) co_return;
    listing->mediaUrls[mediaId] = address;
    listing->updatedAt = nowMs();
    writeListing(*listing, doing);
    transaction.commit();
    co_return;
}

// Saves the job's final state, then updates its listing unless the job was cancelled. An empty
// remoteId or address leaves the stored value in place. Any state other than done marks the
// listing failed. For example, a job that is retrying leaves its listing failed with lastError,
// but it still counts as active in refreshProductMirror, so the product stays ready. Only done and
// attention are logged.
QCoro::Task<> AppDatabase::finishPublishJob(PublishJob job, QString remoteId, std::map<QString, QString> mediaUrls)
{
    constexpr const char *doing = "finishPublishJob";
    Transaction transaction(_db, doing);
    writeJobProgress(job, doing);
    std::optional<ProductListing> listing = readListing(job.productId, job.storeId, doing);
    if (listing && job.state != JobState::cancelled) {
        if (!remoteId.isEmpty()) listing->remoteId = remoteId;
        for (const auto &[mediaId, address] : mediaUrls) {
            if (!address.isEmpty()) listing->mediaUrls[mediaId] = address;
        }
        listing->status = job.state == JobState::done ? ListingStatus::published : ListingStatus::failed;
        listing->lastError = job.state == JobState::done ? QString() : job.lastError;
        listing->updatedAt = nowMs();
        writeListing(*listing, doing);
    }
    refreshProductMirror(job.productId, doing);
    if (job.state == JobState::done || job.state == JobState::attention) {
        writeLog(job.productId, job.state == JobState::done,
                 job.state == JobState::done ? QStringLiteral("ok") : job.lastError, doing);
    }
    transaction.commit();
    co_return;
}

} // namespace qm
