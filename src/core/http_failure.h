#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace qm {

// A failed HTTP request: what went wrong, and the response when one arrived. Its text (what() and
// message(), the same words) is plain language for an operator's log; it names the server by its
// origin only (scheme://host[:port]), never by a path, query or user info, which can hold secrets.
class HttpFailure : public std::runtime_error {
public:
    // Values are only ever appended: callers compare kinds by name.
    enum class Kind {
        connectionTimeout,
        sendTimeout,
        receiveTimeout,
        badResponse,
        cancelled,
        connectionError,
        other,
        // The secure connection could not be set up (see cause()).
        tls,
    };

    // The finer reason, for callers that word their own texts.
    enum class Cause {
        unspecified,
        // connectionError
        refused,
        hostNotFound,
        // The peer closed the connection before its answer was complete.
        closed,
        // tls
        untrustedCertificate,
        handshake,
        // other
        // A request that is not a GET or HEAD was answered 301, 302 or 303; see redirectedTo().
        redirectRefused,
        tooManyRedirects,
        // Not an http or https address with a host, given or as a redirect target.
        unsupportedAddress,
        // An answer kept in memory passed its size limit (see HttpRequest::maxResponseBytes).
        answerTooLarge,
    };

    // Where a failure happened and the limits in force; only the origin of `address` is kept.
    struct Context {
        QUrl address;
        // The time-out that ran out.
        std::optional<std::chrono::milliseconds> timeout;
        // The address a refused or unfollowed redirect pointed to.
        QUrl redirectedTo;
        // The size limit that was passed.
        std::optional<qint64> limitBytes;
        // The transport's own name for a failure without a finer cause (Qt's enum key).
        QString detail;
    };

    // A failure worded by the caller; an empty message is worded from kind and status.
    HttpFailure(Kind kind, std::optional<int> status, QByteArray body, QString message = {});
    // A failure worded from its cause and context.
    HttpFailure(Kind kind, Cause cause, std::optional<int> status, QByteArray body, Context context);

    Kind kind() const { return _kind; }
    Cause cause() const { return _cause; }
    // The status code, when a response arrived.
    const std::optional<int> &status() const { return _status; }
    // The response body as received (empty without a response).
    const QByteArray &body() const { return _body; }
    const QString &message() const { return _message; }
    // scheme://host[:port] of the server involved; empty when unknown.
    const QString &origin() const { return _origin; }
    const std::optional<std::chrono::milliseconds> &timeout() const { return _timeout; }
    // For a redirect that was not followed: where it pointed, without user info, query or fragment.
    const QUrl &redirectedTo() const { return _redirectedTo; }
    // How long the server asked to wait before the next attempt (Retry-After of its answer).
    const std::optional<std::chrono::milliseconds> &retryAfter() const { return _retryAfter; }
    void setRetryAfter(std::optional<std::chrono::milliseconds> pause) { _retryAfter = pause; }

    // A Retry-After value as a pause from `now`: delta-seconds or an HTTP-date (RFC 9110 10.2.3);
    // a date already past is no pause; none when the value does not read.
    static std::optional<std::chrono::milliseconds> retryAfterOf(const QByteArray &value, const QDateTime &now);

    // scheme://host[:port] of an address, the port only when it is not the scheme's default.
    static QString originOf(const QUrl &address);
    // An address fit for a message: no user info, query or fragment.
    static QUrl withoutSecrets(const QUrl &address);

private:
    HttpFailure(Kind kind, Cause cause, std::optional<int> status, QByteArray body, QString origin,
                std::optional<std::chrono::milliseconds> timeout, QUrl redirectedTo, QString message);

    Kind _kind;
    Cause _cause;
    std::optional<int> _status;
    QByteArray _body;
    QString _origin;
    std::optional<std::chrono::milliseconds> _timeout;
    QUrl _redirectedTo;
    QString _message;
    std::optional<std::chrono::milliseconds> _retryAfter;
};

} // namespace qm
