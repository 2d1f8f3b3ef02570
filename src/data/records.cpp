/*
 * Gives the record types their name tables and map conversions, and defines the value checks the
 * shared readers in record_fields rely on. Writing goes through each type's toMap, which lays its
 * fields out under the column names; reading goes through fromMap, which wraps the map in
 * MapSource and hands it to the matching record_fields reader, so a map and a database row are
 * checked by the same rules. The checks turn NULL into a given default or an error, accept only
 * numeric variants as numbers, and report a bad value as RecordError naming table and column.
 */
#include "data/records.h"

#include "core/l10n.h"
#include "data/record_fields.h"

#include <QMetaType>

#include <cmath>

namespace qm {

namespace ProductStatusX {

// A value outside the four enumerators falls through the switch and is written as draft.
QString nameOf(ProductStatus status)
{
    switch (status) {
    case ProductStatus::draft:
        return QStringLiteral("draft");
    case ProductStatus::ready:
        return QStringLiteral("ready");
    case ProductStatus::published:
        return QStringLiteral("published");
    case ProductStatus::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("draft");
}

// Matches by comparing with nameOf of each status, so the names are spelled in one place; the
// match is exact and case-sensitive.
ProductStatus fromName(const QString &name)
{
    for (ProductStatus s : {ProductStatus::draft, ProductStatus::ready, ProductStatus::published, ProductStatus::failed}) {
        if (nameOf(s) == name) return s;
    }
    throw RecordError("unknown product status \"" + name.toStdString() + "\"");
}

// Builds the translation key from the stored name, e.g. ready looks up products.status.ready.
QString labelOf(ProductStatus status, const L10n &l10n)
{
    return l10n.t(QStringLiteral("products.status.") + nameOf(status));
}

} // namespace ProductStatusX

namespace StorePlatformX {

// A value outside the three enumerators falls through the switch and is written as the last
// platform's name.
QString nameOf(StorePlatform platform)
{
    switch (platform) {
    case StorePlatform::woocommerce:
        return QStringLiteral("woocommerce");
    case StorePlatform::shopify:
        return QStringLiteral("shopify");
    case StorePlatform::korvane:
        return QStringLiteral("korvane");
    }
    return QStringLiteral("korvane");
}

StorePlatform fromName(const QString &name)
{
    for (StorePlatform p : {StorePlatform::woocommerce, StorePlatform::shopify, StorePlatform::korvane}) {
        if (nameOf(p) == name) return p;
    }
    throw RecordError("unknown store platform \"" + name.toStdString() + "\"");
}

} // namespace StorePlatformX

namespace record_fields {
namespace {

// Never returns, which lets real and integer end in a call to it; the message reads e.g.
// media.sort_order is not an integer.
[[noreturn]] void fail(const char *table, const char *column, const char *problem)
{
    throw RecordError(std::string(table) + "." + column + " " + problem);
}

// Only integral variant types count; a numeric string such as "5" or a bool does not, so text in a
// number column fails instead of converting.
bool isInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isReal(const QVariant &value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

} // namespace

// Only NULL fails; an empty string passes as empty text.
QString requiredText(const QVariant &value, const char *table, const char *column)
{
    if (value.isNull()) fail(table, column, "is NULL");
    return value.toString();
}

QString text(const QVariant &value, const QString &whenNull)
{
    return value.isNull() ? whenNull : value.toString();
}

// A string, even one that holds digits, fails with is not a number.
double real(const QVariant &value, const char *table, const char *column, double whenNull)
{
    if (value.isNull()) return whenNull;
    // Integer and real storage both read as a real.
    if (isInteger(value) || isReal(value)) return value.toDouble();
    fail(table, column, "is not a number");
}

// Integral variants convert as they are; a real is accepted only when finite, whole and below
// 9.0e15 in magnitude, so 3.0 reads as 3 while 2.5, NaN and 1e16 fail.
qint64 integer(const QVariant &value, const char *table, const char *column, qint64 whenNull)
{
    if (value.isNull()) return whenNull;
    if (isInteger(value)) return value.toLongLong();
    // A whole number in real storage (as JSON numbers arrive) is still an integer.
    if (isReal(value)) {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return qint64(d);
    }
    fail(table, column, "is not an integer");
}

// The NULL check comes first, so the default of 0 passed on is never used; a value of the wrong
// type still fails inside integer.
qint64 requiredInteger(const QVariant &value, const char *table, const char *column)
{
    if (value.isNull()) fail(table, column, "is NULL");
    return integer(value, table, column, 0);
}

} // namespace record_fields

namespace {

// Looks a column up in a map; a missing key reads as NULL.
struct MapSource {
    // Holds a reference to the map, so it lives only for the fromMap call that builds it.
    const QVariantMap &map;
    // QVariantMap::value returns a null QVariant for a missing key, which the readers treat
    // exactly like a stored NULL.
    QVariant operator()(const char *column) const { return map.value(QLatin1String(column)); }
};

} // namespace

// An absent store connection is written as a null QVariant, which readProduct reads back as
// absent; the other text fields are written as they are, empty strings included.
QVariantMap LocalProduct::toMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("store_connection_id"), storeConnectionId ? QVariant(*storeConnectionId) : QVariant()},
        {QStringLiteral("sku"), sku},
        {QStringLiteral("location_code"), locationCode},
        {QStringLiteral("title"), title},
        {QStringLiteral("description"), description},
        {QStringLiteral("price"), price},
        {QStringLiteral("msrp"), msrp},
        {QStringLiteral("weight"), weight},
        {QStringLiteral("weight_unit"), weightUnit},
        {QStringLiteral("category"), category},
        {QStringLiteral("brand"), brand},
        {QStringLiteral("size"), size},
        {QStringLiteral("color"), color},
        {QStringLiteral("stock"), stock},
        {QStringLiteral("status"), ProductStatusX::nameOf(status)},
        {QStringLiteral("remote_id"), remoteId},
        {QStringLiteral("last_error"), lastError},
        {QStringLiteral("created_at"), createdAt},
        {QStringLiteral("updated_at"), updatedAt},
    };
}

// Fails under the same rules as a database row, e.g. a map without created_at throws
// products.created_at is NULL.
LocalProduct LocalProduct::fromMap(const QVariantMap &map)
{
    return record_fields::readProduct(MapSource{map});
}

// Each field set in changes replaces the copy's value; fields left unset, and fields that changes
// cannot carry, keep this product's values.
LocalProduct LocalProduct::copyWith(const LocalProductChanges &changes) const
{
    LocalProduct copy = *this;
    if (changes.storeConnectionId) copy.storeConnectionId = changes.storeConnectionId;
    if (changes.status) copy.status = *changes.status;
    if (changes.remoteId) copy.remoteId = *changes.remoteId;
    if (changes.lastError) copy.lastError = *changes.lastError;
    if (changes.createdAt) copy.createdAt = *changes.createdAt;
    if (changes.updatedAt) copy.updatedAt = *changes.updatedAt;
    return copy;
}

QVariantMap LocalMedia::toMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("product_id"), productId},
        {QStringLiteral("type"), type},
        {QStringLiteral("local_path"), localPath},
        {QStringLiteral("remote_url"), remoteUrl},
        {QStringLiteral("sort_order"), sortOrder},
    };
}

LocalMedia LocalMedia::fromMap(const QVariantMap &map)
{
    return record_fields::readMedia(MapSource{map});
}

QVariantMap StoreConnection::toMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("platform"), StorePlatformX::nameOf(platform)},
        {QStringLiteral("label"), label},
        {QStringLiteral("base_url"), baseUrl},
        {QStringLiteral("credentials_json"), credentialsJson},
        {QStringLiteral("created_at"), createdAt},
    };
}

StoreConnection StoreConnection::fromMap(const QVariantMap &map)
{
    return record_fields::readStore(MapSource{map});
}

QVariantMap LocalUserRow::toMap() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("email"), email},
        {QStringLiteral("password_hash"), passwordHash},
        {QStringLiteral("name"), name},
        {QStringLiteral("created_at"), createdAt},
        {QStringLiteral("updated_at"), updatedAt},
    };
}

LocalUserRow LocalUserRow::fromMap(const QVariantMap &map)
{
    return record_fields::readLocalUser(MapSource{map});
}

} // namespace qm
