#pragma once

#include "core/l10n.h"
#include "services/publish_queue.h"

#include <QAbstractListModel>
#include <QList>

namespace qm {

// The queue's entries as list rows, oldest first. `sync` changes only the rows that changed, so a
// progress tick repaints one row and a list of hundreds keeps its scroll position and current row.
class QueueModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        JobIdRole = Qt::UserRole + 1,
        ProductIdRole,
        StoreLabelRole,
        // JobState as int.
        StateRole,
        // 0..1, or -1 when unknown or not running.
        ProgressRole,
        // The state and, for a failed job, the store's message.
        StateLineRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void sync(const QList<QueueEntry> &entries);
    void setL10n(const L10n &l10n);

    const QueueEntry *entryAt(int row) const;
    int rowOf(const QString &jobId) const;

private:
    QList<QueueEntry> _rows;
    L10n _l10n;
};

} // namespace qm
