#pragma once

#include "connectors/store_connector.h"
#include "core/http_client.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace qm {

class JsonWriter;

// Publishes to a Shopify shop through the Admin API: the product and its images over REST,
// videos through GraphQL staged uploads.
class ShopifyConnector final : public StoreConnector {
public:
    ShopifyConnector(QString shopAddress, QString accessToken);

    // Takes "access_token", required.
    static std::unique_ptr<ShopifyConnector> fromStore(const StoreConnection &connection);

    // "https://" and the typed address without its scheme and without any "/".
    static QUrl shopBase(const QString &typedAddress);
    // The shop base + "/admin/api/2024-10".
    static QUrl apiRoot(const QUrl &shopBase);
    // "gid://shopify/Product/" + id, unless the id already is a global id.
    static QString productGlobalId(const QString &productId);

    // For tests only: a local peer speaks plain http, which the shop base never does.
    void overrideShopBaseForTesting(QUrl shopBase) { _base = std::move(shopBase); }

    QCoro::Task<bool> testConnection() override;
    QCoro::Task<PublishResult> createProduct(LocalProduct product, QList<LocalMedia> media) override;
    QCoro::Task<PublishResult> updateProduct(LocalProduct product, QList<LocalMedia> media) override;

private:
    // One entry of the product's "images": a file sent as Base64, or an address already public.
    struct ImagePayload {
        QString filePath;
        QString src;
    };

    std::unique_ptr<HttpClient> restClient() const;
    std::unique_ptr<HttpClient> graphqlClient() const;

    static QList<ImagePayload> buildImagePayloads(const QList<LocalMedia> &media);
    static void writeImages(JsonWriter &json, const QList<ImagePayload> &images);
    static void writeCommonMembers(JsonWriter &json, const LocalProduct &product);

    QCoro::Task<std::optional<QString>> sendCreate(LocalProduct product, QList<ImagePayload> images);
    QCoro::Task<> sendUpdate(LocalProduct product, QList<ImagePayload> images);
    QCoro::Task<> attachVideos(QList<LocalMedia> media, QString productId);
    QCoro::Task<std::optional<QString>> uploadProductVideo(QString filePath, QString productId);
    QCoro::Task<> setVideoUrlMetafield(QString productId, QString address);

    QUrl _base;
    QString _accessToken;
};

} // namespace qm
