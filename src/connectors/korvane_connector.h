#pragma once

#include "connectors/store_connector.h"
#include "core/http_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace qm {

// The Korvane marketplace: a WordPress site with a cookie login, its own REST
// namespace "/wp-json/korvane/v1" and pre-signed S3 uploads. Beyond the store contract it offers
// the catalogue and SKU operations of the workstation. Requests go one after another; media are
// streamed from their files, never read whole into memory.
class KorvaneConnector final : public StoreConnector {
public:
    // The REST namespace of the marketplace under the site address.
    static constexpr const char *kRestRoot = "/wp-json/korvane/v1";

    // An empty or absent token makes the first operation that needs one log in.
    KorvaneConnector(QString baseUrl, QString username, QString password, std::optional<QString> token = std::nullopt);

    // Base address: the connection's baseUrl, or the marketplace's default site URL when empty.
    // Throws StoreConnectorError when the credentials text cannot be read.
    static std::unique_ptr<KorvaneConnector> fromStore(const StoreConnection &connection);

    const QString &baseUrl() const { return _baseUrl; }
    const QString &username() const { return _username; }
    // The login token of this object (kept only here, never written back to the connection).
    const std::optional<QString> &token() const { return _token; }

    // The login token made from a cookie text: standard Base64 of its UTF-8 bytes.
    static QString tokenFromCookie(const QString &cookie);
    // A name as the marketplace's WordPress sends it, its HTML entities decoded.
    static QString decodeHtml(QString text);

    // Logs in and returns the token; throws AppFailure with a code, or HttpFailure.
    QCoro::Task<QString> login(QString username, QString password);
    // The kept token, or a new one from login().
    QCoro::Task<QString> ensureToken();

    // Never throws.
    QCoro::Task<bool> testConnection() override;

    // Catalogue of the marketplace; failures go to the caller.
    QCoro::Task<QList<QJsonObject>> fetchCategories();
    QCoro::Task<QList<QJsonObject>> fetchBrands();
    QCoro::Task<QStringList> fetchColorNames();
    QCoro::Task<QStringList> fetchSizeNames();

    // The created brand object, or none for an empty name or an answer that is not an object.
    QCoro::Task<std::optional<QJsonObject>> createBrand(QString name);
    // The marketplace id of a brand, created when missing; none when neither works.
    QCoro::Task<std::optional<qint64>> resolveBrandId(QString name);
    // The id of the category named like the text's last level or the whole text; never creates.
    QCoro::Task<std::optional<qint64>> resolveCategoryId(QString category);

    // The marketplace product with that SKU, or none; never throws.
    QCoro::Task<std::optional<QJsonObject>> fetchProductBySku(QString sku);
    // The marketplace's product with the SKU (by-sku); throws HttpFailure when it cannot tell.
    QCoro::Task<std::optional<QString>> findListingId(LocalProduct product) override;
    // base + "-" + n for the first n in 1..9999 that is free on the marketplace.
    QCoro::Task<QString> nextAvailableSkuRemote(QString base);

    // Never throw: failures come back in the result.
    QCoro::Task<PublishResult> createProduct(LocalProduct product, QList<LocalMedia> media) override;
    QCoro::Task<PublishResult> updateProduct(LocalProduct product, QList<LocalMedia> media) override;

    // The text a failure leaves in a PublishResult.
    static QString errorText(std::exception_ptr failure);

private:
    QCoro::Task<HttpResponse> _send(HttpRequest request);
    // The by-sku answer whatever its status below 500.
    QCoro::Task<HttpResponse> _askBySku(QString sku);
    HttpHeaders _authHeaders() const;
    // Uploads each medium without a remote address, noting the address in place and reporting it
    // as soon as the storage holds it; throws for a missing file or a failed upload.
    QCoro::Task<> _prepareMedia(QList<LocalMedia> *media);
    struct Presigned {
        QString uploadUrl;
        QString fileUrl;
    };
    QCoro::Task<Presigned> _presign(QString fileName, QByteArray contentType);
    QCoro::Task<QString> _uploadToS3(QString filePath, QString fileName, QByteArray contentType);
    QCoro::Task<QByteArray> _buildProductBody(LocalProduct product, QList<LocalMedia> prepared);
    QCoro::Task<PublishResult> _publish(HttpMethod method, QString path, LocalProduct product,
                                        QList<LocalMedia> media);

    QString _baseUrl;
    QString _username;
    QString _password;
    std::optional<QString> _token;
};

} // namespace qm
