/*
 * Answers the build-time version macro as the package version.
 */
#include "platform/package_info.h"

namespace qm {

QCoro::Task<QString> BuildPackageInfo::version()
{
    co_return QStringLiteral(QUILLMAR_VERSION);
}

} // namespace qm
