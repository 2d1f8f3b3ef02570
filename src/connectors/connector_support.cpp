/*
 * Shared helpers for the store connectors. JsonWriter streams a JSON request body piece by piece
 * into `_out`, so large media can be Base64-encoded without holding the whole body. Other helpers
 * turn store error bodies and exceptions into messages and publish-failure causes. They also keep
 * a process-wide table of remembered store ids and clear it after refusals, and they check
 * addresses, trim text by visible characters and read JSON members as text.
 */
#include "connectors/connector_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace qm {

// `_empty` is a stack with one flag per open container, true until its first member is written; it
// drives separate(). Example: beginObject, key("a"), value(1), key("b"), value(2), endObject
// writes {"a":1,"b":2}.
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
    // Makes the next separate() write no comma, so the value directly follows the colon.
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
    // Example: the value 5 serialises as "[5]", and mid(1, 1) keeps "5".
    write(text.mid(1, text.size() - 2));
}

JsonWriter &JsonWriter::base64File(const QString &filePath)
{
    separate();
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) throw invalidProduct(QStringLiteral("cannot read media file"));
    write("\"");
    // Whole groups of three bytes, so the pieces join into one Base64 text.
    constexpr qint64 piece = 3 * 64 * 1024;
    while (!file.atEnd()) {
        const QByteArray bytes = file.read(piece);
        // An empty read before the end is reported as an unreadable file, which also ends the
        // loop.
        if (bytes.isEmpty()) throw invalidProduct(QStringLiteral("cannot read media file"));
        write(bytes.toBase64());
    }
    write("\"");
    return *this;
}

// Writes the comma before every member but the first of its container, and writes none at top
// level.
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

// A short write throws, so a body is never silently cut off.
void JsonWriter::write(const QByteArray &bytes)
{
    if (_out.write(bytes) != bytes.size()) throw AppFailure(QStringLiteral("cannot write the request body"));
}

RawBody orderedJson(QByteArray text)
{
    return RawBody{std::move(text), "application/json"};
}

// Tries, in order: a non-blank "message" or "error" string, or the "message" inside such an
// object; then "errors" as a string, an object of field lists ("name too long, empty"), or an
// array; then a "code" string. Returns empty when nothing is found.
QString storeMessage(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) return {};
    const QJsonObject object = document.object();
    for (const char *name : {"message", "error"}) {
        const QJsonValue value = object.value(QLatin1String(name));
        if (value.isString() && !value.toString().trimmed().isEmpty()) return value.toString().trimmed();
        if (value.isObject()) {
            const QString inner = value.toObject().value(QLatin1String("message")).toString().trimmed();
            if (!inner.isEmpty()) return inner;
        }
    }
    const QJsonValue errors = object.value(QLatin1String("errors"));
    if (errors.isString() && !errors.toString().trimmed().isEmpty()) return errors.toString().trimmed();
    QStringList lines;
    if (errors.isObject()) {
        const QJsonObject fields = errors.toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            QStringList texts;
            if (it.value().isArray()) {
                for (const QJsonValue &entry : it.value().toArray()) texts << jsonText(entry);
            } else {
                texts << jsonText(it.value());
            }
            lines << it.key() + QLatin1Char(' ') + texts.join(QStringLiteral(", "));
        }
    } else if (errors.isArray()) {
        for (const QJsonValue &entry : errors.toArray()) {
            const QString text = entry.isObject() ? entry.toObject().value(QLatin1String("message")).toString()
                                                  : jsonText(entry);
            if (!text.isEmpty()) lines << text;
        }
    }
    if (!lines.isEmpty()) return lines.join(QStringLiteral("; "));
    const QJsonValue code = object.value(QLatin1String("code"));
    return code.isString() ? code.toString().trimmed() : QString();
}

// A single table for the whole process. Keys begin with the site and a newline, which is the
// prefix forgetStoreIdsAfterRefusal matches.
QHash<QString, qint64> &rememberedStoreIds()
{
    static QHash<QString, qint64> ids;
    return ids;
}

void forgetStoreIdsAfterRefusal(const QString &site, const PublishFailureCause &cause)
{
    if (cause.kind != PublishFailureCause::Kind::http || !cause.status) return;
    // Only HTTP statuses 400, 404, 409 and 422 drop the site's remembered ids; timeouts and other
    // failures keep them.
    if (*cause.status != 400 && *cause.status != 404 && *cause.status != 409 && *cause.status != 422) return;
    const QString prefix = site + QLatin1Char('\n');
    QHash<QString, qint64> &ids = rememberedStoreIds();
    for (auto it = ids.begin(); it != ids.end();) {
        it = it.key().startsWith(prefix) ? ids.erase(it) : std::next(it);
    }
}

// For an HTTP failure the store's own message comes first, then the failure's message, then
// what(). A null pointer or an unknown exception gives "Unknown error".
QString failureText(const std::exception_ptr &failure)
{
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const HttpFailure &e) {
        const QString fromStore = storeMessage(e.body());
        if (!fromStore.isEmpty()) return fromStore;
        if (!e.message().isEmpty()) return e.message();
        return QString::fromUtf8(e.what());
    } catch (const AppFailure &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

ConnectorFailure invalidProduct(QString message)
{
    return ConnectorFailure(std::move(message), PublishFailureCause{PublishFailureCause::Kind::invalid});
}

PublishFailureCause httpCause(int status, std::optional<std::chrono::milliseconds> retryAfter)
{
    return PublishFailureCause{PublishFailureCause::Kind::http, status, retryAfter};
}

PublishFailureCause failureCause(const std::exception_ptr &failure)
{
    using Kind = PublishFailureCause::Kind;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const HttpFailure &e) {
        switch (e.kind()) {
        case HttpFailure::Kind::connectionTimeout:
        case HttpFailure::Kind::sendTimeout:
        case HttpFailure::Kind::receiveTimeout: return PublishFailureCause{Kind::timeout};
        case HttpFailure::Kind::connectionError:
        case HttpFailure::Kind::tls: return PublishFailureCause{Kind::connection};
        case HttpFailure::Kind::badResponse:
        case HttpFailure::Kind::other:
        case HttpFailure::Kind::cancelled: break;
        }
        // A JSON answer that does not read carries its 2xx status; it is no refusal.
        const std::optional<int> status = e.status();
        // A cancelled request, or one without a status, falls through to Kind::other.
        if (status && (*status < 200 || *status >= 300) && e.kind() != HttpFailure::Kind::cancelled) {
            return httpCause(*status, e.retryAfter());
        }
    } catch (const ConnectorFailure &e) {
        return e.cause();
    } catch (const StoreConnectorError &) {
        return PublishFailureCause{Kind::invalid};
    } catch (...) {
    }
    return PublishFailureCause{Kind::other};
}

// Counts grapheme clusters, not code units: "e" plus a combining accent, then "x", with count 1
// gives the first two code units. The size check returns early because a text of at most `count`
// units has at most `count` clusters.
QString leftCharacters(const QString &text, int count)
{
    if (count <= 0) return {};
    if (text.size() <= count) return text;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = characters.toNextBoundary();
        if (next < 0) return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

QString pathSegment(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl requireWebAddress(const QString &address, const QString &what)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Requires a valid strict parse, a host and an http or https scheme; the scheme check ignores
    // case.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        throw AppFailure(QStringLiteral("%1 is not an http or https address").arg(what));
    }
    return url;
}

// The k-th entry the store returned belongs to the photo at photoIndexes[k]. Addresses the store
// did return are recorded before the count check, so a partial answer still updates those photos
// and then throws.
void keepStoreAddresses(const QJsonArray &held, const QList<qsizetype> &photoIndexes, QList<LocalMedia> &media)
{
    for (qsizetype k = 0; k < photoIndexes.size() && k < held.size(); ++k) {
        const QString src = memberText(held.at(k).toObject().value(QStringLiteral("src")));
        if (!src.isEmpty()) media[photoIndexes.at(k)].remoteUrl = src;
    }
    if (held.size() < photoIndexes.size()) {
        throw AppFailure(QStringLiteral("The store kept %1 of %2 photos").arg(held.size()).arg(photoIndexes.size()));
    }
}

bool sameFile(const QString &a, const QString &b)
{
    // An empty address never matches, not even another empty one; query and fragment are ignored,
    // so signed links to the same path compare equal.
    if (a.isEmpty() || b.isEmpty()) return false;
    const auto plain = [](const QString &text) { return QUrl(text).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment); };
    return plain(a) == plain(b);
}

QString decodeHtml(QString text)
{
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#039;"), QLatin1String("'"));
    return text;
}

std::optional<QString> idText(const QJsonValue &value)
{
    // A missing or null member has no id; any other value, a number included, is turned into text.
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return memberText(value);
}

QString memberText(const QJsonValue &value)
{
    return jsonText(value);
}

bool isImage(const LocalMedia &media)
{
    // Only "photo" and "tryon" media count as images.
    return media.type == QLatin1String("photo") || media.type == QLatin1String("tryon");
}

void requireReadable(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) throw invalidProduct(QStringLiteral("cannot read media file"));
}

// The name goes in as UTF-8 between double quotes, as given.
QByteArray attachmentDisposition(const QString &fileName)
{
    return "attachment; filename=\"" + fileName.toUtf8() + '"';
}

} // namespace qm
