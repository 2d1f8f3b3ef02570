// The catalogue's publish jobs and listings, each case on the station's SQLite file and on a shared
// catalogue on the PostgreSQL server: one open job per product and store, the journal the queue
// writes as each step ends, and the claims under which a station runs a job.
#include "data/catalogue.h"

#include "support/catalogue_under_test.h"
#include "support/wait_task.h"

#include <QDateTime>
#include <QTest>

#include <memory>

using namespace qm;

namespace {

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

class TestCatalogueQueue : public QObject {
    Q_OBJECT

    CatalogueCase _case;
    std::shared_ptr<Catalogue> _db;

private Q_SLOTS:
    void initTestCase_data() { addCatalogueBackends(); }

    void init()
    {
        QVERIFY2(_case.open(), qPrintable(_case.error));
        _db = _case.under.catalogue;
    }

    void cleanup()
    {
        _db.reset();
        _case.close();
    }

    void aProductAndStoreHaveOneOpenJob()
    {
        auto db = _db;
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

        // The catalogue itself refuses a second open job, whoever writes it.
        try {
            _case.under.exec("INSERT INTO publish_jobs (id, product_id, store_connection_id, include_video, state, "
                        "created_at, updated_at) VALUES ('x', 'p', 's1', 0, 'retrying', 1, 1)");
            QFAIL("a second open job was written");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.code(), SQLITE_CONSTRAINT_UNIQUE);
        }

        // Once ended, the product and store can be queued anew.
        PublishJob done = again.at(0);
        done.state = JobState::done;
        waitTask(db->finishPublishJob(done));
        const auto fresh = waitTask(db->queuePublishJobs({job("j5", "p", "s1")}));
        QCOMPARE(fresh.at(0).id, QStringLiteral("j5"));
    }

    void aListingKeptOnlyInTheProductIsTakenOver()
    {
        auto db = _db;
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
        auto db = _db;
        const auto open = waitTask(db->saveProductAndQueue(product("p"), {photo("m1", "p", 0)},
                                                           {job("j1", "p", "s1"), job("j2", "p", "s2")}));
        QCOMPARE(open.size(), 2);
        const auto saved = waitTask(db->getProduct("p"));
        // The first store chosen is the primary one; the product waits for its jobs.
        QCOMPARE(saved->storeConnectionId, std::optional<QString>(QStringLiteral("s1")));
        QCOMPARE(saved->status, ProductStatus::ready);
        QCOMPARE(waitTask(db->listMedia("p")).size(), 1);
        QCOMPARE(waitTask(db->listingsForProducts({"p"})).at(QStringLiteral("p")).size(), 2);

        // A write the catalogue refuses leaves neither the product nor its jobs.
        _case.under.refuse("publish_jobs", "INSERT", "NEW.product_id = 'q'");
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 waitTask(db->saveProductAndQueue(product("q"), {photo("m9", "q", 0)},
                                                                  {job("j9", "q", "s1")})));
        QVERIFY(!waitTask(db->getProduct("q")));
        QVERIFY(waitTask(db->listMedia("q")).isEmpty());
    }

    void journalKeepsEachStepPerStore()
    {
        const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
        auto db = _db;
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
        QCOMPARE(_case.under.column("SELECT success || ' ' || message FROM publish_log ORDER BY id"),
                 (QVariantList{"1 ok", "0 HTTP 422: price missing", "1 ok"}));
        const qint64 loggedAt = _case.under.value("SELECT MAX(created_at) FROM publish_log").toLongLong();
        QVERIFY(loggedAt >= startedAt && loggedAt <= QDateTime::currentMSecsSinceEpoch());

        waitTask(db->deleteProduct("p"));
        QCOMPARE(_case.under.value("SELECT COUNT(*) FROM publish_jobs").toLongLong(), 0);
        QCOMPARE(_case.under.value("SELECT COUNT(*) FROM product_listings").toLongLong(), 0);
    }

    void cancelledJobLeavesTheListingAsItWas()
    {
        auto db = _db;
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

QTEST_GUILESS_MAIN(TestCatalogueQueue)
#include "tst_catalogue_queue.moc"
