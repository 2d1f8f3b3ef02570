/*
 * Resolves the service addresses, letting a non-empty environment variable win over the value
 * compiled in by the build. Also names the running operating system.
 */
#include "core/platform_config.h"

#include <QByteArray>

#ifndef QUILLMAR_PLATFORM_URL
#error "QUILLMAR_PLATFORM_URL must be defined by the build"
#endif

namespace qm {
namespace {

QUrl configured(const char *variable, const char *built)
{
    // Surrounding whitespace is trimmed, so a variable holding only spaces counts as unset.
    const QByteArray fromEnvironment = qgetenv(variable).trimmed();
    return QUrl(QString::fromUtf8(fromEnvironment.isEmpty() ? QByteArray(built) : fromEnvironment));
}

} // namespace

QUrl PlatformConfig::platformUrl()
{
    return configured("QUILLMAR_PLATFORM_URL", QUILLMAR_PLATFORM_URL);
}

QUrl PlatformConfig::websiteUrl()
{
    return configured("QUILLMAR_WEBSITE_URL", QUILLMAR_WEBSITE_URL);
}

QUrl PlatformConfig::marketplaceUrl()
{
    return configured("QUILLMAR_MARKETPLACE_URL", QUILLMAR_MARKETPLACE_URL);
}

QString runningPlatformName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    // Every system that is neither macOS nor Windows reports "linux".
    return QStringLiteral("linux");
#endif
}

} // namespace qm
