#include "core/http_client.h"

#include "core/api_error.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <memory>

namespace qm {
namespace {

using Kind = HttpFailure::Kind;

constexpr int maxRedirects = 5;
constexpr qint64 kDownloadBufferBytes = 512 * 1024;

struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object) object->deleteLater();
    }
};

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isAccepted(int status, const QList<int> &accepted)
{
    return (status >= 200 && status < 300) || accepted.contains(status);
}

int statusOf(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The error's enum name only: Qt's error strings can carry the address, which may hold secrets.
QString errorName(QNetworkReply::NetworkError error)
{
    const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QStringLiteral("NetworkError %1").arg(int(error));
}

QByteArray quotedParameter(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    bytes.replace('"', "%22").replace('\r', "").replace('\n', "");
    return '"' + bytes + '"';
}

// Receives the body of an accepted response as it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Called once, before the first bytes. Returns an error message to stop the exchange.
    virtual std::optional<QString> begin(const QNetworkReply &reply, int status) = 0;
    virtual std::optional<QString> write(const QByteArray &bytes) = 0;
    // False when fewer bytes arrived than the response announced.
    virtual bool complete() const = 0;
};

struct Outcome {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
};

QHttpMultiPart *buildMultipart(const MultipartBody &form)
{
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const MultipartPart &field : form.parts) {
        QHttpPart part;
        QByteArray disposition = "form-data; name=" + quotedParameter(field.name);
        if (!field.fileName.isEmpty()) disposition += "; filename=" + quotedParameter(field.fileName);
        part.setRawHeader("Content-Disposition", disposition);
        if (!field.contentType.isEmpty()) part.setRawHeader("Content-Type", field.contentType);
        if (field.filePath.isEmpty()) {
            part.setBody(field.data);
        } else {
            auto *file = new QFile(field.filePath, multipart.get());
            if (!file->open(QIODevice::ReadOnly)) {
                throw HttpFailure(Kind::other, std::nullopt, {}, QStringLiteral("cannot read a file of the form"));
            }
            // Streamed from disk as the request is sent.
            part.setBodyDevice(file);
        }
        multipart->append(part);
    }
    return multipart.release();
}

QNetworkReply *startReply(QNetworkAccessManager &network, QNetworkRequest request, HttpMethod method,
                          const HttpBody &body)
{
    QByteArray bytes;
    bool hasBytes = false;
    QHttpMultiPart *multipart = nullptr;
    std::unique_ptr<QFile> file;
    if (const auto *json = std::get_if<QJsonDocument>(&body)) {
        bytes = json->toJson(QJsonDocument::Compact);
        hasBytes = true;
        request.setRawHeader("Content-Type", "application/json");
    } else if (const auto *raw = std::get_if<RawBody>(&body)) {
        bytes = raw->data;
        hasBytes = true;
        if (!raw->contentType.isEmpty()) request.setRawHeader("Content-Type", raw->contentType);
    } else if (const auto *form = std::get_if<MultipartBody>(&body)) {
        multipart = buildMultipart(*form);
    } else if (const auto *streamed = std::get_if<FileBody>(&body)) {
        file = std::make_unique<QFile>(streamed->filePath);
        if (!file->open(QIODevice::ReadOnly)) {
            throw HttpFailure(Kind::other, std::nullopt, {}, QStringLiteral("cannot read the file to send"));
        }
        request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
        if (!streamed->contentType.isEmpty()) request.setRawHeader("Content-Type", streamed->contentType);
    }

    QNetworkReply *reply = nullptr;
    switch (method) {
    case HttpMethod::get: reply = network.get(request); break;
    case HttpMethod::head: reply = network.head(request); break;
    case HttpMethod::post:
        if (multipart) reply = network.post(request, multipart);
        else if (file) reply = network.post(request, file.get());
        else reply = network.post(request, bytes);
        break;
    case HttpMethod::put:
        if (multipart) reply = network.put(request, multipart);
        else if (file) reply = network.put(request, file.get());
        else reply = network.put(request, bytes);
        break;
    case HttpMethod::del:
        if (multipart) {
            reply = network.sendCustomRequest(request, "DELETE", multipart);
        } else if (file) {
            reply = network.sendCustomRequest(request, "DELETE", file.get());
        } else if (hasBytes) {
            reply = network.sendCustomRequest(request, "DELETE", bytes);
        } else {
            reply = network.deleteResource(request);
        }
        break;
    }
    if (multipart) multipart->setParent(reply);
    if (file) file.release()->setParent(reply);
    return reply;
}

using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request and its response, without following redirects. Returns the finished reply, or
// throws for a time-out, cancellation or a failure of the transport.
QCoro::Task<ReplyPtr> exchangeOnce(QNetworkAccessManager *network, QNetworkRequest request, HttpMethod method,
                                   const HttpRequest *call, HttpTimeouts timeouts, BodySink *sink)
{
    if (call->cancel && call->cancel->isCancelled()) {
        throw HttpFailure(Kind::cancelled, std::nullopt, {}, QStringLiteral("cancelled"));
    }
    // Followed by perform(): Qt 6.4 loses track of a chain of redirects on one connection.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    ReplyPtr reply(startReply(*network, request, method, call->body));
    // A download is taken in bounded pieces: unbounded, a slow moment lets hundreds of megabytes
    // pile up in the reply, to be copied and written in one go while the window freezes.
    if (sink) reply->setReadBufferSize(kDownloadBufferBytes);
    // Every connection below ends with this exchange.
    QObject scope;
    std::optional<Kind> stopKind;
    QString stopMessage;
    bool sinkStarted = false;

    // Aborting is queued: a stop may come from inside one of the reply's own signals.
    auto stop = [&](Kind kind, const QString &message) {
        if (stopKind) return;
        stopKind = kind;
        stopMessage = message;
        QMetaObject::invokeMethod(reply.get(), &QNetworkReply::abort, Qt::QueuedConnection);
    };

    enum class Phase { connecting, sending, receiving };
    Phase phase = Phase::connecting;
    QTimer connectTimer, sendTimer, receiveTimer;
    for (QTimer *timer : {&connectTimer, &sendTimer, &receiveTimer}) timer->setSingleShot(true);
    connectTimer.setInterval(timeouts.connect);
    sendTimer.setInterval(timeouts.send);
    receiveTimer.setInterval(timeouts.receive);
    QObject::connect(&connectTimer, &QTimer::timeout, &scope,
                     [&] { stop(Kind::connectionTimeout, QStringLiteral("connection timed out")); });
    QObject::connect(&sendTimer, &QTimer::timeout, &scope,
                     [&] { stop(Kind::sendTimeout, QStringLiteral("sending timed out")); });
    QObject::connect(&receiveTimer, &QTimer::timeout, &scope,
                     [&] { stop(Kind::receiveTimeout, QStringLiteral("receiving timed out")); });

    auto connected = [&] {
        if (phase != Phase::connecting) return;
        connectTimer.stop();
        phase = Phase::sending;
        sendTimer.start();
    };
    auto sent = [&] {
        connected();
        if (phase != Phase::sending) return;
        sendTimer.stop();
        phase = Phase::receiving;
        receiveTimer.start();
    };
    auto received = [&] {
        sent();
        receiveTimer.start();
    };

    QNetworkReply *r = reply.get();
    // Qt reports the request as sent once its first bytes are out; a body is sent when all of
    // it is, and until then a stalled upload is a send time-out, not a silent server.
    const bool hasBody = !std::holds_alternative<std::monostate>(call->body);
    QObject::connect(r, &QNetworkReply::encrypted, &scope, connected);
    QObject::connect(r, &QNetworkReply::uploadProgress, &scope, [&](qint64 bytesSent, qint64 bytesTotal) {
        if (bytesSent <= 0) return;
        connected();
        if (phase != Phase::sending) return;
        sendTimer.start();
        if (bytesTotal > 0 && bytesSent >= bytesTotal) sent();
    });
    QObject::connect(r, &QNetworkReply::requestSent, &scope, [&] {
        if (hasBody) connected();
        else sent();
    });
    QObject::connect(r, &QNetworkReply::metaDataChanged, &scope, received);
    QObject::connect(r, &QNetworkReply::downloadProgress, &scope, [&](qint64 bytesReceived, qint64) {
        if (bytesReceived > 0) received();
    });
    QObject::connect(r, &QNetworkReply::readyRead, &scope, [&] {
        received();
        if (!sink || stopKind) return;
        const int status = statusOf(*r);
        // An error body stays in the reply for the failure.
        if (!isAccepted(status, call->acceptedStatuses)) return;
        if (!sinkStarted) {
            sinkStarted = true;
            if (auto error = sink->begin(*r, status)) {
                stop(Kind::other, *error);
                return;
            }
        }
        if (auto error = sink->write(r->readAll())) stop(Kind::other, *error);
    });
    if (call->cancel) {
        QObject::connect(call->cancel.data(), &CancelToken::cancelled, &scope,
                         [&] { stop(Kind::cancelled, QStringLiteral("cancelled")); });
    }

    connectTimer.start();
    if (!r->isFinished()) {
        co_await qCoro(r, &QNetworkReply::finished);
    }
    connectTimer.stop();
    sendTimer.stop();
    receiveTimer.stop();

    const int status = statusOf(*r);
    const std::optional<int> knownStatus = status > 0 ? std::optional<int>(status) : std::nullopt;
    if (stopKind) throw HttpFailure(*stopKind, knownStatus, {}, stopMessage);

    const QNetworkReply::NetworkError error = r->error();
    const bool transportFailed =
        status <= 0 || (error != QNetworkReply::NoError && (error < QNetworkReply::ContentAccessDenied ||
                                                            error == QNetworkReply::ProtocolFailure ||
                                                            error == QNetworkReply::ProtocolUnknownError));
    if (transportFailed) {
        if (error == QNetworkReply::OperationCanceledError) {
            throw HttpFailure(Kind::cancelled, knownStatus, {}, QStringLiteral("cancelled"));
        }
        throw HttpFailure(Kind::connectionError, knownStatus, {}, errorName(error));
    }
    if (sink && isAccepted(status, call->acceptedStatuses)) {
        if (!sinkStarted) {
            if (auto failure = sink->begin(*r, status)) throw HttpFailure(Kind::other, status, {}, *failure);
        }
        if (auto failure = sink->write(r->readAll())) throw HttpFailure(Kind::other, status, {}, *failure);
        // Qt sometimes ends a reply cut short by the peer without an error.
        if (!sink->complete()) throw HttpFailure(Kind::connectionError, status, {}, QStringLiteral("incomplete body"));
    }
    co_return reply;
}

QCoro::Task<Outcome> perform(QNetworkAccessManager *network, QNetworkRequest request, HttpRequest call,
                             HttpTimeouts timeouts, BodySink *sink)
{
    HttpMethod method = call.method;
    for (int redirects = 0;; ++redirects) {
        ReplyPtr reply = co_await exchangeOnce(network, request, method, &call, timeouts, sink);
        const int status = statusOf(*reply);
        const QByteArray location = reply->rawHeader("Location");
        if (isRedirect(status) && !location.isEmpty() && !isAccepted(status, call.acceptedStatuses)) {
            if (redirects == maxRedirects) {
                throw HttpFailure(Kind::other, status, {}, QStringLiteral("too many redirects"));
            }
            const QUrl from = request.url();
            const QUrl to = from.resolved(QUrl::fromEncoded(location));
            const QString scheme = to.scheme().toLower();
            if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
                throw HttpFailure(Kind::other, status, {}, QStringLiteral("redirect to an unsupported scheme"));
            }
            // 303 always, and 301/302 after a POST, continue as a GET without the body.
            if ((status == 303 && method != HttpMethod::head) ||
                ((status == 301 || status == 302) && method == HttpMethod::post)) {
                method = HttpMethod::get;
                call.body = std::monostate{};
                request.setRawHeader("Content-Type", QByteArray());
            }
            // Credentials stay with the origin they were meant for.
            if (to.scheme() != from.scheme() || to.host() != from.host() || to.port() != from.port()) {
                request.setRawHeader("Authorization", QByteArray());
                request.setRawHeader("Cookie", QByteArray());
            }
            request.setUrl(to);
            continue;
        }

        Outcome outcome;
        outcome.status = status;
        outcome.headers = reply->rawHeaderPairs();
        if (!isAccepted(status, call.acceptedStatuses)) {
            QByteArray body = reply->readAll();
            throw HttpFailure(Kind::badResponse, status, std::move(body),
                              QStringLiteral("HTTP status %1").arg(status));
        }
        if (!sink) {
            outcome.body = reply->readAll();
            bool lengthKnown = false;
            const qint64 length = reply->rawHeader("Content-Length").toLongLong(&lengthKnown);
            if (lengthKnown && method != HttpMethod::head && status != 204 && status != 304 &&
                outcome.body.size() != length) {
                throw HttpFailure(Kind::connectionError, status, {}, QStringLiteral("incomplete body"));
            }
        }
        co_return outcome;
    }
}

// Writes a download to its file; appends after the kept bytes when the server sends a range.
class FileSink final : public BodySink {
public:
    FileSink(QString filePath, DownloadOptions options) : _file(std::move(filePath)), _options(std::move(options)) {}

    std::optional<QString> begin(const QNetworkReply &reply, int status) override
    {
        const QByteArray length = reply.rawHeader("Content-Length");
        bool lengthKnown = false;
        const qint64 contentLength = length.toLongLong(&lengthKnown);
        if (status == 206) {
            if (!_options.rangeStart) return QStringLiteral("partial content without a range asked");
            const qint64 start = *_options.rangeStart;
            // "bytes START-END/TOTAL"
            const QByteArray range = reply.rawHeader("Content-Range").trimmed();
            const qsizetype dash = range.indexOf('-');
            const qsizetype slash = range.indexOf('/');
            if (!range.startsWith("bytes ") || dash < 0 || range.mid(6, dash - 6).trimmed().toLongLong() != start) {
                return QStringLiteral("partial content does not start where asked");
            }
            if (!_file.open(QIODevice::ReadWrite) || _file.size() < start || !_file.resize(start) ||
                !_file.seek(start)) {
                return QStringLiteral("cannot continue the download file");
            }
            bool totalKnown = false;
            const qint64 total = slash < 0 ? -1 : range.mid(slash + 1).toLongLong(&totalKnown);
            _expected = totalKnown ? total : (lengthKnown ? start + contentLength : -1);
            _resumed = true;
        } else {
            if (!_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                return QStringLiteral("cannot write the download file");
            }
            _expected = lengthKnown ? contentLength : -1;
        }
        return std::nullopt;
    }

    std::optional<QString> write(const QByteArray &bytes) override
    {
        if (bytes.isEmpty()) return std::nullopt;
        if (_file.write(bytes) != bytes.size()) return QStringLiteral("cannot write the download file");
        if (_options.progress) _options.progress(_file.pos(), _expected);
        return std::nullopt;
    }

    bool complete() const override { return _expected < 0 || _file.pos() == _expected; }

    qint64 finish()
    {
        _file.close();
        return _file.size();
    }
    bool resumed() const { return _resumed; }

private:
    QFile _file;
    DownloadOptions _options;
    qint64 _expected = -1;
    bool _resumed = false;
};

} // namespace

MultipartPart MultipartPart::text(QString name, const QString &value)
{
    MultipartPart part;
    part.name = std::move(name);
    part.data = value.toUtf8();
    return part;
}

MultipartPart MultipartPart::bytes(QString name, QString fileName, QByteArray data, QByteArray contentType)
{
    MultipartPart part;
    part.name = std::move(name);
    part.fileName = std::move(fileName);
    part.data = std::move(data);
    part.contentType = std::move(contentType);
    return part;
}

MultipartPart MultipartPart::file(QString name, QString filePath, QByteArray contentType)
{
    MultipartPart part;
    part.name = std::move(name);
    part.fileName = QFileInfo(filePath).fileName();
    part.filePath = std::move(filePath);
    part.contentType = std::move(contentType);
    return part;
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return {};
}

bool HttpResponse::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (sameName(entry.first, name)) return true;
    }
    return false;
}

QJsonDocument HttpResponse::json() const
{
    if (body.trimmed().isEmpty()) return {};
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw HttpFailure(HttpFailure::Kind::badResponse, status, body, QStringLiteral("response is not JSON"));
    }
    return document;
}

HttpClient::HttpClient(QUrl baseUrl, QObject *parent)
    : QObject(parent), _network(new QNetworkAccessManager(this)), _baseUrl(std::move(baseUrl))
{
    _network->setAutoDeleteReplies(false);
}

HttpClient::~HttpClient() = default;

void HttpClient::setDefaultHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &entry : _defaultHeaders) {
        if (sameName(entry.first, name)) {
            entry.second = value;
            return;
        }
    }
    _defaultHeaders.append({name, value});
}

void HttpClient::removeDefaultHeader(const QByteArray &name)
{
    _defaultHeaders.removeIf([&](const auto &entry) { return sameName(entry.first, name); });
}

QUrl HttpClient::resolve(const QString &path, const HttpQuery &query) const
{
    QUrl url;
    const QUrl given(path);
    if (!given.isRelative() || _baseUrl.isEmpty()) {
        url = given;
    } else {
        QString base = _baseUrl.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::FullyEncoded);
        while (base.endsWith(QLatin1Char('/'))) base.chop(1);
        QString tail = path;
        while (tail.startsWith(QLatin1Char('/'))) tail.remove(0, 1);
        url = QUrl(tail.isEmpty() ? base : base + QLatin1Char('/') + tail);
    }
    if (!query.isEmpty()) {
        // Encoded by hand: QUrlQuery leaves "+" as is, which servers read as a space.
        QByteArray encoded;
        for (const auto &[key, value] : query) {
            if (!encoded.isEmpty()) encoded += '&';
            encoded += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    }
    return url;
}

namespace {

QNetworkRequest buildRequest(const QUrl &url, const HttpHeaders &defaults, const HttpHeaders &own)
{
    QNetworkRequest request(url);
    // Qt 6.4 offers brotli and then crashes decoding it across redirects; identity also keeps
    // byte ranges meaningful. Qt decompresses only when it chose this header itself.
    request.setRawHeader("Accept-Encoding", "identity");
    for (const auto &[name, value] : defaults) request.setRawHeader(name, value);
    for (const auto &[name, value] : own) request.setRawHeader(name, value);
    return request;
}

} // namespace

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    QNetworkRequest networkRequest = buildRequest(resolve(request.path, request.query), _defaultHeaders, request.headers);
    const HttpTimeouts timeouts = request.timeouts.value_or(_timeouts);
    Outcome outcome = co_await perform(_network, std::move(networkRequest), std::move(request), timeouts, nullptr);
    HttpResponse response;
    response.status = outcome.status;
    response.headers = std::move(outcome.headers);
    response.body = std::move(outcome.body);
    co_return response;
}

QCoro::Task<DownloadResult> HttpClient::download(HttpRequest request, QString filePath, DownloadOptions options)
{
    QNetworkRequest networkRequest = buildRequest(resolve(request.path, request.query), _defaultHeaders, request.headers);
    if (options.rangeStart) {
        networkRequest.setRawHeader("Range", "bytes=" + QByteArray::number(*options.rangeStart) + '-');
    }
    const HttpTimeouts timeouts = request.timeouts.value_or(_timeouts);
    FileSink sink(std::move(filePath), std::move(options));
    Outcome outcome = co_await perform(_network, std::move(networkRequest), std::move(request), timeouts, &sink);
    DownloadResult result;
    result.status = outcome.status;
    result.headers = std::move(outcome.headers);
    result.resumed = sink.resumed();
    result.fileSize = sink.finish();
    co_return result;
}

} // namespace qm
