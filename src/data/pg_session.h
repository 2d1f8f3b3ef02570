#pragma once

// The catalogue's connection to a shared PostgreSQL server (libpq). Blocking: it is driven from
// the catalogue's worker thread (PgWorker), never from the interface thread.

#include "data/pg_connection.h"
#include "data/sql_session.h"

#include <QHash>
#include <QString>

#include <memory>

namespace qm {

class PgSession : public sql::Session {
public:
    using Limits = pg::Limits;

    // Throws DatabaseError (SQLITE_AUTH, SQLITE_CANTOPEN) when the server cannot be reached or
    // refuses; see pg::connect for `url` and `password`.
    static std::unique_ptr<PgSession> connect(const QString &url, const QString &password, Limits limits = {});
    ~PgSession() override;

    sql::Dialect dialect() const override { return sql::Dialect::postgres; }
    // "?" marks become $1..$n outside literals, quoted identifiers and comments; "?NNN" is
    // refused. Integers and bools go as bigint, doubles as double precision, QByteArray as bytea
    // and text untyped, so the server reads it as the column's type.
    std::unique_ptr<sql::Rows> query(const QByteArray &sql, const QVariantList &args, const char *doing) override;
    qint64 exec(const QByteArray &sql, const QVariantList &args, const char *doing) override;
    // READ COMMITTED.
    void begin(const char *doing) override;
    void commit(const char *doing) override;
    void rollback() override;
    int maxParameters() const override { return 65535; }

    // Whether the connection is known dead (seen without a round trip: a backend ended by the
    // server has said so on the socket).
    bool broken();
    // A new connection in place of this one; throws as connect() does.
    void reset();
    // Cancels this connection's running statement from another thread (see pg::Canceller).
    std::shared_ptr<const pg::Canceller> canceller() const { return _canceller; }

private:
    PgSession(QString url, QString password, Limits limits, pg::Connection conn);
    struct Result;
    // Runs one statement; the result succeeded (rows or a command) or this threw.
    std::unique_ptr<Result> run(const QByteArray &sql, const QVariantList &args, const char *doing);
    QByteArray prepared(const QByteArray &key, const QByteArray &text, const QList<unsigned> &types, const char *doing);
    void forgetPrepared();

    QString _url;
    QString _password;
    Limits _limits;
    pg::Connection _conn;
    std::shared_ptr<const pg::Canceller> _canceller;
    struct Statement {
        QByteArray name;
        quint64 lastUse = 0;
    };
    // Prepared statements by SQL text and parameter types, per connection.
    QHash<QByteArray, Statement> _statements;
    quint64 _uses = 0;
    int _named = 0;
};

} // namespace qm
