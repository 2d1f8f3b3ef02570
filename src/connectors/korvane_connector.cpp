/*
 * Connects the workstation to the Korvane marketplace: it logs in with a username and password to
 * get a token, reads the catalogue lists, turns brand and category names into marketplace ids,
 * looks products up by SKU and creates or updates draft listings. Every request goes through
 * _send, which makes a new HttpClient on the site root with this object's timeouts. Operations
 * that need a login call ensureToken first; it keeps the token in _token after the first login,
 * and _authHeaders adds it as the User-Cookie header. A publish runs ensureToken, the media
 * upload, the body build (category, then brand, both remembered process-wide) and then the POST or
 * PUT. Any exception becomes a failed PublishResult that still carries the media, and a refusal
 * makes the site's remembered ids be found anew.
 */
#include "connectors/korvane_connector.h"

#include "connectors/connector_support.h"
#include "connectors/korvane_wire.h"
#include "core/api_error.h"
#include "core/platform_config.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>

#include <chrono>
#include <utility>

namespace qm {

using namespace korvane;

namespace {

const QString kLoginPath = QStringLiteral("/wp-json/api/flutter_user/generate_auth_cookie/");
const QString kUserInfoPath = QStringLiteral("/wp-json/api/flutter_user/get_currentuserinfo");

// Names go through idText, so a numeric name becomes its digits; entries whose decoded name is
// empty or missing are dropped, and the order of the answer is kept.
QStringList namesOf(const QList<QJsonObject> &objects)
{
    QStringList names;
    for (const QJsonObject &object : objects) {
        const QString name = KorvaneConnector::decodeHtml(idText(object.value(QLatin1String("name"))).value_or(QString()));
        if (!name.isEmpty()) names.append(name);
    }
    return names;
}

// Always two decimals, as the body's price and weight strings carry them: 19.5 gives "19.50".
QString fixed2(double value)
{
    return QString::number(value, 'f', 2);
}

// The weight in ounces as text: "oz" unchanged, "kg" divided by the kilograms in an ounce (1 kg
// gives "35.27"), "g" divided by the grams in an ounce (100 g gives "3.53"), and any other unit
// multiplied by 16 (2 gives "32.00").
QString ouncesOf(double weight, const QString &unit)
{
    if (unit == QLatin1String("oz")) return fixed2(weight);
    if (unit == QLatin1String("kg")) return fixed2(weight / 0.028349523125);
    if (unit == QLatin1String("g")) return fixed2(weight / 28.349523125);
    return fixed2(weight * 16);
}

// The id of a product answer: "id", or "product_id" when "id" is null.
std::optional<QString> extractId(const QByteArray &body)
{
    const auto object = jsonObjectOf(body);
    if (!object) return std::nullopt;
    auto id = firstText(*object, {"id", "product_id"});
    // An empty id text counts as no id, so a blank "id" never becomes a listing id.
    if (id && id->isEmpty()) return std::nullopt;
    return id;
}

} // namespace

KorvaneConnector::KorvaneConnector(QString baseUrl, QString username, QString password, std::optional<QString> token)
    : _baseUrl(std::move(baseUrl)), _username(std::move(username)), _password(std::move(password)), _token(std::move(token))
{
    // The marketplace answers its API within two minutes; SKU checks wait no longer than that.
    HttpTimeouts limits = storeTimeouts();
    // Only the receive limit changes; the other limits stay as storeTimeouts() gives them.
    limits.receive = std::chrono::seconds(120);
    setTimeouts(limits);
}

std::unique_ptr<KorvaneConnector> KorvaneConnector::fromStore(const StoreConnection &connection)
{
    // Reading happens before anything else, so credentials that cannot be read fail the whole
    // construction.
    const QJsonObject credentials = readStoreCredentials(connection.credentialsJson);
    const QString base = connection.baseUrl.trimmed().isEmpty() ? PlatformConfig::marketplaceUrl().toString()
                                                                : connection.baseUrl;
    std::optional<QString> token;
    const QJsonValue stored = credentials.value(QLatin1String("token"));
    // A token that is present but not a string is ignored, and the first operation that needs one
    // logs in.
    if (stored.isString()) token = stored.toString();
    return std::make_unique<KorvaneConnector>(base, optionalCredential(credentials, QStringLiteral("username")),
                                              optionalCredential(credentials, QStringLiteral("password")),
                                              std::move(token));
}

QString KorvaneConnector::tokenFromCookie(const QString &cookie)
{
    // Example: the cookie "a|b" becomes "YXxi".
    return QString::fromLatin1(cookie.toUtf8().toBase64());
}

QString KorvaneConnector::decodeHtml(QString text)
{
    return qm::decodeHtml(std::move(text));
}

QCoro::Task<HttpResponse> KorvaneConnector::_send(HttpRequest request)
{
    // A client per request: no cookie or connection outlives the request.
    QString root = _baseUrl;
    while (root.endsWith(QLatin1Char('/'))) root.chop(1);
    HttpClient client{QUrl(root)};
    client.setTimeouts(timeouts());
    HttpResponse response = co_await client.send(std::move(request));
    co_return response;
}

HttpHeaders KorvaneConnector::_authHeaders() const
{
    // Content-Type is always set; the token is added only when there is a non-empty one, so
    // catalogue reads that skip these headers go out anonymously.
    HttpHeaders headers{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    if (_token && !_token->isEmpty()) headers.append({QByteArrayLiteral("User-Cookie"), _token->toUtf8()});
    return headers;
}

QCoro::Task<QString> KorvaneConnector::login(QString username, QString password)
{
    HttpRequest request;
    request.method = HttpMethod::post;
    request.path = kLoginPath;
    // The marketplace's login plug-in requires it; the credentials go in the body only.
    request.query = {{QStringLiteral("insecure"), QStringLiteral("cool")}};
    request.body = jsonBody({{QStringLiteral("username"), jsonString(username)},
                             {QStringLiteral("password"), jsonString(password)}});

    HttpResponse response;
    try {
        response = co_await _send(std::move(request));
    } catch (const HttpFailure &failure) {
        // Only failures with a status are reworded here; no connection or no answer rethrows the
        // HttpFailure as it is.
        if (failure.status()) {
            const PublishFailureCause cause = httpCause(*failure.status(), failure.retryAfter());
            if (const auto body = jsonObjectOf(failure.body())) {
                // "error" is preferred over "message"; a body with neither, or with only blank
                // text, falls through to the status check.
                const QString text = firstText(*body, {"error"}).value_or(firstText(*body, {"message"}).value_or(QString()));
                if (!text.trimmed().isEmpty()) throw ConnectorFailure(text, cause);
            }
            // A 401 or 403 without a readable message becomes the code "invalid_credentials",
            // still carrying the cause from the status.
            if (*failure.status() == 401 || *failure.status() == 403) {
                throw ConnectorFailure(QStringLiteral("invalid_credentials"), cause);
            }
        }
        throw;
    }

    const auto answer = jsonObjectOf(response.body);
    if (!answer) throw AppFailure(QStringLiteral("login_invalid_response"));
    // A missing "status" member counts as success; only a present status other than "ok" fails the
    // login.
    if (answer->contains(QLatin1String("status"))) {
        const auto status = idText(answer->value(QLatin1String("status")));
        if (status != QStringLiteral("ok")) {
            throw AppFailure(firstText(*answer, {"error", "message"}).value_or(QStringLiteral("login_failed")));
        }
    }
    const QString cookie = idText(answer->value(QLatin1String("cookie"))).value_or(QString());
    // The cookie is the only part of the answer the token is made from, so an answer without it is
    // a failure even when the status is "ok".
    if (cookie.isEmpty()) throw AppFailure(QStringLiteral("login_no_cookie"));

    const QJsonValue user = answer->value(QLatin1String("user"));
    // The seller check runs only when the user carries a capabilities object; an answer without
    // one passes.
    if (user.isObject()) {
        const QJsonValue capabilities = user.toObject().value(QLatin1String("capabilities"));
        if (capabilities.isObject()) {
            const QJsonObject names = capabilities.toObject();
            bool seller = false;
            // Having any one of the four capabilities is enough.
            for (const char *name : {"seller", "wcfm_vendor", "shop_manager", "administrator"}) {
                seller = seller || names.contains(QLatin1String(name));
            }
            if (!seller) throw AppFailure(QStringLiteral("not_vendor"));
        }
    }
    co_return tokenFromCookie(cookie);
}

QCoro::Task<QString> KorvaneConnector::ensureToken()
{
    if (_token && !_token->isEmpty()) {
        // A copy: QCoro's co_return moves from what it is given, and the token must stay.
        QString kept = *_token;
        co_return kept;
    }
    // The token is saved only in this object; a failed login throws and leaves _token as it was,
    // so the next call tries again.
    const QString token = co_await login(_username, _password);
    _token = token;
    co_return token;
}

QCoro::Task<bool> KorvaneConnector::testConnection()
{
    try {
        const QString token = co_await ensureToken();
        HttpRequest request;
        request.path = kUserInfoPath;
        // Here the token travels as a query parameter, not in the User-Cookie header.
        request.query = {{QStringLiteral("insecure"), QStringLiteral("cool")}, {QStringLiteral("token"), token}};
        const HttpResponse response = co_await _send(std::move(request));
        if (const auto answer = jsonObjectOf(response.body)) {
            // An answer with status "error" or with any "code" member means the login is not
            // accepted, even when the HTTP status is 200.
            if (idText(answer->value(QLatin1String("status"))) == QStringLiteral("error")) co_return false;
            if (answer->contains(QLatin1String("code"))) co_return false;
        }
        co_return response.status == 200;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<QList<QJsonObject>> KorvaneConnector::fetchCategories()
{
    HttpRequest request;
    // The four catalogue reads send no login headers and let any HttpFailure reach the caller.
    request.path = rest("/categories");
    const HttpResponse response = co_await _send(std::move(request));
    co_return objectsOf(response.body);
}

QCoro::Task<QList<QJsonObject>> KorvaneConnector::fetchBrands()
{
    HttpRequest request;
    request.path = rest("/brands");
    const HttpResponse response = co_await _send(std::move(request));
    co_return objectsOf(response.body);
}

QCoro::Task<QStringList> KorvaneConnector::fetchColorNames()
{
    HttpRequest request;
    request.path = rest("/colors");
    const HttpResponse response = co_await _send(std::move(request));
    co_return namesOf(objectsOf(response.body));
}

QCoro::Task<QStringList> KorvaneConnector::fetchSizeNames()
{
    HttpRequest request;
    request.path = rest("/sizes");
    const HttpResponse response = co_await _send(std::move(request));
    co_return namesOf(objectsOf(response.body));
}

QCoro::Task<std::optional<QJsonObject>> KorvaneConnector::createBrand(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) co_return std::nullopt;
    // Creating a brand needs a login, unlike reading the brand list.
    co_await ensureToken();
    HttpRequest request;
    request.method = HttpMethod::post;
    request.path = rest("/brands");
    request.headers = _authHeaders();
    request.body = jsonBody({{QStringLiteral("name"), jsonString(trimmed)}});
    const HttpResponse response = co_await _send(std::move(request));
    co_return jsonObjectOf(response.body);
}

QCoro::Task<std::optional<qint64>> KorvaneConnector::resolveBrandId(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) co_return std::nullopt;

    const QString wanted = trimmed.toLower();
    // Keys hold the lower-cased name, so "Nike" and "NIKE" share one remembered id; the site
    // prefix lets forgetStoreIdsAfterRefusal drop all of this site's ids at once.
    const QString key = _baseUrl + QStringLiteral("\nbrand\n") + wanted;
    if (const auto known = rememberedStoreIds().constFind(key); known != rememberedStoreIds().constEnd()) co_return *known;
    // A failure to fetch the list is not caught and reaches the caller; only creation below is
    // forgiven.
    const QList<QJsonObject> brands = co_await fetchBrands();
    for (const QJsonObject &brand : brands) {
        const QString brandName = decodeHtml(idText(brand.value(QLatin1String("name"))).value_or(QString()));
        // Store names are HTML-decoded before comparing, so "Ben &amp; Jerry" matches "Ben &
        // Jerry".
        if (brandName.toLower() != wanted) continue;
        if (const auto id = positiveId(brand.value(QLatin1String("id")))) {
            rememberedStoreIds().insert(key, *id);
            co_return id;
        }
    }

    try {
        const auto created = co_await createBrand(trimmed);
        if (created) {
            if (const auto id = positiveId(created->value(QLatin1String("id")))) {
                rememberedStoreIds().insert(key, *id);
                co_return id;
            }
        }
    } catch (...) {
        // A brand that cannot be created is left out of the listing.
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> KorvaneConnector::resolveCategoryId(QString category)
{
    const QString whole = category.trimmed();
    if (whole.isEmpty()) co_return std::nullopt;
    const qsizetype mark = whole.lastIndexOf(QLatin1Char('>'));
    // The leaf is the text after the last '>': "Women > Dresses" gives "Dresses", and a text
    // without '>' is its own leaf.
    const QString leaf = mark < 0 ? whole : whole.mid(mark + 1).trimmed();

    // Found once per site and name; a name the store does not have is asked again next time.
    const QString key = _baseUrl + QStringLiteral("\ncategory\n") + whole;
    if (const auto known = rememberedStoreIds().constFind(key); known != rememberedStoreIds().constEnd()) co_return *known;
    const QList<QJsonObject> categories = co_await fetchCategories();
    // An exact match anywhere in the list wins over a case-insensitive one; only when no entry
    // matches exactly, by leaf or whole text, is case ignored.
    for (const bool ignoreCase : {false, true}) {
        const QString leafKey = ignoreCase ? leaf.toLower() : leaf;
        const QString wholeKey = ignoreCase ? whole.toLower() : whole;
        for (const QJsonObject &entry : categories) {
            QString name = decodeHtml(idText(entry.value(QLatin1String("name"))).value_or(QString()));
            if (ignoreCase) name = name.toLower();
            if (name != leafKey && name != wholeKey) continue;
            if (const auto id = positiveId(entry.value(QLatin1String("id")))) {
                rememberedStoreIds().insert(key, *id);
                co_return id;
            }
        }
    }
    co_return std::nullopt;
}

QCoro::Task<HttpResponse> KorvaneConnector::_askBySku(QString sku)
{
    co_await ensureToken();
    HttpRequest request;
    request.path = rest("/products/by-sku");
    request.query = {{QStringLiteral("sku"), sku}};
    request.headers = _authHeaders();
    // Every status below 500 is an answer; redirects are still followed.
    for (int status = 300; status < 500; ++status) {
        if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
            request.acceptedStatuses.append(status);
        }
    }
    HttpResponse response = co_await _send(std::move(request));
    co_return response;
}

QCoro::Task<std::optional<QJsonObject>> KorvaneConnector::fetchProductBySku(QString sku)
{
    try {
        const HttpResponse response = co_await _askBySku(std::move(sku));
        // Any other answer that reads as a JSON object is returned as the product, whatever its
        // status.
        if (response.status == 404) co_return std::nullopt;
        co_return jsonObjectOf(response.body);
    } catch (...) {
        // A failure gives none, which nextAvailableSkuRemote takes as a free SKU.
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> KorvaneConnector::findListingId(LocalProduct product)
{
    const QString sku = product.sku.trimmed();
    if (sku.isEmpty()) co_return std::nullopt;
    const HttpResponse response = co_await _askBySku(sku);
    // A 404 is the one answer that means the SKU is not listed.
    if (response.status == 404) co_return std::nullopt;
    // Only a found product settles it: a refusal or an answer without an id leaves the question open.
    const std::optional<QString> id = response.status >= 200 && response.status < 300 ? extractId(response.body) : std::nullopt;
    if (!id) {
        // The status, body and Retry-After are kept in the failure so that failureCause can
        // classify it, for example a 429 with its pause.
        HttpFailure unanswered(HttpFailure::Kind::badResponse, response.status, response.body);
        unanswered.setRetryAfter(HttpFailure::retryAfterOf(response.header("Retry-After"), QDateTime::currentDateTimeUtc()));
        throw unanswered;
    }
    co_return id;
}

QCoro::Task<QString> KorvaneConnector::nextAvailableSkuRemote(QString base)
{
    const QString trimmed = base.trimmed();
    if (trimmed.isEmpty()) co_return trimmed;
    // Candidates are asked one after another: "ABC" tries "ABC-1", then "ABC-2", and stops at the
    // first SKU with no product.
    for (int n = 1; n <= 9999; ++n) {
        const QString candidate = trimmed + QLatin1Char('-') + QString::number(n);
        const auto taken = co_await fetchProductBySku(candidate);
        if (!taken) co_return candidate;
    }
    // When all 9999 are taken, the current time in milliseconds makes a suffix that is not checked
    // against the marketplace.
    co_return trimmed + QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch());
}


QCoro::Task<QByteArray> KorvaneConnector::_buildProductBody(LocalProduct product, QList<LocalMedia> prepared)
{
    // The regular price is msrp whenever msrp is positive or above price, else price: msrp 30 and
    // price 20 give regular 30 and sale 20, and msrp 0 and price 20 give 20 for both.
    const double regular = (product.msrp > product.price || product.msrp > 0) ? product.msrp : product.price;
    // A price of zero or less puts the sale price at the regular price.
    const double sale = product.price > 0 ? product.price : regular;

    QList<QByteArray> images;
    QSet<QString> seen;
    for (const LocalMedia &medium : prepared) {
        if (medium.type != QLatin1String("photo") && medium.type != QLatin1String("tryon")) continue;
        // Only media already uploaded (with a remote address) go in, each address once, in the
        // order of `prepared`.
        if (medium.remoteUrl.isEmpty() || seen.contains(medium.remoteUrl)) continue;
        seen.insert(medium.remoteUrl);
        images.append(jsonObject({{QStringLiteral("src"), jsonString(medium.remoteUrl)}}));
    }

    QList<QByteArray> meta;
    auto metaEntry = [](const char *key, const QString &value) {
        return jsonObject({{QStringLiteral("key"), jsonString(QLatin1String(key))},
                           {QStringLiteral("value"), jsonString(value)}});
    };
    if (!product.locationCode.isEmpty()) meta.append(metaEntry("location_code", product.locationCode));
    for (const LocalMedia &medium : prepared) {
        // Only the first uploaded video is sent; later videos are left out of the meta data.
        if (medium.type == QLatin1String("video") && !medium.remoteUrl.isEmpty()) {
            meta.append(metaEntry("video_url", medium.remoteUrl));
            break;
        }
    }

    // The members are written in this order, with the optional ones appended after; the listing is
    // always sent as a draft.
    Members body{
        {QStringLiteral("name"), jsonString(product.title)},
        {QStringLiteral("weight"), jsonString(ouncesOf(product.weight, product.weightUnit))},
        {QStringLiteral("regular_price"), jsonString(fixed2(regular))},
        {QStringLiteral("sale_price"), jsonString(fixed2(sale))},
        {QStringLiteral("status"), jsonString(QStringLiteral("draft"))},
        {QStringLiteral("images"), jsonArray(images)},
        {QStringLiteral("meta_data"), jsonArray(meta)},
    };
    const QString sku = product.sku.trimmed();
    if (!sku.isEmpty()) body.append({QStringLiteral("sku"), jsonString(sku)});
    const QString description = product.description.trimmed();
    if (!description.isEmpty()) body.append({QStringLiteral("short_description"), jsonString(description)});
    // The category before the brand.
    const std::optional<qint64> category = co_await resolveCategoryId(product.category);
    // An unknown category leaves the member out instead of sending an empty list.
    if (category) body.append({QStringLiteral("categories"), jsonArray({jsonInteger(*category)})});
    const std::optional<qint64> brand = co_await resolveBrandId(product.brand);
    if (brand) body.append({QStringLiteral("brand"), jsonInteger(*brand)});
    QList<QByteArray> attributes;
    auto attribute = [](const char *name, const QString &option) {
        return jsonObject({{QStringLiteral("name"), jsonString(QLatin1String(name))},
                           {QStringLiteral("options"), jsonArray({jsonString(option)})}});
    };
    if (!product.size.isEmpty()) attributes.append(attribute("Size", product.size));
    if (!product.color.isEmpty()) attributes.append(attribute("Color", product.color));
    // "attributes" is always present, as an empty array when size and color are both empty.
    body.append({QStringLiteral("attributes"), jsonArray(attributes)});
    // Stock of zero or less is sent as 1.
    body.append({QStringLiteral("stock_quantity"), jsonInteger(product.stock > 0 ? product.stock : 1)});
    co_return jsonObject(body);
}

QCoro::Task<PublishResult> KorvaneConnector::_publish(HttpMethod method, QString path, LocalProduct product,
                                                      QList<LocalMedia> media)
{
    // Uploads already on the storage stay noted, so that a retry does not send them again.
    std::exception_ptr failure;
    try {
        // The login comes before the upload, so bad credentials fail the publish before any file
        // is sent.
        co_await ensureToken();
        // The upload fills in remote addresses in `media` itself, and the body below reads them
        // from there.
        co_await _prepareMedia(&media);
        QByteArray body = co_await _buildProductBody(product, media);

        HttpRequest request;
        request.method = method;
        request.path = std::move(path);
        request.headers = _authHeaders();
        request.body = RawBody{std::move(body), QByteArrayLiteral("application/json")};
        // The report that creation is starting comes only for a POST and just before the request,
        // after all uploads and lookups succeeded.
        if (method == HttpMethod::post) co_await reportCreating();
        const HttpResponse response = co_await _send(std::move(request));

        const std::optional<QString> id = extractId(response.body);
        if (method == HttpMethod::put) {
            // An update with no id in the answer keeps the product's known remote id.
            co_return PublishResult::ok(id ? *id : product.remoteId, std::move(media));
        }
        if (id) {
            co_await reportCreated(*id);
            co_return PublishResult::ok(*id, std::move(media));
        }
        const auto document = parseJson(response.body);
        // The store's answer goes into the message as compact JSON when it parses, else as its
        // trimmed raw text.
        const QString answer = document && !document->isNull()
                                   ? QString::fromUtf8(document->toJson(QJsonDocument::Compact))
                                   : QString::fromUtf8(response.body).trimmed();
        // A default cause is used because the store answered without a refusal.
        co_return PublishResult::failure(QStringLiteral("create_no_id: ") + answer, PublishFailureCause{},
                                         std::move(media));
    } catch (...) {
        failure = std::current_exception();
    }
    // Exceptions are only noted inside the handler and dealt with here, so every failure path
    // builds its result the same way.
    const PublishFailureCause cause = failureCause(failure);
    // A refusal may mean a remembered brand or category no longer exists, so the site's ids are
    // dropped before the next publish.
    forgetStoreIdsAfterRefusal(_baseUrl, cause);
    co_return PublishResult::failure(errorText(failure), cause, std::move(media));
}

QCoro::Task<PublishResult> KorvaneConnector::createProduct(LocalProduct product, QList<LocalMedia> media)
{
    PublishResult result = co_await _publish(HttpMethod::post, rest("/products"), std::move(product), std::move(media));
    co_return result;
}

QCoro::Task<PublishResult> KorvaneConnector::updateProduct(LocalProduct product, QList<LocalMedia> media)
{
    // Without a remote id there is nothing to update, so the product is created instead.
    if (product.remoteId.isEmpty()) {
        PublishResult created = co_await createProduct(std::move(product), std::move(media));
        co_return created;
    }
    // The remote id is percent-encoded as one segment, so a '/' in it cannot change the path.
    const QString path = rest("/products/") + pathSegment(product.remoteId);
    PublishResult result = co_await _publish(HttpMethod::put, path, std::move(product), std::move(media));
    co_return result;
}

QString KorvaneConnector::errorText(std::exception_ptr failure)
{
    // A null pointer also gives "Unknown error".
    if (!failure) return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(failure);
    } catch (const HttpFailure &e) {
        if (const auto body = jsonObjectOf(e.body())) {
            // The store's own "message", then "error", then "code" wins over the failure's
            // wording.
            if (auto text = firstText(*body, {"message", "error", "code"})) return *text;
        }
        // Without a readable store message, the failure's own message comes next and what() is the
        // last resort.
        if (!e.message().isEmpty()) return e.message();
        return QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace qm
