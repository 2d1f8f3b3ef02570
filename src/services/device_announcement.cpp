#include "services/device_announcement.h"

namespace qm {

void announceDeviceAfterSignIn(AppRegistry &)
{
    // The platform-service client is not part of the program yet; the announcement starts here
    // once it is.
}

} // namespace qm
