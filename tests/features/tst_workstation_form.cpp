/*
 * Exercises the plain form value behind the workstation with no database. The tests cover how its
 * text fields become a stored product, which values survive clearing, how scale readings land in
 * the form's unit, and how a SKU that already exists locally or on a marketplace moves the form
 * between copy and update. Each test builds a form with fresh() or the default constructor, sets
 * fields directly and reads the results back. Values are padded with blanks on purpose, to show
 * where trimming happens and where the raw text is kept.
 */
#include "features/workstation/workstation_form.h"

#include <QTest>

using namespace qm;

namespace {

// A form with every field set, most of them padded with spaces, two chosen stores, and one photo
// tied to the form's own product id.
WorkstationForm filled()
{
    WorkstationForm form = WorkstationForm::fresh();
    form.sku = QStringLiteral("  ABC-1 ");
    form.location = QStringLiteral(" A002 ");
    form.title = QStringLiteral(" Red wool scarf ");
    form.description = QStringLiteral(" Soft ");
    form.price = QStringLiteral(" 12.5 ");
    form.msrp = QStringLiteral("20");
    form.category = QStringLiteral(" Clothing > Scarves ");
    form.brand = QStringLiteral(" Acme ");
    form.size = QStringLiteral(" M ");
    form.color = QStringLiteral(" Red ");
    form.stock = QStringLiteral(" 3 ");
    form.storeIds = {QStringLiteral("shop-a"), QStringLiteral("shop-b")};
    form.weight = 1.25;
    // LocalMedia fields, in order: id, product id, type, local path, remote URL and sort order.
    form.media = {LocalMedia{QStringLiteral("m1"), form.productId, QStringLiteral("photo"), QStringLiteral("/p/1.jpg"), QString(), 0}};
    return form;
}

} // namespace

class TestWorkstationForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void buildsTheProductFromTheForm()
    {
        const WorkstationForm form = filled();
        // Worked example: built at time 5000, a fresh form sets both creation and update times to
        // 5000. Text is trimmed, numbers are parsed, and the first chosen store, shop-a, becomes
        // the product's store.
        const LocalProduct product = form.buildProduct(5000);
        QCOMPARE(product.id, form.productId);
        QCOMPARE(product.sku, QStringLiteral("ABC-1"));
        QCOMPARE(product.locationCode, QStringLiteral("A002"));
        QCOMPARE(product.title, QStringLiteral("Red wool scarf"));
        QCOMPARE(product.description, QStringLiteral("Soft"));
        QCOMPARE(product.category, QStringLiteral("Clothing > Scarves"));
        QCOMPARE(product.brand, QStringLiteral("Acme"));
        QCOMPARE(product.size, QStringLiteral("M"));
        QCOMPARE(product.color, QStringLiteral("Red"));
        QCOMPARE(product.price, 12.5);
        QCOMPARE(product.msrp, 20.0);
        QCOMPARE(product.stock, qint64(3));
        QCOMPARE(product.weight, 1.25);
        QCOMPARE(product.storeConnectionId, std::optional<QString>(QStringLiteral("shop-a")));
        QCOMPARE(product.status, ProductStatus::ready);
        QCOMPARE(product.createdAt, qint64(5000));
        QCOMPARE(product.updatedAt, qint64(5000));
    }

    void numbersThatDoNotRead_data()
    {
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("stock");
        QTest::addColumn<double>("expectedPrice");
        QTest::addColumn<qint64>("expectedStock");
        // Rows: unreadable or empty text gives price 0 and stock 1. Blanks around a number are
        // trimmed, and a stock of 0 is kept. A fractional stock falls back to 1. A comma decimal
        // is not read, so the price is 0.
        QTest::newRow("letters") << "abc" << "abc" << 0.0 << qint64(1);
        QTest::newRow("empty") << "" << "" << 0.0 << qint64(1);
        QTest::newRow("blanks around") << " 7.25 " << " 0 " << 7.25 << qint64(0);
        QTest::newRow("fractional stock") << "1" << "2.5" << 1.0 << qint64(1);
        QTest::newRow("comma decimal") << "7,25" << "4" << 0.0 << qint64(4);
    }

    void numbersThatDoNotRead()
    {
        QFETCH(QString, price);
        QFETCH(QString, stock);
        QFETCH(double, expectedPrice);
        QFETCH(qint64, expectedStock);
        WorkstationForm form = filled();
        form.price = price;
        form.stock = stock;
        const LocalProduct product = form.buildProduct(1);
        QCOMPARE(product.price, expectedPrice);
        QCOMPARE(product.stock, expectedStock);
    }

    void aLoadedProductKeepsItsCreationTime()
    {
        WorkstationForm form = WorkstationForm::fresh();
        LocalProduct stored;
        stored.id = QStringLiteral("p1");
        stored.sku = QStringLiteral("ABC");
        stored.price = 12;
        stored.msrp = 19.99;
        stored.stock = 4;
        stored.remoteId = QStringLiteral("R-7");
        stored.createdAt = 1000;
        stored.weightUnit = QStringLiteral("kg");
        // A conflict and the update action are set before load, to show that loading a product
        // clears both.
        form.skuConflict = stored;
        form.skuConflictSku = QStringLiteral("ABC");
        form.skuAction = SkuExistAction::update;
        form.load(stored, {});
        // Numbers are written back as text: price 12 as 12.0, msrp 19.99 unchanged, stock 4 as 4.
        QCOMPARE(form.price, QStringLiteral("12.0"));
        QCOMPARE(form.msrp, QStringLiteral("19.99"));
        QCOMPARE(form.stock, QStringLiteral("4"));
        QCOMPARE(form.weightUnit, QStringLiteral("kg"));
        QVERIFY(!form.skuConflict);
        QCOMPARE(form.skuAction, SkuExistAction::copy);
        // Worked example: saving the loaded product at 9000 keeps id p1, remote id R-7 and
        // creation time 1000. Only the update time becomes 9000.
        const LocalProduct saved = form.buildProduct(9000);
        QCOMPARE(saved.id, QStringLiteral("p1"));
        QCOMPARE(saved.remoteId, QStringLiteral("R-7"));
        QCOMPARE(saved.createdAt, qint64(1000));
        QCOMPARE(saved.updatedAt, qint64(9000));
    }

    void clearingKeepsWhatRepeats_data()
    {
        QTest::addColumn<bool>("keepStore");
        QTest::newRow("keeping the store") << true;
        QTest::newRow("dropping the store") << false;
    }

    void clearingKeepsWhatRepeats()
    {
        QFETCH(bool, keepStore);
        WorkstationForm form = filled();
        // Identity and conflict state are filled in so the test can show that clearing resets all
        // of it.
        form.weightUnit = QStringLiteral("kg");
        form.remoteId = QStringLiteral("R-1");
        form.createdAt = 77;
        form.loadedProductId = form.productId;
        form.skuConflict = LocalProduct();
        form.skuConflictSku = QStringLiteral("ABC-1");
        form.skuAction = SkuExistAction::update;
        const QString before = form.productId;

        // keepStore decides only whether the chosen stores survive the clear.
        form.clearForItem(keepStore);

        for (const QString *cleared : {&form.sku, &form.location, &form.title, &form.description, &form.brand, &form.color}) {
            QVERIFY(cleared->isEmpty());
        }
        // Stock goes back to 1. Price, msrp, category, size and unit are left exactly as typed,
        // blanks included.
        QCOMPARE(form.stock, QStringLiteral("1"));
        QCOMPARE(form.price, QStringLiteral(" 12.5 "));
        QCOMPARE(form.msrp, QStringLiteral("20"));
        QCOMPARE(form.category, QStringLiteral(" Clothing > Scarves "));
        QCOMPARE(form.size, QStringLiteral(" M "));
        QCOMPARE(form.weightUnit, QStringLiteral("kg"));
        QCOMPARE(!form.storeIds.isEmpty(), keepStore);
        // A new, non-empty product id means the next save creates a new product rather than
        // overwriting the old one.
        QVERIFY(form.productId != before && !form.productId.isEmpty());
        QVERIFY(form.remoteId.isEmpty());
        QVERIFY(!form.createdAt && !form.loadedProductId);
        QCOMPARE(form.weight, 0.0);
        QVERIFY(form.media.isEmpty());
        QVERIFY(!form.skuConflict && !form.skuConflictSku);
        QCOMPARE(form.skuAction, SkuExistAction::copy);
    }

    void scaleWeightInTheFormsUnit_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("pounds");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<double>("weight");
        // Each row gives a reading in pounds and whether the call reports a change. 2.5 lb stays
        // 2.5 when the unit is lb and is expected as 1.13398 when it is kg. A repeat reading, or a
        // difference below a billionth, is no change. An empty scale resets 1.0 to 0 and counts as
        // a change.
        QTest::newRow("pounds") << "lb" << 0.0 << 2.5 << true << 2.5;
        QTest::newRow("kilograms") << "kg" << 0.0 << 2.5 << true << 1.13398;
        QTest::newRow("same reading") << "lb" << 2.5 << 2.5 << false << 2.5;
        QTest::newRow("below a billionth") << "lb" << 2.5 << 2.5 + 1e-10 << false << 2.5;
        QTest::newRow("empty scale") << "kg" << 1.0 << 0.0 << true << 0.0;
    }

    void scaleWeightInTheFormsUnit()
    {
        QFETCH(QString, unit);
        QFETCH(double, start);
        QFETCH(double, pounds);
        QFETCH(bool, changed);
        QFETCH(double, weight);
        WorkstationForm form;
        form.weightUnit = unit;
        form.weight = start;
        QCOMPARE(form.applyScaleWeight(pounds), changed);
        // The weight is checked within 1e-9, then again as two-decimal text, so the kg row must
        // read 1.13.
        QVERIFY2(qAbs(form.weight - weight) < 1e-9, qPrintable(QString::number(form.weight, 'g', 12)));
        QCOMPARE(QString::number(form.weight, 'f', 2), QString::number(weight, 'f', 2));
    }

    void conflictShowsOnlyForTheTypedSku()
    {
        WorkstationForm form;
        form.sku = QStringLiteral(" ABC ");
        // Worked example: with no conflict, nothing shows. Once a conflict for ABC exists, the
        // typed " ABC " matches after trimming. Typing ABD hides it again, even though the
        // conflict stays set.
        QVERIFY(!form.conflictShown());
        form.skuConflict = LocalProduct();
        form.skuConflictSku = QStringLiteral("ABC");
        QVERIFY(form.conflictShown());
        form.sku = QStringLiteral("ABD");
        QVERIFY(!form.conflictShown());
    }

    void skuConflictLifecycle_data()
    {
        QTest::addColumn<bool>("update");
        QTest::newRow("copy as a new product") << false;
        QTest::newRow("update the existing one") << true;
    }

    void skuConflictLifecycle()
    {
        QFETCH(bool, update);
        LocalProduct existing;
        existing.id = QStringLiteral("old");
        existing.sku = QStringLiteral("ABC");
        existing.title = QStringLiteral("Old scarf");
        existing.price = 12;
        existing.stock = 7;
        existing.remoteId = QStringLiteral("R-1");
        existing.createdAt = 100;
        existing.storeConnectionId = QStringLiteral("shop-a");
        // The media come with sort orders 5 and 9, so the renumbering on copy is visible.
        const QList<LocalMedia> media{
            LocalMedia{QStringLiteral("m2"), QStringLiteral("old"), QStringLiteral("video"), QStringLiteral("/v.mp4"), QString(), 5},
            LocalMedia{QStringLiteral("m1"), QStringLiteral("old"), QStringLiteral("photo"), QStringLiteral("/p.jpg"), QStringLiteral("https://cdn/p.jpg"), 9},
        };
        WorkstationForm form = WorkstationForm::fresh();
        form.sku = QStringLiteral("ABC");

        // A local conflict shows the box and defaults to copy. It resets stock to 1 and takes the
        // existing price as 12.0 and the existing store shop-a.
        form.applyLocalConflict(existing, QStringLiteral("ABC"), media);
        QVERIFY(form.conflictShown());
        QCOMPARE(form.skuAction, SkuExistAction::copy);
        QCOMPARE(form.stock, QStringLiteral("1"));
        QCOMPARE(form.price, QStringLiteral("12.0"));
        QCOMPARE(form.primaryStore(), std::optional<QString>(QStringLiteral("shop-a")));

        // Switching to update brings in the stored stock of 7. Switching back to copy returns it
        // to 1.
        form.chooseSkuAction(SkuExistAction::update);
        QCOMPARE(form.stock, QStringLiteral("7"));
        if (!update) {
            form.chooseSkuAction(SkuExistAction::copy);
            QCOMPARE(form.stock, QStringLiteral("1"));
            // Worked example: the copy takes the free SKU ABC-2 and a new identity. Each media
            // entry gets a new id and this form's product id, keeps its type, path and URL, and
            // gets its list position as sort order: 0 and 1 instead of 5 and 9.
            form.applyCopyBeforePersist(QStringLiteral("ABC-2"), QStringLiteral("ABC"));
            QCOMPARE(form.sku, QStringLiteral("ABC-2"));
            QVERIFY(form.productId != QStringLiteral("old"));
            QVERIFY(form.remoteId.isEmpty() && !form.createdAt && !form.loadedProductId);
            QVERIFY(!form.skuConflict);
            QCOMPARE(form.media.size(), 2);
            for (int i = 0; i < 2; ++i) {
                QVERIFY(form.media[i].id != media[i].id);
                QCOMPARE(form.media[i].productId, form.productId);
                QCOMPARE(form.media[i].type, media[i].type);
                QCOMPARE(form.media[i].localPath, media[i].localPath);
                QCOMPARE(form.media[i].remoteUrl, media[i].remoteUrl);
                QCOMPARE(form.media[i].sortOrder, qint64(i));
            }
            // With no creation time left on the form, the build time 500 becomes the copy's
            // creation time.
            QCOMPARE(form.buildProduct(500).createdAt, qint64(500));
        } else {
            form.sku = QStringLiteral(" abc ");
            // Update before persist replaces the typed " abc " so the SKU reads exactly ABC. The
            // build then reuses the stored id, remote id R-1, creation time 100 and stock 7.
            form.applyUpdateBeforePersist();
            QCOMPARE(form.sku, QStringLiteral("ABC"));
            const LocalProduct saved = form.buildProduct(500);
            QCOMPARE(saved.id, QStringLiteral("old"));
            QCOMPARE(saved.remoteId, QStringLiteral("R-1"));
            QCOMPARE(saved.createdAt, qint64(100));
            QCOMPARE(saved.stock, qint64(7));
            // The box stays until the form is cleared.
            QVERIFY(form.skuConflict);
        }
    }

    void marketplaceConflictKeepsTheFormsIdentity()
    {
        WorkstationForm form = WorkstationForm::fresh();
        form.weightUnit = QStringLiteral("kg");
        form.createdAt = 50;
        const QString ownId = form.productId;
        LocalProduct remote;
        // The marketplace product carries the form's own id, and the test checks the form's
        // identity fields are unchanged after the conflict is applied.
        remote.id = ownId;
        remote.sku = QStringLiteral("ABC");
        remote.price = 9;
        remote.msrp = 12.5;
        remote.stock = 6;
        remote.weight = 0.9;
        remote.remoteId = QStringLiteral("812");
        const QList<LocalMedia> media{LocalMedia{QStringLiteral("n1"), QString(), QStringLiteral("photo"),
                                                 QStringLiteral("/cache/sku-photo-0-x.jpg"), QStringLiteral("https://cdn/1.jpg"), 0}};

        // Marketplace prices show two decimals, 9.00 and 12.50, unlike the 12.0 of a local
        // conflict. Stock starts at 1 and the SKU shows as ABC. The form keeps its id, creation
        // time 50 and unit kg, while taking remote id 812.
        form.applyRemoteConflict(remote, QStringLiteral("abc"), media);
        QCOMPARE(form.price, QStringLiteral("9.00"));
        QCOMPARE(form.msrp, QStringLiteral("12.50"));
        QCOMPARE(form.stock, QStringLiteral("1"));
        QCOMPARE(form.sku, QStringLiteral("ABC"));
        QCOMPARE(form.productId, ownId);
        QCOMPARE(form.createdAt, std::optional<qint64>(50));
        QCOMPARE(form.weightUnit, QStringLiteral("kg"));
        // The media entry's empty product id is replaced by the form's own id.
        QCOMPARE(form.media.value(0).productId, ownId);
        QCOMPARE(form.remoteId, QStringLiteral("812"));

        // "Update" stores a new local product that carries the marketplace's listing.
        form.chooseSkuAction(SkuExistAction::update);
        // Update brings in the marketplace stock of 6. The saved product keeps the form's id and
        // uses the SKU passed with the conflict, abc.
        QCOMPARE(form.stock, QStringLiteral("6"));
        form.applyUpdateBeforePersist();
        const LocalProduct saved = form.buildProduct(900);
        QCOMPARE(saved.id, ownId);
        QCOMPARE(saved.remoteId, QStringLiteral("812"));
        QCOMPARE(saved.sku, QStringLiteral("abc"));
    }

    void whatStopsASubmit_data()
    {
        QTest::addColumn<QStringList>("mediaTypes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("problem");
        // Media ids are set equal to their types. Rows: a photo or a tryon image satisfies the
        // photo rule, but a video alone does not. With nothing filled, the photo error is reported
        // first. A trimmed title of two characters, a blank price or a blank category fails the
        // required fields. Price text that is not a number still passes, and building then reads
        // it as 0.
        QTest::newRow("complete") << QStringList{"photo"} << "Red scarf" << "12" << "Scarves" << "";
        QTest::newRow("try-on image counts") << QStringList{"tryon"} << "Red scarf" << "12" << "Scarves" << "";
        QTest::newRow("only a video") << QStringList{"video"} << "Red scarf" << "12" << "Scarves" << "ws.err_photo_required";
        QTest::newRow("photo first") << QStringList{} << "" << "" << "" << "ws.err_photo_required";
        QTest::newRow("short title") << QStringList{"photo"} << " ab " << "12" << "Scarves" << "ws.validation_required_fields";
        QTest::newRow("no price") << QStringList{"photo"} << "Red scarf" << "  " << "Scarves" << "ws.validation_required_fields";
        QTest::newRow("price not a number passes") << QStringList{"photo"} << "Red scarf" << "abc" << "Scarves" << "";
        QTest::newRow("no category") << QStringList{"photo"} << "Red scarf" << "12" << " " << "ws.validation_required_fields";
    }

    void whatStopsASubmit()
    {
        QFETCH(QStringList, mediaTypes);
        QFETCH(QString, title);
        QFETCH(QString, price);
        QFETCH(QString, category);
        QFETCH(QString, problem);
        WorkstationForm form = WorkstationForm::fresh();
        for (const QString &type : mediaTypes) form.media << LocalMedia{type, form.productId, type, QString(), QString(), 0};
        form.title = title;
        form.price = price;
        form.category = category;
        // value_or turns "no problem" into an empty string, so every row compares as text.
        QCOMPARE(form.validationProblem().value_or(QString()), problem);
    }

    void warningsBeforeSubmit_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<double>("weight");
        QTest::addColumn<QString>("warning");
        QTest::newRow("both given") << "A002" << 1.2 << "";
        // Rows: missing weight and location together give one combined warning. A weight of 1e-10
        // counts as zero. An empty location gives its own warning.
        QTest::newRow("both missing") << "  " << 0.0 << "ws.warn_weight_location";
        QTest::newRow("weight missing") << "A002" << 1e-10 << "ws.warn_weight_zero";
        QTest::newRow("location missing") << "" << 0.5 << "ws.warn_location_empty";
    }

    void warningsBeforeSubmit()
    {
        QFETCH(QString, location);
        QFETCH(double, weight);
        QFETCH(QString, warning);
        WorkstationForm form;
        form.location = location;
        form.weight = weight;
        QCOMPARE(form.publishWarning().value_or(QString()), warning);
    }

    void summaryFollowsTheSkuChoice()
    {
        const L10n en(QStringLiteral("en"));
        WorkstationForm form = WorkstationForm::fresh();
        form.title = QStringLiteral(" Red scarf ");
        form.sku = QStringLiteral("ABC");
        form.price = QStringLiteral(" 12.50 ");
        // Worked example: the name is trimmed to Red scarf, the SKU is ABC, a dash stands for the
        // empty location, and the sale price ends with the given currency, EUR.
        QCOMPARE(form.publishSummary(en, QStringLiteral("EUR")),
                 QStringLiteral("Submit this new product?\n\nName: Red scarf\nSKU: ABC\nLocation: —\nSale price: 12.50 EUR"));
        // Setting a conflict, even without its SKU, switches the heading to the copy wording. With
        // no currency given, the price ends in USD. Choosing update changes the heading again.
        form.skuConflict = LocalProduct();
        QVERIFY(form.publishSummary(en, QString()).startsWith(QStringLiteral("Submit as a new product? (A new SKU will be generated.)")));
        QVERIFY(form.publishSummary(en, QString()).endsWith(QStringLiteral("12.50 USD")));
        form.chooseSkuAction(SkuExistAction::update);
        QVERIFY(form.publishSummary(en, QString()).startsWith(QStringLiteral("Save changes to this product?")));
    }

    void publishedAddressesReachTheForm()
    {
        WorkstationForm form = WorkstationForm::fresh();
        // Each entry uses its id both as its id and as the end of its local path.
        const auto entry = [&form](const char *id, const char *type) {
            return LocalMedia{QLatin1String(id), form.productId, QLatin1String(type), QStringLiteral("/m/") + QLatin1String(id), QString(), 0};
        };
        form.media = {entry("p1", "photo"), entry("v1", "video"), entry("p2", "photo")};
        LocalMedia p1 = entry("p1", "photo");
        p1.remoteUrl = QStringLiteral("https://cdn/p1");
        LocalMedia p2 = entry("p2", "photo");
        p2.remoteUrl = QStringLiteral("https://cdn/p2");
        // The published entries arrive out of order. Each one is matched by id into the form's
        // list, which keeps its own order. The video, which has no published entry, keeps an empty
        // URL.
        form.takePublishedMedia({p2, p1});
        QCOMPARE(form.media.size(), 3);
        QCOMPARE(form.media[0].remoteUrl, QStringLiteral("https://cdn/p1"));
        QCOMPARE(form.media[1].id, QStringLiteral("v1"));
        QVERIFY(form.media[1].remoteUrl.isEmpty());
        QCOMPARE(form.media[2].remoteUrl, QStringLiteral("https://cdn/p2"));
    }

    void clockIsInMilliseconds()
    {
        // Compared with Qt's milliseconds since the epoch, within 60000 ms. A value counted in
        // seconds would fall far outside that range.
        const qint64 now = workstationNowMs();
        QVERIFY(qAbs(now - QDateTime::currentMSecsSinceEpoch()) < 60000);
    }
};

QTEST_GUILESS_MAIN(TestWorkstationForm)
#include "tst_workstation_form.moc"
