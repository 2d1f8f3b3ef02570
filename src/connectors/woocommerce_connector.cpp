/*
 * Lists products on a WooCommerce shop through its REST API, with photos and videos sent to the
 * WordPress media library under an application password. testConnection checks the address and
 * key, following a redirect to an https site and recording it in _movedTo. publish serves both
 * create and update: it reads the existing listing, plans each medium as reused, uploaded or
 * fetched by address, resolves the category and weight unit, uploads what must go up, then sends
 * the product in one request. Its failure path uses flags set along the way to decide which
 * uploads to remove and what to return.
 */
#include "connectors/woocommerce_connector.h"

#include "connectors/connector_support.h"
#include "connectors/woocommerce_media.h"
#include "core/api_error.h"

#include <QBuffer>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>

namespace qm {

using namespace woocommerce;

namespace {

const QString kRestTail = QStringLiteral("/wp-json/wc/v3");
const QString kMediaTail = QStringLiteral("/wp-json/wp/v2");

// fixed(19.5, 2) gives "19.50"; prices and weights go out as text.
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// HTTP Basic credentials: "Basic " followed by the base64 of user:password.
QByteArray basicAuthorization(const QString &user, const QString &password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

bool fileExists(const LocalMedia &media)
{
    return !media.localPath.isEmpty() && QFileInfo(media.localPath).isFile();
}

bool isVideo(const LocalMedia &media)
{
    return media.type == QLatin1String("video");
}

// The site address of an answer to `root + tail`: what stands before the tail.
std::optional<QString> siteOf(const QUrl &answered, const QString &tail)
{
    // Query and fragment are dropped and trailing slashes chopped before the tail is matched, and
    // an answer whose path ends elsewhere gives none. An answer at root + "/wp-json/" gives root.
    QString address = answered.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    while (address.endsWith(QLatin1Char('/'))) address.chop(1);
    if (!address.endsWith(tail)) return std::nullopt;
    address.chop(tail.size());
    return address;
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

} // namespace

// Surrounding spaces and trailing slashes are removed so that root + tail forms one address
// without a doubled slash.
WooCommerceConnector::WooCommerceConnector(QString siteAddress, Credentials credentials)
    : _root(std::move(siteAddress)), _credentials(std::move(credentials))
{
    _root = _root.trimmed();
    while (_root.endsWith(QLatin1Char('/'))) _root.chop(1);
}

// Consumer key and secret are required. The WordPress user and application password are optional
// and needed only when media must be uploaded.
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

QString WooCommerceConnector::needsApplicationPasswordText()
{
    return QStringLiteral("The photos cannot reach this store: add a WordPress user and application password to "
                          "this store (Stores)");
}

QString WooCommerceConnector::needsHttpsText()
{
    return QStringLiteral("WooCommerce takes its key and secret only over https: use the shop's https:// address");
}

// Grams per unit for the weight units this connector knows, matched after trimming and
// lower-casing; any other unit gives none.
std::optional<double> WooCommerceConnector::gramsPerUnit(const QString &unit)
{
    const QString name = unit.trimmed().toLower();
    if (name == QLatin1String("lb") || name == QLatin1String("lbs")) return 453.59237;
    if (name == QLatin1String("kg")) return 1000.0;
    if (name == QLatin1String("oz")) return 28.349523125;
    if (name == QLatin1String("g")) return 1.0;
    return std::nullopt;
}

// Takes the root so that testSite can try a moved address without changing _root. Each call builds
// a new client that carries the consumer key and secret as Basic credentials.
std::unique_ptr<HttpClient> WooCommerceConnector::restClient(const QString &root) const
{
    auto client = std::make_unique<HttpClient>(QUrl(root + kRestTail));
    client->setDefaultHeader("Authorization", basicAuthorization(_credentials.consumerKey, _credentials.consumerSecret));
    client->setTimeouts(timeouts());
    return client;
}

// Works like restClient, but for the WordPress media API, authenticated with the user name and
// application password.
std::unique_ptr<HttpClient> WooCommerceConnector::mediaClient(const QString &root) const
{
    auto client = std::make_unique<HttpClient>(QUrl(root + kMediaTail));
    client->setDefaultHeader("Authorization", basicAuthorization(_credentials.wpUsername, _credentials.wpAppPassword));
    client->setTimeouts(timeouts());
    return client;
}

bool WooCommerceConnector::hasApplicationPassword() const
{
    return !_credentials.wpUsername.isEmpty() && !_credentials.wpAppPassword.isEmpty();
}

// Called before any request in publish and findListingId, so the key never goes out over plain
// http.
void WooCommerceConnector::requireHttps() const
{
    if (QUrl(_root).scheme().toLower() != QLatin1String("https")) throw StoreConnectorError(needsHttpsText());
}

// Resets _movedTo on each call, so only the latest test reports a move.
QCoro::Task<bool> WooCommerceConnector::testConnection()
{
    _movedTo.reset();
    const QUrl site(_root);
    if (site.scheme().toLower() == QLatin1String("https")) {
        const bool accepted = co_await testSite(_root);
        co_return accepted;
    }
    if (site.scheme().toLower() != QLatin1String("http") || site.host().isEmpty()) {
        throw StoreConnectorError(QStringLiteral("The shop address must start with https://"));
    }
    // No key goes over plain http; a site that moves itself to https is offered at that address.
    HttpClient probe;
    // The probe carries no credentials and no base address, so its path is the full address.
    probe.setTimeouts(timeouts());
    HttpRequest request;
    request.path = _root + QStringLiteral("/wp-json/");
    // Every 4xx status is accepted, so only the address the answer finally came from matters, not
    // its status.
    for (int status = 400; status < 500; ++status) request.acceptedStatuses.append(status);
    const HttpResponse answer = co_await probe.send(std::move(request));
    const std::optional<QString> secure = siteOf(answer.url, QStringLiteral("/wp-json"));
    // Only a redirect to https ending in /wp-json is accepted. The site before that tail is then
    // tested with the key.
    if (answer.url.scheme() != QLatin1String("https") || !secure) throw StoreConnectorError(needsHttpsText());
    const bool accepted = co_await testSite(*secure);
    // When testSite already followed a further redirect, the address it recorded is kept instead.
    if (accepted && !_movedTo) _movedTo = *secure;
    co_return accepted;
}

// Tests the key against one root. 401, 403 and 404 are accepted so that they are read here rather
// than thrown.
QCoro::Task<bool> WooCommerceConnector::testSite(QString root)
{
    const QString productsTail = kRestTail + QStringLiteral("/products");
    HttpRequest request;
    request.path = QStringLiteral("/products");
    request.query = {{QStringLiteral("per_page"), QStringLiteral("1")}};
    request.acceptedStatuses = {401, 403, 404};
    auto client = restClient(root);
    const HttpResponse answer = co_await client->send(std::move(request));

    const auto sameSite = [](const std::optional<QString> &a, const QString &b) {
        return a && QUrl(*a).adjusted(QUrl::StripTrailingSlash) == QUrl(b).adjusted(QUrl::StripTrailingSlash);
    };
    // An empty answer url gives no final address to compare. Otherwise an answer from another root
    // counts as a redirect.
    if (!answer.url.isEmpty() && !sameSite(siteOf(answer.url, productsTail), root)) {
        // Redirected: the credentials stayed behind at another origin, so the answer says nothing.
        const std::optional<QString> moved = siteOf(answer.url, productsTail);
        if (!moved) {
            throw StoreConnectorError(QStringLiteral("The shop sends its REST API to %1: check the shop address")
                                          .arg(HttpFailure::originOf(answer.url)));
        }
        if (QUrl(*moved).scheme() != QLatin1String("https")) throw StoreConnectorError(needsHttpsText());
        // A second redirect within one test ends it with an error instead of being followed.
        if (_movedTo) throw StoreConnectorError(QStringLiteral("The shop keeps redirecting: check the shop address"));
        _movedTo = *moved;
        const bool accepted = co_await testSite(*moved);
        co_return accepted;
    }
    if (answer.status == 404) {
        throw StoreConnectorError(QStringLiteral("No WooCommerce REST API answers at %1: check the shop address").arg(root));
    }
    if (answer.status == 401 || answer.status == 403) {
        const QString message = storeMessage(answer.body);
        // A refusal with no message from the store reads as rejected credentials and returns
        // false; a message is passed on to the operator.
        if (message.isEmpty()) co_return false;
        throw StoreConnectorError(message);
    }

    // The weight unit is read at every publish; a key that cannot read it cannot publish.
    try {
        co_await shopWeightUnit(root);
    } catch (const HttpFailure &failure) {
        // A failure without a status, such as a lost connection or silence, is rethrown unchanged.
        // An error status means the key lacks access.
        if (!failure.status()) throw;
        throw StoreConnectorError(QStringLiteral("The key cannot read the shop's weight unit (%1): give the key "
                                                 "Read/Write access")
                                      .arg(failureText(std::current_exception())));
    }

    // The WordPress login is checked when either field is filled, so a half-filled pair is
    // reported instead of ignored.
    if (!_credentials.wpUsername.isEmpty() || !_credentials.wpAppPassword.isEmpty()) {
        auto wordpress = mediaClient(root);
        HttpRequest me;
        me.path = QStringLiteral("/users/me");
        me.query = {{QStringLiteral("context"), QStringLiteral("edit")}};
        me.acceptedStatuses = {400, 401, 403};
        const HttpResponse user = co_await wordpress->send(std::move(me));
        // 400, 401 and 403 are accepted, and any status but 200 becomes a refusal carrying the
        // store's message.
        if (user.status != 200) {
            const QString message = storeMessage(user.body);
            throw StoreConnectorError(
                QStringLiteral("WordPress refused the user name and application password%1")
                    .arg(message.isEmpty() ? QString() : QStringLiteral(": ") + message));
        }
    }
    co_return true;
}

QCoro::Task<PublishResult> WooCommerceConnector::createProduct(LocalProduct product, QList<LocalMedia> media)
{
    PublishResult result = co_await publish(std::move(product), std::move(media), false);
    co_return result;
}

// An empty remoteId makes this a create.
QCoro::Task<PublishResult> WooCommerceConnector::updateProduct(LocalProduct product, QList<LocalMedia> media)
{
    const bool update = !product.remoteId.isEmpty();
    PublishResult result = co_await publish(std::move(product), std::move(media), update);
    co_return result;
}

// A 404 gives a Listing with exists unset. Otherwise the listing's images are collected as id and
// src pairs, and the last video_url meta value is kept.
QCoro::Task<WooCommerceConnector::Listing> WooCommerceConnector::readListing(QString remoteId)
{
    HttpRequest request;
    request.path = QStringLiteral("/products/") + pathSegment(remoteId);
    request.acceptedStatuses = {404};
    auto client = restClient(_root);
    const HttpResponse answer = co_await client->send(std::move(request));
    Listing listing;
    if (answer.status == 404) co_return listing;
    const QJsonObject product = answer.json().object();
    listing.exists = true;
    for (const QJsonValue &image : product.value(QStringLiteral("images")).toArray()) {
        const QJsonObject entry = image.toObject();
        listing.images.append({entry.value(QStringLiteral("id")).toInteger(), memberText(entry.value(QStringLiteral("src")))});
    }
    for (const QJsonValue &meta : product.value(QStringLiteral("meta_data")).toArray()) {
        const QJsonObject entry = meta.toObject();
        if (entry.value(QStringLiteral("key")).toString() == QLatin1String("video_url")) {
            listing.videoUrl = memberText(entry.value(QStringLiteral("value")));
        }
    }
    co_return listing;
}

// Read fresh on each call. A unit unknown to gramsPerUnit makes the product invalid, so no product
// is sent with a weight in a unit this code cannot convert.
QCoro::Task<QString> WooCommerceConnector::shopWeightUnit(QString root)
{
    HttpRequest request;
    request.path = QStringLiteral("/settings/products/woocommerce_weight_unit");
    auto client = restClient(root);
    const HttpResponse answer = co_await client->send(std::move(request));
    const QString unit = memberText(answer.json().object().value(QStringLiteral("value"))).trimmed().toLower();
    if (!gramsPerUnit(unit)) throw invalidProduct(QStringLiteral("The shop's weight unit \"%1\" is not known").arg(unit));
    co_return unit;
}


// Never throws: every failure is caught and turned into a PublishResult. The media list comes back
// with remoteUrls set on success. On failure it comes back whenever the store answered the product
// request or the uploads are kept.
QCoro::Task<PublishResult> WooCommerceConnector::publish(LocalProduct product, QList<LocalMedia> media, bool update)
{
    // Ids of the media uploaded by this call, which removeUploads takes down on failure.
    QList<qint64> uploaded;
    bool productSent = false;
    // The store answered the product request: its listing holds the uploads.
    bool productAnswered = false;
    // The uploads stay: the listing holds them, or may (a product request without an answer).
    bool keepUploads = false;
    std::optional<QString> createdId;
    std::exception_ptr failure;
    try {
        requireHttps();
        Listing listing;
        if (update) {
            // A listing deleted on the shop turns the update into a create.
            listing = co_await readListing(product.remoteId);
            // Deleted on the shop: the product goes up as a new listing.
            if (!listing.exists) update = false;
        }

        // Each photo is one of the listing's images (reused), a file to upload, or an address the
        // store fetches itself.
        enum class Source { reuse, upload, address };
        struct Planned {
            qsizetype index;
            Source source;
            qint64 id = 0;
        };
        QList<Planned> photos;
        std::optional<Planned> video;
        // Only the first video is planned, and a video with neither an address nor a file is left
        // out without an error.
        for (qsizetype i = 0; i < media.size(); ++i) {
            const LocalMedia &item = media.at(i);
            if (isImage(item)) {
                // A photo is reused when the listing already holds an image of the same file, or
                // else when its remoteUrl carries a media id from an earlier upload; the checks
                // run in that order.
                const auto held = std::find_if(listing.images.begin(), listing.images.end(),
                                               [&](const auto &image) { return sameFile(image.second, item.remoteUrl); });
                if (held != listing.images.end()) {
                    photos.append({i, Source::reuse, held->first});
                } else if (const qint64 uploadedId = mediaIdOf(item.remoteUrl); uploadedId > 0) {
                    photos.append({i, Source::reuse, uploadedId});
                } else if (!item.remoteUrl.isEmpty()) {
                    // Already on the web: the shop fetches it, nothing is sent again.
                    requireWebAddress(item.remoteUrl, QStringLiteral("The address of a photo"));
                    photos.append({i, Source::address});
                } else if (fileExists(item)) {
                    photos.append({i, Source::upload});
                } else {
                    // A photo with neither an address nor a file stops the publish before anything
                    // is sent.
                    throw invalidProduct(QStringLiteral("The photo file %1 is missing").arg(QFileInfo(item.localPath).fileName()));
                }
            } else if (isVideo(item) && !video) {
                // A video already in the media library is named by its address, never sent again.
                if (update && sameFile(item.remoteUrl, listing.videoUrl)) video = Planned{i, Source::reuse};
                else if (!item.remoteUrl.isEmpty()) video = Planned{i, Source::address};
                else if (fileExists(item)) video = Planned{i, Source::upload};
            }
        }
        // The application password is needed only when something must be uploaded, and it is
        // checked before any request that changes the store.
        const bool uploads = std::any_of(photos.begin(), photos.end(), [](const Planned &p) { return p.source == Source::upload; }) ||
                             (video && video->source == Source::upload);
        if (uploads && !hasApplicationPassword()) throw invalidProduct(needsApplicationPasswordText());

        // The category and weight unit are resolved before any upload, so a failure here leaves
        // nothing to remove.
        const std::optional<qint64> category = co_await categoryId(product.category);
        const QString unit = co_await shopWeightUnit(_root);
        // A product unit unknown here is read as pounds. For 2 lb and a shop in kg: 2 × 453.59237
        // = 907.18474 g, and dividing by 1000 gives "0.907". A weight of 0 or below sends an empty
        // weight.
        const double grams = product.weight * gramsPerUnit(product.weightUnit).value_or(*gramsPerUnit(QStringLiteral("lb")));
        const QString weight = product.weight > 0 ? fixed(grams / *gramsPerUnit(unit), 3) : QString();

        QJsonArray images;
        for (const Planned &photo : photos) {
            LocalMedia &item = media[photo.index];
            // Uploads run in gallery order. Each is recorded in uploaded and reported before the
            // next one, so a later failure still knows about it.
            if (photo.source == Source::upload) {
                const Upload done = co_await uploadMedia(item.localPath, "image/jpeg");
                uploaded << done.id;
                // The media id is kept in the remoteUrl so that a retry's mediaIdOf reuses it
                // instead of uploading again.
                item.remoteUrl = withMediaId(done.url, done.id);
                co_await reportUploaded(item);
                images.append(QJsonObject{{QStringLiteral("id"), done.id}});
            } else if (photo.source == Source::reuse) {
                images.append(QJsonObject{{QStringLiteral("id"), photo.id}});
            } else {
                images.append(QJsonObject{{QStringLiteral("src"), item.remoteUrl}});
            }
        }
        std::optional<QString> videoUrl;
        if (video) {
            LocalMedia &item = media[video->index];
            if (video->source == Source::upload) {
                // A video is uploaded with the content type from its file. It goes into the
                // listing only as the video_url meta value, not as an image.
                const Upload done = co_await uploadMedia(item.localPath, videoContentType(item.localPath));
                uploaded << done.id;
                item.remoteUrl = done.url;
                co_await reportUploaded(item);
            }
            videoUrl = item.remoteUrl;
        }

        HttpRequest request;
        request.method = update ? HttpMethod::put : HttpMethod::post;
        request.path = update ? QStringLiteral("/products/") + pathSegment(product.remoteId) : QStringLiteral("/products");
        request.body = orderedJson(productBody(product, images, category, weight, videoUrl));
        auto client = restClient(_root);
        // reportCreating runs only for a create, just before the request goes out.
        if (!update) co_await reportCreating();
        // Set before sending: a failure without a status after this point may have reached the
        // store, so the uploads are kept.
        productSent = true;
        const HttpResponse response = co_await client->send(std::move(request));
        productAnswered = true;
        keepUploads = true;
        const QJsonObject answer = response.json().object();
        if (!update) {
            // A create answer without an id is an error, but since the store answered, the media
            // are still returned.
            createdId = idText(answer.value(QStringLiteral("id")));
            if (!createdId || createdId->isEmpty()) {
                createdId.reset();
                throw AppFailure(QStringLiteral("The store answered the new listing without its id"));
            }
            // Reported before the answer's images are read, so the id is recorded even if a later
            // step throws.
            co_await reportCreated(*createdId);
        }
        const QString remoteId = update ? product.remoteId : *createdId;

        QList<qsizetype> photoIndexes;
        for (const Planned &photo : photos) photoIndexes << photo.index;
        // keepStoreAddresses receives the answer's images with the media indexes of the planned
        // photos, in gallery order.
        keepStoreAddresses(answer.value(QStringLiteral("images")).toArray(), photoIndexes, media);
        co_return PublishResult::ok(remoteId, media);
    } catch (const HttpFailure &e) {
        failure = std::current_exception();
        // An HttpFailure with a status is the store's answer. Without one, once the product
        // request went out, the listing may hold the uploads.
        if (productSent && !e.status()) keepUploads = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Uploads someone noted are reused by the retry; otherwise they go unless the listing may hold them.
    if (journalsUploads()) keepUploads = true;
    // Removal runs only when no one journals uploads, the listing cannot hold them, and this call
    // uploaded something.
    if (!keepUploads && !uploaded.isEmpty()) co_await removeUploads(uploaded);
    PublishResult result = PublishResult::failure(failureText(failure), failureCause(failure));
    if (result.cause) forgetStoreIdsAfterRefusal(_root, *result.cause);
    if (productAnswered || keepUploads) result.media = media;
    // A created id is returned even on failure, so the retry updates that listing; an answered
    // update keeps its remoteId.
    if (createdId) result.remoteId = createdId;
    else if (productAnswered && update) result.remoteId = product.remoteId;
    co_return result;
}

// Asks for the listings with this SKU, trimmed; a blank SKU asks nothing.
QCoro::Task<std::optional<QString>> WooCommerceConnector::findListingId(LocalProduct product)
{
    const QString sku = product.sku.trimmed();
    if (sku.isEmpty()) co_return std::nullopt;
    requireHttps();
    HttpRequest request;
    request.path = QStringLiteral("/products");
    request.query = {{QStringLiteral("sku"), sku}};
    auto client = restClient(_root);
    const HttpResponse answer = co_await client->send(std::move(request));
    const QJsonDocument found = answer.json();
    // Any answer that is not a JSON array is a bad response carrying its status and body.
    if (!found.isArray()) throw HttpFailure(HttpFailure::Kind::badResponse, answer.status, answer.body);
    // The shop reads commas as a list of SKUs: only the listing with exactly this one counts.
    for (const QJsonValue &entry : found.array()) {
        const QJsonObject listing = entry.toObject();
        // The stored SKU is compared as it stands with the trimmed one.
        if (memberText(listing.value(QStringLiteral("sku"))) != sku) continue;
        const std::optional<QString> id = idText(listing.value(QStringLiteral("id")));
        if (id && !id->isEmpty()) co_return id;
    }
    co_return std::nullopt;
}

// Writes the product JSON member by member in a fixed order and returns it for orderedJson.
QByteArray WooCommerceConnector::productBody(const LocalProduct &product, const QJsonArray &images,
                                             const std::optional<qint64> &categoryId, const QString &weight,
                                             const std::optional<QString> &videoUrl)
{
    // An msrp of 30 with a price of 20 gives regular 30 and sale 20; an msrp of 0 with a price of
    // 20 gives regular 20 and no sale price.
    const double regular = (product.msrp > product.price || product.msrp > 0) ? product.msrp : product.price;

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    JsonWriter json(buffer);
    json.beginObject()
        .member(QStringLiteral("name"), product.title)
        .member(QStringLiteral("type"), QStringLiteral("simple"))
        .member(QStringLiteral("status"), QStringLiteral("publish"))
        .member(QStringLiteral("regular_price"), fixed(regular, 2));
    // A sale price goes out only when it is positive and below the regular price.
    if (product.price > 0 && product.price < regular) json.member(QStringLiteral("sale_price"), fixed(product.price, 2));
    // The short description is the first 200 characters of the description. Stock is always
    // managed, using the product's stock count.
    json.member(QStringLiteral("description"), product.description)
        .member(QStringLiteral("short_description"), leftCharacters(product.description, 200))
        .member(QStringLiteral("sku"), product.sku)
        .member(QStringLiteral("manage_stock"), true)
        .member(QStringLiteral("stock_quantity"), product.stock)
        .member(QStringLiteral("weight"), weight);

    // The array is still written, empty, when the product has no category; the attribute and tag
    // arrays below behave the same way.
    json.key(QStringLiteral("categories")).beginArray();
    if (categoryId) json.beginObject().member(QStringLiteral("id"), *categoryId).endObject();
    json.endArray();

    // Size and Color each become a visible attribute with one option, not used for variations.
    json.key(QStringLiteral("attributes")).beginArray();
    if (!product.size.isEmpty()) writeAttribute(json, QStringLiteral("Size"), product.size);
    if (!product.color.isEmpty()) writeAttribute(json, QStringLiteral("Color"), product.color);
    json.endArray();

    json.key(QStringLiteral("meta_data")).beginArray();
    if (!product.locationCode.isEmpty()) writeMeta(json, QStringLiteral("location_code"), product.locationCode);
    if (!product.brand.isEmpty()) writeMeta(json, QStringLiteral("brand"), product.brand);
    // The product's own weight unit is always written as meta; video_url is written only when a
    // video was planned.
    writeMeta(json, QStringLiteral("quillmar_weight_unit"), product.weightUnit);
    if (videoUrl) writeMeta(json, QStringLiteral("video_url"), *videoUrl);
    json.endArray();

    json.key(QStringLiteral("images")).beginArray();
    for (const QJsonValue &image : images) json.value(image);
    json.endArray();

    json.key(QStringLiteral("tags")).beginArray();
    // The brand also goes out as the listing's single tag.
    if (!product.brand.isEmpty()) json.beginObject().member(QStringLiteral("name"), product.brand).endObject();
    json.endArray();
    json.endObject();
    return buffer.data();
}

} // namespace qm
