#include "connectors/shopify_connector.h"

#include "connectors/connector_support.h"
#include "core/api_error.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QStringList>
#include <QTemporaryFile>

namespace qm {

using namespace std::chrono_literals;

namespace {

const QString kStagedUploadDocument = QStringLiteral(
    "mutation stagedUploadsCreate($input: [StagedUploadInput!]!) {\n"
    "  stagedUploadsCreate(input: $input) {\n"
    "    stagedTargets {\n"
    "      url\n"
    "      resourceUrl\n"
    "      parameters { name value }\n"
    "    }\n"
    "    userErrors { field message }\n"
    "  }\n"
    "}\n");

const QString kMediaDocument = QStringLiteral(
    "mutation productCreateMedia($productId: ID!, $media: [CreateMediaInput!]!) {\n"
    "  productCreateMedia(productId: $productId, media: $media) {\n"
    "    media {\n"
    "      ... on Video { id status originalSource { url } }\n"
    "      ... on MediaImage { id }\n"
    "      ... on Model3d { id }\n"
    "      ... on ExternalVideo { id }\n"
    "    }\n"
    "    mediaUserErrors { field message }\n"
    "  }\n"
    "}\n");

QString twoDecimals(double value)
{
    return QString::number(value, 'f', 2);
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString tagsOf(const LocalProduct &product)
{
    QStringList tags;
    if (!product.size.isEmpty()) tags << product.size;
    if (!product.color.isEmpty()) tags << product.color;
    if (!product.locationCode.isEmpty()) tags << QStringLiteral("loc:") + product.locationCode;
    return tags.join(QStringLiteral(", "));
}

QString videoMime(const QString &fileName)
{
    const QString lower = fileName.toLower();
    if (lower.endsWith(QLatin1String(".webm"))) return QStringLiteral("video/webm");
    if (lower.endsWith(QLatin1String(".mov"))) return QStringLiteral("video/quicktime");
    return QStringLiteral("video/mp4");
}

// The product body goes through a file: its images are Base64 inside it, and a photo is never
// held whole in memory.
std::unique_ptr<QTemporaryFile> openBodyFile()
{
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quillmar-shopify-XXXXXX.json"));
    if (!file->open()) throw AppFailure(QStringLiteral("cannot write the request body"));
    return file;
}

HttpRequest productRequest(HttpMethod method, QString path, QTemporaryFile &body)
{
    if (!body.flush()) throw AppFailure(QStringLiteral("cannot write the request body"));
    body.close();
    HttpRequest request;
    request.method = method;
    request.path = std::move(path);
    request.body = FileBody{body.fileName(), "application/json"};
    return request;
}

HttpRequest graphqlRequest(QByteArray body)
{
    HttpRequest request;
    request.method = HttpMethod::post;
    request.path = QStringLiteral("/graphql.json");
    request.body = orderedJson(std::move(body));
    return request;
}

QJsonObject dataMember(const QJsonDocument &answer, const QString &name)
{
    return answer.object().value(QStringLiteral("data")).toObject().value(name).toObject();
}

} // namespace

ShopifyConnector::ShopifyConnector(QString shopAddress, QString accessToken)
    : _base(shopBase(shopAddress)), _accessToken(std::move(accessToken))
{
}

std::unique_ptr<ShopifyConnector> ShopifyConnector::fromStore(const StoreConnection &connection)
{
    const QJsonObject credentials = readStoreCredentials(connection.credentialsJson);
    return std::make_unique<ShopifyConnector>(connection.baseUrl,
                                              requiredCredential(credentials, QStringLiteral("access_token")));
}

QUrl ShopifyConnector::shopBase(const QString &typedAddress)
{
    QString domain = typedAddress;
    if (domain.startsWith(QLatin1String("http://"))) domain.remove(0, 7);
    else if (domain.startsWith(QLatin1String("https://"))) domain.remove(0, 8);
    domain.remove(QLatin1Char('/'));
    return QUrl(QStringLiteral("https://") + domain);
}

QUrl ShopifyConnector::apiRoot(const QUrl &shopBase)
{
    return QUrl(shopBase.toString() + QStringLiteral("/admin/api/2024-10"));
}

QString ShopifyConnector::productGlobalId(const QString &productId)
{
    if (productId.startsWith(QLatin1String("gid://"))) return productId;
    return QStringLiteral("gid://shopify/Product/") + productId;
}

std::unique_ptr<HttpClient> ShopifyConnector::restClient() const
{
    auto client = std::make_unique<HttpClient>(apiRoot(_base));
    client->setDefaultHeader("X-Shopify-Access-Token", _accessToken.toUtf8());
    client->setDefaultHeader("Content-Type", "application/json");
    client->setTimeouts({.connect = 60s, .send = kNoTimeout, .receive = kNoTimeout});
    return client;
}

std::unique_ptr<HttpClient> ShopifyConnector::graphqlClient() const
{
    auto client = restClient();
    client->setTimeouts({.connect = 120s, .send = kNoTimeout, .receive = kNoTimeout});
    return client;
}

QCoro::Task<bool> ShopifyConnector::testConnection()
{
    auto client = restClient();
    HttpRequest request;
    request.path = QStringLiteral("/shop.json");
    const HttpResponse response = co_await client->send(std::move(request));
    co_return response.status == 200;
}

QList<ShopifyConnector::ImagePayload> ShopifyConnector::buildImagePayloads(const QList<LocalMedia> &media)
{
    QList<ImagePayload> images;
    for (const LocalMedia &item : media) {
        if (!isImage(item)) continue;
        if (!item.localPath.isEmpty() && QFileInfo::exists(item.localPath)) {
            images.append({item.localPath, {}});
        } else if (!item.remoteUrl.isEmpty()) {
            images.append({{}, item.remoteUrl});
        }
    }
    return images;
}

void ShopifyConnector::writeImages(JsonWriter &json, const QList<ImagePayload> &images)
{
    if (images.isEmpty()) return;
    json.key(QStringLiteral("images")).beginArray();
    for (const ImagePayload &image : images) {
        json.beginObject();
        if (image.filePath.isEmpty()) {
            json.member(QStringLiteral("src"), image.src);
        } else {
            json.key(QStringLiteral("attachment")).base64File(image.filePath);
            json.member(QStringLiteral("filename"), QFileInfo(image.filePath).fileName());
        }
        json.endObject();
    }
    json.endArray();
}

void ShopifyConnector::writeCommonMembers(JsonWriter &json, const LocalProduct &product)
{
    json.member(QStringLiteral("title"), product.title)
        .member(QStringLiteral("body_html"), product.description)
        .member(QStringLiteral("vendor"), textOrNull(product.brand))
        .member(QStringLiteral("product_type"), textOrNull(product.category))
        .member(QStringLiteral("tags"), tagsOf(product));
}

QCoro::Task<std::optional<QString>> ShopifyConnector::sendCreate(LocalProduct product, QList<ImagePayload> images)
{
    auto body = openBodyFile();
    JsonWriter json(*body);
    json.beginObject().key(QStringLiteral("product")).beginObject();
    writeCommonMembers(json, product);
    json.member(QStringLiteral("status"), QStringLiteral("active"));
    json.key(QStringLiteral("variants")).beginArray().beginObject();
    json.member(QStringLiteral("price"), twoDecimals(product.price));
    if (product.price < product.msrp) json.member(QStringLiteral("compare_at_price"), twoDecimals(product.msrp));
    json.member(QStringLiteral("sku"), product.sku)
        .member(QStringLiteral("weight"), product.weight)
        .member(QStringLiteral("weight_unit"),
                product.weightUnit == QLatin1String("kg") ? QStringLiteral("kg") : QStringLiteral("lb"))
        .member(QStringLiteral("inventory_management"), QStringLiteral("shopify"))
        .member(QStringLiteral("inventory_quantity"), product.stock);
    json.endObject().endArray();
    writeImages(json, images);
    json.endObject().endObject();

    HttpRequest request = productRequest(HttpMethod::post, QStringLiteral("/products.json"), *body);
    auto client = restClient();
    const HttpResponse response = co_await client->send(std::move(request));
    const QJsonDocument answer = response.json();
    co_return idText(answer.object().value(QStringLiteral("product")).toObject().value(QStringLiteral("id")));
}

QCoro::Task<> ShopifyConnector::sendUpdate(LocalProduct product, QList<ImagePayload> images)
{
    auto body = openBodyFile();
    JsonWriter json(*body);
    bool numeric = false;
    const qint64 id = product.remoteId.toLongLong(&numeric);
    json.beginObject().key(QStringLiteral("product")).beginObject();
    json.member(QStringLiteral("id"), numeric ? QJsonValue(id) : QJsonValue(QJsonValue::Null));
    writeCommonMembers(json, product);
    writeImages(json, images);
    json.endObject().endObject();

    const QString path = QStringLiteral("/products/") + product.remoteId + QStringLiteral(".json");
    HttpRequest request = productRequest(HttpMethod::put, path, *body);
    auto client = restClient();
    co_await client->send(std::move(request));
}

QCoro::Task<PublishResult> ShopifyConnector::createProduct(LocalProduct product, QList<LocalMedia> media)
{
    try {
        const QList<ImagePayload> images = buildImagePayloads(media);
        const std::optional<QString> remoteId = co_await sendCreate(product, images);
        if (remoteId) co_await attachVideos(media, *remoteId);
        co_return PublishResult::ok(remoteId);
    } catch (...) {
        co_return PublishResult::failure(failureText(std::current_exception()));
    }
}

QCoro::Task<PublishResult> ShopifyConnector::updateProduct(LocalProduct product, QList<LocalMedia> media)
{
    if (product.remoteId.isEmpty()) {
        PublishResult created = co_await createProduct(std::move(product), std::move(media));
        co_return created;
    }
    try {
        const QList<ImagePayload> images = buildImagePayloads(media);
        co_await sendUpdate(product, images);
        co_await attachVideos(media, product.remoteId);
        co_return PublishResult::ok(product.remoteId);
    } catch (...) {
        co_return PublishResult::failure(failureText(std::current_exception()));
    }
}

QCoro::Task<> ShopifyConnector::attachVideos(QList<LocalMedia> media, QString productId)
{
    std::optional<QString> candidate;
    for (const LocalMedia &video : media) {
        if (video.type != QLatin1String("video")) continue;
        if (!video.localPath.isEmpty() && QFileInfo::exists(video.localPath)) {
            const std::optional<QString> uploaded = co_await uploadProductVideo(video.localPath, productId);
            if (!candidate) candidate = uploaded ? *uploaded : video.remoteUrl;
        } else if (!video.remoteUrl.isEmpty() && !candidate) {
            candidate = video.remoteUrl;
        }
    }
    if (!candidate || candidate->isEmpty()) co_return;
    try {
        co_await setVideoUrlMetafield(productId, *candidate);
    } catch (...) {
        // The listing stands without its video address.
    }
}

QCoro::Task<std::optional<QString>> ShopifyConnector::uploadProductVideo(QString filePath, QString productId)
{
    const QFileInfo info(filePath);
    const QString fileName = info.fileName();

    QBuffer staged;
    staged.open(QIODevice::WriteOnly);
    JsonWriter(staged)
        .beginObject()
        .member(QStringLiteral("query"), kStagedUploadDocument)
        .key(QStringLiteral("variables"))
        .beginObject()
        .key(QStringLiteral("input"))
        .beginArray()
        .beginObject()
        .member(QStringLiteral("filename"), fileName)
        .member(QStringLiteral("mimeType"), videoMime(fileName))
        .member(QStringLiteral("httpMethod"), QStringLiteral("POST"))
        .member(QStringLiteral("resource"), QStringLiteral("VIDEO"))
        .member(QStringLiteral("fileSize"), QString::number(info.size()))
        .endObject()
        .endArray()
        .endObject()
        .endObject();
    HttpRequest stagedRequest = graphqlRequest(staged.data());
    auto graphql = graphqlClient();
    const HttpResponse stagedResponse = co_await graphql->send(std::move(stagedRequest));
    const QJsonObject created = dataMember(stagedResponse.json(), QStringLiteral("stagedUploadsCreate"));
    const QJsonArray targets = created.value(QStringLiteral("stagedTargets")).toArray();
    if (!created.value(QStringLiteral("userErrors")).toArray().isEmpty() || targets.isEmpty()) co_return std::nullopt;

    const QJsonObject target = targets.first().toObject();
    const QJsonValue url = target.value(QStringLiteral("url"));
    const QJsonValue resourceUrl = target.value(QStringLiteral("resourceUrl"));
    if (url.isUndefined() || url.isNull() || resourceUrl.isUndefined() || resourceUrl.isNull()) co_return std::nullopt;
    const QString resource = memberText(resourceUrl);

    MultipartBody form;
    for (const QJsonValue &parameter : target.value(QStringLiteral("parameters")).toArray()) {
        const QJsonObject pair = parameter.toObject();
        const QString name = memberText(pair.value(QStringLiteral("name")));
        if (name.isEmpty()) continue;
        form.parts.append(MultipartPart::text(name, memberText(pair.value(QStringLiteral("value")))));
    }
    const QByteArray fileType = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name().toUtf8();
    form.parts.append(MultipartPart::file(QStringLiteral("file"), filePath, fileType));
    HttpClient storage;
    storage.setTimeouts({.connect = kNoTimeout, .send = kNoTimeout, .receive = kNoTimeout});
    HttpRequest upload;
    upload.method = HttpMethod::post;
    upload.path = memberText(url);
    upload.body = std::move(form);
    co_await storage.send(std::move(upload));

    QBuffer attach;
    attach.open(QIODevice::WriteOnly);
    JsonWriter(attach)
        .beginObject()
        .member(QStringLiteral("query"), kMediaDocument)
        .key(QStringLiteral("variables"))
        .beginObject()
        .member(QStringLiteral("productId"), productGlobalId(productId))
        .key(QStringLiteral("media"))
        .beginArray()
        .beginObject()
        .member(QStringLiteral("originalSource"), resource)
        .member(QStringLiteral("mediaContentType"), QStringLiteral("VIDEO"))
        .endObject()
        .endArray()
        .endObject()
        .endObject();
    HttpRequest attachRequest = graphqlRequest(attach.data());
    graphql = graphqlClient();
    const HttpResponse attachResponse = co_await graphql->send(std::move(attachRequest));
    const QJsonObject result = dataMember(attachResponse.json(), QStringLiteral("productCreateMedia"));
    const QJsonArray attached = result.value(QStringLiteral("media")).toArray();
    if (result.value(QStringLiteral("mediaUserErrors")).toArray().isEmpty() && !attached.isEmpty()) {
        const QJsonValue source = attached.first().toObject().value(QStringLiteral("originalSource"));
        const QString sourceUrl = source.toObject().value(QStringLiteral("url")).toString();
        if (source.isObject() && !sourceUrl.isEmpty()) co_return sourceUrl;
    }
    co_return resource;
}

QCoro::Task<> ShopifyConnector::setVideoUrlMetafield(QString productId, QString address)
{
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    JsonWriter(body)
        .beginObject()
        .key(QStringLiteral("metafield"))
        .beginObject()
        .member(QStringLiteral("namespace"), QStringLiteral("custom"))
        .member(QStringLiteral("key"), QStringLiteral("video_url"))
        .member(QStringLiteral("type"), QStringLiteral("single_line_text_field"))
        .member(QStringLiteral("value"), address)
        .endObject()
        .endObject();
    HttpRequest request;
    request.method = HttpMethod::post;
    request.path = QStringLiteral("/products/") + productId + QStringLiteral("/metafields.json");
    request.body = orderedJson(body.data());
    auto client = restClient();
    co_await client->send(std::move(request));
}

} // namespace qm
