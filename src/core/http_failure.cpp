/*
 * Builds the plain-language text of an HttpFailure and the address helpers the texts rely on. Both
 * public constructors delegate to one private constructor. The caller-worded one words an empty
 * message from worded() with an empty context. The context one keeps only the origin of the
 * address and a stripped redirect target, then words the message. worded() picks a sentence by
 * cause first and by kind only for Cause::unspecified. retryAfterOf() turns a Retry-After header
 * value into a pause measured from a given time.
 */
#include "core/http_failure.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <utility>

namespace qm {
namespace {

using Kind = HttpFailure::Kind;
using Cause = HttpFailure::Cause;

// Uses the singular phrase as written for exactly one, else the count and the plural word:
// countText(3, "1 minute", "minutes") gives "3 minutes", and zero takes the plural, "0 bytes".
QString countText(qint64 count, const char *one, const char *many)
{
    return count == 1 ? QString::fromLatin1(one) : QStringLiteral("%1 %2").arg(count).arg(QLatin1String(many));
}

// Whole minutes or seconds when the time-out is one, as a person would say it.
QString durationText(std::chrono::milliseconds duration)
{
    const qint64 ms = duration.count();
    // Minutes are used only for whole minutes of at least one: 120000 ms gives "2 minutes", while
    // 90000 ms falls through to "90 seconds".
    if (ms >= 60000 && ms % 60000 == 0) return countText(ms / 60000, "1 minute", "minutes");
    if (ms % 1000 == 0) return countText(ms / 1000, "1 second", "seconds");
    // Anything else keeps up to three significant digits: 1500 ms gives "1.5 seconds" and 250 ms
    // gives "0.25 seconds".
    return QStringLiteral("%1 seconds").arg(QString::number(double(ms) / 1000.0, 'g', 3));
}

// Names the largest binary unit that divides the size exactly: the default limit of 67108864 bytes
// gives "64 MiB", 2048 gives "2 KiB", and 1536 stays "1536 bytes".
QString sizeText(qint64 bytes)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * kib;
    if (bytes >= mib && bytes % mib == 0) return QStringLiteral("%1 MiB").arg(bytes / mib);
    if (bytes >= kib && bytes % kib == 0) return QStringLiteral("%1 KiB").arg(bytes / kib);
    return countText(bytes, "1 byte", "bytes");
}

// Words a refused address by what it lacks: no scheme at all, a host missing from an http or https
// address, or any other scheme, which is named in lower case.
QString refusedAddressText(const QUrl &address)
{
    const QString scheme = address.scheme().toLower();
    if (scheme.isEmpty()) return QStringLiteral("refused an address without http:// or https://");
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return QStringLiteral("refused an address without a server name");
    }
    return QStringLiteral("refused a %1: address; only http and https are sent").arg(scheme);
}

// A set cause decides the sentence, and only Cause::unspecified goes on to the kind. badResponse,
// other and unspecified kinds end with the status when there is one. The server is named by its
// origin, or as "the server" when the address has no host.
QString worded(Kind kind, Cause cause, const std::optional<int> &status, const HttpFailure::Context &context)
{
    const QString origin = HttpFailure::originOf(context.address);
    const QString server = origin.isEmpty() ? QStringLiteral("the server") : origin;
    const QUrl redirectedTo = HttpFailure::withoutSecrets(context.redirectedTo);
    const QString host = context.address.host();
    switch (cause) {
    case Cause::refused: return QStringLiteral("connection refused by %1").arg(server);
    case Cause::hostNotFound:
        return host.isEmpty() ? QStringLiteral("could not find the server")
                              : QStringLiteral("could not find the server %1").arg(host);
    case Cause::closed:
        // A status means the head of the answer had arrived, so the close came in the middle of
        // it; without a status nothing was answered.
        return status ? QStringLiteral("%1 closed the connection in the middle of its answer").arg(server)
                      : QStringLiteral("%1 closed the connection before answering").arg(server);
    case Cause::untrustedCertificate: return QStringLiteral("the certificate of %1 is not trusted").arg(server);
    case Cause::handshake: return QStringLiteral("could not set up a secure connection with %1").arg(server);
    case Cause::redirectRefused:
        return QStringLiteral("%1 moved the request to %2 (status %3); it was not sent there")
            .arg(server, redirectedTo.toString(), QString::number(status.value_or(0)));
    case Cause::tooManyRedirects: return QStringLiteral("%1 redirected the request too many times").arg(server);
    case Cause::unsupportedAddress:
        // An empty redirectedTo means the address handed to the client was refused, not a redirect
        // target.
        if (redirectedTo.isEmpty()) return refusedAddressText(context.address);
        return QStringLiteral("%1 redirected to a %2: address; only http and https are followed")
            .arg(server, redirectedTo.scheme().toLower());
    case Cause::answerTooLarge:
        // Without limitBytes the size is left out of the sentence.
        return context.limitBytes
                   ? QStringLiteral("the answer of %1 is larger than %2").arg(server, sizeText(*context.limitBytes))
                   : QStringLiteral("the answer of %1 is too large").arg(server);
    case Cause::unspecified: break;
    }

    // An absent time-out yields an empty string, which selects the sentences without a duration
    // below. For example, a 15000 ms connect time-out reads "could not connect to <origin> within
    // 15 seconds".
    const QString during = context.timeout ? durationText(*context.timeout) : QString();
    switch (kind) {
    case Kind::connectionTimeout:
        return during.isEmpty() ? QStringLiteral("could not connect to %1 in time").arg(server)
                                : QStringLiteral("could not connect to %1 within %2").arg(server, during);
    case Kind::sendTimeout:
        return during.isEmpty() ? QStringLiteral("%1 stopped taking the request").arg(server)
                                : QStringLiteral("%1 stopped taking the request for %2").arg(server, during);
    case Kind::receiveTimeout:
        return during.isEmpty() ? QStringLiteral("%1 did not answer in time").arg(server)
                                : QStringLiteral("%1 did not answer for %2").arg(server, during);
    case Kind::cancelled: return QStringLiteral("the request to %1 was cancelled").arg(server);
    case Kind::connectionError:
        return context.detail.isEmpty()
                   ? QStringLiteral("the connection to %1 failed").arg(server)
                   : QStringLiteral("the connection to %1 failed (%2)").arg(server, context.detail);
    case Kind::tls: return QStringLiteral("could not set up a secure connection with %1").arg(server);
    case Kind::badResponse:
    case Kind::other: break;
    }
    // For example, a status that was not accepted, such as 503 with an unspecified cause, reads
    // "<origin> answered with status 503".
    if (status) return QStringLiteral("%1 answered with status %2").arg(server).arg(*status);
    return QStringLiteral("the request to %1 failed").arg(server);
}

} // namespace

// No origin, time-out or redirect target is kept here. An empty message is worded with an empty
// context, so Kind::other with status 500 reads "the server answered with status 500".
HttpFailure::HttpFailure(Kind kind, std::optional<int> status, QByteArray body, QString message)
    : HttpFailure(kind, Cause::unspecified, status, std::move(body), QString(), std::nullopt, QUrl(),
                  message.isEmpty() ? worded(kind, Cause::unspecified, status, {}) : std::move(message))
{
}

// limitBytes and detail only shape the message; they are not stored.
HttpFailure::HttpFailure(Kind kind, Cause cause, std::optional<int> status, QByteArray body, Context context)
    : HttpFailure(kind, cause, status, std::move(body), originOf(context.address), context.timeout,
                  withoutSecrets(context.redirectedTo), worded(kind, cause, status, context))
{
}

// The base is initialised before the members, so runtime_error copies the message before it is
// moved into _message, and what() and message() hold the same words.
HttpFailure::HttpFailure(Kind kind, Cause cause, std::optional<int> status, QByteArray body, QString origin,
                         std::optional<std::chrono::milliseconds> timeout, QUrl redirectedTo, QString message)
    : std::runtime_error(message.toStdString()),
      _kind(kind),
      _cause(cause),
      _status(status),
      _body(std::move(body)),
      _origin(std::move(origin)),
      _timeout(timeout),
      _redirectedTo(std::move(redirectedTo)),
      _message(std::move(message))
{
}

QString HttpFailure::originOf(const QUrl &address)
{
    QString host = address.host();
    if (host.isEmpty()) return {};
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString scheme = address.scheme().toLower();
    QString origin = scheme + QStringLiteral("://") + host;
    const int port = address.port();
    const int standard = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    if (port != -1 && port != standard) origin += QLatin1Char(':') + QString::number(port);
    return origin;
}

std::optional<std::chrono::milliseconds> HttpFailure::retryAfterOf(const QByteArray &value, const QDateTime &now)
{
    // simplified() trims and collapses whitespace, so " 120 " reads as "120".
    const QByteArray text = value.simplified();
    if (text.isEmpty()) return std::nullopt;
    // Whole seconds; Shopify sends them with a fraction ("2.0"), which is read too.
    const qsizetype point = text.indexOf('.');
    const QByteArray whole = point < 0 ? text : text.left(point);
    const QByteArray fraction = point < 0 ? QByteArray() : text.mid(point + 1);
    const auto digits = [](const QByteArray &part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Accepts "120" and "2.0" but not ".5", "2." or "-1". Those go on to the date forms, where
    // they fail to read and give none.
    if (!whole.isEmpty() && digits(whole) && digits(fraction) && (point < 0 || !fraction.isEmpty())) {
        // A week is far past any pause worth waiting; longer values (and overflow) are a week.
        constexpr double week = 7 * 24 * 3600;
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        // "2.5" gives 2500 ms, and any value past a week gives 604800000 ms.
        return std::chrono::milliseconds(qint64(std::min(ok ? seconds : week, week) * 1000));
    }
    // IMF-fixdate, then the obsolete RFC 850 and asctime forms recipients must still read.
    const QString date = QString::fromLatin1(text);
    const QLocale c = QLocale::c();
    QDateTime when;
    for (const char *format : {"ddd, dd MMM yyyy hh:mm:ss 'GMT'", "dddd, dd-MMM-yy hh:mm:ss 'GMT'",
                               "ddd MMM d hh:mm:ss yyyy"}) {
        when = c.toDateTime(date, QLatin1String(format));
        if (when.isValid()) break;
    }
    if (!when.isValid()) return std::nullopt;
    // Two-digit years name the latest such year not more than 50 years ahead (RFC 9110 5.6.7).
    if (when.date().year() < 1970) when = when.addYears(100);
    // The parsed date and time are read as UTC before the gap from now is measured.
    when.setTimeZone(QTimeZone::utc());
    const qint64 ms = now.msecsTo(when);
    // A date already past gives a zero pause, not none.
    return std::chrono::milliseconds(std::max<qint64>(0, ms));
}

// Scheme, host, port and path stay, so the address still shows where a redirect pointed.
QUrl HttpFailure::withoutSecrets(const QUrl &address)
{
    return address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace qm
