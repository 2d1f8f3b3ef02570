#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace qm {

class PackageInfo;

// The installed application's version, loaded once before the first frame.
class AppConfig {
public:
    static QCoro::Task<> load(PackageInfo &packageInfo);
    static const QString &version();

private:
    static QString s_version;
};

} // namespace qm
