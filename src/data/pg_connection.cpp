#include "data/pg_connection.h"

#include "data/catalogue_errors.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qm {

QString redactedUrl(const QString &url)
{
    static const QRegularExpression uriPrefix(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    // user:password@ up to the last "@" of the authority.
    static const QRegularExpression uriPassword(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://[^:/?#@]*:)[^/?#]*@"));
    static const QRegularExpression uriParameter(QStringLiteral("([?&]password=)[^&#]*"),
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression keyValue(QStringLiteral("(\\bpassword\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'?|\\S*)"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString shown = url;
    if (uriPrefix.match(shown).hasMatch()) {
        shown.replace(uriPassword, QStringLiteral("\\1***@"));
        shown.replace(uriParameter, QStringLiteral("\\1***"));
    } else {
        shown.replace(keyValue, QStringLiteral("\\1***"));
    }
    return shown;
}

namespace pg {

namespace {

Q_LOGGING_CATEGORY(lcPg, "quillmar.catalogue.pg")

void logNotice(void *, const char *message)
{
    qCDebug(lcPg).noquote() << QString::fromUtf8(message).trimmed();
}

QString scrubbed(QString text, const QString &password)
{
    if (!password.isEmpty()) text.replace(password, QStringLiteral("***"));
    return text;
}

// The password written in `url`, if libpq can read one there.
QString passwordIn(const QString &url)
{
    PQconninfoOption *options = PQconninfoParse(url.toUtf8().constData(), nullptr);
    QString found;
    for (PQconninfoOption *o = options; o && o->keyword; ++o) {
        if (qstrcmp(o->keyword, "password") == 0 && o->val) found = QString::fromUtf8(o->val);
    }
    PQconninfoFree(options);
    return found;
}

[[noreturn]] void throwConnectFailure(const QString &url, const QString &password, QString why,
                                      const QByteArray &sqlState, int code = 0)
{
    // libpq may quote the URL, or a part of it, when it cannot read it.
    why.replace(url, redactedUrl(url));
    const QString message = QStringLiteral("connecting to %1: %2")
                                .arg(redactedUrl(url), scrubbed(scrubbed(why, password), passwordIn(url)));
    throw DatabaseError(code ? code : sqliteCode(sqlState, true), message.toStdString(), sqlState.toStdString());
}

// A verbose libpq connection failure ("... failed: FATAL:  28P01: password authentication failed
// ...\nLOCATION: ...") as its SQLSTATE and a message without the code and source locations.
// Severity words may be translated; the code never is.
std::pair<QByteArray, QString> splitConnectFailure(const QString &verbose)
{
    // "<severity>:  <code>: "; a code has a digit, unlike a severity of five capitals (FATAL).
    static const QRegularExpression code(QStringLiteral(":\\s+((?=[A-Z]*[0-9])[0-9A-Z]{5}):\\s"));
    QByteArray sqlState;
    QStringList lines;
    for (QString line : verbose.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.trimmed().startsWith(QLatin1String("LOCATION:"))) continue;
        const QRegularExpressionMatch found = code.match(line);
        if (found.hasMatch()) {
            if (sqlState.isEmpty()) sqlState = found.captured(1).toLatin1();
            line.remove(found.capturedStart(1), found.capturedLength(1) + 1);
        }
        lines << line.simplified();
    }
    return {sqlState, lines.join(QStringLiteral("; "))};
}

} // namespace

void ConnectionDeleter::operator()(pg_conn *conn) const
{
    PQfinish(conn);
}

Connection connect(const QString &url, const QString &password, const Limits &limits)
{
    const QByteArray dbname = url.toUtf8();
    const QByteArray seconds = QByteArray::number(qMax<qint64>(2, limits.connect.count()));
    const QByteArray tcpUser = QByteArray::number(qMax<qint64>(1, limits.tcpUser.count()));
    const QByteArray secret = password.toUtf8();
    // Entries before dbname yield to the URL's own; those after it win over the URL, so the time
    // limits stay finite and a password handed in replaces one written in the URL.
    std::vector<const char *> keys{"application_name", "dbname", "connect_timeout", "keepalives", "keepalives_idle",
                                   "keepalives_interval", "keepalives_count", "tcp_user_timeout", "client_encoding"};
    std::vector<const char *> values{"quillmar", dbname.constData(), seconds.constData(), "1", "10", "5", "3",
                                     tcpUser.constData(), "UTF8"};
    if (!secret.isEmpty()) {
        keys.push_back("password");
        values.push_back(secret.constData());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    Connection conn(PQconnectStartParams(keys.data(), values.data(), 1));
    if (!conn) throwConnectFailure(url, password, QStringLiteral("out of memory"), {});
    // Verbose failures carry the server's SQLSTATE, which tells refused credentials apart.
    PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
    // libpq applies connect_timeout only when it waits itself; here the wait is ours.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds.toInt());
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (PQstatus(conn.get()) != CONNECTION_BAD && state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throwConnectFailure(url, password, QStringLiteral("the server did not answer within %1 s").arg(seconds),
                                {});
        }
        pollfd watched{PQsocket(conn.get()), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&watched, 1, int(left.count()));
        if (ready < 0 && errno != EINTR) {
            throwConnectFailure(url, password, QString::fromLocal8Bit(strerror(errno)), {});
        }
        if (ready > 0) state = PQconnectPoll(conn.get());
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        const auto [sqlState, why] = splitConnectFailure(QString::fromUtf8(PQerrorMessage(conn.get())));
        // The server asked for a password and none was given: refused credentials too.
        throwConnectFailure(url, password, why, sqlState, PQconnectionNeedsPassword(conn.get()) ? SQLITE_AUTH : 0);
    }
    PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
    // Warnings and the farewell of a backend ended by the server go to the log, not to stderr.
    PQsetNoticeProcessor(conn.get(), logNotice, nullptr);

    // Floats in their shortest exact form, bytea as hex whatever the server's defaults are.
    const QByteArray setup = "SET statement_timeout = " + QByteArray::number(qint64(limits.statement.count())) +
                             "; SET extra_float_digits = 3; SET bytea_output = 'hex'";
    PGresult *result = PQexec(conn.get(), setup.constData());
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) {
        const QByteArray sqlState = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        const QString why = QString::fromUtf8(PQerrorMessage(conn.get())).trimmed();
        PQclear(result);
        throwConnectFailure(url, password, why, sqlState);
    }
    PQclear(result);
    return conn;
}

int sqliteCode(const QByteArray &sqlState, bool connecting)
{
    if (sqlState.startsWith("23")) {
        if (sqlState == "23505") return SQLITE_CONSTRAINT_UNIQUE;
        if (sqlState == "23502") return SQLITE_CONSTRAINT_NOTNULL;
        if (sqlState == "23503") return SQLITE_CONSTRAINT_FOREIGNKEY;
        if (sqlState == "23514") return SQLITE_CONSTRAINT_CHECK;
        return SQLITE_CONSTRAINT;
    }
    if (sqlState == "40001" || sqlState == "40P01") return SQLITE_BUSY;
    if (sqlState == "57014") return SQLITE_INTERRUPT;
    if (sqlState == "53100") return SQLITE_FULL;
    if (sqlState.startsWith("28")) return SQLITE_AUTH;
    if (sqlState == "22001") return SQLITE_TOOBIG;
    // Lost or refused connections: class 08, an unknown database, the server shutting down or
    // ending this backend (57P01..57P03), too many connections.
    if (sqlState.isEmpty() || sqlState.startsWith("08") || sqlState == "3D000" || sqlState.startsWith("57P") ||
        sqlState == "53300") {
        return connecting ? SQLITE_CANTOPEN : (sqlState.isEmpty() ? SQLITE_ERROR : SQLITE_IOERR);
    }
    return connecting ? SQLITE_CANTOPEN : SQLITE_ERROR;
}

void throwFailure(pg_conn *conn, const pg_result *result, const char *doing, const QString &password)
{
    QByteArray sqlState = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    QString why = result ? QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) : QString();
    if (why.isEmpty()) why = QString::fromUtf8(PQerrorMessage(conn)).simplified();
    int code = sqliteCode(sqlState, false);
    if (PQstatus(conn) == CONNECTION_BAD) {
        // Whatever the server said last, the connection is gone.
        code = SQLITE_IOERR;
        if (sqlState.isEmpty()) sqlState = "08006";
    }
    const QString message = QString::fromUtf8(doing ? doing : "catalogue statement") + QStringLiteral(": ") + why;
    throw DatabaseError(code, scrubbed(message, password).toStdString(), sqlState.toStdString());
}

Canceller::Canceller(pg_conn *conn) : _cancel(PQgetCancel(conn)) {}

Canceller::~Canceller()
{
    if (_cancel) PQfreeCancel(_cancel);
}

bool Canceller::cancel() const
{
    char error[256];
    return _cancel && PQcancel(_cancel, error, sizeof error) == 1;
}

namespace {

QString percentDecoded(const QString &text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

AddressParts splitUriPassword(const QString &url, int start)
{
    AddressParts parts{url, {}};
    // libpq reads user info up to the first "@" met before a "/".
    int at = -1;
    for (int i = start; i < url.size() && url.at(i) != QLatin1Char('/'); ++i) {
        if (url.at(i) == QLatin1Char('@')) {
            at = i;
            break;
        }
    }
    int hostStart = start;
    if (at >= 0) {
        const QString info = url.mid(start, at - start);
        const int colon = info.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            parts.password = percentDecoded(info.mid(colon + 1));
            const QString user = info.left(colon);
            parts.url = url.left(start) + (user.isEmpty() ? QString() : user + QLatin1Char('@')) + url.mid(at + 1);
            hostStart = start + (user.isEmpty() ? 0 : int(user.size()) + 1);
        } else {
            hostStart = at + 1;
        }
    }
    const int query = parts.url.indexOf(QLatin1Char('?'), hostStart);
    if (query < 0) return parts;
    QStringList kept;
    bool removed = false;
    for (const QString &parameter : parts.url.mid(query + 1).split(QLatin1Char('&'))) {
        const int equals = parameter.indexOf(QLatin1Char('='));
        if (equals > 0 && percentDecoded(parameter.left(equals)) == QLatin1String("password")) {
            // A later parameter wins over the user info and an earlier one, as in libpq.
            parts.password = percentDecoded(parameter.mid(equals + 1));
            removed = true;
        } else {
            kept << parameter;
        }
    }
    if (removed) parts.url = parts.url.left(query) + (kept.isEmpty() ? QString() : QLatin1Char('?') + kept.join(QLatin1Char('&')));
    return parts;
}

// Key=value text read the way libpq reads it: names, "=", values bare or in single quotes with
// backslash escapes. Text it cannot read is left whole for addressProblem to name.
AddressParts splitKeyValuePassword(const QString &text)
{
    AddressParts parts{text, {}};
    QStringList kept;
    bool removed = false;
    int i = 0;
    const int n = int(text.size());
    const auto space = [&text](int at) { return text.at(at).isSpace(); };
    while (i < n) {
        while (i < n && space(i)) ++i;
        if (i >= n) break;
        const int begin = i;
        while (i < n && text.at(i) != QLatin1Char('=') && !space(i)) ++i;
        const QString name = text.mid(begin, i - begin);
        while (i < n && space(i)) ++i;
        if (i >= n || text.at(i) != QLatin1Char('=')) return {text, {}};
        ++i;
        while (i < n && space(i)) ++i;
        QString value;
        if (i < n && text.at(i) == QLatin1Char('\'')) {
            ++i;
            for (;;) {
                if (i >= n) return {text, {}};
                if (text.at(i) == QLatin1Char('\\')) {
                    if (++i < n) value += text.at(i++);
                } else if (text.at(i) == QLatin1Char('\'')) {
                    ++i;
                    break;
                } else {
                    value += text.at(i++);
                }
            }
        } else {
            while (i < n && !space(i)) {
                if (text.at(i) == QLatin1Char('\\')) {
                    if (++i < n) value += text.at(i++);
                } else {
                    value += text.at(i++);
                }
            }
        }
        if (name == QLatin1String("password")) {
            parts.password = value;
            removed = true;
        } else {
            kept << text.mid(begin, i - begin);
        }
    }
    if (removed) parts.url = kept.join(QLatin1Char(' '));
    return parts;
}

} // namespace

AddressParts splitPassword(const QString &url)
{
    for (const QLatin1String prefix : {QLatin1String("postgresql://"), QLatin1String("postgres://")}) {
        if (url.startsWith(prefix)) return splitUriPassword(url, int(prefix.size()));
    }
    return splitKeyValuePassword(url);
}

QString addressProblem(const QString &url)
{
    if (url.trimmed().isEmpty()) return QStringLiteral("no address was given");
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(url.toUtf8().constData(), &error);
    if (!options) {
        QString why = error ? QString::fromUtf8(error).trimmed() : QStringLiteral("out of memory");
        if (error) PQfreemem(error);
        why.replace(url, redactedUrl(url));
        return why;
    }
    PQconninfoFree(options);
    if (!passwordIn(url).isEmpty()) return QStringLiteral("a password is written in the address in a form that cannot be taken out of it");
    return {};
}

} // namespace pg
} // namespace qm
