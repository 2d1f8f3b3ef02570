// The catalogue's products, media, stores and accounts, each case on the station's SQLite file and
// on a shared catalogue on the PostgreSQL server.
#include "data/catalogue.h"

#include "catalogue_samples.h"
#include "support/catalogue_under_test.h"
#include "support/wait_task.h"

#include <QFile>
#include <QTest>

#include <memory>

using namespace qm;

namespace {

// saveProductAndQueue without its result.
QCoro::Task<> saveAndQueue(std::shared_ptr<Catalogue> db, LocalProduct product, QList<LocalMedia> media,
                           QList<PublishJob> jobs)
{
    // The arguments are taken by value, so the coroutine frame owns them while it is suspended,
    // and the shared_ptr keeps the catalogue alive. The awaited result is dropped, which gives a
    // QCoro::Task<> of the same type as the other writes chosen in
    // aTakenSkuIsRefusedOnTheServerOnly.
    auto saving = db->saveProductAndQueue(std::move(product), std::move(media), std::move(jobs));
    co_await std::move(saving);
}

} // namespace

// Every test function runs once for each back end row that initTestCase_data adds. Each run gets a
// case opened in init and closed in cleanup, and the expected lists assume the catalogue holds
// only the rows that test writes.
class TestCatalogue : public QObject {
    Q_OBJECT

    CatalogueCase _case;
    // The catalogue of the case now open; it is replaced in init and dropped in cleanup.
    std::shared_ptr<Catalogue> _db;

    // The catalogue with addFiveProducts().
    std::shared_ptr<Catalogue> withFiveProducts() const
    {
        // Writes into _db itself and hands back the same pointer, not a copy.
        addFiveProducts(*_db);
        return _db;
    }

private Q_SLOTS:
    // Global data: Qt repeats every test function, and every row of its own data, once per back
    // end.
    void initTestCase_data() { addCatalogueBackends(); }

    void init()
    {
        QVERIFY2(_case.open(), qPrintable(_case.error));
        _db = _case.under.catalogue;
    }

    void cleanup()
    {
        // The test's reference is released before the case closes, so nothing in the test still
        // holds the catalogue when it goes.
        _db.reset();
        _case.close();
    }

    void searchMatchesTitleOrSku_data()
    {
        QTest::addColumn<std::optional<QString>>("search");
        QTest::addColumn<QStringList>("ids");
        // Expected ids always follow update time, newest first, because that is the order the
        // catalogue lists them in.
        const QStringList all = {"p1", "p2", "p3", "p4", "p5"};
        // No search, an empty one and an all-space one all return p5 too, so a blank search
        // filters nothing.
        QTest::newRow("no search") << std::optional<QString>() << all;
        QTest::newRow("empty") << std::optional<QString>("") << all;
        QTest::newRow("all spaces") << std::optional<QString>("   ") << all;
        QTest::newRow("trimmed title word") << std::optional<QString>("  wool  ") << QStringList{"p1"};
        QTest::newRow("upper case") << std::optional<QString>("WOOL") << QStringList{"p1"};
        // "sc-1" finds the SKU "SC-100": SKUs are matched without regard to case, like titles.
        QTest::newRow("sku any case") << std::optional<QString>("sc-1") << QStringList{"p1"};
        // "Sh" matches p2 through its SKU "sh-200" and its title "shirt"; no other title or SKU
        // contains "sh".
        QTest::newRow("title or sku") << std::optional<QString>("Sh") << QStringList{"p2"};
        // "%" matches any run: "blue cotton shirt" has an r before a t, and so does "Leather
        // belt"; "Red Wool Scarf" has no t after its r.
        QTest::newRow("percent is a wildcard") << std::optional<QString>("r%t") << QStringList{"p2", "p4"};
        // Every product whose SKU or title contains a 0 matches, which is all of them but p5.
        QTest::newRow("percent matches any run") << std::optional<QString>("0%") << QStringList{"p1", "p2", "p3", "p4"};
        // "e_4" needs an e, any one character, then a 4; only "BE-400" has that.
        QTest::newRow("underscore is one character") << std::optional<QString>("e_4") << QStringList{"p4"};
        // No escape character: a backslash is looked for as itself.
        QTest::newRow("backslash before a percent") << std::optional<QString>("0\\%") << QStringList();
        QTest::newRow("backslash before a letter") << std::optional<QString>("\\S") << QStringList();
        QTest::newRow("no match") << std::optional<QString>("velvet") << QStringList();
    }

    void searchMatchesTitleOrSku()
    {
        QFETCH(std::optional<QString>, search);
        QFETCH(QStringList, ids);
        auto db = withFiveProducts();
        // The list, the id list and the count must all apply the same filter.
        QCOMPARE(idsOf(waitTask(db->listProducts(search))), ids);
        QCOMPARE(waitTask(db->listProductIds(search)), ids);
        QCOMPARE(waitTask(db->countProducts(search)), ids.size());
    }

    void searchAndDateFiltersCombine_data()
    {
        QTest::addColumn<std::optional<QString>>("search");
        QTest::addColumn<std::optional<qint64>>("updatedAfter");
        QTest::addColumn<QStringList>("ids");
        // Inclusive: p3, updated at exactly 3000, is kept.
        QTest::newRow("date only, inclusive") << std::optional<QString>() << std::optional<qint64>(3000)
                                              << QStringList{"p1", "p2", "p3"};
        // " E " is trimmed to e and matches all of p1 to p4, but the date drops p4 (2000) and p5
        // (1000).
        QTest::newRow("both") << std::optional<QString>(" E ") << std::optional<qint64>(3000)
                              << QStringList{"p1", "p2", "p3"};
        QTest::newRow("both, search narrower") << std::optional<QString>("sh") << std::optional<qint64>(3000)
                                               << QStringList{"p2"};
        // "silk" only matches p3, whose 3000 lies before 3001.
        QTest::newRow("both, date narrower") << std::optional<QString>("silk") << std::optional<qint64>(3001)
                                             << QStringList();
    }

    void searchAndDateFiltersCombine()
    {
        QFETCH(std::optional<QString>, search);
        QFETCH(std::optional<qint64>, updatedAfter);
        QFETCH(QStringList, ids);
        auto db = withFiveProducts();
        QCOMPARE(waitTask(db->countProducts(search, updatedAfter)), ids.size());
        // The two nullopt arguments leave limit and offset unset, so the whole filtered list comes
        // back.
        QCOMPARE(idsOf(waitTask(db->listProducts(search, std::nullopt, std::nullopt, updatedAfter))), ids);
        QCOMPARE(waitTask(db->listProductIds(search, updatedAfter)), ids);
    }

    void pages_data()
    {
        QTest::addColumn<std::optional<int>>("limit");
        QTest::addColumn<std::optional<int>>("offset");
        QTest::addColumn<QStringList>("ids");
        // Pages are cut from the newest-first order, so offset 2 with limit 2 gives p3 and p4.
        QTest::newRow("first page") << std::optional<int>(2) << std::optional<int>(0) << QStringList{"p1", "p2"};
        QTest::newRow("second page") << std::optional<int>(2) << std::optional<int>(2) << QStringList{"p3", "p4"};
        QTest::newRow("limit only") << std::optional<int>(1) << std::optional<int>() << QStringList{"p1"};
        // An offset with no limit returns everything from that point on.
        QTest::newRow("offset only") << std::optional<int>() << std::optional<int>(3) << QStringList{"p4", "p5"};
    }

    void pages()
    {
        QFETCH(std::optional<int>, limit);
        QFETCH(std::optional<int>, offset);
        QFETCH(QStringList, ids);
        auto db = withFiveProducts();
        QCOMPARE(idsOf(waitTask(db->listProducts(std::nullopt, limit, offset))), ids);
    }

    void findProductBySku_data()
    {
        QTest::addColumn<QString>("sku");
        QTest::addColumn<std::optional<QString>>("excludeId");
        QTest::addColumn<QString>("found");
        QTest::newRow("exact") << "DUP-1" << std::optional<QString>() << "upper";
        // The SKU is trimmed before it is looked up.
        QTest::newRow("surrounding spaces") << "  DUP-1 " << std::optional<QString>() << "upper";
        // An empty exclusion matches no product id, so nothing is excluded.
        QTest::newRow("empty exclusion") << "DUP-1" << std::optional<QString>("") << "upper";
        // Unlike search, the lookup is case-sensitive: "dup-1" finds "lower", not "upper".
        QTest::newRow("case-sensitive") << "dup-1" << std::optional<QString>() << "lower";
        // Excluding the only holder of the SKU leaves nothing to find.
        QTest::newRow("only itself") << "dup-1" << std::optional<QString>("lower") << "";
        QTest::newRow("unknown") << "DUP-2" << std::optional<QString>() << "";
        // A blank SKU finds nothing, even though two products hold an empty one.
        QTest::newRow("blank") << "   " << std::optional<QString>() << "";
    }

    void findProductBySku()
    {
        QFETCH(QString, sku);
        QFETCH(std::optional<QString>, excludeId);
        QFETCH(QString, found);
        waitTask(_db->upsertProduct(product("upper", "DUP-1", "a", 10)));
        waitTask(_db->upsertProduct(product("lower", "dup-1", "c", 30)));
        // Products without SKU are never found by a blank one.
        waitTask(_db->upsertProduct(product("blank", "", "d", 40)));
        waitTask(_db->upsertProduct(product("blank2", "", "e", 50)));
        const auto result = waitTask(_db->findProductBySku(sku, excludeId));
        // An empty expected id means no product should be returned.
        QCOMPARE(result ? result->id : QString(), found);
    }

    void nextAvailableSku_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        // The lowest free suffix from -1 up is taken, so A and A-1 taken gives A-2.
        QTest::newRow("base and -1 taken") << QStringList{"A", "A-1"} << "A" << "A-2";
        QTest::newRow("-1 free") << QStringList{"A"} << "A" << "A-1";
        // The base is trimmed, and with A, A-1 and A-3 taken the gap at A-2 is used before A-4.
        QTest::newRow("first gap") << QStringList{"A", "A-1", "A-3"} << " A " << "A-2";
        // The suffix is added even when the bare base is free.
        QTest::newRow("free base still gets a suffix") << QStringList() << "B" << "B-1";
        // A blank base gives an empty SKU rather than "-1".
        QTest::newRow("all spaces") << QStringList{"A"} << "   " << "";
    }

    void nextAvailableSku()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, base);
        QFETCH(QString, expected);
        // Each taken SKU gets a product of its own with id "id-<sku>".
        for (const QString &sku : taken) waitTask(_db->upsertProduct(product("id-" + sku, sku, "t", 1)));
        QCOMPARE(waitTask(_db->nextAvailableSku(base)), expected);
    }

    // The file keeps taking a SKU twice (old files hold such pairs); the server names one
    // product per SKU and refuses the write whole.
    void aTakenSkuIsRefusedOnTheServerOnly_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("id");
        QTest::newRow("new product") << "upsert" << "x";
        QTest::newRow("new product with media") << "save" << "x";
        QTest::newRow("new product saved and queued") << "queue" << "x";
        // p2 already exists and is saved again under p1's SKU "SC-100".
        QTest::newRow("another product renamed to it") << "save" << "p2";
    }

    void aTakenSkuIsRefusedOnTheServerOnly()
    {
        QFETCH(QString, write);
        QFETCH(QString, id);
        auto db = withFiveProducts();
        const std::optional<LocalProduct> first = waitTask(db->getProduct("p1"));
        // For id "x" this is nullopt and the media list is empty, the state a refused write must
        // leave behind.
        const std::optional<LocalProduct> before = waitTask(db->getProduct(id));
        const QList<LocalMedia> mediaBefore = waitTask(db->listMedia(id));
        const LocalProduct second = product(id, first->sku, "Another scarf", 9000);
        const QList<LocalMedia> secondMedia = {media("xm", id, "photo", 0)};
        PublishJob job;
        job.id = QStringLiteral("xj");
        job.productId = id;
        job.storeId = QStringLiteral("s1");
        // Each branch returns a not yet started task, and it runs only when waitTask awaits it.
        // The captures by reference therefore stay valid.
        auto run = [&]() -> QCoro::Task<> {
            if (write == "upsert") return db->upsertProduct(second);
            if (write == "save") return db->saveProductWithMedia(second, secondMedia);
            return saveAndQueue(db, second, secondMedia, {job});
        };
        // On the file the write goes through and two products share the SKU, while p1 itself is
        // left as it was.
        if (!_case.under.onServer()) {
            waitTask(run());
            QCOMPARE(waitTask(db->getProduct(id))->sku, first->sku);
            QCOMPARE(waitTask(db->getProduct("p1")), first);
            return;
        }
        try {
            waitTask(run());
            QFAIL("the taken SKU was accepted");
        } catch (const DatabaseError &error) {
            // The server's refusal is reported with SQLite's extended code for a unique violation,
            // the same code file errors carry, and its message names the SKU.
            QCOMPARE(error.code(), SQLITE_CONSTRAINT_UNIQUE);
            QVERIFY2(QString::fromUtf8(error.what()).contains(first->sku), error.what());
        }
        // Nothing of the refused write remains: p1, the target product, its media and the publish
        // queue all match their earlier state.
        QCOMPARE(waitTask(db->getProduct("p1")), first);
        QCOMPARE(waitTask(db->getProduct(id)), before);
        QCOMPARE(waitTask(db->listMedia(id)), mediaBefore);
        QVERIFY(waitTask(db->listOpenPublishJobs()).isEmpty());
    }

    // A copy carries a suffixed SKU of its original; one another station stored meanwhile makes it
    // take the next free suffix instead, on both back ends.
    void aCopyTakesTheNextFreeSku_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("stored");
        // Each row saves a copy of the product with base SKU "A" under the chosen SKU and expects
        // the stored one.
        QTest::newRow("chosen suffix still free") << QStringList{"A"} << "A-1" << "A-1";
        QTest::newRow("chosen suffix taken meanwhile") << QStringList{"A", "A-1"} << "A-1" << "A-2";
        // A, A-1, A-2 and A-4 are taken, so the first free suffix after the chosen A-1 is A-3.
        QTest::newRow("following suffixes taken too") << QStringList{"A", "A-1", "A-2", "A-4"} << "A-1" << "A-3";
    }

    void aCopyTakesTheNextFreeSku()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, chosen);
        QFETCH(QString, stored);
        for (const QString &sku : taken) waitTask(_db->upsertProduct(product("id-" + sku, sku, "t", 1)));
        // The third argument names the base SKU. A chosen SKU that is already taken is replaced by
        // the next free suffix of that base.
        waitTask(_db->saveProductWithMedia(product("copy", chosen, "Copy", 2), {media("cm", "copy", "photo", 0)},
                                           QStringLiteral("A")));
        QCOMPARE(waitTask(_db->getProduct("copy"))->sku, stored);
        QCOMPARE(idsOf(waitTask(_db->listMedia("copy"))), QStringList{"cm"});

        // Saved again under its own SKU, the copy keeps it.
        waitTask(_db->saveProductWithMedia(product("copy", stored, "Copy, edited", 3), {}, QStringLiteral("A")));
        QCOMPARE(waitTask(_db->getProduct("copy"))->sku, stored);
        // The products that held the taken SKUs are left as they were.
        for (const QString &sku : taken) QCOMPARE(waitTask(_db->getProduct("id-" + sku))->sku, sku);
    }

    void recordsRoundTrip()
    {
        auto db = _db;
        // Sets every product field, including a description with non-ASCII text and a percent
        // sign, so the comparison covers the whole record.
        LocalProduct p = product("p", "SKU-1", "Scarf", 200);
        p.storeConnectionId = "s1";
        p.locationCode = "A-01";
        p.description = QString::fromUtf8("Lã, 100%");
        p.price = 19.99;
        p.msrp = 25;
        p.weight = 0.4;
        p.weightUnit = "kg";
        p.stock = 7;
        p.status = ProductStatus::failed;
        p.lastError = "HTTP 500";
        waitTask(db->upsertProduct(p));
        QCOMPARE(waitTask(db->getProduct("p")), std::optional<LocalProduct>(p));

        // Saving again replaces the row.
        const LocalProduct published = p.copyWith({.status = ProductStatus::published, .remoteId = QString("r1")});
        waitTask(db->upsertProduct(published));
        // The second upsert replaces the first: one row with the new values.
        QCOMPARE(waitTask(db->listProducts()), QList<LocalProduct>{published});
        QVERIFY(!waitTask(db->getProduct("missing")));

        const StoreConnection older{"s1", StorePlatform::woocommerce, "Old", "https://a", "{\"k\":1}", 10};
        const StoreConnection newer{"s2", StorePlatform::korvane, "", "https://b", "{}", 20};
        waitTask(db->insertStore(older));
        waitTask(db->insertStore(newer));
        // Stores are listed newest first by creation time: newer (20) before older (10).
        QCOMPARE(waitTask(db->listStores()), (QList<StoreConnection>{newer, older}));
        QCOMPARE(waitTask(db->getStore("s1")), std::optional<StoreConnection>(older));
        // A connection is changed in place: its id and creation time stay.
        waitTask(db->updateStore({"s2", StorePlatform::shopify, "New", "https://c", "{\"t\":2}", 99}));
        // The update passed creation time 99, but the row keeps 20.
        QCOMPARE(waitTask(db->getStore("s2")),
                 std::optional<StoreConnection>({"s2", StorePlatform::shopify, "New", "https://c", "{\"t\":2}", 20}));
        waitTask(db->deleteStore("s1"));
        QVERIFY(!waitTask(db->getStore("s1")));
        try {
            waitTask(db->updateStore(older));
            QFAIL("a deleted connection was updated");
        } catch (const DatabaseError &error) {
            // Updating a connection that no longer exists fails with SQLITE_NOTFOUND instead of
            // writing nothing silently.
            QCOMPARE(error.code(), SQLITE_NOTFOUND);
        }
        QVERIFY(!waitTask(db->getStore("s1")));
        // Products keep pointing at a deleted store.
        QCOMPARE(waitTask(db->getProduct("p"))->storeConnectionId, std::optional<QString>("s1"));

        const LocalUserRow user{"u1", "ann@example.com", "$argon2id$v=19$...", "Ann", 1, 2};
        waitTask(db->insertLocalUser(user));
        QCOMPARE(waitTask(db->getLocalUserByEmail("ann@example.com")), std::optional<LocalUserRow>(user));
        QCOMPARE(waitTask(db->getLocalUserById("u1")), std::optional<LocalUserRow>(user));
        // The e-mail is compared exactly; callers normalise it.
        QVERIFY(!waitTask(db->getLocalUserByEmail("Ann@example.com")));
        waitTask(db->updateLocalUserPassword("u1", "$argon2id$v=19$new"));
        const auto rehashed = waitTask(db->getLocalUserById("u1"));
        QCOMPARE(rehashed->passwordHash, QStringLiteral("$argon2id$v=19$new"));
        // Changing the password moves updatedAt past its old value of 2, while the e-mail and the
        // creation time stay.
        QVERIFY(rehashed->updatedAt > user.updatedAt);
        QCOMPARE(rehashed->email, user.email);
        QCOMPARE(rehashed->createdAt, user.createdAt);
    }

    void nullColumnsReadAsDefaults()
    {
        // The row is written with raw SQL, so only id and times are set and every other column is
        // left NULL.
        _case.under.exec("INSERT INTO products (id, created_at, updated_at) VALUES ('bare', 1, 2)");
        const auto p = waitTask(_db->getProduct("bare"));
        QVERIFY(p);
        // The read turns the missing values into stock 1, unit "lb", draft status, empty SKU,
        // price 0 and no store.
        QCOMPARE(p->stock, qint64(1));
        QCOMPARE(p->weightUnit, QStringLiteral("lb"));
        QCOMPARE(p->status, ProductStatus::draft);
        QCOMPARE(p->sku, QString());
        QCOMPARE(p->price, 0.0);
        QVERIFY(!p->storeConnectionId);
    }

    void unreadableRowFailsTheRead_data()
    {
        QTest::addColumn<QByteArray>("insert");
        QTest::addColumn<QString>("read");
        // Each row holds a value the catalogue cannot map: a status it does not know, a NULL
        // update time, or a platform it does not know.
        QTest::newRow("unknown status in a list")
            << QByteArray("INSERT INTO products (id, status, created_at, updated_at) VALUES ('bad', 'archived', 1, 2)")
            << "listProducts";
        QTest::newRow("NULL updated_at")
            << QByteArray("INSERT INTO products (id, created_at) VALUES ('bad', 1)") << "getProduct";
        QTest::newRow("unknown platform")
            << QByteArray("INSERT INTO store_connections VALUES ('bad', 'etsy', NULL, 'https://e', '{}', 1)")
            << "listStores";
    }

    void unreadableRowFailsTheRead()
    {
        QFETCH(QByteArray, insert);
        QFETCH(QString, read);
        // Good products and a good store are written first, so any failure can only come from the
        // bad row.
        auto db = withFiveProducts();
        waitTask(db->insertStore({"good", StorePlatform::shopify, "", "https://s", "{}", 2}));
        _case.under.exec(insert);
        // One unreadable row makes the whole read throw RecordError; it is not skipped.
        if (read == "listProducts") QVERIFY_THROWS_EXCEPTION(RecordError, waitTask(db->listProducts()));
        if (read == "getProduct") QVERIFY_THROWS_EXCEPTION(RecordError, waitTask(db->getProduct("bad")));
        if (read == "listStores") QVERIFY_THROWS_EXCEPTION(RecordError, waitTask(db->listStores()));
    }

    void thumbPathsKeepInputOrder()
    {
        auto db = withFiveProducts();
        // p1's lowest sort order is a video and is passed over; of the rest, "try" at sort order 1
        // comes before "late" at 3.
        waitTask(db->replaceMediaForProduct("p1", {media("v", "p1", "video", 0), media("late", "p1", "photo", 3),
                                                   media("try", "p1", "tryon", 1)}));
        waitTask(db->replaceMediaForProduct("p2", {media("clip", "p2", "video", 0)}));
        waitTask(db->replaceMediaForProduct("p4", {media("front", "p4", "photo", 0)}));

        // p3 has no media and p2 only a video, so both map to nullopt. The repeated p1 appears
        // once, and entries keep the order of first appearance.
        const ThumbPaths paths = waitTask(db->thumbPathsFor({"p3", "p2", "p1", "p4", "p1"}));
        const ThumbPaths expected = {{"p3", std::nullopt},
                                     {"p2", std::nullopt},
                                     {"p1", QStringLiteral("/media/try.jpg")},
                                     {"p4", QStringLiteral("/media/front.jpg")}};
        QCOMPARE(paths, expected);
        // No ids give an empty result.
        QVERIFY(waitTask(db->thumbPathsFor({})).empty());
        QCOMPARE(waitTask(db->firstThumbPath("p1")), std::optional<QString>("/media/try.jpg"));
        QCOMPARE(waitTask(db->firstThumbPath("p2")), std::optional<QString>());
    }

    void listMediaForProductsGroupsRows()
    {
        auto db = withFiveProducts();
        // The media are inserted out of sort order; the grouped lists come back sorted a0, a1, a2.
        waitTask(db->insertMedia(media("a2", "p1", "photo", 2)));
        waitTask(db->insertMedia(media("b0", "p2", "video", 0)));
        waitTask(db->insertMedia(media("a0", "p1", "photo", 0)));
        waitTask(db->insertMedia(media("a1", "p1", "tryon", 1)));
        waitTask(db->insertMedia(media("c0", "p3", "photo", 0)));

        QVERIFY(waitTask(db->listMediaForProducts({})).empty());
        // Products without media, such as p4, and unknown ids get no entry at all, hence two
        // groups.
        const auto grouped = waitTask(db->listMediaForProducts({"p4", "p2", "p1", "nobody"}));
        QCOMPARE(grouped.size(), std::size_t(2));
        QCOMPARE(idsOf(grouped.at("p1")), (QStringList{"a0", "a1", "a2"}));
        QCOMPARE(idsOf(grouped.at("p2")), QStringList{"b0"});

        // More ids than one statement takes: the products past the first part are found too.
        QStringList many;
        // 5000 unknown ids come first and the two real ones last, 5002 in all, so both matches sit
        // past the first part.
        for (int i = 0; i < 5000; ++i) many << QStringLiteral("nobody-%1").arg(i);
        many << "p3" << "p2";
        const auto all = waitTask(db->listMediaForProducts(many));
        QCOMPARE(all.size(), std::size_t(2));
        QCOMPARE(idsOf(all.at("p3")), QStringList{"c0"});
        QCOMPARE(idsOf(all.at("p2")), QStringList{"b0"});
    }

    void replaceMediaReplacesAllRows()
    {
        auto db = withFiveProducts();
        waitTask(db->replaceMediaForProduct("p1", {media("old1", "p1", "photo", 0), media("old2", "p1", "photo", 1)}));
        waitTask(db->replaceMediaForProduct("p2", {media("other", "p2", "photo", 0)}));
        const QList<LocalMedia> fresh = {media("new1", "p1", "video", 0), media("new2", "p1", "photo", 1)};
        // Replacing p1's media drops both old rows, and p2's row stays.
        waitTask(db->replaceMediaForProduct("p1", fresh));
        QCOMPARE(waitTask(db->listMedia("p1")), fresh);
        QCOMPARE(idsOf(waitTask(db->listMedia("p2"))), QStringList{"other"});
    }

    void deleteProductKeepsFiles()
    {
        auto db = withFiveProducts();
        const QString file = _case.dir->filePath("photo.jpg");
        // Creates an empty file on disk that two media rows of different products point at.
        QFile(file).open(QIODevice::WriteOnly);
        waitTask(db->replaceMediaForProduct("p1", {media("a", "p1", "photo", 0, file), media("b", "p1", "video", 1)}));
        waitTask(db->replaceMediaForProduct("p2", {media("c", "p2", "photo", 0, file)}));

        // The product and all of its media rows go, but the file stays on disk and p2's row that
        // points at it is kept.
        waitTask(db->deleteProduct("p1"));
        QVERIFY(!waitTask(db->getProduct("p1")));
        QVERIFY(waitTask(db->listMedia("p1")).isEmpty());
        QCOMPARE(idsOf(waitTask(db->listMedia("p2"))), QStringList{"c"});
        QVERIFY(QFile::exists(file));
    }

    void failedWriteLeavesRowsAsTheyWere_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QByteArray>("when");
        QTest::addColumn<QString>("write");
        // refuse makes the media table reject the given statement; when, if not empty, limits that
        // to rows matching the condition.
        QTest::newRow("replace media, insert fails") << QByteArray("INSERT") << QByteArray() << "replace";
        QTest::newRow("delete product, media delete fails") << QByteArray("DELETE") << QByteArray() << "delete";
        // The product row is already written when its media fail.
        QTest::newRow("save product with media, old media cannot go") << QByteArray("DELETE") << QByteArray() << "save";
        QTest::newRow("save product with media, second medium refused")
            << QByteArray("INSERT") << QByteArray("NEW.id = 'n2'") << "save";
    }

    void failedWriteLeavesRowsAsTheyWere()
    {
        QFETCH(QByteArray, event);
        QFETCH(QByteArray, when);
        QFETCH(QString, write);
        auto db = withFiveProducts();
        const QList<LocalMedia> old = {media("o1", "p1", "photo", 0), media("o2", "p1", "photo", 1)};
        waitTask(db->replaceMediaForProduct("p1", old));
        const LocalProduct before = *waitTask(db->getProduct("p1"));
        _case.under.refuse("media", event, when);

        LocalProduct changed = before;
        changed.title = QStringLiteral("Changed title");
        const QList<LocalMedia> fresh = {media("n1", "p1", "photo", 0), media("n2", "p1", "video", 1)};
        auto run = [&] {
            if (write == "delete") return db->deleteProduct("p1");
            if (write == "save") return db->saveProductWithMedia(changed, fresh);
            return db->replaceMediaForProduct("p1", {media("n1", "p1", "photo", 0)});
        };
        // Each write throws, and the product and its media read back exactly as they were before
        // it, including the title a save had changed.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, waitTask(run()));
        QCOMPARE(waitTask(db->getProduct("p1")), std::optional<LocalProduct>(before));
        QCOMPARE(waitTask(db->listMedia("p1")), old);

        // Nothing was left open: once the obstacle is gone the same write goes through.
        _case.under.allow("media");
        waitTask(run());
        // After the retry: a delete leaves no media, a save leaves n1 and n2, and a replace leaves
        // only n1.
        const QStringList after = write == "delete" ? QStringList() : write == "save" ? QStringList{"n1", "n2"} : QStringList{"n1"};
        QCOMPARE(idsOf(waitTask(db->listMedia("p1"))), after);
        if (write == "save") QCOMPARE(waitTask(db->getProduct("p1"))->title, QStringLiteral("Changed title"));
    }

    void saveProductWithMediaMakesTheSetWhole()
    {
        auto db = withFiveProducts();
        waitTask(db->saveProductWithMedia(product("p1", "SC-100", "Scarf", 6000),
                                          {media("a", "p1", "photo", 0), media("b", "p1", "photo", 1)}));
        waitTask(db->replaceMediaForProduct("p2", {media("other", "p2", "photo", 0)}));
        // A medium handed over under another id still lands with this product.
        LocalMedia stray = media("c", "elsewhere", "video", 0);
        // Saving p1 with just this medium replaces both earlier ones.
        waitTask(db->saveProductWithMedia(product("p1", "SC-100", "Scarf, red", 7000), {stray}));
        QCOMPARE(waitTask(db->getProduct("p1"))->title, QStringLiteral("Scarf, red"));
        // The medium is stored under p1 whatever product id it came with.
        stray.productId = QStringLiteral("p1");
        QCOMPARE(waitTask(db->listMedia("p1")), QList<LocalMedia>{stray});
        QCOMPARE(idsOf(waitTask(db->listMedia("p2"))), QStringList{"other"});
    }

    void duplicatesFailWithConstraintError_data()
    {
        QTest::addColumn<int>("which");
        // 0 repeats a store id; 1 repeats a user's e-mail under a new id; 2 repeats a user id with
        // a new e-mail.
        QTest::newRow("store id") << 0;
        QTest::newRow("user e-mail") << 1;
        QTest::newRow("user id") << 2;
    }

    void duplicatesFailWithConstraintError()
    {
        QFETCH(int, which);
        auto db = _db;
        const StoreConnection store{"s", StorePlatform::shopify, "", "https://a", "{}", 1};
        const LocalUserRow user{"u", "ann@example.com", "h", "", 1, 1};
        waitTask(db->insertStore(store));
        waitTask(db->insertLocalUser(user));
        auto duplicate = [&]() -> QCoro::Task<> {
            if (which == 0) return db->insertStore({"s", StorePlatform::korvane, "", "https://b", "{}", 2});
            if (which == 1) return db->insertLocalUser({"u2", "ann@example.com", "h", "", 1, 1});
            return db->insertLocalUser({"u", "bob@example.com", "h", "", 1, 1});
        };
        try {
            waitTask(duplicate());
            QFAIL("the duplicate was accepted");
        } catch (const DatabaseError &error) {
            // Only the low byte is compared, so any extended constraint code passes:
            // SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
            QCOMPARE(error.code() & 0xff, SQLITE_CONSTRAINT);
        }
        // The refused insert changed nothing: one store, the original user, and no u2.
        QCOMPARE(waitTask(db->listStores()), QList<StoreConnection>{store});
        QCOMPARE(waitTask(db->getLocalUserById("u")), std::optional<LocalUserRow>(user));
        QVERIFY(!waitTask(db->getLocalUserById("u2")));
    }
};

// Runs the tests with a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
