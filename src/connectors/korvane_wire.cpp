/*
 * Builds the marketplace's request paths and JSON bodies by hand, so members keep the order they
 * are given, and reads its answers into optional JSON values. Values come out already encoded:
 * jsonObject and jsonArray paste them in verbatim, and jsonBody wraps an object as an
 * application/json body. The readers give nullopt or an empty list, not an exception, for text
 * that is not JSON or does not have the expected shape.
 */
#include "connectors/korvane_wire.h"

#include "connectors/connector_support.h"
#include "connectors/korvane_connector.h"

#include <QJsonArray>

namespace qm::korvane {

QString rest(const char *tail)
{
    return QLatin1String(KorvaneConnector::kRestRoot) + QLatin1String(tail);
}

QByteArray jsonString(const QString &text)
{
    // Qt escapes text only inside a document, so the text is wrapped in a one-element array and
    // the brackets are cut off: ab gives ["ab"], which becomes "ab" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray jsonInteger(qint64 value)
{
    return QByteArray::number(value);
}

QByteArray jsonObject(const Members &members)
{
    QByteArray out = "{";
    for (const auto &[name, value] : members) {
        // Anything past the opening brace means a member was already written, so every member but
        // the first gets a comma before it.
        if (out.size() > 1) out += ',';
        out += jsonString(name) + ':' + value;
    }
    return out + '}';
}

QByteArray jsonArray(const QList<QByteArray> &values)
{
    QByteArray out = "[";
    for (const QByteArray &value : values) {
        if (out.size() > 1) out += ',';
        out += value;
    }
    return out + ']';
}

RawBody jsonBody(const Members &members)
{
    return RawBody{jsonObject(members), QByteArrayLiteral("application/json")};
}

std::optional<QJsonDocument> parseJson(const QByteArray &body)
{
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    return document;
}

std::optional<QJsonObject> jsonObjectOf(const QByteArray &body)
{
    const auto document = parseJson(body);
    if (!document || !document->isObject()) return std::nullopt;
    return document->object();
}

std::optional<QString> firstText(const QJsonObject &object, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (auto text = idText(object.value(QLatin1String(name)))) return text;
    }
    return std::nullopt;
}

std::optional<qint64> positiveId(const QJsonValue &value)
{
    const auto text = idText(value);
    if (!text) return std::nullopt;
    bool ok = false;
    const qint64 id = text->toLongLong(&ok);
    // Text that is not a whole integer, such as 12a, or an id of 0 or below, such as -3, gives
    // none; 42 gives 42.
    if (!ok || id <= 0) return std::nullopt;
    return id;
}

QList<QJsonObject> objectsOf(const QByteArray &body)
{
    QList<QJsonObject> objects;
    const auto document = parseJson(body);
    if (!document || !document->isArray()) return objects;
    for (const QJsonValue &element : document->array()) {
        if (element.isObject()) objects.append(element.toObject());
    }
    return objects;
}

} // namespace qm::korvane
