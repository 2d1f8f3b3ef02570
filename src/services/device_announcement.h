#pragma once

namespace qm {

class AppRegistry;

// Tells the platform service that this installation is in use, after a successful sign-in.
// Best effort and not awaited: a failure never affects the sign-in.
void announceDeviceAfterSignIn(AppRegistry &registry);

} // namespace qm
