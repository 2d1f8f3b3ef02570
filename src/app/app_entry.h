#pragma once

#include "platform/platform_facilities.h"

#include <QtGlobal>

class QMainWindow;

#if defined(QUILLMAR_APP_LIBRARY)
#define QM_APP_EXPORT Q_DECL_EXPORT
#else
#define QM_APP_EXPORT Q_DECL_IMPORT
#endif

namespace qm {

// What the application library offers the desktop runner.
QM_APP_EXPORT void prepareApplication();
QM_APP_EXPORT void registerNativeFacilities(PlatformFacilities &facilities);
// Starts the application in `window` on its event loop; ends the process with status 1 when
// start-up fails.
QM_APP_EXPORT void startQuillmar(QMainWindow &window, PlatformFacilities facilities);

} // namespace qm
