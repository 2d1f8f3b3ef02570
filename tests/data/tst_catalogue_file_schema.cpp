// The catalogue file's schema: what a new file gets, the upgrades of files older programs left (in
// place, in one transaction, keeping every row), and a file of a newer program refused untouched.
#include "data/catalogue.h"

#include "catalogue_samples.h"
#include "sqlite_probe.h"
#include "support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace qm;

namespace {

// Compared as a whole list against `probe.tables()`, so the order counts as well as the names.
const QStringList kTables = {"store_connections", "products", "media", "publish_log", "local_users",
                              "product_listings", "publish_jobs"};
// The one-open-job rule is kept also without the lookup indexes.
const QString kOneOpenJob = QStringLiteral("idx_publish_jobs_one_open");
// Expected after a new file with indexes and after every upgrade. Without indexes, only
// `kOneOpenJob` remains.
const QStringList kIndexes = {"idx_media_product_id", "idx_products_sku", "idx_products_updated_at",
                              "idx_publish_jobs_one_open", "idx_publish_jobs_open"};
// The column order of a new file. `olderFileIsUpgraded` sorts both lists, because a column added
// to an old table goes at the end.
const QStringList kProductColumns = {
    "id", "store_connection_id", "sku", "location_code", "title", "description", "price",
    "msrp", "weight", "weight_unit", "category", "brand", "size", "color",
    "stock", "status", "remote_id", "last_error", "created_at", "updated_at"};

// The tables as the first versions of the program created them (version 2 added location_code).
constexpr const char *kOldStores =
    "CREATE TABLE store_connections (id TEXT PRIMARY KEY, platform TEXT NOT NULL, label TEXT, "
    "base_url TEXT NOT NULL, credentials_json TEXT NOT NULL, created_at INTEGER NOT NULL)";
// Version 1's products table, which has no `location_code`.
constexpr const char *kProductsV1 =
    "CREATE TABLE products (id TEXT PRIMARY KEY, store_connection_id TEXT, sku TEXT, title TEXT, "
    "description TEXT, price REAL, msrp REAL, weight REAL, weight_unit TEXT, category TEXT, brand TEXT, "
    "size TEXT, color TEXT, stock INTEGER, status TEXT, remote_id TEXT, last_error TEXT, created_at INTEGER, "
    "updated_at INTEGER)";
// Version 2's products table: `location_code` comes after `sku`.
constexpr const char *kProductsV2 =
    "CREATE TABLE products (id TEXT PRIMARY KEY, store_connection_id TEXT, sku TEXT, location_code TEXT, "
    "title TEXT, description TEXT, price REAL, msrp REAL, weight REAL, weight_unit TEXT, category TEXT, "
    "brand TEXT, size TEXT, color TEXT, stock INTEGER, status TEXT, remote_id TEXT, last_error TEXT, "
    "created_at INTEGER, updated_at INTEGER)";
// Media rows name their product through a foreign key, and `newFileGetsSchema` expects foreign
// keys to be off.
constexpr const char *kOldMedia =
    "CREATE TABLE media (id TEXT PRIMARY KEY, product_id TEXT NOT NULL, type TEXT NOT NULL, "
    "local_path TEXT NOT NULL, remote_url TEXT, sort_order INTEGER, "
    "FOREIGN KEY(product_id) REFERENCES products(id))";
// An AUTOINCREMENT id, so log inserts leave out `id`.
constexpr const char *kOldPublishLog =
    "CREATE TABLE publish_log (id INTEGER PRIMARY KEY AUTOINCREMENT, product_id TEXT, success INTEGER, "
    "message TEXT, created_at INTEGER)";

// Added by version 3.
constexpr const char *kLocalUsersV3 =
    "CREATE TABLE IF NOT EXISTS local_users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, "
    "password_hash TEXT NOT NULL, name TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)";

// Added by version 4: the queue's listings and jobs.
constexpr const char *kListingsV4 =
    "CREATE TABLE product_listings (product_id TEXT NOT NULL, store_connection_id TEXT NOT NULL, remote_id TEXT, "
    "status TEXT NOT NULL, last_error TEXT, media_json TEXT NOT NULL DEFAULT '{}', updated_at INTEGER, "
    "PRIMARY KEY(product_id, store_connection_id))";
// Eleven columns. `version4JobsGainTheirClaims` looks for the upgrade's new columns from position
// 11 onward.
constexpr const char *kJobsV4 =
    "CREATE TABLE publish_jobs (id TEXT PRIMARY KEY, product_id TEXT NOT NULL, store_connection_id TEXT NOT NULL, "
    "include_video INTEGER NOT NULL, state TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, "
    "next_attempt_at INTEGER NOT NULL DEFAULT 0, last_error TEXT, create_sent INTEGER NOT NULL DEFAULT 0, "
    "created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)";
// A partial unique index: at most one job per product and store that is neither done nor
// cancelled.
constexpr const char *kOneOpenJobV4 =
    "CREATE UNIQUE INDEX idx_publish_jobs_one_open ON publish_jobs(product_id, store_connection_id) "
    "WHERE state NOT IN ('done', 'cancelled')";

// Reads the whole file, or gives an empty array when it cannot be opened.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCatalogueFileSchema : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    QString dbPath() const { return _dir->filePath(QStringLiteral("quillmar.db")); }
    std::shared_ptr<Catalogue> openDb() const { return Catalogue::openFile(dbPath()); }

    // A file made by an earlier version, with one row in each of its tables.
    void buildOldFile(int version, const char *productsSql) const
    {
        // `SqliteProbe` opens the file directly, without `Catalogue`, so no schema is created and
        // no upgrade runs while the old file is built.
        SqliteProbe old(dbPath());
        for (const char *sql : {kOldStores, productsSql, kOldMedia, kOldPublishLog}) old.exec(sql);
        // Version 1 has no `location_code`, so its insert leaves that column out.
        if (version >= 2) {
            old.exec("INSERT INTO products (id, sku, location_code, title, stock, status, created_at, updated_at) "
                     "VALUES ('old', 'OLD-1', 'B-2', 'Kept title', 3, 'ready', 1, 2)");
        } else {
            old.exec("INSERT INTO products (id, sku, title, stock, status, created_at, updated_at) "
                     "VALUES ('old', 'OLD-1', 'Kept title', 3, 'ready', 1, 2)");
        }
        // Positional values: id, product_id, type, local_path, remote_url, sort_order.
        old.exec("INSERT INTO media VALUES ('m', 'old', 'photo', '/media/m.jpg', NULL, 0)");
        old.exec("INSERT INTO store_connections VALUES ('s', 'shopify', 'Shop', 'https://s', '{}', 5)");
        old.exec("INSERT INTO publish_log (product_id, success, message, created_at) VALUES ('old', 1, 'ok', 3)");
        // The version is written last, after the tables and rows.
        old.exec(QStringLiteral("PRAGMA user_version = %1").arg(version).toUtf8().constData());
    }

    // A version-3 file holding one product row (given as VALUES of the listed columns) with two photos.
    void buildV3File(const QString &productValues, const QString &firstMediaUrl) const
    {
        SqliteProbe old(dbPath());
        for (const char *sql : {kOldStores, kProductsV2, kOldMedia, kOldPublishLog, kLocalUsersV3}) old.exec(sql);
        old.exec("INSERT INTO store_connections VALUES ('s1', 'korvane', 'Shop', 'https://s1', '{}', 5)");
        // `productValues` fills the first five columns. The remaining values fix sku 'SKU', title
        // 'T', created_at 1 and updated_at 7, and 7 is the `updatedAt` the carried-over listing
        // must show.
        old.exec(QStringLiteral("INSERT INTO products (id, store_connection_id, status, remote_id, last_error, sku, "
                                "title, created_at, updated_at) VALUES (%1, 'SKU', 'T', 1, 7)")
                     .arg(productValues)
                     .toUtf8()
                     .constData());
        // An empty URL becomes SQL NULL; anything else is quoted as a text literal.
        old.exec(QStringLiteral("INSERT INTO media VALUES ('m1', 'p', 'photo', '/m/1.jpg', %1, 0)")
                     .arg(firstMediaUrl.isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + firstMediaUrl + QLatin1Char('\''))
                     .toUtf8()
                     .constData());
        // m2 never has a remote URL, so `media_json` can only ever name m1.
        old.exec("INSERT INTO media VALUES ('m2', 'p', 'photo', '/m/2.jpg', NULL, 1)");
        old.exec("PRAGMA user_version = 3");
    }

    // A version-4 file with open jobs (one left running by a stop) and a done one, its jobs
    // table made by `jobsSql`.
    void buildV4File(const char *jobsSql = kJobsV4) const
    {
        // The v4 unique index is created after the jobs table, so the inserted rows must satisfy
        // it.
        SqliteProbe old(dbPath());
        for (const char *sql : {kOldStores, kProductsV2, kOldMedia, kOldPublishLog, kLocalUsersV3, kListingsV4, jobsSql,
                                kOneOpenJobV4}) {
            old.exec(sql);
        }
        old.exec("INSERT INTO products (id, store_connection_id, sku, status, created_at, updated_at) "
                 "VALUES ('p', 's1', 'P', 'ready', 1, 2), ('q', 's1', 'Q', 'ready', 1, 2)");
        // The listing for p on s1 already has remote id R-1, which the upgrade must keep.
        old.exec("INSERT INTO product_listings VALUES ('p', 's1', 'R-1', 'queued', NULL, '{\"m1\":\"https://s1/1.jpg\"}', 3)");
        // The index allows these rows: 'done' is outside its WHERE, and 'waits' (p, s1), 'ran' (p,
        // s2) and 'retries' (q, s1) are three different open pairs.
        old.exec("INSERT INTO publish_jobs (id, product_id, store_connection_id, include_video, state, attempts, "
                 "next_attempt_at, last_error, create_sent, created_at, updated_at) VALUES "
                 "('done', 'p', 's1', 0, 'done', 0, 0, NULL, 0, 5, 5), "
                 "('waits', 'p', 's1', 1, 'waiting', 0, 0, NULL, 0, 10, 10), "
                 "('ran', 'p', 's2', 0, 'running', 1, 0, NULL, 1, 11, 12), "
                 "('retries', 'q', 's1', 0, 'retrying', 2, 99000, 'HTTP 503', 0, 12, 13)");
        old.exec("PRAGMA user_version = 4");
    }

private Q_SLOTS:
    void init()
    {
        // A new directory for every test function and data row, so no row reuses another's file.
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void cleanup() { _dir.reset(); }

    void newFileGetsSchema_data()
    {
        QTest::addColumn<bool>("withIndexes");
        QTest::newRow("with indexes") << true;
        QTest::newRow("without indexes") << false;
    }

    void newFileGetsSchema()
    {
        QFETCH(bool, withIndexes);
        // The second argument decides whether the lookup indexes are created.
        auto db = Catalogue::openFile(dbPath(), withIndexes);
        const SqliteProbe probe(db->handle());
        QCOMPARE(probe.tables(), kTables);
        QCOMPARE(probe.userVersion(), Catalogue::kSchemaVersion);
        QCOMPARE(probe.columnsOf("products"), kProductColumns);
        QCOMPARE(probe.columnsOf("local_users"),
                 QStringList({"id", "email", "password_hash", "name", "created_at", "updated_at"}));
        // Without indexes, the one-open-job index still exists, because it enforces a rule and
        // does not only speed up lookups.
        QCOMPARE(probe.indexes(), withIndexes ? kIndexes : QStringList{kOneOpenJob});
        // Reads 0: foreign keys are off on the catalogue's connection.
        QCOMPARE(probe.column("PRAGMA foreign_keys"), QStringList{"0"});
    }

    void olderFileIsUpgraded_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("locationCode");
        // A version-1 product has no location code, so after the upgrade it reads back empty.
        // Version 2 keeps 'B-2'.
        QTest::newRow("version 1") << 1 << "";
        QTest::newRow("version 2") << 2 << "B-2";
    }

    void olderFileIsUpgraded()
    {
        QFETCH(int, version);
        QFETCH(QString, locationCode);
        buildOldFile(version, version == 1 ? kProductsV1 : kProductsV2);

        auto db = openDb();
        const SqliteProbe probe(db->handle());
        QCOMPARE(probe.userVersion(), Catalogue::kSchemaVersion);
        QCOMPARE(probe.tables(), kTables);
        QStringList columns = probe.columnsOf("products");
        QStringList expectedColumns = kProductColumns;
        // Sorted because the upgrade appends columns and so the order differs from a new file's.
        columns.sort();
        expectedColumns.sort();
        QCOMPARE(columns, expectedColumns);
        // An upgraded file gets every index, as a new one does.
        QCOMPARE(probe.indexes(), kIndexes);

        // Each old row must survive the upgrade unchanged.
        const auto kept = waitTask(db->getProduct("old"));
        QVERIFY(kept);
        QCOMPARE(kept->title, QStringLiteral("Kept title"));
        QCOMPARE(kept->stock, qint64(3));
        QCOMPARE(kept->status, ProductStatus::ready);
        QCOMPARE(kept->locationCode, locationCode);
        QCOMPARE(idsOf(waitTask(db->listMedia("old"))), QStringList{"m"});
        QCOMPARE(waitTask(db->listStores()).size(), 1);
        QCOMPARE(probe.column("SELECT message FROM publish_log"), QStringList{"ok"});

        // The new table works.
        waitTask(db->insertLocalUser({"u", "ann@example.com", "hash", "Ann", 1, 1}));
        // `local_users` did not exist in versions 1 and 2, so this proves the upgrade created it.
        QVERIFY(waitTask(db->getLocalUserByEmail("ann@example.com")));
    }

    void upgradeCarriesPublishedProductsOver_data()
    {
        QTest::addColumn<QString>("productValues");  // id, store, status, remote id, last error
        QTest::addColumn<QString>("mediaUrl");       // of the first photo
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("remoteId");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("mediaJson");

        // Whether a listing is created depends on both the store and the old status. A draft
        // without a store gets none.
        QTest::newRow("draft without store") << "'p', NULL, 'draft', '', ''" << "" << false << "" << "" << "" << "";
        // A product that is ready but has no remote id was never published, so it gets no listing.
        QTest::newRow("ready with store") << "'p', 's1', 'ready', '', ''" << "" << false << "" << "" << "" << "";
        // A first photo with a remote URL puts m1 into `media_json`.
        QTest::newRow("published with remote id")
            << "'p', 's1', 'published', 'R-9', ''" << "https://cdn/1.jpg" << true << "published" << "R-9" << ""
            << "{\"m1\":\"https://cdn/1.jpg\"}";
        // A NULL remote id and last error read back as empty strings, and with no photo URL
        // `media_json` is "{}".
        QTest::newRow("published without remote id")
            << "'p', 's1', 'published', NULL, NULL" << "" << true << "published" << "" << "" << "{}";
        // A failure after the remote create keeps both the remote id and the error.
        QTest::newRow("failed after its create")
            << "'p', 's1', 'failed', 'R-3', 'video dropped'" << "https://cdn/1.jpg" << true << "failed" << "R-3"
            << "video dropped" << "{\"m1\":\"https://cdn/1.jpg\"}";
        // A failure with no remote id is still listed, so the error is kept.
        QTest::newRow("failed before any create")
            << "'p', 's1', 'failed', '', 'HTTP 401'" << "" << true << "failed" << "" << "HTTP 401" << "{}";
        // A ready product that already has a remote id becomes a queued listing.
        QTest::newRow("ready with a remote id kept from earlier")
            << "'p', 's1', 'ready', 'R-1', ''" << "" << true << "queued" << "R-1" << "" << "{}";
        // A remote id without a store gets no listing, since there is no store to list it under.
        QTest::newRow("remote id without store") << "'p', NULL, 'published', 'R-5', ''" << "" << false << "" << ""
                                                 << "" << "";
    }

    void upgradeCarriesPublishedProductsOver()
    {
        QFETCH(QString, productValues);
        QFETCH(QString, mediaUrl);
        QFETCH(bool, listed);
        buildV3File(productValues, mediaUrl);

        auto db = Catalogue::openFile(dbPath());
        const SqliteProbe probe(db->handle());
        QCOMPARE(probe.userVersion(), Catalogue::kSchemaVersion);
        // The result is keyed by product id, so counting "p" gives 1 if the product was listed and
        // 0 otherwise.
        const auto listings = waitTask(db->listingsForProducts({"p"}));
        QCOMPARE(listings.count(QStringLiteral("p")), std::size_t(listed ? 1 : 0));
        // The upgrade creates listings only, never jobs.
        QVERIFY(waitTask(db->listOpenPublishJobs()).isEmpty());
        // The old columns stay as they were: they mirror the primary store.
        const auto kept = waitTask(db->getProduct("p"));
        QVERIFY(kept);
        QCOMPARE(kept->sku, QStringLiteral("SKU"));
        // Rows without a listing have nothing more to check.
        if (!listed) return;

        QFETCH(QString, status);
        QFETCH(QString, remoteId);
        QFETCH(QString, lastError);
        QFETCH(QString, mediaJson);
        const ProductListing listing = listings.at(QStringLiteral("p")).front();
        QCOMPARE(listing.storeId, QStringLiteral("s1"));
        QCOMPARE(ListingStatusX::nameOf(listing.status), status);
        QCOMPARE(listing.remoteId, remoteId);
        QCOMPARE(listing.lastError, lastError);
        // Taken from the product's `updated_at`, which `buildV3File` sets to 7.
        QCOMPARE(listing.updatedAt, qint64(7));
        // Read with raw SQL so the exact JSON text is compared.
        QCOMPARE(probe.column("SELECT media_json FROM product_listings"), QStringList{mediaJson});
    }

    void version4JobsGainTheirClaims()
    {
        buildV4File();
        auto db = openDb();
        const SqliteProbe probe(db->handle());
        QCOMPARE(probe.userVersion(), Catalogue::kSchemaVersion);
        // `mid(11)` skips the eleven v4 columns and checks only the three columns the upgrade
        // appends.
        QCOMPARE(probe.columnsOf("publish_jobs").mid(11), (QStringList{"station_id", "claimed_by", "lease_until"}));
        QCOMPARE(probe.indexes(), kIndexes);

        // Every job is kept as it was: any station's, held by nobody.
        const QList<PublishJob> open = waitTask(db->listOpenPublishJobs());
        QStringList ids;
        for (const PublishJob &job : open) {
            ids << job.id;
            QCOMPARE(job.stationId, QString());
            QCOMPARE(job.claimedBy, QString());
            QCOMPARE(job.leaseUntil, 0);
        }
        // The three open jobs come back in this order; 'done' is not among them.
        QCOMPARE(ids, (QStringList{"waits", "ran", "retries"}));
        QCOMPARE(open.at(0).includeVideo, true);
        QCOMPARE(open.at(1).state, JobState::running);
        QCOMPARE(open.at(1).createSent, true);
        QCOMPARE(open.at(2).attempts, 2);
        QCOMPARE(open.at(2).nextAttemptAt, 99000);
        QCOMPARE(open.at(2).lastError, QStringLiteral("HTTP 503"));
        // The done job is left out of the open list but is still stored with its state.
        QCOMPARE(waitTask(db->getPublishJob("done"))->state, JobState::done);
        // All 4 jobs, the done one included, got NULL for the new station and claim columns and 0
        // for `lease_until`.
        QCOMPARE(probe.column("SELECT count(*) FROM publish_jobs WHERE station_id IS NULL AND claimed_by IS NULL "
                              "AND lease_until = 0"),
                 QStringList{"4"});
        QCOMPARE(waitTask(db->getListing("p", "s1"))->remoteId, QStringLiteral("R-1"));

        // The job a stop left running goes on at once, on whichever station starts first.
        const auto claimed = waitTask(db->claimPublishJob("ran", "station-1", 30000));
        QVERIFY(claimed);
        // `createSent` survives both the upgrade and the claim, which marks the remote create as
        // already sent.
        QCOMPARE(claimed->createSent, true);
    }

    void failedUpgradeLeavesTheFileAsItWas_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("untouchedTable");
        // A `publish_jobs` table made by hand makes the upgrade fail at the step that creates that
        // table. `product_listings`, which an earlier step creates, must not remain.
        QTest::newRow("version 3, a table in the way of the second step") << 3 << "product_listings";
        // With a `lease_until` column already present, the upgrade fails only after adding
        // `station_id` and `claimed_by`.
        QTest::newRow("version 4, a column in the way of the third") << 4 << "";
    }

    void failedUpgradeLeavesTheFileAsItWas()
    {
        QFETCH(int, version);
        QFETCH(QString, untouchedTable);
        if (version == 3) {
            buildV3File("'p', 's1', 'published', 'R-9', ''", "https://cdn/1.jpg");
            // Added through a raw connection after the v3 file has been built.
            SqliteProbe(dbPath()).exec("CREATE TABLE publish_jobs (x TEXT)");
        } else {
            // The first two columns are added before the third fails: neither may stay.
            const QByteArray jobs = QByteArray(kJobsV4).replace("updated_at INTEGER NOT NULL)",
                                                                "updated_at INTEGER NOT NULL, lease_until TEXT)");
            buildV4File(jobs.constData());
        }
        const QByteArray before = bytesOf(dbPath());
        // The failed upgrade must throw, and since it runs in one transaction, the bytes afterward
        // must match the snapshot exactly.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, Catalogue::openFile(dbPath()));
        QCOMPARE(bytesOf(dbPath()), before);
        // A raw connection reads the version, which must still be the old one.
        const SqliteProbe probe(dbPath());
        QCOMPARE(probe.userVersion(), version);
        // The version 4 row names no table, so this check applies only to version 3.
        if (!untouchedTable.isEmpty()) QVERIFY(!probe.tables().contains(untouchedTable));
    }

    void newerCatalogueIsRefusedByteForByte()
    {
        {
            // A later version's file: a column and a table this version does not know.
            SqliteProbe later(dbPath());
            // A file that has only the base tables, plus a column and a table this version does
            // not know.
            for (const char *sql : {kOldStores, kProductsV2, kOldMedia, kOldPublishLog}) later.exec(sql);
            later.exec("ALTER TABLE products ADD COLUMN condition_grade TEXT");
            later.exec("CREATE TABLE later_things (x TEXT)");
            later.exec("INSERT INTO products (id, title, condition_grade, created_at, updated_at) "
                       "VALUES ('p', 'Coat', 'A+', 1, 2)");
            // Version 9 marks the file as a newer program's, which must be refused before any
            // change is made.
            later.exec("PRAGMA user_version = 9");
        }
        // The file is widened to readable by all. Unlike a file it accepts, the open must not
        // narrow this mode.
        QFile::setPermissions(dbPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        const QByteArray before = bytesOf(dbPath());
        // The listing shows that the refusal leaves no journal or other file beside the catalogue.
        const QStringList filesBefore = QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden);

        try {
            openDb();
            QFAIL("the newer catalogue was opened");
        } catch (const NewerCatalogueError &error) {
            // The error reports the version found in the file.
            QCOMPARE(error.version(), 9);
            const QString text = QString::fromStdString(error.what());
            QVERIFY2(text.contains(QStringLiteral("version 9")) && text.contains(dbPath()), error.what());
        }
        QCOMPARE(bytesOf(dbPath()), before);
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
        // Not even its mode is changed: the file belongs to the other version.
        QVERIFY(QFile::permissions(dbPath()) & QFile::ReadOther);
    }
};

// Builds a `main` that runs these tests with a `QCoreApplication` and no GUI.
QTEST_GUILESS_MAIN(TestCatalogueFileSchema)
#include "tst_catalogue_file_schema.moc"
