#pragma once

// The catalogue's view of a database connection, shared by the SQLite file and the PostgreSQL
// server: statements with "?" placeholders and QVariant values, rows read by column name, and
// transactions. A session is used by one thread at a time and calls block; the PostgreSQL one is
// only ever driven from its own worker thread.

#include <QByteArray>
#include <QList>
#include <QVariant>

#include <memory>

namespace qm::sql {

enum class Dialect { sqlite, postgres };

// The rows of one statement. Values come back as qint64 (integers), double, QString, QByteArray
// (binary) or a null QVariant (NULL).
class Rows {
public:
    virtual ~Rows() = default;
    // Moves to the next row; false once there is none.
    virtual bool next() = 0;
    virtual QVariant column(int index) = 0;
    // The current row's value of a named column; null for a column the statement does not have.
    virtual QVariant value(const char *name) = 0;
    QVariant operator()(const char *name) { return value(name); }
};

class Session {
public:
    virtual ~Session() = default;
    virtual Dialect dialect() const = 0;
    // Runs `sql`, binding `args` to its "?" marks in order. `doing` names the operation in the
    // DatabaseError thrown on failure.
    virtual std::unique_ptr<Rows> query(const QByteArray &sql, const QVariantList &args, const char *doing) = 0;
    // Runs a statement that returns no rows; the number of rows it changed.
    virtual qint64 exec(const QByteArray &sql, const QVariantList &args, const char *doing) = 0;
    // A write transaction: SQLite takes the file's write lock at once (BEGIN IMMEDIATE).
    virtual void begin(const char *doing) = 0;
    virtual void commit(const char *doing) = 0;
    // Never throws; nothing happens outside a transaction.
    virtual void rollback() = 0;
    // The most "?" marks one statement may carry.
    virtual int maxParameters() const = 0;
};

// begin() ... commit(); leaving the scope without commit() rolls back.
class Transaction {
public:
    Transaction(Session &session, const char *doing) : _session(session), _doing(doing) { _session.begin(_doing); }
    ~Transaction()
    {
        if (!_done) _session.rollback();
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit()
    {
        _session.commit(_doing);
        _done = true;
    }

private:
    Session &_session;
    const char *_doing;
    bool _done = false;
};

} // namespace qm::sql
