#pragma once

#include "core/app_config.h"
#include "platform/package_info.h"

#include "support/wait_task.h"

// Makes AppConfig report `version`, as if the installed package carried it.
class FixedPackageInfo : public qm::PackageInfo {
public:
    explicit FixedPackageInfo(QString version) : _version(std::move(version)) {}
    QCoro::Task<QString> version() override { co_return _version; }

private:
    QString _version;
};

inline void setAppVersion(const QString &version)
{
    FixedPackageInfo info(version);
    waitTask(qm::AppConfig::load(info));
}
