#pragma once

#include "services/app_log.h"

#include <QAbstractListModel>

#include <memory>

namespace qm {

// The operator log as a list model, newest line first; follows every change of the service.
class AppLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { LevelRole = Qt::UserRole + 1 };

    explicit AppLogModel(std::shared_ptr<AppLogService> service, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<AppLogService> _service;
    QList<AppLogEntry> _entries;
};

} // namespace qm
