/*
 * Checks the SkuConflict helpers that turn a marketplace product record into local data, and the
 * async steps around them. Most tests are data-driven: JSON text goes through objects() or
 * object(), and each row probes one edge case of a lookup or a conversion. Coroutine results are
 * awaited synchronously with waitTask. The store and SKU tests open a fresh Catalogue file in a
 * QTemporaryDir. The media cache test downloads from a local RecordingHttpPeer.
 */
#include "data/catalogue.h"
#include "features/workstation/sku_conflict.h"
#include "support/recording_http_peer.h"
#include "support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;

namespace {

// Parses a JSON array of objects. Invalid JSON or a non-array top level yields an empty list, and
// any non-object element becomes an empty object.
QList<QJsonObject> objects(const char *json)
{
    QList<QJsonObject> list;
    for (const QJsonValue &value : QJsonDocument::fromJson(json).array()) list << value.toObject();
    return list;
}

// Invalid JSON or a non-object top level yields an empty object.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Gives each product a distinct id derived from its SKU, so several SKUs can be stored side by
// side.
LocalProduct productWithSku(const QString &sku)
{
    LocalProduct p;
    p.id = QStringLiteral("id-") + sku;
    p.sku = sku;
    p.title = sku;
    return p;
}

// Ids and parents mix numbers with numeric strings and one non-numeric id, and names carry HTML
// entities. The last four entries add an unknown parent, an empty name, a self-parent and a
// missing parent; each categoryPaths_data row picks one.
const char *kCategories = R"([
    {"id": 1, "name": "Clothing", "parent": 0},
    {"id": "2", "name": "Women &amp; Girls", "parent": "1"},
    {"id": 3, "name": "Dresses", "parent": 2},
    {"id": 4, "name": "Orphan", "parent": 99},
    {"id": "x", "name": "No id", "parent": 0},
    {"id": 5, "name": "", "parent": 1},
    {"id": 6, "name": "Loop", "parent": 6},
    {"id": 7, "name": "No parent"}
])";

} // namespace

class TestSkuConflict : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void categoryPaths_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("top level") << qint64(1) << "Clothing";
        // Id 3 has parent 2, given as the number 2 while the entry's id is the string "2". That
        // entry's parent "1" leads to Clothing, whose parent 0 ends the walk. The &amp; comes out
        // as &.
        QTest::newRow("with parents, entity decoded") << qint64(3) << "Clothing > Women & Girls > Dresses";
        QTest::newRow("unknown parent ends the walk") << qint64(4) << "Orphan";
        // Id 5 has an empty name, so only its parent Clothing is left in the path.
        QTest::newRow("empty names are left out") << qint64(5) << "Clothing";
        QTest::newRow("missing parent means top level") << qint64(7) << "No parent";
        QTest::newRow("unknown id") << qint64(42) << "";
        // A category that is its own parent stops after twelve levels instead of hanging.
        QTest::newRow("loop") << qint64(6) << QStringList(12, QStringLiteral("Loop")).join(QStringLiteral(" > "));
    }

    void categoryPaths()
    {
        QFETCH(qint64, id);
        QFETCH(QString, path);
        QCOMPARE(SkuConflict::categoryPathForId(objects(kCategories), id), path);
    }

    void brandNames_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("name");
        // The expected names show &amp; turned into & for id 7, while id 8's &lt; and &gt; stay as
        // written.
        QTest::newRow("number id") << R"({"brand": 7})" << "Tom & Jerry";
        QTest::newRow("text id") << R"({"brand": "8"})" << "Acme &lt;Co&gt;";
        QTest::newRow("unknown id") << R"({"brand": 9})" << "";
        // Zero, non-numeric and absent brand ids all give an empty name rather than a lookup.
        QTest::newRow("zero") << R"({"brand": 0})" << "";
        QTest::newRow("not a number") << R"({"brand": "acme"})" << "";
        QTest::newRow("absent") << R"({})" << "";
    }

    void brandNames()
    {
        QFETCH(QString, record);
        QFETCH(QString, name);
        const QList<QJsonObject> brands = objects(R"([{"id": 7, "name": "Tom &amp; Jerry"}, {"id": "8", "name": "Acme &lt;Co&gt;"}])");
        QCOMPARE(SkuConflict::brandNameFor(QJsonDocument::fromJson(record.toUtf8()).object(), brands), name);
    }

    void remoteNumbers_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("msrp");
        QTest::addColumn<double>("weight");
        QTest::addColumn<qint64>("stock");
        // Without readable prices both price and msrp default to 1.0; without a weight it is 0;
        // without a stock field stock defaults to 1.
        QTest::newRow("no prices") << R"({})" << "lb" << 1.0 << 1.0 << 0.0 << qint64(1);
        // The sale price becomes the price and the regular price becomes the msrp; when only one
        // is present it fills both.
        QTest::newRow("sale and regular") << R"({"sale_price": "8.5", "regular_price": "10"})" << "lb" << 8.5 << 10.0 << 0.0 << qint64(1);
        QTest::newRow("regular only") << R"({"regular_price": "10"})" << "lb" << 10.0 << 10.0 << 0.0 << qint64(1);
        QTest::newRow("sale only") << R"({"sale_price": 7})" << "lb" << 7.0 << 7.0 << 0.0 << qint64(1);
        QTest::newRow("unreadable prices") << R"({"sale_price": "abc", "regular_price": ""})" << "lb" << 1.0 << 1.0 << 0.0 << qint64(1);
        // The weight is read as ounces: 32 / 16 gives 2 lb, and 32 × 0.028349523125 gives
        // 0.90718474 kg. A stock of "0" stays 0 rather than falling back to the default.
        QTest::newRow("32 oz in pounds") << R"({"weight": "32", "stock_quantity": 4})" << "lb" << 1.0 << 1.0 << 2.0 << qint64(4);
        QTest::newRow("32 oz in kilograms") << R"({"weight": 32, "stock_quantity": "0"})" << "kg" << 1.0 << 1.0 << 0.90718474 << qint64(0);
        // An unreadable weight gives 0, and a fractional stock text such as "2.5" falls back to 1.
        QTest::newRow("odd stock") << R"({"weight": "heavy", "stock_quantity": "2.5"})" << "lb" << 1.0 << 1.0 << 0.0 << qint64(1);
    }

    void remoteNumbers()
    {
        QFETCH(QString, record);
        QFETCH(QString, unit);
        QFETCH(double, price);
        QFETCH(double, msrp);
        QFETCH(double, weight);
        QFETCH(qint64, stock);
        const SkuConflict::RemoteNumbers numbers =
            SkuConflict::remoteNumbers(QJsonDocument::fromJson(record.toUtf8()).object(), unit);
        QCOMPARE(numbers.price, price);
        QCOMPARE(numbers.msrp, msrp);
        // Uses a tolerance because the kilogram conversion is not exact in binary floating point;
        // the message prints the value to twelve digits.
        QVERIFY2(qAbs(numbers.weight - weight) < 1e-9, qPrintable(QString::number(numbers.weight, 'g', 12)));
        QCOMPARE(numbers.stock, stock);
    }

    void marketplaceRecordBecomesTheConflictProduct()
    {
        const QJsonObject record = object(R"({"id": 812, "sku": "ABC", "name": "Red scarf", "short_description": "Soft",)"
                                          R"("location_code": "A002", "sale_price": "9", "regular_price": "12.5",)"
                                          R"("weight": "32", "stock_quantity": 3, "size": "M", "color": "Red"})");
        // Passes the typed SKU, form id, store id, weight unit, category path, brand and creation
        // time in that order.
        const std::optional<LocalProduct> product = SkuConflict::productFromRecord(
            record, QStringLiteral("abc"), QStringLiteral("form-id"), QStringLiteral("m-1"), QStringLiteral("kg"),
            QStringLiteral("Clothing > Scarves"), QStringLiteral("Acme"), 4000);
        QVERIFY(product);
        // The id comes from the form, not from the record; the record's numeric id 812 becomes
        // remoteId as text.
        QCOMPARE(product->id, QStringLiteral("form-id"));
        QCOMPARE(product->remoteId, QStringLiteral("812"));
        QCOMPARE(product->storeConnectionId, std::optional<QString>(QStringLiteral("m-1")));
        // The record's own SKU wins over the typed "abc".
        QCOMPARE(product->sku, QStringLiteral("ABC"));
        QCOMPARE(product->title, QStringLiteral("Red scarf"));
        QCOMPARE(product->description, QStringLiteral("Soft"));
        QCOMPARE(product->locationCode, QStringLiteral("A002"));
        QCOMPARE(product->price, 9.0);
        QCOMPARE(product->msrp, 12.5);
        // 32 oz in kilograms is 0.907…, which rounds to 0.91 at two places.
        QCOMPARE(QString::number(product->weight, 'f', 2), QStringLiteral("0.91"));
        QCOMPARE(product->weightUnit, QStringLiteral("kg"));
        QCOMPARE(product->stock, qint64(3));
        QCOMPARE(product->category, QStringLiteral("Clothing > Scarves"));
        QCOMPARE(product->brand, QStringLiteral("Acme"));
        QCOMPARE(product->status, ProductStatus::published);
        QCOMPARE(product->createdAt, qint64(4000));

        // Without its own SKU the typed one stands; without an id nothing is shown at all.
        QCOMPARE(SkuConflict::productFromRecord(object(R"({"id": "9"})"), QStringLiteral("abc"), QStringLiteral("f"),
                                                std::nullopt, QStringLiteral("lb"), QString(), QString(), 1)->sku,
                 QStringLiteral("abc"));
        // A record without an id yields no product.
        QVERIFY(!SkuConflict::productFromRecord(object(R"({"sku": "ABC"})"), QStringLiteral("abc"), QStringLiteral("f"),
                                                std::nullopt, QStringLiteral("lb"), QString(), QString(), 1));
    }

    // Only image objects with a non-empty src are kept, in array order. A bare string, an object
    // without src and one with an empty src are all skipped, and the video comes last.
    void marketplaceMediaInOrder()
    {
        // Built in code: moc misreads "//" inside raw strings.
        const QJsonObject record{
            {QStringLiteral("images"), QJsonArray{QJsonObject{{QStringLiteral("src"), QStringLiteral("https://cdn/1.jpg")}},
                                                  QJsonObject{{QStringLiteral("alt"), QStringLiteral("no src")}},
                                                  QStringLiteral("https://cdn/x.jpg"),
                                                  QJsonObject{{QStringLiteral("src"), QString()}},
                                                  QJsonObject{{QStringLiteral("src"), QStringLiteral("https://cdn/2.png")}}}},
            {QStringLiteral("video_url"), QStringLiteral("https://cdn/v.mp4")}};
        const QList<SkuConflict::RemoteMediaSource> sources = SkuConflict::remoteMediaSources(record);
        QStringList seen;
        for (const auto &source : sources) seen << source.type + QLatin1Char(' ') + source.url;
        QCOMPARE(seen, (QStringList{"photo https://cdn/1.jpg", "photo https://cdn/2.png", "video https://cdn/v.mp4"}));
        // An empty video_url adds no entry.
        QVERIFY(SkuConflict::remoteMediaSources(object(R"({"video_url": ""})")).isEmpty());
    }

    void decimalTexts()
    {
        // Whole numbers keep one decimal place, so 12 becomes "12.0".
        QCOMPARE(SkuConflict::decimalText(12), QStringLiteral("12.0"));
        QCOMPARE(SkuConflict::decimalText(12.5), QStringLiteral("12.5"));
        QCOMPARE(SkuConflict::decimalText(0.1), QStringLiteral("0.1"));
    }

    void cacheExtensions_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("extension");
        // The extension is taken after the last dot of the final path segment, with its case kept
        // and any query left out. An overlong, missing, trailing-dot or percent-bearing suffix, or
        // a dot only in a folder name, gives ".bin". The nine letters of "thumbnail" already count
        // as too long.
        QTest::newRow("jpeg kept") << "https://cdn.example/p/a.jpeg" << ".jpeg";
        QTest::newRow("query left out") << "https://cdn.example/p/a.PNG?w=300" << ".PNG";
        QTest::newRow("mp4") << "https://cdn.example/v/clip.mp4" << ".mp4";
        QTest::newRow("too long") << "https://cdn.example/p/a.thumbnail" << ".bin";
        QTest::newRow("none") << "https://cdn.example/p/photo" << ".bin";
        QTest::newRow("dot at the end") << "https://cdn.example/p/photo." << ".bin";
        QTest::newRow("odd characters") << "https://cdn.example/p/a.j%2Fg" << ".bin";
        QTest::newRow("dot in a folder only") << "https://cdn.example/p.v2/photo" << ".bin";
    }

    void cacheExtensions()
    {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        QCOMPARE(SkuConflict::cacheExtension(url), extension);
    }

    void cachesMarketplaceMedia()
    {
        // Only /media/a.jpeg is registered, so the /media/gone.jpg request below is expected to
        // fail.
        RecordingHttpPeer peer;
        peer.on("GET", "/media/a.jpeg", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(std::string(5000, 'j'), "image/jpeg");
        });
        peer.start();
        QTemporaryDir folder;
        const QString base = peer.url().toString();

        // The file is written directly into the given folder, named with the given prefix plus "-"
        // and a further part, ending in the URL's extension.
        const std::optional<QString> path =
            waitTask(SkuConflict::cacheRemoteMedia(base + QStringLiteral("/media/a.jpeg"), QStringLiteral("sku-photo-0"), folder.path()));
        QVERIFY(path);
        QCOMPARE(QFileInfo(*path).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
        QVERIFY(QFileInfo(*path).fileName().startsWith(QStringLiteral("sku-photo-0-")));
        QVERIFY(path->endsWith(QStringLiteral(".jpeg")));
        QCOMPARE(QFileInfo(*path).size(), qint64(5000));

        // A failed download leaves nothing behind.
        QVERIFY(!waitTask(SkuConflict::cacheRemoteMedia(base + QStringLiteral("/media/gone.jpg"), QStringLiteral("sku-video"), folder.path())));
        // A non-http scheme fails as well.
        QVERIFY(!waitTask(SkuConflict::cacheRemoteMedia(QStringLiteral("ftp://cdn.example/a.jpg"), QStringLiteral("x"), folder.path())));
        // Only the one successful download remains, so neither failure leaves a partial file.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 1);
    }

    void marketplaceStore_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        // The chosen store is used when it is a korvane store. Otherwise the korvane store with
        // the larger last field wins (m-new with 3 over m-old with 1), and the shopify store with
        // 5 is never a candidate.
        QTest::newRow("chosen marketplace") << "m-old" << "m-old";
        QTest::newRow("chosen other kind: newest marketplace") << "shop" << "m-new";
        QTest::newRow("nothing chosen") << "" << "m-new";
        QTest::newRow("chosen store deleted") << "gone" << "m-new";
    }

    void marketplaceStore()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const auto db = Catalogue::openFile(dir.filePath(QStringLiteral("c.db")));
        // The fields are id, platform, label, base URL, credentials JSON and creation time.
        waitTask(db->insertStore({QStringLiteral("m-old"), StorePlatform::korvane, QStringLiteral("A"), QString(), QStringLiteral("{}"), 1}));
        waitTask(db->insertStore({QStringLiteral("m-new"), StorePlatform::korvane, QStringLiteral("B"), QString(), QStringLiteral("{}"), 3}));
        waitTask(db->insertStore({QStringLiteral("shop"), StorePlatform::shopify, QStringLiteral("C"), QString(), QStringLiteral("{}"), 5}));
        const std::optional<QString> storeId = chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
        const std::optional<StoreConnection> store = waitTask(SkuConflict::marketplaceStoreFor(db, storeId));
        QCOMPARE(store ? store->id : QString(), expected);

        waitTask(db->deleteStore(QStringLiteral("m-old")));
        waitTask(db->deleteStore(QStringLiteral("m-new")));
        // With both korvane stores gone the result is empty, even though a store of another
        // platform remains.
        QVERIFY(!waitTask(SkuConflict::marketplaceStoreFor(db, storeId)));
    }

    void copySku_data()
    {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QString>("remote");  // "" without a marketplace, "fail" for a failing one
        QTest::addColumn<QString>("expected");
        // Locally the highest suffix is 1, so the next is ABC-2. The marketplace's proposal wins
        // only when its suffix is at least the local one, ties included.
        QTest::newRow("local only") << QStringList{"ABC", "ABC-1"} << "" << "ABC-2";
        QTest::newRow("marketplace further on") << QStringList{"ABC", "ABC-1"} << "ABC-5" << "ABC-5";
        QTest::newRow("marketplace behind") << QStringList{"ABC", "ABC-1"} << "ABC-1" << "ABC-2";
        QTest::newRow("tie takes the marketplace's") << QStringList{"ABC", "ABC-1"} << "ABC-2" << "ABC-2";
        // Local suffixes up to 4 give ABC-5, which is above the marketplace's ABC-3.
        QTest::newRow("marketplace suffix taken here") << QStringList{"ABC", "ABC-1", "ABC-3", "ABC-4"} << "ABC-3" << "ABC-5";
        // A throwing marketplace lookup is absorbed, and the local result ABC-1 stands.
        QTest::newRow("marketplace fails") << QStringList{"ABC"} << "fail" << "ABC-1";
        // A non-numeric suffix counts as 0, so local 1 wins.
        QTest::newRow("odd marketplace answer counts as 0") << QStringList{"ABC"} << "ABC-x" << "ABC-1";
    }

    void copySku()
    {
        QFETCH(QStringList, local);
        QFETCH(QString, remote);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const auto db = Catalogue::openFile(dir.filePath(QStringLiteral("c.db")));
        for (const QString &sku : local) waitTask(db->upsertProduct(productWithSku(sku)));
        // Left empty when the row has no marketplace. The lambda captures the row's text by value,
        // so the coroutine can still read it after this scope ends.
        SkuConflict::RemoteNextSku remoteNext;
        if (!remote.isEmpty()) {
            remoteNext = [remote](QString) -> QCoro::Task<QString> {
                if (remote == QLatin1String("fail")) throw std::runtime_error("marketplace offline");
                co_return remote;
            };
        }
        QCOMPARE(waitTask(SkuConflict::resolveCopySku(db, QStringLiteral("ABC"), remoteNext)), expected);
    }
};

QTEST_GUILESS_MAIN(TestSkuConflict)
#include "tst_sku_conflict.moc"
