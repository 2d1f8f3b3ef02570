#include "core/api_error.h"

#include "core/l10n.h"

#include <QTest>

#include <variant>

using namespace qm;

namespace {

// What a row hands to formatApiError: a raised failure or a plain text.
struct Failure {
    std::variant<std::exception_ptr, QString> value;
};

template <typename E>
Failure raised(E failure)
{
    return {std::make_exception_ptr(std::move(failure))};
}

Failure plain(const char *text)
{
    return {QString::fromUtf8(text)};
}

Failure http(HttpFailure::Kind kind, std::optional<int> status, const char *body = "", const char *message = "")
{
    return raised(HttpFailure(kind, status, QByteArray(body), QString::fromUtf8(message)));
}

} // namespace

Q_DECLARE_METATYPE(Failure)

class TestApiError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatsFailure_data()
    {
        using Kind = HttpFailure::Kind;
        QTest::addColumn<QString>("language");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("expected");

        const QString en = QStringLiteral("en");
        const QString authFailed = QString::fromUtf8("Authentication failed — check username or password");
        const QString notVendor = QStringLiteral("This account is not a KORVANE seller");
        const QString korvaneLogin = QString::fromUtf8("KORVANE login failed — check seller username and password");
        const QString offline = QStringLiteral("Network unavailable; local features still work");

        // HTTP failures: body members first, then the status, then the kind.
        QTest::newRow("404 message member") << en << http(Kind::badResponse, 404, R"({"message":"store_not_found"})")
                                            << "Store not found";
        QTest::newRow("404 body not JSON") << en << http(Kind::badResponse, 404, "<html>Not Found</html>")
                                           << "Request failed (HTTP 404)";
        QTest::newRow("404 body JSON array") << en << http(Kind::badResponse, 404, R"(["store_not_found"])")
                                             << "Request failed (HTTP 404)";
        QTest::newRow("403 empty body") << en << http(Kind::badResponse, 403) << authFailed;
        QTest::newRow("403 error member") << en << http(Kind::badResponse, 403, R"({"error":"not_vendor"})")
                                          << notVendor;
        QTest::newRow("401 empty body") << en << http(Kind::badResponse, 401) << authFailed;
        QTest::newRow("500 null error, message member")
            << en << http(Kind::badResponse, 500, R"({"error":null,"message":"invalid_token"})")
            << "Cloud session invalid";
        QTest::newRow("400 numeric error member") << en << http(Kind::badResponse, 400, R"({"error":42})") << "42";
        QTest::newRow("502 status only") << en << http(Kind::badResponse, 502) << "Request failed (HTTP 502)";
        QTest::newRow("connection timeout") << en << http(Kind::connectionTimeout, std::nullopt) << offline;
        QTest::newRow("receive timeout") << en << http(Kind::receiveTimeout, std::nullopt) << offline;
        QTest::newRow("connection error") << en << http(Kind::connectionError, std::nullopt, "", "Host unreachable")
                                          << offline;
        QTest::newRow("send timeout, no message") << en << http(Kind::sendTimeout, std::nullopt)
                                                  << "Network request failed";
        QTest::newRow("cancelled with message") << en << http(Kind::cancelled, std::nullopt, "", "Request cancelled")
                                                << "Request cancelled";

        // Local account codes.
        QTest::newRow("auth: password too short")
            << en << raised(AuthException(QStringLiteral("email and password (min 6) required")))
            << "Enter email and a password of at least 6 characters";
        QTest::newRow("auth: already registered")
            << en << raised(AuthException(QStringLiteral("email_already_registered")))
            << QString::fromUtf8("Email already registered — sign in instead");
        QTest::newRow("auth: invalid credentials") << en << raised(AuthException(QStringLiteral("invalid_credentials")))
                                                   << "Invalid email or password";

        // General failures and their text forms passed on as plain texts.
        QTest::newRow("general login_no_cookie") << en << raised(AppFailure(QStringLiteral("login_no_cookie")))
                                                 << korvaneLogin;
        QTest::newRow("general presign_no_url") << en << raised(AppFailure(QStringLiteral("presign_no_url")))
                                                << "presign_no_url";
        QTest::newRow("general store credentials") << en << raised(AppFailure(QStringLiteral("err_korvane_creds")))
                                                   << "Enter KORVANE seller username and password";
        QTest::newRow("plain login_no_cookie") << en << plain("login_no_cookie") << korvaneLogin;
        QTest::newRow("plain presign_no_url") << en << plain("presign_no_url") << "presign_no_url";
        QTest::newRow("plain text form login_no_cookie") << en << plain("Exception: login_no_cookie") << korvaneLogin;
        QTest::newRow("plain text form presign_no_url") << en << plain("Exception: presign_no_url")
                                                        << "presign_no_url";
        QTest::newRow("plain state prefix") << en << plain("StateError: not_vendor") << notVendor;
        QTest::newRow("only one prefix removed") << en << plain("Exception: StateError: not_vendor")
                                                 << "StateError: not_vendor";

        // Serial port texts.
        QTest::newRow("port only") << en << plain("open_port_failed:/dev/ttyUSB0")
                                   << "Could not open serial port /dev/ttyUSB0";
        QTest::newRow("port and detail with colons") << en << plain("open_port_failed:COM3:Access denied: busy")
                                                     << "Could not open serial port COM3: Access denied: busy";
        QTest::newRow("state failure port only")
            << en << raised(StateFailure(QStringLiteral("open_port_failed:/dev/ttyUSB0")))
            << "Could not open serial port /dev/ttyUSB0";
        QTest::newRow("state failure port and detail")
            << en << raised(StateFailure(QStringLiteral("open_port_failed:COM3:Access denied: busy")))
            << "Could not open serial port COM3: Access denied: busy";

        // Codes found in the catalogue, and texts that are not codes.
        QTest::newRow("catalogue code") << en << plain("camera_enum_fail") << "Could not enumerate cameras";
        QTest::newRow("unknown code") << en << plain("shipping_label_missing") << "shipping_label_missing";
        QTest::newRow("empty text") << en << plain("") << "";
        QTest::newRow("runtime error") << en << raised(std::runtime_error("disk I/O error")) << "disk I/O error";
        QTest::newRow("not a std::exception") << en << raised(42) << "Unknown error";
        QTest::newRow("null failure") << en << Failure{std::exception_ptr()} << "Unknown error";

        // The texts come from the catalogue's language.
        QTest::newRow("es: port and detail") << QStringLiteral("es") << plain("open_port_failed:COM3:Acceso denegado")
                                             << "No se pudo abrir el puerto serie COM3: Acceso denegado";
    }

    void formatsFailure()
    {
        QFETCH(QString, language);
        QFETCH(Failure, failure);
        QFETCH(QString, expected);

        const L10n l10n(language);
        const QString message = std::visit([&](const auto &value) { return formatApiError(value, l10n); }, failure.value);
        QCOMPARE(message, expected);
    }
};

QTEST_GUILESS_MAIN(TestApiError)
#include "tst_api_error.moc"
