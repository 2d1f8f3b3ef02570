/*
 * Gives this installation a lasting identity and announces it to the platform service. The device
 * id is kept in local preferences under kDeviceIdKey and made on first use. The announcement posts
 * it with the platform name and app version through the registry's shared API client, on short
 * timeouts, and swallows every failure.
 */
#include "services/device_service.h"

#include "core/app_config.h"
#include "core/async.h"
#include "core/local_prefs.h"
#include "core/platform_config.h"
#include "services/platform_api_client.h"

#include <QJsonObject>
#include <QUuid>

namespace qm {

using namespace std::chrono_literals;

QString DeviceService::deviceIdIn(LocalPrefs &prefs)
{
    const std::optional<QString> stored = prefs.read(kDeviceIdKey);
    // An empty stored value counts as absent, so it is replaced by a new id that is written back.
    if (stored && !stored->isEmpty()) return *stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    prefs.write(kDeviceIdKey, id);
    return id;
}

QString DeviceService::getOrCreateDeviceId()
{
    return deviceIdIn(_prefs);
}

QCoro::Task<> DeviceService::registerAnonymousBestEffort()
{
    try {
        // Held for the whole exchange: the registry may drop its entry meanwhile.
        const std::shared_ptr<PlatformApiClient> client = _registry.read(apiClientProvider);
        const JsonMembers body{{QStringLiteral("device_id"), getOrCreateDeviceId()},
                               {QStringLiteral("platform"), runningPlatformName()},
                               {QStringLiteral("app_version"), AppConfig::version()}};
        HttpTimeouts timeouts = client->http().timeouts();
        // Send and receive drop from the client's 180 s to 5 s; the connect limit keeps the
        // client's own value.
        timeouts.send = 5s;
        timeouts.receive = 5s;
        co_await client->postJson(QStringLiteral("/api/v1/devices/register"), body, {.timeouts = timeouts});
    } catch (...) {
        // Best effort: an unreachable service must not bother the operator.
    }
}

const Provider<std::shared_ptr<DeviceService>> deviceServiceProvider{
    "deviceServiceProvider",
    [](Ref &ref) { return std::make_shared<DeviceService>(ref.registry(), LocalPrefs::instance()); }};

void announceDeviceAfterSignIn(AppRegistry &registry)
{
    runDetached(registry.read(deviceServiceProvider)->registerAnonymousBestEffort(), QStringLiteral("device announcement"));
}

} // namespace qm
