/*
 * Mirrors the publish queue's entries as a flat list model and reports each change as the
 * narrowest row signal Qt offers. `sync` brings the stored rows in line with a fresh snapshot in
 * two passes: first removals, then updates, moves and inserts, so views keep their selection and
 * scroll position. `data` builds its texts through QueueText with the stored L10n, and `setL10n`
 * marks every row changed when that L10n is replaced.
 */
#include "features/queue/queue_model.h"

#include "features/queue/queue_texts.h"

#include <QSet>

namespace qm {

namespace {

// Two entries count as the same row when the job, both labels and the progress match; any other
// field of the entry is not compared.
bool sameRow(const QueueEntry &a, const QueueEntry &b)
{
    return a.job == b.job && a.productLabel == b.productLabel && a.storeLabel == b.storeLabel && a.progress == b.progress;
}

} // namespace

int QueueModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant QueueModel::data(const QModelIndex &index, int role) const
{
    const QueueEntry *entry = entryAt(index.row());
    if (!index.isValid() || !entry) return {};
    switch (role) {
    case Qt::DisplayRole: return entry->productLabel;
    case Qt::ToolTipRole: return QueueText::stateLine(*entry, _l10n);
    case Qt::AccessibleTextRole:
        return entry->productLabel + QStringLiteral(", ") + entry->storeLabel + QStringLiteral(", ") +
               QueueText::stateLine(*entry, _l10n);
    case JobIdRole: return entry->job.id;
    case ProductIdRole: return entry->job.productId;
    case StoreLabelRole: return entry->storeLabel;
    case StateRole: return int(entry->job.state);
    case ProgressRole:
        // A fraction is reported only for a running job whose progress is known; every other case
        // gives -1.
        return entry->job.state == JobState::running && entry->progress ? *entry->progress : -1.0;
    case StateLineRole: return QueueText::stateLine(*entry, _l10n);
    default: return {};
    }
}

const QueueEntry *QueueModel::entryAt(int row) const
{
    // Out-of-range rows, including the -1 of an invalid index, give null, which callers read as
    // "no current job".
    return row >= 0 && row < _rows.size() ? &_rows.at(row) : nullptr;
}

int QueueModel::rowOf(const QString &jobId) const
{
    for (int row = 0; row < _rows.size(); ++row) {
        // A linear scan. `sync` calls it for every entry that is not already in place, so a full
        // reorder of n rows costs O(n²).
        if (_rows.at(row).job.id == jobId) return row;
    }
    return -1;
}

void QueueModel::sync(const QList<QueueEntry> &entries)
{
    QSet<QString> wanted;
    wanted.reserve(entries.size());
    for (const QueueEntry &entry : entries) wanted.insert(entry.job.id);

    // Rows gone from the queue, bottom up so the rows above keep their numbers.
    for (int row = int(_rows.size()) - 1; row >= 0; --row) {
        // Rows whose id is missing from the new snapshot are removed, each one announced on its
        // own.
        if (wanted.contains(_rows.at(row).job.id)) continue;
        beginRemoveRows({}, row, row);
        _rows.removeAt(row);
        endRemoveRows();
    }
    // The queue keeps its order, so what is left lines up with `entries`; new jobs come in between.
    for (int i = 0; i < entries.size(); ++i) {
        const QueueEntry &entry = entries.at(i);
        // Same job in the same slot: it is replaced only when a compared field differs, so a
        // progress tick emits one dataChanged.
        if (i < _rows.size() && _rows.at(i).job.id == entry.job.id) {
            if (!sameRow(_rows.at(i), entry)) {
                _rows[i] = entry;
                Q_EMIT dataChanged(index(i), index(i));
            }
            continue;
        }
        const int existing = rowOf(entry.job.id);
        // Rows before i already match entries before i, so a job still present but not at i can
        // only sit below it.
        if (existing > i) {
            // Moved up (the queue reordered): take it from where it was.
            beginMoveRows({}, existing, existing, {}, i);
            _rows.move(existing, i);
            endMoveRows();
            // The moved row still holds its old data, so it is replaced and repainted.
            _rows[i] = entry;
            Q_EMIT dataChanged(index(i), index(i));
            continue;
        }
        // A job not in the model at all. With rows [A, C] and entries [A, B, C]: at i=1, C is not
        // B and rowOf(B) is -1, so B goes in at 1; at i=2, C matches.
        beginInsertRows({}, i, i);
        _rows.insert(i, entry);
        endInsertRows();
    }
}

void QueueModel::setL10n(const L10n &l10n)
{
    _l10n = l10n;
    // Tooltips, accessible text and state lines are built from _l10n each time they are read, so
    // every row is marked changed.
    if (!_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

} // namespace qm
