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

// Lookups that run on every page of the product list, every SKU check and every export.
constexpr const char *kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_products_updated_at ON products(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_products_sku ON products(sku)",
    "CREATE INDEX IF NOT EXISTS idx_media_product_id ON media(product_id)",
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
        for (const char *create : {kCreateStores, kCreateProducts, kCreateMedia, kCreatePublishLog, kCreateLocalUsers}) {
            execPlain(db, create, doing);
        }
    } else {
        if (version < 2) execPlain(db, "ALTER TABLE products ADD COLUMN location_code TEXT", doing);
        if (version < 3) execPlain(db, kCreateLocalUsers, doing);
    }
    if (withIndexes) {
        for (const char *create : kCreateIndexes) execPlain(db, create, doing);
    }
    if (version != AppDatabase::kSchemaVersion) execPlain(db, "PRAGMA user_version = 3", doing);
    transaction.commit();
}

} // namespace qm::sqlite
