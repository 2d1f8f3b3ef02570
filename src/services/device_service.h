#pragma once

#include "providers/app_registry.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace qm {

class LocalPrefs;

// This installation's identity towards the platform service.
class DeviceService {
public:
    static inline const QString kDeviceIdKey = QStringLiteral("quillmar_device_id");

    DeviceService(AppRegistry &registry, LocalPrefs &prefs) : _registry(registry), _prefs(prefs) {}

    // The stored device id; a new version-4 UUID is made and stored the first time.
    QString getOrCreateDeviceId();
    static QString deviceIdIn(LocalPrefs &prefs);

    // Tells the platform service this installation is in use. Never fails and never reports.
    QCoro::Task<> registerAnonymousBestEffort();

private:
    AppRegistry &_registry;
    LocalPrefs &_prefs;
};

extern const Provider<std::shared_ptr<DeviceService>> deviceServiceProvider;

// Starts the announcement without waiting for it, after a sign-in or registration.
void announceDeviceAfterSignIn(AppRegistry &registry);

} // namespace qm
