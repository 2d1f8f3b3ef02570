#include "platform/platform_facilities.h"

namespace qm {

void registerGeneratedPlugins(PlatformFacilities &facilities)
{
    facilities.packageInfo = std::make_shared<BuildPackageInfo>();
}

} // namespace qm
