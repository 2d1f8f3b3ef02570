#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace qm {

// A catalogue failure: opening, a statement, a constraint. `code` is an SQLite extended result
// code for either back end, so callers tell failures apart one way (SQLITE_CONSTRAINT for a
// constraint, SQLITE_CANTOPEN for a catalogue that cannot be opened, ...); a PostgreSQL failure
// also carries the server's SQLSTATE.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, const std::string &message, std::string sqlState = {})
        : std::runtime_error(message), _code(code), _sqlState(std::move(sqlState))
    {
    }
    int code() const { return _code; }
    // Five characters from PostgreSQL ("23505"); empty from SQLite.
    const std::string &sqlState() const { return _sqlState; }

private:
    int _code;
    std::string _sqlState;
};

// A catalogue written by a newer version of the program: refused and left as it is, since this
// version would drop what it does not know. The code is SQLITE_CANTOPEN.
class NewerCatalogueError : public DatabaseError {
public:
    NewerCatalogueError(int version, const std::string &message);
    int version() const { return _version; }

private:
    int _version;
};

// A search text longer than SQLite's LIKE pattern limit (in UTF-8 bytes). The code is SQLITE_TOOBIG.
class SearchTooLongError : public DatabaseError {
public:
    explicit SearchTooLongError(int limitBytes);
    int limitBytes() const { return _limit; }

private:
    int _limit;
};

} // namespace qm
