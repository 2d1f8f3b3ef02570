#pragma once

// The catalogue's tables as the current version creates them, written for SQLite; the server
// catalogue makes the same tables from this text in its own types (pg_schema.cpp).

namespace qm::catalogue_tables {

inline constexpr const char *kCreateStores =
    "CREATE TABLE store_connections ("
    "id TEXT PRIMARY KEY, "
    "platform TEXT NOT NULL, "
    "label TEXT, "
    "base_url TEXT NOT NULL, "
    "credentials_json TEXT NOT NULL, "
    "created_at INTEGER NOT NULL)";

inline constexpr const char *kCreateProducts =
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

inline constexpr const char *kCreateMedia =
    "CREATE TABLE media ("
    "id TEXT PRIMARY KEY, "
    "product_id TEXT NOT NULL, "
    "type TEXT NOT NULL, "
    "local_path TEXT NOT NULL, "
    "remote_url TEXT, "
    "sort_order INTEGER, "
    "FOREIGN KEY(product_id) REFERENCES products(id))";

inline constexpr const char *kCreatePublishLog =
    "CREATE TABLE publish_log ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "product_id TEXT, "
    "success INTEGER, "
    "message TEXT, "
    "created_at INTEGER)";

inline constexpr const char *kCreateLocalUsers =
    "CREATE TABLE IF NOT EXISTS local_users ("
    "id TEXT PRIMARY KEY, "
    "email TEXT NOT NULL UNIQUE, "
    "password_hash TEXT NOT NULL, "
    "name TEXT, "
    "created_at INTEGER NOT NULL, "
    "updated_at INTEGER NOT NULL)";

// A product's state in each store it goes to: the listing's id there and each medium's store address
// (media_json: media id -> address), written as each step ends so that nothing is sent twice.
inline constexpr const char *kCreateListings =
    "CREATE TABLE product_listings ("
    "product_id TEXT NOT NULL, "
    "store_connection_id TEXT NOT NULL, "
    "remote_id TEXT, "
    "status TEXT NOT NULL, "
    "last_error TEXT, "
    "media_json TEXT NOT NULL DEFAULT '{}', "
    "updated_at INTEGER, "
    "PRIMARY KEY(product_id, store_connection_id))";

inline constexpr const char *kCreateJobs =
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
    "updated_at INTEGER NOT NULL, "
    "station_id TEXT, "
    "claimed_by TEXT, "
    "lease_until INTEGER NOT NULL DEFAULT 0)";

// At most one open job per product and store; the rule holds also without the lookup indexes.
inline constexpr const char *kCreateOneOpenJob =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_publish_jobs_one_open ON publish_jobs(product_id, store_connection_id) "
    "WHERE state NOT IN ('done', 'cancelled')";

// Lookups that run on every page of the product list, every SKU check and every export.
inline constexpr const char *kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_products_updated_at ON products(updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_products_sku ON products(sku)",
    "CREATE INDEX IF NOT EXISTS idx_media_product_id ON media(product_id)",
    "CREATE INDEX IF NOT EXISTS idx_publish_jobs_open ON publish_jobs(state) WHERE state NOT IN ('done', 'cancelled')",
};

// Every table of the current version, in the order they are made.
inline constexpr const char *kCreateTables[] = {kCreateStores,    kCreateProducts, kCreateMedia, kCreatePublishLog,
                                                kCreateLocalUsers, kCreateListings, kCreateJobs};

} // namespace qm::catalogue_tables
