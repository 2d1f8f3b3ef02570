#pragma once

#include "data/records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

struct sqlite3;

namespace qm {

class StatementCache;

// An SQLite failure: opening, a statement, a constraint. `code` is SQLite's extended result code.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, const std::string &message) : std::runtime_error(message), _code(code) {}
    int code() const { return _code; }

private:
    int _code;
};

// A catalogue written by a newer version of the program: refused and left as it is, since this
// version would drop what it does not know. The code is SQLITE_CANTOPEN.
class NewerCatalogueError : public DatabaseError {
public:
    NewerCatalogueError(int version, const std::string &message);
    int version() const { return _version; }

private:
    int _version;
};

// A search text longer than SQLite's LIKE pattern limit (in UTF-8 bytes). The code is SQLITE_TOOBIG.
class SearchTooLongError : public DatabaseError {
public:
    explicit SearchTooLongError(int limitBytes);
    int limitBytes() const { return _limit; }

private:
    int _limit;
};

// Product ids in the order asked for, each mapped to its thumbnail path or nothing.
using ThumbPaths = std::vector<std::pair<QString, std::optional<QString>>>;

// The local catalogue: one SQLite connection for the whole process. Operations are coroutines
// that complete when SQLite has finished; failures are thrown as DatabaseError or RecordError.
class AppDatabase {
public:
    static constexpr int kSchemaVersion = 3;

    // The process-wide instance: the first call opens (creating or upgrading) the file, later
    // calls return the same instance whatever path they name. The file is kept readable by its
    // owner only (it holds password hashes and store connections).
    static QCoro::Task<std::shared_ptr<AppDatabase>> open(QString path);
    // A separate connection to `path`, for tools and tests. Without indexes only for measuring
    // what the indexes bring.
    static std::shared_ptr<AppDatabase> openFile(const QString &path, bool withIndexes = true);

    ~AppDatabase();
    AppDatabase(const AppDatabase &) = delete;
    AppDatabase &operator=(const AppDatabase &) = delete;

    const QString &path() const { return _path; }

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
    QCoro::Task<> saveProductWithMedia(LocalProduct product, QList<LocalMedia> media);
    // Removes the product and its media rows together (not the files on disk).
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

    // Publish log (write-only).
    QCoro::Task<> logPublish(QString productId, bool success, QString message);

    // Local users.
    QCoro::Task<> insertLocalUser(LocalUserRow row);
    QCoro::Task<std::optional<LocalUserRow>> getLocalUserByEmail(QString email);
    QCoro::Task<std::optional<LocalUserRow>> getLocalUserById(QString id);
    // Replaces an account's password hash (moving old accounts to the current hash format).
    QCoro::Task<> updateLocalUserPassword(QString id, QString passwordHash);

    // The raw connection, for benchmarks that compare against the bare C API.
    sqlite3 *handle() const { return _db; }

private:
    AppDatabase(sqlite3 *db, QString path);
    // Inside a transaction: the product's media rows become exactly `media`.
    void writeMediaSet(const QString &productId, const QList<LocalMedia> &media, const char *doing);

    sqlite3 *_db;
    QString _path;
    // Prepared statements of the fixed queries, reused from call to call.
    std::unique_ptr<StatementCache> _statements;
};

} // namespace qm
