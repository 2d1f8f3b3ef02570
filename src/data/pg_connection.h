#pragma once

// What the PostgreSQL session, worker and listener share: the limits of a connection, connecting
// through libpq, turning a server failure into a DatabaseError, and cancelling a statement from
// another thread. libpq itself stays inside src/data.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace qm {

// `url` with its password (user info or a password parameter) replaced, to be shown or logged.
QString redactedUrl(const QString &url);

namespace pg {

// A server address split for keeping: the address without a password, and the password that was
// written in it (empty when none was).
struct AddressParts {
    QString url;
    QString password;
};

// Takes the password out of `url` (the user info or password parameter of a postgresql:// URI, or
// the password key of key=value text, decoded as libpq decodes it); every other setting stays as
// written.
AddressParts splitPassword(const QString &url);

// Why libpq cannot use `url`, an address without its password, as a server address; empty when it
// can. A password libpq still finds in it is a problem too, so none is ever kept in clear.
QString addressProblem(const QString &url);

} // namespace pg

namespace pg {

// Every wait on the server is finite.
struct Limits {
    // Making the connection, TLS and authentication included.
    std::chrono::seconds connect{10};
    // One statement on the server; it is cancelled there past this.
    std::chrono::milliseconds statement{30000};
    // Data sent and not acknowledged this long, or a silent peer (keepalives), ends the connection.
    std::chrono::milliseconds tcpUser{20000};
};

struct ConnectionDeleter {
    void operator()(pg_conn *conn) const;
};
using Connection = std::unique_ptr<pg_conn, ConnectionDeleter>;

// Connects to `url` (a postgresql:// URI or key=value text, whose own settings such as sslmode,
// host, port, dbname and user are honoured) with `password`, which overrides one in the URL when
// not empty. Throws DatabaseError: SQLITE_AUTH when the server refuses the credentials,
// SQLITE_CANTOPEN for anything else (no server, unknown database, time-out).
Connection connect(const QString &url, const QString &password, const Limits &limits);

// The SQLite code for a failure with `sqlState` (empty when the server gave none).
int sqliteCode(const QByteArray &sqlState, bool connecting);

// Throws the failure of a statement on `conn` (`result` may be null) as a DatabaseError named by
// `doing`; text equal to `password` is never part of its message.
[[noreturn]] void throwFailure(pg_conn *conn, const pg_result *result, const char *doing, const QString &password);

// Asks the server to cancel what a connection is running; usable from any thread while the
// connection's own thread waits for its statement.
class Canceller {
public:
    explicit Canceller(pg_conn *conn);
    ~Canceller();
    Canceller(const Canceller &) = delete;
    Canceller &operator=(const Canceller &) = delete;
    // Blocks until the server has the request (a new short connection to it).
    bool cancel() const;

private:
    pg_cancel *_cancel;
};

} // namespace pg
} // namespace qm
