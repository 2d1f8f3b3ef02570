#pragma once

#include "core/http_client.h"
#include "data/records.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace qm {

class TicketQueue;
class TicketTurn;

// A store connection that cannot be turned into a connector: credentials that do not read, a
// required key missing.
class StoreConnectorError : public std::runtime_error {
public:
    explicit StoreConnectorError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// Connect within 30 s; then a store that neither takes nor sends a byte for 5 minutes has
// stopped answering (an upload that keeps moving is not silence).
HttpTimeouts storeTimeouts();

// Why a create or update failed, so that the queue can tell a failure that may pass from a refusal.
struct PublishFailureCause {
    enum class Kind {
        connection,  // no connection, refused, dropped mid-exchange
        timeout,     // the store stopped answering
        http,        // the store answered with an error status
        invalid,     // the product or its media cannot be sent as they are (a missing file)
        other,       // an answer the connector could not read
    };
    Kind kind = Kind::other;
    // The status of an http failure.
    std::optional<int> status;
    // The store's Retry-After of a 429 or 503.
    std::optional<std::chrono::milliseconds> retryAfter;

    friend bool operator==(const PublishFailureCause &, const PublishFailureCause &) = default;
};

// What a store made of one create or update.
struct PublishResult {
    bool success = false;
    // The listing's id in the store; absent when the store gave none.
    std::optional<QString> remoteId;
    // On failure: a result code or the connector's failure text.
    std::optional<QString> error;
    // The media as handed over, with remoteUrl set to the store's address of each file it holds;
    // also after a failure, for what did reach the store.
    std::optional<QList<LocalMedia>> media;
    // On failure, when the connector can tell.
    std::optional<PublishFailureCause> cause;

    static PublishResult ok(std::optional<QString> remoteId = std::nullopt,
                            std::optional<QList<LocalMedia>> media = std::nullopt)
    {
        return PublishResult{true, std::move(remoteId), std::nullopt, std::move(media), std::nullopt};
    }
    static PublishResult failure(QString error, std::optional<QList<LocalMedia>> media = std::nullopt)
    {
        return PublishResult{false, std::nullopt, std::move(error), std::move(media), std::nullopt};
    }
    static PublishResult failure(QString error, PublishFailureCause cause,
                                 std::optional<QList<LocalMedia>> media = std::nullopt)
    {
        return PublishResult{false, std::nullopt, std::move(error), std::move(media), cause};
    }
};

// One store kind's way of listing products. Made from a saved connection for one operation and
// dropped afterwards. createProduct and updateProduct report store failures in their result and
// never throw.
class StoreConnector {
public:
    virtual ~StoreConnector() = default;

    // True when the store accepts the saved credentials, false when it refuses them. Throws
    // StoreConnectorError with a reason the operator can act on when the connection cannot work
    // as given (a plain-http address where the store needs https, a WordPress application
    // password the site refuses).
    virtual QCoro::Task<bool> testConnection() = 0;
    // After testConnection: the site address the store really answers at when the saved one is
    // redirected there (http to https, bare domain to www), to be stored instead; publishing never
    // meets the redirect then.
    virtual std::optional<QString> movedAddress() const { return std::nullopt; }
    // Media in gallery order.
    virtual QCoro::Task<PublishResult> createProduct(LocalProduct product, QList<LocalMedia> media) = 0;
    // product.remoteId names the listing; an empty one creates the listing instead.
    virtual QCoro::Task<PublishResult> updateProduct(LocalProduct product, QList<LocalMedia> media) = 0;
    // The id of the store's listing that carries the product's SKU, if the store has one. Asked
    // before creating again when an earlier create's answer was lost (the store may have made the
    // listing); none for an empty SKU. Throws HttpFailure when the store cannot be asked (no
    // connection, silence, an error status); a connection that cannot work as saved (a refused
    // login, a plain-http WooCommerce address) throws its own failure. failureCause() of
    // connectors/connector_support.h tells them apart.
    virtual QCoro::Task<std::optional<QString>> findListingId(LocalProduct product);

    // Called as soon as the store has answered a create with the listing's id, before the steps
    // that may still fail (a video, a check of the photos); the caller records the id so that a
    // retry updates this listing instead of making a second one.
    using CreatedFunction = std::function<QCoro::Task<>(QString remoteId)>;
    void setOnCreated(CreatedFunction created) { _created = std::move(created); }

    // Called just before the request that makes a listing goes out; the caller notes it so that,
    // should the answer never come, the next try first asks the store whether the listing exists.
    using CreatingFunction = std::function<QCoro::Task<>()>;
    void setOnCreating(CreatingFunction creating) { _creating = std::move(creating); }

    // Uploads to the store (and its file storage) wait for a turn of this queue, shared by the
    // connectors of one store, so that only so many run at once; the other requests do not wait.
    void setUploadTurns(std::shared_ptr<TicketQueue> turns) { _uploadTurns = std::move(turns); }

    // Called as each medium reaches the store, with its remoteUrl set to the store's address (or
    // id) of it, before the next step; the caller records it so that no retry sends it again.
    using UploadedFunction = std::function<QCoro::Task<>(LocalMedia medium)>;
    void setOnUploaded(UploadedFunction uploaded) { _uploaded = std::move(uploaded); }

    // Limits of every request to the store; a store that says nothing for this long fails.
    void setTimeouts(HttpTimeouts timeouts) { _timeouts = timeouts; }
    const HttpTimeouts &timeouts() const { return _timeouts; }

    using LogFunction = std::function<void(const QString &message, bool error)>;
    // Where the connector reports what the operator should know beyond the result (for example
    // media that did not reach the store). Messages never carry secrets.
    void setLog(LogFunction log) { _log = std::move(log); }

protected:
    void log(const QString &message, bool error = false) const
    {
        if (_log) _log(message, error);
    }
    QCoro::Task<> reportCreating();
    QCoro::Task<> reportCreated(QString remoteId);
    // The upload's turn, held until the returned value goes (none when uploads are not limited).
    QCoro::Task<std::shared_ptr<TicketTurn>> uploadTurn();
    QCoro::Task<> reportUploaded(LocalMedia medium);
    // True when someone notes each upload: a retry then reuses what reached the store, so a
    // failed publish leaves its uploads there instead of taking them down.
    bool journalsUploads() const { return bool(_uploaded); }

private:
    LogFunction _log;
    CreatingFunction _creating;
    CreatedFunction _created;
    std::shared_ptr<TicketQueue> _uploadTurns;
    UploadedFunction _uploaded;
    HttpTimeouts _timeouts = storeTimeouts();
};

// The credentials object of a connection with its secrets opened; throws StoreConnectorError
// when the text is not a JSON object or a secret cannot be opened. Sealed secrets need the
// installation's key: await prepareStoreCredentials first.
QJsonObject readStoreCredentials(const QString &credentialsJson);
// Loads the installation's key when the text holds sealed secrets.
QCoro::Task<> prepareStoreCredentials(QString credentialsJson);
// The text to store for a credentials object: its secrets sealed with the installation's key.
QCoro::Task<QString> sealStoreCredentials(QJsonObject plain);

// A required text value of the credentials; throws StoreConnectorError when missing or not text.
QString requiredCredential(const QJsonObject &credentials, const QString &key);
// A text value, or empty text when missing or not text.
QString optionalCredential(const QJsonObject &credentials, const QString &key);

// The connector for the connection's platform.
std::unique_ptr<StoreConnector> buildConnector(const StoreConnection &connection);
using ConnectorFactory = std::function<std::unique_ptr<StoreConnector>(const StoreConnection &)>;

} // namespace qm
