/*
 * Keeps the installed version in a static string that load fills once from the package info.
 */
#include "core/app_config.h"

#include "platform/package_info.h"

namespace qm {

QString AppConfig::s_version;

QCoro::Task<> AppConfig::load(PackageInfo &packageInfo)
{
    s_version = co_await packageInfo.version();
}

const QString &AppConfig::version()
{
    return s_version;
}

} // namespace qm
