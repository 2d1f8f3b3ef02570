#pragma once

#include "platform/platform_facilities.h"

#include <QtGlobal>

#include <functional>

class QMainWindow;

#if defined(QUILLMAR_APP_LIBRARY)
#define QM_APP_EXPORT Q_DECL_EXPORT
#else
#define QM_APP_EXPORT Q_DECL_IMPORT
#endif

namespace qm {

// How a start goes on: as the one running copy, or not at all.
enum class SingleRun {
    // This process is the running copy; `bringForward` runs whenever a later start asks.
    mine,
    // Another copy runs over the same preferences and brought its window forward.
    handedOver,
    // Another copy runs but did not answer; the operator has been told.
    refused,
};

// What the application library offers the desktop runner.
QM_APP_EXPORT void prepareApplication();
// One running copy per user's preferences. Call after the application object exists and before
// anything reads the preferences; names the application first.
QM_APP_EXPORT SingleRun claimSingleRun(std::function<void()> bringForward);
QM_APP_EXPORT void registerNativeFacilities(PlatformFacilities &facilities);
// Starts the application in `window` on its event loop; ends the process with status 1 when
// start-up fails.
QM_APP_EXPORT void startQuillmar(QMainWindow &window, PlatformFacilities facilities);

} // namespace qm
