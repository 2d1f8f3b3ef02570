/*
 * Turns failures into text for the user in the current language. A thrown failure is sorted by
 * type: an AuthException gives its code, an HttpFailure goes to formatHttpFailure, and anything
 * else gives its message with one prefix stripped. Codes then pass through messageForCode, which
 * tries the serial-port form, then the fixed table, then an "error." catalogue key, and finally a
 * generic text. Both formatApiError forms swallow any throw and return an empty string. jsonText
 * renders the JSON values read from response bodies.
 */
#include "core/api_error.h"

#include "core/l10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QStringList>

#include <utility>

namespace qm {
namespace {

// Codes whose catalogue key is not simply "error." + code, or that share one text.
struct FixedCode {
    const char *code;
    const char *key;
};

// Codes are matched exactly and case-sensitively. Three login codes share one key, and two keys
// sit under "store." rather than "error.".
constexpr FixedCode fixedCodes[] = {
    {"email and password (min 6) required", "error.email_password_min"},
    {"email_already_registered", "error.email_already_registered"},
    {"invalid_credentials", "error.invalid_credentials"},
    {"unauthorized", "error.unauthorized"},
    {"invalid_token", "error.invalid_token"},
    {"auth_failed", "error.auth_failed"},
    {"product_not_found", "error.product_not_found"},
    {"no_store_selected", "error.no_store_selected"},
    {"store_not_found", "error.store_not_found"},
    {"err_korvane_creds", "store.err_korvane_creds"},
    {"err_test_failed", "store.err_test_failed"},
    {"login_failed", "error.korvane_login_failed"},
    {"login_invalid_response", "error.korvane_login_failed"},
    {"login_no_cookie", "error.korvane_login_failed"},
    {"not_vendor", "error.korvane_not_vendor"},
};

QString messageForCode(const QString &code, const L10n &l10n)
{
    // Serial port texts carry the port and the library's own message after colons.
    if (code.startsWith(QLatin1String("open_port_failed"))) {
        // "open_port_failed:COM3:Access denied: busy" gives port "COM3" and error ": Access
        // denied: busy", with the later pieces joined back by colons. Without a detail, the error
        // is empty.
        const QStringList pieces = code.split(QLatin1Char(':'));
        const QString port = pieces.size() > 1 ? pieces.at(1) : QString();
        const QString detail = pieces.size() > 2 ? pieces.mid(2).join(QLatin1Char(':')) : QString();
        const QString error = detail.isEmpty() ? QString() : QStringLiteral(": ") + detail;
        return l10n.t(QStringLiteral("error.open_port"),
                      {{QStringLiteral("port"), port}, {QStringLiteral("error"), error}});
    }

    for (const auto &fixed : fixedCodes) {
        if (code == QLatin1String(fixed.code)) return l10n.t(QLatin1String(fixed.key));
    }

    // The catalogue gives back the key itself when no table has it.
    const QString key = QStringLiteral("error.") + code;
    // For example, "timeout" looks up "error.timeout". If the catalogue gives that key back, the
    // generic text shows "timeout" instead.
    const QString text = l10n.t(key);
    if (text != key) return text;
    return l10n.t(QStringLiteral("error.generic"), {{QStringLiteral("error"), code}});
}

QString stripPrefix(QString text)
{
    // Only one prefix goes: "Exception: StateError: x" keeps "StateError: x".
    static const QLatin1String exception("Exception: ");
    static const QLatin1String stateError("StateError: ");
    // AppFailure puts "Exception: " before its what(), so stripping it recovers the plain message.
    if (text.startsWith(exception)) return text.mid(exception.size());
    if (text.startsWith(stateError)) return text.mid(stateError.size());
    return text;
}


QString formatHttpFailure(const HttpFailure &failure, const L10n &l10n)
{
    // A JSON object body wins over everything else. Its "error" member is tried first, then
    // "message", and the first one present and not null is read as a code. So
    // {"error":"invalid_token"} gives the invalid-token text, and a body that is not a JSON object
    // falls through.
    const QJsonDocument doc = QJsonDocument::fromJson(failure.body());
    if (doc.isObject()) {
        const QJsonObject body = doc.object();
        for (const auto member : {QLatin1String("error"), QLatin1String("message")}) {
            const QJsonValue value = body.value(member);
            if (!value.isNull() && !value.isUndefined()) return messageForCode(jsonText(value), l10n);
        }
    }

    using Cause = HttpFailure::Cause;
    const QString origin = failure.origin();
    // A known cause of a certificate, handshake or redirect problem is reported before any status.
    switch (failure.cause()) {
    case Cause::untrustedCertificate:
        return l10n.t(QStringLiteral("error.certificate_untrusted"), {{QStringLiteral("origin"), origin}});
    case Cause::handshake:
        return l10n.t(QStringLiteral("error.secure_connection_failed"), {{QStringLiteral("origin"), origin}});
    case Cause::redirectRefused:
        return l10n.t(QStringLiteral("error.http_moved"), {{QStringLiteral("url"), failure.redirectedTo().toString()}});
    default:
        break;
    }

    // A status alone says what happened only when nothing finer is known.
    const auto &status = failure.status();
    // A status is used only when the cause is unspecified. 401 and 403 give the auth_failed text,
    // while 500 gives the http_failed text with "500".
    if (status && failure.cause() == Cause::unspecified) {
        if (*status == 401 || *status == 403) return messageForCode(QStringLiteral("auth_failed"), l10n);
        return l10n.t(QStringLiteral("error.http_failed"), {{QStringLiteral("status"), QString::number(*status)}});
    }

    switch (failure.kind()) {
    case HttpFailure::Kind::connectionTimeout:
    case HttpFailure::Kind::receiveTimeout:
    case HttpFailure::Kind::connectionError:
        return l10n.t(QStringLiteral("error.network_unavailable"));
    case HttpFailure::Kind::sendTimeout:
        return l10n.t(QStringLiteral("error.network_request_failed"));
    case HttpFailure::Kind::tls:
        return l10n.t(QStringLiteral("error.secure_connection_failed"), {{QStringLiteral("origin"), origin}});
    default:
        break;
    }
    if (!failure.message().isEmpty()) return failure.message();
    return l10n.t(QStringLiteral("error.network_request_failed"));
}

const QString &unknownFailureText()
{
    static const QString text = QStringLiteral("Unknown error");
    return text;
}

// The code-like text of a failure that is neither an account nor an HTTP failure.
QString extractMessage(const std::exception_ptr &failure)
{
    // A null failure gives "Unknown error", which formatApiError still passes through
    // messageForCode like any code.
    if (!failure) return unknownFailureText();
    try {
        // AppFailure is caught before std::exception, which it derives from, so its message is
        // read without going through what().
        std::rethrow_exception(failure);
    } catch (const AppFailure &e) {
        return stripPrefix(e.message());
    } catch (const StateFailure &e) {
        return stripPrefix(e.message());
    } catch (const std::exception &e) {
        return stripPrefix(QString::fromUtf8(e.what()));
    } catch (...) {
        return unknownFailureText();
    }
}

} // namespace

AppFailure::AppFailure(QString message)
    : std::runtime_error("Exception: " + message.toStdString()), _message(std::move(message))
{
}

QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // Whole numbers read as the body wrote them ("42", not "42.0").
        const double number = value.toDouble();
        const qint64 whole = value.toInteger();
        // 42.0 reads as "42". 0.5 has whole part 0, which differs from 0.5, so it takes the
        // shortest form "0.5".
        if (double(whole) == number) return QString::number(whole);
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined: break;
    }
    return {};
}

QString formatApiError(std::exception_ptr failure, const L10n &l10n)
{
    // Shown while another failure is being reported: it must not raise one of its own.
    try {
        if (failure) {
            try {
                // Rethrowing sorts the failure by type. An unrecognised one is rethrown again
                // inside extractMessage.
                std::rethrow_exception(failure);
            } catch (const AuthException &e) {
                return messageForCode(e.code(), l10n);
            } catch (const HttpFailure &e) {
                return formatHttpFailure(e, l10n);
            } catch (...) {
                // Any other failure goes by its message below.
            }
        }
        return messageForCode(extractMessage(failure), l10n);
    } catch (...) {
        return {};
    }
}

QString formatApiError(const QString &text, const L10n &l10n)
{
    try {
        // "Exception: invalid_token" loses its prefix and gives the invalid-token text.
        return messageForCode(stripPrefix(text), l10n);
    } catch (...) {
        return {};
    }
}

} // namespace qm
