/*
 * Adapts the catalogue's session interface to one SQLite connection. Each query or exec wraps a
 * sqlite::Query that takes its prepared statement from this session's StatementCache and hands it
 * back when the Query ends, so the cache must outlive every Rows returned. Transactions are plain
 * BEGIN IMMEDIATE, COMMIT and ROLLBACK statements on the same handle.
 */
#include "data/sqlite_session.h"

#include "data/sqlite_query.h"

namespace qm {

namespace {

// Owns its Query, so the statement stays out of the cache until this object is destroyed; a second
// query of the same text meanwhile prepares its own.
class SqliteRows final : public sql::Rows {
public:
    SqliteRows(sqlite3 *db, StatementCache *cache, const QByteArray &sql, const QVariantList &args, const char *doing)
        : _query(db, cache, sql, doing)
    {
        // Arguments bind to the "?" marks in list order.
        for (const QVariant &arg : args) _query.bind(arg);
    }

    bool next() override { return _query.next(); }
    QVariant column(int index) override { return _query.column(index); }
    QVariant value(const char *name) override { return _query(name); }

private:
    sqlite::Query _query;
};

} // namespace

SqliteSession::SqliteSession(sqlite3 *db) : _db(db), _statements(std::make_unique<StatementCache>()) {}

SqliteSession::~SqliteSession()
{
    // The cached statements are finalized before the handle is closed, so close_v2 can release the
    // connection at once.
    _statements.reset();
    sqlite3_close_v2(_db);
}

std::unique_ptr<sql::Rows> SqliteSession::query(const QByteArray &sql, const QVariantList &args, const char *doing)
{
    return std::make_unique<SqliteRows>(_db, _statements.get(), sql, args, doing);
}

qint64 SqliteSession::exec(const QByteArray &sql, const QVariantList &args, const char *doing)
{
    sqlite::Query query(_db, _statements.get(), sql, doing);
    for (const QVariant &arg : args) query.bind(arg);
    query.run();
    // The count of rows changed by the latest INSERT, UPDATE or DELETE on this connection.
    return sqlite3_changes64(_db);
}

void SqliteSession::begin(const char *doing)
{
    sqlite::execPlain(_db, "BEGIN IMMEDIATE", doing);
}

void SqliteSession::commit(const char *doing)
{
    sqlite::execPlain(_db, "COMMIT", doing);
}

void SqliteSession::rollback()
{
    // A failed statement may already have ended the transaction.
    if (!sqlite3_get_autocommit(_db)) sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

int SqliteSession::maxParameters() const
{
    // Passing -1 reads the limit without changing it; the result is never below 1.
    return std::max(1, sqlite3_limit(_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
}

} // namespace qm
