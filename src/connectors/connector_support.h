#pragma once

#include "core/http_client.h"
#include "data/records.h"

#include <QByteArray>
#include <QIODevice>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

// Pieces the Shopify and WooCommerce connectors share.
namespace qm {

// Stands for "no time-out" where a store request may take as long as it takes.
inline constexpr std::chrono::milliseconds kNoTimeout = std::chrono::hours(24);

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

// A JSON body given as text, so the members keep their order.
RawBody orderedJson(QByteArray text);

// The text form of a failure, as a failed publish reports it.
QString failureText(const std::exception_ptr &failure);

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
