#include "core/http_client.h"

#include "core/http_failure.h"
#include "core/http_file_sink.h"
#include "core/http_redirect.h"
#include "core/http_request_body.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#if QT_CONFIG(ssl)
#include <QSslError>
#endif

#include <QCoro/QCoroSignal>

#include <memory>

namespace qm {
namespace {

using Kind = HttpFailure::Kind;
using Cause = HttpFailure::Cause;
using Context = HttpFailure::Context;

constexpr int maxRedirects = 5;
constexpr qint64 kReadBufferBytes = 512 * 1024;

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

struct Outcome {
    int status = 0;
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
};

// The body device becomes the reply's child; POST and PUT always have one.
QNetworkReply *startReply(QNetworkAccessManager &network, QNetworkRequest request, HttpMethod method,
                          const PreparedBody &body)
{
    QIODevice *device = body.device;
    if (device) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
        if (!body.contentType.isEmpty()) request.setRawHeader("Content-Type", body.contentType);
    }
    QNetworkReply *reply = nullptr;
    switch (method) {
    case HttpMethod::get: reply = network.get(request); break;
    case HttpMethod::head: reply = network.head(request); break;
    case HttpMethod::post: reply = network.post(request, device); break;
    case HttpMethod::put: reply = network.put(request, device); break;
    case HttpMethod::del:
        reply = device ? network.sendCustomRequest(request, "DELETE", device) : network.deleteResource(request);
        break;
    }
    if (device) device->setParent(reply);
    return reply;
}

using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

struct Exchanged {
    ReplyPtr reply;
    // The answer's body unless a sink took it.
    QByteArray body;
};

// Why an exchange was stopped before Qt finished it.
struct Stop {
    Kind kind = Kind::other;
    Cause cause = Cause::unspecified;
    Context context;
    // Set for the download file's own failures, which are worded where they happen.
    QString message;

    HttpFailure failure(std::optional<int> status) const
    {
        if (!message.isEmpty()) return HttpFailure(kind, status, {}, message);
        return HttpFailure(kind, cause, status, {}, context);
    }
};

HttpFailure transportFailure(QNetworkReply::NetworkError error, bool certificateRejected, std::optional<int> status,
                             const QUrl &address)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return HttpFailure(Kind::connectionError, Cause::refused, status, {}, {address});
    case QNetworkReply::HostNotFoundError:
        return HttpFailure(Kind::connectionError, Cause::hostNotFound, status, {}, {address});
    // ContentReSendError: the body refused to be sent again after the connection closed.
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
        return HttpFailure(Kind::connectionError, Cause::closed, status, {}, {address});
    case QNetworkReply::SslHandshakeFailedError:
        return HttpFailure(Kind::tls, certificateRejected ? Cause::untrustedCertificate : Cause::handshake, status, {},
                           {address});
    case QNetworkReply::OperationCanceledError:
        return HttpFailure(Kind::cancelled, Cause::unspecified, status, {}, {address});
    default:
        break;
    }
    Context context{address};
    context.detail = errorName(error);
    return HttpFailure(Kind::connectionError, Cause::unspecified, status, {}, context);
}

// One request and its response, without following redirects. Returns the finished reply, or
// throws for a time-out, cancellation, an answer too large or a failure of the transport.
QCoro::Task<Exchanged> exchangeOnce(QNetworkAccessManager *network, QNetworkRequest request, HttpMethod method,
                                   const HttpRequest *call, HttpTimeouts timeouts, BodySink *sink)
{
    const QUrl address = request.url();
    if (call->cancel && call->cancel->isCancelled()) {
        throw HttpFailure(Kind::cancelled, Cause::unspecified, std::nullopt, {}, {address});
    }
    // Followed by perform(): Qt 6.4 loses track of a chain of redirects on one connection.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // POST and PUT always go with a device, empty or not, so that Qt cannot send them twice.
    const bool withBody = method == HttpMethod::post || method == HttpMethod::put ||
                          (method == HttpMethod::del && !std::holds_alternative<std::monostate>(call->body));
    const PreparedBody body = withBody ? prepareRequestBody(call->body) : PreparedBody{};
    ReplyPtr reply(startReply(*network, request, method, body));
    QNetworkReply *r = reply.get();
    if (body.device) body.device->setAnswered([r] { return statusOf(*r) > 0; });
    // Every connection below ends with this exchange.
    QObject scope;
    std::optional<Stop> stopped;
    bool sinkStarted = false;
    bool certificateRejected = false;

    // Aborting is queued: a stop may come from inside one of the reply's own signals.
    auto stop = [&](Stop why) {
        if (stopped) return;
        stopped = std::move(why);
        QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto stopAfter = [&](Kind kind, std::chrono::milliseconds limit) {
        Context context{address};
        context.timeout = limit;
        stop(Stop{kind, Cause::unspecified, context, {}});
    };
    auto stopTooLarge = [&] {
        Context context{address};
        context.limitBytes = call->maxResponseBytes;
        stop(Stop{Kind::other, Cause::answerTooLarge, context, {}});
    };

    enum class Phase { connecting, sending, receiving };
    Phase phase = Phase::connecting;
    QTimer connectTimer, sendTimer, receiveTimer;
    for (QTimer *timer : {&connectTimer, &sendTimer, &receiveTimer}) timer->setSingleShot(true);
    connectTimer.setInterval(timeouts.connect);
    sendTimer.setInterval(timeouts.send);
    receiveTimer.setInterval(timeouts.receive);
    QObject::connect(&connectTimer, &QTimer::timeout, &scope,
                     [&] { stopAfter(Kind::connectionTimeout, timeouts.connect); });
    QObject::connect(&sendTimer, &QTimer::timeout, &scope, [&] { stopAfter(Kind::sendTimeout, timeouts.send); });
    QObject::connect(&receiveTimer, &QTimer::timeout, &scope,
                     [&] { stopAfter(Kind::receiveTimeout, timeouts.receive); });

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

    // Every answer is held in memory except the accepted body of a download. It is taken out of
    // the reply as it comes, and the reply holds a bounded piece at a time: unbounded, Qt goes on
    // filling it at network speed while an abort is on its way, and a slow moment lets hundreds
    // of megabytes of a download pile up, to be copied and written in one go while the window
    // freezes.
    const bool capped = call->maxResponseBytes >= 0;
    auto keptInMemory = [&] { return !sink || !isAccepted(statusOf(*r), call->acceptedStatuses); };
    QByteArray kept;
    r->setReadBufferSize(kReadBufferBytes);

    // Qt reports the request as sent once its first bytes are out; a body is sent when all of
    // it is, and until then a stalled upload is a send time-out, not a silent server.
    const bool hasBody = body.device && body.device->size() > 0;
    QObject::connect(r, &QNetworkReply::encrypted, &scope, connected);
#if QT_CONFIG(ssl)
    QObject::connect(r, &QNetworkReply::sslErrors, &scope,
                     [&](const QList<QSslError> &errors) { certificateRejected = !errors.isEmpty(); });
#endif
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
    QObject::connect(r, &QNetworkReply::metaDataChanged, &scope, [&] {
        received();
        // An announced length past the limit stops the transfer before its first byte.
        if (!capped || method == HttpMethod::head || !keptInMemory()) return;
        bool known = false;
        const qint64 length = r->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > call->maxResponseBytes) stopTooLarge();
    });
    QObject::connect(r, &QNetworkReply::downloadProgress, &scope, [&](qint64 bytesReceived, qint64) {
        if (bytesReceived > 0) received();
    });
    QObject::connect(r, &QNetworkReply::readyRead, &scope, [&] {
        received();
        if (stopped) return;
        if (keptInMemory()) {
            kept += r->readAll();
            if (capped && kept.size() > call->maxResponseBytes) stopTooLarge();
            return;
        }
        const int status = statusOf(*r);
        if (!sinkStarted) {
            sinkStarted = true;
            if (auto error = sink->begin(*r, status)) {
                stop(Stop{Kind::other, Cause::unspecified, {address}, *error});
                return;
            }
        }
        if (auto error = sink->write(r->readAll())) stop(Stop{Kind::other, Cause::unspecified, {address}, *error});
    });
    if (call->cancel) {
        QObject::connect(call->cancel.data(), &CancelToken::cancelled, &scope,
                         [&] { stop(Stop{Kind::cancelled, Cause::unspecified, {address}, {}}); });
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
    if (stopped) throw stopped->failure(knownStatus);

    const QNetworkReply::NetworkError error = r->error();
    const bool transportFailed =
        status <= 0 || (error != QNetworkReply::NoError && (error < QNetworkReply::ContentAccessDenied ||
                                                            error == QNetworkReply::ProtocolFailure ||
                                                            error == QNetworkReply::ProtocolUnknownError));
    if (transportFailed) throw transportFailure(error, certificateRejected, knownStatus, address);
    if (keptInMemory()) {
        kept += r->readAll();
        if (capped && kept.size() > call->maxResponseBytes) {
            stopTooLarge();
            throw stopped->failure(knownStatus);
        }
    }
    if (sink && isAccepted(status, call->acceptedStatuses)) {
        if (!sinkStarted) {
            if (auto failure = sink->begin(*r, status)) throw HttpFailure(Kind::other, status, {}, *failure);
        }
        if (auto failure = sink->write(r->readAll())) throw HttpFailure(Kind::other, status, {}, *failure);
        // Qt sometimes ends a reply cut short by the peer without an error.
        if (!sink->complete()) throw HttpFailure(Kind::connectionError, Cause::closed, status, {}, {address});
    }
    co_return Exchanged{std::move(reply), std::move(kept)};
}

QCoro::Task<Outcome> perform(QNetworkAccessManager *network, QNetworkRequest request, HttpRequest call,
                             HttpTimeouts timeouts, BodySink *sink)
{
    const HttpMethod method = call.method;
    const bool safeMethod = method == HttpMethod::get || method == HttpMethod::head;
    for (int redirects = 0;; ++redirects) {
        Exchanged exchanged = co_await exchangeOnce(network, request, method, &call, timeouts, sink);
        const ReplyPtr &reply = exchanged.reply;
        const int status = statusOf(*reply);
        const QByteArray location = reply->rawHeader("Location");
        const QUrl from = request.url();
        if (isRedirect(status) && !location.isEmpty() && !isAccepted(status, call.acceptedStatuses)) {
            QUrl to = from.resolved(QUrl::fromEncoded(location));
            if (!isSendable(to)) {
                throw HttpFailure(Kind::other, Cause::unsupportedAddress, status, {}, Context{from, {}, to});
            }
            // A request that changes something is never replayed as a GET: only 307 and 308
            // promise the same method and body at the new address.
            if (!safeMethod && status != 307 && status != 308) {
                throw HttpFailure(Kind::other, Cause::redirectRefused, status, {}, Context{from, {}, to});
            }
            if (redirects == maxRedirects) {
                throw HttpFailure(Kind::other, Cause::tooManyRedirects, status, {}, Context{from});
            }
            if (!sameOrigin(from, to)) {
                for (const char *name : credentialHeaders) request.setRawHeader(name, QByteArray());
                to = withoutCredentials(to);
            }
            request.setUrl(to);
            continue;
        }

        Outcome outcome;
        outcome.status = status;
        outcome.url = HttpFailure::withoutSecrets(from);
        outcome.headers = reply->rawHeaderPairs();
        if (!isAccepted(status, call.acceptedStatuses)) {
            HttpFailure refused(Kind::badResponse, Cause::unspecified, status, std::move(exchanged.body), Context{from});
            refused.setRetryAfter(HttpFailure::retryAfterOf(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc()));
            throw refused;
        }
        if (!sink) {
            outcome.body = std::move(exchanged.body);
            bool lengthKnown = false;
            const qint64 length = reply->rawHeader("Content-Length").toLongLong(&lengthKnown);
            if (lengthKnown && method != HttpMethod::head && status != 204 && status != 304 &&
                outcome.body.size() != length) {
                throw HttpFailure(Kind::connectionError, Cause::closed, status, {}, Context{from});
            }
        }
        co_return outcome;
    }
}

} // namespace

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
        const QString origin = HttpFailure::originOf(url);
        throw HttpFailure(HttpFailure::Kind::badResponse, status, body,
                          QStringLiteral("the answer of %1 is not JSON")
                              .arg(origin.isEmpty() ? QStringLiteral("the server") : origin));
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

// Peers hand out addresses (upload targets, media, installers): nothing but http and https
// leaves this client.
void refuseUnsendable(const QUrl &address)
{
    if (!isSendable(address)) {
        throw HttpFailure(HttpFailure::Kind::other, HttpFailure::Cause::unsupportedAddress, std::nullopt, {},
                          {address});
    }
}

} // namespace

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    const QUrl address = resolve(request.path, request.query);
    refuseUnsendable(address);
    QNetworkRequest networkRequest = buildRequest(address, _defaultHeaders, request.headers);
    const HttpTimeouts timeouts = request.timeouts.value_or(_timeouts);
    Outcome outcome = co_await perform(_network, std::move(networkRequest), std::move(request), timeouts, nullptr);
    HttpResponse response;
    response.status = outcome.status;
    response.url = std::move(outcome.url);
    response.headers = std::move(outcome.headers);
    response.body = std::move(outcome.body);
    co_return response;
}

QCoro::Task<DownloadResult> HttpClient::download(HttpRequest request, QString filePath, DownloadOptions options)
{
    const QUrl address = resolve(request.path, request.query);
    refuseUnsendable(address);
    QNetworkRequest networkRequest = buildRequest(address, _defaultHeaders, request.headers);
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
