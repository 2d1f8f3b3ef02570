#include "connectors/shopify_connector.h"

#include "connectors/connector_support.h"
#include "core/api_error.h"
#include "core/ticket_queue.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QStringList>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>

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

const QString kFindBySkuDocument = QStringLiteral(
    "query findBySku($query: String!) {\n"
    "  productVariants(first: 10, query: $query) {\n"
    "    edges { node { sku product { legacyResourceId } } }\n"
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

// GraphQL's user errors as one line of their messages.
QString userErrorText(const QJsonValue &errors)
{
    QStringList messages;
    for (const QJsonValue &entry : errors.toArray()) {
        const QString message = memberText(entry.toObject().value(QStringLiteral("message")));
        messages << (message.isEmpty() ? QStringLiteral("refused") : message);
    }
    return messages.join(QStringLiteral("; "));
}


QString weightUnitOf(const LocalProduct &product)
{
    const QString unit = product.weightUnit.trimmed().toLower();
    for (const char *known : {"kg", "g", "oz", "lb"}) {
        if (unit == QLatin1String(known)) return unit;
    }
    return QStringLiteral("lb");
}

// How long a throttled query waits until the bucket holds its cost again, from the answer's
// cost extension; a second when the answer does not say.
std::chrono::milliseconds throttlePause(const QJsonObject &answer)
{
    const QJsonObject cost = answer.value(QStringLiteral("extensions")).toObject().value(QStringLiteral("cost")).toObject();
    const QJsonObject status = cost.value(QStringLiteral("throttleStatus")).toObject();
    const double wanted = cost.value(QStringLiteral("requestedQueryCost")).toDouble();
    const double available = status.value(QStringLiteral("currentlyAvailable")).toDouble();
    const double rate = status.value(QStringLiteral("restoreRate")).toDouble();
    if (rate <= 0 || wanted <= available) return 1s;
    return std::chrono::milliseconds(qint64(std::ceil((wanted - available) / rate) * 1000));
}

// The status a plain HTTP API would have given for a GraphQL error code.
int statusOfGraphqlCode(const QString &code)
{
    if (code == QLatin1String("THROTTLED")) return 429;
    if (code == QLatin1String("ACCESS_DENIED")) return 403;
    if (code == QLatin1String("INTERNAL_SERVER_ERROR")) return 500;
    return 400;
}

// The member of the answer's "data". GraphQL answers its errors with status 200 and top-level
// "errors": they throw HttpFailure with the status a plain HTTP API would have given, throttling
// as a 429 with the pause the cost extension tells.
QJsonObject dataMember(const HttpResponse &response, const QString &name)
{
    const QJsonObject answer = response.json().object();
    const QJsonArray errors = answer.value(QStringLiteral("errors")).toArray();
    if (!errors.isEmpty()) {
        const QJsonObject first = errors.first().toObject();
        const QString code = memberText(first.value(QStringLiteral("extensions")).toObject().value(QStringLiteral("code")));
        const int status = statusOfGraphqlCode(code);
        HttpFailure refused(HttpFailure::Kind::badResponse, status, response.body,
                            QStringLiteral("%1 answered with status %2")
                                .arg(HttpFailure::originOf(response.url))
                                .arg(status));
        if (status == 429) refused.setRetryAfter(throttlePause(answer));
        throw refused;
    }
    return answer.value(QStringLiteral("data")).toObject().value(name).toObject();
}

// The last segment of an address's path, without its query: Shopify keeps the name a photo was
// sent with.
QString fileNameOf(const QString &address)
{
    return QUrl(address).fileName();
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
    client->setTimeouts(timeouts());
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

QList<ShopifyConnector::ImagePayload> ShopifyConnector::buildImagePayloads(const QList<LocalMedia> &media,
                                                                         const QList<HeldImage> &held)
{
    QList<ImagePayload> images;
    for (qsizetype i = 0; i < media.size(); ++i) {
        const LocalMedia &item = media.at(i);
        if (!isImage(item)) continue;
        ImagePayload image;
        image.index = i;
        auto kept = std::find_if(held.begin(), held.end(),
                                 [&](const HeldImage &h) { return sameFile(h.src, item.remoteUrl); });
        // A photo never noted (the create's answer was lost) is known by the name it went up with.
        const QString localName = QFileInfo(item.localPath).fileName();
        if (kept == held.end() && item.remoteUrl.isEmpty() && !localName.isEmpty()) {
            kept = std::find_if(held.begin(), held.end(), [&](const HeldImage &h) {
                return fileNameOf(h.src) == localName &&
                       std::none_of(images.begin(), images.end(), [&](const ImagePayload &p) { return p.id == h.id; });
            });
        }
        if (kept != held.end()) {
            image.id = kept->id;
        } else if (!item.remoteUrl.isEmpty()) {
            // Already on the web: the shop fetches it, nothing is sent again.
            requireWebAddress(item.remoteUrl, QStringLiteral("The address of a photo"));
            image.src = item.remoteUrl;
        } else if (!item.localPath.isEmpty() && QFileInfo(item.localPath).isFile()) {
            image.filePath = item.localPath;
        } else {
            throw invalidProduct(QStringLiteral("The photo file %1 is missing").arg(localName));
        }
        images.append(image);
    }
    return images;
}

QCoro::Task<std::shared_ptr<TicketTurn>> ShopifyConnector::filesTurn(QList<ImagePayload> images)
{
    // Photos go inside the product request: a request that carries files is an upload.
    const bool carriesFiles = std::any_of(images.begin(), images.end(), [](const ImagePayload &image) {
        return image.id <= 0 && !image.filePath.isEmpty();
    });
    if (!carriesFiles) co_return std::shared_ptr<TicketTurn>();
    std::shared_ptr<TicketTurn> turn = co_await uploadTurn();
    co_return turn;
}

void ShopifyConnector::writeImages(JsonWriter &json, const QList<ImagePayload> &images)
{
    if (images.isEmpty()) return;
    json.key(QStringLiteral("images")).beginArray();
    for (const ImagePayload &image : images) {
        json.beginObject();
        if (image.id > 0) {
            json.member(QStringLiteral("id"), image.id);
        } else if (image.filePath.isEmpty()) {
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

QCoro::Task<QJsonObject> ShopifyConnector::sendCreate(LocalProduct product, QList<ImagePayload> images)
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
        .member(QStringLiteral("weight_unit"), weightUnitOf(product))
        .member(QStringLiteral("inventory_management"), QStringLiteral("shopify"))
        .member(QStringLiteral("inventory_quantity"), product.stock);
    json.endObject().endArray();
    writeImages(json, images);
    json.endObject().endObject();

    HttpRequest request = productRequest(HttpMethod::post, QStringLiteral("/products.json"), *body);
    auto client = restClient();
    const std::shared_ptr<TicketTurn> turn = co_await filesTurn(images);
    co_await reportCreating();
    const HttpResponse response = co_await client->send(std::move(request));
    co_return response.json().object().value(QStringLiteral("product")).toObject();
}

QCoro::Task<QJsonObject> ShopifyConnector::sendUpdate(LocalProduct product, QList<ImagePayload> images)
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

    const QString path = QStringLiteral("/products/") + pathSegment(product.remoteId) + QStringLiteral(".json");
    HttpRequest request = productRequest(HttpMethod::put, path, *body);
    auto client = restClient();
    const std::shared_ptr<TicketTurn> turn = co_await filesTurn(images);
    const HttpResponse response = co_await client->send(std::move(request));
    co_return response.json().object().value(QStringLiteral("product")).toObject();
}

QCoro::Task<std::optional<QList<ShopifyConnector::HeldImage>>> ShopifyConnector::readImages(QString productId)
{
    HttpRequest request;
    request.path = QStringLiteral("/products/") + pathSegment(productId) + QStringLiteral("/images.json");
    request.acceptedStatuses = {404};
    auto client = restClient();
    const HttpResponse response = co_await client->send(std::move(request));
    if (response.status == 404) co_return std::nullopt;
    QList<HeldImage> held;
    for (const QJsonValue &entry : response.json().object().value(QStringLiteral("images")).toArray()) {
        const QJsonObject image = entry.toObject();
        held.append({image.value(QStringLiteral("id")).toInteger(), memberText(image.value(QStringLiteral("src")))});
    }
    co_return held;
}

void ShopifyConnector::keepImageAddresses(const QJsonObject &listing, const QList<ImagePayload> &images,
                                          QList<LocalMedia> &media)
{
    QList<qsizetype> photoIndexes;
    for (const ImagePayload &image : images) photoIndexes << image.index;
    keepStoreAddresses(listing.value(QStringLiteral("images")).toArray(), photoIndexes, media);
}

QCoro::Task<> ShopifyConnector::reportSentImages(QList<ImagePayload> images, QList<LocalMedia> media)
{
    // Photos travel inside the product request: they are on the store once the listing holds them.
    for (const ImagePayload &image : images) {
        if (image.id == 0 && !media.at(image.index).remoteUrl.isEmpty()) co_await reportUploaded(media.at(image.index));
    }
}

QCoro::Task<std::optional<QString>> ShopifyConnector::findListingId(LocalProduct product)
{
    const QString sku = product.sku.trimmed();
    if (sku.isEmpty()) co_return std::nullopt;
    QString quoted = sku;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    JsonWriter(body)
        .beginObject()
        .member(QStringLiteral("query"), kFindBySkuDocument)
        .key(QStringLiteral("variables"))
        .beginObject()
        .member(QStringLiteral("query"), QStringLiteral("sku:\"%1\"").arg(quoted))
        .endObject()
        .endObject();
    HttpRequest request = graphqlRequest(body.data());
    auto client = restClient();
    const HttpResponse response = co_await client->send(std::move(request));
    const QJsonObject variants = dataMember(response, QStringLiteral("productVariants"));
    if (!variants.contains(QStringLiteral("edges"))) {
        throw HttpFailure(HttpFailure::Kind::badResponse, response.status, response.body,
                          QStringLiteral("The store's answer names no product variants"));
    }
    // The search matches words; only a variant with exactly this SKU counts.
    for (const QJsonValue &edge : variants.value(QStringLiteral("edges")).toArray()) {
        const QJsonObject node = edge.toObject().value(QStringLiteral("node")).toObject();
        if (memberText(node.value(QStringLiteral("sku"))) != sku) continue;
        const std::optional<QString> id =
            idText(node.value(QStringLiteral("product")).toObject().value(QStringLiteral("legacyResourceId")));
        if (id && !id->isEmpty()) co_return id;
    }
    co_return std::nullopt;
}

QCoro::Task<PublishResult> ShopifyConnector::createProduct(LocalProduct product, QList<LocalMedia> media)
{
    std::optional<QString> created;
    std::exception_ptr failure;
    try {
        const QList<ImagePayload> images = buildImagePayloads(media, {});
        const QJsonObject listing = co_await sendCreate(product, images);
        created = idText(listing.value(QStringLiteral("id")));
        if (!created || created->isEmpty()) {
            created.reset();
            throw AppFailure(QStringLiteral("The store answered the new listing without its id"));
        }
        co_await reportCreated(*created);
        keepImageAddresses(listing, images, media);
        co_await reportSentImages(images, media);
        co_await attachVideo(&media, *created, false);
        co_return PublishResult::ok(*created, media);
    } catch (...) {
        failure = std::current_exception();
    }
    PublishResult result = PublishResult::failure(failureText(failure), failureCause(failure));
    if (created) {
        result.remoteId = created;
        result.media = media;
    }
    co_return result;
}

QCoro::Task<PublishResult> ShopifyConnector::updateProduct(LocalProduct product, QList<LocalMedia> media)
{
    if (product.remoteId.isEmpty()) {
        PublishResult created = co_await createProduct(std::move(product), std::move(media));
        co_return created;
    }
    bool answered = false;
    std::exception_ptr failure;
    try {
        const std::optional<QList<HeldImage>> held = co_await readImages(product.remoteId);
        if (!held) {
            // Deleted in the shop: the product goes up as a new listing.
            product.remoteId.clear();
            PublishResult created = co_await createProduct(std::move(product), std::move(media));
            co_return created;
        }
        const QList<ImagePayload> images = buildImagePayloads(media, *held);
        const QJsonObject listing = co_await sendUpdate(product, images);
        answered = true;
        keepImageAddresses(listing, images, media);
        co_await reportSentImages(images, media);
        co_await attachVideo(&media, product.remoteId, true);
        co_return PublishResult::ok(product.remoteId, media);
    } catch (...) {
        failure = std::current_exception();
    }
    PublishResult result = PublishResult::failure(failureText(failure), failureCause(failure));
    result.remoteId = product.remoteId;
    if (answered) result.media = media;
    co_return result;
}

QCoro::Task<> ShopifyConnector::attachVideo(QList<LocalMedia> *media, QString productId, bool update)
{
    const auto video = std::find_if(media->begin(), media->end(), [](const LocalMedia &item) {
        return item.type == QLatin1String("video") &&
               (QFileInfo(item.localPath).isFile() || !item.remoteUrl.isEmpty());
    });
    if (video == media->end()) co_return;
    const qsizetype index = video - media->begin();
    const QString known = video->remoteUrl;
    if (update && !known.isEmpty()) {
        const QString linked = co_await videoAddress(productId);
        if (sameFile(linked, known)) co_return;
    }

    // A video with an address is on the web already: only the listing's field is set, nothing is
    // sent again.
    QString address = known;
    if (known.isEmpty()) {
        address = co_await uploadProductVideo(media->at(index).localPath, productId);
        (*media)[index].remoteUrl = address;
        co_await reportUploaded(media->at(index));
    } else {
        requireWebAddress(address, QStringLiteral("The address of the video"));
    }
    try {
        co_await setVideoUrlMetafield(productId, address);
    } catch (...) {
        // The video is on the listing; only the address field for themes is missing.
        log(QStringLiteral("The video is on the listing, but its address field could not be set: %1")
                .arg(failureText(std::current_exception())),
            true);
    }
}

QCoro::Task<QString> ShopifyConnector::videoAddress(QString productId)
{
    HttpRequest request;
    request.path = QStringLiteral("/products/") + pathSegment(productId) + QStringLiteral("/metafields.json");
    request.query = {{QStringLiteral("namespace"), QStringLiteral("custom")}, {QStringLiteral("key"), QStringLiteral("video_url")}};
    request.acceptedStatuses = {404};
    auto client = restClient();
    const HttpResponse response = co_await client->send(std::move(request));
    for (const QJsonValue &entry : response.json().object().value(QStringLiteral("metafields")).toArray()) {
        const QJsonObject field = entry.toObject();
        if (field.value(QStringLiteral("key")).toString() == QLatin1String("video_url")) {
            co_return memberText(field.value(QStringLiteral("value")));
        }
    }
    co_return QString();
}

QCoro::Task<QString> ShopifyConnector::uploadProductVideo(QString filePath, QString productId)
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
    auto graphql = restClient();
    const HttpResponse stagedResponse = co_await graphql->send(std::move(stagedRequest));
    const QJsonObject created = dataMember(stagedResponse, QStringLiteral("stagedUploadsCreate"));
    const QJsonArray targets = created.value(QStringLiteral("stagedTargets")).toArray();
    const QString stagingErrors = userErrorText(created.value(QStringLiteral("userErrors")));
    if (!stagingErrors.isEmpty() || targets.isEmpty()) {
        const QString text = QStringLiteral("The store refused the video upload%1")
                                 .arg(stagingErrors.isEmpty() ? QString() : QStringLiteral(": ") + stagingErrors);
        // User errors are the store's refusal of what was asked, as a 422 would be.
        if (!stagingErrors.isEmpty()) throw ConnectorFailure(text, httpCause(422));
        throw AppFailure(text);
    }

    const QJsonObject target = targets.first().toObject();
    const QString url = memberText(target.value(QStringLiteral("url")));
    const QString resource = memberText(target.value(QStringLiteral("resourceUrl")));
    if (url.isEmpty() || resource.isEmpty()) throw AppFailure(QStringLiteral("The store gave no address for the video upload"));
    requireWebAddress(url, QStringLiteral("The video upload address"));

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
    storage.setTimeouts(timeouts());
    HttpRequest upload;
    upload.method = HttpMethod::post;
    upload.path = url;
    upload.body = std::move(form);
    {
        const std::shared_ptr<TicketTurn> turn = co_await uploadTurn();
        co_await storage.send(std::move(upload));
    }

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
    graphql = restClient();
    const HttpResponse attachResponse = co_await graphql->send(std::move(attachRequest));
    const QJsonObject result = dataMember(attachResponse, QStringLiteral("productCreateMedia"));
    const QJsonArray attached = result.value(QStringLiteral("media")).toArray();
    const QString attachErrors = userErrorText(result.value(QStringLiteral("mediaUserErrors")));
    if (!attachErrors.isEmpty() || attached.isEmpty()) {
        const QString text = QStringLiteral("The store did not attach the video to the listing%1")
                                 .arg(attachErrors.isEmpty() ? QString() : QStringLiteral(": ") + attachErrors);
        if (!attachErrors.isEmpty()) throw ConnectorFailure(text, httpCause(422));
        throw AppFailure(text);
    }
    const QString sourceUrl =
        attached.first().toObject().value(QStringLiteral("originalSource")).toObject().value(QStringLiteral("url")).toString();
    co_return sourceUrl.isEmpty() ? resource : sourceUrl;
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
    request.path = QStringLiteral("/products/") + pathSegment(productId) + QStringLiteral("/metafields.json");
    request.body = orderedJson(body.data());
    auto client = restClient();
    co_await client->send(std::move(request));
}

} // namespace qm
