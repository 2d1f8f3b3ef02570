#pragma once

// The catalogue on each of its back ends, for cases that must hold on both: the station's SQLite
// file and a shared catalogue on the throwaway PostgreSQL server (declare the test with
// quillmar_test(... PG)). Run every case on both with QTest's global data:
//
//     void initTestCase_data() { addCatalogueBackends(); }
//     void init() { _under = openCatalogueUnderTest(_dir.path(), QTest::currentTestFunction()); }
//
// or, with a folder of its own for each case, CatalogueCase below.

#include "data/catalogue.h"
#include "data/pg_session.h"
#include "data/sqlite_session.h"
#include "support/pg_test_server.h"
#include "support/wait_task.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

inline void addCatalogueBackends()
{
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgres") << QStringLiteral("postgres");
}

// The back end of the running row of the global data.
inline QString currentCatalogueBackend()
{
    QFETCH_GLOBAL(QString, backend);
    return backend;
}

struct CatalogueUnderTest {
    std::shared_ptr<qm::Catalogue> catalogue;
    // A second connection to the same catalogue, to look at rows and to put rows there that the
    // catalogue itself would not write.
    std::unique_ptr<qm::sql::Session> probe;
    // The file's path or the database's URL.
    QString address;
    bool onServer() const { return catalogue && catalogue->dialect() == qm::sql::Dialect::postgres; }

    // Rows the probe reads: the first column of each.
    QVariantList column(const QByteArray &sql, const QVariantList &args = {}) const
    {
        QVariantList values;
        const auto rows = probe->query(sql, args, "probe");
        while (rows->next()) values << rows->column(0);
        return values;
    }
    QVariant value(const QByteArray &sql, const QVariantList &args = {}) const
    {
        const QVariantList values = column(sql, args);
        return values.isEmpty() ? QVariant() : values.first();
    }
    qint64 exec(const QByteArray &sql, const QVariantList &args = {}) const { return probe->exec(sql, args, "probe"); }

    // From now on the catalogue's `event` ("INSERT", "UPDATE" or "DELETE") on `table` fails inside
    // its transaction, for rows matching `when` (a condition on NEW or OLD) or for all of them:
    // a trigger raising an error on either back end.
    void refuse(const QByteArray &table, const QByteArray &event, const QByteArray &when = {}) const
    {
        const QByteArray name = "refuse_" + table;
        if (!onServer()) {
            exec("CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table +
                 (when.isEmpty() ? QByteArray() : " WHEN " + when) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
            return;
        }
        exec("CREATE OR REPLACE FUNCTION refuse_write() RETURNS trigger LANGUAGE plpgsql "
             "AS $$BEGIN RAISE EXCEPTION 'refused'; END$$");
        exec("CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table + " FOR EACH ROW" +
             (when.isEmpty() ? QByteArray() : " WHEN (" + when + ")") + " EXECUTE FUNCTION refuse_write()");
    }
    // Ends refuse() on `table`.
    void allow(const QByteArray &table) const
    {
        exec("DROP TRIGGER refuse_" + table + (onServer() ? " ON " + table : QByteArray()));
    }

    // The catalogue as another station sees it: a connection of its own to the same file or database.
    std::shared_ptr<qm::Catalogue> anotherStation() const
    {
        if (onServer()) return waitTask(qm::Catalogue::openServer(address, QString()), 30000);
        return qm::Catalogue::openFile(address);
    }
};

// An empty catalogue of its own on the current back end: `name`.db in `folder`, or a new database
// on the test server. Throws std::runtime_error when the server is not running.
inline CatalogueUnderTest openCatalogueUnderTest(const QString &folder, const QString &name)
{
    CatalogueUnderTest under;
    if (currentCatalogueBackend() == QLatin1String("postgres")) {
        PgTestServer server;
        if (!server.ready()) throw std::runtime_error(server.error().toStdString());
        under.address = server.freshDatabase(name);
        if (under.address.isEmpty()) throw std::runtime_error(server.error().toStdString());
        under.catalogue = waitTask(qm::Catalogue::openServer(under.address, QString()), 30000);
        under.probe = qm::PgSession::connect(under.address, QString());
        return under;
    }
    under.address = QDir(folder).filePath(name + QStringLiteral(".db"));
    under.catalogue = qm::Catalogue::openFile(under.address);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(under.address.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        throw std::runtime_error("cannot open the catalogue file a second time");
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 2000);
    under.probe = std::make_unique<qm::SqliteSession>(db);
    return under;
}

// What each case starts from: a folder of its own and an empty catalogue named after the test
// function, on the running back end.
//
//     void init() { QVERIFY2(_case.open(), qPrintable(_case.error)); }
//     void cleanup() { _case.close(); }
struct CatalogueCase {
    std::unique_ptr<QTemporaryDir> dir;
    CatalogueUnderTest under;
    QString error;

    bool open()
    {
        dir = std::make_unique<QTemporaryDir>();
        if (!dir->isValid()) {
            error = QStringLiteral("no temporary folder: ") + dir->errorString();
            return false;
        }
        try {
            under = openCatalogueUnderTest(dir->path(), QString::fromLatin1(QTest::currentTestFunction()));
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
            return false;
        }
        return true;
    }

    void close()
    {
        under = {};
        dir.reset();
    }
};
