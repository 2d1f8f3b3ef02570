#pragma once

#include "data/catalogue_errors.h"
#include "data/publish_job.h"
#include "data/records.h"
#include "data/sql_session.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct sqlite3;

namespace qm {

class CatalogueEvents;
class SqliteSession;

// Where the catalogue's statements run: the SQLite file in the calling thread, or a PostgreSQL
// server on a worker thread of its own, so that the interface thread never waits on the network.
class CatalogueBackend {
public:
    virtual ~CatalogueBackend() = default;
    virtual sql::Dialect dialect() const = 0;
    // Runs `work` with the back end's session and rethrows what it threw. `work` starts and ends
    // its own transactions and may be run again after a serialization failure.
    virtual QCoro::Task<> run(std::function<void(sql::Session &)> work, const char *doing) = 0;
};

// Product ids in the order asked for, each mapped to its thumbnail path or nothing.
using ThumbPaths = std::vector<std::pair<QString, std::optional<QString>>>;

// The catalogue: products, media, stores, accounts and the publish queue, in the station's SQLite
// file or on a PostgreSQL server that several stations share. Operations are coroutines that
// complete when the back end has finished; failures are thrown as DatabaseError or RecordError.
class Catalogue {
public:
    static constexpr int kSchemaVersion = 5;

    // The process-wide instance: the first call opens (creating or upgrading) the file, later
    // calls return the same instance whatever path they name. The file is kept readable by its
    // owner only (it holds password hashes and store connections).
    static QCoro::Task<std::shared_ptr<Catalogue>> open(QString path);
    // A separate connection to `path`, for tools and tests. Without indexes only for measuring
    // what the indexes bring.
    static std::shared_ptr<Catalogue> openFile(const QString &path, bool withIndexes = true);
    // A shared catalogue on a PostgreSQL server: `url` as libpq takes it (its sslmode, host, port,
    // database and user are honoured), `password` kept apart from it (empty: the URL's own, or
    // libpq's password file). Creates or upgrades the catalogue there. Throws DatabaseError
    // (SQLITE_CANTOPEN, SQLITE_AUTH) when the server cannot be reached or refuses.
    static QCoro::Task<std::shared_ptr<Catalogue>> openServer(QString url, QString password);

    ~Catalogue();
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;

    explicit Catalogue(std::shared_ptr<CatalogueBackend> backend, QString path = {});

    // The SQLite file's path; empty for a server.
    const QString &path() const { return _path; }
    // The server's address without its password; empty for a file.
    const QString &serverAddress() const { return _serverAddress; }
    // Changes the server announces (every station's writes); silent for a file. Lives on the
    // thread that opened the catalogue.
    CatalogueEvents *events() const { return _events.get(); }
    sql::Dialect dialect() const { return _backend->dialect(); }

    // Products.
    QCoro::Task<> upsertProduct(LocalProduct product);
    QCoro::Task<std::optional<LocalProduct>> getProduct(QString id);
    // A search longer than SQLite's LIKE pattern limit throws SearchTooLongError.
    QCoro::Task<QList<LocalProduct>> listProducts(std::optional<QString> search = std::nullopt,
                                                  std::optional<int> limit = std::nullopt,
                                                  std::optional<int> offset = std::nullopt,
                                                  std::optional<qint64> updatedAfterMs = std::nullopt);
    // The ids of listProducts without limit, in the same order.
    QCoro::Task<QStringList> listProductIds(std::optional<QString> search = std::nullopt,
                                            std::optional<qint64> updatedAfterMs = std::nullopt);
    QCoro::Task<int> countProducts(std::optional<QString> search = std::nullopt,
                                   std::optional<qint64> updatedAfterMs = std::nullopt);
    QCoro::Task<std::optional<LocalProduct>> findProductBySku(QString sku,
                                                              std::optional<QString> excludeId = std::nullopt);
    QCoro::Task<QString> nextAvailableSku(QString base);
    // Writes the product and makes `media` its whole media set, in one transaction: a failure or
    // a crash halfway leaves the previous product and media. Each medium is stored under the
    // product's id.
    //
    // `copyOf`: the product is a copy of the product with that SKU and carries a suffixed SKU of it
    // ("BASE-3"). Should another station have taken that SKU meanwhile, the next free suffix is
    // stored instead, so copies made at the same moment on several stations never share one.
    // On a server a SKU another product has is refused (SQLITE_CONSTRAINT).
    QCoro::Task<> saveProductWithMedia(LocalProduct product, QList<LocalMedia> media,
                                              std::optional<QString> copyOf = std::nullopt);
    // Removes the product with its media rows, publish jobs and listings together (not the files on
    // disk).
    QCoro::Task<> deleteProduct(QString id);

    // Media.
    QCoro::Task<> insertMedia(LocalMedia media);
    QCoro::Task<QList<LocalMedia>> listMedia(QString productId);
    // Replaces all media rows of the product at once.
    QCoro::Task<> replaceMediaForProduct(QString productId, QList<LocalMedia> media);
    // Product id -> its media in sort order; products without media have no entry.
    QCoro::Task<std::map<QString, QList<LocalMedia>>> listMediaForProducts(QStringList productIds);
    QCoro::Task<std::optional<QString>> firstThumbPath(QString productId);
    QCoro::Task<ThumbPaths> thumbPathsFor(QStringList productIds);

    // Store connections.
    QCoro::Task<> insertStore(StoreConnection connection);
    QCoro::Task<QList<StoreConnection>> listStores();
    QCoro::Task<std::optional<StoreConnection>> getStore(QString id);
    // Replaces kind, label, address and credentials of the connection with that id; its id and
    // creation time stay, so products published to it keep pointing at it. Throws DatabaseError
    // (SQLITE_NOTFOUND) when no such connection exists.
    QCoro::Task<> updateStore(StoreConnection connection);
    QCoro::Task<> deleteStore(QString id);

    // Publish jobs and listings. A listing is the journal of what one store holds for a product
    // (its id there, each medium's address there); a job is one product going to one store.
    // Queues `jobs` (made by the caller) in one transaction: a product and store that already have
    // an open job keep it, and a retrying or refused one runs again at once. Each product gets a
    // listing for each store (queued until its first outcome), its status becomes ready, and a
    // product without a store takes its first job's store as its primary one. Returns the open job
    // of each product and store, in the order given.
    QCoro::Task<QList<PublishJob>> queuePublishJobs(QList<PublishJob> jobs);
    // saveProductWithMedia and queuePublishJobs in one transaction: nothing is queued for a product
    // that was not saved. A product naming a listing of its own store that has no row yet (taken
    // over from the store) gets that row, with the store addresses its media carry.
    QCoro::Task<QList<PublishJob>> saveProductAndQueue(LocalProduct product, QList<LocalMedia> media,
                                                       QList<PublishJob> jobs,
                                                       std::optional<QString> copyOf = std::nullopt);
    // Jobs not done or cancelled, oldest first.
    QCoro::Task<QList<PublishJob>> listOpenPublishJobs();
    QCoro::Task<std::optional<PublishJob>> getPublishJob(QString id);
    // Writes a job's progress: state, attempts, next attempt, last error, createSent, and who holds
    // it (nobody unless it is running).
    QCoro::Task<> updatePublishJob(PublishJob job);
    // Takes the job for `station` for `leaseMs` and marks it running, when it may run there: it
    // waits or retries (the caller decides whether it is due), or it runs under a lease that ran
    // out or under this station's name (left by a stop). A job another station holds, one that
    // ended, or one kept for another station's files is not taken: none.
    QCoro::Task<std::optional<PublishJob>> claimPublishJob(QString jobId, QString station, qint64 leaseMs);
    // Extends the leases of jobs `station` runs; the ids it no longer holds.
    QCoro::Task<QStringList> renewPublishJobLeases(QString station, QStringList jobIds, qint64 leaseMs);
    // Product id -> its listings; products without listings have no entry.
    QCoro::Task<std::map<QString, QList<ProductListing>>> listingsForProducts(QStringList productIds);
    QCoro::Task<std::optional<ProductListing>> getListing(QString productId, QString storeId);
    // The store holds the job's listing under `remoteId` (made now, or found after a lost answer):
    // kept on the listing (and the product's mirror for its primary store) with the job's
    // createSent cleared, in one transaction.
    QCoro::Task<> recordListingCreated(PublishJob job, QString remoteId);
    // One medium reached the store at `address`.
    QCoro::Task<> recordMediumUploaded(QString productId, QString storeId, QString mediaId, QString address);
    // A job's end, in one transaction: the job row; for done the listing is published (with
    // `remoteId` when not empty and `mediaUrls` added), for attention it failed with the job's
    // error, for cancelled it stays as it was; the product's mirror columns follow its listings
    // and open jobs; done and attention leave a publish log line.
    QCoro::Task<> finishPublishJob(PublishJob job, QString remoteId = {}, std::map<QString, QString> mediaUrls = {});

    // Local users.
    QCoro::Task<> insertLocalUser(LocalUserRow row);
    QCoro::Task<std::optional<LocalUserRow>> getLocalUserByEmail(QString email);
    QCoro::Task<std::optional<LocalUserRow>> getLocalUserById(QString id);
    // Replaces an account's password hash (moving old accounts to the current hash format).
    QCoro::Task<> updateLocalUserPassword(QString id, QString passwordHash);

    // The SQLite connection, for tests and benchmarks that look under the catalogue; null on a server.
    sqlite3 *handle() const;
    // Runs `work` on the back end's session, for data-layer work across whole tables (moving a
    // catalogue to a server). `work` starts its own transaction and may run more than once.
    QCoro::Task<> withSession(std::function<void(sql::Session &)> work, const char *doing);

private:
    std::shared_ptr<CatalogueBackend> _backend;
    QString _path;
    QString _serverAddress;
    std::unique_ptr<CatalogueEvents> _events;
    // The SQLite file's session, when the catalogue is one.
    SqliteSession *_sqlite = nullptr;
};

} // namespace qm
