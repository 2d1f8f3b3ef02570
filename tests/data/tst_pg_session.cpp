#include "data/catalogue_errors.h"
#include "data/pg_session.h"

#include "support/pg_test_server.h"

#include <QTcpServer>
#include <QTest>

#include <sqlite3.h>

#include <cmath>
#include <limits>

using namespace qm;

Q_DECLARE_METATYPE(QVariantList)

namespace {

QVariant single(sql::Session &session, const QByteArray &sql, const QVariantList &args = {})
{
    const auto rows = session.query(sql, args, "reading one value");
    if (!rows->next()) return QStringLiteral("<no row>");
    return rows->column(0);
}

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// PgSession against the throwaway server: values both ways, "?" marks, failures as SQLite codes,
// transactions and a connection ended by the server.
class TestPgSession : public QObject {
    Q_OBJECT

private:
    PgTestServer _server;

    std::unique_ptr<PgSession> freshSession(const char *name, PgSession::Limits limits = {})
    {
        const QString url = _server.freshDatabase(QString::fromLatin1(name));
        if (url.isEmpty()) throw std::runtime_error(_server.error().toStdString());
        return PgSession::connect(url, {}, limits);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_server.ready(), qPrintable(_server.error())); }

    void valuesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        const QVariant null;
        QTest::newRow("zero") << QByteArray("n") << QVariant(0) << QVariant(qint64(0));
        QTest::newRow("negative") << QByteArray("n") << QVariant(-42) << QVariant(qint64(-42));
        QTest::newRow("largest") << QByteArray("n") << QVariant(std::numeric_limits<qint64>::max())
                                 << QVariant(std::numeric_limits<qint64>::max());
        QTest::newRow("smallest") << QByteArray("n") << QVariant(std::numeric_limits<qint64>::min())
                                  << QVariant(std::numeric_limits<qint64>::min());
        QTest::newRow("bool into an integer") << QByteArray("n") << QVariant(true) << QVariant(qint64(1));
        QTest::newRow("int4 column") << QByteArray("i4") << QVariant(7) << QVariant(qint64(7));
        QTest::newRow("null integer") << QByteArray("n") << null << null;
        QTest::newRow("tenth") << QByteArray("d") << QVariant(0.1) << QVariant(0.1);
        QTest::newRow("third") << QByteArray("d") << QVariant(1.0 / 3) << QVariant(1.0 / 3);
        QTest::newRow("tiny") << QByteArray("d") << QVariant(4.9e-324) << QVariant(4.9e-324);
        QTest::newRow("huge negative") << QByteArray("d") << QVariant(-1.7976931348623157e308)
                                       << QVariant(-1.7976931348623157e308);
        QTest::newRow("infinity") << QByteArray("d") << QVariant(std::numeric_limits<double>::infinity())
                                  << QVariant(std::numeric_limits<double>::infinity());
        QTest::newRow("integer into a double") << QByteArray("d") << QVariant(3) << QVariant(3.0);
        QTest::newRow("numeric") << QByteArray("num") << QVariant(12.5) << QVariant(12.5);
        QTest::newRow("text") << QByteArray("t") << QVariant(QStringLiteral("Red wool scarf"))
                              << QVariant(QStringLiteral("Red wool scarf"));
        QTest::newRow("unicode") << QByteArray("t") << QVariant(QStringLiteral("Z\u00fcrich \u6771\u4eac \U0001F642"))
                                 << QVariant(QStringLiteral("Z\u00fcrich \u6771\u4eac \U0001F642"));
        QTest::newRow("quotes and marks") << QByteArray("t") << QVariant(QStringLiteral("O'Brien \"x\" \\ ? $1 --"))
                                          << QVariant(QStringLiteral("O'Brien \"x\" \\ ? $1 --"));
        QTest::newRow("empty text") << QByteArray("t") << QVariant(QStringLiteral("")) << QVariant(QStringLiteral(""));
        QTest::newRow("null string object is empty text")
            << QByteArray("t") << QVariant(QString()) << QVariant(QStringLiteral(""));
        QTest::newRow("null text") << QByteArray("t") << null << null;
        QTest::newRow("number into text") << QByteArray("t") << QVariant(12) << QVariant(QStringLiteral("12"));
        QTest::newRow("text into a date") << QByteArray("day") << QVariant(QStringLiteral("2024-02-29"))
                                          << QVariant(QStringLiteral("2024-02-29"));
        QTest::newRow("bytes") << QByteArray("b") << QVariant(QByteArray("\0\x01\xff'\\x", 6))
                               << QVariant(QByteArray("\0\x01\xff'\\x", 6));
        QTest::newRow("empty bytes") << QByteArray("b") << QVariant(QByteArray("")) << QVariant(QByteArray(""));
        QTest::newRow("flag") << QByteArray("flag") << QVariant(QStringLiteral("true")) << QVariant(qint64(1));
    }

    void valuesRoundTrip()
    {
        QFETCH(QByteArray, column);
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        const auto session = freshSession("round_trip");
        session->exec("CREATE TABLE v (n bigint, i4 integer, d double precision, num numeric, t text, day date, "
                      "b bytea, flag boolean)",
                      {}, "making the table");
        QCOMPARE(session->exec("INSERT INTO v (" + column + ") VALUES (?)", {value}, "writing"), 1);
        const QVariant read = single(*session, "SELECT " + column + " FROM v");
        QCOMPARE(read.typeId(), expected.typeId());
        QCOMPARE(read, expected);
        // Found again by a query that takes it as a parameter (a number is no text there: no
        // implicit cast between them, unlike SQLite's column affinity).
        if (!expected.isNull() && column != "d" && column != "flag" && QTest::currentDataTag() != QLatin1String("number into text")) {
            QCOMPARE(single(*session, "SELECT count(*) FROM v WHERE " + column + " = ?", {value}), QVariant(qint64(1)));
        }
    }

    void resultTypes_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("smallint") << QByteArray("SELECT 5::smallint") << QVariant(qint64(5));
        QTest::newRow("real") << QByteArray("SELECT 0.5::real") << QVariant(0.5);
        QTest::newRow("numeric") << QByteArray("SELECT 2.25::numeric") << QVariant(2.25);
        QTest::newRow("false") << QByteArray("SELECT false") << QVariant(qint64(0));
        QTest::newRow("json is text") << QByteArray("SELECT '{\"a\": 1}'::json") << QVariant(QStringLiteral("{\"a\": 1}"));
        QTest::newRow("null") << QByteArray("SELECT NULL::int") << QVariant();
        QTest::newRow("untyped mark is text") << QByteArray("SELECT ?") << QVariant(QStringLiteral("x"));
        QTest::newRow("integer mark") << QByteArray("SELECT ? + 1") << QVariant(qint64(2));
    }

    void resultTypes()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QVariant, expected);
        const auto session = freshSession("result_types");
        QVariantList args;
        if (sql.contains("? +")) args << 1;
        else if (sql.contains('?')) args << QStringLiteral("x");
        const QVariant read = single(*session, sql, args);
        QCOMPARE(read.typeId(), expected.typeId());
        QCOMPARE(read, expected);
    }

    void rowsByName()
    {
        const auto session = freshSession("rows_by_name");
        const auto rows = session->query("SELECT x AS sku, x * 2 AS twice FROM generate_series(1, ?) AS x ORDER BY x",
                                         {3}, "reading rows");
        QList<qint64> seen;
        while (rows->next()) {
            QCOMPARE(rows->value("twice").toLongLong(), (*rows)("sku").toLongLong() * 2);
            QVERIFY(rows->value("missing").isNull());
            seen << rows->column(0).toLongLong();
        }
        QCOMPARE(seen, (QList<qint64>{1, 2, 3}));
        QVERIFY(!rows->next());
    }

    void marksOutsideText_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("expected");
        QTest::newRow("literal") << QByteArray("SELECT '?' || ?") << QStringLiteral("?v");
        QTest::newRow("doubled quote") << QByteArray("SELECT 'it''s ?' || ?") << QStringLiteral("it's ?v");
        QTest::newRow("escape string") << QByteArray("SELECT E'\\' ?' || ?") << QStringLiteral("' ?v");
        QTest::newRow("identifier") << QByteArray("SELECT \"?a\" || ? FROM (SELECT 'x' AS \"?a\") s")
                                    << QStringLiteral("xv");
        QTest::newRow("line comment") << QByteArray("SELECT ? -- is it ?\n || '!'") << QStringLiteral("v!");
        QTest::newRow("nested comment") << QByteArray("SELECT /* ? /* ? */ ? */ ?") << QStringLiteral("v");
        QTest::newRow("dollar quotes") << QByteArray("SELECT $$?$$ || $t$ ? $t$ || ?") << QStringLiteral("? ? v");
        QTest::newRow("cast after a mark") << QByteArray("SELECT ?::text") << QStringLiteral("v");
    }

    void marksOutsideText()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QString, expected);
        const auto session = freshSession("marks");
        QCOMPARE(single(*session, sql, {QStringLiteral("v")}).toString(), expected);
    }

    void marksAndValuesMustAgree_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("numbered mark") << QByteArray("SELECT ?1") << QVariantList{1} << SQLITE_ERROR;
        QTest::newRow("value too many") << QByteArray("SELECT ?") << QVariantList{1, 2} << SQLITE_RANGE;
        QTest::newRow("value missing") << QByteArray("SELECT ?, ?") << QVariantList{1} << SQLITE_RANGE;
    }

    void marksAndValuesMustAgree()
    {
        QFETCH(QByteArray, sql);
        QFETCH(QVariantList, args);
        QFETCH(int, code);
        const auto session = freshSession("mark_count");
        const auto failure = failureOf([&] { session->query(sql, args, "counting marks"); });
        QVERIFY(failure);
        QCOMPARE(failure->code(), code);
        QVERIFY(QByteArray(failure->what()).startsWith("counting marks: "));
        QCOMPARE(single(*session, "SELECT 1"), QVariant(qint64(1)));
    }

    void failuresAsSqliteCodes_data()
    {
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<int>("statementMs");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("sqlState");
        QTest::newRow("unique") << QByteArray("INSERT INTO f (k) VALUES ('a'), ('a')") << 30000
                                << SQLITE_CONSTRAINT_UNIQUE << QByteArray("23505");
        QTest::newRow("not null") << QByteArray("INSERT INTO f (k) VALUES (NULL)") << 30000 << SQLITE_CONSTRAINT_NOTNULL
                                  << QByteArray("23502");
        QTest::newRow("check") << QByteArray("INSERT INTO f (k, n) VALUES ('b', -1)") << 30000
                               << SQLITE_CONSTRAINT_CHECK << QByteArray("23514");
        QTest::newRow("foreign key") << QByteArray("INSERT INTO g (k) VALUES ('nobody')") << 30000
                                     << SQLITE_CONSTRAINT_FOREIGNKEY << QByteArray("23503");
        QTest::newRow("too long") << QByteArray("INSERT INTO f (k, code) VALUES ('c', 'abcd')") << 30000
                                  << SQLITE_TOOBIG << QByteArray("22001");
        QTest::newRow("syntax") << QByteArray("SELEC 1") << 30000 << SQLITE_ERROR << QByteArray("42601");
        QTest::newRow("statement time-out") << QByteArray("SELECT pg_sleep(10)") << 200 << SQLITE_INTERRUPT
                                            << QByteArray("57014");
    }

    void failuresAsSqliteCodes()
    {
        QFETCH(QByteArray, sql);
        QFETCH(int, statementMs);
        QFETCH(int, code);
        QFETCH(QByteArray, sqlState);
        const QString url = _server.freshDatabase(QStringLiteral("failures"));
        QCOMPARE(PgTestServer::run(url, "CREATE TABLE f (k text PRIMARY KEY, n integer CHECK (n > 0), code varchar(3)); "
                                        "CREATE TABLE g (k text REFERENCES f (k))"),
                 QString());
        PgSession::Limits limits;
        limits.statement = std::chrono::milliseconds(statementMs);
        const auto session = PgSession::connect(url, {}, limits);
        const auto failure = failureOf([&] { session->exec(sql, {}, "saving product"); });
        QVERIFY(failure);
        QCOMPARE(failure->code(), code);
        QCOMPARE(QByteArray::fromStdString(failure->sqlState()), sqlState);
        QVERIFY2(QByteArray(failure->what()).startsWith("saving product: "), failure->what());
        // The session goes on.
        QCOMPARE(single(*session, "SELECT count(*) FROM f"), QVariant(qint64(0)));
    }

    void connectFailures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("sqlState");
        QVERIFY2(_server.ready(), qPrintable(_server.error()));
        const QString tcp = _server.tcpUrlWithoutPassword();
        QUrl withWrongPassword(tcp);
        withWrongPassword.setPassword(QStringLiteral("url-secret-4711"));
        QTest::newRow("unknown database") << PgTestServer::withDatabase(_server.url(), QStringLiteral("no_such_db"))
                                          << QString() << SQLITE_CANTOPEN << QByteArray("3D000");
        QTest::newRow("wrong password") << tcp << QStringLiteral("handed-secret-0815") << SQLITE_AUTH
                                        << QByteArray("28P01");
        QTest::newRow("wrong password in the URL") << withWrongPassword.toString() << QString() << SQLITE_AUTH
                                                   << QByteArray("28P01");
        QTest::newRow("no password") << tcp << QString() << SQLITE_AUTH << QByteArray();
        QTest::newRow("nothing listening")
            << QStringLiteral("postgresql://quillmar:url-secret-4711@127.0.0.1:%1/postgres").arg(closedPort())
            << QStringLiteral("handed-secret-0815") << SQLITE_CANTOPEN << QByteArray();
        QTest::newRow("bad URL") << QStringLiteral("postgresql://quillmar:url-secret-4711@127.0.0.1:%zz/x")
                                 << QString() << SQLITE_CANTOPEN << QByteArray();
    }

    void connectFailures()
    {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(int, code);
        QFETCH(QByteArray, sqlState);
        PgSession::Limits limits;
        limits.connect = std::chrono::seconds(5);
        const auto failure = failureOf([&] { PgSession::connect(url, password, limits); });
        QVERIFY(failure);
        QCOMPARE(failure->code(), code);
        QCOMPARE(QByteArray::fromStdString(failure->sqlState()), sqlState);
        const QByteArray message = failure->what();
        QVERIFY2(message.startsWith("connecting to "), message);
        QVERIFY2(!message.contains("secret"), message);
    }

    void passwordHandedApartWinsOverTheUrl()
    {
        QUrl wrong(_server.tcpUrl());
        wrong.setPassword(QStringLiteral("stale"));
        const auto session = PgSession::connect(wrong.toString(), _server.password());
        QCOMPARE(single(*session, "SELECT current_setting('application_name')"), QVariant(QStringLiteral("quillmar")));
        QCOMPARE(single(*session, "SELECT current_setting('statement_timeout')"), QVariant(QStringLiteral("30s")));
    }

    void redactedUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user and password") << QStringLiteral("postgresql://ann:s3cr%40t@db.example:5432/cat?sslmode=require")
                                           << QStringLiteral("postgresql://ann:***@db.example:5432/cat?sslmode=require");
        QTest::newRow("password parameter") << QStringLiteral("postgres://db/cat?sslmode=verify-full&password=x&user=ann")
                                            << QStringLiteral("postgres://db/cat?sslmode=verify-full&password=***&user=ann");
        QTest::newRow("no password") << QStringLiteral("postgresql://ann@db/cat") << QStringLiteral("postgresql://ann@db/cat");
        QTest::newRow("key and value") << QStringLiteral("host=db password='a b\\' c' dbname=cat")
                                       << QStringLiteral("host=db password=*** dbname=cat");
        QTest::newRow("key and plain value") << QStringLiteral("host=db password = hunter2 user=ann")
                                             << QStringLiteral("host=db password = *** user=ann");
    }

    void redactedUrls()
    {
        QFETCH(QString, url);
        QFETCH(QString, shown);
        QCOMPARE(redactedUrl(url), shown);
    }

    void transactions()
    {
        const auto session = freshSession("transactions");
        session->exec("CREATE TABLE t (k text PRIMARY KEY)", {}, "making the table");
        {
            sql::Transaction transaction(*session, "saving");
            session->exec("INSERT INTO t VALUES (?)", {QStringLiteral("gone")}, "saving");
        }
        QCOMPARE(single(*session, "SELECT count(*) FROM t"), QVariant(qint64(0)));

        session->begin("saving");
        QVERIFY(failureOf([&] { session->begin("saving again"); }));
        session->exec("INSERT INTO t VALUES (?), (?)", {QStringLiteral("a"), QStringLiteral("b")}, "saving");
        session->commit("saving");
        QCOMPARE(session->exec("UPDATE t SET k = k || '!'", {}, "renaming"), 2);

        // A failure inside ends the transaction; its commit says so instead of claiming success.
        session->begin("saving");
        session->exec("INSERT INTO t VALUES ('c')", {}, "saving");
        QVERIFY(failureOf([&] { session->exec("INSERT INTO t VALUES ('c')", {}, "saving"); }));
        const auto commit = failureOf([&] { session->commit("saving"); });
        QVERIFY(commit);
        QCOMPARE(commit->code(), SQLITE_ABORT);
        QCOMPARE(single(*session, "SELECT count(*) FROM t"), QVariant(qint64(2)));
        session->rollback();
    }

    void preparedStatementsStayCorrect()
    {
        const auto session = freshSession("prepared");
        session->exec("CREATE TABLE p (k integer)", {}, "making the table");
        // More distinct statements than are kept prepared, each twice.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 100; ++i) {
                QCOMPARE(single(*session, "SELECT ? + " + QByteArray::number(i), {1}), QVariant(qint64(i + 1)));
            }
        }
        session->exec("INSERT INTO p VALUES (?)", {1}, "writing");
        QCOMPARE(session->query("SELECT * FROM p WHERE k = ?", {1}, "reading")->next(), true);
        // A table that changed shape under a prepared statement.
        session->exec("ALTER TABLE p ADD COLUMN note text DEFAULT 'x'", {}, "changing the table");
        const auto rows = session->query("SELECT * FROM p WHERE k = ?", {1}, "reading");
        QVERIFY(rows->next());
        QCOMPARE(rows->value("note"), QVariant(QStringLiteral("x")));
    }

    void connectionEndedByTheServer()
    {
        const QString url = _server.freshDatabase(QStringLiteral("ended"));
        const auto session = PgSession::connect(url, {});
        const qint64 pid = single(*session, "SELECT pg_backend_pid()").toLongLong();
        QVERIFY(!session->broken());
        QCOMPARE(PgTestServer::run(_server.url(), "SELECT pg_terminate_backend(" + QByteArray::number(pid) + ", 5000)"),
                 QString());
        QTRY_VERIFY(session->broken());
        const auto failure = failureOf([&] { single(*session, "SELECT 1"); });
        QVERIFY(failure);
        QCOMPARE(failure->code(), SQLITE_IOERR);
        session->rollback();
        session->reset();
        QVERIFY(!session->broken());
        QCOMPARE(single(*session, "SELECT 1"), QVariant(qint64(1)));
    }
};

QTEST_GUILESS_MAIN(TestPgSession)
#include "tst_pg_session.moc"
