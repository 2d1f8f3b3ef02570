// The catalogue's publish jobs and listings: the upgrade from version 3, the one-open-job rule and
// the journal the queue writes as each step ends. Real SQLite files.
#include "data/catalogue.h"

#include "sqlite_probe.h"
#include "support/wait_task.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace qm;

namespace {

// The tables as version 3 created them.
constexpr const char *kV3Tables[] = {
    "CREATE TABLE store_connections (id TEXT PRIMARY KEY, platform TEXT NOT NULL, label TEXT, "
    "base_url TEXT NOT NULL, credentials_json TEXT NOT NULL, created_at INTEGER NOT NULL)",
    "CREATE TABLE products (id TEXT PRIMARY KEY, store_connection_id TEXT, sku TEXT, location_code TEXT, "
    "title TEXT, description TEXT, price REAL, msrp REAL, weight REAL, weight_unit TEXT, category TEXT, "
    "brand TEXT, size TEXT, color TEXT, stock INTEGER, status TEXT, remote_id TEXT, last_error TEXT, "
    "created_at INTEGER, updated_at INTEGER)",
    "CREATE TABLE media (id TEXT PRIMARY KEY, product_id TEXT NOT NULL, type TEXT NOT NULL, "
    "local_path TEXT NOT NULL, remote_url TEXT, sort_order INTEGER, FOREIGN KEY(product_id) REFERENCES products(id))",
    "CREATE TABLE publish_log (id INTEGER PRIMARY KEY AUTOINCREMENT, product_id TEXT, success INTEGER, "
    "message TEXT, created_at INTEGER)",
    "CREATE TABLE IF NOT EXISTS local_users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, "
    "password_hash TEXT NOT NULL, name TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
};

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

LocalProduct product(const QString &id, std::optional<QString> store = std::nullopt)
{
    LocalProduct p;
    p.id = id;
    p.sku = id.toUpper();
    p.title = QStringLiteral("Title ") + id;
    p.storeConnectionId = std::move(store);
    p.createdAt = 1000;
    p.updatedAt = 1000;
    return p;
}

LocalMedia photo(const QString &id, const QString &productId, int order)
{
    return LocalMedia{id, productId, QStringLiteral("photo"), QStringLiteral("/m/") + id + QStringLiteral(".jpg"), {}, order};
}

PublishJob job(const QString &id, const QString &productId, const QString &storeId)
{
    PublishJob j;
    j.id = id;
    j.productId = productId;
    j.storeId = storeId;
    j.createdAt = j.updatedAt = 2000;
    return j;
}

} // namespace

class TestCatalogueFileSchema : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    QString dbPath() const { return _dir->filePath(QStringLiteral("quillmar.db")); }

    // A version-3 file holding one product row (given as VALUES of the listed columns) with two photos.
    void buildV3File(const QString &productValues, const QString &firstMediaUrl) const
    {
        SqliteProbe old(dbPath());
        for (const char *sql : kV3Tables) old.exec(sql);
        old.exec("INSERT INTO store_connections VALUES ('s1', 'korvane', 'Shop', 'https://s1', '{}', 5)");
        old.exec(QStringLiteral("INSERT INTO products (id, store_connection_id, status, remote_id, last_error, sku, "
                                "title, created_at, updated_at) VALUES (%1, 'SKU', 'T', 1, 7)")
                     .arg(productValues)
                     .toUtf8()
                     .constData());
        old.exec(QStringLiteral("INSERT INTO media VALUES ('m1', 'p', 'photo', '/m/1.jpg', %1, 0)")
                     .arg(firstMediaUrl.isEmpty() ? QStringLiteral("NULL") : QLatin1Char('\'') + firstMediaUrl + QLatin1Char('\''))
                     .toUtf8()
                     .constData());
        old.exec("INSERT INTO media VALUES ('m2', 'p', 'photo', '/m/2.jpg', NULL, 1)");
        old.exec("PRAGMA user_version = 3");
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void cleanup() { _dir.reset(); }

    void upgradeCarriesPublishedProductsOver_data()
    {
        QTest::addColumn<QString>("productValues");  // id, store, status, remote id, last error
        QTest::addColumn<QString>("mediaUrl");       // of the first photo
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("remoteId");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<QString>("mediaJson");

        QTest::newRow("draft without store") << "'p', NULL, 'draft', '', ''" << "" << false << "" << "" << "" << "";
        QTest::newRow("ready with store") << "'p', 's1', 'ready', '', ''" << "" << false << "" << "" << "" << "";
        QTest::newRow("published with remote id")
            << "'p', 's1', 'published', 'R-9', ''" << "https://cdn/1.jpg" << true << "published" << "R-9" << ""
            << "{\"m1\":\"https://cdn/1.jpg\"}";
        QTest::newRow("published without remote id")
            << "'p', 's1', 'published', NULL, NULL" << "" << true << "published" << "" << "" << "{}";
        QTest::newRow("failed after its create")
            << "'p', 's1', 'failed', 'R-3', 'video dropped'" << "https://cdn/1.jpg" << true << "failed" << "R-3"
            << "video dropped" << "{\"m1\":\"https://cdn/1.jpg\"}";
        QTest::newRow("failed before any create")
            << "'p', 's1', 'failed', '', 'HTTP 401'" << "" << true << "failed" << "" << "HTTP 401" << "{}";
        QTest::newRow("ready with a remote id kept from earlier")
            << "'p', 's1', 'ready', 'R-1', ''" << "" << true << "queued" << "R-1" << "" << "{}";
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
        const auto listings = waitTask(db->listingsForProducts({"p"}));
        QCOMPARE(listings.count(QStringLiteral("p")), std::size_t(listed ? 1 : 0));
        QVERIFY(waitTask(db->listOpenPublishJobs()).isEmpty());
        // The old columns stay as they were: they mirror the primary store.
        const auto kept = waitTask(db->getProduct("p"));
        QVERIFY(kept);
        QCOMPARE(kept->sku, QStringLiteral("SKU"));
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
        QCOMPARE(listing.updatedAt, qint64(7));
        QCOMPARE(probe.column("SELECT media_json FROM product_listings"), QStringList{mediaJson});
    }

    void failedUpgradeLeavesTheFileAsItWas()
    {
        buildV3File("'p', 's1', 'published', 'R-9', ''", "https://cdn/1.jpg");
        {
            // A table in the way of the upgrade's second step: the first must not stay either.
            SqliteProbe probe(dbPath());
            probe.exec("CREATE TABLE publish_jobs (x TEXT)");
        }
        const QByteArray before = bytesOf(dbPath());
        QVERIFY_THROWS_EXCEPTION(DatabaseError, Catalogue::openFile(dbPath()));
        QCOMPARE(bytesOf(dbPath()), before);
        const SqliteProbe probe(dbPath());
        QCOMPARE(probe.userVersion(), 3);
        QVERIFY(!probe.tables().contains(QStringLiteral("product_listings")));
    }

    void aProductAndStoreHaveOneOpenJob()
    {
        auto db = Catalogue::openFile(dbPath());
        waitTask(db->upsertProduct(product("p")));
        const auto first = waitTask(db->queuePublishJobs({job("j1", "p", "s1"), job("j2", "p", "s2")}));
        QCOMPARE(first.size(), 2);

        // Asked again: the open jobs stay, and one that waits for the operator runs again at once.
        PublishJob refused = first.at(1);
        refused.state = JobState::attention;
        refused.attempts = 1;
        refused.lastError = QStringLiteral("HTTP 422");
        waitTask(db->finishPublishJob(refused));
        const auto again = waitTask(db->queuePublishJobs({job("j3", "p", "s1"), job("j4", "p", "s2")}));
        QCOMPARE(again.at(0).id, QStringLiteral("j1"));
        QCOMPARE(again.at(1).id, QStringLiteral("j2"));
        QCOMPARE(again.at(1).state, JobState::waiting);
        QCOMPARE(waitTask(db->getPublishJob("j2"))->state, JobState::waiting);
        QCOMPARE(waitTask(db->listOpenPublishJobs()).size(), 2);

        // The file itself refuses a second open job, whoever writes it.
        const SqliteProbe probe(db->handle());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 probe.exec("INSERT INTO publish_jobs (id, product_id, store_connection_id, include_video, "
                                            "state, created_at, updated_at) VALUES ('x', 'p', 's1', 0, 'retrying', 1, 1)"));

        // Once ended, the product and store can be queued anew.
        PublishJob done = again.at(0);
        done.state = JobState::done;
        waitTask(db->finishPublishJob(done));
        const auto fresh = waitTask(db->queuePublishJobs({job("j5", "p", "s1")}));
        QCOMPARE(fresh.at(0).id, QStringLiteral("j5"));
    }

    void aListingKeptOnlyInTheProductIsTakenOver()
    {
        auto db = Catalogue::openFile(dbPath());
        LocalProduct published = product("p", QStringLiteral("s1"));
        published.status = ProductStatus::published;
        published.remoteId = QStringLiteral("R-7");
        QList<LocalMedia> media{photo("m1", "p", 0), photo("m2", "p", 1)};
        media[0].remoteUrl = QStringLiteral("https://s1/m1.jpg");
        waitTask(db->saveProductWithMedia(published, media));

        waitTask(db->queuePublishJobs({job("j1", "p", "s1"), job("j2", "p", "s2")}));
        const auto own = waitTask(db->getListing("p", "s1"));
        QCOMPARE(own->remoteId, QStringLiteral("R-7"));
        QCOMPARE(own->mediaUrls, (std::map<QString, QString>{{"m1", "https://s1/m1.jpg"}}));
        // Another store holds nothing of it.
        const auto other = waitTask(db->getListing("p", "s2"));
        QCOMPARE(other->remoteId, QString());
        QVERIFY(other->mediaUrls.empty());
    }

    void savingAndQueuingIsOneWrite()
    {
        auto db = Catalogue::openFile(dbPath());
        const auto open = waitTask(db->saveProductAndQueue(product("p"), {photo("m1", "p", 0)},
                                                           {job("j1", "p", "s1"), job("j2", "p", "s2")}));
        QCOMPARE(open.size(), 2);
        const auto saved = waitTask(db->getProduct("p"));
        // The first store chosen is the primary one; the product waits for its jobs.
        QCOMPARE(saved->storeConnectionId, std::optional<QString>(QStringLiteral("s1")));
        QCOMPARE(saved->status, ProductStatus::ready);
        QCOMPARE(waitTask(db->listMedia("p")).size(), 1);
        QCOMPARE(waitTask(db->listingsForProducts({"p"})).at(QStringLiteral("p")).size(), 2);

        // A write the file refuses leaves neither the product nor its jobs.
        const SqliteProbe probe(db->handle());
        probe.exec("CREATE TRIGGER refuse BEFORE INSERT ON publish_jobs WHEN NEW.product_id = 'q' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 waitTask(db->saveProductAndQueue(product("q"), {photo("m9", "q", 0)},
                                                                  {job("j9", "q", "s1")})));
        QVERIFY(!waitTask(db->getProduct("q")));
        QVERIFY(waitTask(db->listMedia("q")).isEmpty());
    }

    void journalKeepsEachStepPerStore()
    {
        const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
        auto db = Catalogue::openFile(dbPath());
        const auto jobs = waitTask(db->saveProductAndQueue(product("p"), {photo("m1", "p", 0), photo("m2", "p", 1)},
                                                           {job("j1", "p", "s1"), job("j2", "p", "s2")}));
        PublishJob primary = jobs.at(0);
        PublishJob second = jobs.at(1);
        primary.createSent = true;
        waitTask(db->updatePublishJob(primary));

        waitTask(db->recordListingCreated(primary, QStringLiteral("R-1")));
        QCOMPARE(waitTask(db->getPublishJob("j1"))->createSent, false);
        QCOMPARE(waitTask(db->getProduct("p"))->remoteId, QStringLiteral("R-1"));
        waitTask(db->recordMediumUploaded("p", "s1", "m1", "https://s1/m1.jpg"));
        waitTask(db->recordMediumUploaded("p", "s2", "m1", "https://s2/m1.jpg"));
        waitTask(db->recordListingCreated(second, QStringLiteral("S-1")));
        // Another store's listing id is not the product's mirror.
        QCOMPARE(waitTask(db->getProduct("p"))->remoteId, QStringLiteral("R-1"));

        auto listing = waitTask(db->getListing("p", "s1"));
        QCOMPARE(listing->remoteId, QStringLiteral("R-1"));
        QCOMPARE(listing->status, ListingStatus::queued);
        QCOMPARE(listing->mediaUrls, (std::map<QString, QString>{{"m1", "https://s1/m1.jpg"}}));

        // One store done: the product still waits for the other.
        primary.state = JobState::done;
        waitTask(db->finishPublishJob(primary, QString(), {{"m2", "https://s1/m2.jpg"}}));
        listing = waitTask(db->getListing("p", "s1"));
        QCOMPARE(listing->status, ListingStatus::published);
        QCOMPARE(listing->mediaUrls.size(), std::size_t(2));
        QCOMPARE(waitTask(db->getProduct("p"))->status, ProductStatus::ready);
        // The media's own addresses are the primary store's.
        const auto media = waitTask(db->listMedia("p"));
        QCOMPARE(media.at(0).remoteUrl, QStringLiteral("https://s1/m1.jpg"));
        QCOMPARE(media.at(1).remoteUrl, QStringLiteral("https://s1/m2.jpg"));

        // The other refused: the product failed with that store's message.
        second.state = JobState::attention;
        second.lastError = QStringLiteral("HTTP 422: price missing");
        waitTask(db->finishPublishJob(second));
        auto mirrored = waitTask(db->getProduct("p"));
        QCOMPARE(mirrored->status, ProductStatus::failed);
        QCOMPARE(mirrored->lastError, QStringLiteral("HTTP 422: price missing"));
        QCOMPARE(waitTask(db->getListing("p", "s2"))->remoteId, QStringLiteral("S-1"));

        // Retried and done: all listings published.
        second = waitTask(db->queuePublishJobs({job("j3", "p", "s2")})).at(0);
        QCOMPARE(waitTask(db->getProduct("p"))->status, ProductStatus::ready);
        second.state = JobState::done;
        second.lastError.clear();
        waitTask(db->finishPublishJob(second));
        mirrored = waitTask(db->getProduct("p"));
        QCOMPARE(mirrored->status, ProductStatus::published);
        QCOMPARE(mirrored->lastError, QString());
        QCOMPARE(mirrored->remoteId, QStringLiteral("R-1"));
        const SqliteProbe probe(db->handle());
        QCOMPARE(probe.column("SELECT success || ' ' || message FROM publish_log ORDER BY id"),
                 (QStringList{"1 ok", "0 HTTP 422: price missing", "1 ok"}));
        const qint64 loggedAt = probe.column("SELECT MAX(created_at) FROM publish_log").first().toLongLong();
        QVERIFY(loggedAt >= startedAt && loggedAt <= QDateTime::currentMSecsSinceEpoch());

        waitTask(db->deleteProduct("p"));
        QCOMPARE(probe.column("SELECT COUNT(*) FROM publish_jobs"), QStringList{"0"});
        QCOMPARE(probe.column("SELECT COUNT(*) FROM product_listings"), QStringList{"0"});
    }

    void cancelledJobLeavesTheListingAsItWas()
    {
        auto db = Catalogue::openFile(dbPath());
        PublishJob queued = waitTask(db->saveProductAndQueue(product("p"), {photo("m1", "p", 0)},
                                                             {job("j1", "p", "s1")}))
                                .at(0);
        waitTask(db->recordMediumUploaded("p", "s1", "m1", "https://s1/m1.jpg"));
        queued.state = JobState::cancelled;
        waitTask(db->finishPublishJob(queued));
        const auto listing = waitTask(db->getListing("p", "s1"));
        QCOMPARE(listing->status, ListingStatus::queued);
        QCOMPARE(listing->mediaUrls.size(), std::size_t(1));
        QCOMPARE(waitTask(db->getProduct("p"))->status, ProductStatus::ready);
        QVERIFY(waitTask(db->listOpenPublishJobs()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCatalogueFileSchema)
#include "tst_catalogue_file_schema.moc"
