/*
 * Publishes a local product to a Shopify shop over the Admin REST API and looks up listings by SKU
 * through GraphQL. A create or update first turns the media into image payloads: an image the
 * listing already holds, a public address, or a local file. It then writes the product JSON into a
 * temporary file with any files inlined as Base64, takes the upload turn only when files travel,
 * and sends the request. The answer's images supply store addresses that are written back into the
 * media list, after which sent photos are reported and the video is attached. Failures are caught
 * and returned as a failed PublishResult that still carries any listing id already known.
 */
#include "connectors/shopify_connector.h"

#include "connectors/connector_support.h"
#include "connectors/shopify_graphql.h"
#include "core/api_error.h"
#include "core/ticket_queue.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryFile>

#include <algorithm>

namespace qm {

using namespace shopify;

namespace {

// Returns at most ten variants whose search matches the SKU; findListingId keeps only an exact SKU
// match and takes that variant's numeric product id.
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
    // Used for vendor and product type, so an empty brand or category goes out as JSON null rather
    // than "".
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString tagsOf(const LocalProduct &product)
{
    QStringList tags;
    if (!product.size.isEmpty()) tags << product.size;
    if (!product.color.isEmpty()) tags << product.color;
    if (!product.locationCode.isEmpty()) tags << QStringLiteral("loc:") + product.locationCode;
    // Empty fields are skipped: size M, no color and location A3 give "M, loc:A3".
    return tags.join(QStringLiteral(", "));
}

// The product body goes through a file: its images are Base64 inside it, and a photo is never
// held whole in memory.
std::unique_ptr<QTemporaryFile> openBodyFile()
{
    // The XXXXXX is replaced by a unique suffix, and the file is removed when its QTemporaryFile
    // is destroyed, so callers keep the pointer alive until the request has been sent.
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quillmar-shopify-XXXXXX.json"));
    if (!file->open()) throw AppFailure(QStringLiteral("cannot write the request body"));
    return file;
}

HttpRequest productRequest(HttpMethod method, QString path, QTemporaryFile &body)
{
    // The file is flushed and closed first so that the client, which reads it by name, sees the
    // whole body.
    if (!body.flush()) throw AppFailure(QStringLiteral("cannot write the request body"));
    body.close();
    HttpRequest request;
    request.method = method;
    request.path = std::move(path);
    request.body = FileBody{body.fileName(), "application/json"};
    return request;
}

QString weightUnitOf(const LocalProduct &product)
{
    const QString unit = product.weightUnit.trimmed().toLower();
    // The unit is matched after trimming and lowercasing, so " KG " gives kg; any other unit, or
    // none, falls back to lb.
    for (const char *known : {"kg", "g", "oz", "lb"}) {
        if (unit == QLatin1String(known)) return unit;
    }
    return QStringLiteral("lb");
}

// The last segment of an address's path, without its query: Shopify keeps the name a photo was
// sent with.
QString fileNameOf(const QString &address)
{
    // QUrl drops the query, so .../files/shirt.jpg?v=17 gives shirt.jpg.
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
    // Every request from this client carries the shop's token and a JSON content type; each call
    // makes a fresh client.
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
    // Only a 200 answer to /shop.json counts as connected.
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
        // The index is the photo's place in the whole media list, videos included, so later steps
        // can write back into that list.
        image.index = i;
        // First match: a held image whose address names the same file as the photo's stored
        // address.
        auto kept = std::find_if(held.begin(), held.end(),
                                 [&](const HeldImage &h) { return sameFile(h.src, item.remoteUrl); });
        // A photo never noted (the create's answer was lost) is known by the name it went up with.
        const QString localName = QFileInfo(item.localPath).fileName();
        // The fallback matches by local file name, but only among held images not yet claimed by
        // an earlier payload, so two held copies with one name go to two photos rather than both
        // to the first.
        if (kept == held.end() && item.remoteUrl.isEmpty() && !localName.isEmpty()) {
            kept = std::find_if(held.begin(), held.end(), [&](const HeldImage &h) {
                return fileNameOf(h.src) == localName &&
                       std::none_of(images.begin(), images.end(), [&](const ImagePayload &p) { return p.id == h.id; });
            });
        }
        // Order of preference: reuse a held image by id, let the shop fetch a public address, then
        // inline the local file; a photo with none of these stops the whole publish.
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
        // Only payloads that will be inlined as Base64 count; reused ids and public addresses send
        // no file.
        return image.id <= 0 && !image.filePath.isEmpty();
    });
    // An empty pointer means no turn is held; callers keep what comes back alive until their send
    // returns, which holds the turn for the whole upload.
    if (!carriesFiles) co_return std::shared_ptr<TicketTurn>();
    std::shared_ptr<TicketTurn> turn = co_await uploadTurn();
    co_return turn;
}

void ShopifyConnector::writeImages(JsonWriter &json, const QList<ImagePayload> &images)
{
    // With no photos the images member is omitted, not sent as an empty array.
    if (images.isEmpty()) return;
    json.key(QStringLiteral("images")).beginArray();
    for (const ImagePayload &image : images) {
        json.beginObject();
        if (image.id > 0) {
            json.member(QStringLiteral("id"), image.id);
        } else if (image.filePath.isEmpty()) {
            json.member(QStringLiteral("src"), image.src);
        } else {
            // The writer encodes the file straight into the body file, and the local name goes
            // along with it; that is the name the fallback in buildImagePayloads later matches on.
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
    // A compare-at price is sent only when selling below MSRP: price 20 and msrp 25 send "20.00"
    // and "25.00", while price 25 and msrp 20 send the price alone.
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
    // The turn is taken after the body is written and before reporting and sending, and it stays
    // held until this coroutine returns.
    const std::shared_ptr<TicketTurn> turn = co_await filesTurn(images);
    co_await reportCreating();
    const HttpResponse response = co_await client->send(std::move(request));
    // Only the answer's product object is used; if it is missing, the result is an empty object,
    // which createProduct treats as an answer without an id.
    co_return response.json().object().value(QStringLiteral("product")).toObject();
}

QCoro::Task<QJsonObject> ShopifyConnector::sendUpdate(LocalProduct product, QList<ImagePayload> images)
{
    auto body = openBodyFile();
    JsonWriter json(*body);
    bool numeric = false;
    const qint64 id = product.remoteId.toLongLong(&numeric);
    json.beginObject().key(QStringLiteral("product")).beginObject();
    // A remote id that is not a number, such as a global id, sends id null, while the path still
    // uses the id as given.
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
    // A 404 is accepted as an answer rather than a failure, so a listing deleted in the shop can
    // be told apart.
    request.acceptedStatuses = {404};
    auto client = restClient();
    const HttpResponse response = co_await client->send(std::move(request));
    if (response.status == 404) co_return std::nullopt;
    QList<HeldImage> held;
    for (const QJsonValue &entry : response.json().object().value(QStringLiteral("images")).toArray()) {
        const QJsonObject image = entry.toObject();
        // Each image keeps its numeric id and address, the pair buildImagePayloads matches photos
        // against.
        held.append({image.value(QStringLiteral("id")).toInteger(), memberText(image.value(QStringLiteral("src")))});
    }
    co_return held;
}

void ShopifyConnector::keepImageAddresses(const QJsonObject &listing, const QList<ImagePayload> &images,
                                          QList<LocalMedia> &media)
{
    QList<qsizetype> photoIndexes;
    for (const ImagePayload &image : images) photoIndexes << image.index;
    // The payload indexes tell keepStoreAddresses which media entries the listing's images belong
    // to, in the order they were sent.
    keepStoreAddresses(listing.value(QStringLiteral("images")).toArray(), photoIndexes, media);
}

QCoro::Task<> ShopifyConnector::reportSentImages(QList<ImagePayload> images, QList<LocalMedia> media)
{
    // Photos travel inside the product request: they are on the store once the listing holds them.
    for (const ImagePayload &image : images) {
        // A reused image (id set) is not reported again; an inlined or fetched one is, once
        // keepImageAddresses has given it the store's address.
        if (image.id == 0 && !media.at(image.index).remoteUrl.isEmpty()) co_await reportUploaded(media.at(image.index));
    }
}

QCoro::Task<std::optional<QString>> ShopifyConnector::findListingId(LocalProduct product)
{
    const QString sku = product.sku.trimmed();
    // A blank SKU cannot be searched for, so no listing is claimed.
    if (sku.isEmpty()) co_return std::nullopt;
    QString quoted = sku;
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again: a"b becomes a\"b inside sku:"...".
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
    // dataMember throws on GraphQL errors; a missing edges member means the answer is not of the
    // expected shape, and it is reported as a bad response.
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
        // The first exact match with a non-empty product id wins; if none of the results matches,
        // no id is returned.
        if (id && !id->isEmpty()) co_return id;
    }
    co_return std::nullopt;
}

QCoro::Task<PublishResult> ShopifyConnector::createProduct(LocalProduct product, QList<LocalMedia> media)
{
    std::optional<QString> created;
    std::exception_ptr failure;
    try {
        // A new listing holds no images, so no photo is reused by id.
        const QList<ImagePayload> images = buildImagePayloads(media, {});
        const QJsonObject listing = co_await sendCreate(product, images);
        created = idText(listing.value(QStringLiteral("id")));
        // Without an id nothing can be reported or updated later, so this counts as a failure with
        // no listing known.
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
    // Once the store has given an id, the failed result still carries it, along with the media and
    // any addresses noted, so a later update targets that listing instead of creating another.
    if (created) {
        result.remoteId = created;
        result.media = media;
    }
    co_return result;
}

QCoro::Task<PublishResult> ShopifyConnector::updateProduct(LocalProduct product, QList<LocalMedia> media)
{
    // No remote id means the product has never been listed, so it is created instead.
    if (product.remoteId.isEmpty()) {
        PublishResult created = co_await createProduct(std::move(product), std::move(media));
        co_return created;
    }
    bool answered = false;
    std::exception_ptr failure;
    try {
        const std::optional<QList<HeldImage>> held = co_await readImages(product.remoteId);
        // Reading the images doubles as an existence check: a 404 means the listing is gone.
        if (!held) {
            // Deleted in the shop: the product goes up as a new listing.
            product.remoteId.clear();
            PublishResult created = co_await createProduct(std::move(product), std::move(media));
            co_return created;
        }
        // The held images let photos already on the listing be kept by id instead of being sent
        // again.
        const QList<ImagePayload> images = buildImagePayloads(media, *held);
        const QJsonObject listing = co_await sendUpdate(product, images);
        // Set once the store has answered the update, so that a later failure still returns the
        // media with its addresses noted.
        answered = true;
        keepImageAddresses(listing, images, media);
        co_await reportSentImages(images, media);
        co_await attachVideo(&media, product.remoteId, true);
        co_return PublishResult::ok(product.remoteId, media);
    } catch (...) {
        failure = std::current_exception();
    }
    PublishResult result = PublishResult::failure(failureText(failure), failureCause(failure));
    // The known remote id is kept on failure so the product stays tied to its listing.
    result.remoteId = product.remoteId;
    if (answered) result.media = media;
    co_return result;
}


} // namespace qm
