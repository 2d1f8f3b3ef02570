#include "platform/platform_facilities.h"

namespace qm {

void registerGeneratedPlugins(PlatformFacilities &facilities)
{
    facilities.packageInfo = std::make_shared<BuildPackageInfo>();
    facilities.launcher = std::make_shared<DesktopLauncher>();
}

} // namespace qm
