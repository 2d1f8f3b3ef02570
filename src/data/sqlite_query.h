#pragma once

// Thin helpers over the SQLite C API for the catalogue file: a statement cache, one execution of a
// statement with bound parameters, and a transaction that rolls back unless committed.

#include "data/catalogue_errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// Idle prepared statements by SQL text. A statement in use is taken out, so a nested call of the
// same query prepares its own.
class StatementCache {
public:
    ~StatementCache()
    {
        for (sqlite3_stmt *s : std::as_const(_idle)) sqlite3_finalize(s);
    }

    sqlite3_stmt *take(const QByteArray &sql) { return _idle.take(sql); }

    // Returns a statement after use; a second copy of the same query is not kept.
    void giveBack(const QByteArray &sql, sqlite3_stmt *statement)
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (_idle.contains(sql) || _idle.size() >= kMaxIdle) {
            sqlite3_finalize(statement);
            return;
        }
        _idle.insert(sql, statement);
    }

private:
    static constexpr int kMaxIdle = 64;
    QHash<QByteArray, sqlite3_stmt *> _idle;
};

namespace sqlite {

// `doing` names the operation in the message; opening names the file instead.
[[noreturn]] inline void throwLast(sqlite3 *db, const char *doing)
{
    const std::string message = sqlite3_errmsg(db);
    throw DatabaseError(sqlite3_extended_errcode(db), doing ? std::string(doing) + ": " + message : message);
}

// One execution of a statement: binds, steps, reads columns by name, and hands the statement
// back to the cache (or finalizes it) when done.
class Query {
public:
    Query(sqlite3 *db, StatementCache *cache, QByteArray sql, const char *doing)
        : _db(db), _cache(cache), _sql(std::move(sql)), _doing(doing)
    {
        if (_cache) _statement = _cache->take(_sql);
        if (!_statement) {
            const unsigned flags = _cache ? SQLITE_PREPARE_PERSISTENT : 0;
            if (sqlite3_prepare_v3(_db, _sql.constData(), int(_sql.size()), flags, &_statement, nullptr) != SQLITE_OK) {
                sqlite3_finalize(_statement);
                throwLast(_db, _doing);
            }
        }
    }

    ~Query()
    {
        if (_cache) {
            _cache->giveBack(_sql, _statement);
        } else {
            sqlite3_finalize(_statement);
        }
    }

    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    Query &bind(const QString &value)
    {
        const QByteArray utf8 = value.toUtf8();
        check(sqlite3_bind_text(_statement, ++_bound, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }

    Query &bind(qint64 value)
    {
        check(sqlite3_bind_int64(_statement, ++_bound, value));
        return *this;
    }

    Query &bind(const QVariant &value)
    {
        switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            check(sqlite3_bind_null(_statement, ++_bound));
            return *this;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return bind(value.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            check(sqlite3_bind_double(_statement, ++_bound, value.toDouble()));
            return *this;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            check(sqlite3_bind_blob(_statement, ++_bound, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT));
            return *this;
        }
        default:
            if (value.isNull()) {
                check(sqlite3_bind_null(_statement, ++_bound));
                return *this;
            }
            return bind(value.toString());
        }
    }

    // True while there is a row to read.
    bool next()
    {
        const int rc = sqlite3_step(_statement);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throwLast(_db, _doing);
    }

    void run()
    {
        while (next()) {
        }
    }

    QVariant column(int i) const
    {
        switch (sqlite3_column_type(_statement, i)) {
        case SQLITE_INTEGER:
            return QVariant(qint64(sqlite3_column_int64(_statement, i)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(_statement, i));
        case SQLITE_TEXT:
            return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(_statement, i)),
                                              sqlite3_column_bytes(_statement, i)));
        case SQLITE_BLOB:
            return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(_statement, i)),
                                       sqlite3_column_bytes(_statement, i)));
        default:
            return {};
        }
    }

    // The current row's value of a named column; NULL for a column the row does not have.
    QVariant operator()(const char *name)
    {
        const int i = indexOf(name);
        return i < 0 ? QVariant() : column(i);
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK) throwLast(_db, _doing);
    }

    // Columns are asked for mostly in table order, so the search starts after the last match.
    int indexOf(const char *name)
    {
        if (_names.empty()) {
            const int n = sqlite3_column_count(_statement);
            for (int i = 0; i < n; ++i) _names.push_back(sqlite3_column_name(_statement, i));
        }
        const int n = int(_names.size());
        for (int k = 0; k < n; ++k) {
            int i = _hint + k;
            if (i >= n) i -= n;
            if (std::strcmp(_names[i], name) == 0) {
                _hint = i + 1 == n ? 0 : i + 1;
                return i;
            }
        }
        return -1;
    }

    sqlite3 *_db;
    StatementCache *_cache;
    QByteArray _sql;
    const char *_doing;
    sqlite3_stmt *_statement = nullptr;
    int _bound = 0;
    std::vector<const char *> _names;
    int _hint = 0;
};

inline void execPlain(sqlite3 *db, const char *sql, const char *doing)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throwLast(db, doing);
}

// BEGIN IMMEDIATE ... COMMIT; leaving the scope without commit() rolls back.
class Transaction {
public:
    Transaction(sqlite3 *db, const char *doing) : _db(db), _doing(doing) { execPlain(_db, "BEGIN IMMEDIATE", _doing); }

    ~Transaction()
    {
        // A failed statement may already have ended the transaction.
        if (!sqlite3_get_autocommit(_db)) sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void commit() { execPlain(_db, "COMMIT", _doing); }

private:
    sqlite3 *_db;
    const char *_doing;
};

} // namespace sqlite
} // namespace qm
