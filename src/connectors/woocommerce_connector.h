#pragma once

#include "connectors/store_connector.h"
#include "core/http_client.h"

#include <QJsonArray>

#include <memory>
#include <optional>

namespace qm {

// Publishes to a WordPress site through the WooCommerce REST API; photos and videos that the
// product media route does not take go to the WordPress media library.
class WooCommerceConnector final : public StoreConnector {
public:
    struct Credentials {
        QString consumerKey;
        QString consumerSecret;
        // A WordPress user and its Application Password: WooCommerce's key authentication
        // reaches only its own routes, so the WordPress media library needs these.
        QString wpUsername;
        QString wpAppPassword;
    };

    WooCommerceConnector(QString siteAddress, Credentials credentials);

    // Takes "consumer_key" and "consumer_secret", required, and "wp_username" and
    // "wp_app_password" when present.
    static std::unique_ptr<WooCommerceConnector> fromStore(const StoreConnection &connection);

    QCoro::Task<bool> testConnection() override;
    QCoro::Task<PublishResult> createProduct(LocalProduct product, QList<LocalMedia> media) override;
    QCoro::Task<PublishResult> updateProduct(LocalProduct product, QList<LocalMedia> media) override;

private:
    struct WpMediaUpload {
        qint64 id = 0;
        std::optional<QString> url;
    };

    // The product object, members in order.
    static QByteArray productBody(const LocalProduct &product, const QJsonArray &images,
                                  const std::optional<QString> &videoUrl);

    std::unique_ptr<HttpClient> restClient() const;
    // The consumer key and secret, then the request's own parameters.
    HttpQuery authQuery(const HttpQuery &extra = {}) const;
    bool hasApplicationPassword() const;
    QByteArray mediaAuthorization() const;

    QCoro::Task<PublishResult> publish(LocalProduct product, QList<LocalMedia> media, bool update);
    QCoro::Task<QJsonArray> uploadImages(QList<LocalMedia> media);
    QCoro::Task<std::optional<QJsonValue>> uploadProductImage(QString filePath);
    QCoro::Task<std::optional<QString>> uploadFirstVideo(QList<LocalMedia> media);
    QCoro::Task<std::optional<WpMediaUpload>> uploadWpMedia(QString filePath, QByteArray contentType);
    void reportMissingPhotos(const QList<LocalMedia> &media, const QJsonArray &images) const;

    QString _root;
    Credentials _credentials;
};

} // namespace qm
