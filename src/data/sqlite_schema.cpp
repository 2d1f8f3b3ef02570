#include "data/sqlite_schema.h"

#include "data/catalogue.h"
#include "data/catalogue_tables.h"
#include "data/sqlite_query.h"

namespace qm::sqlite {
namespace {

using namespace catalogue_tables;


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

// Version 5: jobs name the station holding their files and the station running them.
constexpr const char *kAddJobClaims[] = {
    "ALTER TABLE publish_jobs ADD COLUMN station_id TEXT",
    "ALTER TABLE publish_jobs ADD COLUMN claimed_by TEXT",
    "ALTER TABLE publish_jobs ADD COLUMN lease_until INTEGER NOT NULL DEFAULT 0",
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
    if (version > Catalogue::kSchemaVersion) throw NewerCatalogueError(version, "written by a newer version");
    {
        // Reading every schema entry makes SQLite parse them all; damage shows up here.
        Query query(db, nullptr, "SELECT type, name, sql FROM sqlite_master", doing);
        query.run();
    }
    if (version == 0) {
        for (const char *create : kCreateTables) execPlain(db, create, doing);
    } else {
        if (version < 2) execPlain(db, "ALTER TABLE products ADD COLUMN location_code TEXT", doing);
        if (version < 3) execPlain(db, kCreateLocalUsers, doing);
        if (version < 4) {
            execPlain(db, kCreateListings, doing);
            execPlain(db, kCreateJobs, doing);
            execPlain(db, kCarryListings, doing);
        } else if (version < 5) {
            // Version 4's jobs table; a file older than that got the current one just above.
            for (const char *add : kAddJobClaims) execPlain(db, add, doing);
        }
    }
    execPlain(db, kCreateOneOpenJob, doing);
    if (withIndexes) {
        for (const char *create : kCreateIndexes) execPlain(db, create, doing);
    }
    if (version != Catalogue::kSchemaVersion) {
        const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(Catalogue::kSchemaVersion);
        execPlain(db, setVersion.constData(), doing);
    }
    transaction.commit();
}

} // namespace qm::sqlite
