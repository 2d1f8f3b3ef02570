#include "data/catalogue_errors.h"
#include "data/pg_worker.h"

#include "support/pg_test_server.h"
#include "support/wait_task.h"

#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <sqlite3.h>

#include <atomic>

using namespace qm;
using namespace std::chrono_literals;

namespace {

QCoro::Task<qint64> backendPid(PgWorker &worker)
{
    std::function<qint64(sql::Session &)> work = [](sql::Session &session) {
        const auto rows = session.query("SELECT pg_backend_pid()", {}, "reading the backend");
        rows->next();
        return rows->column(0).toLongLong();
    };
    co_return co_await worker.fetch(std::move(work), "reading the backend");
}

// Where a job ran and where its caller went on.
QCoro::Task<std::pair<bool, bool>> threads(PgWorker &worker)
{
    QThread *caller = QThread::currentThread();
    std::function<bool(sql::Session &)> work = [caller](sql::Session &session) {
        session.query("SELECT 1", {}, "checking");
        return QThread::currentThread() != caller;
    };
    const bool elsewhere = co_await worker.fetch(std::move(work), "checking");
    co_return std::make_pair(elsewhere, QThread::currentThread() == caller);
}

// How many rows of pg_stat_activity on `database` match `where`.
int activeBackends(const QString &url, const QString &database, const QByteArray &where)
{
    QString count;
    const QString problem = PgTestServer::run(url,
                                              "SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                                                  database.toUtf8() + "' AND " + where,
                                              &count);
    return problem.isEmpty() ? count.toInt() : -1;
}

QString databaseOf(const QString &url)
{
    return QUrl(url).path().mid(1);
}

} // namespace

// The catalogue's worker thread against the throwaway server: jobs off the caller's thread,
// failures, retries, a connection ended by the server, time limits and closing mid-job.
class TestPgWorker : public QObject {
    Q_OBJECT

private:
    PgTestServer _server;

    PgWorker::Options options(const char *name)
    {
        PgWorker::Options o;
        o.url = _server.freshDatabase(QString::fromLatin1(name));
        return o;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_server.ready(), qPrintable(_server.error())); }

    void jobsRunOffTheCallerThread()
    {
        PgWorker worker(options("threads"));
        const auto [elsewhere, resumedHere] = waitTask(threads(worker));
        QVERIFY(elsewhere);
        QVERIFY(resumedHere);
    }

    void failuresReachTheCaller()
    {
        PgWorker worker(options("failures"));
        std::function<void(sql::Session &)> duplicate = [](sql::Session &session) {
            sql::Transaction transaction(session, "saving");
            session.exec("CREATE TABLE IF NOT EXISTS t (k text PRIMARY KEY)", {}, "saving");
            session.exec("INSERT INTO t VALUES ('a'), ('a')", {}, "saving");
            transaction.commit();
        };
        const auto constraint = failureOf([&] { waitTask(worker.run(duplicate, "saving")); });
        QVERIFY(constraint);
        QCOMPARE(constraint->code(), SQLITE_CONSTRAINT_UNIQUE);

        std::function<void(sql::Session &)> odd = [](sql::Session &) { throw std::logic_error("not a database error"); };
        QVERIFY_THROWS_EXCEPTION(std::logic_error, waitTask(worker.run(odd, "odd")));
        // The worker goes on after both, outside any transaction.
        QVERIFY(waitTask(backendPid(worker)) > 0);
    }

    void serverThatCannotBeReached_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        QVERIFY2(_server.ready(), qPrintable(_server.error()));
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 closed = probe.serverPort();
        probe.close();
        QTest::newRow("nothing listening") << QStringLiteral("postgresql://quillmar@127.0.0.1:%1/postgres").arg(closed)
                                           << QString() << SQLITE_CANTOPEN;
        QTest::newRow("unknown database") << PgTestServer::withDatabase(_server.url(), QStringLiteral("no_such_db"))
                                          << QString() << SQLITE_CANTOPEN;
        QTest::newRow("wrong password") << _server.tcpUrlWithoutPassword() << QStringLiteral("wrong") << SQLITE_AUTH;
    }

    void serverThatCannotBeReached()
    {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(int, code);
        PgWorker::Options o;
        o.url = url;
        o.password = password;
        PgWorker worker(o);
        // Every job tries again, and fails again.
        for (int i = 0; i < 2; ++i) {
            const auto failure = failureOf([&] { waitTask(backendPid(worker)); });
            QVERIFY(failure);
            QCOMPARE(failure->code(), code);
        }
        const auto probed = failureOf([&] { waitTask(PgWorker::probe(url, password)); });
        QVERIFY(probed);
        QCOMPARE(probed->code(), code);
    }

    void probe() { waitTask(PgWorker::probe(_server.tcpUrlWithoutPassword(), _server.password())); }

    void serializationFailuresAreRetried_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("tries");
        QTest::addColumn<int>("code");
        QTest::newRow("passes at once") << 0 << 1 << SQLITE_OK;
        QTest::newRow("passes on the third try") << 2 << 3 << SQLITE_OK;
        QTest::newRow("never passes") << 100 << 4 << SQLITE_BUSY;
    }

    void serializationFailuresAreRetried()
    {
        QFETCH(int, failures);
        QFETCH(int, tries);
        QFETCH(int, code);
        PgWorker worker(options("retries"));
        const auto counted = std::make_shared<std::atomic_int>(0);
        std::function<void(sql::Session &)> work = [counted, failures](sql::Session &session) {
            sql::Transaction transaction(session, "saving");
            session.exec("CREATE TABLE IF NOT EXISTS t (n integer)", {}, "saving");
            session.exec("INSERT INTO t VALUES (1)", {}, "saving");
            if (counted->fetch_add(1) < failures) {
                session.exec("DO $$ BEGIN RAISE EXCEPTION 'conflict' USING ERRCODE = 'serialization_failure'; END $$",
                             {}, "saving");
            }
            transaction.commit();
        };
        const auto failure = failureOf([&] { waitTask(worker.run(work, "saving")); });
        QCOMPARE(failure ? failure->code() : SQLITE_OK, code);
        QCOMPARE(counted->load(), tries);
        // Failed tries left nothing behind.
        std::function<qint64(sql::Session &)> count = [](sql::Session &session) {
            const auto rows = session.query("SELECT count(*) FROM t", {}, "counting");
            return rows->next() ? rows->column(0).toLongLong() : -1;
        };
        if (!failure) QCOMPARE(waitTask(worker.fetch(count, "counting")), qint64(1));
    }

    void connectionEndedBetweenJobs()
    {
        const PgWorker::Options o = options("ended");
        PgWorker worker(o);
        const qint64 first = waitTask(backendPid(worker));
        QCOMPARE(PgTestServer::run(_server.url(), "SELECT pg_terminate_backend(" + QByteArray::number(first) + ", 5000)"),
                 QString());
        // The next job meets the dead connection and makes a new one, or fails as I/O; the one
        // after works on a new backend.
        try {
            QVERIFY(waitTask(backendPid(worker)) != first);
        } catch (const DatabaseError &e) {
            QCOMPARE(e.code(), SQLITE_IOERR);
        }
        const qint64 again = waitTask(backendPid(worker));
        QVERIFY(again != first);
    }

    void jobPastItsLimitIsCancelled()
    {
        PgWorker::Options o = options("limit");
        o.limits.statement = 60s;
        o.jobLimit = 2s;
        PgWorker worker(o);
        QVERIFY(waitTask(backendPid(worker)) > 0);
        std::function<qint64(sql::Session &)> slow = [](sql::Session &session) {
            session.query("SELECT pg_sleep(30)", {}, "waiting");
            return qint64(1);
        };
        const auto failure = failureOf([&] { waitTask(worker.fetch(slow, "waiting")); });
        QVERIFY(failure);
        QCOMPARE(failure->code(), SQLITE_INTERRUPT);
        QCOMPARE(QByteArray(failure->what()), QByteArray("waiting: the catalogue server did not answer within 2 s"));
        // The statement was cancelled on the server, so the worker is free for the next job long
        // before the sleep would have ended.
        QTRY_COMPARE(activeBackends(_server.url(), databaseOf(o.url), "query LIKE '%pg_sleep%' AND state = 'active'"), 0);
        QVERIFY(waitTask(backendPid(worker)) > 0);
    }

    void closingWhileAJobRuns()
    {
        PgWorker::Options o = options("closing");
        o.limits.statement = 60s;
        auto worker = std::make_unique<PgWorker>(o);
        auto failure = std::make_shared<std::optional<DatabaseError>>();
        auto done = std::make_shared<bool>(false);
        std::function<void(sql::Session &)> slow = [](sql::Session &session) {
            session.query("SELECT pg_sleep(30)", {}, "waiting");
        };
        const auto wait = [](QCoro::Task<> task, std::shared_ptr<std::optional<DatabaseError>> failure,
                             std::shared_ptr<bool> done) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (const DatabaseError &e) {
                failure->emplace(e);
            }
            *done = true;
        };
        auto waiting = wait(worker->run(slow, "waiting"), failure, done);
        // And a job queued behind it.
        auto queuedFailure = std::make_shared<std::optional<DatabaseError>>();
        auto queuedDone = std::make_shared<bool>(false);
        auto queued = wait(worker->run(slow, "waiting"), queuedFailure, queuedDone);
        const QString database = databaseOf(o.url);
        QTRY_COMPARE(activeBackends(_server.url(), database, "query LIKE '%pg_sleep%' AND state = 'active'"), 1);
        worker.reset();
        QTRY_VERIFY(*done && *queuedDone);
        QVERIFY(failure->has_value());
        QCOMPARE((*failure)->code(), SQLITE_INTERRUPT);
        QVERIFY(queuedFailure->has_value());
        QCOMPARE((*queuedFailure)->code(), SQLITE_ABORT);
        // Its connection is gone from the server.
        QTRY_COMPARE(activeBackends(_server.url(), database, "application_name = 'quillmar'"), 0);
    }
};

QTEST_GUILESS_MAIN(TestPgWorker)
#include "tst_pg_worker.moc"
