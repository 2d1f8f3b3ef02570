#pragma once

#include "data/records.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Catalogue;

// The widget-free rules behind the workstation's "SKU already exists" handling: marketplace
// records read into the form's terms, cached marketplace media, and the next free SKU.
namespace SkuConflict {

// A JSON value read as a whole number ("12", 12 and 12.0 do; "12a", 12.5 and null do not).
std::optional<qint64> wholeNumber(const QJsonValue &value);

// "A > B > C" for a marketplace category and its parents (at most 12 levels); "" for an unknown id.
QString categoryPathForId(const QList<QJsonObject> &categories, qint64 id);

// The brand's name for the record's "brand" id, "&amp;" decoded; "" when there is none.
QString brandNameFor(const QJsonObject &record, const QList<QJsonObject> &brands);

struct RemoteNumbers {
    double price = 1;
    double msrp = 1;
    // In the form's unit: kilograms for "kg", pounds otherwise (the marketplace gives ounces).
    double weight = 0;
    qint64 stock = 1;
};
RemoteNumbers remoteNumbers(const QJsonObject &record, const QString &weightUnit);

// A price as the form shows a stored number: shortest decimal text, always with a point.
QString decimalText(double value);

// The extension a cached copy of `url` gets: the path's own when it is 1 to 4 letters or digits,
// ".bin" otherwise (a marketplace address must not choose odd file names).
QString cacheExtension(const QString &url);
// The folder marketplace media are cached in, made when missing.
QString remoteCacheFolder();
// Downloads an http(s) address into the cache folder; none on any failure.
QCoro::Task<std::optional<QString>> cacheRemoteMedia(QString url, QString prefix, QString folder = remoteCacheFolder());

// The marketplace's product as the form's conflict product (kept in memory only); none when the
// record has no id. `media` are the entries made from its images and video.
std::optional<LocalProduct> productFromRecord(const QJsonObject &record, const QString &typedSku, const QString &productId,
                                              const std::optional<QString> &storeId, const QString &weightUnit,
                                              const QString &categoryPath, const QString &brandName, qint64 nowMs);

// The addresses of a marketplace product's media: each image with a "src" in order, then the
// video. The page caches each one (keeping the address as the path when that fails).
struct RemoteMediaSource {
    QString url;
    QString type;
};
QList<RemoteMediaSource> remoteMediaSources(const QJsonObject &record);

// The marketplace connection to ask: the chosen store when it is a marketplace one, else the
// newest marketplace connection, else none.
QCoro::Task<std::optional<StoreConnection>> marketplaceStoreFor(std::shared_ptr<Catalogue> database,
                                                                std::optional<QString> storeId);

// The SKU a copy is stored under: the local next free suffix of `base`, raised to the
// marketplace's when that is not smaller, then past any local product that has it.
// `remoteNext` is empty without a marketplace; its failure keeps the local candidate.
using RemoteNextSku = std::function<QCoro::Task<QString>(QString base)>;
QCoro::Task<QString> resolveCopySku(std::shared_ptr<Catalogue> database, QString base, RemoteNextSku remoteNext);

} // namespace SkuConflict

} // namespace qm
