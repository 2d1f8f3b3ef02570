#include "data/pg_schema.h"

#include "data/catalogue.h"
#include "data/catalogue_tables.h"
#include "data/sql_session.h"

#include <QByteArray>

namespace qm::pg {
namespace {

// A table or index of the station's file in PostgreSQL's types: times in milliseconds and flags
// stay integers (64-bit), so rows read the same from both.
QByteArray serverDdl(const char *sqliteDdl)
{
    QByteArray ddl(sqliteDdl);
    ddl.replace("INTEGER PRIMARY KEY AUTOINCREMENT", "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    ddl.replace(" INTEGER", " BIGINT");
    ddl.replace(" REAL", " DOUBLE PRECISION");
    // Rows are removed together explicitly, as on the file, where enforcement is off.
    ddl.replace(", FOREIGN KEY(product_id) REFERENCES products(id)", "");
    // seq keeps jobs made in one go in the order asked for (SQLite's rowid does it there).
    ddl.replace("CREATE TABLE publish_jobs (", "CREATE TABLE publish_jobs (seq BIGINT GENERATED ALWAYS AS IDENTITY, ");
    return ddl;
}

// Any number that no other program is likely to pick for pg_advisory_xact_lock.
constexpr qint64 kSchemaLock = 0x51'75'69'6c'6c'6d'61'72;

} // namespace

int schemaVersion(sql::Session &session)
{
    constexpr const char *doing = "reading the catalogue version";
    const auto exists = session.query("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() "
                                      "AND tablename = 'catalogue_version'",
                                      {}, doing);
    if (!exists->next() || exists->column(0).toLongLong() == 0) return 0;
    const auto rows = session.query("SELECT max(version) FROM catalogue_version", {}, doing);
    return rows->next() ? int(rows->column(0).toLongLong()) : 0;
}

void prepareSchema(sql::Session &session)
{
    constexpr const char *doing = "preparing the catalogue";
    sql::Transaction transaction(session, doing);
    session.exec("SELECT pg_advisory_xact_lock(?)", {kSchemaLock}, doing);
    const int version = schemaVersion(session);
    if (version > Catalogue::kSchemaVersion) throw NewerCatalogueError(version, "written by a newer version");
    if (version == Catalogue::kSchemaVersion) return;
    if (version == 0) {
        session.exec("CREATE TABLE catalogue_version (version INTEGER NOT NULL)", {}, doing);
        for (const char *create : catalogue_tables::kCreateTables) session.exec(serverDdl(create), {}, doing);
        session.exec(catalogue_tables::kCreateOneOpenJob, {}, doing);
        for (const char *create : catalogue_tables::kCreateIndexes) session.exec(serverDdl(create), {}, doing);
        // Stations share the catalogue: one SKU names one product, whichever station saved it.
        session.exec("CREATE UNIQUE INDEX idx_products_sku_unique ON products(sku) WHERE sku IS NOT NULL AND sku <> ''",
                     {}, doing);
        session.exec("INSERT INTO catalogue_version (version) VALUES (?)", {qint64(Catalogue::kSchemaVersion)}, doing);
    } else {
        // Upgrades of an older server catalogue go here, one step per version.
        session.exec("UPDATE catalogue_version SET version = ?", {qint64(Catalogue::kSchemaVersion)}, doing);
    }
    transaction.commit();
}

} // namespace qm::pg
