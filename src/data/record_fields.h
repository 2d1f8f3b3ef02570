/*
 * Holds each stored table's column names and the readers that turn one row into a record, over any
 * source that answers a column name with a QVariant. A reader calls get once per column and passes
 * the value through requiredText, text, real, integer or requiredInteger and the enum parsers, so
 * a NULL becomes either a default or a RecordError naming table and column. Jobs and listings also
 * have jobRow and listingRow for the opposite direction. The column arrays list the same names the
 * readers ask for, so a new column belongs in both.
 */
#pragma once

// Column names and the reading rules of the stored records, shared by the map conversions and the
// database's row reader so both read a row the same way.

#include "data/publish_job.h"
#include "data/records.h"

#include <QVariant>

#include <array>

namespace qm::record_fields {

// Twenty names, the same ones readProduct asks for; a column added here needs its line in the
// reader, and the array's size changes with it.
inline constexpr std::array<const char *, 20> kProductColumns = {
    "id", "store_connection_id", "sku", "location_code", "title", "description", "price",
    "msrp", "weight", "weight_unit", "category", "brand", "size", "color",
    "stock", "status", "remote_id", "last_error", "created_at", "updated_at"};
inline constexpr std::array<const char *, 6> kMediaColumns = {
    "id", "product_id", "type", "local_path", "remote_url", "sort_order"};
inline constexpr std::array<const char *, 6> kStoreColumns = {
    "id", "platform", "label", "base_url", "credentials_json", "created_at"};
inline constexpr std::array<const char *, 6> kLocalUserColumns = {
    "id", "email", "password_hash", "name", "created_at", "updated_at"};
// The same fourteen keys that jobRow writes and readJob reads.
inline constexpr std::array<const char *, 14> kJobColumns = {
    "id", "product_id", "store_connection_id", "include_video", "state", "attempts",
    "next_attempt_at", "last_error", "create_sent", "created_at", "updated_at",
    "station_id", "claimed_by", "lease_until"};
inline constexpr std::array<const char *, 7> kListingColumns = {
    "product_id", "store_connection_id", "remote_id", "status", "last_error", "media_json", "updated_at"};

// Value conversions; `table` and `column` only name the culprit in a RecordError.
QString requiredText(const QVariant &value, const char *table, const char *column);
// The only conversion that never throws, so it takes no table or column; NULL yields whenNull, an
// empty string by default.
QString text(const QVariant &value, const QString &whenNull = {});
// NULL yields whenNull; integer and real variants convert, any other type throws.
double real(const QVariant &value, const char *table, const char *column, double whenNull);
// NULL yields whenNull; a real counts only when it holds a whole number.
qint64 integer(const QVariant &value, const char *table, const char *column, qint64 whenNull);
// Like integer, except that NULL throws instead of taking a default.
qint64 requiredInteger(const QVariant &value, const char *table, const char *column);

// A listing's media addresses as stored (a JSON object, media id -> address) and back; throws
// RecordError for text that is not such an object.
QString mediaUrlsJson(const std::map<QString, QString> &urls);
std::map<QString, QString> mediaUrlsFrom(const QString &json);

// The values of a job and a listing by column name, for binding.
QVariantMap jobRow(const PublishJob &job);
QVariantMap listingRow(const ProductListing &listing);

// Readers over any source of column values: `get(column)` returns the value, or a null QVariant
// for NULL and for a missing column.
template <class Get>
LocalProduct readProduct(Get &&get)
{
    // t names the table in every RecordError this reader raises, e.g. products.price is not a
    // number.
    constexpr const char *t = "products";
    LocalProduct p;
    p.id = requiredText(get("id"), t, "id");
    // A NULL store connection leaves the field as constructed instead of setting an empty id.
    const QVariant store = get("store_connection_id");
    if (!store.isNull()) p.storeConnectionId = store.toString();
    p.sku = text(get("sku"));
    p.locationCode = text(get("location_code"));
    p.title = text(get("title"));
    p.description = text(get("description"));
    // NULL price, msrp and weight read as 0, a NULL weight unit as lb and a NULL stock as 1.
    p.price = real(get("price"), t, "price", 0);
    p.msrp = real(get("msrp"), t, "msrp", 0);
    p.weight = real(get("weight"), t, "weight", 0);
    p.weightUnit = text(get("weight_unit"), QStringLiteral("lb"));
    p.category = text(get("category"));
    p.brand = text(get("brand"));
    p.size = text(get("size"));
    p.color = text(get("color"));
    p.stock = integer(get("stock"), t, "stock", 1);
    const QVariant status = get("status");
    // A NULL status keeps LocalProduct's default; a name that is not a product status throws.
    if (!status.isNull()) p.status = ProductStatusX::fromName(status.toString());
    p.remoteId = text(get("remote_id"));
    p.lastError = text(get("last_error"));
    // Only id and the two timestamps are required here; every other product column may be NULL.
    p.createdAt = requiredInteger(get("created_at"), t, "created_at");
    p.updatedAt = requiredInteger(get("updated_at"), t, "updated_at");
    return p;
}

template <class Get>
LocalMedia readMedia(Get &&get)
{
    constexpr const char *t = "media";
    LocalMedia m;
    m.id = requiredText(get("id"), t, "id");
    m.productId = requiredText(get("product_id"), t, "product_id");
    m.type = requiredText(get("type"), t, "type");
    m.localPath = requiredText(get("local_path"), t, "local_path");
    m.remoteUrl = text(get("remote_url"));
    // Only the remote address and the order may be NULL; a NULL order reads as 0.
    m.sortOrder = integer(get("sort_order"), t, "sort_order", 0);
    return m;
}

template <class Get>
StoreConnection readStore(Get &&get)
{
    constexpr const char *t = "store_connections";
    StoreConnection s;
    s.id = requiredText(get("id"), t, "id");
    // The platform must be present and one of the known names, or the row fails.
    s.platform = StorePlatformX::fromName(requiredText(get("platform"), t, "platform"));
    s.label = text(get("label"));
    s.baseUrl = requiredText(get("base_url"), t, "base_url");
    s.credentialsJson = requiredText(get("credentials_json"), t, "credentials_json");
    s.createdAt = requiredInteger(get("created_at"), t, "created_at");
    return s;
}

template <class Get>
LocalUserRow readLocalUser(Get &&get)
{
    constexpr const char *t = "local_users";
    LocalUserRow u;
    u.id = requiredText(get("id"), t, "id");
    u.email = requiredText(get("email"), t, "email");
    u.passwordHash = requiredText(get("password_hash"), t, "password_hash");
    u.name = text(get("name"));
    u.createdAt = requiredInteger(get("created_at"), t, "created_at");
    u.updatedAt = requiredInteger(get("updated_at"), t, "updated_at");
    return u;
}

template <class Get>
PublishJob readJob(Get &&get)
{
    constexpr const char *t = "publish_jobs";
    PublishJob j;
    j.id = requiredText(get("id"), t, "id");
    j.productId = requiredText(get("product_id"), t, "product_id");
    j.storeId = requiredText(get("store_connection_id"), t, "store_connection_id");
    // include_video must be present while create_sent may be NULL and then reads as false; for
    // both, any nonzero value is true.
    j.includeVideo = requiredInteger(get("include_video"), t, "include_video") != 0;
    j.state = JobStateX::fromName(requiredText(get("state"), t, "state"));
    j.attempts = int(integer(get("attempts"), t, "attempts", 0));
    j.nextAttemptAt = integer(get("next_attempt_at"), t, "next_attempt_at", 0);
    j.lastError = text(get("last_error"));
    j.createSent = integer(get("create_sent"), t, "create_sent", 0) != 0;
    j.createdAt = requiredInteger(get("created_at"), t, "created_at");
    j.updatedAt = requiredInteger(get("updated_at"), t, "updated_at");
    // NULL station_id and claimed_by read as empty; an empty station lets any station run the job.
    j.stationId = text(get("station_id"));
    j.claimedBy = text(get("claimed_by"));
    j.leaseUntil = integer(get("lease_until"), t, "lease_until", 0);
    return j;
}

template <class Get>
ProductListing readListing(Get &&get)
{
    constexpr const char *t = "product_listings";
    ProductListing l;
    l.productId = requiredText(get("product_id"), t, "product_id");
    l.storeId = requiredText(get("store_connection_id"), t, "store_connection_id");
    l.remoteId = text(get("remote_id"));
    l.status = ListingStatusX::fromName(requiredText(get("status"), t, "status"));
    l.lastError = text(get("last_error"));
    // A NULL media_json reads as {}, giving an empty map, while malformed text still throws from
    // mediaUrlsFrom.
    l.mediaUrls = mediaUrlsFrom(text(get("media_json"), QStringLiteral("{}")));
    // Unlike the other readers' timestamps, a listing without updated_at reads as 0 instead of
    // failing.
    l.updatedAt = integer(get("updated_at"), t, "updated_at", 0);
    return l;
}

} // namespace qm::record_fields
