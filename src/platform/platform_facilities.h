#pragma once

#include "platform/camera_capture.h"
#include "platform/package_info.h"
#include "platform/system_launcher.h"

#include <memory>

namespace qm {

// The machine's facilities the application library calls. The desktop runner fills it with
// the real ones; tests hand in fakes.
struct PlatformFacilities {
    std::shared_ptr<PackageInfo> packageInfo;
    std::shared_ptr<SystemLauncher> launcher;
    std::shared_ptr<CameraBackend> cameras;
};

// Registers the real facilities, in a fixed order.
void registerGeneratedPlugins(PlatformFacilities &facilities);

} // namespace qm
