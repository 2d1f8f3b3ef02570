/*
 * Fills the facilities with the build's package info, the desktop launcher and a camera backend
 * chosen from the environment.
 */
#include "platform/platform_facilities.h"

#include "platform/synthetic_camera.h"

namespace qm {

void registerGeneratedPlugins(PlatformFacilities &facilities)
{
    facilities.packageInfo = std::make_shared<BuildPackageInfo>();
    facilities.launcher = std::make_shared<DesktopLauncher>();
    facilities.cameras = cameraBackendFromEnvironment();
}

} // namespace qm
