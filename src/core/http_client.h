#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

class QNetworkAccessManager;

namespace qm {

// Lets the caller stop a request in flight; the request then fails with HttpFailure(cancelled).
class CancelToken : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void cancel()
    {
        if (_cancelled) return;
        _cancelled = true;
        Q_EMIT cancelled();
    }
    bool isCancelled() const { return _cancelled; }

Q_SIGNALS:
    void cancelled();

private:
    bool _cancelled = false;
};

enum class HttpMethod { get, post, put, del, head };

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;
using HttpQuery = QList<std::pair<QString, QString>>;

struct HttpTimeouts {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds send{30000};
    // Restarts whenever bytes arrive.
    std::chrono::milliseconds receive{30000};
};

struct RawBody {
    QByteArray data;
    QByteArray contentType;
};

// A request body read from a file as it is sent, never held whole in memory.
struct FileBody {
    QString filePath;
    QByteArray contentType;
};

// One part of a multipart form: a text field, in-memory bytes or a file streamed from disk.
struct MultipartPart {
    QString name;
    QByteArray data;
    QString filePath;
    QString fileName;
    QByteArray contentType;

    static MultipartPart text(QString name, const QString &value);
    static MultipartPart bytes(QString name, QString fileName, QByteArray data, QByteArray contentType);
    static MultipartPart file(QString name, QString filePath, QByteArray contentType);
};

struct MultipartBody {
    QList<MultipartPart> parts;
};

using HttpBody = std::variant<std::monostate, QJsonDocument, RawBody, MultipartBody, FileBody>;

// The most an answer kept in memory may hold unless a request says otherwise.
inline constexpr qint64 kDefaultMaxResponseBytes = qint64(64) << 20;

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    // Relative to the client's base address, or absolute.
    QString path;
    HttpQuery query;
    HttpHeaders headers;
    HttpBody body;
    // Statuses answered as a normal response besides 2xx (e.g. 404 for "not there").
    QList<int> acceptedStatuses;
    std::optional<HttpTimeouts> timeouts;
    QPointer<CancelToken> cancel;
    // An answer body kept in memory (every answer of send(), and error answers of download())
    // larger than this fails the request as soon as it is known to be; -1 for no limit. The body
    // download() writes to its file has no limit.
    qint64 maxResponseBytes = kDefaultMaxResponseBytes;
};

class HttpResponse {
public:
    int status = 0;
    // The address that gave this answer, after any redirects; without user info, query or
    // fragment, which can hold credentials.
    QUrl url;
    HttpHeaders headers;
    QByteArray body;

    // Case-insensitive; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // The body as JSON; a null document when the body is empty. Throws HttpFailure(badResponse)
    // when the body is not JSON.
    QJsonDocument json() const;
};

struct DownloadOptions {
    // Asks for "Range: bytes=N-"; the file keeps its first N bytes when the server answers 206.
    std::optional<qint64> rangeStart;
    // (bytes in the file so far, expected file size or -1 when unknown)
    std::function<void(qint64, qint64)> progress;
};

struct DownloadResult {
    int status = 0;
    HttpHeaders headers;
    qint64 fileSize = 0;
    // True when the server honoured the range and the file was appended to.
    bool resumed = false;
};

// The one HTTP client of the program. Never logs URLs, headers or bodies: they may hold secrets.
//
// Sends only to http and https addresses. Redirects: GET and HEAD follow 301, 302, 303, 307 and
// 308; any other method follows 307 and 308 with the same method and body, and fails on 301, 302
// and 303 (HttpFailure::Cause::redirectRefused) instead of being replayed as a GET. A redirect to
// another origin drops the credentials: their headers and their query parameters. A body reaches
// the server at most once per exchange: a connection closed before the answer fails the request
// instead of sending it again.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QUrl baseUrl = {}, QObject *parent = nullptr);
    ~HttpClient() override;

    void setBaseUrl(QUrl baseUrl) { _baseUrl = std::move(baseUrl); }
    const QUrl &baseUrl() const { return _baseUrl; }

    // Replaces a default header of the same name (case-insensitive).
    void setDefaultHeader(const QByteArray &name, const QByteArray &value);
    void removeDefaultHeader(const QByteArray &name);
    const HttpHeaders &defaultHeaders() const { return _defaultHeaders; }

    void setTimeouts(HttpTimeouts timeouts) { _timeouts = timeouts; }
    const HttpTimeouts &timeouts() const { return _timeouts; }

    // The address a request goes to: base and path joined by exactly one "/", query in order.
    QUrl resolve(const QString &path, const HttpQuery &query = {}) const;

    // Throws HttpFailure on time-out, cancellation, network error or a status not accepted.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // Writes the body to `filePath` as it arrives.
    QCoro::Task<DownloadResult> download(HttpRequest request, QString filePath, DownloadOptions options = {});

private:
    QNetworkAccessManager *_network;
    QUrl _baseUrl;
    HttpHeaders _defaultHeaders;
    HttpTimeouts _timeouts;
};

} // namespace qm
