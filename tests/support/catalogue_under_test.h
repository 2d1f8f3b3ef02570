#pragma once

// The catalogue on each of its back ends, for cases that must hold on both: the station's SQLite
// file and a shared catalogue on the throwaway PostgreSQL server (declare the test with
// quillmar_test(... PG)). Run every case on both with QTest's global data:
//
//     void initTestCase_data() { addCatalogueBackends(); }
//     void init() { _under = openCatalogueUnderTest(_dir.path(), QTest::currentTestFunction()); }

#include "data/catalogue.h"
#include "data/pg_session.h"
#include "data/sqlite_session.h"
#include "support/pg_test_server.h"
#include "support/wait_task.h"

#include <QDir>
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
