/*
 * Fills an SQLite catalogue file with numbered products and their photos for the benchmarks, using
 * two prepared statements inside a single transaction. exec runs one SQL string and ends the
 * process on failure; fillCatalogue uses it for BEGIN and COMMIT and to stop on a failed insert.
 * The products and media tables must already exist in db.
 */
#pragma once

// A large catalogue for the benchmarks, filled through the bare SQLite API.
#include <QByteArray>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

// Any error prints the statement and SQLite's message and ends the process, so callers never see a
// failure return.
inline void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// `count` products with two photos each, written straight into the catalogue file; SKUs are
// SKU-000000 upwards, newer products have higher numbers.
inline void fillCatalogue(sqlite3 *db, int count)
{
    // All inserts go into one transaction, so they are committed together instead of one commit
    // per row.
    exec(db, "BEGIN");
    sqlite3_stmt *product = nullptr;
    // Columns other than id, sku, title and the timestamps are the same for every row; ?4 appears
    // twice, so created_at equals updated_at.
    sqlite3_prepare_v2(db,
                       "INSERT INTO products (id, sku, location_code, title, description, price, msrp, weight, "
                       "weight_unit, category, brand, size, color, stock, status, remote_id, last_error, created_at, "
                       "updated_at) VALUES (?1, ?2, 'A-01', ?3, 'A described item', 19.5, 30, 1.25, 'lb', "
                       "'Clothing & Apparel', 'Nike', 'M', 'Blue', 3, 'ready', '', '', ?4, ?4)",
                       -1, &product, nullptr);
    sqlite3_stmt *media = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO media (id, product_id, type, local_path, remote_url, sort_order) "
                       "VALUES (?1, ?2, 'photo', ?3, '', ?4)",
                       -1, &media, nullptr);
    for (int i = 0; i < count; ++i) {
        const QByteArray id = "p-" + QByteArray::number(i);
        // Padded to six digits: product 42 gets SKU-000042, so the text order of SKUs matches
        // their numeric order below a million.
        const QByteArray sku = "SKU-" + QByteArray::number(i).rightJustified(6, '0');
        const QByteArray title = "Listed item " + QByteArray::number(i);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, because these QByteArrays are destroyed at
        // the end of each loop pass.
        sqlite3_bind_text(product, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(product, 2, sku.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(product, 3, title.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(product, 4, 1700000000000 + i);
        // raise() run outside a trigger is itself an error, so exec prints it and ends the
        // process.
        if (sqlite3_step(product) != SQLITE_DONE) exec(db, "SELECT raise(ABORT, 'product insert')");
        // Resetting lets the statement run again; the bindings stay and are overwritten on the
        // next pass.
        sqlite3_reset(product);
        for (int m = 0; m < 2; ++m) {
            // Product p-3 gets media p-3-m0 and p-3-m1 at /photos/p-3-m0.jpg and
            // /photos/p-3-m1.jpg, with sort orders 0 and 1.
            const QByteArray mediaId = id + "-m" + QByteArray::number(m);
            const QByteArray path = "/photos/" + mediaId + ".jpg";
            sqlite3_bind_text(media, 1, mediaId.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(media, 2, id.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(media, 3, path.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(media, 4, m);
            if (sqlite3_step(media) != SQLITE_DONE) exec(db, "SELECT raise(ABORT, 'media insert')");
            sqlite3_reset(media);
        }
    }
    sqlite3_finalize(product);
    sqlite3_finalize(media);
    exec(db, "COMMIT");
}

} // namespace bench
