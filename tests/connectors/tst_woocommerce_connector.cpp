/*
 * Exercises WooCommerceConnector against a local fake shop (WooCommerceShop) and against bare
 * recording HTTP peers, checking both what it sends and what it reports. Each test builds a
 * connector through the connector() helper, which routes the connector's log and on-created
 * callbacks into the _logs and _created lists. The test then awaits one coroutine with waitTask
 * and inspects the shop's recorded requests, listings, categories and media library. Hooks
 * installed on the shop replace, delay or break chosen answers to inject refusals, redirects,
 * stalls and dropped connections. init gives every test function and data row a fresh media
 * directory and a fresh shop, so the ids the tests expect start over each time, such as 901 for
 * the first listing and 71 for the first upload.
 */
#include "connectors/woocommerce_connector.h"
#include "core/api_error.h"

#include "support/json_member_order.h"
#include "support/store_faults.h"
#include "support/wait_task.h"
#include "support/woocommerce_shop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using qm::LocalMedia;
using qm::LocalProduct;
using qm::PublishResult;
using qm::WooCommerceConnector;

namespace {

using namespace std::chrono_literals;

// Parses a recorded request body as a JSON object. Body text that is not a JSON object yields an
// empty QJsonObject, so later value() lookups return Undefined instead of throwing.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

// The baseline product most tests start from. Price 8 sits under msrp 10, so a sale price is sent.
// Weight 24 in oz is used by the unit conversions. The brand feeds both a tag and a metadata
// entry, and stock 0 must still be sent as a managed quantity of 0.
LocalProduct sampleProduct()
{
    LocalProduct product;
    product.id = QStringLiteral("local-1");
    product.sku = QStringLiteral("SKU-9");
    product.locationCode = QStringLiteral("C-03-01");
    product.title = QStringLiteral("Linen shirt");
    product.description = QStringLiteral("Light \"summer\" shirt");
    product.price = 8;
    product.msrp = 10;
    product.weight = 24;
    product.weightUnit = QStringLiteral("oz");
    product.category = QStringLiteral("Shirts");
    product.brand = QStringLiteral("Loom & Co");
    product.size = QStringLiteral("L");
    product.color = QStringLiteral("Blue");
    product.stock = 0;
    return product;
}

// Builds one WooCommerce meta_data entry in the key/value shape that the product body comparisons
// expect.
QJsonObject meta(const QString &key, const QString &value)
{
    return QJsonObject{{"key", key}, {"value", value}};
}

// Writes a WordPress-style REST error: code, message and a data object that repeats the status.
// Tests use it to make the shop refuse a request in its own words.
void answerError(httplib::Response &res, int status, const std::string &code, const std::string &message)
{
    res.status = status;
    const QJsonObject body{{"code", QString::fromStdString(code)},
                           {"message", QString::fromStdString(message)},
                           {"data", QJsonObject{{"status", status}}}};
    res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

} // namespace

// Each private slot is a QTest case, and a slot ending in _data supplies the rows for the slot of
// the same name without that suffix.
class TestWooCommerceConnector : public QObject {
    Q_OBJECT

private:
    // Holds the media files written by writeFile. It is replaced in init, so the files of one test
    // never reach the next.
    std::unique_ptr<QTemporaryDir> _dir;
    // The fake shop. It is rebuilt in init and destroyed in cleanup, so no hook, listing or
    // recorded request carries over between tests.
    std::unique_ptr<WooCommerceShop> _shop;
    // Every log line the connector emits, paired with its error flag. The photo test expects it to
    // stay empty on a clean publish.
    QList<std::pair<QString, bool>> _logs;
    // Listing ids the connector reported through its on-created callback, in the order they were
    // reported.
    QStringList _created;

    // Builds a connector for the fake shop, or for another address when one is given. Many tests
    // call connector()->createProduct(...) on the temporary this returns; that works because the
    // temporary lives to the end of the full expression and waitTask finishes the coroutine inside
    // it. The callbacks capture this, so a connector must not outlive the test object.
    std::unique_ptr<WooCommerceConnector> connector(bool withAppPassword = true, QString address = {})
    {
        qm::StoreConnection connection;
        connection.platform = qm::StorePlatform::woocommerce;
        // A trailing slash is added here, while testConnectionChecksKeyUnitAndApplicationPassword
        // passes the shop address without one, so the connector is driven with both forms of base
        // URL.
        connection.baseUrl = address.isEmpty() ? _shop->address() + QStringLiteral("/") : address;
        // withAppPassword chooses whether the credentials carry the WordPress user name and
        // application password. The media library uploads need them.
        connection.credentialsJson = WooCommerceShop::credentialsJson(withAppPassword);
        auto woo = WooCommerceConnector::fromStore(connection);
        woo->setLog([this](const QString &message, bool error) { _logs.append({message, error}); });
        // Only the id is recorded, and the task finishes at once. Tests compare _created to learn
        // whether, and how often, a listing was reported as made.
        woo->setOnCreated([this](QString id) -> QCoro::Task<> {
            _created << id;
            co_return;
        });
        return woo;
    }

    // A short write counts as a failure too. qFatal aborts the whole run, because a test built on
    // a half-written file would prove nothing.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = _dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write a media file");
        return path;
    }

    // The media id is "m-" plus the file name, and productId matches sampleProduct. A null bytes
    // argument, as with QByteArray(), writes no file and leaves localPath pointing at a missing
    // file. The default "jpeg" text and any empty but non-null array do write a file.
    LocalMedia medium(const QString &type, const QString &name, const QByteArray &bytes = "jpeg", const QString &remoteUrl = {})
    {
        LocalMedia media;
        media.id = QStringLiteral("m-") + name;
        media.productId = QStringLiteral("local-1");
        media.type = type;
        media.localPath = bytes.isNull() ? _dir->filePath(name) : writeFile(name, bytes);
        media.remoteUrl = remoteUrl;
        return media;
    }

    // Returns the one product-creation POST the shop recorded. Any other count aborts the run
    // through qFatal instead of failing a single check, so call it only after exactly one create
    // has reached the shop.
    RecordedRequest productRequest() const
    {
        const auto created = _shop->requestsTo("POST", "/wp-json/wc/v3/products");
        if (created.size() != 1) qFatal("expected one product request, got %d", int(created.size()));
        return created.front();
    }

    // Checks that error text shown to a user holds neither secret, nor the consumer_secret
    // parameter name, nor the HttpFailure exception type name. A failing QVERIFY returns from this
    // helper only, but QTest has already recorded the failure.
    static void verifyNoSecretIn(const QString &text)
    {
        QVERIFY(!text.contains(QLatin1String(WooCommerceShop::kSecret)));
        QVERIFY(!text.contains(QLatin1String(WooCommerceShop::kWpPassword)));
        QVERIFY(!text.contains(QStringLiteral("consumer_secret")));
        QVERIFY(!text.contains(QStringLiteral("HttpFailure")));
    }

private Q_SLOTS:
    // QTest runs this before every test function and every data row, which resets the log and
    // created lists and builds a new shop and directory.
    void init()
    {
        _logs.clear();
        _created.clear();
        _dir = std::make_unique<QTemporaryDir>();
        _shop = std::make_unique<WooCommerceShop>();
    }
    // Stopping the shop ends its server between tests. _dir stays until the next init replaces it.
    void cleanup() { _shop.reset(); }

    void testConnectionChecksKeyUnitAndApplicationPassword_data()
    {
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("reason");

        // The first two rows must pass with and without the WordPress application password, since
        // only media uploads need it.
        QTest::newRow("all accepted") << WooCommerceShop::credentialsJson() << true << "";
        QTest::newRow("without application password") << WooCommerceShop::credentialsJson(false) << true << "";
        // A refused secret must surface the shop's own message unchanged as the exception text.
        QTest::newRow("secret refused: the shop's words")
            << R"({"consumer_key":"ck_1a2b","consumer_secret":"cs_wrong"})" << false << "Consumer secret is invalid.";
        // When the application password is refused, the error prefixes a fixed sentence to the
        // WordPress message after a colon.
        QTest::newRow("application password refused")
            << R"({"consumer_key":"ck_1a2b","consumer_secret":"cs_9+z/y","wp_username":"editor","wp_app_password":"nope"})"
            << false << "WordPress refused the user name and application password: The provided password is an invalid application password.";
    }
    void testConnectionChecksKeyUnitAndApplicationPassword()
    {
        QFETCH(QString, credentials);
        QFETCH(bool, accepted);
        QFETCH(QString, reason);

        qm::StoreConnection connection;
        connection.platform = qm::StorePlatform::woocommerce;
        connection.baseUrl = _shop->address();
        connection.credentialsJson = credentials;
        // The connector is built straight from the connection without the connector() helper, so
        // none of its callbacks are set.
        auto woo = WooCommerceConnector::fromStore(connection);
        if (accepted) {
            QVERIFY(waitTask(woo->testConnection()));
            // The shop answered directly over https, so no moved address is offered.
            QVERIFY(!woo->movedAddress());
        } else {
            // A refusal must come out as a StoreConnectorError. Reaching QFAIL means
            // testConnection returned normally although the row expected a refusal.
            try {
                waitTask(woo->testConnection());
                QFAIL("the test passed");
            } catch (const qm::StoreConnectorError &error) {
                QCOMPARE(QString::fromUtf8(error.what()), reason);
            }
        }
        // The key and secret go as Basic auth, never in an address.
        for (const RecordedRequest &request : _shop->peer().requests()) {
            // Applies to every request in every row, whether the credentials were accepted or
            // refused.
            QVERIFY(request.rawQuery.find("consumer_") == std::string::npos);
            // Only the wc/v3 endpoints are held to consumer-key Basic auth here. wp/v2 requests
            // carry the WordPress user's Basic header instead.
            if (request.path.rfind("/wp-json/wc/v3/", 0) == 0) {
                QVERIFY(request.header("Authorization").rfind("Basic ", 0) == 0);
            }
        }
        // The connection check is a GET of the product list that asks for a single item, and
        // front() relies on at least one such request having been made in every row.
        QCOMPARE(_shop->requestsTo("GET", "/wp-json/wc/v3/products").front().rawQuery, std::string("per_page=1"));
    }

    void plainHttpAddressIsRefusedWithoutSendingTheKey()
    {
        // A bare http server that answers {} to every GET, so the only thing that can refuse it is
        // the connector's own check for https.
        RecordingHttpPeer plain;
        plain.on("GET", ".*", [](const auto &, auto &res) { res.set_content("{}", "application/json"); });
        plain.start();
        auto woo = connector(true, plain.url().toString());
        try {
            waitTask(woo->testConnection());
            QFAIL("a plain-http shop was accepted");
        } catch (const qm::StoreConnectorError &error) {
            // The refusal text is the connector's fixed needsHttpsText, not an answer from the
            // peer.
            QCOMPARE(QString::fromUtf8(error.what()), WooCommerceConnector::needsHttpsText());
        }
        // Whatever reached the plain peer carried no Authorization header and no query string, so
        // neither the key nor the secret left the machine.
        for (const RecordedRequest &request : plain.requests()) {
            QVERIFY(request.header("Authorization").empty());
            QVERIFY(request.rawQuery.empty());
        }
        // A saved plain-http store does not publish either.
        const PublishResult result = waitTask(woo->createProduct(sampleProduct(), {}));
        QVERIFY(!result.success);
        QCOMPARE(*result.error, WooCommerceConnector::needsHttpsText());
        // The peer holds one request in total, the one from the connection test, so the refused
        // publish sent nothing at all.
        QCOMPARE(plain.requests().size(), std::size_t(1));
    }

    void httpAddressMovedToHttpsIsOffered()
    {
        const QString secure = _shop->address();
        RecordingHttpPeer plain;
        // Every GET to the http address is redirected with 301 to the same path on the https shop,
        // as a site that moved to https would answer.
        plain.on("GET", "(.*)", [secure](const httplib::Request &req, httplib::Response &res) {
            res.status = 301;
            res.set_header("Location", (secure + QString::fromStdString(req.path)).toStdString());
        });
        plain.start();
        auto woo = connector(true, plain.url().toString());
        // The redirect is followed far enough for the connection test to succeed, and movedAddress
        // offers the https address for the caller to save.
        QVERIFY(waitTask(woo->testConnection()));
        QCOMPARE(woo->movedAddress(), std::optional<QString>(secure));
        // Credentials were only ever sent to the https target, never to the http address that
        // issued the redirect.
        for (const RecordedRequest &request : plain.requests()) QVERIFY(request.header("Authorization").empty());
    }

    void weightGoesInTheShopsUnit_data()
    {
        QTest::addColumn<QString>("productUnit");
        QTest::addColumn<double>("weight");
        QTest::addColumn<QString>("shopUnit");
        QTest::addColumn<QString>("sent");

        // Results are sent as text with three decimals. For example 12 oz is about 0.3402 kg and
        // is sent as "0.340", while 1.2 kg is about 2.6455 lbs and is sent as "2.646".
        QTest::newRow("12 oz in kg") << "oz" << 12.0 << "kg" << "0.340";
        QTest::newRow("24 oz in lbs") << "oz" << 24.0 << "lbs" << "1.500";
        QTest::newRow("1.2 kg in lbs") << "kg" << 1.2 << "lbs" << "2.646";
        // "lb" on the product side converts like "lbs": 2 lb gives 32 oz and about 907.185 g.
        QTest::newRow("2 lb in oz") << "lb" << 2.0 << "oz" << "32.000";
        QTest::newRow("2 lb in g") << "lb" << 2.0 << "g" << "907.185";
        QTest::newRow("kg in kg") << "kg" << 1.25 << "kg" << "1.250";
        // A weight of zero sends an empty string rather than "0.000".
        QTest::newRow("no weight") << "lb" << 0.0 << "kg" << "";
    }
    void weightGoesInTheShopsUnit()
    {
        QFETCH(QString, productUnit);
        QFETCH(double, weight);
        QFETCH(QString, shopUnit);
        QFETCH(QString, sent);

        // The fake shop reports this weight unit, and the connector must convert into it.
        _shop->setWeightUnit(shopUnit.toStdString());
        LocalProduct product = sampleProduct();
        product.weightUnit = productUnit;
        product.weight = weight;
        QVERIFY(waitTask(connector()->createProduct(product, {})).success);
        const QJsonObject body = bodyOf(productRequest());
        QCOMPARE(body.value("weight"), QJsonValue(sent));
        // Whatever the conversion, the product's own unit is kept as the last metadata entry, so
        // the original unit stays known.
        QCOMPARE(body.value("meta_data").toArray().last().toObject(), meta("quillmar_weight_unit", productUnit));
    }

    void unknownShopUnitFailsBeforeAnythingIsMade()
    {
        // A unit the connector cannot convert into must fail the publish with an error naming it,
        // and no listing may be made.
        _shop->setWeightUnit("stone");
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), {}));
        QVERIFY(!result.success);
        QVERIFY(result.error->contains(QStringLiteral("stone")));
        QVERIFY(_shop->listings().empty());
    }

    void pricesMembersAndAuthorization_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("msrp");
        QTest::addColumn<QString>("regular");
        QTest::addColumn<QJsonValue>("sale");

        const QJsonValue none(QJsonValue::Undefined);
        // Sale below msrp: the msrp becomes the regular price "10.00" and the price becomes the
        // sale price "8.00".
        QTest::newRow("sale below msrp") << 8.0 << 10.0 << "10.00" << QJsonValue("8.00");
        // When the price is above msrp, or zero, no sale price is sent and the msrp alone is the
        // regular price.
        QTest::newRow("price above msrp") << 12.0 << 10.0 << "10.00" << none;
        QTest::newRow("no price") << 0.0 << 10.0 << "10.00" << none;
        // Without an msrp the price itself becomes the regular price, rounded to two decimals:
        // 19.999 is sent as "20.00".
        QTest::newRow("no msrp") << 19.999 << 0.0 << "20.00" << none;
    }
    void pricesMembersAndAuthorization()
    {
        QFETCH(double, price);
        QFETCH(double, msrp);
        QFETCH(QString, regular);
        QFETCH(QJsonValue, sale);

        LocalProduct product = sampleProduct();
        product.price = price;
        product.msrp = msrp;
        const PublishResult result = waitTask(connector()->createProduct(product, {}));
        QVERIFY(result.success);
        QCOMPARE(result.remoteId, std::optional<QString>(QStringLiteral("901")));
        // A successful create reports the new listing id once through the on-created callback,
        // with the same id that the result carries.
        QCOMPARE(_created, QStringList{QStringLiteral("901")});

        const RecordedRequest sent = productRequest();
        // An empty query string means the credentials did not travel in the URL. They go only in
        // the Basic Authorization header checked next.
        QCOMPARE(sent.rawQuery, std::string());
        QCOMPARE(sent.header("Authorization"), WooCommerceShop::basic(WooCommerceShop::kKey, WooCommerceShop::kSecret));
        QCOMPARE(sent.header("Content-Type"), std::string("application/json"));
        // The expected top-level members in the exact order jsonMembersAtDepth reads them from the
        // raw body, since QJsonObject itself does not keep order.
        QStringList members{"name", "type", "status", "regular_price", "sale_price", "description",
                            "short_description", "sku", "manage_stock", "stock_quantity", "weight", "categories",
                            "attributes", "meta_data", "images", "tags"};
        // Without a sale price the member is left out entirely, not sent as an empty value.
        if (sale.isUndefined()) members.removeOne(QStringLiteral("sale_price"));
        QCOMPARE(jsonMembersAtDepth(sent.body, 1), members);
        const QJsonObject body = bodyOf(sent);
        QCOMPARE(body.value("name"), QJsonValue("Linen shirt"));
        QCOMPARE(body.value("type"), QJsonValue("simple"));
        QCOMPARE(body.value("status"), QJsonValue("publish"));
        QCOMPARE(body.value("regular_price"), QJsonValue(regular));
        // A missing member reads as an Undefined QJsonValue, which matches the none rows.
        QCOMPARE(body.value("sale_price"), sale);
        QCOMPARE(body.value("sku"), QJsonValue("SKU-9"));
        QCOMPARE(body.value("manage_stock"), QJsonValue(true));
        // Stock 0 is still sent as a managed quantity, not left out.
        QCOMPARE(body.value("stock_quantity"), QJsonValue(0));
        for (const RecordedRequest &request : _shop->peer().requests()) {
            QVERIFY(request.rawQuery.find("consumer_") == std::string::npos);
        }
    }

    void attributesMetadataAndTags_data()
    {
        QTest::addColumn<bool>("filled");
        QTest::newRow("every field filled") << true;
        QTest::newRow("optional fields empty") << false;
    }
    void attributesMetadataAndTags()
    {
        QFETCH(bool, filled);
        LocalProduct product = sampleProduct();
        // Clearing every optional field checks that empty values produce empty arrays rather than
        // entries with empty text.
        if (!filled) {
            product.category.clear();
            product.brand.clear();
            product.size.clear();
            product.color.clear();
            product.locationCode.clear();
        }
        QVERIFY(waitTask(connector()->createProduct(product, {})).success);
        const QJsonObject body = bodyOf(productRequest());
        if (filled) {
            // Size and color become visible, non-variation attributes, each with a single option.
            const QJsonArray attributes{
                QJsonObject{{"name", "Size"}, {"visible", true}, {"variation", false}, {"options", QJsonArray{"L"}}},
                QJsonObject{{"name", "Color"}, {"visible", true}, {"variation", false}, {"options", QJsonArray{"Blue"}}},
            };
            QCOMPARE(body.value("attributes").toArray(), attributes);
            // Metadata order is location code, brand, then the weight unit. The brand also becomes
            // the one tag.
            QCOMPARE(body.value("meta_data").toArray(),
                     (QJsonArray{meta("location_code", "C-03-01"), meta("brand", "Loom & Co"),
                                 meta("quillmar_weight_unit", "oz")}));
            QCOMPARE(body.value("tags").toArray(), (QJsonArray{QJsonObject{{"name", "Loom & Co"}}}));
        } else {
            QCOMPARE(body.value("categories").toArray(), QJsonArray());
            QCOMPARE(body.value("attributes").toArray(), QJsonArray());
            QCOMPARE(body.value("meta_data").toArray(), (QJsonArray{meta("quillmar_weight_unit", "oz")}));
            QCOMPARE(body.value("tags").toArray(), QJsonArray());
            // No category was sent, but the shop itself files the listing under its uncategorized
            // category.
            QCOMPARE(_shop->listings().front().categories, std::vector<qint64>{WooCommerceShop::kUncategorized});
        }
    }

    void categoriesGoByIdAlongThePath_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("made");

        // The made column counts the categories the connector must create. Existing ones are
        // matched by name, ignoring case, along the path, as "books & office" matching the stored
        // "Books & Office" shows.
        QTest::newRow("existing top level") << "Shirts" << 0;
        QTest::newRow("existing, other case, stored escaped") << "books & office" << 0;
        // "Clothing" exists but "Linen" exists only under "Bedding", so exactly one new child is
        // made under Clothing.
        QTest::newRow("existing parent, new child") << "Clothing > Linen" << 1;
        // None of the three levels exist, so all three are made, each as a child of the one
        // before.
        QTest::newRow("whole path new") << "Garden > Tools > Spades" << 3;
    }
    void categoriesGoByIdAlongThePath()
    {
        QFETCH(QString, category);
        QFETCH(int, made);

        _shop->addCategory("Shirts");
        _shop->addCategory("Books & Office");
        const qint64 clothing = _shop->addCategory("Clothing");
        // Same name under another parent: not this path.
        _shop->addCategory("Linen", _shop->addCategory("Bedding"));
        // Counts categories before the publish, so the made column can be checked as the growth in
        // the list.
        const size_t before = _shop->categories().size();

        LocalProduct product = sampleProduct();
        product.category = category;
        product.sku = QStringLiteral("A-1");
        QVERIFY(waitTask(connector()->createProduct(product, {})).success);
        const auto categories = _shop->categories();
        QCOMPARE(categories.size(), before + size_t(made));

        // The listing stands in the path's last level, found by walking from the top.
        const QStringList levels = category.split(QLatin1Char('>'));
        // Walks the path from the top level. Each level must be found as a child of the previous
        // level, with 0 as the parent of top-level categories, and the last one found is the leaf.
        qint64 parent = 0;
        qint64 leaf = 0;
        for (const QString &level : levels) {
            const auto found = std::find_if(categories.begin(), categories.end(), [&](const auto &c) {
                return c.parent == parent && QString::fromStdString(c.name).compare(level.trimmed(), Qt::CaseInsensitive) == 0;
            });
            QVERIFY(found != categories.end());
            leaf = parent = found->id;
        }
        // In the Clothing row the newly made category is last in the list, and its parent must be
        // the existing Clothing id, not Bedding's Linen.
        if (category.startsWith(QLatin1String("Clothing"))) QCOMPARE(categories.back().parent, clothing);
        QCOMPARE(_shop->listings().front().categories, std::vector<qint64>{leaf});
        // The body names the category by id alone, only the leaf, not by name or the whole path.
        QCOMPARE(bodyOf(productRequest()).value("categories").toArray(), (QJsonArray{QJsonObject{{"id", leaf}}}));

        // Remembered for this shop: the next publish asks nothing about categories.
        const size_t asked = _shop->peer().requests().size();
        // A new SKU is needed because the shop keeps SKUs unique, and each connector() call builds
        // a new connector, so what is remembered outlives a single connector object.
        product.sku = QStringLiteral("A-2");
        QVERIFY(waitTask(connector()->createProduct(product, {})).success);
        // Only the requests after the first publish are checked, and none of them may touch a
        // categories endpoint.
        for (size_t i = asked; i < _shop->peer().requests().size(); ++i) {
            QVERIFY(_shop->peer().requests()[i].path.find("categories") == std::string::npos);
        }
        QCOMPARE(_shop->listings().back().categories, std::vector<qint64>{leaf});
    }

    void shortDescriptionCutsWholeCharacters_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("cut");

        // Each row puts 199 or 200 plain characters before text that lies on the 200-unit limit.
        // The expected cut keeps a character, or a joined sequence, whole rather than splitting
        // it.
        const QString a199(199, QLatin1Char('a'));
        const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
        const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
        QTest::newRow("plain text") << QString(200, QLatin1Char('a')) + QStringLiteral("bbb") << QString(200, QLatin1Char('a'));
        QTest::newRow("emoji across the 200th unit") << a199 + grin + QStringLiteral("zz") << a199 + grin;
        QTest::newRow("joined emoji family") << a199 + family + QStringLiteral("zz") << a199 + family;
        // A combining accent after the 200th letter stays with that letter, so the cut here is 201
        // units long.
        QTest::newRow("accent after the 200th letter") << QString(200, QLatin1Char('e')) + QChar(0x0301) + QStringLiteral("x")
                                                       << QString(200, QLatin1Char('e')) + QChar(0x0301);
        // Text under the limit is sent unchanged as the short description.
        QTest::newRow("short text") << QStringLiteral("short") << QStringLiteral("short");
    }
    void shortDescriptionCutsWholeCharacters()
    {
        QFETCH(QString, description);
        QFETCH(QString, cut);
        LocalProduct product = sampleProduct();
        product.description = description;
        QVERIFY(waitTask(connector()->createProduct(product, {})).success);
        const RecordedRequest sent = productRequest();
        // A lone surrogate would make the body invalid UTF-8.
        QVERIFY(QByteArray::fromStdString(sent.body).isValidUtf8());
        const QJsonObject body = bodyOf(sent);
        // The full description is always sent unchanged; only the short description is cut.
        QCOMPARE(body.value("description").toString(), description);
        QCOMPARE(body.value("short_description").toString(), cut);
    }

    void photosGoToTheMediaLibraryFirst()
    {
        const QList<LocalMedia> media{medium("photo", "front.jpg", "front-jpeg-bytes"),
                                      medium("tryon", "try on.jpg", "tryon")};
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), media));
        QVERIFY(result.success);

        // Photos must not go through the WooCommerce products/media path. They go to the WordPress
        // media library.
        QVERIFY(_shop->requestsTo("POST", "/wp-json/wc/v3/products/media").empty());
        const auto library = _shop->requestsTo("POST", "/wp-json/wp/v2/media");
        QCOMPARE(library.size(), std::size_t(2));
        QCOMPARE(library[0].rawQuery, std::string());
        // Library uploads authenticate as the WordPress user with the application password, not
        // with the consumer key.
        QCOMPARE(library[0].header("Authorization"), WooCommerceShop::basic(WooCommerceShop::kWpUser, WooCommerceShop::kWpPassword));
        QCOMPARE(library[0].header("Content-Type"), std::string("image/jpeg"));
        QCOMPARE(library[0].header("Content-Disposition"), std::string("attachment; filename=\"front.jpg\""));
        // The file goes up as the raw request body, with its type and file name in headers, not as
        // a multipart form.
        QCOMPARE(library[0].body, std::string("front-jpeg-bytes"));
        // A file name with a space is kept as it is inside the quoted filename.
        QCOMPARE(library[1].header("Content-Disposition"), std::string("attachment; filename=\"try on.jpg\""));

        // The listing holds both, in order, and the result names the shop's copies.
        const auto listing = _shop->listings().front();
        // The shop numbers uploads from 71, and the listing holds them in the order the media list
        // gave them.
        QCOMPARE(listing.images, (std::vector<qint64>{71, 72}));
        QVERIFY(result.media);
        // The result gives back each medium with the shop's copy address filled in, so the caller
        // can reuse the upload later.
        QVERIFY(result.media->at(0).remoteUrl.endsWith(QStringLiteral("/wp-content/uploads/71-front.jpg")));
        QVERIFY(result.media->at(1).remoteUrl.endsWith(QStringLiteral("/wp-content/uploads/72-try on.jpg")));
        QVERIFY(_logs.isEmpty());
    }

    void photosThatCannotGoStopThePublish_data()
    {
        QTest::addColumn<bool>("withAppPassword");
        QTest::addColumn<int>("refuseUpload");
        QTest::addColumn<bool>("missingFile");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("uploadsLeft");

        // Without an application password, photos cannot go to the library, so the publish fails
        // with the connector's fixed text before any upload.
        QTest::newRow("no application password") << false << 0 << false << WooCommerceConnector::needsApplicationPasswordText() << 0;
        // The hook refuses the second upload. The first upload succeeded and must be deleted
        // again, so the library ends empty.
        QTest::newRow("second upload refused") << true << 2 << false << "WordPress refused the upload of back.jpg" << 0;
        // A medium with no file and no remote address fails the publish and names the missing
        // file.
        QTest::newRow("photo file missing") << true << 0 << true << "The photo file gone.jpg is missing" << 0;
    }
    void photosThatCannotGoStopThePublish()
    {
        QFETCH(bool, withAppPassword);
        QFETCH(int, refuseUpload);
        QFETCH(bool, missingFile);
        QFETCH(QString, reason);
        QFETCH(int, uploadsLeft);

        // The counter is shared with the hook and atomic, since the hook may run on the server's
        // thread. A refuseUpload of 0 never matches because the count starts at 1.
        auto uploads = std::make_shared<std::atomic<int>>(0);
        _shop->setHook([refuseUpload, uploads](const httplib::Request &req, httplib::Response &res) {
            if (req.method == "POST" && req.path == "/wp-json/wp/v2/media" && ++*uploads == refuseUpload) {
                answerError(res, 403, "rest_cannot_create", "Sorry, you are not allowed to upload files.");
            }
        });
        QList<LocalMedia> media{medium("photo", "front.jpg"), medium("photo", "back.jpg")};
        if (missingFile) media.append(medium("photo", "gone.jpg", QByteArray()));
        const PublishResult result = waitTask(connector(withAppPassword)->createProduct(sampleProduct(), media));
        QVERIFY(!result.success);
        // startsWith allows the connector to add detail after the reason. The full error is
        // printed if the check fails.
        QVERIFY2(result.error->startsWith(reason), qPrintable(*result.error));
        verifyNoSecretIn(*result.error);
        // Nothing is made, and what went up first is taken down again.
        QVERIFY(_shop->listings().empty());
        QVERIFY(_shop->requestsTo("POST", "/wp-json/wc/v3/products").empty());
        // In every row the library ends empty: uploads made before the failure have been removed
        // again.
        QCOMPARE(int(_shop->mediaLibrary().size()), uploadsLeft);
        QVERIFY(_created.isEmpty());
    }

    void photoWithoutFileButAddressIsFetchedByTheShop()
    {
        const QList<LocalMedia> media{
            medium("photo", "gone.jpg", QByteArray(), QStringLiteral("https://cdn.test/gone.jpg")),
            medium("photo", "local.jpg", QByteArray(), QStringLiteral("file:///etc/passwd")),
        };
        PublishResult result = waitTask(connector()->createProduct(sampleProduct(), {media.first()}));
        QVERIFY(result.success);
        QCOMPARE(bodyOf(productRequest()).value("images").toArray(),
                 (QJsonArray{QJsonObject{{"src", "https://cdn.test/gone.jpg"}}}));
        // Only web addresses are handed to the shop.
        result = waitTask(connector()->createProduct(sampleProduct(), {media.last()}));
        QVERIFY(!result.success);
        // The failed second publish left only the listing from the first one.
        QCOMPARE(_shop->listings().size(), std::size_t(1));
    }

    void videoGoesUpWhenAskedFor_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<std::string>("contentType");

        // The content type follows the file extension, ignoring case as the "MOV" row shows, and
        // any unlisted extension goes up as video/mp4.
        QTest::newRow("mov") << "clip.MOV" << std::string("video/quicktime");
        QTest::newRow("avi") << "clip.avi" << std::string("video/x-msvideo");
        QTest::newRow("webm") << "clip.webm" << std::string("video/webm");
        QTest::newRow("anything else is mp4") << "clip.mkv" << std::string("video/mp4");
    }
    void videoGoesUpWhenAskedFor()
    {
        QFETCH(QString, fileName);
        QFETCH(std::string, contentType);
        const QByteArray clip(5000, 'v');
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), {medium("video", fileName, clip)}));
        QVERIFY(result.success);
        const auto library = _shop->requestsTo("POST", "/wp-json/wp/v2/media");
        QCOMPARE(library.size(), std::size_t(1));
        QCOMPARE(library[0].header("Content-Type"), contentType);
        // The 5000-byte clip must arrive byte for byte as the request body.
        QCOMPARE(QByteArray::fromStdString(library[0].body), clip);
        const QString address = result.media->front().remoteUrl;
        QVERIFY(address.endsWith(QStringLiteral("/wp-content/uploads/71-") + fileName));
        // The video is not added as a listing image. Its library address goes in as the last
        // metadata entry, under video_url.
        QCOMPARE(bodyOf(productRequest()).value("meta_data").toArray().last().toObject(), meta("video_url", address));
    }

    void videoThatCannotGoStopsThePublish()
    {
        const PublishResult result =
            waitTask(connector(false)->createProduct(sampleProduct(), {medium("video", "clip.mp4", "v")}));
        QVERIFY(!result.success);
        QCOMPARE(*result.error, WooCommerceConnector::needsApplicationPasswordText());
        QVERIFY(_shop->listings().empty());
    }

    void updateReusesWhatTheShopHolds()
    {
        // Two photos and a video make three library uploads, numbered 71, 72 and 73.
        QList<LocalMedia> media{medium("photo", "a.jpg"), medium("photo", "b.jpg"), medium("video", "c.mp4", "v")};
        const PublishResult created = waitTask(connector()->createProduct(sampleProduct(), media));
        QVERIFY(created.success);
        QCOMPARE(_shop->mediaLibrary().size(), std::size_t(3));

        LocalProduct product = sampleProduct();
        product.remoteId = *created.remoteId;
        product.title = QStringLiteral("Linen shirt, blue");
        // The created result's media already carry the shop's addresses, which marks them as held
        // by the shop.
        QList<LocalMedia> held = *created.media;
        const PublishResult updated = waitTask(connector()->updateProduct(product, held));
        QVERIFY(updated.success);
        QCOMPARE(updated.remoteId, created.remoteId);
        // No new copy of any photo or of the video.
        QCOMPARE(_shop->requestsTo("POST", "/wp-json/wp/v2/media").size(), std::size_t(3));
        const auto puts = _shop->requestsTo("PUT", "/wp-json/wc/v3/products/" + created.remoteId->toStdString());
        QCOMPARE(puts.size(), std::size_t(1));
        // Held photos are named to the shop by attachment id, not sent again by src.
        QCOMPARE(bodyOf(puts[0]).value("images").toArray(), (QJsonArray{QJsonObject{{"id", 71}}, QJsonObject{{"id", 72}}}));
        // The held video address is written back into video_url unchanged.
        QCOMPARE(bodyOf(puts[0]).value("meta_data").toArray().last().toObject(), meta("video_url", held.last().remoteUrl));
        QCOMPARE(_shop->listings().size(), std::size_t(1));
        QCOMPARE(_shop->listings().front().sent.value("name").toString(), product.title);

        // A photo added since: only that one goes up.
        held.insert(1, medium("photo", "new.jpg"));
        QVERIFY(waitTask(connector()->updateProduct(product, held)).success);
        QCOMPARE(_shop->requestsTo("POST", "/wp-json/wp/v2/media").size(), std::size_t(4));
        // Only the new photo goes up, as 74, and the listing's images follow the media list order:
        // 71, 74, 72.
        QCOMPARE(_shop->listings().front().images, (std::vector<qint64>{71, 74, 72}));
        // Updates never report a new listing, so the created list still holds only the first id.
        QVERIFY(_created == QStringList{*created.remoteId});
    }

    void updateOfAListingDeletedInTheShopCreatesIt()
    {
        const PublishResult created = waitTask(connector()->createProduct(sampleProduct(), {}));
        // The listing is removed behind the connector's back, so the stored remote id now points
        // at nothing.
        _shop->removeListing(created.remoteId->toLongLong());
        LocalProduct product = sampleProduct();
        product.remoteId = *created.remoteId;
        const PublishResult again = waitTask(connector()->updateProduct(product, {}));
        QVERIFY(again.success);
        // The update falls back to creating the listing again, which the shop gives a new id.
        QVERIFY(again.remoteId != created.remoteId);
        QCOMPARE(_shop->listings().size(), std::size_t(1));
    }

    void createAnswersAreChecked_data()
    {
        QTest::addColumn<std::string>("answer");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("reported");

        // An answer without an id fails the publish, and nothing is reported as created.
        QTest::newRow("no id") << std::string("{\"name\":\"x\",\"images\":[]}") << "The store answered the new listing without its id"
                               << QStringList();
        // The shop answers with an id but only one of the two photos. The publish fails on the
        // image count, yet the id is reported through on-created.
        QTest::newRow("photos dropped") << std::string("{\"id\":5000,\"images\":[{\"id\":71,\"src\":\"https://x/71.jpg\"}]}")
                                        << "The store kept 1 of 2 photos" << QStringList{"5000"};
    }
    void createAnswersAreChecked()
    {
        QFETCH(std::string, answer);
        QFETCH(QString, reason);
        QFETCH(QStringList, reported);
        // The hook overrides the shop's answer to the product POST with the row's body and status
        // 201.
        _shop->setHook([answer](const httplib::Request &req, httplib::Response &res) {
            if (req.method == "POST" && req.path == "/wp-json/wc/v3/products") {
                res.status = 201;
                res.set_content(answer, "application/json");
            }
        });
        const PublishResult result =
            waitTask(connector()->createProduct(sampleProduct(), {medium("photo", "a.jpg"), medium("photo", "b.jpg")}));
        QVERIFY(!result.success);
        QCOMPARE(*result.error, reason);
        // The made listing's id is kept at once, so a retry updates it.
        QCOMPARE(_created, reported);
        // The result carries a remote id exactly when one was reported.
        QCOMPARE(result.remoteId.has_value(), !reported.isEmpty());
    }

    void refusedProductKeepsNoUploadsAndShowsTheShopsWords()
    {
        QVERIFY(waitTask(connector()->createProduct(sampleProduct(), {})).success);
        // The same SKU again: WooCommerce keeps SKUs unique.
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), {medium("photo", "a.jpg")}));
        QVERIFY(!result.success);
        // The shop's own message is the error text, unchanged.
        QCOMPARE(*result.error, QStringLiteral("Invalid or duplicated SKU."));
        QVERIFY(!result.remoteId);
        // The refused publish uploaded its photo as 71, then deleted it with exactly one DELETE,
        // leaving the library empty.
        QVERIFY(_shop->mediaLibrary().empty());
        QCOMPARE(_shop->requestsTo("DELETE", "/wp-json/wp/v2/media/71").size(), std::size_t(1));
    }

    void redirectedCreateFailsAndNamesTheNewAddress()
    {
        // The shop answers the product POST with a 301 to another host.
        _shop->setHook([](const httplib::Request &req, httplib::Response &res) {
            if (req.method == "POST" && req.path == "/wp-json/wc/v3/products") {
                res.status = 301;
                res.set_header("Location", "https://www.shop.test/wp-json/wc/v3/products");
            }
        });
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), {medium("photo", "a.jpg")}));
        QVERIFY(!result.success);
        // The error names the new host so the user can correct the address. It must still not leak
        // a secret.
        QVERIFY2(result.error->contains(QStringLiteral("https://www.shop.test")), qPrintable(*result.error));
        verifyNoSecretIn(*result.error);
        // Never replayed as a GET of the product list, and nothing is left behind.
        QVERIFY(_shop->requestsTo("GET", "/wp-json/wc/v3/products").empty());
        QVERIFY(_shop->listings().empty());
        QVERIFY(_shop->mediaLibrary().empty());
    }

    // The hook freezes the shop for 20 seconds on the product POST, far beyond the 1-second send
    // and receive limits set below.
    void stalledShopFailsAfterItsSilence()
    {
        _shop->setHook([this](const httplib::Request &req, httplib::Response &) {
            if (req.method == "POST" && req.path == "/wp-json/wc/v3/products") _shop->peer().pause(20s);
        });
        auto woo = connector();
        woo->setTimeouts({.connect = 5s, .send = 1s, .receive = 1s});
        QElapsedTimer clock;
        clock.start();
        // waitTask is given 15000 ms. The publish must fail on its own time-out well before that.
        const PublishResult result = waitTask(woo->createProduct(sampleProduct(), {medium("photo", "a.jpg")}), 15000);
        QVERIFY(!result.success);
        QVERIFY(clock.elapsed() < 15000);
        verifyNoSecretIn(*result.error);
        // The listing may hold the photo: it stays.
        QCOMPARE(_shop->mediaLibrary().size(), std::size_t(1));
    }

    // addFaultRows supplies the fault and cause columns. The row with an empty fault adds a
    // missing photo file instead, so that row fails without any injected fault.
    void publishFailureCauses_data() { addFaultRows(); }
    void publishFailureCauses()
    {
        QFETCH(std::string, fault);
        QFETCH(qm::PublishFailureCause, cause);
        QList<LocalMedia> media{medium("photo", "a.jpg")};
        if (fault.empty()) media.append(medium("photo", "gone.jpg", QByteArray()));
        _shop->setHook([this, fault](const httplib::Request &req, httplib::Response &res) {
            // Only the product POST gets the fault, after the photo upload has gone through
            // normally.
            if (!fault.empty() && req.method == "POST" && req.path == "/wp-json/wc/v3/products") answerFault(_shop->peer(), fault, res);
        });
        auto woo = connector();
        // faultTimeouts keeps the stall rows short enough to end within waitTask's limit.
        woo->setTimeouts(faultTimeouts());
        const PublishResult result = waitTask(woo->createProduct(sampleProduct(), media));
        QVERIFY(!result.success);
        QCOMPARE(result.cause, std::optional(cause));
    }

    // The connection drops while the second photo goes up: the first is reported with its
    // attachment id and stays, and the retry names it instead of sending it again.
    void droppedUploadReportsWhatWentBefore()
    {
        auto uploads = std::make_shared<std::atomic<int>>(0);
        _shop->setHook([this, uploads](const httplib::Request &req, httplib::Response &res) {
            // The second library upload, back.jpg, gets a dropped connection. The first one,
            // front.jpg, goes through as 71.
            if (req.method == "POST" && req.path == "/wp-json/wp/v2/media" && ++*uploads == 2) answerFault(_shop->peer(), "drop", res);
        });
        const QList<LocalMedia> media{medium("photo", "front.jpg"), medium("photo", "back.jpg")};
        auto woo = connector();
        QList<LocalMedia> reported;
        woo->setOnUploaded([&reported](LocalMedia uploaded) -> QCoro::Task<> {
            reported << uploaded;
            co_return;
        });
        const PublishResult result = waitTask(woo->createProduct(sampleProduct(), media));
        QVERIFY(!result.success);
        QCOMPARE(result.cause->kind, qm::PublishFailureCause::Kind::connection);
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.front().id, QStringLiteral("m-front.jpg"));
        QVERIFY(reported.front().remoteUrl.contains(QStringLiteral("/wp-content/uploads/71-front.jpg")));
        // After a dropped connection the first upload is not deleted, since it is already recorded
        // through on-uploaded.
        QVERIFY(_shop->requestsTo("DELETE", "/wp-json/wp/v2/media/71").empty());

        QList<LocalMedia> journal = media;
        // The journal replaces the first medium with the reported one, which carries its shop
        // address, as a caller retrying would do.
        journal[0] = reported.front();
        const PublishResult retried = waitTask(woo->createProduct(sampleProduct(), journal));
        QVERIFY(retried.success);
        // Three uploads in all: front, the dropped back, and back again on the retry. front is not
        // sent twice.
        QCOMPARE(_shop->requestsTo("POST", "/wp-json/wp/v2/media").size(), std::size_t(3));
        QCOMPARE(_shop->mediaLibrary().size(), std::size_t(2));
        QCOMPARE(_shop->listings().size(), std::size_t(1));
        // The retry's listing holds the kept 71 and the new 72, in media order.
        QCOMPARE(_shop->listings().front().images, (std::vector<qint64>{71, 72}));
        // The listing's own address replaces the journal's once it holds the photo.
        QVERIFY(retried.media->at(0).remoteUrl.endsWith(QStringLiteral("/wp-content/uploads/71-front.jpg")));
    }

    // The shop makes the listing but its answer never comes: a time-out, and the listing is then
    // found by its SKU instead of being made again.
    void stalledCreateIsFoundBySku()
    {
        // The after-hook runs once the shop has already made the listing, then stalls the answer
        // so the connector times out.
        _shop->setAfterHook([this](const httplib::Request &req, httplib::Response &res) {
            if (req.method == "POST" && req.path == "/wp-json/wc/v3/products") answerFault(_shop->peer(), "stall", res);
        });
        auto woo = connector();
        woo->setTimeouts(faultTimeouts());
        const PublishResult result = waitTask(woo->createProduct(sampleProduct(), {medium("photo", "a.jpg")}));
        QVERIFY(!result.success);
        QCOMPARE(result.cause->kind, qm::PublishFailureCause::Kind::timeout);
        // The listing exists even though the create failed, which is the case findListingId must
        // recover from.
        QCOMPARE(_shop->listings().size(), std::size_t(1));
        const QString made = QString::number(_shop->listings().front().id);
        QCOMPARE(waitTask(woo->findListingId(sampleProduct())), std::optional(made));
    }

    void findListingId_data()
    {
        QTest::addColumn<QString>("sku");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("found");
        QTest::newRow("found") << "SKU-9" << "" << true;
        QTest::newRow("another SKU") << "SKU-10" << "" << false;
        // The SKU is sent as one percent-encoded value, so a comma is not read as a list of two
        // SKUs and nothing matches.
        QTest::newRow("a comma is no list") << "SKU-9,SKU-7" << "" << false;
        // A SKU that is blank after trimming sends no request at all and returns nothing.
        QTest::newRow("empty SKU asks nothing") << " " << "" << false;
        // With a fault injected, the lookup throws HttpFailure rather than reporting the listing
        // as absent.
        QTest::newRow("shop down") << "SKU-9" << "503" << false;
        QTest::newRow("connection drop") << "SKU-9" << "drop" << false;
    }
    void findListingId()
    {
        QFETCH(QString, sku);
        QFETCH(QString, fault);
        QFETCH(bool, found);
        // Two listings, SKU-7 and SKU-9, so a lookup must pick the right one by SKU.
        LocalProduct seven = sampleProduct();
        seven.sku = QStringLiteral("SKU-7");
        QVERIFY(waitTask(connector()->createProduct(seven, {})).success);
        const PublishResult made = waitTask(connector()->createProduct(sampleProduct(), {}));
        QVERIFY(made.success);
        // The product GETs already made are counted here, so only those made by the lookup are
        // compared below.
        const std::size_t asked = _shop->requestsTo("GET", "/wp-json/wc/v3/products").size();
        // The fault goes only on product GETs, which are the lookup's own requests.
        _shop->setHook([this, fault](const httplib::Request &req, httplib::Response &res) {
            if (!fault.isEmpty() && req.method == "GET" && req.path == "/wp-json/wc/v3/products") {
                answerFault(_shop->peer(), fault.toStdString(), res);
            }
        });
        LocalProduct product = sampleProduct();
        product.sku = sku;
        if (!fault.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(qm::HttpFailure, waitTask(connector()->findListingId(product)));
            return;
        }
        QCOMPARE(waitTask(connector()->findListingId(product)), found ? made.remoteId : std::nullopt);
        const auto lookups = _shop->requestsTo("GET", "/wp-json/wc/v3/products");
        // One lookup request per non-blank SKU, and none for a blank one.
        QCOMPARE(lookups.size() - asked, std::size_t(sku.trimmed().isEmpty() ? 0 : 1));
        if (!sku.trimmed().isEmpty()) {
            // The lookup's query holds only the percent-encoded SKU, and the credentials go in the
            // Basic header, not in the query.
            QCOMPARE(lookups.back().rawQuery, "sku=" + QUrl::toPercentEncoding(sku).toStdString());
            QCOMPARE(lookups.back().header("Authorization"), WooCommerceShop::basic(WooCommerceShop::kKey, WooCommerceShop::kSecret));
        }
    }

    void storeRequestsAreBoundedByDefault()
    {
        // The connector's default connect, send and receive limits must each be set and no more
        // than five minutes.
        const qm::HttpTimeouts limits = connector()->timeouts();
        QVERIFY(limits.connect <= 5min);
        QVERIFY(limits.send <= 5min);
        QVERIFY(limits.receive <= 5min);
    }

    void connectionNeedsKeyAndSecret_data()
    {
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<bool>("valid");
        QTest::newRow("both") << R"({"consumer_key":"k","consumer_secret":"s"})" << true;
        QTest::newRow("with application password")
            << R"({"consumer_key":"k","consumer_secret":"s","wp_username":"u","wp_app_password":"p"})" << true;
        // A missing secret, a key that is not text, or JSON that is not an object all make the
        // credentials invalid.
        QTest::newRow("secret missing") << R"({"consumer_key":"k"})" << false;
        QTest::newRow("key not text") << R"({"consumer_key":5,"consumer_secret":"s"})" << false;
        QTest::newRow("not an object") << R"(["k","s"])" << false;
    }
    void connectionNeedsKeyAndSecret()
    {
        QFETCH(QString, credentials);
        QFETCH(bool, valid);
        qm::StoreConnection connection;
        connection.platform = qm::StorePlatform::woocommerce;
        connection.baseUrl = QStringLiteral("https://shop.test");
        connection.credentialsJson = credentials;
        if (valid) {
            // Valid credentials make buildConnector return a WooCommerceConnector.
            QVERIFY(dynamic_cast<WooCommerceConnector *>(qm::buildConnector(connection).get()));
        } else {
            // Invalid credentials are refused with StoreConnectorError as the connector is built,
            // not on its first request.
            QVERIFY_THROWS_EXCEPTION(qm::StoreConnectorError, qm::buildConnector(connection));
        }
    }
};

// Creates the application object that the connector's event-driven networking runs on, without a
// GUI, and runs every test slot. The moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_GUILESS_MAIN(TestWooCommerceConnector)
#include "tst_woocommerce_connector.moc"
