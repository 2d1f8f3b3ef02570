#pragma once

#include "core/http_client.h"
#include "providers/app_registry.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class LocalPrefs;

struct PlatformRequestOptions {
    // Sends the request without the platform service's credentials.
    bool skipDeviceAuth = false;
    std::optional<HttpTimeouts> timeouts;
};

// A JSON object's members in the order they are sent (QJsonObject would sort them).
using JsonMembers = QList<std::pair<QString, QJsonValue>>;

// The client of the maker's platform service: JSON in, JSON out, credentials added by a hook.
class PlatformApiClient {
public:
    // The credentials of one request; called just before it is sent.
    using AuthHook = std::function<HttpHeaders()>;

    PlatformApiClient(QUrl baseUrl, AuthHook auth);
    ~PlatformApiClient();

    // POSTs `body`, its members in order, to the absolute `path` and answers the response's JSON
    // object. Throws HttpFailure for a status outside 200..299, a failed exchange or a body that
    // is no object.
    QCoro::Task<QJsonObject> postJson(QString path, JsonMembers body, PlatformRequestOptions options = {});

    HttpClient &http() { return *_http; }

private:
    std::unique_ptr<HttpClient> _http;
    AuthHook _auth;
};

// Headers that name this installation to the platform service: its device id, and the bearer
// token of the preference "quillmar_platform_token" when the deployment set one.
HttpHeaders platformDeviceAuth(LocalPrefs &prefs);

extern const Provider<std::shared_ptr<PlatformApiClient>> apiClientProvider;

} // namespace qm
