/*
 * Stores the catalogue's records (products, their media, store connections and local users) behind
 * a backend that runs each job against a SQL session; queries carry SQLite and PostgreSQL variants
 * chosen by the session's dialect. Each public method copies its arguments into a lambda and hands
 * it to call with a label that reappears in error messages. openFile opens, checks and prepares
 * the SQLite file and turns failures into DatabaseErrors that name the path; open keeps one shared
 * Catalogue per process. Writes touching several tables run inside a Transaction and pass the
 * changed ids to announce.
 */
#include "data/catalogue.h"

#include "data/catalogue_events.h"
#include "data/catalogue_ops.h"
#include "data/sqlite_query.h"
#include "data/sqlite_schema.h"
#include "data/sqlite_session.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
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

// Built once when the program starts, from the shared column lists: products and media go through
// an upsert keyed on id, while store connections and local users are plain inserts.
const QByteArray kUpsertProduct = upsertSql("products", record_fields::kProductColumns, "id");
const QByteArray kUpsertMedia = upsertSql("media", record_fields::kMediaColumns, "id");
const QByteArray kInsertStore = insertSql("store_connections", record_fields::kStoreColumns);
const QByteArray kInsertLocalUser = insertSql("local_users", record_fields::kLocalUserColumns);

// The record readers, as callables for the row helpers.
const auto readProduct = [](sql::Rows &row) { return record_fields::readProduct(row); };
const auto readMedia = [](sql::Rows &row) { return record_fields::readMedia(row); };
const auto readStore = [](sql::Rows &row) { return record_fields::readStore(row); };
const auto readLocalUser = [](sql::Rows &row) { return record_fields::readLocalUser(row); };

// The SQLite file: statements run at once in the calling thread.
class SqliteBackend final : public CatalogueBackend {
public:
    // Owns the session; the Catalogue finds it again through session() after a dynamic_cast in its
    // constructor.
    explicit SqliteBackend(std::unique_ptr<SqliteSession> session) : _session(std::move(session)) {}
    sql::Dialect dialect() const override { return sql::Dialect::sqlite; }
    // The label is ignored and work runs before the task first suspends; an exception from work is
    // carried by the task to whoever awaits it.
    QCoro::Task<> run(std::function<void(sql::Session &)> work, const char *) override
    {
        work(*_session);
        co_return;
    }
    // Lets the Catalogue hand out the raw SQLite handle through handle().
    SqliteSession *session() const { return _session.get(); }

private:
    std::unique_ptr<SqliteSession> _session;
};

// Masks the extended code to its primary one, so any extended read-only code such as 264 reads as
// SQLITE_READONLY (264 & 0xff is 8), and appends SQLite's own detail in parentheses.
std::string openFailureText(const QString &path, int code, const char *detail)
{
    QString reason;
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

// Puts the file's catalogue version next to Catalogue::kSchemaVersion, the highest version this
// build reads.
std::string newerFailureText(const QString &path, int version)
{
    return QStringLiteral("Cannot open the database file \"%1\": it was written by a newer version of Quillmar "
                          "(catalogue version %2; this version reads versions up to %3). The file was left as it is.")
        .arg(path)
        .arg(version)
        .arg(Catalogue::kSchemaVersion)
        .toStdString();
}

// Password hashes and store connections live in the file; SQLite gives its journals the file's mode.
void keepPrivate(const QString &path)
{
    // Any mode other than exactly owner read and write is replaced with it; the result of
    // setPermissions is not checked.
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    if (QFile::permissions(path) != ownerOnly) QFile::setPermissions(path, ownerOnly);
}

} // namespace

// Carries SQLITE_CANTOPEN as its code, so a handler of plain DatabaseError treats it as an open
// failure, and keeps the version for the message openFile rebuilds.
NewerCatalogueError::NewerCatalogueError(int version, const std::string &message)
    : DatabaseError(SQLITE_CANTOPEN, message), _version(version)
{
}

// Uses SQLITE_TOOBIG and keeps the limit, which counts UTF-8 bytes of the whole pattern.
SearchTooLongError::SearchTooLongError(int limitBytes)
    : DatabaseError(SQLITE_TOOBIG, "the search is longer than SQLite's pattern limit of " + std::to_string(limitBytes) + " bytes"),
      _limit(limitBytes)
{
}

Catalogue::Catalogue(std::shared_ptr<CatalogueBackend> backend, QString path)
    : _backend(std::move(backend)), _path(std::move(path)), _events(std::make_unique<CatalogueEvents>())
{
    // _sqlite stays null for any other backend, so handle() then returns null and any caller
    // needing the raw handle must check it.
    if (auto *sqlite = dynamic_cast<SqliteBackend *>(_backend.get())) _sqlite = sqlite->session();
}

Catalogue::~Catalogue() = default;

sqlite3 *Catalogue::handle() const
{
    return _sqlite ? _sqlite->handle() : nullptr;
}

// Runs arbitrary session work through the same call path as the record methods, under the given
// label.
QCoro::Task<> Catalogue::withSession(std::function<void(sql::Session &)> work, const char *doing)
{
    co_await call(_backend, doing, std::move(work));
}

// Opens or creates the file read-write, then checks, configures and prepares it; on each failure
// the handle is closed before a DatabaseError naming the path is thrown.
std::shared_ptr<Catalogue> Catalogue::openFile(const QString &path, bool withIndexes)
{
    sqlite3 *db = nullptr;
    const QByteArray file = path.toUtf8();
    // Taken before opening, since SQLITE_OPEN_CREATE makes the file exist afterwards; it decides
    // when the mode is tightened.
    const bool existed = QFileInfo::exists(path);
    const int rc = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 usually returns a handle even on failure; its extended code and message
        // are more precise than rc, and it must still be closed (closing a null handle does
        // nothing).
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
    // Extended codes let isUniqueViolation tell SQLITE_CONSTRAINT_UNIQUE from other constraint
    // failures.
    sqlite3_extended_result_codes(db, 1);
    // Another program holding the file gets a short grace period, then opening fails.
    sqlite3_busy_timeout(db, 2000);
    // Both steps may throw; the catches below close the handle and rethrow with the path in the
    // message.
    try {
        // Rows are removed together explicitly; enforcement would change what a delete does.
        sqlite::execPlain(db, "PRAGMA foreign_keys = OFF", nullptr);
        sqlite::prepareSchema(db, withIndexes);
    } catch (const NewerCatalogueError &error) {
        sqlite3_close_v2(db);
        throw NewerCatalogueError(error.version(), newerFailureText(path, error.version()));
    } catch (const DatabaseError &error) {
        const std::string detail = error.what();
        sqlite3_close_v2(db);
        throw DatabaseError(error.code(), openFailureText(path, error.code(), detail.c_str()));
    }
    // A text file opened by mistake, for example, fails above with SQLITE_NOTADB and keeps its
    // mode.
    if (existed) keepPrivate(path);
    // The SqliteSession takes over db from here; the backend owns the session and the Catalogue
    // shares the backend.
    auto backend = std::make_shared<SqliteBackend>(std::make_unique<SqliteSession>(db));
    return std::make_shared<Catalogue>(std::move(backend), path);
}

// path is used only by the first successful call; later calls return the same Catalogue whatever
// path they pass.
QCoro::Task<std::shared_ptr<Catalogue>> Catalogue::open(QString path)
{
    // One connection serves the whole process; a failed first attempt leaves room for another.
    static std::shared_ptr<Catalogue> instance;
    if (!instance) instance = openFile(path);
    // Returned through a copy: GCC 12 moves from whatever variable co_return names, a static too.
    std::shared_ptr<Catalogue> shared = instance;
    co_return shared;
}


// ---- products ----

namespace {

// where is empty or begins with " WHERE "; args holds one value per placeholder in it, in order;
// searching tells listProducts that a text search applies.
struct ProductFilter {
    QByteArray where;
    QVariantList args;
    bool searching = false;
};

// Joins an optional text search and an optional lower bound on updated_at with AND. Example on
// SQLite: search "  red " and 1000 give " WHERE (title LIKE ? OR sku LIKE ?) AND updated_at >= ?"
// with args %red%, %red%, 1000. A search that trims to empty adds nothing.
ProductFilter productFilter(Session &session, const std::optional<QString> &search,
                            const std::optional<qint64> &updatedAfterMs)
{
    QList<QByteArray> conditions;
    ProductFilter filter;
    const QString text = search ? search->trimmed() : QString();
    if (!text.isEmpty()) {
        // Not escaped: "%" and "_" typed by the operator act as wildcards.
        const QString pattern = QLatin1Char('%') + text + QLatin1Char('%');
        if (session.dialect() == sql::Dialect::sqlite) {
            // SQLite would fail the statement with a bare "pattern too complex".
            const int limit = sqlite3_limit(static_cast<SqliteSession &>(session).handle(),
                                            SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
            // sqlite3_limit with -1 only reads the current limit; the pattern is measured in UTF-8
            // bytes with both percent signs, so a 49999-byte search against a limit of 50000 is
            // refused (50001 bytes).
            if (pattern.toUtf8().size() > limit) throw SearchTooLongError(limit);
            conditions.append("(title LIKE ? OR sku LIKE ?)");
        } else {
            // SQLite's LIKE ignores case; PostgreSQL's ILIKE does the same. PostgreSQL would take a
            // backslash as an escape, SQLite as a character to find.
            conditions.append("(title ILIKE ? ESCAPE '' OR sku ILIKE ? ESCAPE '')");
        }
        // The same pattern twice, once for title and once for sku.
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

// An empty excludeId counts as none; when several rows share the SKU, the most recently updated
// one is returned.
std::optional<LocalProduct> productBySku(Session &session, const QString &sku, const std::optional<QString> &excludeId)
{
    const bool exclude = excludeId && !excludeId->isEmpty();
    QVariantList args{sku};
    if (exclude) args << *excludeId;
    return firstRow(session,
                    exclude ? "SELECT * FROM products WHERE sku = ? AND id != ? ORDER BY updated_at DESC LIMIT 1"
                            : "SELECT * FROM products WHERE sku = ? ORDER BY updated_at DESC LIMIT 1",
                    args, "findProductBySku", readProduct);
}

// Only photo and tryon media count and the lowest sort_order wins; if that row's local_path is
// NULL the answer is none, even when a later row has a path.
std::optional<QString> firstThumb(Session &session, const QString &productId)
{
    const auto rows = session.query("SELECT local_path FROM media WHERE product_id = ? AND type IN ('photo', 'tryon') "
                                    "ORDER BY sort_order ASC LIMIT 1",
                                    {productId}, "firstThumbPath");
    if (!rows->next()) return std::nullopt;
    const QVariant path = rows->column(0);
    if (path.isNull()) return std::nullopt;
    return path.toString();
}

} // namespace

namespace catalogue_ops {

namespace {

// SQLite reports a duplicate key as the extended code SQLITE_CONSTRAINT_UNIQUE (extended codes are
// switched on in openFile), PostgreSQL as SQLSTATE 23505.
bool isUniqueViolation(const DatabaseError &error)
{
    return error.code() == SQLITE_CONSTRAINT_UNIQUE || error.sqlState() == "23505";
}

// The suffix of "BASE-12" after `base`; 0 for anything else.
int suffixOf(const QString &sku, const QString &base)
{
    // Examples: suffixOf("BAG-12", "BAG") is 12, while "BAG", "BAG-0", "BAG-x" and "BAGS-3" each
    // give 0.
    if (!sku.startsWith(base + QLatin1Char('-'))) return 0;
    bool ok = false;
    const int n = sku.mid(base.size() + 1).toInt(&ok);
    return ok && n > 0 ? n : 0;
}

} // namespace

// Writes the product and returns the SKU finally stored. Only a copy (copyOf given and not blank)
// moves to another SKU when its own is taken; a copy gives up after its 101st colliding attempt,
// any other write after its first.
QString writeProduct(Session &session, LocalProduct product, const char *doing, const std::optional<QString> &copyOf)
{
    const QString base = copyOf ? copyOf->trimmed() : QString();
    for (int tries = 0;; ++tries) {
        // The product's own id is excluded, so re-saving a copy keeps its SKU. Example: copying
        // BAG as BAG-2 while BAG-2 is taken, the search starts at BAG-3; a taken SKU with no
        // usable suffix, such as BAG itself, starts at BAG-1.
        if (!base.isEmpty() && !product.sku.isEmpty() && productBySku(session, product.sku, product.id)) {
            // Taken since the SKU was chosen: the next suffix no product has.
            for (int n = std::max(1, suffixOf(product.sku, base) + 1);; ++n) {
                product.sku = base + QLatin1Char('-') + QString::number(n);
                if (!productBySku(session, product.sku, product.id)) break;
            }
        }
        // For a copy, a savepoint keeps the transaction usable when another station commits the
        // same SKU first (PostgreSQL aborts a transaction at its first failed statement).
        const bool copy = !base.isEmpty();
        if (copy) session.exec("SAVEPOINT product_sku", {}, doing);
        try {
            session.exec(kUpsertProduct, argsOf(product.toMap(), record_fields::kProductColumns), doing);
            if (copy) session.exec("RELEASE SAVEPOINT product_sku", {}, doing);
            announce(session, 'p', product.id, doing);
            return product.sku;
        } catch (const DatabaseError &error) {
            // Only a unique violation is retried; any other error propagates unchanged.
            if (!isUniqueViolation(error)) throw;
            // Undoes just the failed upsert; the next pass of the loop looks for a free suffix
            // again.
            if (copy) session.exec("ROLLBACK TO SAVEPOINT product_sku", {}, doing);
            if (!copy || tries >= 100) {
                // Keeps the original code and SQLSTATE, so isUniqueViolation still recognises it
                // further up, while the message names the SKU.
                throw DatabaseError(error.code(),
                                    std::string(doing) + ": the SKU \"" + product.sku.toStdString() +
                                        "\" belongs to another product",
                                    error.sqlState());
            }
        }
    }
}

// Replaces the whole set: the product's media rows are deleted, then each item is upserted with
// productId forced onto it, so an item carrying another product's id lands here. An empty list
// leaves the product with no media. Both callers here run it inside a Transaction.
void writeMediaSet(Session &session, const QString &productId, const QList<LocalMedia> &media, const char *doing)
{
    session.exec("DELETE FROM media WHERE product_id = ?", {productId}, doing);
    for (LocalMedia item : media) {
        item.productId = productId;
        session.exec(kUpsertMedia, argsOf(item.toMap(), record_fields::kMediaColumns), doing);
    }
}

} // namespace catalogue_ops

// Runs without a copy base, so a SKU held by another product fails with the message built in
// writeProduct; the SKU writeProduct returns is dropped.
QCoro::Task<> Catalogue::upsertProduct(LocalProduct product)
{
    auto work = [product](Session &s) {
        Transaction transaction(s, "upsertProduct");
        catalogue_ops::writeProduct(s, product, "upsertProduct");
        transaction.commit();
    };
    co_await call(_backend, "upsertProduct", std::move(work));
}

QCoro::Task<std::optional<LocalProduct>> Catalogue::getProduct(QString id)
{
    auto work = [id](Session &s) {
        return firstRow(s, "SELECT * FROM products WHERE id = ?", {id}, "getProduct", readProduct);
    };
    co_return co_await call(_backend, "getProduct", std::move(work));
}

QCoro::Task<QList<LocalProduct>> Catalogue::listProducts(std::optional<QString> search, std::optional<int> limit,
                                                         std::optional<int> offset, std::optional<qint64> updatedAfterMs)
{
    auto work = [=](Session &s) {
        const ProductFilter filter = productFilter(s, search, updatedAfterMs);
        const bool sqlite = s.dialect() == sql::Dialect::sqlite;
        // Walking the updated_at index pays off only for a page of the unsearched list. For a
        // search or the whole list SQLite would fetch every row in date order, up to ten times
        // slower than a table scan and a sort; the unary plus keeps the order but keeps SQLite
        // off the index.
        const bool pageOfAll = limit && !filter.searching;
        // Example on SQLite: a page of 50 with no search orders by updated_at and may use its
        // index, while the same call with a search, or with no limit, orders by +updated_at.
        // PostgreSQL always gets the plain form.
        QByteArray sql = "SELECT * FROM products" + filter.where +
                         (pageOfAll || !sqlite ? " ORDER BY updated_at DESC" : " ORDER BY +updated_at DESC");
        QVariantList args = filter.args;
        if (limit) {
            sql += " LIMIT ?";
            args << qint64(*limit);
        } else if (offset) {
            sql += sqlite ? " LIMIT -1" : " LIMIT ALL";
        }
        if (offset) {
            sql += " OFFSET ?";
            args << qint64(*offset);
        }
        return allRows(s, sql, args, "listProducts", readProduct);
    };
    co_return co_await call(_backend, "listProducts", std::move(work));
}

// No paging here: every matching id is returned.
QCoro::Task<QStringList> Catalogue::listProductIds(std::optional<QString> search, std::optional<qint64> updatedAfterMs)
{
    auto work = [=](Session &s) {
        const ProductFilter filter = productFilter(s, search, updatedAfterMs);
        // The same order as listProducts, reading one column instead of whole records.
        const QByteArray order = s.dialect() == sql::Dialect::sqlite ? " ORDER BY +updated_at DESC" : " ORDER BY updated_at DESC";
        const auto rows = s.query("SELECT id FROM products" + filter.where + order, filter.args, "listProductIds");
        QStringList ids;
        while (rows->next()) ids.append(rows->column(0).toString());
        return ids;
    };
    co_return co_await call(_backend, "listProductIds", std::move(work));
}

// Uses the same filter, so a search too long for SQLite throws SearchTooLongError here as well.
QCoro::Task<int> Catalogue::countProducts(std::optional<QString> search, std::optional<qint64> updatedAfterMs)
{
    auto work = [=](Session &s) {
        const ProductFilter filter = productFilter(s, search, updatedAfterMs);
        const auto rows = s.query("SELECT COUNT(*) AS c FROM products" + filter.where, filter.args, "countProducts");
        return rows->next() ? int(rows->column(0).toLongLong()) : 0;
    };
    co_return co_await call(_backend, "countProducts", std::move(work));
}

QCoro::Task<std::optional<LocalProduct>> Catalogue::findProductBySku(QString sku, std::optional<QString> excludeId)
{
    const QString trimmed = sku.trimmed();
    // A blank SKU is answered without reaching the backend; otherwise the trimmed SKU is looked
    // up, excluding excludeId when it is not empty.
    if (trimmed.isEmpty()) co_return std::nullopt;
    auto work = [=](Session &s) { return productBySku(s, trimmed, excludeId); };
    co_return co_await call(_backend, "findProductBySku", std::move(work));
}

QCoro::Task<QString> Catalogue::nextAvailableSku(QString base)
{
    const QString trimmed = base.trimmed();
    if (trimmed.isEmpty()) co_return QString();
    auto work = [trimmed](Session &s) {
        // The base itself is never offered: callers ask only after finding it taken.
        for (int n = 1; n <= 9999; ++n) {
            const QString candidate = trimmed + QLatin1Char('-') + QString::number(n);
            if (!productBySku(s, candidate, std::nullopt)) return candidate;
        }
        // Once BAG-1 through BAG-9999 are all taken, the suffix becomes nowMs() instead, with no
        // further lookup.
        return trimmed + QLatin1Char('-') + QString::number(nowMs());
    };
    co_return co_await call(_backend, "nextAvailableSku", std::move(work));
}

// Product and media are written in one transaction; with copyOf the product's SKU may change on
// the way, but the media rows follow product.id, which stays the same.
QCoro::Task<> Catalogue::saveProductWithMedia(LocalProduct product, QList<LocalMedia> media,
                                              std::optional<QString> copyOf)
{
    auto work = [product, media, copyOf](Session &s) {
        constexpr const char *doing = "saveProductWithMedia";
        Transaction transaction(s, doing);
        catalogue_ops::writeProduct(s, product, doing, copyOf);
        catalogue_ops::writeMediaSet(s, product.id, media, doing);
        transaction.commit();
    };
    co_await call(_backend, "saveProductWithMedia", std::move(work));
}

QCoro::Task<> Catalogue::deleteProduct(QString id)
{
    auto work = [id](Session &s) {
        constexpr const char *doing = "deleteProduct";
        Transaction transaction(s, doing);
        // The product's rows in all four tables are removed by hand, since foreign keys are
        // switched off in openFile; all four deletes share one transaction, and an id that does
        // not exist is not an error.
        for (const char *sql : {"DELETE FROM products WHERE id = ?", "DELETE FROM media WHERE product_id = ?",
                                "DELETE FROM publish_jobs WHERE product_id = ?",
                                "DELETE FROM product_listings WHERE product_id = ?"}) {
            s.exec(sql, {id}, doing);
        }
        // Both the product ('p') and its jobs ('j') are announced under the product's id.
        catalogue_ops::announce(s, 'p', id, doing);
        catalogue_ops::announce(s, 'j', id, doing);
        transaction.commit();
    };
    co_await call(_backend, "deleteProduct", std::move(work));
}

// ---- media ----

QCoro::Task<> Catalogue::insertMedia(LocalMedia media)
{
    // Goes through the same id-keyed upsert as writeMediaSet, but with no transaction and no
    // announcement.
    auto work = [media](Session &s) {
        s.exec(kUpsertMedia, argsOf(media.toMap(), record_fields::kMediaColumns), "insertMedia");
    };
    co_await call(_backend, "insertMedia", std::move(work));
}

QCoro::Task<QList<LocalMedia>> Catalogue::listMedia(QString productId)
{
    auto work = [productId](Session &s) {
        return allRows(s, "SELECT * FROM media WHERE product_id = ? ORDER BY sort_order ASC", {productId}, "listMedia",
                       readMedia);
    };
    co_return co_await call(_backend, "listMedia", std::move(work));
}

QCoro::Task<> Catalogue::replaceMediaForProduct(QString productId, QList<LocalMedia> media)
{
    // Unlike saveProductWithMedia, the product row itself is left as it is; its id is still
    // announced under 'p'.
    auto work = [productId, media](Session &s) {
        constexpr const char *doing = "replaceMediaForProduct";
        Transaction transaction(s, doing);
        catalogue_ops::writeMediaSet(s, productId, media, doing);
        catalogue_ops::announce(s, 'p', productId, doing);
        transaction.commit();
    };
    co_await call(_backend, "replaceMediaForProduct", std::move(work));
}

QCoro::Task<std::map<QString, QList<LocalMedia>>> Catalogue::listMediaForProducts(QStringList productIds)
{
    // Rows come ordered by product, then by sort_order within each product.
    auto work = [productIds](Session &s) {
        return catalogue_ops::groupedByProduct(s, "media", "product_id ASC, sort_order ASC", productIds,
                                               "listMediaForProducts", readMedia);
    };
    co_return co_await call(_backend, "listMediaForProducts", std::move(work));
}

QCoro::Task<std::optional<QString>> Catalogue::firstThumbPath(QString productId)
{
    auto work = [productId](Session &s) { return firstThumb(s, productId); };
    co_return co_await call(_backend, "firstThumbPath", std::move(work));
}

QCoro::Task<ThumbPaths> Catalogue::thumbPathsFor(QStringList productIds)
{
    // One firstThumb query per distinct id. Example: ids a, b, a give two entries, a then b, from
    // two queries.
    auto work = [productIds](Session &s) {
        ThumbPaths paths;
        paths.reserve(productIds.size());
        QSet<QString> seen;
        // Like an insertion-ordered map: a repeated id keeps its first place.
        for (const QString &id : productIds) {
            if (seen.contains(id)) continue;
            seen.insert(id);
            paths.emplace_back(id, firstThumb(s, id));
        }
        return paths;
    };
    co_return co_await call(_backend, "thumbPathsFor", std::move(work));
}

// ---- store connections ----

QCoro::Task<> Catalogue::insertStore(StoreConnection connection)
{
    auto work = [connection](Session &s) {
        s.exec(kInsertStore, argsOf(connection.toMap(), record_fields::kStoreColumns), "insertStore");
    };
    co_await call(_backend, "insertStore", std::move(work));
}

QCoro::Task<QList<StoreConnection>> Catalogue::listStores()
{
    auto work = [](Session &s) {
        return allRows(s, "SELECT * FROM store_connections ORDER BY created_at DESC", {}, "listStores", readStore);
    };
    co_return co_await call(_backend, "listStores", std::move(work));
}

QCoro::Task<std::optional<StoreConnection>> Catalogue::getStore(QString id)
{
    auto work = [id](Session &s) {
        return firstRow(s, "SELECT * FROM store_connections WHERE id = ?", {id}, "getStore", readStore);
    };
    co_return co_await call(_backend, "getStore", std::move(work));
}

QCoro::Task<> Catalogue::updateStore(StoreConnection connection)
{
    auto work = [connection](Session &s) {
        const QVariantMap row = connection.toMap();
        QVariantList args;
        // The values follow the placeholders' order, with id last for the WHERE; created_at and
        // any other column keep their values.
        for (const char *column : {"platform", "label", "base_url", "credentials_json", "id"}) {
            args << row.value(QLatin1String(column));
        }
        const qint64 changed = s.exec(
            "UPDATE store_connections SET platform = ?, label = ?, base_url = ?, credentials_json = ? WHERE id = ?",
            args, "updateStore");
        // changed counts the rows the UPDATE touched; zero means no row has this id, reported as
        // SQLITE_NOTFOUND.
        if (changed == 0) {
            throw DatabaseError(SQLITE_NOTFOUND, "updateStore: no store connection " + connection.id.toStdString());
        }
    };
    co_await call(_backend, "updateStore", std::move(work));
}

QCoro::Task<> Catalogue::deleteStore(QString id)
{
    // Deleting an id that does not exist is not an error here, unlike updateStore.
    auto work = [id](Session &s) { s.exec("DELETE FROM store_connections WHERE id = ?", {id}, "deleteStore"); };
    co_await call(_backend, "deleteStore", std::move(work));
}

// ---- local users ----

QCoro::Task<> Catalogue::insertLocalUser(LocalUserRow row)
{
    auto work = [row](Session &s) {
        s.exec(kInsertLocalUser, argsOf(row.toMap(), record_fields::kLocalUserColumns), "insertLocalUser");
    };
    co_await call(_backend, "insertLocalUser", std::move(work));
}

namespace {

// The one-value lookup both user queries share; no matching row gives an empty optional.
std::optional<LocalUserRow> localUserWhere(Session &s, const char *sql, const QString &value, const char *doing)
{
    return firstRow(s, sql, {value}, doing, readLocalUser);
}

} // namespace

QCoro::Task<std::optional<LocalUserRow>> Catalogue::getLocalUserByEmail(QString email)
{
    auto work = [email](Session &s) {
        // The email is matched exactly as given, with no trimming.
        return localUserWhere(s, "SELECT * FROM local_users WHERE email = ? LIMIT 1", email, "getLocalUserByEmail");
    };
    co_return co_await call(_backend, "getLocalUserByEmail", std::move(work));
}

QCoro::Task<std::optional<LocalUserRow>> Catalogue::getLocalUserById(QString id)
{
    auto work = [id](Session &s) {
        return localUserWhere(s, "SELECT * FROM local_users WHERE id = ? LIMIT 1", id, "getLocalUserById");
    };
    co_return co_await call(_backend, "getLocalUserById", std::move(work));
}

QCoro::Task<> Catalogue::updateLocalUserPassword(QString id, QString passwordHash)
{
    auto work = [id, passwordHash](Session &s) {
        // Only the hash and updated_at change; an unknown id changes no row and, unlike in
        // updateStore, is not reported.
        s.exec("UPDATE local_users SET password_hash = ?, updated_at = ? WHERE id = ?", {passwordHash, nowMs(), id},
               "updateLocalUserPassword");
    };
    co_await call(_backend, "updateLocalUserPassword", std::move(work));
}

} // namespace qm
