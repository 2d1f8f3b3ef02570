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

// The SKU is the upper-cased id (e.g. "p3" gives "P3"), so different ids never share a SKU. An
// optional store id becomes the product's storeConnectionId.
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

// Media path "/m/<id>.jpg" with the fifth field left empty. That field is where the queue test
// sets a remote url before saving.
LocalMedia photo(const QString &id, const QString &productId, int order)
{
    return LocalMedia{id, productId, QStringLiteral("photo"), QStringLiteral("/m/") + id + QStringLiteral(".jpg"), {}, order};
}

// Both times are 2000 and every other field keeps its default. The ordering test lowers createdAt
// on one job so that it sorts first.
PublishJob job(const QString &id, const QString &productId, const QString &storeId)
{
    PublishJob j;
    j.id = id;
    j.productId = productId;
    j.storeId = storeId;
    j.createdAt = j.updatedAt = 2000;
    return j;
}

// A lease as the probe plants it, relative to now.
qint64 leaseAt(const QString &lease)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (lease == "live") return now + 60000;
    if (lease == "ran out") return now - 1000;
    return 0;
}

// Empty text becomes a null QVariant, so the column is written as SQL NULL rather than as an empty
// string.
QVariant nullIfEmpty(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace

// initTestCase_data supplies a global data table, so Qt runs every test function once for each
// backend it adds.
class TestCatalogueQueue : public QObject {
    Q_OBJECT

    CatalogueCase _case;
    std::shared_ptr<Catalogue> _db;

private Q_SLOTS:
    void initTestCase_data() { addCatalogueBackends(); }

    void init()
    {
        // Each test function gets a freshly opened catalogue; cleanup releases this class's
        // reference before closing the case.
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
        // One product and two stores give two jobs.
        const auto first = waitTask(db->queuePublishJobs({job("j1", "p", "s1"), job("j2", "p", "s2")}));
        QCOMPARE(first.size(), 2);

        // Asked again: the open jobs stay, and one that waits for the operator runs again at once.
        PublishJob refused = first.at(1);
        refused.state = JobState::attention;
        refused.attempts = 1;
        refused.lastError = QStringLiteral("HTTP 422");
        waitTask(db->finishPublishJob(refused));
        // New ids j3 and j4 are asked for, but the open j1 and j2 come back instead, and j2 is
        // back in waiting.
        const auto again = waitTask(db->queuePublishJobs({job("j3", "p", "s1"), job("j4", "p", "s2")}));
        QCOMPARE(again.at(0).id, QStringLiteral("j1"));
        QCOMPARE(again.at(1).id, QStringLiteral("j2"));
        QCOMPARE(again.at(1).state, JobState::waiting);
        QCOMPARE(waitTask(db->getPublishJob("j2"))->state, JobState::waiting);
        QCOMPARE(waitTask(db->listOpenPublishJobs()).size(), 2);

        // The catalogue itself refuses a second open job, whoever writes it.
        try {
            // A raw insert for p and s1 while j1 is open. On both backends the DatabaseError must
            // carry SQLite's unique-constraint code, so the rule holds below queuePublishJobs.
            _case.under.exec("INSERT INTO publish_jobs (id, product_id, store_connection_id, include_video, state, "
                        "created_at, updated_at) VALUES ('x', 'p', 's1', 0, 'retrying', 1, 1)");
            QFAIL("a second open job was written");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.code(), SQLITE_CONSTRAINT_UNIQUE);
        }

        // Once ended, the product and store can be queued anew.
        PublishJob done = again.at(0);
        // Once j1 is done, p and s1 have no open job, so queuing gives the new id j5 instead of
        // returning j1.
        done.state = JobState::done;
        waitTask(db->finishPublishJob(done));
        const auto fresh = waitTask(db->queuePublishJobs({job("j5", "p", "s1")}));
        QCOMPARE(fresh.at(0).id, QStringLiteral("j5"));
    }

    // Jobs queued in one go share their time and run in the order asked; ended ones are not listed.
    void openJobsComeOldestFirstInTheOrderAsked()
    {
        // jb, ja and jc share createdAt 2000 and must keep the order asked, not the order of their
        // ids. j0 at 1000 comes first. jd is finished before listing and is absent.
        for (const char *id : {"p1", "p2", "p3", "p4", "p5"}) waitTask(_db->upsertProduct(product(id)));
        waitTask(_db->queuePublishJobs({job("jb", "p1", "s1"), job("ja", "p2", "s1"), job("jc", "p3", "s1")}));
        PublishJob older = job("j0", "p4", "s1");
        older.createdAt = 1000;
        PublishJob ended = job("jd", "p5", "s1");
        waitTask(_db->queuePublishJobs({older, ended}));
        ended.state = JobState::done;
        waitTask(_db->finishPublishJob(ended));
        QStringList ids;
        for (const PublishJob &open : waitTask(_db->listOpenPublishJobs())) ids << open.id;
        QCOMPARE(ids, (QStringList{"j0", "jb", "ja", "jc"}));
    }

    void aListingKeptOnlyInTheProductIsTakenOver()
    {
        auto db = _db;
        // A product already published on s1 with remote id R-7. Only m1 has a remote url.
        LocalProduct published = product("p", QStringLiteral("s1"));
        published.status = ProductStatus::published;
        published.remoteId = QStringLiteral("R-7");
        QList<LocalMedia> media{photo("m1", "p", 0), photo("m2", "p", 1)};
        media[0].remoteUrl = QStringLiteral("https://s1/m1.jpg");
        waitTask(db->saveProductWithMedia(published, media));

        // Queuing creates listings for s1 and s2. The s1 listing takes over R-7 and m1's url, but
        // no entry for m2, which had no url.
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
        // Product, media and both jobs are saved in one call. The open jobs come back, in the
        // order asked.
        const auto open = waitTask(db->saveProductAndQueue(product("p"), {photo("m1", "p", 0)},
                                                           {job("j1", "p", "s1"), job("j2", "p", "s2")}));
        QCOMPARE(open.size(), 2);
        const auto saved = waitTask(db->getProduct("p"));
        // The first store chosen is the primary one; the product waits for its jobs.
        QCOMPARE(saved->storeConnectionId, std::optional<QString>(QStringLiteral("s1")));
        QCOMPARE(saved->status, ProductStatus::ready);
        QCOMPARE(waitTask(db->listMedia("p")).size(), 1);
        // listingsForProducts maps each product id to its listings; queuing to two stores gives
        // two.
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
        // jobs.at(0) is the s1 job, and s1 is the primary store because it came first.
        PublishJob primary = jobs.at(0);
        PublishJob second = jobs.at(1);
        // createSent is set and stored so the next step can show that recording the created
        // listing clears it.
        primary.createSent = true;
        waitTask(db->updatePublishJob(primary));

        // Recording the primary store's listing also sets the product's remoteId. The later S-1
        // for s2 does not change it.
        waitTask(db->recordListingCreated(primary, QStringLiteral("R-1")));
        QCOMPARE(waitTask(db->getPublishJob("j1"))->createSent, false);
        QCOMPARE(waitTask(db->getProduct("p"))->remoteId, QStringLiteral("R-1"));
        // The same medium gets a separate url per store, and each listing keeps only its own
        // store's url.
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
        // The third argument adds m2's url while finishing. The s1 listing then has two urls and
        // is published, but the product stays ready while s2 is open.
        waitTask(db->finishPublishJob(primary, QString(), {{"m2", "https://s1/m2.jpg"}}));
        listing = waitTask(db->getListing("p", "s1"));
        QCOMPARE(listing->status, ListingStatus::published);
        QCOMPARE(listing->mediaUrls.size(), std::size_t(2));
        QCOMPARE(waitTask(db->getProduct("p"))->status, ProductStatus::ready);
        // The media's own addresses are the primary store's.
        const auto media = waitTask(db->listMedia("p"));
        // The media rows take their remote urls from s1, the primary store, and never from s2.
        QCOMPARE(media.at(0).remoteUrl, QStringLiteral("https://s1/m1.jpg"));
        QCOMPARE(media.at(1).remoteUrl, QStringLiteral("https://s1/m2.jpg"));

        // The other refused: the product failed with that store's message.
        second.state = JobState::attention;
        second.lastError = QStringLiteral("HTTP 422: price missing");
        // An attention finish on s2 turns the product to failed and copies that store's error into
        // lastError. S-1 stays on the s2 listing.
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
        // One log line per finish, in order: success flag and message joined by a space. Done
        // gives "1 ok"; attention gives 0 and the error.
        QCOMPARE(_case.under.column("SELECT success || ' ' || message FROM publish_log ORDER BY id"),
                 (QVariantList{"1 ok", "0 HTTP 422: price missing", "1 ok"}));
        // The log time is the wall clock at writing, bracketed by the test's start and now, not
        // the job's own times of 2000.
        const qint64 loggedAt = _case.under.value("SELECT MAX(created_at) FROM publish_log").toLongLong();
        QVERIFY(loggedAt >= startedAt && loggedAt <= QDateTime::currentMSecsSinceEpoch());

        // Deleting the product also removes its jobs and listings.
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
        // A url recorded before cancelling must survive the cancel.
        waitTask(db->recordMediumUploaded("p", "s1", "m1", "https://s1/m1.jpg"));
        queued.state = JobState::cancelled;
        // A cancelled finish leaves the listing queued with its url, and the product ready. The
        // job no longer counts as open.
        waitTask(db->finishPublishJob(queued));
        const auto listing = waitTask(db->getListing("p", "s1"));
        QCOMPARE(listing->status, ListingStatus::queued);
        QCOMPARE(listing->mediaUrls.size(), std::size_t(1));
        QCOMPARE(waitTask(db->getProduct("p"))->status, ProductStatus::ready);
        QVERIFY(waitTask(db->listOpenPublishJobs()).isEmpty());
    }

    // Whether a station may take a job, from the row as any station may have left it.
    void aJobIsClaimedOnlyWhereItMayRun_data()
    {
        // Together the rows give the claim rule. waiting and retrying can be claimed. running can
        // be claimed with no holder, an expired lease, or when the claimer already holds it.
        // attention, done and cancelled never can. A set stationId must be the claimer's.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("stationId");  // whose files the job needs; empty: any station's
        QTest::addColumn<QString>("claimedBy");
        QTest::addColumn<QString>("lease");      // live, ran out or none
        QTest::addColumn<QString>("claimer");
        QTest::addColumn<bool>("claimed");
        QTest::newRow("waiting") << "waiting" << "" << "" << "none" << "A" << true;
        QTest::newRow("retrying") << "retrying" << "" << "" << "none" << "A" << true;
        QTest::newRow("running under another station's live lease") << "running" << "" << "B" << "live" << "A" << false;
        QTest::newRow("running under another station's lease that ran out")
            << "running" << "" << "B" << "ran out" << "A" << true;
        QTest::newRow("running under this station's name, left by a stop") << "running" << "" << "A" << "live" << "A" << true;
        QTest::newRow("running without a holder") << "running" << "" << "" << "none" << "A" << true;
        QTest::newRow("waiting for the operator") << "attention" << "" << "" << "none" << "A" << false;
        QTest::newRow("done") << "done" << "" << "" << "none" << "A" << false;
        QTest::newRow("cancelled") << "cancelled" << "" << "" << "none" << "A" << false;
        QTest::newRow("kept for another station's files") << "waiting" << "B" << "" << "none" << "A" << false;
        // The station restriction still applies once the lease has expired: A is refused here,
        // although another station's expired lease alone would let A claim.
        QTest::newRow("kept for another station's files, its lease ran out")
            << "running" << "B" << "B" << "ran out" << "A" << false;
        QTest::newRow("kept for this station's files") << "waiting" << "A" << "" << "none" << "A" << true;
    }

    void aJobIsClaimedOnlyWhereItMayRun()
    {
        QFETCH(QString, state);
        QFETCH(QString, stationId);
        QFETCH(QString, claimedBy);
        QFETCH(QString, lease);
        QFETCH(QString, claimer);
        QFETCH(bool, claimed);
        waitTask(_db->saveProductAndQueue(product("p"), {}, {job("j1", "p", "s1")}));
        // The row is planted directly with SQL to reach states the catalogue's calls would not
        // leave. A "none" lease writes 0.
        _case.under.exec("UPDATE publish_jobs SET state = ?, station_id = ?, claimed_by = ?, lease_until = ? WHERE id = 'j1'",
                         {state, nullIfEmpty(stationId), nullIfEmpty(claimedBy), leaseAt(lease)});
        // A snapshot taken before the claim, so a refused claim can be shown to write nothing at
        // all.
        const PublishJob before = *waitTask(_db->getPublishJob("j1"));

        // The two clock readings bracket the claim. The lease must be 30000 ms after a moment
        // between them; e.g. asked at 1000 means at least 31000.
        const qint64 askedAt = QDateTime::currentMSecsSinceEpoch();
        const std::optional<PublishJob> claim = waitTask(_db->claimPublishJob("j1", claimer, 30000));
        const qint64 answeredAt = QDateTime::currentMSecsSinceEpoch();
        const PublishJob after = *waitTask(_db->getPublishJob("j1"));
        if (!claimed) {
            QVERIFY(!claim);
            QCOMPARE(after, before);
            return;
        }
        QVERIFY(claim);
        // The returned job equals the stored row, so callers can use it without a second read.
        QCOMPARE(after, *claim);
        QCOMPARE(after.state, JobState::running);
        QCOMPARE(after.claimedBy, claimer);
        QVERIFY2(after.leaseUntil >= askedAt + 30000 && after.leaseUntil <= answeredAt + 30000,
                 qPrintable(QString::number(after.leaseUntil - askedAt)));
        // Claiming keeps the station restriction as it was and does not count an attempt.
        QCOMPARE(after.stationId, stationId);
        QCOMPARE(after.attempts, before.attempts);
    }

    // Two stations asking for the same waiting jobs at the same moment: each job goes to one.
    void aWaitingJobIsClaimedOnce()
    {
        // A second catalogue on the same storage, standing for another station.
        const auto other = _case.under.anotherStation();
        QList<PublishJob> jobs;
        for (int i = 0; i < 10; ++i) {
            const QString id = QString::number(i);
            waitTask(_db->upsertProduct(product("p" + id)));
            jobs << job("j" + id, "p" + id, "s1");
        }
        waitTask(_db->queuePublishJobs(jobs));

        std::vector<QCoro::Task<std::optional<PublishJob>>> asked;
        for (const PublishJob &j : std::as_const(jobs)) {
            // Both requests are out before either answer is read.
            asked.push_back(_db->claimPublishJob(j.id, "A", 30000));
            asked.push_back(other->claimPublishJob(j.id, "B", 30000));
        }
        for (std::size_t i = 0; i < asked.size(); i += 2) {
            const std::optional<PublishJob> a = waitTask(std::move(asked[i]));
            const std::optional<PublishJob> b = waitTask(std::move(asked[i + 1]));
            // Exactly one of the two claims wins, and the stored holder is the winner. The message
            // names the job that broke this.
            QVERIFY2(a.has_value() != b.has_value(), qPrintable(jobs.at(int(i / 2)).id));
            const PublishJob stored = *waitTask(_db->getPublishJob(jobs.at(int(i / 2)).id));
            QCOMPARE(stored.claimedBy, a ? QStringLiteral("A") : QStringLiteral("B"));
        }
        // Asked again, a job another station runs goes to nobody else.
        const QString held = waitTask(_db->getPublishJob("j0"))->claimedBy;
        // The catalogue and name that lost j0 try again and must still be refused while the
        // holder's lease is live.
        const auto &elsewhere = held == "A" ? other : _db;
        QVERIFY(!waitTask(elsewhere->claimPublishJob("j0", held == "A" ? "B" : "A", 30000)));
    }

    // Two stations queueing the same product and store at the same moment share one job.
    void aJobQueuedByTwoStationsAtOnceIsOne()
    {
        const auto other = _case.under.anotherStation();
        // Ten rounds give the two queue calls several chances to overlap.
        for (int round = 0; round < 10; ++round) {
            const QString id = QString::number(round);
            waitTask(_db->upsertProduct(product("p" + id)));
            const QList<PublishJob> mine{job("a" + id, "p" + id, "s1")};
            const QList<PublishJob> theirs{job("b" + id, "p" + id, "s1")};
            // Both requests are out before either answer is read.
            auto asked = _db->queuePublishJobs(mine);
            auto askedThere = other->queuePublishJobs(theirs);
            QList<PublishJob> here;
            QList<PublishJob> there;
            try {
                here = waitTask(std::move(asked));
                there = waitTask(std::move(askedThere));
            } catch (const DatabaseError &error) {
                // An error here counts as failure: both calls must succeed, not leave one of them
                // to lose on the unique rule.
                QFAIL(error.what());
            }
            // Both stations get the same job back, whichever id they asked for, and only one row
            // exists for the product.
            QCOMPARE(here.at(0).id, there.at(0).id);
            QCOMPARE(_case.under.value("SELECT count(*) FROM publish_jobs WHERE product_id = ?", {"p" + id}).toLongLong(), 1);
        }
    }

    // A product going to two stores whose jobs end on two stations at the same moment shows both ends.
    void jobsOfOneProductEndingOnTwoStationsAtOnce()
    {
        const auto other = _case.under.anotherStation();
        for (int round = 0; round < 10; ++round) {
            const QString id = QString::number(round);
            const QList<PublishJob> queued = waitTask(
                _db->saveProductAndQueue(product("p" + id), {}, {job("a" + id, "p" + id, "s1"), job("b" + id, "p" + id, "s2")}));
            // A claims the s1 job and B the s2 job, so each station ends one of them.
            PublishJob mine = *waitTask(_db->claimPublishJob(queued.at(0).id, "A", 30000));
            PublishJob theirs = *waitTask(other->claimPublishJob(queued.at(1).id, "B", 30000));
            mine.state = theirs.state = JobState::done;
            // Both requests are out before either answer is read.
            auto finishing = _db->finishPublishJob(mine, "R-1");
            auto finishingThere = other->finishPublishJob(theirs, "S-1");
            try {
                // Neither finish may fail. The product must end published, so neither finish may
                // decide on a stale view of the other job.
                waitTask(std::move(finishing));
                waitTask(std::move(finishingThere));
            } catch (const DatabaseError &error) {
                QFAIL(error.what());
            }
            const LocalProduct ended = *waitTask(_db->getProduct("p" + id));
            QCOMPARE(ended.status, ProductStatus::published);
            // R-1 belongs to s1, the primary store, so it wins over S-1 whichever finish lands
            // last.
            QCOMPARE(ended.remoteId, QStringLiteral("R-1"));
        }
    }

    void renewingNamesTheJobsNoLongerHeld()
    {
        QList<PublishJob> jobs;
        for (const char *id : {"1", "2", "3", "4"}) {
            waitTask(_db->upsertProduct(product(QStringLiteral("p") + id)));
            jobs << job(QStringLiteral("j") + id, QStringLiteral("p") + id, "s1");
        }
        waitTask(_db->queuePublishJobs(jobs));
        // The one-second leases are only claimed here; j2's lease is pushed into the past below so
        // that B can take it.
        const PublishJob one = *waitTask(_db->claimPublishJob("j1", "A", 1000));
        QVERIFY(waitTask(_db->claimPublishJob("j2", "A", 1000)));
        PublishJob four = *waitTask(_db->claimPublishJob("j4", "A", 1000));
        // j2's lease ran out and another station took it; j3 was never claimed; j4 ended.
        _case.under.exec("UPDATE publish_jobs SET lease_until = ? WHERE id = 'j2'", {leaseAt("ran out")});
        const PublishJob taken = *waitTask(_db->claimPublishJob("j2", "B", 30000));
        four.state = JobState::done;
        waitTask(_db->finishPublishJob(four));

        const qint64 renewedAt = QDateTime::currentMSecsSinceEpoch();
        // Returns, in the order given, every id A no longer holds: taken by another station, never
        // claimed, ended, or unknown like "gone". Only j1 is extended.
        const QStringList lost = waitTask(_db->renewPublishJobLeases("A", {"j1", "j2", "j3", "j4", "gone"}, 60000));
        QCOMPARE(lost, (QStringList{"j2", "j3", "j4", "gone"}));
        const PublishJob renewed = *waitTask(_db->getPublishJob("j1"));
        QVERIFY(renewed.leaseUntil >= renewedAt + 60000);
        QCOMPARE(renewed.claimedBy, one.claimedBy);
        QCOMPARE(renewed.state, JobState::running);
        // What A no longer holds stays as its holder left it.
        QCOMPARE(*waitTask(_db->getPublishJob("j2")), taken);
        QCOMPARE(waitTask(_db->getPublishJob("j3"))->claimedBy, QString());
        QCOMPARE(waitTask(_db->getPublishJob("j4"))->leaseUntil, 0);
    }

    // A job that stops running is held by nobody: another station may take up what still waits.
    void aJobThatStopsRunningIsReleased_data()
    {
        // The state column is an int because JobState is stored as its number in the data table
        // and cast back.
        QTest::addColumn<QString>("write");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("takenUp");
        QTest::newRow("finished") << "finish" << int(JobState::done) << false << false;
        QTest::newRow("finished, for the operator") << "finish" << int(JobState::attention) << false << false;
        QTest::newRow("cancelled") << "finish" << int(JobState::cancelled) << false << false;
        // Writing the job back to waiting or retrying frees it for another station. A running
        // update keeps holder and lease.
        QTest::newRow("written back to waiting") << "update" << int(JobState::waiting) << false << true;
        QTest::newRow("written back to retry later") << "update" << int(JobState::retrying) << false << true;
        QTest::newRow("progress while running") << "update" << int(JobState::running) << true << false;
    }

    void aJobThatStopsRunningIsReleased()
    {
        QFETCH(QString, write);
        QFETCH(int, state);
        QFETCH(bool, held);
        QFETCH(bool, takenUp);
        waitTask(_db->saveProductAndQueue(product("p"), {}, {job("j1", "p", "s1")}));
        PublishJob running = *waitTask(_db->claimPublishJob("j1", "A", 30000));
        running.state = JobState(state);
        // attempts is set to 1, and the final check shows neither write resets it. nextAttemptAt
        // is a minute ahead, yet the rows that may be taken up are still claimed by B.
        running.attempts = 1;
        running.nextAttemptAt = leaseAt("live");
        if (write == "finish") {
            waitTask(_db->finishPublishJob(running));
        } else {
            waitTask(_db->updatePublishJob(running));
        }

        const QVariant holder = _case.under.value("SELECT claimed_by FROM publish_jobs WHERE id = 'j1'");
        const qint64 lease = _case.under.value("SELECT lease_until FROM publish_jobs WHERE id = 'j1'").toLongLong();
        if (held) {
            QCOMPARE(holder.toString(), QStringLiteral("A"));
            // An update that stays running keeps the lease the claim gave, without extending it.
            QCOMPARE(lease, running.leaseUntil);
        } else {
            QVERIFY2(holder.isNull(), qPrintable(holder.toString()));
            QCOMPARE(lease, 0);
        }
        QCOMPARE(waitTask(_db->getPublishJob("j1"))->attempts, 1);
        // B's claim succeeds only for the rows written back to waiting or retrying.
        QCOMPARE(waitTask(_db->claimPublishJob("j1", "B", 30000)).has_value(), takenUp);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCatalogueQueue)
#include "tst_catalogue_queue.moc"
