#pragma once

// The throwaway PostgreSQL server that CTest starts for tests declared with
// quillmar_test(... PG) (tests/support/pg_server.sh, fixture pg_server). Each test case takes an
// empty database of its own from freshDatabase(), so no case sees another's rows.
//
//     PgTestServer server;
//     QVERIFY2(server.ready(), qPrintable(server.error()));
//     const QString url = server.freshDatabase("round_trip");

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "data/catalogue_errors.h"

#include <libpq-fe.h>

#include <memory>
#include <optional>

#ifndef QUILLMAR_PG_SERVER_DIR
#error "declare the test with quillmar_test(... PG)"
#endif

// The catalogue failure `run` throws, if any.
template <class Run>
std::optional<qm::DatabaseError> failureOf(Run run)
{
    try {
        run();
    } catch (const qm::DatabaseError &e) {
        return e;
    }
    return std::nullopt;
}

class PgTestServer {
public:
    PgTestServer() : _dir(QStringLiteral(QUILLMAR_PG_SERVER_DIR)) {}

    // Whether the server runs and answers; error() tells why not and how to start it.
    bool ready()
    {
        _url = readLine(_dir + QStringLiteral("/url"));
        _tcpUrl = readLine(_dir + QStringLiteral("/tcp_url"));
        if (_url.isEmpty() || _tcpUrl.isEmpty()) {
            return fail(QStringLiteral("no URL in %1").arg(_dir));
        }
        const QString problem = run(_url, "SELECT 1");
        if (!problem.isEmpty()) return fail(problem);
        return true;
    }

    QString error() const { return _error; }

    // The superuser over the server's Unix socket (trust), database "postgres".
    QString url() const { return _url; }
    // The superuser over TCP on 127.0.0.1 (scram-sha-256), with the password in the URL.
    QString tcpUrl() const { return _tcpUrl; }
    // The same without the password, and the password alone: what a station keeps apart.
    QString tcpUrlWithoutPassword() const
    {
        QUrl url(_tcpUrl);
        url.setPassword({});
        return url.toString();
    }
    QString password() const { return QUrl(_tcpUrl).password(); }

    // A new empty database named after `name` (plus a number that makes it unique), and the URL
    // of `base` (url() by default) pointing at it. Empty, with error() set, on failure.
    QString freshDatabase(const QString &name, const QString &base = {})
    {
        static QAtomicInt counter;
        QString clean = name.toLower();
        clean.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
        const QString database = QStringLiteral("qm_%1_%2_%3")
                                     .arg(clean.left(30))
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(counter.fetchAndAddRelaxed(1));
        const QString problem = run(_url, "CREATE DATABASE \"" + database.toUtf8() + "\"");
        if (!problem.isEmpty()) {
            _error = problem;
            return {};
        }
        return withDatabase(base.isEmpty() ? _url : base, database);
    }

    // `url` naming `database` instead of its own.
    static QString withDatabase(const QString &url, const QString &database)
    {
        QUrl changed(url);
        changed.setPath(QLatin1Char('/') + database);
        return changed.toString();
    }

    // A port on this computer where nothing listens (one that was free a moment ago).
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    // Runs `sql` on its own short connection; the failure's text, or empty. `value` receives
    // the first row's first column.
    static QString run(const QString &url, const QByteArray &sql, QString *value = nullptr)
    {
        const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.toUtf8().constData()), &PQfinish);
        if (PQstatus(conn.get()) != CONNECTION_OK) {
            return QStringLiteral("cannot connect to %1: %2").arg(url, QString::fromUtf8(PQerrorMessage(conn.get())));
        }
        const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.constData()), &PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            return QStringLiteral("%1 failed: %2")
                .arg(QString::fromUtf8(sql), QString::fromUtf8(PQerrorMessage(conn.get())));
        }
        if (value) *value = PQntuples(result.get()) > 0 ? QString::fromUtf8(PQgetvalue(result.get(), 0, 0)) : QString();
        return {};
    }

private:
    static QString readLine(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readLine()).trimmed();
    }

    bool fail(const QString &why)
    {
        _error = QStringLiteral("the PostgreSQL test server is not running (%1); run the test through ctest, "
                                "which starts it, or start it with tests/support/pg_server.sh start %2")
                     .arg(why, _dir);
        return false;
    }

    QString _dir;
    QString _url;
    QString _tcpUrl;
    QString _error;
};
