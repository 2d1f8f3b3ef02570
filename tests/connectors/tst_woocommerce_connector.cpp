#include "connectors/woocommerce_connector.h"
#include "core/api_error.h"

#include "support/json_member_order.h"
#include "support/recording_http_peer.h"
#include "support/wait_task.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

using qm::LocalMedia;
using qm::LocalProduct;
using qm::PublishResult;
using qm::WooCommerceConnector;

namespace {

const QString kKey = QStringLiteral("ck_1a2b");
const QString kSecret = QStringLiteral("cs_9+z/y");
// The key and secret as they stand first in every query of the REST API.
const std::string kAuthQuery = "consumer_key=ck_1a2b&consumer_secret=cs_9%2Bz%2Fy";
const QString kWpUser = QStringLiteral("editor");
const QString kWpPassword = QStringLiteral("abcd EFGH 1234 ijkl");

// How the site answers one test.
struct SiteAnswers {
    // False: a site without the product media route (WooCommerce 7.9 to 10.x).
    bool productMediaRoute = true;
    // The media library's address of an upload under "source_url"; false: only under "guid".
    bool sourceUrl = true;
    int productStatus = 201;
    bool updateAnswersId = true;
};

void answerJson(httplib::Response &res, const std::string &json, int status = 200)
{
    res.status = status;
    res.set_content(json, "application/json");
}

QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

std::string basic(const QString &user, const QString &password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64().toStdString();
}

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

QJsonObject meta(const QString &key, const QString &value)
{
    return QJsonObject{{"key", key}, {"value", value}};
}

} // namespace

class TestWooCommerceConnector : public QObject {
    Q_OBJECT

private:
    // Fresh for every test function and row: a file left by another row would change the case.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<RecordingHttpPeer> _site;
    QList<std::pair<QString, bool>> _logs;

    void startSite(const SiteAnswers &answers)
    {
        _site = std::make_unique<RecordingHttpPeer>();
        auto mediaIds = std::make_shared<std::atomic<int>>(500);
        auto libraryIds = std::make_shared<std::atomic<int>>(70);
        _site->on("GET", "/wp-json/wc/v3/products", [](const auto &, auto &res) { answerJson(res, "[]"); });
        _site->on("POST", "/wp-json/wc/v3/products/media", [answers, mediaIds](const auto &, auto &res) {
            if (!answers.productMediaRoute) {
                answerJson(res, R"({"code":"rest_no_route","message":"No route was found","data":{"status":404}})", 404);
                return;
            }
            answerJson(res, R"({"id":)" + std::to_string(++*mediaIds) + "}", 201);
        });
        _site->on("POST", "/wp-json/wc/v3/products", [answers](const auto &, auto &res) {
            answerJson(res, R"({"id":901,"name":"x"})", answers.productStatus);
        });
        _site->on("PUT", R"(/wp-json/wc/v3/products/\d+)", [answers](const auto &, auto &res) {
            answerJson(res, answers.updateAnswersId ? R"({"id":901})" : R"({"name":"x"})");
        });
        // Like WordPress: the consumer key and secret are no user of the media library.
        const std::string accepted = basic(kWpUser, kWpPassword);
        _site->on("POST", "/wp-json/wp/v2/media", [answers, libraryIds, accepted](const httplib::Request &req, auto &res) {
            if (req.get_header_value("Authorization") != accepted) {
                answerJson(res, R"({"code":"invalid_username","message":"Unknown username."})", 401);
                return;
            }
            const std::string id = std::to_string(++*libraryIds);
            const std::string address = "https://shop.test/wp-content/uploads/" + id;
            answerJson(res,
                       answers.sourceUrl ? R"({"id":)" + id + R"(,"source_url":")" + address + R"("})"
                                         : R"({"id":)" + id + R"(,"guid":{"rendered":")" + address + R"(-guid"}})",
                       201);
        });
        _site->start();
    }

    std::unique_ptr<WooCommerceConnector> connector(bool withAppPassword = false, const QString &wpUser = kWpUser,
                                                    const QString &wpPassword = kWpPassword)
    {
        QJsonObject credentials{{"consumer_key", kKey}, {"consumer_secret", kSecret}};
        if (withAppPassword) {
            if (!wpUser.isEmpty()) credentials.insert("wp_username", wpUser);
            if (!wpPassword.isEmpty()) credentials.insert("wp_app_password", wpPassword);
        }
        qm::StoreConnection connection;
        connection.platform = qm::StorePlatform::woocommerce;
        connection.baseUrl = _site->url().toString() + QStringLiteral("//");
        connection.credentialsJson = QString::fromUtf8(QJsonDocument(credentials).toJson());
        auto woo = WooCommerceConnector::fromStore(connection);
        woo->setLog([this](const QString &message, bool error) { _logs.append({message, error}); });
        return woo;
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = _dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write a media file");
        return path;
    }

    std::vector<RecordedRequest> requestsTo(const std::string &method, const std::string &path) const
    {
        std::vector<RecordedRequest> matching;
        for (const RecordedRequest &request : _site->requests()) {
            if (request.method == method && request.path == path) matching.push_back(request);
        }
        return matching;
    }

    RecordedRequest productRequest() const
    {
        const auto created = requestsTo("POST", "/wp-json/wc/v3/products");
        if (created.size() != 1) qFatal("expected one product request, got %d", int(created.size()));
        return created.front();
    }

    void verifyNoSecretIn(const QString &text) const
    {
        QVERIFY(!text.contains(kSecret));
        QVERIFY(!text.contains(kWpPassword));
        QVERIFY(!text.contains(QStringLiteral("consumer_secret")));
    }

private Q_SLOTS:
    void init()
    {
        _logs.clear();
        _dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup() { _site.reset(); }

    void testConnectionAsksForOneProduct()
    {
        startSite({});
        QVERIFY(waitTask(connector()->testConnection()));
        const RecordedRequest sent = _site->last();
        QCOMPARE(sent.method, std::string("GET"));
        QCOMPARE(sent.path, std::string("/wp-json/wc/v3/products"));
        QCOMPARE(sent.rawQuery, kAuthQuery + "&per_page=1");
    }

    void pricesAndWeight_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("msrp");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("weight");
        QTest::addColumn<QString>("regular");
        QTest::addColumn<QJsonValue>("sale");
        QTest::addColumn<QString>("weightText");

        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("sale below msrp, 24 oz") << 8.0 << 10.0 << "oz" << 24.0 << "10.00" << QJsonValue("8.00") << "1.500";
        QTest::newRow("price above msrp, 35.27 oz") << 12.0 << 10.0 << "oz" << 35.27 << "10.00" << none << "2.204";
        QTest::newRow("no price") << 0.0 << 10.0 << "lb" << 0.0 << "10.00" << none << "";
        QTest::newRow("no msrp, kilograms unchanged") << 5.0 << 0.0 << "kg" << 1.2 << "5.00" << none << "1.200";
        QTest::newRow("pounds unchanged") << 19.999 << 0.0 << "lb" << 2.0 << "20.00" << none << "2.000";
    }
    void pricesAndWeight()
    {
        QFETCH(double, price);
        QFETCH(double, msrp);
        QFETCH(QString, unit);
        QFETCH(double, weight);
        QFETCH(QString, regular);
        QFETCH(QJsonValue, sale);
        QFETCH(QString, weightText);

        startSite({});
        LocalProduct product = sampleProduct();
        product.price = price;
        product.msrp = msrp;
        product.weightUnit = unit;
        product.weight = weight;
        const PublishResult result = waitTask(connector()->createProduct(product, {}));
        QVERIFY(result.success);
        QCOMPARE(result.remoteId, std::optional<QString>(QStringLiteral("901")));

        const RecordedRequest sent = productRequest();
        QCOMPARE(sent.rawQuery, kAuthQuery);
        QCOMPARE(sent.header("Content-Type"), std::string("application/json"));
        QStringList members{"name", "type", "status", "regular_price", "sale_price", "description",
                            "short_description", "sku", "manage_stock", "stock_quantity", "weight", "categories",
                            "attributes", "meta_data", "images", "tags"};
        if (sale.isUndefined()) members.removeOne(QStringLiteral("sale_price"));
        QCOMPARE(jsonMembersAtDepth(sent.body, 1), members);
        const QJsonObject body = bodyOf(sent);
        QCOMPARE(body.value("name"), QJsonValue("Linen shirt"));
        QCOMPARE(body.value("type"), QJsonValue("simple"));
        QCOMPARE(body.value("status"), QJsonValue("publish"));
        QCOMPARE(body.value("regular_price"), QJsonValue(regular));
        QCOMPARE(body.value("sale_price"), sale);
        QCOMPARE(body.value("sku"), QJsonValue("SKU-9"));
        QCOMPARE(body.value("manage_stock"), QJsonValue(true));
        // Stock goes as it is stored, also 0.
        QCOMPARE(body.value("stock_quantity"), QJsonValue(0));
        QCOMPARE(body.value("weight"), QJsonValue(weightText));
        QCOMPARE(body.value("meta_data").toArray().last().toObject(), meta("quillmar_weight_unit", unit));
    }

    void namesAttributesAndMetadata_data()
    {
        QTest::addColumn<bool>("filled");
        QTest::newRow("every field filled") << true;
        QTest::newRow("optional fields empty") << false;
    }
    void namesAttributesAndMetadata()
    {
        QFETCH(bool, filled);
        startSite({});
        LocalProduct product = sampleProduct();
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
            QCOMPARE(body.value("categories").toArray(), (QJsonArray{QJsonObject{{"name", "Shirts"}}}));
            const QJsonArray attributes{
                QJsonObject{{"name", "Size"}, {"visible", true}, {"variation", false}, {"options", QJsonArray{"L"}}},
                QJsonObject{{"name", "Color"}, {"visible", true}, {"variation", false}, {"options", QJsonArray{"Blue"}}},
            };
            QCOMPARE(body.value("attributes").toArray(), attributes);
            QCOMPARE(jsonMembersAtDepth(productRequest().body, 3).mid(0, 5),
                     (QStringList{"name", "name", "visible", "variation", "options"}));
            QCOMPARE(body.value("meta_data").toArray(),
                     (QJsonArray{meta("location_code", "C-03-01"), meta("brand", "Loom & Co"),
                                 meta("quillmar_weight_unit", "oz")}));
            QCOMPARE(body.value("tags").toArray(), (QJsonArray{QJsonObject{{"name", "Loom & Co"}}}));
        } else {
            QCOMPARE(body.value("categories").toArray(), QJsonArray());
            QCOMPARE(body.value("attributes").toArray(), QJsonArray());
            QCOMPARE(body.value("meta_data").toArray(), (QJsonArray{meta("quillmar_weight_unit", "oz")}));
            QCOMPARE(body.value("tags").toArray(), QJsonArray());
        }
        QCOMPARE(body.value("images").toArray(), QJsonArray());
    }

    void shortDescriptionIsTheFirst200Characters()
    {
        startSite({});
        LocalProduct product = sampleProduct();
        product.description = QString(200, QLatin1Char('a')) + QString(50, QLatin1Char('b'));
        QVERIFY(waitTask(connector()->createProduct(product, {})).success);
        const QJsonObject body = bodyOf(productRequest());
        QCOMPARE(body.value("description").toString(), product.description);
        QCOMPARE(body.value("short_description").toString(), QString(200, QLatin1Char('a')));
    }

    void photosGoThroughTheProductMediaRoute()
    {
        startSite({});
        const QByteArray front("front-jpeg-bytes");
        const QString frontPath = writeFile(QStringLiteral("front.jpg"), front);
        const QString tryonPath = writeFile(QStringLiteral("try on.jpg"), QByteArray("tryon"));
        const QList<LocalMedia> media{
            medium("photo", frontPath),
            // A remote address alone is not used.
            medium("photo", _dir->filePath(QStringLiteral("gone.jpg")), QStringLiteral("https://cdn.test/gone.jpg")),
            medium("tryon", tryonPath),
        };
        QVERIFY(waitTask(connector()->createProduct(sampleProduct(), media)).success);

        const auto uploads = requestsTo("POST", "/wp-json/wc/v3/products/media");
        QCOMPARE(uploads.size(), std::size_t(2));
        QCOMPARE(uploads[0].rawQuery, kAuthQuery);
        QCOMPARE(uploads[0].header("Content-Type"), std::string("image/jpeg"));
        QCOMPARE(uploads[0].header("Content-Disposition"), std::string("attachment; filename=\"front.jpg\""));
        QCOMPARE(QByteArray::fromStdString(uploads[0].body), front);
        QCOMPARE(uploads[1].header("Content-Disposition"), std::string("attachment; filename=\"try on.jpg\""));
        QVERIFY(requestsTo("POST", "/wp-json/wp/v2/media").empty());

        QCOMPARE(bodyOf(productRequest()).value("images").toArray(),
                 (QJsonArray{QJsonObject{{"id", 501}}, QJsonObject{{"id", 502}}}));
        QVERIFY(_logs.isEmpty());
    }

    void photosFallBackToTheMediaLibrary_data()
    {
        QTest::addColumn<bool>("withAppPassword");
        QTest::addColumn<QString>("wpUser");
        QTest::addColumn<QString>("wpPassword");
        QTest::addColumn<std::string>("authorization");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("application password") << true << kWpUser << kWpPassword << basic(kWpUser, kWpPassword) << true;
        QTest::newRow("key and secret") << false << kWpUser << kWpPassword << basic(kKey, kSecret) << false;
        QTest::newRow("user name without password") << true << kWpUser << QString() << basic(kKey, kSecret) << false;
    }
    void photosFallBackToTheMediaLibrary()
    {
        QFETCH(bool, withAppPassword);
        QFETCH(QString, wpUser);
        QFETCH(QString, wpPassword);
        QFETCH(std::string, authorization);
        QFETCH(bool, accepted);

        SiteAnswers answers;
        answers.productMediaRoute = false;
        startSite(answers);
        const QByteArray front("front-jpeg-bytes");
        const QList<LocalMedia> media{medium("photo", writeFile(QStringLiteral("front.jpg"), front)),
                                      medium("photo", writeFile(QStringLiteral("back.jpg"), QByteArray("back")))};
        const PublishResult result = waitTask(connector(withAppPassword, wpUser, wpPassword)->createProduct(sampleProduct(), media));
        QVERIFY(result.success);

        // Every photo tries the product media route first.
        QCOMPARE(requestsTo("POST", "/wp-json/wc/v3/products/media").size(), std::size_t(2));
        const auto library = requestsTo("POST", "/wp-json/wp/v2/media");
        QCOMPARE(library.size(), std::size_t(2));
        QCOMPARE(library[0].rawQuery, std::string());
        QCOMPARE(library[0].header("Authorization"), authorization);
        QCOMPARE(library[0].header("Content-Type"), std::string("image/jpeg"));
        QCOMPARE(library[0].header("Content-Disposition"), std::string("attachment; filename=\"front.jpg\""));
        QCOMPARE(QByteArray::fromStdString(library[0].body), front);
        QCOMPARE(library[1].header("Content-Disposition"), std::string("attachment; filename=\"back.jpg\""));

        const QJsonArray images = bodyOf(productRequest()).value("images").toArray();
        if (accepted) {
            QCOMPARE(images, (QJsonArray{QJsonObject{{"id", 71}}, QJsonObject{{"id", 72}}}));
            QVERIFY(_logs.isEmpty());
        } else {
            QCOMPARE(images, QJsonArray());
            QCOMPARE(_logs.size(), 1);
            QVERIFY(_logs.front().second);
            QVERIFY(_logs.front().first.contains(QStringLiteral("No photos reached the store")));
            QVERIFY(_logs.front().first.contains(QStringLiteral("application password")));
            verifyNoSecretIn(_logs.front().first);
        }
    }

    void productWithoutPhotosLogsNothing()
    {
        SiteAnswers answers;
        answers.productMediaRoute = false;
        startSite(answers);
        const QString clip = writeFile(QStringLiteral("clip.mp4"), QByteArray("v"));
        QVERIFY(waitTask(connector()->createProduct(sampleProduct(), {medium("video", clip)})).success);
        QVERIFY(_logs.isEmpty());
    }

    void firstVideoGoesToTheMediaLibrary_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("remoteUrl");
        QTest::addColumn<bool>("sourceUrl");
        QTest::addColumn<bool>("withAppPassword");
        QTest::addColumn<std::string>("contentType");
        QTest::addColumn<QString>("videoUrl");

        const QString uploaded = QStringLiteral("https://shop.test/wp-content/uploads/71");
        QTest::newRow("mov") << "clip.MOV" << true << "" << true << true << std::string("video/quicktime") << uploaded;
        QTest::newRow("avi, address from guid") << "clip.avi" << true << "" << false << true
                                                << std::string("video/x-msvideo") << uploaded + "-guid";
        QTest::newRow("webm") << "clip.webm" << true << "" << true << true << std::string("video/webm") << uploaded;
        QTest::newRow("anything else is mp4") << "clip.mkv" << true << "" << true << true << std::string("video/mp4")
                                              << uploaded;
        QTest::newRow("file and address: not uploaded again") << "clip.mp4" << true << "https://cdn.test/old.mp4" << true
                                                               << true << std::string() << "https://cdn.test/old.mp4";
        QTest::newRow("deleted file with address: skipped") << "clip.mp4" << false << "https://cdn.test/old.mp4" << true
                                                             << true << std::string() << "";
        QTest::newRow("upload refused") << "clip.mp4" << true << "" << true << false << std::string("video/mp4") << "";
    }
    void firstVideoGoesToTheMediaLibrary()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, fileExists);
        QFETCH(QString, remoteUrl);
        QFETCH(bool, sourceUrl);
        QFETCH(bool, withAppPassword);
        QFETCH(std::string, contentType);
        QFETCH(QString, videoUrl);

        SiteAnswers answers;
        answers.sourceUrl = sourceUrl;
        startSite(answers);
        const QByteArray clip(5000, 'v');
        const QString path = fileExists ? writeFile(fileName, clip) : _dir->filePath(fileName);
        const PublishResult result =
            waitTask(connector(withAppPassword)->createProduct(sampleProduct(), {medium("video", path, remoteUrl)}));
        QVERIFY(result.success);

        const auto library = requestsTo("POST", "/wp-json/wp/v2/media");
        QCOMPARE(library.size(), std::size_t(contentType.empty() ? 0 : 1));
        if (!contentType.empty()) {
            QCOMPARE(library[0].header("Content-Type"), contentType);
            QCOMPARE(library[0].header("Content-Disposition"), "attachment; filename=\"" + fileName.toStdString() + "\"");
            QCOMPARE(QByteArray::fromStdString(library[0].body), clip);
        }
        const QJsonArray metadata = bodyOf(productRequest()).value("meta_data").toArray();
        if (videoUrl.isEmpty()) {
            QCOMPARE(metadata.last().toObject().value("key").toString(), QStringLiteral("quillmar_weight_unit"));
        } else {
            QCOMPARE(metadata.last().toObject(), meta("video_url", videoUrl));
        }
    }

    void laterVideoIsTriedWhenTheFirstFails()
    {
        startSite({});
        const QString first = writeFile(QStringLiteral("first.mp4"), QByteArray("1"));
        const QString second = writeFile(QStringLiteral("second.mp4"), QByteArray("2"));
        // Refused uploads: the key and secret are no WordPress user.
        QVERIFY(waitTask(connector()->createProduct(sampleProduct(), {medium("video", first), medium("video", second)}))
                    .success);
        QCOMPARE(requestsTo("POST", "/wp-json/wp/v2/media").size(), std::size_t(2));

        _site.reset();
        startSite({});
        QVERIFY(waitTask(connector(true)->createProduct(sampleProduct(), {medium("video", first), medium("video", second)}))
                    .success);
        QCOMPARE(requestsTo("POST", "/wp-json/wp/v2/media").size(), std::size_t(1));
    }

    void everyRestRequestCarriesTheKeyAndSecretFirst()
    {
        SiteAnswers answers;
        answers.productMediaRoute = false;
        startSite(answers);
        LocalProduct product = sampleProduct();
        product.remoteId = QStringLiteral("901");
        const QList<LocalMedia> media{medium("photo", writeFile(QStringLiteral("a.jpg"), QByteArray("a"))),
                                      medium("video", writeFile(QStringLiteral("b.mp4"), QByteArray("b")))};
        QVERIFY(waitTask(connector(true)->updateProduct(product, media)).success);
        QVERIFY(waitTask(connector(true)->testConnection()));

        int rest = 0;
        for (const RecordedRequest &request : _site->requests()) {
            if (request.path.rfind("/wp-json/wc/v3/", 0) == 0) {
                ++rest;
                QCOMPARE(request.rawQuery.substr(0, kAuthQuery.size()), kAuthQuery);
                const std::string rest = request.rawQuery.substr(kAuthQuery.size());
                QVERIFY(rest.empty() || rest.front() == '&');
            } else {
                QCOMPARE(request.path, std::string("/wp-json/wp/v2/media"));
                QCOMPARE(request.rawQuery, std::string());
            }
        }
        // The photo's product media attempt, the update and the test.
        QCOMPARE(rest, 3);
    }

    void updatePutsToTheListing_data()
    {
        QTest::addColumn<bool>("answersId");
        QTest::newRow("answer with id") << true;
        QTest::newRow("answer without id") << false;
    }
    void updatePutsToTheListing()
    {
        QFETCH(bool, answersId);
        SiteAnswers answers;
        answers.updateAnswersId = answersId;
        startSite(answers);
        LocalProduct product = sampleProduct();
        product.remoteId = QStringLiteral("901");
        const PublishResult result = waitTask(connector()->updateProduct(product, {}));
        QVERIFY(result.success);
        QCOMPARE(result.remoteId, answersId ? std::optional<QString>(QStringLiteral("901")) : std::nullopt);
        const auto updates = requestsTo("PUT", "/wp-json/wc/v3/products/901");
        QCOMPARE(updates.size(), std::size_t(1));
        QCOMPARE(updates[0].rawQuery, kAuthQuery);
        QCOMPARE(jsonMembersAtDepth(updates[0].body, 1).first(), QStringLiteral("name"));
        QCOMPARE(bodyOf(updates[0]).value("regular_price"), QJsonValue("10.00"));
    }

    void updateWithoutRemoteIdCreates()
    {
        startSite({});
        const PublishResult result = waitTask(connector()->updateProduct(sampleProduct(), {}));
        QVERIFY(result.success);
        QCOMPARE(result.remoteId, std::optional<QString>(QStringLiteral("901")));
        QCOMPARE(_site->last().method, std::string("POST"));
    }

    void refusedProductIsAFailedResultWithoutSecrets()
    {
        SiteAnswers answers;
        answers.productStatus = 400;
        startSite(answers);
        const PublishResult result = waitTask(connector(true)->createProduct(sampleProduct(), {}));
        QVERIFY(!result.success);
        QVERIFY(!result.remoteId);
        QVERIFY(result.error->contains(QStringLiteral("400")));
        verifyNoSecretIn(*result.error);
    }

    void connectionNeedsKeyAndSecret_data()
    {
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<bool>("valid");
        QTest::newRow("both") << R"({"consumer_key":"k","consumer_secret":"s"})" << true;
        QTest::newRow("with application password")
            << R"({"consumer_key":"k","consumer_secret":"s","wp_username":"u","wp_app_password":"p"})" << true;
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
            QVERIFY(dynamic_cast<WooCommerceConnector *>(qm::buildConnector(connection).get()));
        } else {
            QVERIFY_THROWS_EXCEPTION(qm::StoreConnectorError, qm::buildConnector(connection));
        }
    }
};

QTEST_GUILESS_MAIN(TestWooCommerceConnector)
#include "tst_woocommerce_connector.moc"
