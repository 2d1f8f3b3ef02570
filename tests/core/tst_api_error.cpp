/*
 * Checks how failures become user-facing text, in two table-driven QTest groups. The first group
 * hands formatApiError either a raised failure, held as an exception pointer, or a plain string.
 * It does so under a chosen catalogue language and compares the localized result. The second group
 * builds HttpFailure objects directly and checks that message() and what() give the same wording.
 * It also checks that the redirect target reported by the failure has been cleaned. The helpers in
 * the anonymous namespace build the Failure values that the first group's rows carry, and the
 * metatype declarations let QTest store those values and enums in its data columns.
 */
#include "core/api_error.h"

#include "core/http_client.h"
#include "core/l10n.h"

#include <QTest>

#include <variant>

using namespace qm;

namespace {

// What a row hands to formatApiError: a raised failure or a plain text.
struct Failure {
    // std::visit in formatsFailure dispatches on which alternative is held, so one row can reach
    // either the exception-pointer overload or the string overload of formatApiError. A
    // default-constructed exception_ptr is how the null-failure row is expressed.
    std::variant<std::exception_ptr, QString> value;
};

// std::make_exception_ptr stores the given object as if it had been thrown with type E. Any type
// can therefore be carried this way, including a non-exception such as the int 42 used by one row.
template <typename E>
Failure raised(E failure)
{
    return {std::make_exception_ptr(std::move(failure))};
}

// Converts the literal as UTF-8, so texts with non-ASCII characters reach formatApiError intact.
Failure plain(const char *text)
{
    return {QString::fromUtf8(text)};
}

// Builds a response-style failure from a kind, an optional status, a body and a message. The
// default empty body gives the formatter no JSON members to read, so the status or the kind
// decides the text.
Failure http(HttpFailure::Kind kind, std::optional<int> status, const char *body = "", const char *message = "")
{
    return raised(HttpFailure(kind, status, QByteArray(body), QString::fromUtf8(message)));
}

// Builds a failure with a cause and a request context, which is the form the client uses when it
// words TLS, redirect and size problems itself. The body stays empty.
Failure http(HttpFailure::Kind kind, HttpFailure::Cause cause, std::optional<int> status, const char *address,
             const char *redirectedTo = "")
{
    HttpFailure::Context context{QUrl(QString::fromUtf8(address))};
    // An empty redirectedTo gives an empty QUrl, which is how rows that involve no redirect mark
    // that there is none.
    context.redirectedTo = QUrl(QString::fromUtf8(redirectedTo));
    // The "answer too large" row expects its text to name a limit of 64 MiB, so that row depends
    // on the context carrying this default limit.
    context.limitBytes = qm::kDefaultMaxResponseBytes;
    return raised(HttpFailure(kind, cause, status, {}, context));
}

} // namespace

// Custom types used in addColumn and QFETCH must be known to the Qt metatype system. Without these
// declarations, the columns holding Failure and the two HttpFailure enums would not compile.
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(HttpFailure::Kind)
Q_DECLARE_METATYPE(HttpFailure::Cause)

class TestApiError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatsFailure_data()
    {
        using Kind = HttpFailure::Kind;
        QTest::addColumn<QString>("language");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("expected");

        // These expected texts are shared by several rows, so each wording is written only once.
        const QString en = QStringLiteral("en");
        const QString authFailed = QString::fromUtf8("Authentication failed — check username or password");
        const QString notVendor = QStringLiteral("This account is not a KORVANE seller");
        const QString korvaneLogin = QString::fromUtf8("KORVANE login failed — check seller username and password");
        const QString offline = QStringLiteral("Network unavailable; local features still work");

        // HTTP failures: body members first, then the status, then the kind.
        QTest::newRow("404 message member") << en << http(Kind::badResponse, 404, R"({"message":"store_not_found"})")
                                            << "Store not found";
        // A body that is not JSON gives no members to read, so the text falls back to the generic
        // wording for the status, here "HTTP 404".
        QTest::newRow("404 body not JSON") << en << http(Kind::badResponse, 404, "<html>Not Found</html>")
                                           << "Request failed (HTTP 404)";
        // A JSON array is not read for members, even when it holds a known code, so this row also
        // falls back to the status.
        QTest::newRow("404 body JSON array") << en << http(Kind::badResponse, 404, R"(["store_not_found"])")
                                             << "Request failed (HTTP 404)";
        // With no body, 403 and 401 both give the authentication text, as the 401 row below also
        // expects.
        QTest::newRow("403 empty body") << en << http(Kind::badResponse, 403) << authFailed;
        // A recognised code in the "error" member takes precedence over what the status alone
        // would give.
        QTest::newRow("403 error member") << en << http(Kind::badResponse, 403, R"({"error":"not_vendor"})")
                                          << notVendor;
        QTest::newRow("401 empty body") << en << http(Kind::badResponse, 401) << authFailed;
        // A null "error" member is skipped, and the "message" member supplies the code.
        QTest::newRow("500 null error, message member")
            << en << http(Kind::badResponse, 500, R"({"error":null,"message":"invalid_token"})")
            << "Cloud session invalid";
        // A numeric "error" member is turned into its decimal text, which is not a catalogue code
        // and so is shown as it is.
        QTest::newRow("400 numeric error member") << en << http(Kind::badResponse, 400, R"({"error":42})") << "42";
        QTest::newRow("502 status only") << en << http(Kind::badResponse, 502) << "Request failed (HTTP 502)";
        // Connection timeouts, receive timeouts and connection errors all give the offline text,
        // even when a message is present.
        QTest::newRow("connection timeout") << en << http(Kind::connectionTimeout, std::nullopt) << offline;
        QTest::newRow("receive timeout") << en << http(Kind::receiveTimeout, std::nullopt) << offline;
        QTest::newRow("connection error") << en << http(Kind::connectionError, std::nullopt, "", "Host unreachable")
                                          << offline;
        // A send timeout is not treated as offline. With no message, it gives the generic
        // network-request text.
        QTest::newRow("send timeout, no message") << en << http(Kind::sendTimeout, std::nullopt)
                                                  << "Network request failed";
        // For a cancelled request, the attached message is shown unchanged.
        QTest::newRow("cancelled with message") << en << http(Kind::cancelled, std::nullopt, "", "Request cancelled")
                                                << "Request cancelled";

        // Failures the client words itself: a certificate nobody vouches for is not "offline".
        using Cause = HttpFailure::Cause;
        // This address carries user info, a non-default port, a path and a query string. The
        // expected texts show only the scheme, host and port, or for a redirect the target's path,
        // so the credentials and the query have to be dropped.
        const char *shop = "https://admin:pw@shop.example:8443/wp-json/wc/v3/products?consumer_key=ck_1";
        QTest::newRow("untrusted certificate")
            << en << http(Kind::tls, Cause::untrustedCertificate, std::nullopt, shop)
            << QString::fromUtf8(
                   "The certificate of https://shop.example:8443 is not trusted — check the address, or the computer's "
                   "date and time");
        QTest::newRow("zh: untrusted certificate") << QStringLiteral("zh")
                                                   << http(Kind::tls, Cause::untrustedCertificate, std::nullopt, shop)
                                                   << QString::fromUtf8("https://shop.example:8443 的证书不受信任 — "
                                                                        "请检查地址，或电脑的日期和时间");
        // The handshake cause gives the secure-connection text rather than the
        // untrusted-certificate text, and it is localized as well.
        QTest::newRow("es: secure connection") << QStringLiteral("es")
                                               << http(Kind::tls, Cause::handshake, std::nullopt, shop)
                                               << QString::fromUtf8("No se pudo establecer una conexión segura con "
                                                                    "https://shop.example:8443");
        // The moved-request text names the redirect target with its path, but without its user
        // info or query.
        QTest::newRow("moved request")
            << en
            << http(Kind::other, Cause::redirectRefused, 301, shop,
                    "https://user:pw@www.shop.example/wp-json/wc/v3/products?consumer_key=ck_1")
            << QString::fromUtf8("The server moved this request to https://www.shop.example/wp-json/wc/v3/products and "
                                 "it was not sent there — check the store address");
        // The refused and closed causes still count as offline. That holds even for a connection
        // closed mid-answer after a status of 200 arrived.
        QTest::newRow("refused") << en << http(Kind::connectionError, Cause::refused, std::nullopt, shop) << offline;
        QTest::newRow("closed mid-answer") << en << http(Kind::connectionError, Cause::closed, 200, shop) << offline;
        QTest::newRow("answer too large") << en << http(Kind::other, Cause::answerTooLarge, 200, shop)
                                          << "the answer of https://shop.example:8443 is larger than 64 MiB";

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
        // A code that the formatter does not recognise is passed through unchanged rather than
        // replaced.
        QTest::newRow("general presign_no_url") << en << raised(AppFailure(QStringLiteral("presign_no_url")))
                                                << "presign_no_url";
        // This code resolves to its catalogue wording, even though the matching catalogue key
        // carries a "store." family prefix.
        QTest::newRow("general store credentials") << en << raised(AppFailure(QStringLiteral("err_korvane_creds")))
                                                   << "Enter KORVANE seller username and password";
        // Plain strings are treated like raised failures. A leading "Exception: " is stripped
        // before lookup, so the text form gives the same result.
        QTest::newRow("plain login_no_cookie") << en << plain("login_no_cookie") << korvaneLogin;
        QTest::newRow("plain presign_no_url") << en << plain("presign_no_url") << "presign_no_url";
        QTest::newRow("plain text form login_no_cookie") << en << plain("Exception: login_no_cookie") << korvaneLogin;
        QTest::newRow("plain text form presign_no_url") << en << plain("Exception: presign_no_url")
                                                        << "presign_no_url";
        // A "StateError: " prefix is stripped as well.
        QTest::newRow("plain state prefix") << en << plain("StateError: not_vendor") << notVendor;
        // Only one leading prefix is removed. The "StateError: not_vendor" that remains is not a
        // code, so it is returned unchanged.
        QTest::newRow("only one prefix removed") << en << plain("Exception: StateError: not_vendor")
                                                 << "StateError: not_vendor";

        // Serial port texts.
        QTest::newRow("port only") << en << plain("open_port_failed:/dev/ttyUSB0")
                                   << "Could not open serial port /dev/ttyUSB0";
        QTest::newRow("port and detail with colons") << en << plain("open_port_failed:COM3:Access denied: busy")
                                                     << "Could not open serial port COM3: Access denied: busy";
        // A raised StateFailure carrying the same text is worded identically.
        QTest::newRow("state failure port only")
            << en << raised(StateFailure(QStringLiteral("open_port_failed:/dev/ttyUSB0")))
            << "Could not open serial port /dev/ttyUSB0";
        QTest::newRow("state failure port and detail")
            << en << raised(StateFailure(QStringLiteral("open_port_failed:COM3:Access denied: busy")))
            << "Could not open serial port COM3: Access denied: busy";

        // Codes found in the catalogue, and texts that are not codes.
        QTest::newRow("catalogue code") << en << plain("camera_enum_fail") << "Could not enumerate cameras";
        QTest::newRow("unknown code") << en << plain("shipping_label_missing") << "shipping_label_missing";
        // Empty input yields empty output, not the "Unknown error" text.
        QTest::newRow("empty text") << en << plain("") << "";
        // A std::exception that is not a known failure type contributes its what() text.
        QTest::newRow("runtime error") << en << raised(std::runtime_error("disk I/O error")) << "disk I/O error";
        // A thrown value that is not a std::exception, and a null exception pointer, both give
        // "Unknown error".
        QTest::newRow("not a std::exception") << en << raised(42) << "Unknown error";
        QTest::newRow("null failure") << en << Failure{std::exception_ptr()} << "Unknown error";

        // The texts come from the catalogue's language.
        QTest::newRow("es: port and detail") << QStringLiteral("es") << plain("open_port_failed:COM3:Acceso denegado")
                                             << "No se pudo abrir el puerto serie COM3: Acceso denegado";
    }

    // Runs once per data row. It builds the catalogue for that row's language and applies
    // formatApiError to whichever alternative the row's variant holds.
    void formatsFailure()
    {
        QFETCH(QString, language);
        QFETCH(Failure, failure);
        QFETCH(QString, expected);

        const L10n l10n(language);
        const QString message = std::visit([&](const auto &value) { return formatApiError(value, l10n); }, failure.value);
        QCOMPARE(message, expected);
    }

    // The words of HttpFailure itself: what() and message(), for logs and publish results.
    void wordsHttpFailures_data()
    {
        using Kind = HttpFailure::Kind;
        using Cause = HttpFailure::Cause;
        // In these rows, a status of 0 means no status, a timeoutMs of 0 means no timeout in the
        // context, and an empty redirectedTo means there was no redirect.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Cause>("cause");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("redirectedTo");
        QTest::addColumn<QString>("expected");
        // Besides the path, this address has a query. The expected texts show only the scheme and
        // the host.
        const QString shop = QStringLiteral("https://shop.example/wp-json/wc/v3/products?consumer_key=ck_1");
        // The timeout is worded in the largest whole unit that fits: 300000 ms becomes "5 minutes"
        // and 15000 ms becomes "15 seconds". A value that does not fit a whole unit keeps a
        // fraction, so 1500 ms becomes "1.5 seconds".
        QTest::newRow("answer time-out in minutes") << Kind::receiveTimeout << Cause::unspecified << 0 << shop << 300000
                                                    << "" << "https://shop.example did not answer for 5 minutes";
        QTest::newRow("connect time-out in seconds")
            << Kind::connectionTimeout << Cause::unspecified << 0 << shop << 15000 << ""
            << "could not connect to https://shop.example within 15 seconds";
        QTest::newRow("send time-out, part of a second")
            << Kind::sendTimeout << Cause::unspecified << 0 << shop << 1500 << ""
            << "https://shop.example stopped taking the request for 1.5 seconds";
        // The user info is removed from the address, but the non-default port 8443 is kept.
        QTest::newRow("refused, own port, user info") << Kind::connectionError << Cause::refused << 0
                                                      << "https://admin:pw@shop.example:8443/x?token=t" << 0 << ""
                                                      << "connection refused by https://shop.example:8443";
        // Port 443 is the default for https, so it is left out of the wording.
        QTest::newRow("default port left out") << Kind::badResponse << Cause::unspecified << 502
                                               << "https://shop.example:443/x" << 0 << ""
                                               << "https://shop.example answered with status 502";
        // An IPv6 host keeps its square brackets when the address is written out.
        QTest::newRow("IPv6 host") << Kind::connectionError << Cause::refused << 0 << "http://[::1]:8080/x" << 0 << ""
                                   << "connection refused by http://[::1]:8080";
        // When the host is not found, only the host name is given, with no scheme or port.
        QTest::newRow("unknown host") << Kind::connectionError << Cause::hostNotFound << 0 << shop << 0 << ""
                                      << "could not find the server shop.example";
        QTest::newRow("closed before answering") << Kind::connectionError << Cause::closed << 0 << shop << 0 << ""
                                                 << "https://shop.example closed the connection before answering";
        // In the wording, the redirect target loses its user info, its query and its "#top"
        // fragment, and the status 302 is named.
        QTest::newRow("moved request")
            << Kind::other << Cause::redirectRefused << 302 << shop << 0
            << "https://u:p@www.shop.example/wp-json/wc/v3/products?consumer_key=ck_1#top"
            << "https://shop.example moved the request to https://www.shop.example/wp-json/wc/v3/products (status "
               "302); it was not sent there";
        // An unsupported scheme is named with its trailing colon.
        QTest::newRow("other scheme") << Kind::other << Cause::unsupportedAddress << 0 << "ftp://shop.example/x" << 0
                                      << "" << "refused a ftp: address; only http and https are sent";
    }

    void wordsHttpFailures()
    {
        QFETCH(HttpFailure::Kind, kind);
        QFETCH(HttpFailure::Cause, cause);
        QFETCH(int, status);
        QFETCH(QString, address);
        QFETCH(int, timeoutMs);
        QFETCH(QString, redirectedTo);
        QFETCH(QString, expected);
        HttpFailure::Context context{QUrl(address)};
        // The timeout is set only when the row gives one. Otherwise it stays at its default in the
        // context, which the rows without a timeout rely on.
        if (timeoutMs > 0) context.timeout = std::chrono::milliseconds(timeoutMs);
        context.redirectedTo = QUrl(redirectedTo);

        // A status of 0 becomes std::nullopt, so rows that give no status build a failure without
        // one.
        const HttpFailure failure(kind, cause, status > 0 ? std::optional<int>(status) : std::nullopt, {}, context);

        QCOMPARE(failure.message(), expected);
        // what() returns bytes, so it is decoded as UTF-8 before being compared with the same
        // expected text as message().
        QCOMPARE(QString::fromUtf8(failure.what()), expected);
        // Only the moved-request row has a redirect target, so the fixed cleaned URL is compared
        // only there. The returned target must have had its user info, query and fragment removed.
        if (!redirectedTo.isEmpty()) {
            QCOMPARE(failure.redirectedTo(), QUrl(QStringLiteral("https://www.shop.example/wp-json/wc/v3/products")));
        }
    }
};

// Creates a non-GUI application object and runs every private slot, calling each _data function
// before its test. The moc include is needed because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(TestApiError)
#include "tst_api_error.moc"
