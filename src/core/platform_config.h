#pragma once

#include <QString>
#include <QUrl>

namespace qm {

// The addresses the program talks to. Each is a build setting that an environment variable of
// the same name (QUILLMAR_PLATFORM_URL, QUILLMAR_WEBSITE_URL, QUILLMAR_MARKETPLACE_URL)
// overrides at run time, so a test or staging deployment needs no rebuild.
struct PlatformConfig {
    // The platform service: scheme and host; request paths are absolute under it.
    static QUrl platformUrl();
    // The product website; relative installer addresses resolve against it.
    static QUrl websiteUrl();
    // The marketplace site used by marketplace store connections.
    static QUrl marketplaceUrl();
};

// The running system as the platform service names it: "linux", "macos" or "windows".
QString runningPlatformName();

} // namespace qm
