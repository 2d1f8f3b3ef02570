#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

namespace qm {

class L10n;

// A stored row that cannot be read: an unknown status or platform name, a NULL required column.
class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ProductStatus { draft, ready, published, failed };

namespace ProductStatusX {
QString nameOf(ProductStatus status);
// Throws RecordError for a text other than the four names.
ProductStatus fromName(const QString &name);
QString labelOf(ProductStatus status, const L10n &l10n);
} // namespace ProductStatusX

enum class StorePlatform { woocommerce, shopify, korvane };

namespace StorePlatformX {
QString nameOf(StorePlatform platform);
// Throws RecordError for an unknown name.
StorePlatform fromName(const QString &name);
} // namespace StorePlatformX

struct LocalProductChanges;

// A product of the local catalogue. Maps use the column names; NULL columns read as the
// documented defaults.
struct LocalProduct {
    QString id;
    std::optional<QString> storeConnectionId;
    QString sku;
    QString locationCode;
    QString title;
    QString description;
    double price = 0;
    double msrp = 0;
    double weight = 0;
    QString weightUnit = QStringLiteral("lb");
    QString category;
    QString brand;
    QString size;
    QString color;
    qint64 stock = 1;
    ProductStatus status = ProductStatus::draft;
    QString remoteId;
    QString lastError;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    QVariantMap toMap() const;
    static LocalProduct fromMap(const QVariantMap &map);
    // Replaces only the given values; cannot clear storeConnectionId.
    LocalProduct copyWith(const LocalProductChanges &changes) const;

    friend bool operator==(const LocalProduct &, const LocalProduct &) = default;
};

struct LocalProductChanges {
    std::optional<QString> storeConnectionId;
    std::optional<ProductStatus> status;
    std::optional<QString> remoteId;
    std::optional<QString> lastError;
    std::optional<qint64> createdAt;
    std::optional<qint64> updatedAt;
};

// A photo, video or try-on image of a product.
struct LocalMedia {
    QString id;
    QString productId;
    QString type;  // "photo", "video" or "tryon"
    QString localPath;
    QString remoteUrl;
    qint64 sortOrder = 0;

    QVariantMap toMap() const;
    static LocalMedia fromMap(const QVariantMap &map);

    friend bool operator==(const LocalMedia &, const LocalMedia &) = default;
};

// A saved store connection; credentialsJson holds the platform's credential object.
struct StoreConnection {
    QString id;
    StorePlatform platform = StorePlatform::korvane;
    QString label;
    QString baseUrl;
    QString credentialsJson;
    qint64 createdAt = 0;

    QVariantMap toMap() const;
    static StoreConnection fromMap(const QVariantMap &map);

    friend bool operator==(const StoreConnection &, const StoreConnection &) = default;
};

// A local account.
struct LocalUserRow {
    QString id;
    QString email;
    QString passwordHash;
    QString name;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;

    QVariantMap toMap() const;
    static LocalUserRow fromMap(const QVariantMap &map);

    friend bool operator==(const LocalUserRow &, const LocalUserRow &) = default;
};

} // namespace qm
