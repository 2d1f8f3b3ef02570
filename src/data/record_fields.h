#pragma once

// Column names and the reading rules of the stored records, shared by the map conversions and the
// database's row reader so both read a row the same way.

#include "data/records.h"

#include <QVariant>

#include <array>

namespace qm::record_fields {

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

// Value conversions; `table` and `column` only name the culprit in a RecordError.
QString requiredText(const QVariant &value, const char *table, const char *column);
QString text(const QVariant &value, const QString &whenNull = {});
double real(const QVariant &value, const char *table, const char *column, double whenNull);
qint64 integer(const QVariant &value, const char *table, const char *column, qint64 whenNull);
qint64 requiredInteger(const QVariant &value, const char *table, const char *column);

// Readers over any source of column values: `get(column)` returns the value, or a null QVariant
// for NULL and for a missing column.
template <class Get>
LocalProduct readProduct(Get &&get)
{
    constexpr const char *t = "products";
    LocalProduct p;
    p.id = requiredText(get("id"), t, "id");
    const QVariant store = get("store_connection_id");
    if (!store.isNull()) p.storeConnectionId = store.toString();
    p.sku = text(get("sku"));
    p.locationCode = text(get("location_code"));
    p.title = text(get("title"));
    p.description = text(get("description"));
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
    if (!status.isNull()) p.status = ProductStatusX::fromName(status.toString());
    p.remoteId = text(get("remote_id"));
    p.lastError = text(get("last_error"));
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
    m.sortOrder = integer(get("sort_order"), t, "sort_order", 0);
    return m;
}

template <class Get>
StoreConnection readStore(Get &&get)
{
    constexpr const char *t = "store_connections";
    StoreConnection s;
    s.id = requiredText(get("id"), t, "id");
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

} // namespace qm::record_fields
