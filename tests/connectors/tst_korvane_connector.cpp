/*
 * Drives the marketplace connector against two local recording HTTP peers: one plays the
 * marketplace's login, user info, REST catalogue, product and pre-signing routes, and the other
 * plays the storage that takes signed PUT uploads. MarketScript holds the answers that each test
 * sets per route before it calls. Routes with no scripted answer fall back to the defaults
 * registered in init(), and a scripted fault replaces the answer with one from store_faults.h.
 * init() builds fresh peers and a fresh temporary folder for each test, and cleanup() destroys
 * them and clears the marketplace address variable. Each test then checks the requests the peers
 * recorded (order, query, headers, body) and the values or failures the connector returns.
 */
#include "connectors/korvane_connector.h"
#include "core/api_error.h"

#include "support/recording_http_peer.h"
#include "support/store_faults.h"
#include "support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <mutex>

using qm::AppFailure;
using qm::HttpFailure;
using qm::KorvaneConnector;
using qm::LocalMedia;
using qm::LocalProduct;
using qm::PublishResult;

namespace {

// Route paths as the peer sees them. kRest is the prefix of every catalogue and product route, and
// the request helpers match on "METHOD path" strings built from these.
const std::string kLogin = "/wp-json/api/flutter_user/generate_auth_cookie/";
const std::string kUserInfo = "/wp-json/api/flutter_user/get_currentuserinfo";
const std::string kRest = "/wp-json/korvane/v1";

// Default login answer: status ok, a cookie, and a user whose capabilities include seller, so the
// connector accepts it as a vendor.
const char *kSellerLogin =
    R"({"status":"ok","cookie":"seller|1700000000|abc+/=","user":{"id":7,"capabilities":{"seller":true,"read":true}}})";
// The cookie inside kSellerLogin; tests compare tokens against expectedToken of this text.
const QString kSellerCookie = QStringLiteral("seller|1700000000|abc+/=");

// Scripted reply of one route; the defaults give a plain 200 with an empty body.
struct Answer {
    int status = 200;
    std::string body;
    // A fault of store_faults.h instead of the answer.
    std::string fault;
};

// What the marketplace answers, route by route; the tests change it before they call.
class MarketScript {
public:
    // A later set for the same route replaces the earlier answer, so a test can change an answer
    // between two calls.
    void set(const std::string &route, Answer answer)
    {
        std::lock_guard lock(_mutex);
        _answers[route] = std::move(answer);
    }
    // Returns a copy, so a handler keeps a stable answer even if the test sets a new one
    // meanwhile. The mutex is needed because the peers answer on their own threads while the test
    // thread writes.
    std::optional<Answer> get(const std::string &route) const
    {
        std::lock_guard lock(_mutex);
        const auto found = _answers.find(route);
        if (found == _answers.end()) return std::nullopt;
        return found->second;
    }
    // Called from init(), so no answer leaks from one test into the next.
    void clear()
    {
        std::lock_guard lock(_mutex);
        _answers.clear();
    }

private:
    mutable std::mutex _mutex;
    std::map<std::string, Answer> _answers;
};

// Every scripted body is sent with the JSON content type even when it is not JSON, which lets
// tests feed HTML or plain text to the connector's parsers.
void reply(httplib::Response &res, const Answer &answer)
{
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
}

// The token the connector is expected to build from a cookie: the cookie's UTF-8 bytes in standard
// Base64. The same cookie therefore always gives the same token.
QString expectedToken(const QString &cookie)
{
    return QString::fromLatin1(cookie.toUtf8().toBase64());
}

// Percent-encodes the way the connector is expected to when it puts the token into a query, so the
// "+", "/" and "=" of Base64 become escapes.
std::string encoded(const QString &text)
{
    return QUrl::toPercentEncoding(text).toStdString();
}

// Turns recorded requests into "METHOD path" strings, so a whole call sequence can be compared as
// one vector.
std::vector<std::string> routesOf(const std::vector<RecordedRequest> &requests)
{
    std::vector<std::string> routes;
    for (const auto &r : requests) routes.push_back(r.method + " " + r.path);
    return routes;
}

// A body that is not a JSON object yields an empty object, so lookups on it give undefined values
// instead of failing.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

// Runs the task to its end and hands back what it threw, or a null pointer when it finished
// normally; the task's value is dropped.
template <class T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        waitTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return {};
}

// Gives the text form the tests compare: an HttpFailure becomes "http:" with its status, or 0 when
// it has none, and any other std::exception its what() text. Thrown types outside std::exception
// are not caught here and propagate.
QString textOfFailure(std::exception_ptr failure)
{
    if (!failure) return QStringLiteral("<no failure>");
    try {
        std::rethrow_exception(failure);
    } catch (const HttpFailure &e) {
        return QStringLiteral("http:%1").arg(e.status().value_or(0));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

// A product that exercises the body rules: a SKU and a description with surrounding spaces to be
// trimmed, a title with quotes and an ampersand to be escaped, a weight in pounds, a three-level
// category, and a brand in a different case than the marketplace's.
LocalProduct sampleProduct()
{
    LocalProduct product;
    product.id = QStringLiteral("p-1");
    product.sku = QStringLiteral("  SKU-100 ");
    product.locationCode = QStringLiteral("A-01-02");
    product.title = QStringLiteral("Wool \"scarf\" & hat");
    product.description = QStringLiteral("  Warm.\n");
    product.price = 10;
    product.msrp = 25;
    product.weight = 1.5;
    product.weightUnit = QStringLiteral("lb");
    product.category = QStringLiteral("Women > Accessories > Scarves");
    product.brand = QStringLiteral("north & co");
    product.size = QStringLiteral("M");
    product.color = QStringLiteral("Red");
    product.stock = 3;
    return product;
}

} // namespace

class TestKorvaneConnector : public QObject {
    Q_OBJECT

private:
    // Both peers are rebuilt in init() for each test, so the recorded requests start empty.
    std::unique_ptr<RecordingHttpPeer> _market;
    std::unique_ptr<RecordingHttpPeer> _storage;
    // Read by the handlers of both peers on their threads and written by the test thread.
    MarketScript _script;
    // Holds the files written by writeFile; resetting it in cleanup() removes them.
    std::unique_ptr<QTemporaryDir> _files;

    // Fresh connector against the peer; the trailing slashes must not matter.
    std::unique_ptr<KorvaneConnector> connector(std::optional<QString> token = std::nullopt)
    {
        // Two extra slashes are appended to the base URL, yet the recorded paths must still begin
        // with a single slash. The fixed password has a quote in it, which checks the JSON
        // escaping of the login body.
        return std::make_unique<KorvaneConnector>(_market->url().toString() + QStringLiteral("//"),
                                                  QStringLiteral("seller@example.com"), QStringLiteral("pa\"ss"),
                                                  std::move(token));
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = _files->filePath(name);
        QFile file(path);
        // Any failure to write the whole file aborts the run, since later expectations depend on
        // its bytes.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Every medium belongs to product p-1 with sort order 0; a non-empty remote address marks it
    // as already uploaded.
    LocalMedia medium(const QString &id, const QString &type, const QString &path, const QString &remote = {})
    {
        LocalMedia m;
        m.id = id;
        m.productId = QStringLiteral("p-1");
        m.type = type;
        m.localPath = path;
        m.remoteUrl = remote;
        m.sortOrder = 0;
        return m;
    }

    // Filters on an exact "METHOD path" string, so a route registered with a regular expression,
    // such as the product PUT, must be asked for with its concrete path.
    std::vector<RecordedRequest> marketRequests(const std::string &route) const
    {
        std::vector<RecordedRequest> found;
        for (const auto &r : _market->requests()) {
            if (r.method + " " + r.path == route) found.push_back(r);
        }
        return found;
    }

    // Registers a handler that answers from the script under "METHOD path", or with the fallback
    // body at 200. The key is built from the registered pattern, so for the PUT route the script
    // key holds the "[^/]+" text, not a concrete id. A scripted fault takes priority over the
    // status and body.
    void answerRoute(RecordingHttpPeer &peer, const std::string &method, const std::string &path,
                     const std::string &fallbackBody)
    {
        const std::string key = method + " " + path;
        peer.on(method, path, [this, &peer, key, fallbackBody](const httplib::Request &, httplib::Response &res) {
            const Answer answer = _script.get(key).value_or(Answer{200, fallbackBody});
            if (!answer.fault.empty()) return answerFault(peer, answer.fault, res);
            reply(res, answer);
        });
    }

private Q_SLOTS:
    // The storage peer is started before the marketplace, whose pre-sign handler reads the storage
    // address when a request comes in.
    void init()
    {
        _script.clear();
        _files = std::make_unique<QTemporaryDir>();
        _storage = std::make_unique<RecordingHttpPeer>();
        _storage->on("PUT", "/bucket/.*", [this](const httplib::Request &req, httplib::Response &res) {
            // Uploads look first for an answer under their own path ("storage /bucket/name"), then
            // for a general "storage" answer, then fall back to a plain 200, so a test can fail
            // one file or all of them.
            const Answer answer = _script.get("storage " + req.path).value_or(_script.get("storage").value_or(Answer{200, ""}));
            if (!answer.fault.empty()) return answerFault(*_storage, answer.fault, res);
            reply(res, answer);
        });
        _storage->start();

        _market = std::make_unique<RecordingHttpPeer>();
        answerRoute(*_market, "POST", kLogin, kSellerLogin);
        answerRoute(*_market, "GET", kUserInfo, R"({"id":7,"username":"seller"})");
        // The category list mixes in a text element, a non-numeric id, a text id and HTML
        // entities, to test filtering, id parsing and entity decoding.
        answerRoute(*_market, "GET", kRest + "/categories",
                    R"([{"id":3,"name":"Women","parent":0},"junk",{"id":"x","name":"Scarves"},
                        {"id":"12","name":"Scarves","parent":3},{"id":14,"name":"Bags &amp; Totes","parent":3},
                        {"id":15,"name":"shoes","parent":0}])");
        // Two brands share a name: the one with id 0 is expected to be passed over in favour of
        // the text id "7".
        answerRoute(*_market, "GET", kRest + "/brands",
                    R"([{"id":0,"name":"North &amp; Co"},{"id":"7","name":"North &amp; Co"},{"id":9,"name":"Acme"}])");
        // Only entries with a non-empty name are expected to count, and "Black &amp; White" is
        // expected back decoded.
        answerRoute(*_market, "GET", kRest + "/colors", R"([{"name":"Red"},{"name":""},{"id":1},{"name":"Black &amp; White"},5])");
        answerRoute(*_market, "GET", kRest + "/sizes", R"([{"name":"S"},{"name":"M &lt;tall&gt;"}])");
        answerRoute(*_market, "POST", kRest + "/brands", R"({"id":41,"name":"created"})");
        answerRoute(*_market, "POST", kRest + "/products", R"({"id":501,"status":"draft"})");
        answerRoute(*_market, "PUT", kRest + "/products/[^/]+", R"({"id":777})");
        // Products by SKU: the script holds the taken SKUs; others are 404.
        _market->on("GET", kRest + "/products/by-sku", [this](const httplib::Request &req, httplib::Response &res) {
            // The script key is "sku " plus the decoded query value, so tests script taken SKUs by
            // their plain text and every other SKU gets a 404.
            const auto answer = _script.get("sku " + req.get_param_value("sku"));
            reply(res, answer.value_or(Answer{404, R"({"code":"not_found"})"}));
        });
        // Pre-signing: the storage address of the file unless a test says otherwise.
        _market->on("POST", kRest + "/s3/presigned-url", [this](const httplib::Request &req, httplib::Response &res) {
            // A scripted "presign" answer replaces the generated one entirely, which is how the
            // failure rows send bodies without file_url or upload_url.
            if (const auto scripted = _script.get("presign")) return reply(res, *scripted);
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
            const std::string name = body.value(QStringLiteral("filename")).toString().toStdString();
            // The upload address carries a query with an escaped slash, which the upload tests
            // expect to reach the storage unchanged. The public file address is built from the
            // same file name, so expected remote URLs can be written from the file names.
            const QJsonObject answer{
                {QStringLiteral("upload_url"),
                 _storage->url(QStringLiteral("/bucket/%1?X-Amz-Signature=ab%2Fcd&X-Amz-Expires=300")
                                   .arg(QString::fromStdString(name))).toString()},
                {QStringLiteral("file_url"), QStringLiteral("https://cdn.korvane.test/m/") + QString::fromStdString(name)}};
            reply(res, Answer{200, QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString()});
        });
        _market->start();
    }

    // The peers and the folder are destroyed, and the address variable set by
    // fromStoreReadsTheConnection is removed so that later connectors use their explicit base URL.
    void cleanup()
    {
        _market.reset();
        _storage.reset();
        _files.reset();
        qunsetenv("QUILLMAR_MARKETPLACE_URL");
    }

    // ---- login

    void loginSendsCredentialsInOrderAndMakesTheToken()
    {
        // The login body must keep the field order username then password and escape the quote in
        // the password. The login request itself carries no User-Cookie.
        auto korvane = connector();
        const QString token = waitTask(korvane->login(QStringLiteral("seller@example.com"), QStringLiteral("pa\"ss")));
        QCOMPARE(token, expectedToken(kSellerCookie));
        // The same cookie always gives the same token.
        QCOMPARE(waitTask(korvane->login(QStringLiteral("seller@example.com"), QStringLiteral("pa\"ss"))), token);

        const RecordedRequest sent = _market->requests().front();
        QCOMPARE(sent.method, std::string("POST"));
        QCOMPARE(sent.path, kLogin);
        QCOMPARE(sent.rawQuery, std::string("insecure=cool"));
        QCOMPARE(sent.header("Content-Type"), std::string("application/json"));
        QCOMPARE(sent.header("User-Cookie"), std::string());
        QCOMPARE(sent.body, std::string("{\"username\":\"seller@example.com\",\"password\":\"pa\\\"ss\"}"));
    }

    // Per the rows: a status other than ok raises the "error" text, else "message", else
    // login_failed. A 401 or 403 gives invalid_credentials unless there is usable text, and a
    // blank error string hides the message while a null error lets it through. A 500 with an error
    // text raises that text, but a 500 without JSON passes the HttpFailure on. A body that is not
    // a JSON object gives login_invalid_response, and a missing or empty cookie gives
    // login_no_cookie.
    void loginOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");  // the token's cookie, or the failure's text form

        QTest::newRow("status not ok with error") << 200 << R"({"status":"error","error":"Invalid username"})"
                                                  << "Exception: Invalid username";
        QTest::newRow("status not ok with message only") << 200 << R"({"status":"fail","message":"locked"})"
                                                         << "Exception: locked";
        QTest::newRow("status not ok, no text") << 200 << R"({"status":"fail"})" << "Exception: login_failed";
        QTest::newRow("401 without JSON") << 401 << "Unauthorized" << "Exception: invalid_credentials";
        QTest::newRow("403 with blank error") << 403 << R"({"error":"  ","message":"ignored"})"
                                              << "Exception: invalid_credentials";
        QTest::newRow("403 with message") << 403 << R"({"error":null,"message":"blocked user"})"
                                          << "Exception: blocked user";
        QTest::newRow("500 with error text") << 500 << R"({"error":"db down"})" << "Exception: db down";
        QTest::newRow("500 without JSON goes on unchanged") << 500 << "<html>oops</html>" << "http:500";
        QTest::newRow("not JSON") << 200 << "<html>ok</html>" << "Exception: login_invalid_response";
        QTest::newRow("a list") << 200 << R"([{"cookie":"x"}])" << "Exception: login_invalid_response";
        QTest::newRow("no cookie") << 200 << R"({"status":"ok"})" << "Exception: login_no_cookie";
        QTest::newRow("empty cookie") << 200 << R"({"status":"ok","cookie":""})" << "Exception: login_no_cookie";
        // The capability check looks only at which keys are present: wcfm_vendor set to false
        // still passes, while subscriber and customer alone are refused. A missing user, or
        // capabilities given as a list, is let through.
        QTest::newRow("not a seller") << 200
                                      << R"({"cookie":"c1","user":{"capabilities":{"subscriber":true,"customer":true}}})"
                                      << "Exception: not_vendor";
        QTest::newRow("wcfm vendor") << 200 << R"({"cookie":"c2","user":{"capabilities":{"wcfm_vendor":false}}})" << "c2";
        QTest::newRow("shop manager") << 200 << R"({"cookie":"c3","user":{"capabilities":{"shop_manager":1}}})" << "c3";
        QTest::newRow("administrator") << 200 << R"({"cookie":"c4","user":{"capabilities":{"administrator":1}}})" << "c4";
        QTest::newRow("no user") << 200 << R"({"cookie":"c5"})" << "c5";
        QTest::newRow("capabilities as a list") << 200 << R"({"cookie":"c6","user":{"capabilities":["subscriber"]}})"
                                                << "c6";
        // Non-ASCII cookies become the token through their UTF-8 bytes, as in expectedToken.
        QTest::newRow("unicode cookie") << 200 << R"({"status":"ok","cookie":"ü|é"})" << "ü|é";
    }

    void loginOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        _script.set("POST " + kLogin, Answer{status, body.toStdString()});
        auto korvane = connector();
        // Rows starting with "Exception: " or "http:" expect a failure; any other expected text is
        // a cookie whose token must come back.
        if (expected.startsWith(QLatin1String("Exception: ")) || expected.startsWith(QLatin1String("http:"))) {
            QCOMPARE(textOfFailure(failureOf(korvane->login(QStringLiteral("u"), QStringLiteral("p")))), expected);
        } else {
            QCOMPARE(waitTask(korvane->login(QStringLiteral("u"), QStringLiteral("p"))), expectedToken(expected));
        }
    }

    // ---- token reuse

    void tokenIsMadeOnceAndReused()
    {
        // A fresh connector with no stored token holds none until its first call that needs one.
        // The two calls then share one login, and every later request carries the same token in
        // User-Cookie.
        auto korvane = connector();
        QVERIFY(!korvane->token());
        waitTask(korvane->createBrand(QStringLiteral("One")));
        waitTask(korvane->fetchProductBySku(QStringLiteral("A")));
        QCOMPARE(korvane->token(), std::optional<QString>(expectedToken(kSellerCookie)));
        QCOMPARE(marketRequests("POST " + kLogin).size(), size_t(1));
        for (const auto &r : _market->requests()) {
            if (r.path == kLogin) continue;
            QCOMPARE(QString::fromStdString(r.header("User-Cookie")), expectedToken(kSellerCookie));
        }
    }

    void storedTokenIsUsedAndARefusalDoesNotLogInAgain()
    {
        // With a stored token no login is made, and a 401 afterwards is passed on as a failure
        // instead of causing a new login.
        auto korvane = connector(QStringLiteral("c3RvcmVk"));
        _script.set("POST " + kRest + "/brands", Answer{401, R"({"code":"rest_forbidden"})"});
        QVERIFY(failureOf(korvane->createBrand(QStringLiteral("x"))));
        QVERIFY(failureOf(korvane->createBrand(QStringLiteral("y"))));
        QCOMPARE(marketRequests("POST " + kLogin).size(), size_t(0));
        QCOMPARE(_market->last().header("User-Cookie"), std::string("c3RvcmVk"));

        // An empty stored token counts as none.
        auto empty = connector(QString());
        // The brand refusal is still scripted, so this call fails too, but only after exactly one
        // login.
        QVERIFY(failureOf(empty->createBrand(QStringLiteral("z"))));
        QCOMPARE(marketRequests("POST " + kLogin).size(), size_t(1));
    }

    // ---- testConnection

    void testConnectionOutcomes_data()
    {
        // A connection counts as working only on status 200 with a body that is not an object
        // carrying status error or a code member. A 200 body that is not JSON still passes, while
        // 202, 401 and 500 do not.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("expected");
        QTest::newRow("user info") << 200 << R"({"id":7})" << true;
        QTest::newRow("not JSON, 200") << 200 << "hello" << true;
        QTest::newRow("status error") << 200 << R"({"status":"error","id":7})" << false;
        QTest::newRow("a code member") << 200 << R"({"code":"invalid_cookie"})" << false;
        QTest::newRow("accepted but not 200") << 202 << R"({"id":7})" << false;
        QTest::newRow("refused") << 401 << R"({"message":"no"})" << false;
        QTest::newRow("server error") << 500 << "" << false;
    }

    void testConnectionOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, expected);
        _script.set("GET " + kUserInfo, Answer{status, body.toStdString()});
        auto korvane = connector();
        QCOMPARE(waitTask(korvane->testConnection()), expected);

        // testConnection logs in first to get the token. The user-info call then carries the token
        // percent-encoded in its query, with no User-Cookie or Content-Type header.
        QCOMPARE(routesOf(_market->requests()), (std::vector<std::string>{"POST " + kLogin, "GET " + kUserInfo}));
        const RecordedRequest sent = _market->last();
        QCOMPARE(sent.rawQuery, "insecure=cool&token=" + encoded(expectedToken(kSellerCookie)));
        QCOMPARE(sent.header("User-Cookie"), std::string());
        QCOMPARE(sent.header("Content-Type"), std::string());
    }

    void testConnectionIsFalseWhenLoginFails()
    {
        // A login refused as not a vendor makes testConnection false, with no user-info call.
        _script.set("POST " + kLogin, Answer{200, R"({"cookie":"c","user":{"capabilities":{"customer":true}}})"});
        QCOMPARE(waitTask(connector()->testConnection()), false);
        QCOMPARE(routesOf(_market->requests()), std::vector<std::string>{"POST " + kLogin});
        // With the marketplace down, a stored token skips login and the failed request is reported
        // as false instead of being thrown.
        _market->stop();
        QCOMPARE(waitTask(connector(QStringLiteral("dG9r"))->testConnection()), false);
    }

    // ---- catalogue

    void catalogueListsNeedNoLogin()
    {
        // Catalogue lists are public: no login, no token in the query or a header, and no content
        // type.
        auto korvane = connector();
        const auto categories = waitTask(korvane->fetchCategories());
        QCOMPARE(categories.size(), 5);  // the text element is left out
        // Category entries are returned raw, with their names left encoded. Index 3 is the Bags
        // entry because the text element is removed while the entry with id "x" is kept.
        QCOMPARE(categories.at(3).value(QStringLiteral("name")).toString(), QStringLiteral("Bags &amp; Totes"));
        QCOMPARE(categories.at(3).value(QStringLiteral("parent")).toInt(), 3);
        // Brands come back whole, including the one with id 0.
        QCOMPARE(waitTask(korvane->fetchBrands()).size(), 3);
        // Colour and size lists are reduced to non-empty name texts with HTML entities decoded;
        // entries with no name, or that are not objects, are dropped.
        QCOMPARE(waitTask(korvane->fetchColorNames()), (QStringList{QStringLiteral("Red"), QStringLiteral("Black & White")}));
        QCOMPARE(waitTask(korvane->fetchSizeNames()), (QStringList{QStringLiteral("S"), QStringLiteral("M <tall>")}));

        QCOMPARE(routesOf(_market->requests()),
                 (std::vector<std::string>{"GET " + kRest + "/categories", "GET " + kRest + "/brands",
                                           "GET " + kRest + "/colors", "GET " + kRest + "/sizes"}));
        for (const auto &r : _market->requests()) {
            QCOMPARE(r.rawQuery, std::string());
            QCOMPARE(r.header("User-Cookie"), std::string());
            QCOMPARE(r.header("Content-Type"), std::string());
        }
    }

    void catalogueAnswersThatAreNotListsAreEmptyAndFailuresReachTheCaller()
    {
        // An object where a list is expected and a body that is not JSON both give empty lists,
        // while a 500 reaches the caller as HttpFailure.
        _script.set("GET " + kRest + "/categories", Answer{200, R"({"id":1,"name":"x"})"});
        _script.set("GET " + kRest + "/colors", Answer{200, "not json"});
        _script.set("GET " + kRest + "/brands", Answer{500, R"({"message":"down"})"});
        auto korvane = connector();
        QVERIFY(waitTask(korvane->fetchCategories()).isEmpty());
        QVERIFY(waitTask(korvane->fetchColorNames()).isEmpty());
        QCOMPARE(textOfFailure(failureOf(korvane->fetchBrands())), QStringLiteral("http:500"));
    }

    void createBrandSendsTheTrimmedName()
    {
        auto korvane = connector();
        // A blank name returns nullopt before any request, including the login.
        QCOMPARE(waitTask(korvane->createBrand(QStringLiteral("   "))), std::nullopt);
        QVERIFY(_market->requests().empty());

        const auto created = waitTask(korvane->createBrand(QStringLiteral("  New & Co ")));
        QVERIFY(created);
        QCOMPARE(created->value(QStringLiteral("id")).toInt(), 41);
        const RecordedRequest sent = _market->last();
        QCOMPARE(sent.method + " " + sent.path, "POST " + kRest + "/brands");
        QCOMPARE(sent.body, std::string(R"({"name":"New & Co"})"));
        QCOMPARE(sent.header("Content-Type"), std::string("application/json"));
        QCOMPARE(QString::fromStdString(sent.header("User-Cookie")), expectedToken(kSellerCookie));

        // An answer that is not an object gives nullopt, even with a success status such as 201.
        _script.set("POST " + kRest + "/brands", Answer{201, R"(["not an object"])"});
        QCOMPARE(waitTask(korvane->createBrand(QStringLiteral("x"))), std::nullopt);
    }

    // Matching trims, decodes entities, ignores case, and takes the first entry with an id above
    // 0: " NORTH & co " skips id 0 and returns 7 from the text id "7". A name that is not found is
    // posted to the brands route. The new id may be a number or a text, and a refused or id-less
    // creation gives none without failing.
    void resolveBrandId_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("createAnswer");  // empty: the default created id 41
        QTest::addColumn<int>("createStatus");
        QTest::addColumn<qint64>("expected");  // 0: none
        QTest::addColumn<bool>("creates");
        QTest::newRow("existing, decoded, any case, id > 0") << " NORTH & co " << "" << 200 << qint64(7) << false;
        QTest::newRow("existing plain") << "acme" << "" << 200 << qint64(9) << false;
        QTest::newRow("missing is created") << "Zeta" << "" << 200 << qint64(41) << true;
        QTest::newRow("creation refused") << "Zeta" << R"({"message":"nope"})" << 500 << qint64(0) << true;
        QTest::newRow("created without id") << "Zeta" << R"({"name":"Zeta"})" << 200 << qint64(0) << true;
        QTest::newRow("created with text id") << "Zeta" << R"({"id":"44"})" << 200 << qint64(44) << true;
        QTest::newRow("blank") << "  " << "" << 200 << qint64(0) << false;
    }

    void resolveBrandId()
    {
        QFETCH(QString, name);
        QFETCH(QString, createAnswer);
        QFETCH(int, createStatus);
        QFETCH(qint64, expected);
        QFETCH(bool, creates);
        // An empty createAnswer leaves the default answer, whose id is 41.
        if (!createAnswer.isEmpty()) _script.set("POST " + kRest + "/brands", Answer{createStatus, createAnswer.toStdString()});
        const auto id = waitTask(connector()->resolveBrandId(name));
        QCOMPARE(id.value_or(0), expected);
        const auto posted = marketRequests("POST " + kRest + "/brands");
        QCOMPARE(posted.size(), size_t(creates ? 1 : 0));
        // The posted name is the trimmed input.
        if (creates) QCOMPARE(bodyOf(posted.front()).value(QStringLiteral("name")).toString(), name.trimmed());
        if (name.trimmed().isEmpty()) QVERIFY(_market->requests().empty());
    }

    void resolveCategoryId_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<qint64>("expected");
        // The leaf after the last ">" is trimmed and compared case-insensitively with the
        // entity-decoded names, so " Women > Accessories >  Scarves " ends at "Scarves" and gets
        // 12, and the earlier Scarves entry with id "x" is not taken.
        QTest::newRow("three levels, leaf matches") << " Women > Accessories >  Scarves " << qint64(12);
        QTest::newRow("leaf differs in case") << "Women > SCARVES" << qint64(12);
        QTest::newRow("entity in marketplace name") << "Bags & Totes" << qint64(14);
        QTest::newRow("entity, leaf of a path") << "Women>Bags & Totes" << qint64(14);
        QTest::newRow("exact beats case-insensitive order") << "shoes" << qint64(15);
        QTest::newRow("unknown") << "Men > Hats" << qint64(0);
        QTest::newRow("blank") << "   " << qint64(0);
    }

    void resolveCategoryId()
    {
        QFETCH(QString, category);
        QFETCH(qint64, expected);
        QCOMPARE(waitTask(connector()->resolveCategoryId(category)).value_or(0), expected);
        // Never creates a category; blank texts make no request.
        for (const auto &r : _market->requests()) QCOMPARE(r.method + " " + r.path, "GET " + kRest + "/categories");
        // One list request per lookup, and none for blank text.
        QCOMPARE(_market->requests().size(), size_t(category.trimmed().isEmpty() ? 0 : 1));
    }

    void categoryMatchingTheWholeText()
    {
        // The whole text is matched against the names too: "Home > Kitchen" equals the decoded
        // "home &gt; kitchen" when case is ignored, so 21 is found although the leaf alone matches
        // no name.
        _script.set("GET " + kRest + "/categories",
                    Answer{200, R"([{"id":20,"name":"Other"},{"id":21,"name":"home &gt; kitchen"}])"});
        QCOMPARE(waitTask(connector()->resolveCategoryId(QStringLiteral("Home > Kitchen"))).value_or(0), qint64(21));
    }

    // ---- SKU lookup

    void fetchProductBySku_data()
    {
        // In these rows, a 404, a body that is not an object, and a 500 give none, while a 403
        // whose body is an object returns that object as the product.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("found");
        QTest::newRow("found") << 200 << R"({"id":5,"sku":"A 1+2"})" << true;
        QTest::newRow("404 is none") << 404 << R"({"id":5})" << false;
        QTest::newRow("403 with an object is that object") << 403 << R"({"code":"forbidden"})" << true;
        QTest::newRow("not an object") << 200 << R"([{"id":5}])" << false;
        QTest::newRow("server error") << 500 << R"({"id":5})" << false;
    }

    void fetchProductBySku()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, found);
        // The script key is the SKU as the peer decodes it, so the query must percent-encode both
        // the space and the plus.
        _script.set("sku A 1+2", Answer{status, body.toStdString()});
        const auto product = waitTask(connector()->fetchProductBySku(QStringLiteral("A 1+2")));
        QCOMPARE(bool(product), found);
        if (found) QCOMPARE(*product, QJsonDocument::fromJson(body.toUtf8()).object());
        const RecordedRequest sent = _market->last();
        QCOMPARE(sent.method + " " + sent.path, "GET " + kRest + "/products/by-sku");
        QCOMPARE(sent.rawQuery, std::string("sku=A%201%2B2"));
        QCOMPARE(sent.header("Content-Type"), std::string("application/json"));
        QCOMPARE(QString::fromStdString(sent.header("User-Cookie")), expectedToken(kSellerCookie));
    }

    void fetchProductBySkuNeverFails()
    {
        // A refused login and an unreachable marketplace both give nullopt instead of throwing.
        _script.set("POST " + kLogin, Answer{401, ""});
        QCOMPARE(waitTask(connector()->fetchProductBySku(QStringLiteral("A"))), std::nullopt);
        _market->stop();
        QCOMPARE(waitTask(connector(QStringLiteral("dG9r"))->fetchProductBySku(QStringLiteral("A"))), std::nullopt);
    }

    void nextAvailableSkuRemote()
    {
        // The base SKU is trimmed, and numbered suffixes are tried from -1 upward until one is not
        // taken. The base itself is not asked, though it is free here.
        _script.set("sku BASE-1", Answer{200, R"({"id":1})"});
        _script.set("sku BASE-2", Answer{200, R"({"id":2})"});
        _script.set("sku BASE", Answer{404, ""});
        auto korvane = connector();
        QCOMPARE(waitTask(korvane->nextAvailableSkuRemote(QStringLiteral(" BASE "))), QStringLiteral("BASE-3"));
        std::vector<std::string> asked;
        for (const auto &r : marketRequests("GET " + kRest + "/products/by-sku")) asked.push_back(r.rawQuery);
        QCOMPARE(asked, (std::vector<std::string>{"sku=BASE-1", "sku=BASE-2", "sku=BASE-3"}));
        const size_t before = _market->requests().size();
        // A blank base returns an empty string without any request.
        QCOMPARE(waitTask(korvane->nextAvailableSkuRemote(QStringLiteral("  "))), QString());
        QCOMPARE(_market->requests().size(), before);
    }

    // ---- publishing

    void createProductUploadsMediaAndPostsTheBody()
    {
        // The trailing zero and 0xff bytes check that uploads send the raw bytes, not text.
        const QByteArray photoBytes = QByteArray(3000, 'p') + QByteArray("\0\xff", 2);
        const QByteArray videoBytes = QByteArray(5000, 'v');
        const QString photo1 = writeFile(QStringLiteral("front.jpg"), photoBytes);
        const QString video = writeFile(QStringLiteral("clip.MOV"), videoBytes);
        const QString tryon = writeFile(QStringLiteral("model.png"), QByteArray(100, 't'));
        // m3 and m6 already have a remote address, so only m1, m4 and m5 are pre-signed and
        // uploaded; m6 has no local file at all.
        const QList<LocalMedia> media{
            medium(QStringLiteral("m1"), QStringLiteral("photo"), photo1),
            medium(QStringLiteral("m3"), QStringLiteral("photo"), photo1, QStringLiteral("https://cdn.korvane.test/m/old.jpg")),
            medium(QStringLiteral("m4"), QStringLiteral("video"), video),
            medium(QStringLiteral("m5"), QStringLiteral("tryon"), tryon),
            medium(QStringLiteral("m6"), QStringLiteral("photo"), QString(), QStringLiteral("https://cdn.korvane.test/m/old.jpg")),
        };
        auto korvane = connector();
        QStringList logged;
        // The log callback must stay silent on a clean publish.
        korvane->setLog([&logged](const QString &message, bool) { logged.append(message); });
        const PublishResult result = waitTask(korvane->createProduct(sampleProduct(), media));
        QVERIFY2(result.success, qPrintable(result.error.value_or(QString())));
        QCOMPARE(result.remoteId, std::optional<QString>(QStringLiteral("501")));
        QVERIFY(!result.error);

        // The media come back as handed over, uploaded ones with their addresses.
        QVERIFY(result.media);
        QList<LocalMedia> expectedMedia = media;
        expectedMedia[0].remoteUrl = QStringLiteral("https://cdn.korvane.test/m/front.jpg");
        expectedMedia[2].remoteUrl = QStringLiteral("https://cdn.korvane.test/m/clip.MOV");
        expectedMedia[3].remoteUrl = QStringLiteral("https://cdn.korvane.test/m/model.png");
        QCOMPARE(*result.media, expectedMedia);
        QVERIFY(logged.isEmpty());

        const std::string presign = "POST " + kRest + "/s3/presigned-url";
        // Expected order: the login, one pre-sign per medium to upload, the category and brand
        // lookups for the body, then the create.
        QCOMPARE(routesOf(_market->requests()),
                 (std::vector<std::string>{"POST " + kLogin, presign, presign, presign, "GET " + kRest + "/categories",
                                           "GET " + kRest + "/brands", "POST " + kRest + "/products"}));
        const auto presigns = marketRequests(presign);
        // The file type follows the medium type rather than the extension, so the try-on PNG is
        // still announced as image/jpeg.
        const std::vector<std::string> presignBodies{R"({"filename":"front.jpg","filetype":"image/jpeg"})",
                                                     R"({"filename":"clip.MOV","filetype":"video/quicktime"})",
                                                     R"({"filename":"model.png","filetype":"image/jpeg"})"};
        for (size_t i = 0; i < presigns.size(); ++i) {
            QCOMPARE(presigns[i].body, presignBodies[i]);
            QCOMPARE(presigns[i].header("Content-Type"), std::string("application/json"));
            QCOMPARE(QString::fromStdString(presigns[i].header("User-Cookie")), expectedToken(kSellerCookie));
        }

        // The storage: the signed address as given, the raw bytes, two headers of our own.
        const auto puts = _storage->requests();
        QCOMPARE(puts.size(), size_t(3));
        const std::vector<std::string> paths{"/bucket/front.jpg", "/bucket/clip.MOV", "/bucket/model.png"};
        const std::vector<std::string> types{"image/jpeg", "video/quicktime", "image/jpeg"};
        const std::vector<QByteArray> bytes{photoBytes, videoBytes, QByteArray(100, 't')};
        for (size_t i = 0; i < puts.size(); ++i) {
            QCOMPARE(puts[i].method, std::string("PUT"));
            QCOMPARE(puts[i].path, paths[i]);
            QCOMPARE(puts[i].rawQuery, std::string("X-Amz-Signature=ab%2Fcd&X-Amz-Expires=300"));
            QCOMPARE(puts[i].header("Content-Type"), types[i]);
            QCOMPARE(puts[i].header("Content-Length"), std::to_string(bytes[i].size()));
            QCOMPARE(QByteArray::fromStdString(puts[i].body), bytes[i]);
            QCOMPARE(puts[i].header("User-Cookie"), std::string());
            QCOMPARE(puts[i].header("Authorization"), std::string());
            QCOMPARE(puts[i].header("Cookie"), std::string());
        }

        const RecordedRequest posted = _market->last();
        QCOMPARE(posted.header("Content-Type"), std::string("application/json"));
        QCOMPARE(QString::fromStdString(posted.header("User-Cookie")), expectedToken(kSellerCookie));
        // The expected body: a weight of 1.5 lb is 24.00 oz, regular_price is the msrp and
        // sale_price the price, both with two decimals. Images keep the photo and try-on order
        // with the duplicate old.jpg dropped, and the video goes into meta_data as video_url. SKU
        // and description are trimmed, the category leaf resolves to 12, and "north & co" resolves
        // to 7.
        QCOMPARE(posted.body,
                 std::string("{\"name\":\"Wool \\\"scarf\\\" & hat\","
                             R"("weight":"24.00","regular_price":"25.00",)"
                             R"("sale_price":"10.00","status":"draft",)"
                             R"("images":[{"src":"https://cdn.korvane.test/m/front.jpg"},)"
                             R"({"src":"https://cdn.korvane.test/m/old.jpg"},{"src":"https://cdn.korvane.test/m/model.png"}],)"
                             R"("meta_data":[{"key":"location_code","value":"A-01-02"},)"
                             R"({"key":"video_url","value":"https://cdn.korvane.test/m/clip.MOV"}],)"
                             R"("sku":"SKU-100","short_description":"Warm.","categories":[12],"brand":7,)"
                             R"("attributes":[{"name":"Size","options":["M"]},{"name":"Color","options":["Red"]}],)"
                             R"("stock_quantity":3})"));
    }

    // Money has two decimals: regular_price is the msrp when above zero, else the price, and
    // sale_price is the price when above zero, else the msrp. Weight is sent in ounces: 1 kg gives
    // 35.27 and 453.59237 g gives 16.00, ounces are kept as stored and rounded, and an unknown
    // unit is read as pounds, so 2 gives 32.00. A stock below 1 is sent as 1.
    void productBodyRules_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("msrp");
        QTest::addColumn<double>("weight");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<qint64>("stock");
        QTest::addColumn<QString>("expected");  // the members from "weight" to "sale_price", and the stock
        QTest::newRow("kg 1, price only") << 10.0 << 0.0 << 1.0 << "kg" << qint64(0)
                                          << R"("weight":"35.27","regular_price":"10.00","sale_price":"10.00"|1)";
        QTest::newRow("lb 1.5, msrp above") << 10.0 << 25.0 << 1.5 << "lb" << qint64(2)
                                            << R"("weight":"24.00","regular_price":"25.00","sale_price":"10.00"|2)";
        QTest::newRow("no price, msrp") << 0.0 << 25.0 << 0.0 << "oz" << qint64(-4)
                                        << R"("weight":"0.00","regular_price":"25.00","sale_price":"25.00"|1)";
        QTest::newRow("msrp below price") << 30.0 << 25.0 << 453.59237 << "g" << qint64(1)
                                          << R"("weight":"16.00","regular_price":"25.00","sale_price":"30.00"|1)";
        QTest::newRow("ounces as stored") << 9.999 << 0.0 << 2.3456 << "oz" << qint64(7)
                                          << R"("weight":"2.35","regular_price":"10.00","sale_price":"10.00"|7)";
        QTest::newRow("unknown unit as pounds") << 0.0 << 0.0 << 2.0 << "stone" << qint64(1)
                                                << R"("weight":"32.00","regular_price":"0.00","sale_price":"0.00"|1)";
    }

    void productBodyRules()
    {
        QFETCH(double, price);
        QFETCH(double, msrp);
        QFETCH(double, weight);
        QFETCH(QString, unit);
        QFETCH(qint64, stock);
        QFETCH(QString, expected);
        LocalProduct product;
        product.title = QStringLiteral("T");
        product.price = price;
        product.msrp = msrp;
        product.weight = weight;
        product.weightUnit = unit;
        product.stock = stock;
        const PublishResult result = waitTask(connector(QStringLiteral("dG9r"))->createProduct(product, {}));
        QVERIFY(result.success);
        // No category, brand, SKU, description, size, colour: those members are left out and
        // nothing is looked up.
        QCOMPARE(routesOf(_market->requests()), std::vector<std::string>{"POST " + kRest + "/products"});
        // The expected column holds the members from weight to sale_price and the stock, split on
        // "|".
        const QStringList parts = expected.split(QLatin1Char('|'));
        QCOMPARE(QString::fromStdString(_market->last().body),
                 QStringLiteral(R"({"name":"T",%1,"status":"draft","images":[],"meta_data":[],"attributes":[],"stock_quantity":%2})")
                     .arg(parts.at(0), parts.at(1)));
    }

    // Only videos look at the extension, ignoring case: webm and mov have their own types and any
    // other video is sent as mp4. Photos and try-ons are image/jpeg whatever their name.
    void videoContentTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("contentType");
        QTest::newRow("webm") << "video" << "a.WebM" << "video/webm";
        QTest::newRow("mov") << "video" << "b.mov" << "video/quicktime";
        QTest::newRow("mp4") << "video" << "c.mp4" << "video/mp4";
        QTest::newRow("other video") << "video" << "d.mkv" << "video/mp4";
        QTest::newRow("photo whatever its name") << "photo" << "e.webm" << "image/jpeg";
        QTest::newRow("try-on") << "tryon" << "f.png" << "image/jpeg";
    }

    void videoContentTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, fileName);
        QFETCH(QString, contentType);
        LocalProduct product;
        product.title = QStringLiteral("T");
        const QString path = writeFile(fileName, "x");
        QVERIFY(waitTask(connector(QStringLiteral("dG9r"))->createProduct(product, {medium("m", type, path)})).success);
        const QJsonObject presign = bodyOf(marketRequests("POST " + kRest + "/s3/presigned-url").at(0));
        QCOMPARE(presign.value(QStringLiteral("filename")).toString(), fileName);
        QCOMPARE(presign.value(QStringLiteral("filetype")).toString(), contentType);
        // The storage upload must carry the same content type the pre-sign announced.
        QCOMPARE(QString::fromStdString(_storage->last().header("Content-Type")), contentType);
    }

    void alreadyUploadedMediaAreNotUploadedAgain()
    {
        const QString photo = writeFile(QStringLiteral("p.jpg"), "jpeg");
        // All four media already have remote addresses: a and b share one, and c and d are two
        // different videos.
        const QList<LocalMedia> media{medium("a", "photo", photo, "https://cdn.korvane.test/m/x.jpg"),
                                      medium("b", "photo", photo, "https://cdn.korvane.test/m/x.jpg"),
                                      medium("c", "video", photo, "https://cdn.korvane.test/m/v.mp4"),
                                      medium("d", "video", photo, "https://cdn.korvane.test/m/w.mp4")};
        LocalProduct product;
        product.title = QStringLiteral("T");
        const PublishResult result = waitTask(connector(QStringLiteral("dG9r"))->createProduct(product, media));
        QVERIFY(result.success);
        QCOMPARE(*result.media, media);
        QVERIFY(_storage->requests().empty());
        QCOMPARE(marketRequests("POST " + kRest + "/s3/presigned-url").size(), size_t(0));
        // Duplicate image addresses collapse to one entry, and of the two videos only the first
        // becomes video_url.
        const QJsonObject body = bodyOf(_market->last());
        QCOMPARE(body.value(QStringLiteral("images")).toArray(),
                 (QJsonArray{QJsonObject{{QStringLiteral("src"), QStringLiteral("https://cdn.korvane.test/m/x.jpg")}}}));
        QCOMPARE(body.value(QStringLiteral("meta_data")).toArray(),
                 (QJsonArray{QJsonObject{{QStringLiteral("key"), QStringLiteral("video_url")},
                                         {QStringLiteral("value"), QStringLiteral("https://cdn.korvane.test/m/v.mp4")}}}));
    }

    void brandThatCannotBeCreatedIsLeftOut()
    {
        // With the brand not found and its creation refused, the product is still posted, but
        // without a brand member.
        _script.set("POST " + kRest + "/brands", Answer{403, R"({"message":"no"})"});
        LocalProduct product;
        product.title = QStringLiteral("T");
        product.brand = QStringLiteral("Unknown Brand");
        const PublishResult result = waitTask(connector(QStringLiteral("dG9r"))->createProduct(product, {}));
        QVERIFY(result.success);
        QCOMPARE(routesOf(_market->requests()),
                 (std::vector<std::string>{"GET " + kRest + "/brands", "POST " + kRest + "/brands",
                                           "POST " + kRest + "/products"}));
        QVERIFY(!bodyOf(_market->last()).contains(QStringLiteral("brand")));
    }

    // route names the script key to fail, and productSent says whether the create request is
    // expected. Pre-sign and storage failures stop before the create, a refused pre-sign reports
    // its message, failing categories report their code, and a refused product reports message
    // before error, falling back to a text naming the marketplace origin when the body is not
    // JSON.
    void publishFailures_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("productSent");
        QTest::newRow("pre-sign without file_url") << "presign" << 200 << R"({"upload_url":"http://127.0.0.1:9/x"})"
                                                   << "Exception: presign_no_file_url" << false;
        QTest::newRow("pre-sign with empty upload_url") << "presign" << 200 << R"({"upload_url":"","file_url":"u"})"
                                                        << "Exception: presign_no_url" << false;
        QTest::newRow("pre-sign not an object") << "presign" << 200 << R"(["u"])" << "Exception: presign_invalid" << false;
        QTest::newRow("pre-sign refused") << "presign" << 403 << R"({"code":"rest_forbidden","message":"Sorry"})"
                                          << "Sorry" << false;
        // Storage failures are reported with their status, a redirect included.
        QTest::newRow("storage refuses") << "storage" << 403 << "<Error>AccessDenied</Error>"
                                         << "Exception: s3_upload_failed: 403" << false;
        QTest::newRow("storage redirects") << "storage" << 307 << "" << "Exception: s3_upload_failed: 307" << false;
        QTest::newRow("login refused") << "POST " + QString::fromStdString(kLogin) << 200
                                       << R"({"cookie":"c","user":{"capabilities":{"customer":1}}})"
                                       << "Exception: not_vendor" << false;
        QTest::newRow("categories fail") << "GET " + QString::fromStdString(kRest) + "/categories" << 502
                                         << R"({"code":"bad_gateway"})" << "bad_gateway" << false;
        QTest::newRow("product refused with message") << "POST " + QString::fromStdString(kRest) + "/products" << 400
                                                      << R"({"code":"c","error":"e","message":"SKU exists"})"
                                                      << "SKU exists" << true;
        QTest::newRow("product refused with error") << "POST " + QString::fromStdString(kRest) + "/products" << 400
                                                    << R"({"code":"c","error":"bad sku"})" << "bad sku" << true;
        QTest::newRow("product refused, no JSON") << "POST " + QString::fromStdString(kRest) + "/products" << 500
                                                  << "<html/>" << "{market} answered with status 500" << true;
    }

    void publishFailures()
    {
        QFETCH(QString, route);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, error);
        QFETCH(bool, productSent);
        _script.set(route.toStdString(), Answer{status, body.toStdString()});
        const QString photo = writeFile(QStringLiteral("p.jpg"), "jpeg");
        LocalProduct product = sampleProduct();
        const PublishResult result = waitTask(connector()->createProduct(product, {medium("a", "photo", photo)}));
        QVERIFY(!result.success);
        // The {market} placeholder is replaced with the origin text HttpFailure gives for the
        // peer's address, which is known only at run time.
        error.replace(QLatin1String("{market}"), HttpFailure::originOf(_market->url()));
        QCOMPARE(result.error.value_or(QString()), error);
        QVERIFY(!result.remoteId);
        QCOMPARE(marketRequests("POST " + kRest + "/products").size(), size_t(productSent ? 1 : 0));
    }

    // Categories and brands are found once per site; a listing the marketplace refuses may name one
    // it dropped meanwhile, so the next publish finds them anew.
    void categoriesAndBrandsAreFoundOnceUntilAListingIsRefused()
    {
        // Counts list lookups across publishes. Each publish uses a new connector, so the lookups
        // are remembered beyond a single connector instance.
        const auto lookups = [this] {
            return std::pair{marketRequests("GET " + kRest + "/categories").size(), marketRequests("GET " + kRest + "/brands").size()};
        };
        const auto publish = [this] {
            const QList<LocalMedia> media{medium("a", "photo", writeFile(QStringLiteral("p.jpg"), "jpeg"))};
            return waitTask(connector(QStringLiteral("dG9r"))->createProduct(sampleProduct(), media));
        };
        QVERIFY(publish().success);
        QVERIFY(publish().success);
        QCOMPARE(lookups(), (std::pair{size_t(1), size_t(1)}));

        // A 422 refusal makes the next publish look categories and brands up again, raising both
        // counts from 1 to 2.
        _script.set("POST " + kRest + "/products", Answer{422, R"({"code":"rest_invalid_param","message":"Invalid category"})"});
        QVERIFY(!publish().success);
        _script.set("POST " + kRest + "/products", Answer{200, R"({"id":502,"status":"draft"})"});
        QVERIFY(publish().success);
        QCOMPARE(lookups(), (std::pair{size_t(2), size_t(2)}));
    }

    // Rows come from addFaultRows of store_faults.h, each pairing a fault with the failure cause
    // it is expected to give.
    void publishFailureCauses_data() { addFaultRows(); }
    void publishFailureCauses()
    {
        QFETCH(std::string, fault);
        QFETCH(qm::PublishFailureCause, cause);
        QList<LocalMedia> media{medium("a", "photo", writeFile(QStringLiteral("p.jpg"), "jpeg"))};
        // For the row with an empty fault, a medium whose file does not exist is appended; any
        // other fault replaces the create answer.
        if (fault.empty()) media.append(medium("b", "photo", _files->filePath(QStringLiteral("gone.jpg"))));
        else _script.set("POST " + kRest + "/products", Answer{0, "", fault});
        auto korvane = connector(QStringLiteral("dG9r"));
        korvane->setTimeouts(faultTimeouts());
        const PublishResult result = waitTask(korvane->createProduct(sampleProduct(), media));
        QVERIFY(!result.success);
        QCOMPARE(result.cause, std::optional(cause));
        // A storage that refuses the file is told apart the same way.
        if (fault.size() == 3 || fault.find(':') != std::string::npos) {
            // An empty answer clears the create fault, so in the second publish the scripted fault
            // applies only to the storage upload.
            _script.set("POST " + kRest + "/products", Answer{});
            _script.set("storage", Answer{0, "", fault});
            const QList<LocalMedia> fresh{medium("c", "photo", writeFile(QStringLiteral("q.jpg"), "jpeg"))};
            const PublishResult stored = waitTask(korvane->createProduct(sampleProduct(), fresh));
            QCOMPARE(stored.cause, std::optional(cause));
        }
    }

    // The storage drops the second photo's upload: the first is reported and kept, and the retry
    // sends only what is missing.
    void droppedUploadReportsWhatWentBefore()
    {
        // Only the upload of b.jpg is dropped; a.jpg uploads normally.
        _script.set("storage /bucket/b.jpg", Answer{0, "", "drop"});
        const QList<LocalMedia> media{medium("a", "photo", writeFile(QStringLiteral("a.jpg"), "a")),
                                      medium("b", "photo", writeFile(QStringLiteral("b.jpg"), "b"))};
        auto korvane = connector(QStringLiteral("dG9r"));
        QList<LocalMedia> reported;
        // Collects each medium the connector reports as uploaded, with its remote address.
        recordUploads(*korvane, reported);
        const PublishResult result = waitTask(korvane->createProduct(sampleProduct(), media));
        QVERIFY(!result.success);
        // A dropped upload is classed as a connection failure, and the create is never reached.
        QCOMPARE(result.cause->kind, qm::PublishFailureCause::Kind::connection);
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.front().id, QStringLiteral("a"));
        QCOMPARE(reported.front().remoteUrl, QStringLiteral("https://cdn.korvane.test/m/a.jpg"));
        QVERIFY(marketRequests("POST " + kRest + "/products").empty());

        _script.set("storage /bucket/b.jpg", Answer{});
        // The retry passes a as reported, with its remote address, so only b is sent again; the
        // storage then holds a once and b twice.
        QList<LocalMedia> journal = media;
        journal[0] = reported.front();
        QVERIFY(waitTask(korvane->createProduct(sampleProduct(), journal)).success);
        std::vector<std::string> puts;
        for (const auto &r : _storage->requests()) puts.push_back(r.path);
        QCOMPARE(puts, (std::vector<std::string>{"/bucket/a.jpg", "/bucket/b.jpg", "/bucket/b.jpg"}));
        QCOMPARE(reported.size(), 2);
    }

    // The marketplace makes the listing but its answer never comes: a time-out, and the listing
    // is then found by its SKU instead of being made again.
    void stalledCreateIsFoundBySku()
    {
        // A marketplace of its own: the listing exists by its SKU only once the create arrived.
        _market = std::make_unique<RecordingHttpPeer>();
        // Replacing _market destroys the peer from init(), and the new one answers only these
        // routes. The create handler records the SKU as taken before it stalls, so the later
        // lookup finds the listing.
        _market->on("POST", kRest + "/products", [this](const httplib::Request &req, httplib::Response &res) {
            const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
            _script.set("sku " + sent.value("sku").toString().toStdString(), Answer{200, R"({"id":501,"sku":"SKU-100"})"});
            answerFault(*_market, "stall", res);
        });
        _market->on("GET", kRest + "/products/by-sku", [this](const httplib::Request &req, httplib::Response &res) {
            reply(res, _script.get("sku " + req.get_param_value("sku")).value_or(Answer{404, R"({"code":"not_found"})"}));
        });
        // Empty lists let the body be built with no category or brand.
        for (const char *list : {"/categories", "/brands"}) {
            _market->on("GET", kRest + list, [](const auto &, httplib::Response &res) { reply(res, Answer{200, "[]"}); });
        }
        _market->start();
        auto korvane = connector(QStringLiteral("dG9r"));
        // The stalled create has to end as a timeout cause, as the checks below expect.
        korvane->setTimeouts(faultTimeouts());
        const PublishResult result = waitTask(korvane->createProduct(sampleProduct(), {}));
        QVERIFY(!result.success);
        QCOMPARE(result.cause->kind, qm::PublishFailureCause::Kind::timeout);
        QCOMPARE(waitTask(korvane->findListingId(sampleProduct())), std::optional<QString>(QStringLiteral("501")));
        // The lookup asks with the product's trimmed SKU.
        QCOMPARE(marketRequests("GET " + kRest + "/products/by-sku").back().rawQuery, std::string("sku=SKU-100"));
    }

    void findListingId_data()
    {
        // A null id falls back to product_id, a 404 means no listing, and a blank SKU asks
        // nothing. Refusals, server errors and an answer with no id throw HttpFailure, because
        // then the store cannot tell whether the listing exists.
        QTest::addColumn<QString>("sku");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("found");  // "!" when the store cannot tell
        QTest::newRow("found") << "SKU-100" << 200 << R"({"id":501,"sku":"SKU-100"})" << "501";
        QTest::newRow("product_id") << "SKU-100" << 200 << R"({"id":null,"product_id":"77"})" << "77";
        QTest::newRow("none") << "SKU-100" << 404 << R"({"code":"product_not_found"})" << "";
        QTest::newRow("empty SKU asks nothing") << "  " << 200 << "" << "";
        QTest::newRow("refused") << "SKU-100" << 401 << R"({"code":"rest_forbidden"})" << "!";
        QTest::newRow("server error") << "SKU-100" << 503 << R"({"code":"down"})" << "!";
        QTest::newRow("answer without id") << "SKU-100" << 200 << R"({"sku":"SKU-100"})" << "!";
    }
    void findListingId()
    {
        QFETCH(QString, sku);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, found);
        // The script key uses the trimmed SKU, which is what the connector sends.
        _script.set("sku " + sku.trimmed().toStdString(), Answer{status, body.toStdString()});
        LocalProduct product = sampleProduct();
        product.sku = sku;
        auto korvane = connector(QStringLiteral("dG9r"));
        if (found == QLatin1String("!")) {
            QVERIFY_THROWS_EXCEPTION(HttpFailure, waitTask(korvane->findListingId(product)));
            return;
        }
        QCOMPARE(waitTask(korvane->findListingId(product)), found.isEmpty() ? std::nullopt : std::optional(found));
        if (sku.trimmed().isEmpty()) QVERIFY(_market->requests().empty());
    }

    void missingMediaFileFailsBeforeTheListingIsMade()
    {
        // b's file is never written, so its upload cannot start.
        const QString photo = writeFile(QStringLiteral("p.jpg"), "jpeg");
        const QList<LocalMedia> media{medium(QStringLiteral("a"), QStringLiteral("photo"), photo),
                                      medium(QStringLiteral("b"), QStringLiteral("photo"), _files->filePath(QStringLiteral("gone.jpg")))};
        auto korvane = connector();
        QStringList created;
        // onCreated receives the remote id of each listing made, and must not run when publishing
        // stops before the create.
        korvane->setOnCreated([&created](QString id) -> QCoro::Task<> {
            created << id;
            co_return;
        });
        const PublishResult result = waitTask(korvane->createProduct(sampleProduct(), media));
        QVERIFY(!result.success);
        // The error names the file by its file name only.
        QCOMPARE(*result.error, QStringLiteral("Exception: The media file gone.jpg is missing"));
        QVERIFY(marketRequests("POST " + kRest + "/products").empty());
        QVERIFY(created.isEmpty());
        // What reached the storage is noted, so that a retry does not send it again.
        QCOMPARE(result.media->front().remoteUrl, QStringLiteral("https://cdn.korvane.test/m/p.jpg"));

        // The retry passes only the medium already uploaded, so no new pre-sign is made: one in
        // total across both publishes.
        const PublishResult made = waitTask(korvane->createProduct(sampleProduct(), {result.media->front()}));
        QVERIFY(made.success);
        QCOMPARE(created, QStringList{*made.remoteId});
        QCOMPARE(marketRequests("POST " + kRest + "/s3/presigned-url").size(), size_t(1));
    }

    void createWithoutIdReturnsTheMedia()
    {
        // A success status without a usable id fails the publish. The error starts with
        // create_no_id and quotes the answer, and the uploaded media are still returned for a
        // retry.
        _script.set("POST " + kRest + "/products", Answer{200, R"({"ok":true,"id":null})"});
        const QString photo = writeFile(QStringLiteral("p.jpg"), "jpeg");
        LocalProduct product;
        product.title = QStringLiteral("T");
        const PublishResult result = waitTask(connector()->createProduct(product, {medium("a", "photo", photo)}));
        QVERIFY(!result.success);
        QVERIFY(!result.remoteId);
        QVERIFY(result.error.value_or(QString()).startsWith(QLatin1String("create_no_id: ")));
        QVERIFY(result.error->contains(QLatin1String("\"ok\":true")));
        QVERIFY(result.media);
        QCOMPARE(result.media->size(), 1);
        QCOMPARE(result.media->front().remoteUrl, QStringLiteral("https://cdn.korvane.test/m/p.jpg"));

        // "product_id" stands in for a null "id".
        _script.set("POST " + kRest + "/products", Answer{201, R"({"id":null,"product_id":88})"});
        QCOMPARE(waitTask(connector()->createProduct(product, {})).remoteId, std::optional<QString>(QStringLiteral("88")));
    }

    void updateProduct_data()
    {
        // An empty remoteId turns the update into a create via POST, which returns the default id
        // 501. Otherwise the PUT goes to /products/<remoteId>, and the answer's id wins, or the
        // remote id is kept when the answer has none.
        QTest::addColumn<QString>("remoteId");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("expectedId");
        QTest::newRow("answer with id") << "501" << R"({"id":777})" << "PUT /wp-json/korvane/v1/products/501" << "777";
        QTest::newRow("answer without id keeps the remote id") << "501" << R"({"updated":true})"
                                                               << "PUT /wp-json/korvane/v1/products/501" << "501";
        QTest::newRow("empty remote id creates") << "" << "" << "POST /wp-json/korvane/v1/products" << "501";
    }

    void updateProduct()
    {
        QFETCH(QString, remoteId);
        QFETCH(QString, answer);
        QFETCH(QString, route);
        QFETCH(QString, expectedId);
        // The script key is the registered pattern text, as answerRoute builds it.
        if (!answer.isEmpty()) _script.set("PUT " + kRest + "/products/[^/]+", Answer{200, answer.toStdString()});
        LocalProduct product = sampleProduct();
        product.remoteId = remoteId;
        const PublishResult result = waitTask(connector()->updateProduct(product, {}));
        QVERIFY(result.success);
        QCOMPARE(result.remoteId, std::optional<QString>(expectedId));
        QVERIFY(result.media);
        const RecordedRequest sent = _market->last();
        QCOMPARE(QString::fromStdString(sent.method + " " + sent.path), route);
        QCOMPARE(QString::fromStdString(sent.header("User-Cookie")), expectedToken(kSellerCookie));
        // Updates also send the product as a draft.
        QCOMPARE(bodyOf(sent).value(QStringLiteral("status")).toString(), QStringLiteral("draft"));
    }

    void failedUpdateReportsTheMarketplaceText()
    {
        // A 404 answer with a code reports that code as the error text.
        _script.set("PUT " + kRest + "/products/[^/]+", Answer{404, R"({"code":"not_found"})"});
        LocalProduct product = sampleProduct();
        product.remoteId = QStringLiteral("9");
        const PublishResult result = waitTask(connector()->updateProduct(product, {}));
        QVERIFY(!result.success);
        QCOMPARE(result.error, std::optional<QString>(QStringLiteral("not_found")));
    }

    // ---- construction

    void fromStoreReadsTheConnection()
    {
        // With no baseUrl in the connection, the address comes from this environment variable.
        qputenv("QUILLMAR_MARKETPLACE_URL", _market->url().toString().toUtf8());
        qm::StoreConnection connection;
        connection.platform = qm::StorePlatform::korvane;
        // The credentials JSON gives the username, the password and an optional token; with a
        // stored token the first call makes no login.
        connection.credentialsJson = QStringLiteral(R"({"username":"u","password":"p","token":"c3RvcmVk"})");
        auto korvane = KorvaneConnector::fromStore(connection);
        QCOMPARE(korvane->baseUrl(), _market->url().toString());
        QCOMPARE(korvane->username(), QStringLiteral("u"));
        QCOMPARE(korvane->token(), std::optional<QString>(QStringLiteral("c3RvcmVk")));
        waitTask(korvane->createBrand(QStringLiteral("b")));
        QCOMPARE(routesOf(_market->requests()), std::vector<std::string>{"POST " + kRest + "/brands"});
        QCOMPARE(_market->last().header("User-Cookie"), std::string("c3RvcmVk"));

        // Its own address wins; missing texts are empty and a missing token is absent.
        connection.baseUrl = QStringLiteral("https://shop.example/");
        // A username that is not a text reads as empty, and a missing token as none.
        connection.credentialsJson = QStringLiteral(R"({"username":5})");
        korvane = KorvaneConnector::fromStore(connection);
        QCOMPARE(korvane->baseUrl(), QStringLiteral("https://shop.example/"));
        QCOMPARE(korvane->username(), QString());
        QVERIFY(!korvane->token());

        // The connector of the platform.
        connection.baseUrl = _market->url().toString();
        connection.credentialsJson = QStringLiteral(R"({"username":"u","password":"p"})");
        // buildConnector picks the connector by platform, and its testConnection logs in with the
        // username from the credentials.
        auto built = qm::buildConnector(connection);
        QVERIFY(dynamic_cast<KorvaneConnector *>(built.get()));
        QVERIFY(waitTask(built->testConnection()));
        QCOMPARE(bodyOf(marketRequests("POST " + kLogin).at(0)).value(QStringLiteral("username")).toString(),
                 QStringLiteral("u"));

        // Credentials that are not a JSON object make fromStore throw StoreConnectorError.
        connection.credentialsJson = QStringLiteral("[1,2]");
        QVERIFY_THROWS_EXCEPTION(qm::StoreConnectorError, KorvaneConnector::fromStore(connection));
    }
};

QTEST_GUILESS_MAIN(TestKorvaneConnector)
#include "tst_korvane_connector.moc"
