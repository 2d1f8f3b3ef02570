/*
 * Turns a marketplace product record into the workstation's terms and picks the SKU a copy is
 * stored under. Tolerant readers (numberOf, wholeNumber, present) accept numbers written as JSON
 * numbers or as text. categoryPathForId, brandNameFor and remoteNumbers build the values that
 * productFromRecord copies into a LocalProduct, and remoteMediaSources lists the record's media
 * addresses for cacheRemoteMedia to download. marketplaceStoreFor picks the connection to ask.
 * resolveCopySku combines the catalogue's next free SKU with the marketplace's answer.
 */
#include "features/workstation/sku_conflict.h"

#include "core/api_error.h"
#include "core/http_client.h"
#include "data/catalogue.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <cmath>

namespace qm::SkuConflict {

namespace {

// JSON numbers pass as they are; text is trimmed and parsed, so " 12.5 " gives 12.5. Text that
// does not parse, or parses to inf or nan, gives none, and so does any other JSON type.
std::optional<double> numberOf(const QJsonValue &value)
{
    if (value.isDouble()) return value.toDouble();
    if (!value.isString()) return std::nullopt;
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number)) return std::nullopt;
    return number;
}

// A key counts as present unless it is missing or JSON null, so an empty string is present.
bool present(const QJsonObject &record, const char *key)
{
    const QJsonValue value = record.value(QLatin1String(key));
    return !value.isUndefined() && !value.isNull();
}

// Only the "&amp;" entity is decoded; any other entity stays as written.
QString decodeAmp(QString text)
{
    return text.replace(QLatin1String("&amp;"), QLatin1String("&"));
}

// The number after "<base>-" in a suggested SKU; 0 when the rest is not a whole number.
qint64 suffixOf(const QString &sku, qsizetype prefixLength)
{
    // For base "ABC" the prefix length is 4, so "ABC-12" gives 12. "ABC-x" gives 0, and so does a
    // SKU with another base whose tail does not parse.
    bool ok = false;
    const qint64 number = sku.mid(prefixLength).toLongLong(&ok);
    return ok ? number : 0;
}

} // namespace

std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Fractions and magnitudes above 9e15 are refused, which keeps the conversion to qint64
        // exact. 12.0 gives 12, while 12.5 and 1e16 give none.
        if (std::floor(number) != number || std::abs(number) > 9e15) return std::nullopt;
        return qint64(number);
    }
    if (!value.isString()) return std::nullopt;
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return number;
}

QString categoryPathForId(const QList<QJsonObject> &categories, qint64 id)
{
    // When two categories share an id, the later one replaces the earlier in the map.
    QHash<qint64, QJsonObject> byId;
    for (const QJsonObject &category : categories) {
        if (const std::optional<qint64> key = wholeNumber(category.value(QStringLiteral("id")))) byId.insert(*key, category);
    }
    QStringList names;
    std::optional<QJsonObject> current;
    // An id that is not in the list leaves current empty, the loop never runs, and the result is
    // "".
    if (byId.contains(id)) current = byId.value(id);
    // Twelve levels at most: a loop in the parents must not hang the page.
    for (int level = 0; level < 12 && current; ++level) {
        names.prepend(decodeAmp(jsonText(current->value(QStringLiteral("name")))));
        const QJsonValue parentValue = current->value(QStringLiteral("parent"));
        // A parent that is missing, null or not a whole number reads as 0 and ends the walk at
        // this category.
        const qint64 parent = parentValue.isUndefined() ? 0 : wholeNumber(parentValue).value_or(0);
        if (parent == 0) break;
        current.reset();
        if (byId.contains(parent)) current = byId.value(parent);
    }
    // Categories with no name leave no empty " >  > " gaps. With {1,"Home",0} and {5,"Kitchen
    // &amp; Dining",1}, id 5 gives "Home > Kitchen & Dining".
    names.removeAll(QString());
    return names.join(QStringLiteral(" > "));
}

QString brandNameFor(const QJsonObject &record, const QList<QJsonObject> &brands)
{
    const std::optional<qint64> id = wholeNumber(record.value(QStringLiteral("brand")));
    // A missing, non-numeric, zero or negative brand id means no brand, and the list is not
    // searched.
    if (!id || *id < 1) return {};
    for (const QJsonObject &brand : brands) {
        // The first brand whose id equals the record's id wins. A brand without a readable id
        // compares as none and never matches.
        if (wholeNumber(brand.value(QStringLiteral("id"))) == id) return decodeAmp(jsonText(brand.value(QStringLiteral("name"))));
    }
    return {};
}

RemoteNumbers remoteNumbers(const QJsonObject &record, const QString &weightUnit)
{
    RemoteNumbers numbers;
    // The price is taken from sale_price, then regular_price, then "1.00". The msrp is
    // regular_price when it exists, and the chosen price otherwise.
    QJsonValue priceValue = QJsonValue(QStringLiteral("1.00"));
    if (present(record, "sale_price")) priceValue = record.value(QStringLiteral("sale_price"));
    else if (present(record, "regular_price")) priceValue = record.value(QStringLiteral("regular_price"));
    numbers.price = numberOf(priceValue).value_or(1);
    const QJsonValue msrpValue = present(record, "regular_price") ? record.value(QStringLiteral("regular_price")) : priceValue;
    numbers.msrp = numberOf(msrpValue).value_or(1);
    const double ounces = numberOf(record.value(QStringLiteral("weight"))).value_or(0);
    // The marketplace weight is in ounces. 32 ounces becomes 2 pounds, or 32 × 0.028349523125 ≈
    // 0.907 kg.
    numbers.weight = weightUnit == QLatin1String("kg") ? ounces * 0.028349523125 : ounces / 16;
    // A missing or non-integer stock_quantity gives stock 1, not 0.
    numbers.stock = wholeNumber(record.value(QStringLiteral("stock_quantity"))).value_or(1);
    return numbers;
}

QString decimalText(double value)
{
    // The shortest text that reads back as the same double: 12 gives "12", which then becomes
    // "12.0".
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Exponent forms such as "1e-05" switch to two fixed decimals ("0.00"), so the form never
    // shows an exponent.
    if (text.contains(QLatin1Char('e'))) text = QString::number(value, 'f', 2);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

QString cacheExtension(const QString &url)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,4}$"));
    const QString suffix = QFileInfo(QUrl(url).path()).suffix();
    const QString fileName = QFileInfo(QUrl(url).path()).fileName();
    // "archive." or ".hidden" have no usable extension.
    if (!fileName.contains(QLatin1Char('.')) || !plain.match(suffix).hasMatch()) return QStringLiteral(".bin");
    return QLatin1Char('.') + suffix;
}

QString remoteCacheFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/remote_cache");
    // The folder is created on each call, and the result of mkpath is not checked.
    QDir().mkpath(folder);
    return folder;
}

QCoro::Task<std::optional<QString>> cacheRemoteMedia(QString url, QString prefix, QString folder)
{
    // The "http" prefix admits both http and https. Any other scheme, or a bare local path, gives
    // none without a download.
    if (!url.startsWith(QLatin1String("http"))) co_return std::nullopt;
    // A fresh UUID makes every download a new file, so two copies of one address never collide.
    const QString path = QDir(folder).filePath(prefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                               cacheExtension(url));
    try {
        // The folder is created again because the caller may pass a folder other than the default.
        QDir().mkpath(folder);
        HttpClient client;
        HttpRequest request;
        request.path = url;
        co_await client.download(request, path);
    } catch (...) {
        // Any failure removes whatever part of the file was written, so no half-downloaded media
        // stays in the cache.
        QFile::remove(path);
        co_return std::nullopt;
    }
    co_return path;
}

std::optional<LocalProduct> productFromRecord(const QJsonObject &record, const QString &typedSku, const QString &productId,
                                              const std::optional<QString> &storeId, const QString &weightUnit,
                                              const QString &categoryPath, const QString &brandName, qint64 nowMs)
{
    const QString remoteId = jsonText(record.value(QStringLiteral("id")));
    // The marketplace id is required, since it becomes remoteId.
    if (remoteId.isEmpty()) return std::nullopt;
    const RemoteNumbers numbers = remoteNumbers(record, weightUnit);
    const auto text = [&record](const char *key) { return jsonText(record.value(QLatin1String(key))); };
    LocalProduct product;
    product.id = productId;
    product.storeConnectionId = storeId;
    // The record's own SKU is preferred, and the operator's typed SKU fills in only when the
    // record has none.
    product.sku = text("sku").isEmpty() ? typedSku : text("sku");
    product.locationCode = text("location_code");
    product.title = text("name");
    product.description = text("short_description");
    product.size = text("size");
    product.color = text("color");
    product.price = numbers.price;
    product.msrp = numbers.msrp;
    product.weight = numbers.weight;
    product.weightUnit = weightUnit;
    product.category = categoryPath;
    product.brand = brandName;
    product.stock = numbers.stock;
    // The product is marked published with createdAt and updatedAt both at nowMs.
    product.status = ProductStatus::published;
    product.remoteId = remoteId;
    product.createdAt = nowMs;
    product.updatedAt = nowMs;
    return product;
}

QList<RemoteMediaSource> remoteMediaSources(const QJsonObject &record)
{
    QList<RemoteMediaSource> sources;
    for (const QJsonValue &image : record.value(QStringLiteral("images")).toArray()) {
        const QString src = jsonText(image.toObject().value(QStringLiteral("src")));
        // toObject on a non-object gives an empty object, so the isObject test only confirms what
        // the empty src already rules out. Images keep the record's order.
        if (image.isObject() && !src.isEmpty()) sources << RemoteMediaSource{src, QStringLiteral("photo")};
    }
    const QString video = jsonText(record.value(QStringLiteral("video_url")));
    if (!video.isEmpty()) sources << RemoteMediaSource{video, QStringLiteral("video")};
    return sources;
}

QCoro::Task<std::optional<StoreConnection>> marketplaceStoreFor(std::shared_ptr<Catalogue> database,
                                                                std::optional<QString> storeId)
{
    if (storeId && !storeId->isEmpty()) {
        // A chosen id counts only if it loads and is a korvane connection. Otherwise the search
        // falls back to every store.
        const std::optional<StoreConnection> chosen = co_await database->getStore(*storeId);
        if (chosen && chosen->platform == StorePlatform::korvane) co_return chosen;
    }
    const QList<StoreConnection> stores = co_await database->listStores();
    // The first korvane connection in listStores order is used.
    for (const StoreConnection &store : stores) {
        if (store.platform == StorePlatform::korvane) co_return store;
    }
    co_return std::nullopt;
}

QCoro::Task<QString> resolveCopySku(std::shared_ptr<Catalogue> database, QString base, RemoteNextSku remoteNext)
{
    QString candidate = co_await database->nextAvailableSku(base);
    // Without a marketplace the catalogue's own next free SKU is final, and no further local check
    // is made.
    if (!remoteNext) co_return candidate;
    const qsizetype prefixLength = base.size() + 1;
    try {
        const QString remote = co_await remoteNext(base);
        // The larger suffix wins; a tie takes the marketplace's.
        if (suffixOf(remote, prefixLength) >= suffixOf(candidate, prefixLength)) candidate = remote;
        while (true) {
            const std::optional<LocalProduct> taken = co_await database->findProductBySku(candidate);
            if (!taken) break;
            // A candidate already held locally moves up one at a time: ABC-5, then ABC-6, and so
            // on until a free one is found.
            candidate = base + QLatin1Char('-') + QString::number(suffixOf(candidate, prefixLength) + 1);
        }
    } catch (...) {
        // The marketplace's answer only ever raises the suffix; without it the local one stands.
    }
    co_return candidate;
}

} // namespace qm::SkuConflict
