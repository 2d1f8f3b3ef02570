// A station killed (SIGKILL) while the queue publishes: the queue runs in a child process on a
// real catalogue against the local marketplace, which holds one exchange open; once the
// marketplace has it, the child is killed. The job must then be finished without a second listing
// and without sending again a medium the storage already holds: on a file by the station's next
// start, on a shared server by another station once the dead station's lease ran out.
#include "data/catalogue.h"
#include "services/publish_queue.h"

#include "support/local_marketplace.h"
#include "support/pg_test_server.h"
#include "support/queue_catalogue.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace qm;

namespace {

const QString kStore = QStringLiteral("market");
const std::string kProducts = std::string(LocalMarketplace::kRest) + "/products";
const std::string kBySku = std::string(LocalMarketplace::kRest) + "/products/by-sku";

PublishQueue::DatabaseSource sourceOf(std::shared_ptr<Catalogue> database)
{
    return [database]() -> QCoro::Task<std::shared_ptr<Catalogue>> { co_return database; };
}

// The state `queue` reports for `jobId`'s end, or nothing when it does not end within `timeoutMs`.
std::optional<JobState> waitForEnd(PublishQueue &queue, const QString &jobId, int timeoutMs)
{
    for (const QueueEntry &entry : queue.entries()) {
        if (entry.job.id == jobId && !JobStateX::isOpen(entry.job.state)) return entry.job.state;
    }
    std::optional<JobState> ended;
    QEventLoop loop;
    QObject::connect(&queue, &PublishQueue::jobFinished, &loop, [&](const QString &id, const QString &, JobState state) {
        if (id != jobId) return;
        ended = state;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return ended;
}

} // namespace

class TestPublishQueueCrash : public QObject {
    Q_OBJECT

    TestHome _home;

private Q_SLOTS:
    void killedStationResumesWithoutRepeats_data()
    {
        // The upload held (1 for the first), or 0 to hold the create's answer instead.
        QTest::addColumn<int>("heldUpload");
        // On a shared server another station takes the job over; on a file the same one restarts.
        QTest::addColumn<bool>("shared");
        QTest::newRow("killed while the second photo uploads") << 2 << false;
        QTest::newRow("killed after the create was sent") << 0 << false;
        QTest::newRow("another station goes on after the second photo") << 2 << true;
        QTest::newRow("another station goes on after the create was sent") << 0 << true;
    }

    void killedStationResumesWithoutRepeats()
    {
        QFETCH(int, heldUpload);
        QFETCH(bool, shared);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LocalMarketplace market;
        if (heldUpload > 0) market.holdUpload(heldUpload);
        else market.holdCreates();

        // The dead station's hold on its job.
        constexpr qint64 kLeaseMs = 1500;
        QString address = dir.filePath(QStringLiteral("quillmar.db"));
        if (shared) {
            PgTestServer server;
            QVERIFY2(server.ready(), qPrintable(server.error()));
            address = server.freshDatabase(QStringLiteral("killed_station"));
            QVERIFY2(!address.isEmpty(), qPrintable(server.error()));
        }
        const auto open = [&address, shared] {
            return shared ? waitTask(Catalogue::openServer(address, QString()), 30000) : Catalogue::openFile(address);
        };
        const QueuedProduct item = readyProduct(dir.path(), 1, 2, 256 * 1024, 512 * 1024);
        {
            const std::shared_ptr<Catalogue> db = open();
            waitTask(db->insertStore(marketplaceStore(kStore, market)));
            waitTask(db->saveProductWithMedia(item.product, item.media));
        }

        QProcess station;
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.start(QCoreApplication::applicationDirPath() + QStringLiteral("/publish_queue_child"),
                      {address, item.product.id, kStore, QStringLiteral("--station"), QStringLiteral("first"),
                       QStringLiteral("--lease-ms"), QString::number(kLeaseMs)});
        QVERIFY(station.waitForStarted());
        QVERIFY2(market.waitUntilHeld(std::chrono::seconds(30)), "the station never reached the held exchange");
        station.kill();
        QVERIFY(station.waitForFinished());
        QCOMPARE(station.exitStatus(), QProcess::CrashExit);
        market.release();

        const std::string sku = item.product.sku.toStdString();
        const std::string firstPhoto = "/bucket/" + fileNameOf(item.media.at(0));
        if (heldUpload > 0) {
            QCOMPARE(market.storedCount(fileNameOf(item.media.at(0))), 1);
            QCOMPARE(market.storedCount(fileNameOf(item.media.at(1))), 0);
            QCOMPARE(market.listings(), 0);
        } else {
            QCOMPARE(market.listingsWithSku(sku), 1);
        }
        const int createsBeforeKill = market.requestsTo("POST", kProducts);

        // The next start on the same file, or the other station on the server.
        const std::shared_ptr<Catalogue> db = open();
        PublishQueue::Options options;
        options.l10n = [] { return L10n(); };
        options.retryPauseMs = [](int) { return qint64(10); };
        options.station = shared ? QStringLiteral("second") : QStringLiteral("first");
        options.leaseMs = kLeaseMs;
        PublishQueue queue(sourceOf(db), std::move(options));
        waitTask(queue.start());
        const QList<QueueEntry> resumed = queue.entries();
        QCOMPARE(resumed.size(), 1);
        const QString jobId = resumed.first().job.id;
        QCOMPARE(resumed.first().job.productId, item.product.id);
        if (shared) {
            // Still the dead station's until its lease runs out.
            QCOMPARE(resumed.first().job.state, JobState::running);
            QCOMPARE(resumed.first().job.claimedBy, QStringLiteral("first"));
            QVERIFY(resumed.first().elsewhere);
        }
        QCOMPARE(waitForEnd(queue, jobId, 30000), std::optional<JobState>(JobState::done));

        // One listing, every file stored once, the completed upload never sent again.
        QCOMPARE(market.listingsWithSku(sku), 1);
        for (const LocalMedia &medium : item.media) QCOMPARE(market.storedCount(fileNameOf(medium)), 1);
        QCOMPARE(market.requestsTo("PUT", firstPhoto), 1);
        if (heldUpload == 0) {
            // The lost answer is made good by asking for the SKU, not by creating again.
            QCOMPARE(market.requestsTo("POST", kProducts), createsBeforeKill);
            QVERIFY(market.requestsTo("GET", kBySku) >= 1);
        }
        const int remoteId = market.listingIdOf(sku);
        const QJsonObject listed = market.listingBody(remoteId);
        QCOMPARE(listed.value(QStringLiteral("images")).toArray().size(), 2);
        bool withVideo = false;
        for (const QJsonValue &meta : listed.value(QStringLiteral("meta_data")).toArray()) {
            withVideo = withVideo || meta.toObject().value(QStringLiteral("key")) == QLatin1String("video_url");
        }
        QVERIFY(withVideo);

        const auto listings = waitTask(queue.listingsFor({item.product.id}));
        QCOMPARE(listings.count(item.product.id), size_t(1));
        const QList<ProductListing> forProduct = listings.at(item.product.id);
        QCOMPARE(forProduct.size(), 1);
        QCOMPARE(forProduct.first().storeId, kStore);
        QCOMPARE(forProduct.first().status, ListingStatus::published);
        QCOMPARE(forProduct.first().remoteId, QString::number(remoteId));
        QCOMPARE(int(forProduct.first().mediaUrls.size()), int(item.media.size()));
    }
};

QTEST_GUILESS_MAIN(TestPublishQueueCrash)
#include "tst_publish_queue_crash.moc"
