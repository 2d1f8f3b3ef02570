#pragma once

class QMainWindow;

namespace qm {

// Starts the program in `window` the way the desktop runner does: names the application,
// registers the native facilities, fills the usable screen and hands the window to the
// application library. The caller then runs the event loop.
void launchQuillmar(QMainWindow &window);

} // namespace qm
