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
    // GraphQL productVariants(query: "sku:..."): the product of the variant with exactly this SKU.
    QCoro::Task<std::optional<QString>> findListingId(LocalProduct product) override;

private:
    // An image the listing holds.
    struct HeldImage {
        qint64 id = 0;
        QString src;
    };
    // One entry of the product's "images": an image the listing holds, a file sent as Base64, or
    // an address already public; `index` is the photo's place in the media list.
    struct ImagePayload {
        qsizetype index = -1;
        qint64 id = 0;
        QString filePath;
        QString src;
    };

    std::unique_ptr<HttpClient> restClient() const;

    // Throws AppFailure for a photo that can be neither reused, read nor fetched.
    static QList<ImagePayload> buildImagePayloads(const QList<LocalMedia> &media, const QList<HeldImage> &held);
    static void writeImages(JsonWriter &json, const QList<ImagePayload> &images);
    static void writeCommonMembers(JsonWriter &json, const LocalProduct &product);
    // Notes the store's address of each photo; throws when the listing holds fewer than were sent.
    static void keepImageAddresses(const QJsonObject &listing, const QList<ImagePayload> &images,
                                   QList<LocalMedia> &media);

    // Reports each photo that went up inside the product request, with the store's address.
    QCoro::Task<> reportSentImages(QList<ImagePayload> images, QList<LocalMedia> media);
    // The upload's turn when the product request carries photo files, else none.
    QCoro::Task<std::shared_ptr<TicketTurn>> filesTurn(QList<ImagePayload> images);
    QCoro::Task<QJsonObject> sendCreate(LocalProduct product, QList<ImagePayload> images);
    QCoro::Task<QJsonObject> sendUpdate(LocalProduct product, QList<ImagePayload> images);
    // None when the listing is gone.
    QCoro::Task<std::optional<QList<HeldImage>>> readImages(QString productId);
    // The first video goes up unless the listing already names it; its address lands in `media`.
    QCoro::Task<> attachVideo(QList<LocalMedia> *media, QString productId, bool update);
    QCoro::Task<QString> videoAddress(QString productId);
    QCoro::Task<QString> uploadProductVideo(QString filePath, QString productId);
    QCoro::Task<> setVideoUrlMetafield(QString productId, QString address);

    QUrl _base;
    QString _accessToken;
};

} // namespace qm
