#include "connectors/woocommerce_connector.h"

#include "connectors/connector_support.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace qm {

using namespace std::chrono_literals;

namespace {

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QByteArray videoContentType(const QString &fileName)
{
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".webm"))) return "video/webm";
    if (lower.endsWith(QLatin1String(".mov"))) return "video/quicktime";
    if (lower.endsWith(QLatin1String(".avi"))) return "video/x-msvideo";
    return "video/mp4";
}

bool fileExists(const LocalMedia &media)
{
    return !media.localPath.isEmpty() && QFileInfo::exists(media.localPath);
}

void writeAttribute(JsonWriter &json, const QString &name, const QString &option)
{
    json.beginObject()
        .member(QStringLiteral("name"), name)
        .member(QStringLiteral("visible"), true)
        .member(QStringLiteral("variation"), false)
        .key(QStringLiteral("options"))
        .beginArray()
        .value(option)
        .endArray()
        .endObject();
}

void writeMeta(JsonWriter &json, const QString &key, const QString &value)
{
    json.beginObject().member(QStringLiteral("key"), key).member(QStringLiteral("value"), value).endObject();
}

// A list of {"name": text} objects, or an empty list when the text is empty.
void writeNamedList(JsonWriter &json, const QString &key, const QString &name)
{
    json.key(key).beginArray();
    if (!name.isEmpty()) json.beginObject().member(QStringLiteral("name"), name).endObject();
    json.endArray();
}

} // namespace

WooCommerceConnector::WooCommerceConnector(QString siteAddress, Credentials credentials)
    : _root(std::move(siteAddress)), _credentials(std::move(credentials))
{
    while (_root.endsWith(QLatin1Char('/'))) _root.chop(1);
}

std::unique_ptr<WooCommerceConnector> WooCommerceConnector::fromStore(const StoreConnection &connection)
{
    const QJsonObject stored = readStoreCredentials(connection.credentialsJson);
    Credentials credentials;
    credentials.consumerKey = requiredCredential(stored, QStringLiteral("consumer_key"));
    credentials.consumerSecret = requiredCredential(stored, QStringLiteral("consumer_secret"));
    credentials.wpUsername = optionalCredential(stored, QStringLiteral("wp_username"));
    credentials.wpAppPassword = optionalCredential(stored, QStringLiteral("wp_app_password"));
    return std::make_unique<WooCommerceConnector>(connection.baseUrl, std::move(credentials));
}

std::unique_ptr<HttpClient> WooCommerceConnector::restClient() const
{
    auto client = std::make_unique<HttpClient>(QUrl(_root + QStringLiteral("/wp-json/wc/v3")));
    client->setTimeouts({.connect = 30s, .send = kNoTimeout, .receive = kNoTimeout});
    return client;
}

HttpQuery WooCommerceConnector::authQuery(const HttpQuery &extra) const
{
    HttpQuery query{{QStringLiteral("consumer_key"), _credentials.consumerKey},
                    {QStringLiteral("consumer_secret"), _credentials.consumerSecret}};
    query.append(extra);
    return query;
}

bool WooCommerceConnector::hasApplicationPassword() const
{
    return !_credentials.wpUsername.isEmpty() && !_credentials.wpAppPassword.isEmpty();
}

QByteArray WooCommerceConnector::mediaAuthorization() const
{
    const QString pair = hasApplicationPassword()
                             ? _credentials.wpUsername + QLatin1Char(':') + _credentials.wpAppPassword
                             : _credentials.consumerKey + QLatin1Char(':') + _credentials.consumerSecret;
    return "Basic " + pair.toUtf8().toBase64();
}

QCoro::Task<bool> WooCommerceConnector::testConnection()
{
    auto client = restClient();
    HttpRequest request;
    request.path = QStringLiteral("/products");
    request.query = authQuery({{QStringLiteral("per_page"), QStringLiteral("1")}});
    const HttpResponse response = co_await client->send(std::move(request));
    co_return response.status == 200;
}

QCoro::Task<PublishResult> WooCommerceConnector::createProduct(LocalProduct product, QList<LocalMedia> media)
{
    PublishResult result = co_await publish(std::move(product), std::move(media), false);
    co_return result;
}

QCoro::Task<PublishResult> WooCommerceConnector::updateProduct(LocalProduct product, QList<LocalMedia> media)
{
    const bool update = !product.remoteId.isEmpty();
    PublishResult result = co_await publish(std::move(product), std::move(media), update);
    co_return result;
}

QCoro::Task<PublishResult> WooCommerceConnector::publish(LocalProduct product, QList<LocalMedia> media, bool update)
{
    try {
        const QJsonArray images = co_await uploadImages(media);
        const std::optional<QString> videoUrl = co_await uploadFirstVideo(media);

        HttpRequest request;
        request.method = update ? HttpMethod::put : HttpMethod::post;
        request.path = update ? QStringLiteral("/products/") + product.remoteId : QStringLiteral("/products");
        request.query = authQuery();
        request.body = orderedJson(productBody(product, images, videoUrl));
        auto client = restClient();
        const HttpResponse response = co_await client->send(std::move(request));
        const QJsonDocument answer = response.json();
        reportMissingPhotos(media, images);
        co_return PublishResult::ok(idText(answer.object().value(QStringLiteral("id"))));
    } catch (...) {
        co_return PublishResult::failure(failureText(std::current_exception()));
    }
}

void WooCommerceConnector::reportMissingPhotos(const QList<LocalMedia> &media, const QJsonArray &images) const
{
    if (!images.isEmpty() || std::none_of(media.begin(), media.end(), isImage)) return;
    if (hasApplicationPassword()) {
        log(QStringLiteral("No photos reached the store: the WordPress media library refused them; check the "
                           "WordPress user name and application password of this connection"),
            true);
    } else {
        log(QStringLiteral("No photos reached the store: set a WordPress user name and application password on "
                           "this connection"),
            true);
    }
}

QCoro::Task<QJsonArray> WooCommerceConnector::uploadImages(QList<LocalMedia> media)
{
    QJsonArray images;
    for (const LocalMedia &photo : media) {
        if (!isImage(photo) || !fileExists(photo)) continue;
        requireReadable(photo.localPath);
        const std::optional<QJsonValue> id = co_await uploadProductImage(photo.localPath);
        if (id) {
            images.append(QJsonObject{{QStringLiteral("id"), *id}});
            continue;
        }
        const std::optional<WpMediaUpload> uploaded = co_await uploadWpMedia(photo.localPath, "image/jpeg");
        if (uploaded) images.append(QJsonObject{{QStringLiteral("id"), uploaded->id}});
    }
    co_return images;
}

QCoro::Task<std::optional<QJsonValue>> WooCommerceConnector::uploadProductImage(QString filePath)
{
    try {
        const QByteArray disposition = attachmentDisposition(QFileInfo(filePath).fileName());
        HttpRequest request;
        request.method = HttpMethod::post;
        request.path = _root + QStringLiteral("/wp-json/wc/v3/products/media");
        request.query = authQuery();
        request.headers = {{"Content-Type", "image/jpeg"}, {"Content-Disposition", disposition}};
        request.body = FileBody{filePath, "image/jpeg"};
        auto client = restClient();
        const HttpResponse response = co_await client->send(std::move(request));
        const QJsonDocument answer = response.json();
        const QJsonValue id = answer.object().value(QStringLiteral("id"));
        if (answer.isObject() && !id.isNull() && !id.isUndefined()) co_return id;
    } catch (...) {
        // Sites without the product media route take the photo through the media library.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> WooCommerceConnector::uploadFirstVideo(QList<LocalMedia> media)
{
    for (const LocalMedia &video : media) {
        if (video.type != QLatin1String("video") || !fileExists(video)) continue;
        if (!video.remoteUrl.isEmpty()) co_return video.remoteUrl;
        requireReadable(video.localPath);
        const QByteArray contentType = videoContentType(QFileInfo(video.localPath).fileName());
        const std::optional<WpMediaUpload> uploaded = co_await uploadWpMedia(video.localPath, contentType);
        if (uploaded && uploaded->url && !uploaded->url->isEmpty()) co_return *uploaded->url;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<WooCommerceConnector::WpMediaUpload>> WooCommerceConnector::uploadWpMedia(
    QString filePath, QByteArray contentType)
{
    try {
        HttpRequest request;
        request.method = HttpMethod::post;
        request.path = _root + QStringLiteral("/wp-json/wp/v2/media");
        request.headers = {{"Content-Disposition", attachmentDisposition(QFileInfo(filePath).fileName())},
                           {"Content-Type", contentType},
                           {"Authorization", mediaAuthorization()}};
        request.body = FileBody{filePath, contentType};
        HttpClient client;
        client.setTimeouts({.connect = kNoTimeout, .send = kNoTimeout, .receive = kNoTimeout});
        const HttpResponse response = co_await client.send(std::move(request));
        const QJsonObject answer = response.json().object();
        const QJsonValue id = answer.value(QStringLiteral("id"));
        if (!id.isDouble() || double(id.toInteger()) != id.toDouble()) co_return std::nullopt;
        WpMediaUpload upload;
        upload.id = id.toInteger();
        const QJsonValue source = answer.value(QStringLiteral("source_url"));
        if (!source.isUndefined()) {
            upload.url = memberText(source);
        } else {
            upload.url = memberText(answer.value(QStringLiteral("guid")).toObject().value(QStringLiteral("rendered")));
        }
        co_return upload;
    } catch (...) {
        co_return std::nullopt;
    }
}

QByteArray WooCommerceConnector::productBody(const LocalProduct &product, const QJsonArray &images,
                                             const std::optional<QString> &videoUrl)
{
    const double regular = (product.msrp > product.price || product.msrp > 0) ? product.msrp : product.price;
    const double weight = product.weightUnit == QLatin1String("oz") ? product.weight / 16 : product.weight;

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    JsonWriter json(buffer);
    json.beginObject()
        .member(QStringLiteral("name"), product.title)
        .member(QStringLiteral("type"), QStringLiteral("simple"))
        .member(QStringLiteral("status"), QStringLiteral("publish"))
        .member(QStringLiteral("regular_price"), fixed(regular, 2));
    if (product.price > 0 && product.price < regular) json.member(QStringLiteral("sale_price"), fixed(product.price, 2));
    json.member(QStringLiteral("description"), product.description)
        .member(QStringLiteral("short_description"), product.description.left(200))
        .member(QStringLiteral("sku"), product.sku)
        .member(QStringLiteral("manage_stock"), true)
        .member(QStringLiteral("stock_quantity"), product.stock)
        .member(QStringLiteral("weight"), weight > 0 ? fixed(weight, 3) : QString());

    writeNamedList(json, QStringLiteral("categories"), product.category);

    json.key(QStringLiteral("attributes")).beginArray();
    if (!product.size.isEmpty()) writeAttribute(json, QStringLiteral("Size"), product.size);
    if (!product.color.isEmpty()) writeAttribute(json, QStringLiteral("Color"), product.color);
    json.endArray();

    json.key(QStringLiteral("meta_data")).beginArray();
    if (!product.locationCode.isEmpty()) writeMeta(json, QStringLiteral("location_code"), product.locationCode);
    if (!product.brand.isEmpty()) writeMeta(json, QStringLiteral("brand"), product.brand);
    writeMeta(json, QStringLiteral("quillmar_weight_unit"), product.weightUnit);
    if (videoUrl) writeMeta(json, QStringLiteral("video_url"), *videoUrl);
    json.endArray();

    json.key(QStringLiteral("images")).beginArray();
    for (const QJsonValue &image : images) json.value(image);
    json.endArray();

    writeNamedList(json, QStringLiteral("tags"), product.brand);
    json.endObject();
    return buffer.data();
}

} // namespace qm
