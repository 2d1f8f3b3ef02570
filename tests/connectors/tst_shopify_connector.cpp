/*
 * Exercises the Shopify connector against two local HTTP servers: a recording peer that answers
 * the shop's REST and GraphQL routes, and StoragePeer, which takes the staged-upload multipart
 * form. startPeers registers the shop's handlers. They share one mutex-guarded Held record, so the
 * images and linked video address the shop has stored carry over from a create to a later update
 * within one test. Each test builds a fresh connector aimed at the peer and awaits a create,
 * update or connection test with waitTask. It then checks the PublishResult and the exact
 * requests, including JSON member order via jsonMembersAtDepth. init gives every function and data
 * row a new temporary directory and an empty created-id list, and cleanup stops both peers.
 */
#include "connectors/shopify_connector.h"
#include "core/api_error.h"

#include "support/json_member_order.h"
#include "support/recording_http_peer.h"
#include "support/wait_task.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <mutex>

using qm::LocalMedia;
using qm::LocalProduct;
using qm::PublishResult;
using qm::ShopifyConnector;

namespace {

// Credential the connection is built with; tests check it reaches the access-token header and that
// no error text ever contains it.
const QString kToken = QStringLiteral("shpat_0123456789secret");
// Path prefix every shop route in startPeers is registered under; it must equal what apiRoot
// appends, or no handler matches the connector's requests.
const QString kApi = QStringLiteral("/admin/api/2024-10");
// Resource address the staged-upload answer returns; the attach request must send it as
// originalSource, and it is what gets linked when the attach answer carries no source.
const QString kResourceUrl = QStringLiteral("https://shopify-staged-uploads.storage.googleapis.com/tmp/clip");
// Source address the attach answer reports when attachGivesSource is set; it becomes the linked
// video address and the video's remote URL.
const QString kCdnUrl = QStringLiteral("https://cdn.shopify.test/videos/clip.mp4");

// How the shop and its storage answer one test.
struct ShopAnswers {
    // JSON text of the product id in the create answer; empty leaves the id out.
    std::string productId = "632910392";
    // Status of the create answer; a value such as 422 makes the create fail with that code in its
    // error.
    int productStatus = 201;
    // When true, the stagedUploadsCreate answer carries one user error whose message is "too
    // large".
    bool stagedUserErrors = false;
    // Status StoragePeer gives every upload, whatever the form holds.
    int storageStatus = 201;
    // When false, productCreateMedia answers originalSource as null, so the connector must fall
    // back to the staged resource address.
    bool attachGivesSource = true;
    // Status of the metafield POST; only below 300 does the handler store the sent value, so a
    // refused link leaves nothing for a later GET.
    int metafieldStatus = 201;
    // How many of the sent images the shop keeps; all when negative.
    int imagesKept = -1;
};

// The images a product body asks for, as the shop stores them: an id it holds stays, an
// attachment or address becomes a new image on its CDN.
QJsonArray storedImages(const QJsonArray &sent, const QJsonArray &held, int *nextId)
{
    // Builds the new stored list from scratch, so held images not named again in the body are
    // dropped.
    QJsonArray images;
    for (const QJsonValue &entry : sent) {
        const QJsonObject image = entry.toObject();
        // An entry with an id keeps the held image of that id; an id the listing does not hold
        // adds nothing, so the result can be shorter than what was sent.
        if (image.contains("id")) {
            for (const QJsonValue &kept : held) {
                if (kept.toObject().value("id") == image.value("id")) images.append(kept);
            }
            continue;
        }
        // Name comes from filename for attachments, else from the last path segment of src; an src
        // ending in back.jpg gives back.jpg and a stored address ending in files/back.jpg?v=1.
        const QString name = image.contains("filename") ? image.value("filename").toString()
                                                        : QUrl(image.value("src").toString()).fileName();
        // Pre-increment: with nextId at 1000 the first new image gets 1001 and the second 1002,
        // ids the update test later expects to be sent back.
        images.append(QJsonObject{{"id", ++*nextId}, {"src", QStringLiteral("https://cdn.shopify.test/files/%1?v=1").arg(name)}});
    }
    return images;
}

// The staged-upload storage: records the form's parts in the order they arrive, which the
// recording peer cannot (it sorts them by name).
class StoragePeer {
public:
    // Binds a loopback port, serves on its own thread, and records each upload's parts as the form
    // streams in.
    explicit StoragePeer(int status)
    {
        // The ContentReader overload lets the handler see multipart parts one by one in arrival
        // order instead of a sorted map.
        _server.Post("/upload", [this, status](const httplib::Request &, httplib::Response &res,
                                               const httplib::ContentReader &reader) {
            std::vector<RecordedRequest::Part> parts;
            reader(
                [&](const httplib::MultipartFormData &file) {
                    // Each part header opens a new entry with empty content; the data callbacks
                    // that follow fill it.
                    parts.push_back({file.name, file.filename, file.content_type, {}});
                    return true;
                },
                [&](const char *data, size_t size) {
                    // Appends to the last opened part, which relies on the header callback always
                    // running before that part's data.
                    parts.back().content.append(data, size);
                    return true;
                });
            // The handler runs on the server thread while the test reads uploads(), so both sides
            // take the mutex.
            std::lock_guard lock(_mutex);
            _uploads.push_back(std::move(parts));
            // Every upload gets the same status, whatever the parts, which lets a test make the
            // storage refuse the file.
            res.status = status;
        });
        // Binding first yields the port url() reports before any listening starts.
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StoragePeer()
    {
        // stop makes listen_after_bind return; joining without it would block forever.
        _server.stop();
        _thread.join();
    }

    // Upload address handed to the connector through the staged-upload answer.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/upload").arg(_port); }
    // Returns a copy taken under the lock, so the caller reads a stable list while the server
    // thread may still append.
    std::vector<std::vector<RecordedRequest::Part>> uploads() const
    {
        std::lock_guard lock(_mutex);
        return _uploads;
    }

private:
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
    mutable std::mutex _mutex;
    std::vector<std::vector<RecordedRequest::Part>> _uploads;
};

// Answers with a JSON body and the given status, 200 unless stated.
void answerJson(httplib::Response &res, const std::string &json, int status = 200)
{
    res.status = status;
    res.set_content(json, "application/json");
}

// Parses a recorded body; an unparsable or non-object body yields an empty object, so every lookup
// then gives an undefined value.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// Product whose values the tests expect unless a row overrides them; size M, color Red and
// location A-01-02 give the tags "M, Red, loc:A-01-02".
LocalProduct sampleProduct()
{
    LocalProduct product;
    product.id = QStringLiteral("local-1");
    product.sku = QStringLiteral("SKU-1");
    product.locationCode = QStringLiteral("A-01-02");
    product.title = QStringLiteral("Wool scarf");
    product.description = QStringLiteral("<p>Warm & soft</p>");
    product.price = 19.5;
    product.msrp = 25;
    product.weight = 1.25;
    product.weightUnit = QStringLiteral("lb");
    product.category = QStringLiteral("Scarves");
    product.brand = QStringLiteral("Acme");
    product.size = QStringLiteral("M");
    product.color = QStringLiteral("Red");
    product.stock = 3;
    return product;
}

// Media record tied to the sample product; its id is built from the file name, e.g. "m-front.jpg",
// and remoteUrl stays empty unless given.
LocalMedia medium(const QString &type, const QString &path, const QString &remoteUrl = {})
{
    LocalMedia media;
    media.id = QStringLiteral("m-") + QFileInfo(path).fileName();
    media.productId = QStringLiteral("local-1");
    media.type = type;
    media.localPath = path;
    media.remoteUrl = remoteUrl;
    return media;
}

} // namespace

// QtTest cases for the connector; private slots run as test functions, with init and cleanup
// around each one and each data row.
class TestShopifyConnector : public QObject {
    Q_OBJECT

private:
    // Fresh for every test function and row: a file left by another row would change the case.
    std::unique_ptr<QTemporaryDir> _dir;
    // Both peers are created by startPeers and destroyed by cleanup; the refused-token test makes
    // only the shop peer, leaving storage null.
    std::unique_ptr<StoragePeer> _storage;
    std::unique_ptr<RecordingHttpPeer> _shop;

    // The images each listing holds, by product id; shared with the peer's thread.
    struct Held {
        // Guards images, nextId and videoUrl, which handlers on the peer's thread and the test
        // thread both touch.
        std::mutex mutex;
        // Keyed by the product id text as the create answer or request path gives it; operator[]
        // in the handlers adds entries on first use.
        std::map<std::string, QJsonArray> images;
        // storedImages increments before use, so the first image the shop stores gets 1001.
        int nextId = 1000;
        // Last accepted metafield value; the metafield GET answers it, which lets an update see
        // that the video is already linked.
        QString videoUrl;
    };
    // Shared so each handler holds its own pointer and Held outlives a reset of this member while
    // the peer thread runs.
    std::shared_ptr<Held> _held;
    // Ids passed to the connector's onCreated callback, in call order; tests check it stays empty
    // when no id was answered.
    QStringList _created;

    // Drops images from the end while more than kept remain; a negative kept keeps all. Two images
    // with kept 1 answer one, which the connector reports as "kept 1 of 2".
    static std::string imagesAnswer(const QJsonArray &images, int kept)
    {
        QJsonArray answered = images;
        while (kept >= 0 && answered.size() > kept) answered.removeLast();
        // Returns a fragment starting with a comma, for appending after the other product members.
        return ",\"images\":" + QJsonDocument(answered).toJson(QJsonDocument::Compact).toStdString();
    }

    // Must run before connector() in every test but the refused-token one, since connector() reads
    // the shop peer's url.
    void startPeers(const ShopAnswers &answers)
    {
        _storage = std::make_unique<StoragePeer>(answers.storageStatus);
        _shop = std::make_unique<RecordingHttpPeer>();
        _held = std::make_shared<Held>();
        const std::string api = kApi.toStdString();
        auto held = _held;
        _shop->on("GET", api + "/shop.json", [](const auto &, auto &res) { answerJson(res, R"({"shop":{"id":1}})"); });
        // Create route: records the stored images under the answered id and answers them, trimmed
        // to imagesKept.
        _shop->on("POST", api + "/products.json", [answers, held](const httplib::Request &req, auto &res) {
            const QJsonArray sent = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                        .object().value("product").toObject().value("images").toArray();
            std::lock_guard lock(held->mutex);
            const QJsonArray images = storedImages(sent, {}, &held->nextId);
            // With an empty productId the images are stored under the empty key, and no later
            // route can reach them.
            held->images[answers.productId] = images;
            // productId is pasted as raw JSON text, so a quoted global id becomes a string id and
            // a plain number a numeric one; empty omits the id member.
            const std::string id = answers.productId.empty() ? "" : R"("id":)" + answers.productId + ",";
            answerJson(res, R"({"product":{)" + id + R"("title":"x")" + imagesAnswer(images, answers.imagesKept) + "}}",
                       answers.productStatus);
        });
        // Update route: capture group 1 is the product id from the path; the answer always reports
        // the same numeric id and all stored images.
        _shop->on("PUT", api + R"(/products/([^/]+)\.json)", [held](const httplib::Request &req, auto &res) {
            const QJsonArray sent = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                        .object().value("product").toObject().value("images").toArray();
            std::lock_guard lock(held->mutex);
            // A reference, so the reassignment below replaces the listing's stored images in
            // place; an unknown id first gets an empty entry.
            QJsonArray &images = held->images[req.matches[1].str()];
            images = storedImages(sent, images, &held->nextId);
            answerJson(res, R"({"product":{"id":632910392)" + imagesAnswer(images, -1) + "}}");
        });
        // Image listing route: an id neither created nor seeded answers 404, the signal the
        // connector uses to treat the listing as deleted.
        _shop->on("GET", api + R"(/products/([^/]+)/images\.json)", [held](const httplib::Request &req, auto &res) {
            std::lock_guard lock(held->mutex);
            const auto found = held->images.find(req.matches[1].str());
            if (found == held->images.end()) {
                answerJson(res, R"({"errors":"Not Found"})", 404);
                return;
            }
            answerJson(res, R"({"images":)" + QJsonDocument(found->second).toJson(QJsonDocument::Compact).toStdString() + "}");
        });
        // Metafield POST: the sent value is kept only when the configured status is a success.
        _shop->on("POST", api + R"(/products/.+/metafields\.json)", [answers, held](const httplib::Request &req, auto &res) {
            if (answers.metafieldStatus < 300) {
                std::lock_guard lock(held->mutex);
                held->videoUrl = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                     .object().value("metafield").toObject().value("value").toString();
            }
            answerJson(res, R"({"metafield":{"id":5}})", answers.metafieldStatus);
        });
        // Metafield GET answers the stored video link under namespace custom and key video_url, or
        // an empty list when none is stored.
        _shop->on("GET", api + R"(/products/.+/metafields\.json)", [held](const auto &, auto &res) {
            std::lock_guard lock(held->mutex);
            const QJsonObject field{{"namespace", "custom"}, {"key", "video_url"}, {"value", held->videoUrl}};
            const QJsonObject all{{"metafields", held->videoUrl.isEmpty() ? QJsonArray() : QJsonArray{field}}};
            answerJson(res, QJsonDocument(all).toJson(QJsonDocument::Compact).toStdString());
        });
        const std::string storageUrl = _storage->url().toStdString();
        _shop->on("POST", api + "/graphql.json", [answers, storageUrl](const httplib::Request &req, auto &res) {
            // The staged-upload mutation is recognised by its text in the body; every other
            // GraphQL body is answered as productCreateMedia.
            if (req.body.find("stagedUploadsCreate(input") != std::string::npos) {
                const std::string errors =
                    answers.stagedUserErrors ? R"([{"field":["input"],"message":"too large"}])" : "[]";
                // The parameters include one with an empty name; the upload test expects only the
                // three named ones, in this order, before the file.
                answerJson(res, R"({"data":{"stagedUploadsCreate":{"stagedTargets":[{"url":")" + storageUrl +
                                    R"(","resourceUrl":")" + kResourceUrl.toStdString() +
                                    R"(","parameters":[{"name":"GoogleAccessId","value":"g1"},)"
                                    R"({"name":"key","value":"tmp/clip"},{"name":"","value":"dropped"},)"
                                    R"({"name":"policy","value":"p+/="}]}],"userErrors":)" +
                                    errors + "}}}");
                return;
            }
            const std::string source =
                answers.attachGivesSource ? R"({"url":")" + kCdnUrl.toStdString() + R"("})" : "null";
            answerJson(res, R"({"data":{"productCreateMedia":{"media":[{"id":"gid://shopify/Video/1",)"
                            R"("status":"UPLOADED","originalSource":)" +
                                source + R"(}],"mediaUserErrors":[]}}})");
        });
        // Started only after every route is registered, so no request can arrive before its
        // handler exists.
        _shop->start();
    }

    // Each call makes a new connector from the stored connection, so tests share nothing between
    // connectors except the peers' state.
    std::unique_ptr<ShopifyConnector> connector()
    {
        qm::StoreConnection connection;
        connection.platform = qm::StorePlatform::shopify;
        connection.baseUrl = QStringLiteral("https://quillmar-demo.myshopify.com/");
        connection.credentialsJson = QStringLiteral(R"({"access_token":"%1"})").arg(kToken);
        auto shopify = ShopifyConnector::fromStore(connection);
        // Sends every request to the local peer in place of the shop address resolved from
        // baseUrl.
        shopify->overrideShopBaseForTesting(_shop->url());
        // The callback records the id synchronously and completes at once, so _created is filled
        // by the time waitTask returns.
        shopify->setOnCreated([this](QString id) -> QCoro::Task<> {
            _created << id;
            co_return;
        });
        return shopify;
    }

    // A short or failed write aborts the whole run, so no test proceeds with truncated media.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = _dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write a media file");
        return path;
    }

    // Matches by path suffix, so "/metafields.json" counts both the metafield POST and GET for any
    // product id.
    std::vector<RecordedRequest> requestsTo(const std::string &suffix) const
    {
        std::vector<RecordedRequest> matching;
        for (const RecordedRequest &request : _shop->requests()) {
            if (request.path.size() >= suffix.size() &&
                request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                matching.push_back(request);
            }
        }
        return matching;
    }

private Q_SLOTS:
    // Runs before every test function and every data row, giving each a fresh directory and no
    // created ids.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _created.clear();
    }

    // Stops the shop peer, then storage; reset on an empty pointer does nothing, so tests that
    // built only one peer are covered too.
    void cleanup()
    {
        _shop.reset();
        _storage.reset();
    }

    // Typed addresses with or without a scheme, with http in place of https, or with stray
    // trailing slashes.
    void shopAddressAlwaysReachesTheHttpsApiRoot_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("bare domain") << QStringLiteral("quillmar-demo.myshopify.com");
        QTest::newRow("https and trailing slash") << QStringLiteral("https://quillmar-demo.myshopify.com/");
        QTest::newRow("http") << QStringLiteral("http://quillmar-demo.myshopify.com");
        QTest::newRow("slashes inside") << QStringLiteral("quillmar-demo.myshopify.com//");
    }
    // Each form must become the same https base, and apiRoot must append the admin API path to it.
    void shopAddressAlwaysReachesTheHttpsApiRoot()
    {
        QFETCH(QString, typed);
        const QUrl base = ShopifyConnector::shopBase(typed);
        QCOMPARE(base, QUrl(QStringLiteral("https://quillmar-demo.myshopify.com")));
        QCOMPARE(ShopifyConnector::apiRoot(base),
                 QUrl(QStringLiteral("https://quillmar-demo.myshopify.com/admin/api/2024-10")));
    }

    // A connection test is a single GET of shop.json carrying the token and a JSON content type.
    void testConnectionAsksForTheShopWithTheToken()
    {
        startPeers({});
        QVERIFY(waitTask(connector()->testConnection()));
        const RecordedRequest sent = _shop->last();
        QCOMPARE(sent.method, std::string("GET"));
        QCOMPARE(text(sent.path), kApi + QStringLiteral("/shop.json"));
        QCOMPARE(text(sent.header("X-Shopify-Access-Token")), kToken);
        QCOMPARE(sent.header("Content-Type"), std::string("application/json"));
    }

    void refusedTokenFailsTheConnectionTest()
    {
        // Only shop.json is routed, answering 401, and no storage peer is built.
        _shop = std::make_unique<RecordingHttpPeer>();
        _shop->on("GET", (kApi + QStringLiteral("/shop.json")).toStdString(), [](const auto &, auto &res) {
            answerJson(res, R"({"errors":"[API] Invalid API key or access token"})", 401);
        });
        _shop->start();
        // A refused token must throw HttpFailure rather than finish quietly.
        QVERIFY_THROWS_EXCEPTION(qm::HttpFailure, waitTask(connector()->testConnection()));
    }

    // compareAt undefined means the member must be absent. Tags join size, color and "loc:" plus
    // the location, skipping empty ones; the "msrp below price" row thus gives "Red".
    void createSendsTheProductMembersInOrder_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("msrp");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QJsonValue>("compareAt");
        QTest::addColumn<QString>("weightUnit");
        QTest::addColumn<QString>("tags");

        // QJsonObject::value returns undefined for a missing member, so comparing against this
        // checks absence, distinct from an explicit null.
        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("msrp above price") << 19.5 << 25.0 << "lb" << "Acme" << "Scarves" << "M" << "A-01-02"
                                          << QJsonValue("25.00") << "lb" << "M, Red, loc:A-01-02";
        QTest::newRow("msrp equal to price") << 25.0 << 25.0 << "lb" << "Acme" << "Scarves" << "M" << "A-01-02"
                                             << none << "lb" << "M, Red, loc:A-01-02";
        QTest::newRow("msrp below price") << 30.0 << 25.0 << "lb" << "Acme" << "Scarves" << "" << ""
                                          << none << "lb" << "Red";
        QTest::newRow("kilograms stay kilograms") << 19.5 << 0.0 << "kg" << "Acme" << "Scarves" << "M" << ""
                                                  << none << "kg" << "M, Red";
        QTest::newRow("ounces stay ounces") << 19.5 << 0.0 << "oz" << "" << "" << "" << "B-7"
                                            << none << "oz" << "Red, loc:B-7";
        QTest::newRow("grams stay grams") << 19.5 << 0.0 << "g" << "" << "" << "" << "" << none << "g" << "Red";
        // A unit the connector does not know, such as stone, is sent as lb.
        QTest::newRow("unknown unit goes as pounds") << 19.5 << 0.0 << "stone" << "" << "" << "" << "" << none << "lb" << "Red";
    }
    void createSendsTheProductMembersInOrder()
    {
        QFETCH(double, price);
        QFETCH(double, msrp);
        QFETCH(QString, unit);
        QFETCH(QString, brand);
        QFETCH(QString, category);
        QFETCH(QString, size);
        QFETCH(QString, location);
        QFETCH(QJsonValue, compareAt);
        QFETCH(QString, weightUnit);
        QFETCH(QString, tags);

        startPeers({});
        LocalProduct product = sampleProduct();
        product.price = price;
        product.msrp = msrp;
        // 35.27 lets the raw-text check below show the weight is written as a plain number, not a
        // string or rounded value.
        product.weight = 35.27;
        product.weightUnit = unit;
        product.brand = brand;
        product.category = category;
        product.size = size;
        product.locationCode = location;
        // Zero stock must still send inventory_quantity as 0, not drop the member.
        product.stock = 0;
        const PublishResult result = waitTask(connector()->createProduct(product, {}));
        QVERIFY(result.success);
        QCOMPARE(result.remoteId, std::optional<QString>(QStringLiteral("632910392")));
        QVERIFY(!result.error);
        QCOMPARE(_created, QStringList{QStringLiteral("632910392")});

        const auto requests = _shop->requests();
        // No media, so the create POST is the only request.
        QCOMPARE(requests.size(), std::size_t(1));
        const RecordedRequest &sent = requests.front();
        QCOMPARE(sent.method, std::string("POST"));
        QCOMPARE(text(sent.path), kApi + QStringLiteral("/products.json"));
        QCOMPARE(text(sent.header("X-Shopify-Access-Token")), kToken);
        QCOMPARE(sent.header("Content-Type"), std::string("application/json"));

        // Depth 1 is the body's members, depth 2 the product's and depth 4 the single variant's,
        // each in the order written.
        QCOMPARE(jsonMembersAtDepth(sent.body, 1), QStringList{"product"});
        QCOMPARE(jsonMembersAtDepth(sent.body, 2),
                 (QStringList{"title", "body_html", "vendor", "product_type", "tags", "status", "variants"}));
        QStringList variantMembers{"price", "compare_at_price", "sku", "weight", "weight_unit",
                                   "inventory_management", "inventory_quantity"};
        if (compareAt.isUndefined()) variantMembers.removeOne(QStringLiteral("compare_at_price"));
        QCOMPARE(jsonMembersAtDepth(sent.body, 4), variantMembers);

        const QJsonObject sentProduct = bodyOf(sent).value("product").toObject();
        QCOMPARE(sentProduct.value("title"), QJsonValue("Wool scarf"));
        QCOMPARE(sentProduct.value("body_html"), QJsonValue("<p>Warm & soft</p>"));
        // Empty brand and category are sent as JSON null, not omitted; the depth-2 member list
        // above stays the same in every row.
        QCOMPARE(sentProduct.value("vendor"), brand.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(brand));
        QCOMPARE(sentProduct.value("product_type"),
                 category.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(category));
        QCOMPARE(sentProduct.value("tags"), QJsonValue(tags));
        QCOMPARE(sentProduct.value("status"), QJsonValue("active"));
        const QJsonArray variants = sentProduct.value("variants").toArray();
        QCOMPARE(variants.size(), 1);
        const QJsonObject variant = variants.first().toObject();
        // Price goes as a string with two decimals, e.g. 19.5 as "19.50".
        QCOMPARE(variant.value("price"), QJsonValue(QString::number(price, 'f', 2)));
        QCOMPARE(variant.value("compare_at_price"), compareAt);
        QCOMPARE(variant.value("sku"), QJsonValue("SKU-1"));
        QCOMPARE(variant.value("weight").toDouble(), 35.27);
        // Checks the raw text, since parsing would hide whether the number was written as 35.27.
        QVERIFY(sent.body.find("\"weight\":35.27,") != std::string::npos);
        QCOMPARE(variant.value("weight_unit"), QJsonValue(weightUnit));
        QCOMPARE(variant.value("inventory_management"), QJsonValue("shopify"));
        QCOMPARE(variant.value("inventory_quantity"), QJsonValue(0));
    }

    void imagesGoAsAttachmentsOrAddresses_data()
    {
        QTest::addColumn<bool>("withFiles");
        QTest::newRow("files and addresses") << true;
        QTest::newRow("a photo with neither") << false;
    }
    void imagesGoAsAttachmentsOrAddresses()
    {
        QFETCH(bool, withFiles);
        startPeers({});
        // Larger than one read piece, and not a multiple of three bytes.
        QByteArray large(400 * 1024 + 1, Qt::Uninitialized);
        // Random bytes make any dropped or reordered chunk show up in the base64 comparison below.
        for (char &byte : large) byte = char(QRandomGenerator::global()->bounded(256));
        const QString front = writeFile(QStringLiteral("front.jpg"), large);
        const QString tryon = writeFile(QStringLiteral("tryon.jpg"), QByteArray("tiny"));
        // Never written, so this photo has no local file.
        const QString gone = _dir->filePath(QStringLiteral("deleted.jpg"));

        QList<LocalMedia> media;
        if (withFiles) media << medium("photo", front);
        // With files this photo has a remote address and is sent as src; without, it has neither,
        // and the create fails before any request.
        media << medium("photo", gone, withFiles ? QStringLiteral("https://cdn.test/back.jpg") : QString());
        if (withFiles) media << medium("tryon", tryon);
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), media));
        if (!withFiles) {
            // A listing without one of its photos is no success: nothing is made.
            QVERIFY(!result.success);
            QCOMPARE(*result.error, QStringLiteral("The photo file deleted.jpg is missing"));
            QVERIFY(_shop->requests().empty());
            return;
        }
        QVERIFY(result.success);
        // The shop's copies are noted in order.
        QCOMPARE(result.media->at(1).remoteUrl, QStringLiteral("https://cdn.shopify.test/files/back.jpg?v=1"));
        // Index 0 is the uploaded front.jpg; 1 and 2 take the shop's stored copies from the create
        // answer, matched by position.
        QCOMPARE(result.media->at(2).remoteUrl, QStringLiteral("https://cdn.shopify.test/files/tryon.jpg?v=1"));

        const RecordedRequest sent = _shop->last();
        const QJsonObject product = bodyOf(sent).value("product").toObject();
        // images is written after all other product members.
        QCOMPARE(jsonMembersAtDepth(sent.body, 2).last(), QStringLiteral("images"));
        const QJsonArray expected{
            QJsonObject{{"attachment", QString::fromLatin1(large.toBase64())}, {"filename", "front.jpg"}},
            QJsonObject{{"src", "https://cdn.test/back.jpg"}},
            QJsonObject{{"attachment", QString::fromLatin1(QByteArray("tiny").toBase64())}, {"filename", "tryon.jpg"}},
        };
        QCOMPARE(product.value("images").toArray(), expected);
        // Depth 4 gathers the variant's members and then each image object's, so the sequence also
        // proves image order and that src entries carry no filename.
        QCOMPARE(jsonMembersAtDepth(sent.body, 4),
                 (QStringList{"price", "compare_at_price", "sku", "weight", "weight_unit", "inventory_management",
                              "inventory_quantity", "attachment", "filename", "src", "attachment", "filename"}));
    }

    void updateSendsNeitherVariantNorStatus_data()
    {
        // A numeric remote id is sent as a number in the body's id member; any other text is sent
        // as null.
        QTest::addColumn<QString>("remoteId");
        QTest::addColumn<QJsonValue>("sentId");
        QTest::newRow("numeric id") << QStringLiteral("632910392") << QJsonValue(qint64(632910392));
        QTest::newRow("id that is not a number") << QStringLiteral("abc") << QJsonValue(QJsonValue::Null);
    }
    // Seeding an empty image list for the id keeps the image listing GET from answering 404, so
    // the connector updates instead of creating.
    void updateSendsNeitherVariantNorStatus()
    {
        QFETCH(QString, remoteId);
        QFETCH(QJsonValue, sentId);
        startPeers({});
        _held->images[remoteId.toStdString()] = QJsonArray();
        LocalProduct product = sampleProduct();
        product.remoteId = remoteId;
        const QString photo = writeFile(QStringLiteral("p.jpg"), QByteArray("jpeg"));
        const PublishResult result = waitTask(connector()->updateProduct(product, {medium("photo", photo)}));
        QVERIFY(result.success);
        QCOMPARE(result.remoteId, std::optional<QString>(remoteId));

        const auto requests = _shop->requests();
        // First the GET of the listing's images, then the PUT; update sends no variants and no
        // status.
        QCOMPARE(requests.size(), std::size_t(2));
        QCOMPARE(requests.front().method, std::string("GET"));
        const RecordedRequest &sent = requests.back();
        QCOMPARE(sent.method, std::string("PUT"));
        QCOMPARE(text(sent.path), kApi + QStringLiteral("/products/") + remoteId + QStringLiteral(".json"));
        QCOMPARE(text(sent.header("X-Shopify-Access-Token")), kToken);
        QCOMPARE(jsonMembersAtDepth(sent.body, 2),
                 (QStringList{"id", "title", "body_html", "vendor", "product_type", "tags", "images"}));
        const QJsonObject sentProduct = bodyOf(sent).value("product").toObject();
        QCOMPARE(sentProduct.value("id"), sentId);
        QCOMPARE(sentProduct.value("tags"), QJsonValue("M, Red, loc:A-01-02"));
        // The one photo has no remote image id, so it goes as a new attachment.
        QCOMPARE(sentProduct.value("images").toArray().size(), 1);
    }

    void updateWithoutRemoteIdCreates()
    {
        startPeers({});
        // A product without a remote id is created with a POST rather than updated.
        const PublishResult result = waitTask(connector()->updateProduct(sampleProduct(), {}));
        QVERIFY(result.success);
        QCOMPARE(result.remoteId, std::optional<QString>(QStringLiteral("632910392")));
        QCOMPARE(_shop->last().method, std::string("POST"));
        QCOMPARE(text(_shop->last().path), kApi + QStringLiteral("/products.json"));
    }

    void videoIsStagedUploadedAttachedAndLinked_data()
    {
        QTest::addColumn<QString>("answeredId");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("attachGivesSource");
        QTest::addColumn<QString>("productPath");
        QTest::addColumn<QString>("globalId");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("linked");

        QTest::newRow("numeric id, mp4") << "632910392" << "clip.mp4" << true << "632910392"
                                         << "gid://shopify/Product/632910392" << "video/mp4" << kCdnUrl;
        QTest::newRow("global id, mov") << R"("gid://shopify/Product/55")" << "clip.MOV" << true
                                        << "gid://shopify/Product/55" << "gid://shopify/Product/55"
                                        << "video/quicktime" << kCdnUrl;
        // Without an originalSource in the attach answer, the staged resource address is linked.
        QTest::newRow("no source, webm") << "7" << "clip.webm" << false << "7" << "gid://shopify/Product/7"
                                         << "video/webm" << kResourceUrl;
    }
    void videoIsStagedUploadedAttachedAndLinked()
    {
        QFETCH(QString, answeredId);
        QFETCH(QString, fileName);
        QFETCH(bool, attachGivesSource);
        QFETCH(QString, productPath);
        QFETCH(QString, globalId);
        QFETCH(QString, mimeType);
        QFETCH(QString, linked);

        ShopAnswers answers;
        answers.productId = answeredId.toStdString();
        answers.attachGivesSource = attachGivesSource;
        startPeers(answers);
        // 70000 bytes of one byte value; fileSize must go as the string "70000".
        const QByteArray clip(70000, 'v');
        const QString clipPath = writeFile(fileName, clip);
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), {medium("video", clipPath)}));
        QVERIFY2(result.success, qPrintable(result.error.value_or(QString())));

        const auto requests = _shop->requests();
        // Four shop requests: create, staged-upload mutation, attach mutation, metafield POST; the
        // file itself goes to the storage peer.
        QCOMPARE(requests.size(), std::size_t(4));
        QCOMPARE(text(requests[0].path), kApi + QStringLiteral("/products.json"));
        // The video never travels inside the product.
        QVERIFY(!bodyOf(requests[0]).value("product").toObject().contains("images"));

        const RecordedRequest &staged = requests[1];
        QCOMPARE(staged.method, std::string("POST"));
        QCOMPARE(text(staged.path), kApi + QStringLiteral("/graphql.json"));
        QCOMPARE(text(staged.header("X-Shopify-Access-Token")), kToken);
        QCOMPARE(jsonMembersAtDepth(staged.body, 1), (QStringList{"query", "variables"}));
        QCOMPARE(jsonMembersAtDepth(staged.body, 4),
                 (QStringList{"filename", "mimeType", "httpMethod", "resource", "fileSize"}));
        const QJsonObject stagedBody = bodyOf(staged);
        QCOMPARE(stagedBody.value("query").toString(),
                 QStringLiteral("mutation stagedUploadsCreate($input: [StagedUploadInput!]!) {\n"
                                "  stagedUploadsCreate(input: $input) {\n"
                                "    stagedTargets {\n"
                                "      url\n"
                                "      resourceUrl\n"
                                "      parameters { name value }\n"
                                "    }\n"
                                "    userErrors { field message }\n"
                                "  }\n"
                                "}\n"));
        const QJsonObject input{{"filename", fileName},
                                {"mimeType", mimeType},
                                {"httpMethod", "POST"},
                                {"resource", "VIDEO"},
                                {"fileSize", "70000"}};
        QCOMPARE(stagedBody.value("variables").toObject(), (QJsonObject{{"input", QJsonArray{input}}}));

        // The file is uploaded once, with the answered parameters in their answered order, the
        // empty-named one dropped, and the file part last.
        const auto uploads = _storage->uploads();
        QCOMPARE(uploads.size(), std::size_t(1));
        const auto &parts = uploads.front();
        QCOMPARE(parts.size(), std::size_t(4));
        QCOMPARE(parts[0].name, std::string("GoogleAccessId"));
        QCOMPARE(parts[0].content, std::string("g1"));
        QCOMPARE(parts[1].name, std::string("key"));
        QCOMPARE(parts[1].content, std::string("tmp/clip"));
        QCOMPARE(parts[2].name, std::string("policy"));
        QCOMPARE(parts[2].content, std::string("p+/="));
        QCOMPARE(parts[3].name, std::string("file"));
        QCOMPARE(text(parts[3].fileName), fileName);
        // Only the video/ prefix of the file part's type is checked.
        QVERIFY(parts[3].contentType.rfind("video/", 0) == 0);
        QCOMPARE(QByteArray::fromStdString(parts[3].content), clip);

        const RecordedRequest &attach = requests[2];
        QCOMPARE(text(attach.path), kApi + QStringLiteral("/graphql.json"));
        QCOMPARE(jsonMembersAtDepth(attach.body, 1), (QStringList{"query", "variables"}));
        QCOMPARE(jsonMembersAtDepth(attach.body, 2), (QStringList{"productId", "media"}));
        QCOMPARE(jsonMembersAtDepth(attach.body, 4), (QStringList{"originalSource", "mediaContentType"}));
        const QJsonObject attachBody = bodyOf(attach);
        QCOMPARE(attachBody.value("query").toString(),
                 QStringLiteral("mutation productCreateMedia($productId: ID!, $media: [CreateMediaInput!]!) {\n"
                                "  productCreateMedia(productId: $productId, media: $media) {\n"
                                "    media {\n"
                                "      ... on Video { id status originalSource { url } }\n"
                                "      ... on MediaImage { id }\n"
                                "      ... on Model3d { id }\n"
                                "      ... on ExternalVideo { id }\n"
                                "    }\n"
                                "    mediaUserErrors { field message }\n"
                                "  }\n"
                                "}\n"));
        // The attach mutation passes the staged resource address, not the storage upload url.
        const QJsonObject media{{"originalSource", kResourceUrl}, {"mediaContentType", "VIDEO"}};
        QCOMPARE(attachBody.value("variables").toObject(),
                 (QJsonObject{{"productId", globalId}, {"media", QJsonArray{media}}}));

        const RecordedRequest &metafield = requests[3];
        QCOMPARE(metafield.method, std::string("POST"));
        // The metafield path uses the id as answered, so the global-id row puts the whole gid in
        // the path.
        QCOMPARE(text(metafield.path), kApi + QStringLiteral("/products/") + productPath + QStringLiteral("/metafields.json"));
        QCOMPARE(text(metafield.header("X-Shopify-Access-Token")), kToken);
        QCOMPARE(jsonMembersAtDepth(metafield.body, 2), (QStringList{"namespace", "key", "type", "value"}));
        const QJsonObject expected{{"namespace", "custom"},
                                   {"key", "video_url"},
                                   {"type", "single_line_text_field"},
                                   {"value", linked}};
        QCOMPARE(bodyOf(metafield).value("metafield").toObject(), expected);
    }

    // error is a substring the failure must contain; empty means success. linked is the metafield
    // value expected, empty meaning no metafield request at all.
    void videoStepsThatFail_data()
    {
        QTest::addColumn<bool>("stagedUserErrors");
        QTest::addColumn<int>("storageStatus");
        QTest::addColumn<int>("metafieldStatus");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("linked");

        QTest::newRow("staged upload refused") << true << 201 << 201 << "The store refused the video upload: too large" << "";
        // A refused storage upload only needs its status, 403, to appear in the error.
        QTest::newRow("storage refuses the file") << false << 403 << 201 << "403" << "";
        // The video is on the listing; only the address field is missing.
        QTest::newRow("metafield refused") << false << 201 << 422 << "" << kCdnUrl;
    }
    void videoStepsThatFail()
    {
        QFETCH(bool, stagedUserErrors);
        QFETCH(int, storageStatus);
        QFETCH(int, metafieldStatus);
        QFETCH(QString, error);
        QFETCH(QString, linked);

        ShopAnswers answers;
        answers.stagedUserErrors = stagedUserErrors;
        answers.storageStatus = storageStatus;
        answers.metafieldStatus = metafieldStatus;
        startPeers(answers);
        const QString clipPath = writeFile(QStringLiteral("clip.mp4"), QByteArray(1000, 'v'));
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), {medium("video", clipPath)}));
        // Success exactly when the row expects no error; a refused metafield still counts as
        // success.
        QCOMPARE(result.success, error.isEmpty());
        // The listing was made: its id stays, so a retry updates it.
        QCOMPARE(result.remoteId, std::optional<QString>(QStringLiteral("632910392")));
        QCOMPARE(_created, QStringList{QStringLiteral("632910392")});
        if (!error.isEmpty()) {
            QVERIFY2(result.error->contains(error), qPrintable(*result.error));
            // Error text built from failed answers must never leak the access token.
            QVERIFY(!result.error->contains(kToken));
        }
        const auto metafields = requestsTo("/metafields.json");
        // A failed staging or upload stops before linking, so no metafield request is made.
        QCOMPARE(metafields.size(), std::size_t(linked.isEmpty() ? 0 : 1));
        if (!linked.isEmpty()) {
            QCOMPARE(bodyOf(metafields.front()).value("metafield").toObject().value("value").toString(), linked);
        }
    }

    // Create stores a.jpg and b.jpg as ids 1001 and 1002; update must send those ids back for
    // media already held and attach only the new c.jpg.
    void updateReusesTheImagesTheListingHolds()
    {
        startPeers({});
        QList<LocalMedia> media{medium("photo", writeFile(QStringLiteral("a.jpg"), "a")),
                                medium("photo", writeFile(QStringLiteral("b.jpg"), "b"))};
        const PublishResult created = waitTask(connector()->createProduct(sampleProduct(), media));
        QVERIFY(created.success);

        LocalProduct product = sampleProduct();
        product.remoteId = *created.remoteId;
        // The created media carry the shop's stored addresses, which the update matches against
        // the listing's images to reuse their ids.
        QList<LocalMedia> held = *created.media;
        held.append(medium("photo", writeFile(QStringLiteral("c.jpg"), "c")));
        const PublishResult updated = waitTask(connector()->updateProduct(product, held));
        QVERIFY(updated.success);
        const QJsonArray sent = bodyOf(_shop->last()).value("product").toObject().value("images").toArray();
        QCOMPARE(sent, (QJsonArray{QJsonObject{{"id", 1001}}, QJsonObject{{"id", 1002}},
                                   QJsonObject{{"attachment", QString::fromLatin1(QByteArray("c").toBase64())}, {"filename", "c.jpg"}}}));
        // The new image's stored copy is reported at its position in the sent list.
        QCOMPARE(updated.media->at(2).remoteUrl, QStringLiteral("https://cdn.shopify.test/files/c.jpg?v=1"));
    }

    // After the create, Held.videoUrl holds the CDN address, so the update's metafield GET shows
    // the video already linked.
    void updateReusesTheLinkedVideo()
    {
        startPeers({});
        const QList<LocalMedia> media{medium("video", writeFile(QStringLiteral("clip.mp4"), QByteArray(1000, 'v')))};
        const PublishResult created = waitTask(connector()->createProduct(sampleProduct(), media));
        QVERIFY(created.success);
        QCOMPARE(created.media->front().remoteUrl, kCdnUrl);
        QCOMPARE(_storage->uploads().size(), std::size_t(1));

        LocalProduct product = sampleProduct();
        product.remoteId = *created.remoteId;
        QVERIFY(waitTask(connector()->updateProduct(product, *created.media)).success);
        // The listing already names this video: nothing is staged or uploaded again.
        QCOMPARE(_storage->uploads().size(), std::size_t(1));
        // Both GraphQL requests come from the create; the update adds none.
        QCOMPARE(requestsTo("/graphql.json").size(), std::size_t(2));
    }

    void updateOfAListingDeletedInTheShopCreatesIt()
    {
        startPeers({});
        LocalProduct product = sampleProduct();
        // An id with no Held entry makes the image listing GET answer 404.
        product.remoteId = QStringLiteral("404404");
        const PublishResult result = waitTask(connector()->updateProduct(product, {}));
        // That 404 turns the update into a create, which returns the id from the create answer.
        QVERIFY(result.success);
        QCOMPARE(result.remoteId, std::optional<QString>(QStringLiteral("632910392")));
        QCOMPARE(_shop->last().method, std::string("POST"));
    }

    void imagesTheShopDidNotKeepFailThePublish()
    {
        ShopAnswers answers;
        // The create answer keeps only the first of two stored images.
        answers.imagesKept = 1;
        startPeers(answers);
        const QList<LocalMedia> media{medium("photo", writeFile(QStringLiteral("a.jpg"), "a")),
                                      medium("photo", writeFile(QStringLiteral("b.jpg"), "b"))};
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), media));
        QVERIFY(!result.success);
        QCOMPARE(*result.error, QStringLiteral("The store kept 1 of 2 photos"));
        // The listing exists, so its id is still reported even though the publish failed.
        QCOMPARE(result.remoteId, std::optional<QString>(QStringLiteral("632910392")));
    }

    // All three videos lack files; the first also lacks an address, so the second one's address is
    // linked and nothing is uploaded.
    void videosWithoutFilesLinkTheirFirstAddress()
    {
        startPeers({});
        const QString gone = _dir->filePath(QStringLiteral("gone.mp4"));
        const PublishResult result = waitTask(connector()->createProduct(
            sampleProduct(), {medium("video", gone), medium("video", gone, QStringLiteral("https://old.test/a.mp4")),
                              medium("video", gone, QStringLiteral("https://old.test/b.mp4"))}));
        QVERIFY(result.success);
        QVERIFY(requestsTo("/graphql.json").empty());
        const auto metafields = requestsTo("/metafields.json");
        QCOMPARE(metafields.size(), std::size_t(1));
        QCOMPARE(bodyOf(metafields.front()).value("metafield").toObject().value("value").toString(),
                 QStringLiteral("https://old.test/a.mp4"));
    }

    // Photos alone need only the create POST: no staging, no upload, no metafield.
    void productWithoutVideosMakesNoGraphqlRequest()
    {
        startPeers({});
        const QString photo = writeFile(QStringLiteral("p.jpg"), QByteArray("jpeg"));
        QVERIFY(waitTask(connector()->createProduct(sampleProduct(), {medium("photo", photo)})).success);
        QCOMPARE(_shop->requests().size(), std::size_t(1));
        QVERIFY(_storage->uploads().empty());
    }

    void answerWithoutIdIsAFailure()
    {
        ShopAnswers answers;
        // An empty productId makes the create answer leave out the id member.
        answers.productId.clear();
        startPeers(answers);
        const QString clipPath = writeFile(QStringLiteral("clip.mp4"), QByteArray("v"));
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), {medium("video", clipPath)}));
        QVERIFY(!result.success);
        QCOMPARE(*result.error, QStringLiteral("The store answered the new listing without its id"));
        QVERIFY(!result.remoteId);
        QVERIFY(_created.isEmpty());
        // Without an id there is nothing to attach the video to.
        QCOMPARE(_shop->requests().size(), std::size_t(1));
    }

    // A refused create gives a failed result with no remote id, its status in the error, and no
    // token in the text.
    void refusedProductIsAFailedResultWithoutSecrets()
    {
        ShopAnswers answers;
        answers.productStatus = 422;
        startPeers(answers);
        const PublishResult result = waitTask(connector()->createProduct(sampleProduct(), {}));
        QVERIFY(!result.success);
        QVERIFY(!result.remoteId);
        QVERIFY(result.error->contains(QStringLiteral("422")));
        QVERIFY(!result.error->contains(kToken));
    }

    // Credentials missing the access_token key must make buildConnector throw StoreConnectorError;
    // with it, the built connector is a ShopifyConnector.
    void connectionNeedsAnAccessToken()
    {
        qm::StoreConnection connection;
        connection.platform = qm::StorePlatform::shopify;
        connection.baseUrl = QStringLiteral("demo.myshopify.com");
        connection.credentialsJson = QStringLiteral(R"({"token":"x"})");
        QVERIFY_THROWS_EXCEPTION(qm::StoreConnectorError, qm::buildConnector(connection));
        connection.credentialsJson = QStringLiteral(R"({"access_token":"x"})");
        QVERIFY(dynamic_cast<ShopifyConnector *>(qm::buildConnector(connection).get()));
    }
};

// Runs the tests with a non-GUI application object, which is enough for the network and file work
// here.
QTEST_GUILESS_MAIN(TestShopifyConnector)
#include "tst_shopify_connector.moc"
