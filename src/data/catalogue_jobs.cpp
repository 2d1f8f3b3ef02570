// The catalogue's publish jobs and listings: the queue's durable state.
#include "data/catalogue.h"

#include "data/catalogue_ops.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>

namespace qm {

using catalogue_ops::allRows;
using catalogue_ops::argsOf;
using catalogue_ops::call;
using catalogue_ops::firstRow;
using catalogue_ops::insertSql;
using catalogue_ops::nowMs;
using catalogue_ops::upsertSql;
using sql::Session;
using sql::Transaction;

namespace {

// The plain insert, with no conflict clause. writeJobs uses it only when the guarded insert below
// changed nothing but no open job for the product and store can be found afterwards.
const QByteArray kInsertJob = insertSql("publish_jobs", record_fields::kJobColumns);
// Another station may queue the same product and store between our look and our insert; its job
// is then the open one.
const QByteArray kInsertJobUnlessOpen =
    kInsertJob + " ON CONFLICT (product_id, store_connection_id) WHERE state NOT IN ('done', 'cancelled') DO NOTHING";
// Listings are keyed by product and store, so each pair has at most one listing row, and each
// later write for the pair lands on that row.
const QByteArray kWriteListing =
    upsertSql("product_listings", record_fields::kListingColumns, "product_id, store_connection_id");

// These adapt the record_fields readers to the row-reader shape that firstRow, allRows and
// groupedByProduct take.
const auto readJob = [](sql::Rows &row) { return record_fields::readJob(row); };
const auto readListingRow = [](sql::Rows &row) { return record_fields::readListing(row); };

// Returns the one listing of the product at the store, or nullopt when the pair has no row.
std::optional<ProductListing> readListing(Session &s, const QString &productId, const QString &storeId,
                                          const char *doing)
{
    return firstRow(s, "SELECT * FROM product_listings WHERE product_id = ? AND store_connection_id = ?",
                    {productId, storeId}, doing, readListingRow);
}

// The whole listing is written, its media address map included, with its values laid out in
// kListingColumns order to match kWriteListing.
void writeListing(Session &s, const ProductListing &listing, const char *doing)
{
    s.exec(kWriteListing, argsOf(record_fields::listingRow(listing), record_fields::kListingColumns), doing);
}

void writeLog(Session &s, const QString &productId, bool success, const QString &message, const char *doing)
{
    // success is stored as 1 or 0. created_at is the local clock.
    s.exec("INSERT INTO publish_log (product_id, success, message, created_at) VALUES (?, ?, ?, ?)",
           {productId, qint64(success ? 1 : 0), message, nowMs()}, doing);
}

// Only a running job is held by a station.
void writeJobProgress(Session &s, PublishJob job, const char *doing)
{
    // A job that is not running gives up its station and lease here, whatever the caller left in
    // them. A done job handed in with claimedBy still set is therefore stored unheld.
    if (job.state != JobState::running) {
        job.claimedBy.clear();
        job.leaseUntil = 0;
    }
    const QVariantMap row = record_fields::jobRow(job);
    QVariantList args;
    // The values must follow the SET list of the UPDATE below, with id last for its WHERE.
    // Reordering one list without the other writes values into the wrong columns.
    for (const char *column : {"state", "attempts", "next_attempt_at", "last_error", "create_sent", "include_video",
                               "updated_at", "claimed_by", "lease_until", "id"}) {
        args << row.value(QLatin1String(column));
    }
    s.exec("UPDATE publish_jobs SET state = ?, attempts = ?, next_attempt_at = ?, last_error = ?, create_sent = ?, "
           "include_video = ?, updated_at = ?, claimed_by = ?, lease_until = ? WHERE id = ?",
           args, doing);
    catalogue_ops::announce(s, 'j', job.productId, doing);
}

// A product published to its own store without the queue has its listing only in the product's
// columns: taken over (its remote id and its media's addresses), so the store is not sent a
// second listing.
void takeOverListing(Session &s, const QString &productId, const QString &storeId, qint64 now, const char *doing)
{
    // A null QVariant stays NULL in the listing when the product has no remote id. An empty id
    // counts as none.
    QVariant remoteId;
    std::map<QString, QString> mediaUrls;
    {
        // There is only something to take over when the store being queued is the product's own
        // store_connection_id. For any other store no row comes back, and the listing starts
        // empty.
        const auto rows = s.query("SELECT remote_id FROM products WHERE id = ? AND store_connection_id = ?",
                                  {productId, storeId}, doing);
        if (rows->next()) {
            const QString id = rows->column(0).toString();
            if (!id.isEmpty()) remoteId = id;
            // Only media that already carry a non-empty store address are carried into the
            // listing's media map.
            const auto media = s.query("SELECT id, remote_url FROM media WHERE product_id = ? "
                                       "AND remote_url IS NOT NULL AND remote_url != ''",
                                       {productId}, doing);
            while (media->next()) mediaUrls[media->column(0).toString()] = media->column(1).toString();
        }
    }
    // DO NOTHING keeps a listing that already exists, from an earlier queue or an earlier
    // takeover, with its remote id, addresses and status as they are. Only the first queue for a
    // pair creates the row, as queued.
    s.exec("INSERT INTO product_listings (product_id, store_connection_id, remote_id, status, media_json, updated_at) "
           "VALUES (?, ?, ?, 'queued', ?, ?) ON CONFLICT (product_id, store_connection_id) DO NOTHING",
           {productId, storeId, remoteId, record_fields::mediaUrlsJson(mediaUrls), now}, doing);
}

// products.status, last_error, remote_id and the media's remote_url follow the product's open
// jobs and its listings (remote id and addresses of its primary store).
void refreshProductMirror(Session &s, const QString &productId, const char *doing)
{
    // An empty primary (no store chosen yet) matches no listing below, so the remote id and media
    // addresses stay as they are.
    QString primary;
    {
        // On a server, jobs of one product may end on two stations at once: whoever takes the
        // product's row second reads the first one's outcome (each statement reads anew).
        const QByteArray lock = s.dialect() == sql::Dialect::postgres ? " FOR UPDATE" : "";
        const auto rows = s.query("SELECT store_connection_id FROM products WHERE id = ?" + lock, {productId}, doing);
        // A product deleted meanwhile has no mirror to refresh.
        if (!rows->next()) return;
        primary = rows->column(0).toString();
    }
    int running = 0;
    {
        // The count is of open jobs that are still at work. A job in attention does not count, so
        // it lets the product's listings decide its status.
        const auto rows = s.query("SELECT COUNT(*) FROM publish_jobs WHERE product_id = ? "
                                  "AND state IN ('waiting', 'running', 'retrying')",
                                  {productId}, doing);
        if (rows->next()) running = int(rows->column(0).toLongLong());
    }
    const QList<ProductListing> listings = allRows(
        s, "SELECT * FROM product_listings WHERE product_id = ? ORDER BY updated_at", {productId}, doing, readListingRow);
    // With any open job the status is ready. Otherwise any failed listing makes it failed, and any
    // published one makes it published. Example: no open jobs, store A published, store B failed
    // with "timeout": status failed, last_error "timeout". With several failed listings the latest
    // by updated_at gives the error.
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
        if (failed) {
            status = ProductStatus::failed;
        } else if (published) {
            status = ProductStatus::published;
        }
    }
    const auto primaryListing = std::find_if(listings.cbegin(), listings.cend(),
                                             [&primary](const ProductListing &l) { return l.storeId == primary; });
    // With no listing for the primary store, coalesce gets NULL and keeps the product's current
    // remote_id.
    s.exec("UPDATE products SET status = ?, last_error = ?, remote_id = coalesce(?, remote_id), updated_at = ? "
           "WHERE id = ?",
           {ProductStatusX::nameOf(status), error,
            primaryListing != listings.cend() ? QVariant(primaryListing->remoteId) : QVariant(), nowMs(), productId},
           doing);
    catalogue_ops::announce(s, 'p', productId, doing);
    if (primaryListing == listings.cend()) return;
    // Media addresses are copied only from the primary store's listing. Media it has no address
    // for keep their remote_url.
    for (const auto &[mediaId, address] : primaryListing->mediaUrls) {
        s.exec("UPDATE media SET remote_url = ? WHERE id = ? AND product_id = ?", {address, mediaId, productId}, doing);
    }
}

} // namespace

namespace catalogue_ops {

// Runs inside the caller's transaction. For each job it finds the product and store's open job, or
// inserts the job. It reopens a retrying or attention job, takes over a listing, announces the
// change and sets the primary store. It then refreshes each product's mirror once. With two jobs
// for the same pair in one call, the second finds the first's row and returns it.
QList<PublishJob> writeJobs(Session &s, const QList<PublishJob> &jobs, const char *doing)
{
    QList<PublishJob> open;
    QSet<QString> products;
    const qint64 now = nowMs();
    const auto openJobOf = [&s, doing](const PublishJob &job) {
        return firstRow(s,
                        "SELECT * FROM publish_jobs WHERE product_id = ? AND store_connection_id = ? "
                        "AND state NOT IN ('done', 'cancelled')",
                        {job.productId, job.storeId}, doing, readJob);
    };
    for (const PublishJob &job : jobs) {
        std::optional<PublishJob> existing = openJobOf(job);
        const QVariantList row = argsOf(record_fields::jobRow(job), record_fields::kJobColumns);
        // exec returns the rows written. 0 means the conflict clause fired, because some open job
        // for the pair appeared since the look above.
        if (!existing && s.exec(kInsertJobUnlessOpen, row, doing) == 0) {
            existing = openJobOf(job);
            // That job ended in the meantime: ours is queued after all.
            if (!existing) s.exec(kInsertJob, row, doing);
        }
        if (existing) {
            // Asked again: a job that waits for a pause or for the operator runs at once.
            if (existing->state == JobState::retrying || existing->state == JobState::attention) {
                existing->state = JobState::waiting;
                existing->nextAttemptAt = 0;
                existing->claimedBy.clear();
                existing->leaseUntil = 0;
                existing->includeVideo = job.includeVideo;
                existing->updatedAt = now;
                s.exec("UPDATE publish_jobs SET state = ?, next_attempt_at = 0, include_video = ?, updated_at = ?, "
                       "claimed_by = NULL, lease_until = 0 WHERE id = ?",
                       {JobStateX::nameOf(existing->state), qint64(job.includeVideo ? 1 : 0), now, existing->id}, doing);
            }
            open << *existing;
        } else {
            // The caller's job is returned as given, including when it was written by the fallback
            // kInsertJob.
            open << job;
        }
        // This runs for reopened and kept jobs too. Its DO NOTHING leaves their listing alone.
        takeOverListing(s, job.productId, job.storeId, now, doing);
        catalogue_ops::announce(s, 'j', job.productId, doing);
        // The first store chosen is the product's primary one, mirrored in its own columns.
        s.exec("UPDATE products SET store_connection_id = ? WHERE id = ? "
               "AND (store_connection_id IS NULL OR store_connection_id = '')",
               {job.storeId, job.productId}, doing);
        products.insert(job.productId);
    }
    // This runs after all jobs are written, so every product's open jobs are counted. Each queued
    // product therefore comes out ready.
    for (const QString &productId : std::as_const(products)) refreshProductMirror(s, productId, doing);
    return open;
}

} // namespace catalogue_ops

QCoro::Task<QList<PublishJob>> Catalogue::queuePublishJobs(QList<PublishJob> jobs)
{
    // The lambda holds its own copy of the jobs and opens its own transaction. A rerun after a
    // serialization failure then starts over with the same input.
    auto work = [jobs](Session &s) {
        constexpr const char *doing = "queuePublishJobs";
        Transaction transaction(s, doing);
        QList<PublishJob> open = catalogue_ops::writeJobs(s, jobs, doing);
        transaction.commit();
        return open;
    };
    co_return co_await call(_backend, "queuePublishJobs", std::move(work));
}

QCoro::Task<QList<PublishJob>> Catalogue::saveProductAndQueue(LocalProduct product, QList<LocalMedia> media,
                                                              QList<PublishJob> jobs, std::optional<QString> copyOf)
{
    auto work = [product, media, jobs, copyOf](Session &s) {
        constexpr const char *doing = "saveProductAndQueue";
        Transaction transaction(s, doing);
        // The order matters: writeJobs' listing takeover reads the product row and media written
        // just before. A listing taken over here therefore carries the addresses in `media`.
        catalogue_ops::writeProduct(s, product, doing, copyOf);
        catalogue_ops::writeMediaSet(s, product.id, media, doing);
        QList<PublishJob> open = catalogue_ops::writeJobs(s, jobs, doing);
        transaction.commit();
        return open;
    };
    co_return co_await call(_backend, "saveProductAndQueue", std::move(work));
}

QCoro::Task<QList<PublishJob>> Catalogue::listOpenPublishJobs()
{
    auto work = [](Session &s) {
        // Jobs made in one go share their time; the insertion order keeps them in the order asked.
        const QByteArray sql = "SELECT * FROM publish_jobs WHERE state NOT IN ('done', 'cancelled') ORDER BY created_at, " +
                               QByteArray(s.dialect() == sql::Dialect::sqlite ? "rowid" : "seq");
        return allRows(s, sql, {}, "listOpenPublishJobs", readJob);
    };
    co_return co_await call(_backend, "listOpenPublishJobs", std::move(work));
}

QCoro::Task<std::optional<PublishJob>> Catalogue::getPublishJob(QString id)
{
    auto work = [id](Session &s) {
        return firstRow(s, "SELECT * FROM publish_jobs WHERE id = ?", {id}, "getPublishJob", readJob);
    };
    co_return co_await call(_backend, "getPublishJob", std::move(work));
}

QCoro::Task<> Catalogue::updatePublishJob(PublishJob job)
{
    // Only the job row is written and announced. The listing and the product's status are left to
    // finishPublishJob.
    auto work = [job](Session &s) { writeJobProgress(s, job, "updatePublishJob"); };
    co_await call(_backend, "updatePublishJob", std::move(work));
}

QCoro::Task<std::optional<PublishJob>> Catalogue::claimPublishJob(QString jobId, QString station, qint64 leaseMs)
{
    auto work = [jobId, station, leaseMs](Session &s) -> std::optional<PublishJob> {
        constexpr const char *doing = "claimPublishJob";
        Transaction transaction(s, doing);
        // A job another station is taking right now is skipped rather than waited for.
        const QByteArray lock = s.dialect() == sql::Dialect::postgres ? " FOR UPDATE SKIP LOCKED" : "";
        std::optional<PublishJob> job =
            firstRow(s, "SELECT * FROM publish_jobs WHERE id = ?" + lock, {jobId}, doing, readJob);
        // Leases are measured on leaseClockMs, as renewPublishJobLeases does, while updatedAt
        // stays on the local clock.
        const qint64 now = catalogue_ops::leaseClockMs(s, doing);
        // A job with a stationId is kept for that station alone. An empty one lets any station
        // take it.
        if (!job || (!job->stationId.isEmpty() && job->stationId != station)) return std::nullopt;
        const bool free = job->state == JobState::waiting || job->state == JobState::retrying;
        // Example: a running job held by another station with lease_until 1000, claimed at a lease
        // clock of 1500, has run out and is taken. The same job claimed at 900 is refused.
        const bool abandoned = job->state == JobState::running &&
                               (job->claimedBy.isEmpty() || job->claimedBy == station || job->leaseUntil < now);
        if (!free && !abandoned) return std::nullopt;
        job->state = JobState::running;
        job->claimedBy = station;
        job->leaseUntil = now + leaseMs;
        job->updatedAt = nowMs();
        writeJobProgress(s, *job, doing);
        transaction.commit();
        return job;
    };
    co_return co_await call(_backend, "claimPublishJob", std::move(work));
}

QCoro::Task<QStringList> Catalogue::renewPublishJobLeases(QString station, QStringList jobIds, qint64 leaseMs)
{
    auto work = [station, jobIds, leaseMs](Session &s) {
        constexpr const char *doing = "renewPublishJobLeases";
        Transaction transaction(s, doing);
        QStringList lost;
        // Every renewed lease gets the same end, taken once from the lease clock.
        const qint64 until = catalogue_ops::leaseClockMs(s, doing) + leaseMs;
        for (const QString &id : jobIds) {
            const qint64 changed =
                s.exec("UPDATE publish_jobs SET lease_until = ? WHERE id = ? AND claimed_by = ? AND state = 'running'",
                       {until, id, station}, doing);
            // No row changed means the job is no longer running under this station. It may have
            // ended, been taken after its lease ran out, or been deleted. Example: renewing a and
            // b where b was retaken returns ["b"].
            if (changed == 0) lost << id;
        }
        transaction.commit();
        return lost;
    };
    co_return co_await call(_backend, "renewPublishJobLeases", std::move(work));
}

QCoro::Task<std::map<QString, QList<ProductListing>>> Catalogue::listingsForProducts(QStringList productIds)
{
    auto work = [productIds](Session &s) {
        return catalogue_ops::groupedByProduct(s, "product_listings", "product_id, store_connection_id", productIds,
                                               "listingsForProducts", readListingRow);
    };
    co_return co_await call(_backend, "listingsForProducts", std::move(work));
}

QCoro::Task<std::optional<ProductListing>> Catalogue::getListing(QString productId, QString storeId)
{
    auto work = [productId, storeId](Session &s) { return readListing(s, productId, storeId, "getListing"); };
    co_return co_await call(_backend, "getListing", std::move(work));
}

QCoro::Task<> Catalogue::recordListingCreated(PublishJob job, QString remoteId)
{
    auto work = [job, remoteId](Session &s) {
        constexpr const char *doing = "recordListingCreated";
        Transaction transaction(s, doing);
        // The three writes share one transaction. The product's remote_id changes only when this
        // store is its primary one, through the store_connection_id test in the WHERE.
        s.exec("UPDATE product_listings SET remote_id = ?, updated_at = ? WHERE product_id = ? AND store_connection_id = ?",
               {remoteId, nowMs(), job.productId, job.storeId}, doing);
        s.exec("UPDATE publish_jobs SET create_sent = 0, updated_at = ? WHERE id = ?", {nowMs(), job.id}, doing);
        s.exec("UPDATE products SET remote_id = ? WHERE id = ? AND store_connection_id = ?",
               {remoteId, job.productId, job.storeId}, doing);
        catalogue_ops::announce(s, 'p', job.productId, doing);
        transaction.commit();
    };
    co_await call(_backend, "recordListingCreated", std::move(work));
}

QCoro::Task<> Catalogue::recordMediumUploaded(QString productId, QString storeId, QString mediaId, QString address)
{
    auto work = [productId, storeId, mediaId, address](Session &s) {
        constexpr const char *doing = "recordMediumUploaded";
        Transaction transaction(s, doing);
        // The listing is read and rewritten whole, so one medium's address is added or replaced
        // and the others are kept.
        std::optional<ProductListing> listing = readListing(s, productId, storeId, doing);
        // A product deleted meanwhile has nothing left to journal.
        if (!listing) return;
        listing->mediaUrls[mediaId] = address;
        listing->updatedAt = nowMs();
        writeListing(s, *listing, doing);
        transaction.commit();
    };
    co_await call(_backend, "recordMediumUploaded", std::move(work));
}

QCoro::Task<> Catalogue::finishPublishJob(PublishJob job, QString remoteId, std::map<QString, QString> mediaUrls)
{
    auto work = [job, remoteId, mediaUrls](Session &s) {
        constexpr const char *doing = "finishPublishJob";
        Transaction transaction(s, doing);
        // The job's new state is written before the mirror is refreshed. Otherwise
        // refreshProductMirror would still count this job as open and leave the product ready.
        writeJobProgress(s, job, doing);
        std::optional<ProductListing> listing = readListing(s, job.productId, job.storeId, doing);
        // A cancelled job leaves its listing as it was, but the product's mirror is still
        // refreshed. An empty remoteId keeps the listing's, and empty addresses in mediaUrls are
        // skipped.
        if (listing && job.state != JobState::cancelled) {
            if (!remoteId.isEmpty()) listing->remoteId = remoteId;
            for (const auto &[mediaId, address] : mediaUrls) {
                if (!address.isEmpty()) listing->mediaUrls[mediaId] = address;
            }
            listing->status = job.state == JobState::done ? ListingStatus::published : ListingStatus::failed;
            listing->lastError = job.state == JobState::done ? QString() : job.lastError;
            listing->updatedAt = nowMs();
            writeListing(s, *listing, doing);
        }
        refreshProductMirror(s, job.productId, doing);
        // Example: a done job logs success with "ok". An attention job logs a failure with the
        // job's lastError. Other states log nothing.
        if (job.state == JobState::done || job.state == JobState::attention) {
            writeLog(s, job.productId, job.state == JobState::done,
                     job.state == JobState::done ? QStringLiteral("ok") : job.lastError, doing);
        }
        transaction.commit();
    };
    co_await call(_backend, "finishPublishJob", std::move(work));
}

} // namespace qm
