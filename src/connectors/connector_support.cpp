#include "connectors/connector_support.h"

#include "core/api_error.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm {

JsonWriter &JsonWriter::beginObject()
{
    separate();
    write("{");
    _empty.append(true);
    return *this;
}

JsonWriter &JsonWriter::endObject()
{
    _empty.removeLast();
    write("}");
    return *this;
}

JsonWriter &JsonWriter::beginArray()
{
    separate();
    write("[");
    _empty.append(true);
    return *this;
}

JsonWriter &JsonWriter::endArray()
{
    _empty.removeLast();
    write("]");
    return *this;
}

JsonWriter &JsonWriter::key(const QString &name)
{
    separate();
    writeScalar(QJsonValue(name));
    write(":");
    _afterKey = true;
    return *this;
}

JsonWriter &JsonWriter::value(const QJsonValue &value)
{
    separate();
    writeScalar(value);
    return *this;
}

void JsonWriter::writeScalar(const QJsonValue &value)
{
    // Qt's own writer does the escaping and number forms; only the enclosing brackets go.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    write(text.mid(1, text.size() - 2));
}

JsonWriter &JsonWriter::base64File(const QString &filePath)
{
    separate();
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) throw AppFailure(QStringLiteral("cannot read media file"));
    write("\"");
    // Whole groups of three bytes, so the pieces join into one Base64 text.
    constexpr qint64 piece = 3 * 64 * 1024;
    while (!file.atEnd()) {
        const QByteArray bytes = file.read(piece);
        if (bytes.isEmpty()) throw AppFailure(QStringLiteral("cannot read media file"));
        write(bytes.toBase64());
    }
    write("\"");
    return *this;
}

void JsonWriter::separate()
{
    if (_afterKey) {
        _afterKey = false;
        return;
    }
    if (_empty.isEmpty()) return;
    if (!_empty.last()) write(",");
    _empty.last() = false;
}

void JsonWriter::write(const QByteArray &bytes)
{
    if (_out.write(bytes) != bytes.size()) throw AppFailure(QStringLiteral("cannot write the request body"));
}

RawBody orderedJson(QByteArray text)
{
    return RawBody{std::move(text), "application/json"};
}

QString failureText(const std::exception_ptr &failure)
{
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

std::optional<QString> idText(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return memberText(value);
}

QString memberText(const QJsonValue &value)
{
    return jsonText(value);
}

bool isImage(const LocalMedia &media)
{
    return media.type == QLatin1String("photo") || media.type == QLatin1String("tryon");
}

void requireReadable(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) throw AppFailure(QStringLiteral("cannot read media file"));
}

QByteArray attachmentDisposition(const QString &fileName)
{
    return "attachment; filename=\"" + fileName.toUtf8() + '"';
}

} // namespace qm
