/*
 * Tests the platform-facing services against a local RecordingHttpPeer that records every request
 * it receives. Before each test, init clears the stored device id and token, starts a fresh peer
 * with canned routes, points QUILLMAR_PLATFORM_URL at it and builds a new AppRegistry. Tests read
 * a service from the registry, block on its task with waitTask, and then inspect the recorded
 * method, path, headers and JSON body, including the order of its members. Failures are checked
 * through HttpFailure, AppFailure and formatApiError. cleanup destroys the registry before the
 * peer and unsets the address, so no test sees another test's server.
 */
#include "core/api_error.h"
#include "core/l10n.h"
#include "core/local_prefs.h"
#include "core/platform_config.h"
#include "providers/app_registry.h"
#include "services/ai_service.h"
#include "services/device_service.h"
#include "services/platform_api_client.h"

#include "support/fake_package_info.h"
#include "support/json_member_order.h"
#include "support/recording_http_peer.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using qm::AiService;
using qm::AppRegistry;
using qm::DeviceService;
using qm::HttpFailure;

namespace {

// A body that is not a JSON object parses to a null document, whose object() is empty, so a bad
// body fails the comparison that follows instead of crashing.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

// Sets the status code (200 unless given) and the body with a JSON content type, so every canned
// route answers the same way.
void answerJson(httplib::Response &res, const char *json, int status = 200)
{
    res.status = status;
    res.set_content(json, "application/json");
}

} // namespace

class TestPlatformServices : public QObject {
    Q_OBJECT

private:
    // Lives for the whole run; _peer and _registry are rebuilt in init for each test.
    std::unique_ptr<TestHome> _home;
    std::unique_ptr<RecordingHttpPeer> _peer;
    std::unique_ptr<AppRegistry> _registry;

    // qFatal aborts the whole run, not just the current test, when the peer saw anything other
    // than exactly one request.
    RecordedRequest only()
    {
        const auto requests = _peer->requests();
        if (requests.size() != 1) qFatal("expected one request, got %d", int(requests.size()));
        return requests.front();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // One HOME for the run: the process-wide preference store opens its file once.
        _home = std::make_unique<TestHome>();
        // The announcement test expects this exact value in the app_version member.
        setAppVersion(QStringLiteral("2.3.4"));
    }

    void init()
    {
        // Removing the stored id and token means each test starts with no identity, so the first
        // request of a test creates a new device id and sends no bearer token.
        auto &prefs = qm::LocalPrefs::instance();
        prefs.remove(DeviceService::kDeviceIdKey);
        prefs.remove(QStringLiteral("quillmar_platform_token"));
        _peer = std::make_unique<RecordingHttpPeer>();
        // The canned answer wraps the fields in "result"; recognize must hand back that inner
        // object for the title check to pass.
        _peer->on("POST", "/api/v1/ai/recognize", [](const auto &, auto &res) {
            answerJson(res, R"({"result":{"title":"Red scarf","judgement":"Scarf\nwool"}})");
        });
        _peer->on("POST", "/api/v1/ai/tryon", [](const auto &, auto &res) { answerJson(res, R"({"result":{}})"); });
        _peer->on("POST", "/api/v1/devices/register", [](const auto &, auto &res) { answerJson(res, R"({"ok":true})"); });
        // A 503 that still carries a body, so the failure test can check both the status and a
        // non-empty body.
        _peer->on("POST", "/busy", [](const auto &, auto &res) { answerJson(res, R"({"error":"busy"})", 503); });
        _peer->start();
        // platformUrl() reads this variable first, as addressesComeFromTheEnvironmentFirst checks,
        // so clients built from the registry talk to this peer.
        qputenv("QUILLMAR_PLATFORM_URL", _peer->url().toString().toUtf8());
        _registry = std::make_unique<AppRegistry>();
    }

    void cleanup()
    {
        // The registry goes before the peer, and the variable is unset afterwards so the next test
        // cannot pick up this peer's port.
        _registry.reset();
        _peer.reset();
        qunsetenv("QUILLMAR_PLATFORM_URL");
    }

    // Each override is set, checked and unset in turn; after the platform variable is unset, the
    // URL must fall back to an absolute http(s) address that is not the peer's.
    void addressesComeFromTheEnvironmentFirst()
    {
        QCOMPARE(qm::PlatformConfig::platformUrl(), _peer->url());
        qunsetenv("QUILLMAR_PLATFORM_URL");
        // The build's own address: absolute and not the test peer.
        QVERIFY(qm::PlatformConfig::platformUrl().scheme().startsWith(QStringLiteral("http")));
        QVERIFY(qm::PlatformConfig::platformUrl() != _peer->url());
        qputenv("QUILLMAR_WEBSITE_URL", "http://site.test");
        QCOMPARE(qm::PlatformConfig::websiteUrl(), QUrl(QStringLiteral("http://site.test")));
        qunsetenv("QUILLMAR_WEBSITE_URL");
        qputenv("QUILLMAR_MARKETPLACE_URL", "https://market.test");
        QCOMPARE(qm::PlatformConfig::marketplaceUrl(), QUrl(QStringLiteral("https://market.test")));
        qunsetenv("QUILLMAR_MARKETPLACE_URL");
    }

    void recognizeSendsImageDeviceAndLanguage()
    {
        auto ai = _registry->read(qm::aiServiceProvider);
        // With the canned answer above, the returned object is the inner "result", so its title
        // reads "Red scarf".
        const QJsonObject result = waitTask(ai->recognize(QStringLiteral("aGVsbG8="), QStringLiteral("en")));
        QCOMPARE(result.value(QStringLiteral("title")).toString(), QStringLiteral("Red scarf"));

        const RecordedRequest sent = only();
        QCOMPARE(sent.method, std::string("POST"));
        QCOMPARE(sent.path, std::string("/api/v1/ai/recognize"));
        QCOMPARE(sent.header("Content-Type"), std::string("application/json"));
        QCOMPARE(sent.header("Accept"), std::string("application/json"));
        // init removed the stored id, so recognize had to create one; asking again now returns
        // that same id rather than making a new one.
        const QString deviceId = _registry->read(qm::deviceServiceProvider)->getOrCreateDeviceId();
        const QJsonObject expected{{QStringLiteral("image_base64"), QStringLiteral("aGVsbG8=")},
                                   {QStringLiteral("device_id"), deviceId},
                                   {QStringLiteral("lang"), QStringLiteral("en")}};
        QCOMPARE(bodyOf(sent), expected);
        // QJsonObject equality ignores member order, so the raw body text is also checked for the
        // order image_base64, device_id, lang.
        QCOMPARE(jsonMembersAtDepth(sent.body, 1), (QStringList{"image_base64", "device_id", "lang"}));
        QCOMPARE(QString::fromStdString(sent.header("X-Device-Id")), deviceId);
    }

    void recognizeAsksForChineseUnlessTold()
    {
        waitTask(_registry->read(qm::aiServiceProvider)->recognize(QStringLiteral("eA==")));
        // No language argument is given, and the body must still carry lang, set to "zh".
        QCOMPARE(bodyOf(only()).value(QStringLiteral("lang")).toString(), QStringLiteral("zh"));
    }

    void tryOnSendsGarmentThenModel()
    {
        waitTask(_registry->read(qm::aiServiceProvider)->tryOn(QStringLiteral("Zw=="), QStringLiteral("bQ==")));
        const RecordedRequest sent = only();
        QCOMPARE(sent.path, std::string("/api/v1/ai/tryon"));
        const QJsonObject expected{{QStringLiteral("garment_image"), QStringLiteral("Zw==")},
                                   {QStringLiteral("model_image"), QStringLiteral("bQ==")},
                                   {QStringLiteral("device_id"), qm::LocalPrefs::instance().read(DeviceService::kDeviceIdKey).value()}};
        QCOMPARE(bodyOf(sent), expected);
        QCOMPARE(jsonMembersAtDepth(sent.body, 1), (QStringList{"garment_image", "model_image", "device_id"}));
    }

    void statusesOutside2xxFail_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("service busy") << "/busy" << 503;
        QTest::newRow("no route") << "/nowhere" << 404;
    }

    void statusesOutside2xxFail()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        auto client = _registry->read(qm::apiClientProvider);
        try {
            // Both rows post an empty body: /busy answers 503, and /nowhere has no route, for
            // which the test expects a 404.
            waitTask(client->postJson(path, {}));
            QFAIL("the request did not fail");
        } catch (const HttpFailure &failure) {
            // status() is optional; value_or(0) makes a failure without a status fail the
            // comparison instead of throwing.
            QCOMPARE(failure.status().value_or(0), status);
            QVERIFY(!failure.body().isEmpty());
        }
    }

    void answerWithoutResultSaysSo_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");
        // The generic English text for a missing result, looked up the same way formatApiError is
        // asked to look it up below.
        const QString none = qm::L10n(QStringLiteral("en")).t(QStringLiteral("error.ai_no_result"));
        QTest::newRow("no result member") << R"({"title":"x"})" << none;
        QTest::newRow("result null") << R"({"result":null})" << none;
        QTest::newRow("result a text") << R"({"result":"Red scarf"})" << none;
        // An empty error member still yields the generic text, even with a message beside it.
        QTest::newRow("empty error") << R"({"error":"","message":"ignored"})" << none;
        // A non-empty error, or failing that a message, is passed through word for word.
        QTest::newRow("the service's reason") << R"({"ok":false,"error":"Image too small"})" << "Image too small";
        QTest::newRow("the service's message") << R"({"message":"Quota used up"})" << "Quota used up";
    }
    void answerWithoutResultSaysSo()
    {
        QFETCH(QString, answer);
        QFETCH(QString, message);
        // Each row gets its own peer and registry, pointed at through the variable, so the
        // fixture's peer and registry play no part; cleanup unsets the variable afterwards.
        RecordingHttpPeer peer;
        const std::string body = answer.toStdString();
        peer.on("POST", "/api/v1/ai/recognize", [body](const auto &, auto &res) { answerJson(res, body.c_str()); });
        peer.start();
        qputenv("QUILLMAR_PLATFORM_URL", peer.url().toString().toUtf8());
        AppRegistry registry;
        try {
            waitTask(registry.read(qm::aiServiceProvider)->recognize(QStringLiteral("eA==")));
            QFAIL("a recognition without result succeeded");
        } catch (...) {
            QCOMPARE(qm::formatApiError(std::current_exception(), qm::L10n(QStringLiteral("en"))), message);
        }
    }

    void deviceIdIsMadeOnceAndReused()
    {
        auto device = _registry->read(qm::deviceServiceProvider);
        const QString first = device->getOrCreateDeviceId();
        // Lowercase version-4 UUID: the version digit is 4 and the variant digit is one of 8, 9, a
        // or b.
        static const QRegularExpression uuid4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(uuid4.match(first).hasMatch(), qPrintable(first));
        QCOMPARE(qm::LocalPrefs::instance().read(DeviceService::kDeviceIdKey), first);

        auto ai = _registry->read(qm::aiServiceProvider);
        waitTask(ai->recognize(QStringLiteral("eA==")));
        waitTask(ai->tryOn(QStringLiteral("eA=="), QStringLiteral("eQ==")));
        waitTask(device->registerAnonymousBestEffort());
        for (const RecordedRequest &sent : _peer->requests()) {
            QCOMPARE(bodyOf(sent).value(QStringLiteral("device_id")).toString(), first);
        }
        // The count is checked after the loop, so an empty request list cannot pass the loop with
        // nothing to compare.
        QCOMPARE(_peer->requests().size(), size_t(3));

        // An empty stored id counts as none.
        qm::LocalPrefs::instance().write(DeviceService::kDeviceIdKey, QString());
        const QString second = device->getOrCreateDeviceId();
        QVERIFY(uuid4.match(second).hasMatch());
        QVERIFY(second != first);
    }

    void announcementNamesTheRunningSystemAndVersion()
    {
        waitTask(_registry->read(qm::deviceServiceProvider)->registerAnonymousBestEffort());
        const RecordedRequest sent = only();
        QCOMPARE(sent.path, std::string("/api/v1/devices/register"));
        const QJsonObject body = bodyOf(sent);
        // The platform name is compared with runningPlatformName() on any system; only on Linux is
        // its literal value checked too.
        QCOMPARE(body.value(QStringLiteral("platform")).toString(), qm::runningPlatformName());
#ifdef Q_OS_LINUX
        QCOMPARE(qm::runningPlatformName(), QStringLiteral("linux"));
#endif
        QCOMPARE(body.value(QStringLiteral("app_version")).toString(), QStringLiteral("2.3.4"));
        QCOMPARE(jsonMembersAtDepth(sent.body, 1), (QStringList{"device_id", "platform", "app_version"}));
    }

    void announcementSwallowsAnUnreachableService()
    {
        // With the peer stopped, nothing listens on the port; the best-effort announcement must
        // swallow the connection failure, since any throw would fail the test.
        _peer->stop();
        // Completes without throwing, and quickly: nothing listens on the port.
        waitTask(_registry->read(qm::deviceServiceProvider)->registerAnonymousBestEffort(), 8000);
    }

    void credentialsAreAddedUnlessSkipped()
    {
        // With a token stored, a normal call must send it as a bearer token along with
        // X-Device-Id.
        qm::LocalPrefs::instance().write(QStringLiteral("quillmar_platform_token"), QStringLiteral("tok-123"));
        auto client = _registry->read(qm::apiClientProvider);
        waitTask(client->postJson(QStringLiteral("/api/v1/devices/register"), {}));
        waitTask(client->postJson(QStringLiteral("/api/v1/devices/register"), {}, {.skipDeviceAuth = true}));
        const auto requests = _peer->requests();
        QCOMPARE(requests.size(), size_t(2));
        QCOMPARE(requests[0].header("Authorization"), std::string("Bearer tok-123"));
        QVERIFY(!requests[0].header("X-Device-Id").empty());
        // header() gives an empty string for a header that is absent, so skipDeviceAuth has to
        // drop both credentials while keeping Accept.
        QCOMPARE(requests[1].header("Authorization"), std::string());
        QCOMPARE(requests[1].header("X-Device-Id"), std::string());
        QCOMPARE(requests[1].header("Accept"), std::string("application/json"));
    }

    void fileToBase64ReadsTheWholeFile()
    {
        const QString path = _home->filePath(QStringLiteral("photo.bin"));
        QByteArray bytes;
        // 70000 bytes whose values cycle through 0 to 250, so a short or partial read would not
        // match the full encoding.
        for (int i = 0; i < 70000; ++i) bytes.append(char(i % 251));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const QString encoded = waitTask(AiService::fileToBase64(path));
        QCOMPARE(encoded.toLatin1(), bytes.toBase64());
        // The expected value is QByteArray::toBase64, which has no line breaks; the check makes
        // sure none are inserted either.
        QVERIFY(!encoded.contains(QLatin1Char('\n')));
    }

    void unreadableFileFailsBeforeAnyRequest()
    {
        try {
            waitTask(AiService::fileToBase64(_home->filePath(QStringLiteral("missing.jpg"))));
            QFAIL("reading a missing file succeeded");
        } catch (const qm::AppFailure &) {
        }
        // The read fails locally, so the peer must have recorded nothing.
        QVERIFY(_peer->requests().empty());
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPlatformServices)
#include "tst_platform_services.moc"
