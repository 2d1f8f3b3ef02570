#pragma once

#include "platform/platform_facilities.h"

#include <QCoro/QCoroTask>

class QMainWindow;

namespace qm {

class AppRegistry;
class QuillmarApp;

// Entry of the application library: loads the version, creates the registry (which lives as
// long as the window) and shows the application inside `window`. Fails when the version cannot
// be loaded; nothing is shown then.
QCoro::Task<QuillmarApp *> appMain(QMainWindow *window, PlatformFacilities facilities);

} // namespace qm
