#pragma once

// What the catalogue's operations share inside the data layer: running a piece of work on the
// back end and getting its result back, statement builders that both SQL dialects accept, and the
// steps that several operations take inside one transaction.

#include "data/catalogue.h"
#include "data/record_fields.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

namespace qm::catalogue_ops {

// Runs `work` on the back end and hands back its result. The result lives in shared memory, so a
// caller that stopped waiting is never written to.
template <class F, class R = std::invoke_result_t<F &, sql::Session &>>
QCoro::Task<R> call(std::shared_ptr<CatalogueBackend> backend, const char *doing, F work)
{
    if constexpr (std::is_void_v<R>) {
        std::function<void(sql::Session &)> job = std::move(work);
        co_await backend->run(std::move(job), doing);
    } else {
        auto out = std::make_shared<std::optional<R>>();
        std::function<void(sql::Session &)> job = [out, work = std::move(work)](sql::Session &session) mutable {
            out->emplace(work(session));
        };
        co_await backend->run(std::move(job), doing);
        R result = std::move(**out);
        co_return result;
    }
}

// The time rows are stamped with, in milliseconds since the epoch.
inline qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The time leases are measured in: the server's clock on a shared catalogue, so that stations
// whose clocks differ never take each other's jobs early; this machine's on a file.
inline qint64 leaseClockMs(sql::Session &session, const char *doing)
{
    if (session.dialect() != sql::Dialect::postgres) return nowMs();
    const auto rows = session.query("SELECT (extract(epoch FROM clock_timestamp()) * 1000)::bigint", {}, doing);
    return rows->next() ? rows->column(0).toLongLong() : nowMs();
}

// "INSERT INTO table (columns) VALUES (?, ...)".
template <std::size_t N>
QByteArray insertSql(const char *table, const std::array<const char *, N> &columns)
{
    QByteArray sql = QByteArray("INSERT INTO ") + table + " (";
    QByteArray marks;
    for (std::size_t i = 0; i < N; ++i) {
        if (i) {
            sql += ", ";
            marks += ", ";
        }
        sql += columns[i];
        marks += '?';
    }
    return sql + ") VALUES (" + marks + ")";
}

// An insert that replaces the row with the same `key` (a column list such as "id").
template <std::size_t N>
QByteArray upsertSql(const char *table, const std::array<const char *, N> &columns, const char *key)
{
    QByteArray sql = insertSql(table, columns) + " ON CONFLICT (" + key + ") DO UPDATE SET ";
    bool first = true;
    for (const char *column : columns) {
        if (QByteArray(key).split(',').contains(QByteArray(column).trimmed())) continue;
        if (!first) sql += ", ";
        first = false;
        sql += QByteArray(column) + " = excluded." + column;
    }
    return sql;
}

template <std::size_t N>
QVariantList argsOf(const QVariantMap &map, const std::array<const char *, N> &columns)
{
    QVariantList args;
    args.reserve(qsizetype(N));
    for (const char *column : columns) args << map.value(QLatin1String(column));
    return args;
}

// The first row of a query read with `read`, if there is one.
template <class Read, class T = std::invoke_result_t<Read &, sql::Rows &>>
std::optional<T> firstRow(sql::Session &session, const QByteArray &sql, const QVariantList &args, const char *doing,
                          Read read)
{
    const auto rows = session.query(sql, args, doing);
    if (!rows->next()) return std::nullopt;
    return read(*rows);
}

// Every row of a query read with `read`, in order.
template <class Read, class T = std::invoke_result_t<Read &, sql::Rows &>>
QList<T> allRows(sql::Session &session, const QByteArray &sql, const QVariantList &args, const char *doing, Read read)
{
    const auto rows = session.query(sql, args, doing);
    QList<T> all;
    while (rows->next()) all.append(read(*rows));
    return all;
}

// Runs `head` + "(?, ...)" + `tail` (a SELECT ending in an IN-list) for parts of `ids` no longer
// than the session's parameter limit, and hands each row to `read`.
template <class Read>
void selectByIds(sql::Session &session, const QByteArray &head, const QByteArray &tail, const QStringList &ids,
                 const char *doing, Read read)
{
    const int chunk = std::max(1, std::min(session.maxParameters(), 4096));
    for (qsizetype start = 0; start < ids.size(); start += chunk) {
        const qsizetype count = std::min<qsizetype>(chunk, ids.size() - start);
        QByteArray marks(count * 2 - 1, ',');
        for (qsizetype i = 0; i < count; ++i) marks[i * 2] = '?';
        QVariantList args;
        args.reserve(count);
        for (qsizetype i = 0; i < count; ++i) args << ids[start + i];
        const auto rows = session.query(head + "(" + marks + ")" + tail, args, doing);
        while (rows->next()) read(*rows);
    }
}

// The rows of `table` for `ids` read with `read`, grouped by their product; products without rows
// have no entry.
template <class Read, class T = std::invoke_result_t<Read &, sql::Rows &>>
std::map<QString, QList<T>> groupedByProduct(sql::Session &session, const char *table, const char *order,
                                             const QStringList &ids, const char *doing, Read read)
{
    std::map<QString, QList<T>> grouped;
    selectByIds(session, QByteArray("SELECT * FROM ") + table + " WHERE product_id IN ", QByteArray(" ORDER BY ") + order,
                ids, doing, [&grouped, &read](sql::Rows &row) {
                    T item = read(row);
                    grouped[item.productId].append(std::move(item));
                });
    return grouped;
}

// The channel a shared catalogue announces its changes on.
inline constexpr const char *kAnnounceChannel = "quillmar_catalogue";

// Tells the other stations, once the transaction commits, that a product ('p') or the publish jobs
// of a product ('j') changed, or everything ('r'; see CatalogueEvents). Nothing to do on a file.
inline void announce(sql::Session &session, char topic, const QString &productId, const char *doing)
{
    if (session.dialect() != sql::Dialect::postgres) return;
    session.exec(QByteArray("SELECT pg_notify('") + kAnnounceChannel + "', ?)",
                 {QString(QLatin1Char(topic)) + QLatin1Char(':') + productId}, doing);
}

// Steps taken inside a transaction the caller holds.

// The product's media rows become exactly `media`.
void writeMediaSet(sql::Session &session, const QString &productId, const QList<LocalMedia> &media, const char *doing);
// Writes the product row (insert or replace) and returns the SKU stored: for a copy of `copyOf`
// whose SKU another product took meanwhile, the next free suffix (see saveProductWithMedia).
QString writeProduct(sql::Session &session, LocalProduct product, const char *doing,
                     const std::optional<QString> &copyOf = std::nullopt);
// The jobs of queuePublishJobs.
QList<PublishJob> writeJobs(sql::Session &session, const QList<PublishJob> &jobs, const char *doing);

} // namespace qm::catalogue_ops
