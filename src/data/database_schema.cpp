#include "data/database_schema.h"

#include "data/database.h"
#include "data/sqlite_query.h"

namespace qm::sqlite {
namespace {

constexpr const char *kCreateStores =
    "CREATE TABLE store_connections ("
    "id TEXT PRIMARY KEY, "
    "platform TEXT NOT NULL, "
    "label TEXT, "
    "base_url TEXT NOT NULL, "
    "credentials_json TEXT NOT NULL, "
    "created_at INTEGER NOT NULL)";

constexpr const char *kCreateProducts =
    "CREATE TABLE products ("
    "id TEXT PRIMARY KEY, "
    "store_connection_id TEXT, "
    "sku TEXT, "
    "location_code TEXT, "
    "title TEXT, "
    "description TEXT, "
    "price REAL, "
    "msrp REAL, "
    "weight REAL, "
    "weight_unit TEXT, "
    "category TEXT, "
    "brand TEXT, "
    "size TEXT, "
    "color TEXT, "
    "stock INTEGER, "
    "status TEXT, "
    "remote_id TEXT, "
    "last_error TEXT, "
    "created_at INTEGER, "
    "updated_at INTEGER)";

constexpr const char *kCreateMedia =
    "CREATE TABLE media ("
    "id TEXT PRIMARY KEY, "
    "product_id TEXT NOT NULL, "
    "type TEXT NOT NULL, "
    "local_path TEXT NOT NULL, "
    "remote_url TEXT, "
    "sort_order INTEGER, "
    "FOREIGN KEY(product_id) REFERENCES products(id))";

constexpr const char *kCreatePublishLog =
    "CREATE TABLE publish_log ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "product_id TEXT, "
    "success INTEGER, "
    "message TEXT, "
    "created_at INTEGER)";

constexpr const char *kCreateLocalUsers =
    "CREATE TABLE IF NOT EXISTS local_users ("
    "id TEXT PRIMARY KEY, "
    "email TEXT NOT NULL UNIQUE, "
    "password_hash TEXT NOT NULL, "
    "name TEXT, "
    "created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL)";

// A product's state in each store it goes to: the listing's id there and each medium's store address
// (media_json: media id -> address), written as each step ends so that nothing is sent twice.
constexpr const char *kCreateListings =
    "CREATE TABLE product_listings ("
    "product_id TEXT NOT NULL, "
    "store_connection_id TEXT NOT NULL, "
    "remote_id TEXT, "
    "status TEXT NOT NULL, "
    "last_error TEXT, "
    "media_json TEXT NOT NULL DEFAULT '{}', "
    "updated_at INTEGER, "
    "PRIMARY KEY(product_id, store_connection_id))";

constexpr const char *kCreateJobs =
    "CREATE TABLE publish_jobs ("
    "id TEXT PRIMARY KEY, "
    "product_id TEXT NOT NULL, "
    "store_connection_id TEXT NOT NULL, "
    "include_video INTEGER NOT NULL, "
    "state TEXT NOT NULL, "
    "attempts INTEGER NOT NULL DEFAULT 0, "
    "next_attempt_at INTEGER NOT NULL DEFAULT 0, "
    "last_error TEXT, "
    "create_sent INTEGER NOT NULL DEFAULT 0, "
    "created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL)";

// At most one open job per product and store; the rule holds also without the lookup indexes.
constexpr const char *kCreateOneOpenJob =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_publish_jobs_one_open ON publish_jobs(product_id, store_connection_id) "
    "WHERE state NOT IN ('done', 'cancelled')";

// A version-3 product that reached its store (or tried to) becomes its listing there; its media's
// addresses are that store's.
constexpr const char *kCarryListings =
    "INSERT INTO product_listings (product_id, store_connection_id, remote_id, status, last_error, media_json, "
    "updated_at) "
    "SELECT p.id, p.store_connection_id, NULLIF(p.remote_id, ''), "
    "CASE WHEN p.status IN ('published', 'failed') THEN p.status ELSE 'queued' END, "
    "NULLIF(p.last_error, ''), "
    "coalesce((SELECT json_group_object(m.id, m.remote_url) FROM media m "
    "WHERE m.product_id = p.id AND m.remote_url IS NOT NULL AND m.remote_url != ''), '{}'), "
    "p.updated_at "
    "FROM products p "
    "WHERE p.store_connection_id IS NOT NULL AND p.store_connection_id != '' "
    "AND (p.status IN ('published', 'failed') OR (p.remote_id IS NOT NULL AND p.remote_id != ''))";

// Lookups that run on every page of the product list, every SKU check and every export.
constexpr const char *kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_products_updated_at ON products(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_products_sku ON products(sku)",
    "CREATE INDEX IF NOT EXISTS idx_media_product_id ON media(product_id)",
    "CREATE INDEX IF NOT EXISTS idx_publish_jobs_open ON publish_jobs(state) WHERE state NOT IN ('done', 'cancelled')",
};

} // namespace

void prepareSchema(sqlite3 *db, bool withIndexes)
{
    const char *doing = nullptr;
    Transaction transaction(db, doing);
    int version = 0;
    {
        Query query(db, nullptr, "PRAGMA user_version", doing);
        if (query.next()) version = int(query.column(0).toLongLong());
    }
    // Refused before anything is written: a newer version's columns and tables would be lost to
    // this version's writes.
    if (version > AppDatabase::kSchemaVersion) throw NewerCatalogueError(version, "written by a newer version");
    {
        // Reading every schema entry makes SQLite parse them all; damage shows up here.
        Query query(db, nullptr, "SELECT type, name, sql FROM sqlite_master", doing);
        query.run();
    }
    if (version == 0) {
        for (const char *create : {kCreateStores, kCreateProducts, kCreateMedia, kCreatePublishLog, kCreateLocalUsers,
                                   kCreateListings, kCreateJobs}) {
            execPlain(db, create, doing);
        }
    } else {
        if (version < 2) execPlain(db, "ALTER TABLE products ADD COLUMN location_code TEXT", doing);
        if (version < 3) execPlain(db, kCreateLocalUsers, doing);
        if (version < 4) {
            execPlain(db, kCreateListings, doing);
            execPlain(db, kCreateJobs, doing);
            execPlain(db, kCarryListings, doing);
        }
    }
    execPlain(db, kCreateOneOpenJob, doing);
    if (withIndexes) {
        for (const char *create : kCreateIndexes) execPlain(db, create, doing);
    }
    if (version != AppDatabase::kSchemaVersion) {
        const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(AppDatabase::kSchemaVersion);
        execPlain(db, setVersion.constData(), doing);
    }
    transaction.commit();
}

} // namespace qm::sqlite
