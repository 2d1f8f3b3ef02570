#pragma once

#include "core/http_failure.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace qm {

class L10n;

// A failure of the local account operations; carries one code text.
class AuthException : public std::runtime_error {
public:
    explicit AuthException(QString code) : std::runtime_error(code.toStdString()), _code(std::move(code)) {}
    const QString &code() const { return _code; }

private:
    QString _code;
};

// The program's own failure with a short code or message ("not_vendor", "store_not_found");
// its text form is "Exception: " followed by the message.
class AppFailure : public std::runtime_error {
public:
    explicit AppFailure(QString message);
    const QString &message() const { return _message; }

private:
    QString _message;
};

// A failure of state (a port that cannot be opened, a form that cannot be saved); its text
// form is the message itself.
class StateFailure : public std::runtime_error {
public:
    explicit StateFailure(QString message) : std::runtime_error(message.toStdString()), _message(std::move(message)) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// A JSON value as text: strings as they are, whole numbers without a fraction, other values as
// their compact JSON text; empty for null.
QString jsonText(const QJsonValue &value);

// The one place where a failure becomes a message for the operator, in the catalogue's language.
QString formatApiError(std::exception_ptr failure, const L10n &l10n);
// A plain text, such as the error of a publish result.
QString formatApiError(const QString &text, const L10n &l10n);

} // namespace qm
