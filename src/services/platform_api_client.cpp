/*
 * Sends JSON requests to the platform service with this installation's credentials. postJson
 * writes the members in their given order into a buffer, wraps them in a POST, asks the auth hook
 * for headers unless the options skip it, and awaits the HttpClient; an answer that is not a JSON
 * object becomes an HttpFailure. The provider points the client at the configured platform URL
 * with platformDeviceAuth as its hook.
 */
#include "services/platform_api_client.h"

#include "core/api_error.h"
#include "core/local_prefs.h"
#include "core/platform_config.h"
#include "services/device_service.h"

#include "connectors/connector_support.h"

#include <QBuffer>
#include <QJsonDocument>

namespace qm {

using namespace std::chrono_literals;

PlatformApiClient::PlatformApiClient(QUrl baseUrl, AuthHook auth)
    : _http(std::make_unique<HttpClient>(std::move(baseUrl))), _auth(std::move(auth))
{
    _http->setDefaultHeader("Accept", "application/json");
    // Recognition can take minutes; the upload of a photo as Base64 is covered by the same limit.
    _http->setTimeouts({.connect = 30s, .send = 180s, .receive = 180s});
}

PlatformApiClient::~PlatformApiClient() = default;

QCoro::Task<QJsonObject> PlatformApiClient::postJson(QString path, JsonMembers body, PlatformRequestOptions options)
{
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    JsonWriter writer(text);
    writer.beginObject();
    for (const auto &[name, value] : body) writer.member(name, value);
    writer.endObject();
    HttpRequest request;
    request.method = HttpMethod::post;
    request.path = std::move(path);
    request.body = orderedJson(text.data());
    request.timeouts = options.timeouts;
    // The hook runs on every request, so a token stored after the client was built is sent with
    // the next call.
    if (!options.skipDeviceAuth && _auth) request.headers = _auth();
    const HttpResponse response = co_await _http->send(std::move(request));
    const QJsonDocument json = response.json();
    if (!json.isObject()) {
        throw HttpFailure(HttpFailure::Kind::badResponse, response.status, response.body,
                          QStringLiteral("the platform service did not answer a JSON object"));
    }
    co_return json.object();
}

HttpHeaders platformDeviceAuth(LocalPrefs &prefs)
{
    // deviceIdIn makes and stores an id when there is none, so this header always carries one.
    HttpHeaders headers{{"X-Device-Id", DeviceService::deviceIdIn(prefs).toUtf8()}};
    const QString token = prefs.read(QStringLiteral("quillmar_platform_token")).value_or(QString()).trimmed();
    if (!token.isEmpty()) headers.append({"Authorization", "Bearer " + token.toUtf8()});
    return headers;
}

const Provider<std::shared_ptr<PlatformApiClient>> apiClientProvider{
    "apiClientProvider", [](Ref &) {
        return std::make_shared<PlatformApiClient>(PlatformConfig::platformUrl(),
                                                   [] { return platformDeviceAuth(LocalPrefs::instance()); });
    }};

} // namespace qm
