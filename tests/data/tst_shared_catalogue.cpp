// Several stations on one catalogue: copies of one SKU made at the same moment, two stations
// saving one product, and the changes each station hears of. Each case runs on the station's file
// (several processes or connections on it) and on the shared server.
#include "data/catalogue.h"
#include "data/catalogue_events.h"

#include "support/catalogue_under_test.h"
#include "support/wait_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace qm;

namespace {

LocalProduct productNamed(const QString &id, const QString &sku, const QString &title)
{
    LocalProduct p;
    p.id = id;
    p.sku = sku;
    p.title = title;
    p.createdAt = p.updatedAt = 1;
    return p;
}

// Three media whose ids carry the title of the save they belong to.
QList<LocalMedia> mediaOf(const QString &productId, const QString &title)
{
    QList<LocalMedia> media;
    for (int i = 0; i < 3; ++i) {
        const QString id = title + QLatin1Char('-') + QString::number(i);
        media << LocalMedia{id, productId, QStringLiteral("photo"), QStringLiteral("/media/%1.jpg").arg(id), {}, i};
    }
    return media;
}

std::shared_ptr<Catalogue> secondStation(const CatalogueUnderTest &under)
{
    if (under.onServer()) return waitTask(Catalogue::openServer(under.address, QString()), 30000);
    return Catalogue::openFile(under.address);
}

} // namespace

class TestSharedCatalogue : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    CatalogueUnderTest _under;

private Q_SLOTS:
    void initTestCase_data() { addCatalogueBackends(); }

    void init()
    {
        QVERIFY(_dir.isValid());
        _under = openCatalogueUnderTest(_dir.path(), QString::fromLatin1(QTest::currentTestFunction()));
    }

    void cleanup() { _under = {}; }

    // Eight stations copying one SKU at the same moment: each copy gets a suffix of its own.
    void copiesMadeAtOnceTakeTheirOwnSuffixes()
    {
        constexpr int kStations = 8;
        waitTask(_under.catalogue->saveProductWithMedia(productNamed("base", "BASE", "Base"), {}));
        const QString go = _dir.filePath(QStringLiteral("go-%1").arg(currentCatalogueBackend()));
        std::vector<std::unique_ptr<QProcess>> stations;
        for (int i = 0; i < kStations; ++i) {
            auto station = std::make_unique<QProcess>();
            station->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            station->start(QCoreApplication::applicationDirPath() + QStringLiteral("/station_child"),
                           {QStringLiteral("copy"), _under.address, QStringLiteral("BASE"), go});
            QVERIFY(station->waitForStarted());
            stations.push_back(std::move(station));
        }
        // Every station has its catalogue open before any of them writes.
        for (auto &station : stations) {
            while (!station->canReadLine()) QVERIFY2(station->waitForReadyRead(30000), "a station never opened");
            QCOMPARE(station->readLine().trimmed(), QByteArray("ready"));
        }
        QFile start(go);
        QVERIFY(start.open(QIODevice::WriteOnly));
        start.close();

        QStringList skus;
        for (auto &station : stations) {
            QVERIFY(station->waitForFinished(60000));
            QCOMPARE(station->exitCode(), 0);
            skus << QString::fromUtf8(station->readAllStandardOutput()).trimmed();
        }
        skus.sort();
        QStringList expected;
        for (int i = 1; i <= kStations; ++i) expected << QStringLiteral("BASE-%1").arg(i);
        expected.sort();
        QCOMPARE(skus, expected);
        const QVariantList stored = _under.column("SELECT sku FROM products WHERE sku <> 'BASE' ORDER BY sku");
        QCOMPARE(stored.size(), kStations);
    }

    // Two stations saving one product over and over: whatever is read at any moment is one save
    // whole, the product with exactly its own media, and the last save stands.
    void savesOfOneProductNeverMix()
    {
        const std::shared_ptr<Catalogue> other = secondStation(_under);
        const QString id = QStringLiteral("shared");
        QList<QCoro::Task<>> writes;
        for (int round = 0; round < 15; ++round) {
            const QString a = QStringLiteral("A%1").arg(round);
            const QString b = QStringLiteral("B%1").arg(round);
            // Both in flight at once (on the server each station has its own connection).
            auto first = _under.catalogue->saveProductWithMedia(productNamed(id, "SHARED", a), mediaOf(id, a));
            auto second = other->saveProductWithMedia(productNamed(id, "SHARED", b), mediaOf(id, b));
            waitTask(std::move(first));
            waitTask(std::move(second));
            const QString title = _under.value("SELECT title FROM products WHERE id = ?", {id}).toString();
            QVERIFY(title == a || title == b);
            const QVariantList media = _under.column("SELECT id FROM media WHERE product_id = ? ORDER BY id", {id});
            QCOMPARE(media, QVariantList({title + "-0", title + "-1", title + "-2"}));
        }
        // The later of two saves in a row wins on either station.
        waitTask(other->saveProductWithMedia(productNamed(id, "SHARED", "last"), mediaOf(id, "last")));
        const std::optional<LocalProduct> seen = waitTask(_under.catalogue->getProduct(id));
        QVERIFY(seen);
        QCOMPARE(seen->title, QStringLiteral("last"));
        QCOMPARE(waitTask(_under.catalogue->listMedia(id)).size(), 3);
    }

    // A product saved, a job queued, a product deleted on one station: the other station hears of
    // it. A file has no other stations to hear from and stays silent.
    void changesAreAnnouncedToTheOtherStations()
    {
        const std::shared_ptr<Catalogue> other = secondStation(_under);
        QSignalSpy products(other->events(), &CatalogueEvents::productsChanged);
        QSignalSpy jobs(other->events(), &CatalogueEvents::jobsChanged);
        waitTask(_under.catalogue->saveProductWithMedia(productNamed("p1", "S1", "One"), mediaOf("p1", "one")));
        PublishJob job;
        job.id = QStringLiteral("j1");
        job.productId = QStringLiteral("p1");
        job.storeId = QStringLiteral("store");
        job.createdAt = job.updatedAt = 1;
        waitTask(_under.catalogue->queuePublishJobs({job}));
        waitTask(_under.catalogue->deleteProduct(QStringLiteral("p1")));

        if (!_under.onServer()) {
            QTest::qWait(2 * CatalogueEvents::kGatherMs);
            QCOMPARE(products.size(), 0);
            QCOMPARE(jobs.size(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!products.isEmpty() && !jobs.isEmpty(), 10000);
        QStringList announced;
        for (const QList<QVariant> &signal : std::as_const(products)) announced << signal.first().toStringList();
        QVERIFY(announced.contains(QStringLiteral("p1")));
    }
};

QTEST_GUILESS_MAIN(TestSharedCatalogue)
#include "tst_shared_catalogue.moc"
