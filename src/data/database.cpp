/*
 * Wraps one SQLite connection as the file catalogue. openFile opens and checks the file, prepares
 * the schema and restricts its permissions. The data methods build SQL, bind values through Query
 * against the shared statement cache and map rows with record_fields. Methods that write more than
 * one statement hold a Transaction and commit only after every step succeeded. writeMediaSet is
 * the shared step that expects its caller's transaction.
 */
#include "data/database.h"

#include "data/database_schema.h"
#include "data/record_fields.h"
#include "data/sqlite_query.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace qm {

using sqlite::bindColumns;
using sqlite::execPlain;
using sqlite::insertSql;
using sqlite::nowMs;
using sqlite::Query;
using sqlite::Transaction;

namespace {

// INSERT OR REPLACE deletes a row with the same primary key and inserts the new one. The plain
// INSERT used for stores and accounts instead fails on a duplicate id or email.
const QByteArray kUpsertProduct = insertSql("INSERT OR REPLACE", "products", record_fields::kProductColumns);
const QByteArray kInsertMedia = insertSql("INSERT OR REPLACE", "media", record_fields::kMediaColumns);
const QByteArray kInsertStore = insertSql("INSERT", "store_connections", record_fields::kStoreColumns);
const QByteArray kInsertLocalUser = insertSql("INSERT", "local_users", record_fields::kLocalUserColumns);

std::string openFailureText(const QString &path, int code, const char *detail)
{
    QString reason;
    // Extended codes carry the primary code in their low byte, so masking lets every extended
    // read-only or busy variant reach the matching case.
    switch (code & 0xff) {
    case SQLITE_NOTADB:
        reason = QStringLiteral("it is not an SQLite database");
        break;
    case SQLITE_CORRUPT:
        reason = QStringLiteral("the database is damaged");
        break;
    case SQLITE_READONLY:
        reason = QStringLiteral("it is read-only, and the catalogue needs to write to it");
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        reason = QStringLiteral("it is locked by another program or connection");
        break;
    case SQLITE_CANTOPEN:
        reason = QStringLiteral("it cannot be opened or created there");
        break;
    default:
        reason = QStringLiteral("SQLite reported an error");
        break;
    }
    return QStringLiteral("Cannot open the database file \"%1\": %2 (%3).")
        .arg(path, reason, QString::fromUtf8(detail))
        .toStdString();
}

std::string newerFailureText(const QString &path, int version)
{
    return QStringLiteral("Cannot open the database file \"%1\": it was written by a newer version of Quillmar "
                          "(catalogue version %2; this version reads versions up to %3). The file was left as it is.")
        .arg(path)
        .arg(version)
        .arg(AppDatabase::kSchemaVersion)
        .toStdString();
}

// Password hashes and store connections live in the file; SQLite gives its journals the file's mode.
void keepPrivate(const QString &path)
{
    // Permissions are set only when they differ, so a file already set to owner read-write is not
    // touched again.
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if (QFile::permissions(path) != ownerOnly) QFile::setPermissions(path, ownerOnly);
}

} // namespace

// Keeps the version found in the file so openFile can rebuild the message with the path.
NewerCatalogueError::NewerCatalogueError(int version, const std::string &message)
    : DatabaseError(SQLITE_CANTOPEN, message), _version(version)
{
}

// The message reports the limit in bytes, matching the UTF-8 byte length compared in
// productFilter.
SearchTooLongError::SearchTooLongError(int limitBytes)
    : DatabaseError(SQLITE_TOOBIG, "the search is longer than SQLite's pattern limit of " + std::to_string(limitBytes) + " bytes"),
      _limit(limitBytes)
{
}

AppDatabase::AppDatabase(sqlite3 *db, QString path)
    : _db(db), _path(std::move(path)), _statements(std::make_unique<StatementCache>())
{
}

AppDatabase::~AppDatabase()
{
    // Cached prepared statements are finalized before the close; with statements still open,
    // sqlite3_close_v2 only defers closing the handle.
    _statements.reset();
    sqlite3_close_v2(_db);
}

std::shared_ptr<AppDatabase> AppDatabase::openFile(const QString &path, bool withIndexes)
{
    sqlite3 *db = nullptr;
    const QByteArray file = path.toUtf8();
    // Checked before opening, because SQLITE_OPEN_CREATE makes the file, so afterwards every path
    // would look existing.
    const bool existed = QFileInfo::exists(path);
    const int rc = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still return a handle carrying the detailed error; that handle is
        // read, then closed.
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DatabaseError(code, openFailureText(path, code, detail.c_str()));
    }
    // SQLite silently falls back to read-only when it may not write; a catalogue that cannot
    // save is refused instead.
    if (sqlite3_db_readonly(db, "main") == 1) {
        sqlite3_close_v2(db);
        throw DatabaseError(SQLITE_READONLY, openFailureText(path, SQLITE_READONLY, "opened read-only"));
    }
    // A new file is still empty here; one that exists is tightened only once it proved to be ours.
    if (!existed) keepPrivate(path);
    // Later errors carry extended codes, which openFailureText folds back to primary ones.
    sqlite3_extended_result_codes(db, 1);
    // Another program holding the file gets a short grace period, then opening fails.
    sqlite3_busy_timeout(db, 2000);
    try {
        // Rows are removed together explicitly; enforcement would change what a delete does.
        execPlain(db, "PRAGMA foreign_keys = OFF", nullptr);
        sqlite::prepareSchema(db, withIndexes);
    } catch (const NewerCatalogueError &error) {
        sqlite3_close_v2(db);
        throw NewerCatalogueError(error.version(), newerFailureText(path, error.version()));
    } catch (const DatabaseError &error) {
        const std::string detail = error.what();
        sqlite3_close_v2(db);
        throw DatabaseError(error.code(), openFailureText(path, error.code(), detail.c_str()));
    }
    if (existed) keepPrivate(path);
    return std::shared_ptr<AppDatabase>(new AppDatabase(db, path));
}

QCoro::Task<std::shared_ptr<AppDatabase>> AppDatabase::open(QString path)
{
    // One connection serves the whole process; a failed first attempt leaves room for another.
    static std::shared_ptr<AppDatabase> instance;
    // openFile throws when the file cannot be used, which leaves `instance` empty, so the next
    // call tries again with the path it is given.
    if (!instance) instance = openFile(path);
    // Returned through a copy: GCC 12 moves from whatever variable co_return names, a static too.
    std::shared_ptr<AppDatabase> shared = instance;
    co_return shared;
}

// ---- products ----

namespace {

// `where` is empty or starts with " WHERE ". `args` follow the placeholders in order, and
// `searching` tells listProducts whether a text search is part of the filter.
struct ProductFilter {
    QByteArray where;
    QList<QVariant> args;
    bool searching = false;
};

ProductFilter productFilter(sqlite3 *db, const std::optional<QString> &search, const std::optional<qint64> &updatedAfterMs)
{
    QList<QByteArray> conditions;
    ProductFilter filter;
    // A search of only spaces counts as no search.
    const QString text = search ? search->trimmed() : QString();
    if (!text.isEmpty()) {
        // Not escaped: "%" and "_" typed by the operator act as wildcards.
        const QString pattern = QLatin1Char('%') + text + QLatin1Char('%');
        // SQLite would fail the statement with a bare "pattern too complex".
        const int limit = sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
        // The pattern length includes both added % signs: a 3-byte search makes a 5-byte pattern.
        if (pattern.toUtf8().size() > limit) throw SearchTooLongError(limit);
        conditions.append("(title LIKE ? OR sku LIKE ?)");
        filter.args << pattern << pattern;
        filter.searching = true;
    }
    if (updatedAfterMs) {
        conditions.append("updated_at >= ?");
        filter.args << *updatedAfterMs;
    }
    if (!conditions.isEmpty()) filter.where = " WHERE " + conditions.join(" AND ");
    return filter;
}

} // namespace

// Replaces any product with the same id, and it is not wrapped in a transaction.
QCoro::Task<> AppDatabase::upsertProduct(LocalProduct product)
{
    Query query(_db, _statements.get(), kUpsertProduct, "upsertProduct");
    bindColumns(query, product.toMap(), record_fields::kProductColumns);
    query.run();
    co_return;
}

QCoro::Task<std::optional<LocalProduct>> AppDatabase::getProduct(QString id)
{
    Query query(_db, _statements.get(), "SELECT * FROM products WHERE id = ?", "getProduct");
    query.bind(id);
    if (!query.next()) co_return std::nullopt;
    co_return record_fields::readProduct(query);
}

QCoro::Task<QList<LocalProduct>> AppDatabase::listProducts(std::optional<QString> search, std::optional<int> limit,
                                                           std::optional<int> offset,
                                                           std::optional<qint64> updatedAfterMs)
{
    const ProductFilter filter = productFilter(_db, search, updatedAfterMs);
    // Walking the updated_at index pays off only for a page of the unsearched list. For a search
    // or the whole list it fetches every row in date order, up to ten times slower than a table
    // scan and a sort; the unary plus keeps the order but keeps SQLite off the index.
    const bool pageOfAll = limit && !filter.searching;
    QByteArray sql = "SELECT * FROM products" + filter.where
        + (pageOfAll ? " ORDER BY updated_at DESC" : " ORDER BY +updated_at DESC");
    // SQLite takes OFFSET only after LIMIT, so an offset without a limit gets LIMIT -1, meaning no
    // limit. Example: limit 50 and offset 100 give "LIMIT ? OFFSET ?", bound as 50 then 100 after
    // the filter's arguments.
    if (limit) {
        sql += " LIMIT ?";
    } else if (offset) {
        sql += " LIMIT -1";
    }
    if (offset) sql += " OFFSET ?";
    Query query(_db, _statements.get(), sql, "listProducts");
    for (const QVariant &arg : filter.args) query.bind(arg);
    if (limit) query.bind(qint64(*limit));
    if (offset) query.bind(qint64(*offset));
    QList<LocalProduct> products;
    while (query.next()) products.append(record_fields::readProduct(query));
    co_return products;
}

QCoro::Task<QStringList> AppDatabase::listProductIds(std::optional<QString> search, std::optional<qint64> updatedAfterMs)
{
    const ProductFilter filter = productFilter(_db, search, updatedAfterMs);
    // The same order as listProducts, reading one column instead of whole records.
    const QByteArray sql = "SELECT id FROM products" + filter.where +
                           " ORDER BY +updated_at DESC";
    Query query(_db, _statements.get(), sql, "listProductIds");
    for (const QVariant &arg : filter.args) query.bind(arg);
    QStringList ids;
    while (query.next()) ids.append(query.column(0).toString());
    co_return ids;
}

// Uses the same filter as listProducts, so a count matches the rows a full listing would return.
QCoro::Task<int> AppDatabase::countProducts(std::optional<QString> search, std::optional<qint64> updatedAfterMs)
{
    const ProductFilter filter = productFilter(_db, search, updatedAfterMs);
    Query query(_db, _statements.get(), "SELECT COUNT(*) AS c FROM products" + filter.where, "countProducts");
    for (const QVariant &arg : filter.args) query.bind(arg);
    if (!query.next()) co_return 0;
    co_return int(query.column(0).toLongLong());
}

QCoro::Task<std::optional<LocalProduct>> AppDatabase::findProductBySku(QString sku, std::optional<QString> excludeId)
{
    const QString trimmed = sku.trimmed();
    if (trimmed.isEmpty()) co_return std::nullopt;
    // An empty excludeId is treated as none, which keeps "id != ''" out of the query.
    const bool exclude = excludeId && !excludeId->isEmpty();
    // If several products share the SKU, the most recently updated one is returned.
    Query query(_db, _statements.get(),
                exclude ? "SELECT * FROM products WHERE sku = ? AND id != ? ORDER BY updated_at DESC LIMIT 1"
                        : "SELECT * FROM products WHERE sku = ? ORDER BY updated_at DESC LIMIT 1",
                "findProductBySku");
    query.bind(trimmed);
    if (exclude) query.bind(*excludeId);
    if (!query.next()) co_return std::nullopt;
    co_return record_fields::readProduct(query);
}

// Example: with "ABC-1" taken and "ABC-2" free, base "  ABC " gives "ABC-2". Each candidate costs
// one query, and an empty base returns an empty string.
QCoro::Task<QString> AppDatabase::nextAvailableSku(QString base)
{
    const QString trimmed = base.trimmed();
    if (trimmed.isEmpty()) co_return QString();
    // The base itself is never offered: callers ask only after finding it taken.
    for (int n = 1; n <= 9999; ++n) {
        const QString candidate = trimmed + QLatin1Char('-') + QString::number(n);
        const auto taken = co_await findProductBySku(candidate);
        if (!taken) co_return candidate;
    }
    // Once 9999 suffixes are taken, the millisecond clock supplies the suffix, and that candidate
    // is not looked up.
    co_return trimmed + QLatin1Char('-') + QString::number(nowMs());
}

QCoro::Task<> AppDatabase::saveProductWithMedia(LocalProduct product, QList<LocalMedia> media)
{
    constexpr const char *doing = "saveProductWithMedia";
    // The product row and its media set are written under one transaction, which commits only
    // after both steps.
    Transaction transaction(_db, doing);
    {
        Query query(_db, _statements.get(), kUpsertProduct, doing);
        bindColumns(query, product.toMap(), record_fields::kProductColumns);
        query.run();
    }
    writeMediaSet(product.id, media, doing);
    transaction.commit();
    co_return;
}

QCoro::Task<> AppDatabase::deleteProduct(QString id)
{
    // Foreign keys are off, so media, jobs and listings of the product are deleted explicitly here
    // in the same transaction.
    Transaction transaction(_db, "deleteProduct");
    {
        Query query(_db, _statements.get(), "DELETE FROM products WHERE id = ?", "deleteProduct");
        query.bind(id).run();
    }
    for (const char *sql : {"DELETE FROM media WHERE product_id = ?", "DELETE FROM publish_jobs WHERE product_id = ?",
                            "DELETE FROM product_listings WHERE product_id = ?"}) {
        Query query(_db, _statements.get(), sql, "deleteProduct");
        query.bind(id).run();
    }
    transaction.commit();
    co_return;
}

// ---- media ----

QCoro::Task<> AppDatabase::insertMedia(LocalMedia media)
{
    // Replaces a medium with the same id, so inserting it again overwrites it.
    Query query(_db, _statements.get(), kInsertMedia, "insertMedia");
    bindColumns(query, media.toMap(), record_fields::kMediaColumns);
    query.run();
    co_return;
}

QCoro::Task<QList<LocalMedia>> AppDatabase::listMedia(QString productId)
{
    Query query(_db, _statements.get(), "SELECT * FROM media WHERE product_id = ? ORDER BY sort_order ASC",
                "listMedia");
    query.bind(productId);
    QList<LocalMedia> media;
    while (query.next()) media.append(record_fields::readMedia(query));
    co_return media;
}

// Expects the caller's transaction. Deleting first makes the stored set exactly `media`, so an
// empty list removes every medium of the product.
void AppDatabase::writeMediaSet(const QString &productId, const QList<LocalMedia> &media, const char *doing)
{
    {
        Query query(_db, _statements.get(), "DELETE FROM media WHERE product_id = ?", doing);
        query.bind(productId).run();
    }
    for (LocalMedia item : media) {
        // Each item is stamped with this product's id whatever id it carried, so the inserted rows
        // always belong to productId.
        item.productId = productId;
        Query query(_db, _statements.get(), kInsertMedia, doing);
        bindColumns(query, item.toMap(), record_fields::kMediaColumns);
        query.run();
    }
}

QCoro::Task<> AppDatabase::replaceMediaForProduct(QString productId, QList<LocalMedia> media)
{
    Transaction transaction(_db, "replaceMediaForProduct");
    writeMediaSet(productId, media, "replaceMediaForProduct");
    transaction.commit();
    co_return;
}

QCoro::Task<std::map<QString, QList<LocalMedia>>> AppDatabase::listMediaForProducts(QStringList productIds)
{
    std::map<QString, QList<LocalMedia>> grouped;
    // sqlite::selectByIds splits the ids into several IN-lists when needed. Products without media
    // get no entry, and each product's media stay in sort_order.
    sqlite::selectByIds(_db, "SELECT * FROM media WHERE product_id IN ", " ORDER BY product_id ASC, sort_order ASC", productIds,
                        "listMediaForProducts", [&grouped](Query &query) {
                            LocalMedia item = record_fields::readMedia(query);
                            grouped[item.productId].append(std::move(item));
                        });
    co_return grouped;
}

QCoro::Task<std::optional<QString>> AppDatabase::firstThumbPath(QString productId)
{
    // Only photo and tryon media count; the lowest sort_order among them gives the thumbnail.
    Query query(_db, _statements.get(),
                "SELECT local_path FROM media WHERE product_id = ? AND type IN ('photo', 'tryon') "
                "ORDER BY sort_order ASC LIMIT 1",
                "firstThumbPath");
    query.bind(productId);
    if (!query.next()) co_return std::nullopt;
    const QVariant path = query.column(0);
    // A row whose path is null gives no thumbnail, the same as having no row.
    if (path.isNull()) co_return std::nullopt;
    co_return path.toString();
}

QCoro::Task<ThumbPaths> AppDatabase::thumbPathsFor(QStringList productIds)
{
    ThumbPaths paths;
    paths.reserve(productIds.size());
    QSet<QString> seen;
    // Like an insertion-ordered map: a repeated id keeps its first place.
    for (const QString &id : productIds) {
        if (seen.contains(id)) continue;
        seen.insert(id);
        paths.emplace_back(id, std::nullopt);
    }
    // One firstThumbPath query runs per distinct id, in the order the ids first appeared.
    for (auto &entry : paths) entry.second = co_await firstThumbPath(entry.first);
    co_return paths;
}

// ---- store connections ----

QCoro::Task<> AppDatabase::insertStore(StoreConnection connection)
{
    Query query(_db, _statements.get(), kInsertStore, "insertStore");
    bindColumns(query, connection.toMap(), record_fields::kStoreColumns);
    query.run();
    co_return;
}

QCoro::Task<QList<StoreConnection>> AppDatabase::listStores()
{
    Query query(_db, _statements.get(), "SELECT * FROM store_connections ORDER BY created_at DESC", "listStores");
    QList<StoreConnection> stores;
    while (query.next()) stores.append(record_fields::readStore(query));
    co_return stores;
}

QCoro::Task<std::optional<StoreConnection>> AppDatabase::getStore(QString id)
{
    Query query(_db, _statements.get(), "SELECT * FROM store_connections WHERE id = ?", "getStore");
    query.bind(id);
    if (!query.next()) co_return std::nullopt;
    co_return record_fields::readStore(query);
}

QCoro::Task<> AppDatabase::updateStore(StoreConnection connection)
{
    Query query(_db, _statements.get(),
                "UPDATE store_connections SET platform = ?, label = ?, base_url = ?, credentials_json = ? WHERE id = ?",
                "updateStore");
    const QVariantMap row = connection.toMap();
    // Bound in the order of the placeholders above, with id last for the WHERE clause.
    for (const char *column : {"platform", "label", "base_url", "credentials_json", "id"}) {
        query.bind(row.value(QLatin1String(column)));
    }
    query.run();
    // Zero changed rows means no connection has that id; an update that writes the same values
    // still counts the row.
    if (sqlite3_changes(_db) == 0) throw DatabaseError(SQLITE_NOTFOUND, "updateStore: no store connection " + connection.id.toStdString());
    co_return;
}

QCoro::Task<> AppDatabase::deleteStore(QString id)
{
    // Deleting an id that does not exist succeeds silently, and the store's products and jobs are
    // left as they are.
    Query query(_db, _statements.get(), "DELETE FROM store_connections WHERE id = ?", "deleteStore");
    query.bind(id).run();
    co_return;
}

// ---- local users ----

QCoro::Task<> AppDatabase::insertLocalUser(LocalUserRow row)
{
    // Plain INSERT, so an id or an email that is already stored fails the call.
    Query query(_db, _statements.get(), kInsertLocalUser, "insertLocalUser");
    bindColumns(query, row.toMap(), record_fields::kLocalUserColumns);
    query.run();
    co_return;
}

QCoro::Task<std::optional<LocalUserRow>> AppDatabase::getLocalUserByEmail(QString email)
{
    // Compared with "=", so the email must match exactly, letter case included.
    Query query(_db, _statements.get(), "SELECT * FROM local_users WHERE email = ? LIMIT 1", "getLocalUserByEmail");
    query.bind(email);
    if (!query.next()) co_return std::nullopt;
    co_return record_fields::readLocalUser(query);
}

QCoro::Task<std::optional<LocalUserRow>> AppDatabase::getLocalUserById(QString id)
{
    Query query(_db, _statements.get(), "SELECT * FROM local_users WHERE id = ? LIMIT 1", "getLocalUserById");
    query.bind(id);
    if (!query.next()) co_return std::nullopt;
    co_return record_fields::readLocalUser(query);
}

QCoro::Task<> AppDatabase::updateLocalUserPassword(QString id, QString passwordHash)
{
    // Also stamps updated_at with the current time; an unknown id changes nothing and raises no
    // error.
    Query query(_db, _statements.get(), "UPDATE local_users SET password_hash = ?, updated_at = ? WHERE id = ?",
                "updateLocalUserPassword");
    query.bind(passwordHash);
    query.bind(QDateTime::currentMSecsSinceEpoch());
    query.bind(id);
    query.run();
    co_return;
}

} // namespace qm

