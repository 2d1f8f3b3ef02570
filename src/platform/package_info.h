#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace qm {

// Information about the installed application package.
class PackageInfo {
public:
    virtual ~PackageInfo() = default;
    virtual QCoro::Task<QString> version() = 0;
};

// The version this program was built as.
class BuildPackageInfo : public PackageInfo {
public:
    QCoro::Task<QString> version() override;
};

} // namespace qm
