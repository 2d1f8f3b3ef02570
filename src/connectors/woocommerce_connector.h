#pragma once

#include "connectors/store_connector.h"
#include "core/http_client.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>
#include <optional>

namespace qm {

// Publishes to a WordPress site through the WooCommerce REST API. WooCommerce takes its key and
// secret only over https (as Basic auth, never in the address); photos and videos go to the
// WordPress media library first, which takes only a WordPress user and application password.
class WooCommerceConnector final : public StoreConnector {
public:
    struct Credentials {
        QString consumerKey;
        QString consumerSecret;
        QString wpUsername;
        QString wpAppPassword;
    };

    WooCommerceConnector(QString siteAddress, Credentials credentials);

    // Takes "consumer_key" and "consumer_secret", required, and "wp_username" and
    // "wp_app_password" when present.
    static std::unique_ptr<WooCommerceConnector> fromStore(const StoreConnection &connection);

    // Shown when a product has photos and the connection has no way into the media library.
    static QString needsApplicationPasswordText();
    static QString needsHttpsText();

    // Grams in one unit of a product ("lb", "kg", "oz", "g") or of a shop ("lbs", "kg", "oz", "g");
    // none for an unknown unit.
    static std::optional<double> gramsPerUnit(const QString &unit);

    QCoro::Task<bool> testConnection() override;
    std::optional<QString> movedAddress() const override { return _movedTo; }
    QCoro::Task<PublishResult> createProduct(LocalProduct product, QList<LocalMedia> media) override;
    QCoro::Task<PublishResult> updateProduct(LocalProduct product, QList<LocalMedia> media) override;
    // GET /products?sku=: the listing whose SKU is exactly the product's.
    QCoro::Task<std::optional<QString>> findListingId(LocalProduct product) override;

private:
    struct Upload {
        qint64 id = 0;
        QString url;
    };
    // What the store holds of a listing that is updated.
    struct Listing {
        bool exists = false;
        QList<std::pair<qint64, QString>> images;
        QString videoUrl;
    };

    static QByteArray productBody(const LocalProduct &product, const QJsonArray &images,
                                  const std::optional<qint64> &categoryId, const QString &weight,
                                  const std::optional<QString> &videoUrl);

    std::unique_ptr<HttpClient> restClient(const QString &root) const;
    std::unique_ptr<HttpClient> mediaClient(const QString &root) const;
    bool hasApplicationPassword() const;
    void requireHttps() const;

    QCoro::Task<PublishResult> publish(LocalProduct product, QList<LocalMedia> media, bool update);
    QCoro::Task<Listing> readListing(QString remoteId);
    QCoro::Task<QString> shopWeightUnit(QString root);
    QCoro::Task<std::optional<qint64>> categoryId(QString path);
    QCoro::Task<qint64> childCategory(QString name, qint64 parent);
    QCoro::Task<Upload> uploadMedia(QString filePath, QByteArray contentType);
    QCoro::Task<> removeUploads(QList<qint64> ids);
    QCoro::Task<bool> testSite(QString root);

    QString _root;
    Credentials _credentials;
    std::optional<QString> _movedTo;
};

} // namespace qm
