/*
 * Shows the log service's entries as a flat list model. It keeps its own copy of the entries and
 * swaps in a fresh copy inside a model reset each time the service reports a change, so views
 * never see a half-updated list.
 */
#include "features/workstation/panels/log_model.h"

#include <QColor>

namespace qm {

AppLogModel::AppLogModel(std::shared_ptr<AppLogService> service, QObject *parent)
    : QAbstractListModel(parent), _service(std::move(service)), _entries(_service->entries())
{
    connect(_service.get(), &AppLogService::changed, this, [this] {
        beginResetModel();
        _entries = _service->entries();
        endResetModel();
    });
}

int AppLogModel::rowCount(const QModelIndex &parent) const
{
    // Only the invisible root has rows; any valid parent gets zero, which keeps the model flat.
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant AppLogModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const AppLogEntry &entry = _entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return entry.line();
    case Qt::ForegroundRole: return entry.level == AppLogLevel::error ? QColor(0xFF8A80) : QColor(0xCFD8DC);
    case LevelRole: return int(entry.level);
    default: return {};
    }
}

} // namespace qm
