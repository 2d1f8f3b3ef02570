#pragma once

#include "data/sql_session.h"

#include <memory>

struct sqlite3;

namespace qm {

class StatementCache;

// The catalogue's connection to its SQLite file. Statements of fixed text are prepared once and
// kept; failures are thrown with SQLite's extended result code.
class SqliteSession final : public sql::Session {
public:
    // Takes over `db` and closes it when destroyed.
    explicit SqliteSession(sqlite3 *db);
    ~SqliteSession() override;
    SqliteSession(const SqliteSession &) = delete;
    SqliteSession &operator=(const SqliteSession &) = delete;

    sqlite3 *handle() const { return _db; }

    sql::Dialect dialect() const override { return sql::Dialect::sqlite; }
    std::unique_ptr<sql::Rows> query(const QByteArray &sql, const QVariantList &args, const char *doing) override;
    qint64 exec(const QByteArray &sql, const QVariantList &args, const char *doing) override;
    void begin(const char *doing) override;
    void commit(const char *doing) override;
    void rollback() override;
    int maxParameters() const override;

private:
    sqlite3 *_db;
    std::unique_ptr<StatementCache> _statements;
};

} // namespace qm
