/*
 * Copies a station's whole catalogue into a shared one. It reads seven tables column by column
 * from the source inside one read transaction. Then, inside one write transaction on the target,
 * it looks for ids and SKUs that would clash and inserts every row only when none are found. The
 * row lists are shared between the read work and the write work through a shared pointer, and the
 * report comes back the same way. Accounts whose email the target already has are not written;
 * they are reported as kept.
 */
#include "data/catalogue_move.h"

#include "data/catalogue_ops.h"
#include "data/record_fields.h"

#include <QHash>
#include <QSet>

#include <array>
#include <vector>

namespace qm {

namespace {

// One table's rows as they are stored, column by column.
struct TableRows {
    // Points at one of the string literals in emptyTables and is compared with qstrcmp, so the
    // name must outlive the tables.
    const char *name = nullptr;
    QList<QByteArray> columns;
    QList<QVariantList> rows;

    // Gives -1 for a column the table lacks, and at() then yields a null QVariant because
    // QList::value returns a default for an index that is out of range.
    int indexOf(const char *column) const { return int(columns.indexOf(QByteArray(column))); }
    QVariant at(const QVariantList &row, const char *column) const { return row.value(indexOf(column)); }
};

// Copies the column names in array order; readAll and writeAll rely on that order matching each
// row's value positions.
template <std::size_t N>
TableRows tableOf(const char *name, const std::array<const char *, N> &columns)
{
    TableRows table;
    table.name = name;
    for (const char *column : columns) table.columns << QByteArray(column);
    return table;
}

// The tables in the order they are written.
std::vector<TableRows> emptyTables()
{
    // Reading, counting and inserting all follow this order. Store connections and accounts come
    // first, then products, then the rows that name a product.
    std::vector<TableRows> tables;
    tables.push_back(tableOf("store_connections", record_fields::kStoreColumns));
    tables.push_back(tableOf("local_users", record_fields::kLocalUserColumns));
    tables.push_back(tableOf("products", record_fields::kProductColumns));
    tables.push_back(tableOf("media", record_fields::kMediaColumns));
    tables.push_back(tableOf("product_listings", record_fields::kListingColumns));
    tables.push_back(tableOf("publish_jobs", record_fields::kJobColumns));
    // The log's id column is not listed, so log ids are neither read nor written and are never
    // checked for collisions.
    tables.push_back(tableOf("publish_log", std::array<const char *, 4>{"product_id", "success", "message", "created_at"}));
    return tables;
}

// Throws for a name that emptyTables does not create, because callers always pass the literal
// names listed there.
TableRows &table(std::vector<TableRows> &tables, const char *name)
{
    for (TableRows &t : tables) {
        if (qstrcmp(t.name, name) == 0) return t;
    }
    throw std::logic_error("no such table");
}

void readAll(sql::Session &session, std::vector<TableRows> &tables)
{
    for (TableRows &t : tables) {
        // Clearing makes a second run of the read work replace the rows instead of appending to
        // them.
        t.rows.clear();
        // Naming the columns, rather than selecting with *, makes column i of each result row line
        // up with columns[i].
        const auto rows = session.query("SELECT " + t.columns.join(", ") + " FROM " + t.name, {}, "reading the catalogue");
        while (rows->next()) {
            QVariantList row;
            row.reserve(t.columns.size());
            for (qsizetype i = 0; i < t.columns.size(); ++i) row << rows->column(int(i));
            t.rows << row;
        }
    }
}

// A null cell becomes an empty string here.
QStringList valuesOf(const TableRows &t, const char *column)
{
    QStringList values;
    for (const QVariantList &row : t.rows) values << t.at(row, column).toString();
    return values;
}

// Which of `values` the target's `column` of `tableName` holds, with `extra` (another column) of
// each.
QHash<QString, QString> held(sql::Session &session, const char *tableName, const char *column, const char *extra,
                             const QStringList &values)
{
    QHash<QString, QString> found;
    // selectByIds splits `values` into IN-lists no longer than the parameter limit, so a large
    // catalogue is checked in several queries. An empty list runs no query and finds nothing.
    catalogue_ops::selectByIds(session,
                               QByteArray("SELECT ") + column + ", " + extra + " FROM " + tableName + " WHERE " + column +
                                   " IN ",
                               "", values, "moving the catalogue", [&found](sql::Rows &row) {
                                   // Maps the matched column to `extra`; when the target holds a
                                   // value twice, the last row read wins.
                                   found.insert(row.column(0).toString(), row.column(1).toString());
                               });
    return found;
}

// Collisions are appended in this order: product ids, SKUs, store ids, job ids, then accounts.
// Matching accounts by email are not collisions; their emails go into keptEmails instead.
QList<MoveCollision> collisionsOf(sql::Session &session, std::vector<TableRows> &tables, QSet<QString> *keptEmails)
{
    QList<MoveCollision> collisions;
    const auto idsTaken = [&](const char *tableName, MoveCollision::Kind kind) {
        const QStringList ids = valuesOf(table(tables, tableName), "id");
        const QHash<QString, QString> taken = held(session, tableName, "id", "id", ids);
        for (const QString &id : ids) {
            if (taken.contains(id)) collisions << MoveCollision{kind, id, {}};
        }
    };
    idsTaken("products", MoveCollision::Kind::product);

    // A SKU names one product in a shared catalogue.
    const TableRows &products = table(tables, "products");
    QStringList skus;
    QSet<QString> seen;
    // Example: station SKUs "A", "B", " A", "A" are trimmed, so "A" repeats. That gives a single
    // {sku, "A", ""} entry and skus = ["A", "B"].
    for (const QVariantList &row : products.rows) {
        const QString sku = products.at(row, "sku").toString().trimmed();
        if (sku.isEmpty()) continue;
        if (seen.contains(sku)) {
            if (!collisions.contains(MoveCollision{MoveCollision::Kind::sku, sku, {}})) {
                collisions << MoveCollision{MoveCollision::Kind::sku, sku, {}};
            }
            continue;
        }
        seen.insert(sku);
        skus << sku;
    }
    // Only the first copy of each SKU is looked up, so a SKU both repeated on the station and held
    // by the target appears twice: once with an empty holder and once with the target product's
    // title.
    const QHash<QString, QString> skuHolders = held(session, "products", "sku", "title", skus);
    for (const QString &sku : std::as_const(skus)) {
        if (skuHolders.contains(sku)) collisions << MoveCollision{MoveCollision::Kind::sku, sku, skuHolders.value(sku)};
    }

    idsTaken("store_connections", MoveCollision::Kind::store);
    idsTaken("publish_jobs", MoveCollision::Kind::job);

    // An operator set up on several stations has one account there already: it stays.
    const TableRows &users = table(tables, "local_users");
    const QHash<QString, QString> emails = held(session, "local_users", "email", "id", valuesOf(users, "email"));
    const QHash<QString, QString> userIds = held(session, "local_users", "id", "email", valuesOf(users, "id"));
    // An email the target has wins over the id: that row is kept and skipped even if its id
    // differs. Only an id held under a different email refuses the move.
    for (const QVariantList &row : users.rows) {
        const QString email = users.at(row, "email").toString();
        const QString id = users.at(row, "id").toString();
        if (emails.contains(email)) {
            keptEmails->insert(email);
        } else if (userIds.contains(id)) {
            collisions << MoveCollision{MoveCollision::Kind::account, id, {}};
        }
    }
    return collisions;
}

void writeAll(sql::Session &session, const std::vector<TableRows> &tables, const QSet<QString> &keptEmails)
{
    for (const TableRows &t : tables) {
        QByteArray marks;
        // Builds one placeholder per column; four columns give "?, ?, ?, ?".
        for (qsizetype i = 0; i < t.columns.size(); ++i) marks += i ? ", ?" : "?";
        const QByteArray insert =
            QByteArray("INSERT INTO ") + t.name + " (" + t.columns.join(", ") + ") VALUES (" + marks + ")";
        const bool users = qstrcmp(t.name, "local_users") == 0;
        for (const QVariantList &row : t.rows) {
            // Skipping kept accounts avoids a duplicate-email insert against the target's UNIQUE
            // email column.
            if (users && keptEmails.contains(t.at(row, "email").toString())) continue;
            session.exec(insert, row, "moving the catalogue");
        }
    }
}

} // namespace

// Carries every collision found, so the caller can list them all at once.
MoveRefused::MoveRefused(QList<MoveCollision> collisions)
    : std::runtime_error("the shared catalogue already holds some of this station's products"),
      _collisions(std::move(collisions))
{
}

QCoro::Task<MoveReport> moveCatalogue(std::shared_ptr<Catalogue> from, std::shared_ptr<Catalogue> to)
{
    // Held through a shared pointer that both lambdas capture, so the rows read on `from` are
    // still alive when the write work runs on `to`.
    auto tables = std::make_shared<std::vector<TableRows>>(emptyTables());
    std::function<void(sql::Session &)> read = [tables](sql::Session &session) {
        // One read transaction: a consistent picture of the station's catalogue.
        sql::Transaction transaction(session, "reading the catalogue");
        readAll(session, *tables);
        transaction.commit();
    };
    co_await from->withSession(std::move(read), "reading the catalogue");

    auto report = std::make_shared<MoveReport>();
    std::function<void(sql::Session &)> write = [tables, report](sql::Session &session) {
        constexpr const char *doing = "moving the catalogue";
        sql::Transaction transaction(session, doing);
        QSet<QString> keptEmails;
        // The check runs inside the write transaction, before any insert, so the target is
        // examined in the same transaction that then writes to it.
        const QList<MoveCollision> collisions = collisionsOf(session, *tables, &keptEmails);
        // Thrown before writeAll, so no row has been inserted yet.
        if (!collisions.isEmpty()) throw MoveRefused(collisions);
        writeAll(session, *tables, keptEmails);
        // Every station reads everything again.
        catalogue_ops::announce(session, 'r', QString(), doing);
        transaction.commit();
        MoveReport done;
        done.products = int(table(*tables, "products").rows.size());
        done.media = int(table(*tables, "media").rows.size());
        done.stores = int(table(*tables, "store_connections").rows.size());
        // Example: 3 account rows with 1 kept email gives 2 accounts written.
        done.accounts = int(table(*tables, "local_users").rows.size() - keptEmails.size());
        done.listings = int(table(*tables, "product_listings").rows.size());
        done.jobs = int(table(*tables, "publish_jobs").rows.size());
        done.logLines = int(table(*tables, "publish_log").rows.size());
        done.accountsKept = QStringList(keptEmails.cbegin(), keptEmails.cend());
        // Sorted because a QSet has no stable order.
        done.accountsKept.sort();
        *report = done;
    };
    co_await to->withSession(std::move(write), "moving the catalogue");
    co_return *report;
}

} // namespace qm
