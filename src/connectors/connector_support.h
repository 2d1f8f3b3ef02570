#pragma once

#include "connectors/store_connector.h"
#include "core/api_error.h"
#include "core/http_client.h"
#include "data/records.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <optional>

// Pieces the Shopify and WooCommerce connectors share.
namespace qm {

// Writes JSON text with members in the order they are given (QJsonObject sorts its keys, and
// stores read some bodies in order). Throws AppFailure when the output or a file fails.
class JsonWriter {
public:
    explicit JsonWriter(QIODevice &out) : _out(out) {}

    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();
    JsonWriter &key(const QString &name);
    JsonWriter &value(const QJsonValue &value);
    JsonWriter &member(const QString &name, const QJsonValue &value) { return key(name).value(value); }
    // A string of the file's bytes in standard Base64, read piece by piece.
    JsonWriter &base64File(const QString &filePath);

private:
    void separate();
    void writeScalar(const QJsonValue &value);
    void write(const QByteArray &bytes);

    QIODevice &_out;
    // One entry per open object or array: whether nothing was written into it yet.
    QList<bool> _empty;
    bool _afterKey = false;
};

// A failure a connector words itself and whose cause it knows: a missing file (invalid), a
// refusal the store gave inside an answer (http with a fitting status).
class ConnectorFailure : public AppFailure {
public:
    ConnectorFailure(QString message, PublishFailureCause cause) : AppFailure(std::move(message)), _cause(cause) {}
    const PublishFailureCause &cause() const { return _cause; }

private:
    PublishFailureCause _cause;
};

// A failure that the operator has to fix before anything is sent (a missing file).
ConnectorFailure invalidProduct(QString message);
// The store said no with this status (and pause, for 429 and 503).
PublishFailureCause httpCause(int status, std::optional<std::chrono::milliseconds> retryAfter = std::nullopt);

// Why a publish failed, from what it threw: an HttpFailure by its kind (no connection, silence, an
// error status with the store's Retry-After; a 2xx answer that does not read is "other"), a
// ConnectorFailure by its own cause, a connection that cannot work as saved (StoreConnectorError)
// as invalid, anything else as other.
PublishFailureCause failureCause(const std::exception_ptr &failure);

// Ids a store gave for names (its categories, brands), found once and reused by every publish of
// the process; keys name the site, the kind and the name.
QHash<QString, qint64> &rememberedStoreIds();
// A store that refused a listing (400, 404, 409, 422) may have dropped a category or brand the
// process remembers: the site's ids (keys starting with `site` and a line break) are found anew.
void forgetStoreIdsAfterRefusal(const QString &site, const PublishFailureCause &cause);

// A JSON body given as text, so the members keep their order.
RawBody orderedJson(QByteArray text);

// A failure as a failed publish reports it, for people: the store's own message when its answer
// carries one ("Consumer secret is invalid."), else the failure's plain words. Never a secret.
QString failureText(const std::exception_ptr &failure);
// The message of a store's error answer: "message", "error", "errors" (text, or an object of
// field lists as Shopify gives them), then "code"; empty when the body has none.
QString storeMessage(const QByteArray &body);

// The first `count` characters of a text as a reader counts them: a surrogate pair, an emoji
// sequence or a letter with its accents is never split.
QString leftCharacters(const QString &text, int count);

// A peer's value (a remote id) as one path segment, percent-encoded.
QString pathSegment(const QString &value);

// A peer's address that the program will send to or fetch from: only http and https. Throws
// AppFailure naming what the address was for otherwise.
QUrl requireWebAddress(const QString &address, const QString &what);

// Notes the store's address ("src" of each entry of `held`, in order) on the photos at
// `photoIndexes` of `media`; throws AppFailure when the store kept fewer photos than were sent.
void keepStoreAddresses(const QJsonArray &held, const QList<qsizetype> &photoIndexes, QList<LocalMedia> &media);

// Two addresses of one stored file, whatever version or size query the store appends.
bool sameFile(const QString &a, const QString &b);

// "&amp;", "&lt;", "&gt;", "&quot;" and "&#039;" replaced, "&amp;" first.
QString decodeHtml(QString text);

// An id member as text: strings as they are, whole numbers without a fraction; absent when the
// member is missing or null.
std::optional<QString> idText(const QJsonValue &value);
// A member as text, "" when it is missing or null.
QString memberText(const QJsonValue &value);

// Photos and try-on pictures are the images of a listing.
bool isImage(const LocalMedia &media);

// Fails the publish when a local file exists but cannot be read.
void requireReadable(const QString &filePath);

// "attachment; filename=" and the name in double quotation marks.
QByteArray attachmentDisposition(const QString &fileName);

} // namespace qm
