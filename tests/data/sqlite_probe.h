#pragma once

#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <stdexcept>

// A bare SQLite connection for tests: builds files the way older versions of the program left
// them, and looks at what the catalogue wrote without going through it.
class SqliteProbe {
public:
    explicit SqliteProbe(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(_db));
        }
    }
    explicit SqliteProbe(sqlite3 *borrowed) : _db(borrowed), _owned(false) {}
    ~SqliteProbe()
    {
        if (_owned) sqlite3_close_v2(_db);
    }
    SqliteProbe(const SqliteProbe &) = delete;
    SqliteProbe &operator=(const SqliteProbe &) = delete;

    sqlite3 *handle() const { return _db; }

    void exec(const char *sql) const
    {
        char *error = nullptr;
        if (sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }

    // One column of every row, as text ("" for NULL).
    QStringList column(const char *sql, int index = 0) const
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(_db));
        }
        QStringList values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            values << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, index)));
        }
        sqlite3_finalize(statement);
        return values;
    }

    int userVersion() const { return column("PRAGMA user_version").value(0).toInt(); }

    // Tables in the order they were created, without SQLite's own.
    QStringList tables() const
    {
        return column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    }

    // Indexes made by a CREATE INDEX statement (not those implied by keys), by name.
    QStringList indexes() const
    {
        return column("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
    }

    QStringList columnsOf(const QString &table) const
    {
        return column(QStringLiteral("PRAGMA table_info(%1)").arg(table).toUtf8().constData(), 1);
    }

    // Every schema entry with its SQL, to see whether anything changed.
    QStringList schema() const
    {
        return column("SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_master ORDER BY rowid");
    }

private:
    sqlite3 *_db = nullptr;
    bool _owned = true;
};
