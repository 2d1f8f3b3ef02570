#pragma once

#include "core/l10n.h"
#include "data/publish_job.h"
#include "services/publish_queue.h"

#include <QHash>
#include <QList>
#include <QString>

#include <map>

namespace qm {

// What the Queue page, the rail badge and the product list say about publish jobs; no widgets.
namespace QueueText {

// Retry now: a job that waits for a later attempt or for the operator.
bool canRetryNow(JobState state);
// Cancel: any job that has not ended.
bool canCancel(const QueueEntry &entry);

// "Waiting", "Uploading 42 %", "Retry at 14:05", "Needs attention", "Done", "Cancelled".
QString stateText(const QueueEntry &entry, const L10n &l10n);
// The state, then the last error for a job that failed (retrying or waiting for the operator).
QString stateLine(const QueueEntry &entry, const L10n &l10n);

// The rail badge: the open jobs (waiting, running, retrying, needing attention); empty at none.
QString badgeText(const QueueSummary &summary);
QString badgeToolTip(const QueueSummary &summary, const L10n &l10n);

// Where a product stands in one store.
enum class StoreState { queued, uploading, retry, attention, published, failed };

struct StoreStateOf {
    QString storeId;
    QString storeLabel;
    StoreState state = StoreState::queued;
};

// Per store, from the product's open jobs first (they tell what happens now), then from its
// listings. Stores in the order of the listings, then of the jobs; a label missing from
// `storeLabels` is taken from the job, else the store's id.
QList<StoreStateOf> storeStates(const QString &productId, const QList<ProductListing> &listings,
                                const QList<QueueEntry> &entries, const QHash<QString, QString> &storeLabels);
QString storeStateWord(StoreState state, const L10n &l10n);
// "Shop A: published · Shop B: retry"; empty without any store.
QString storeStatesLine(const QList<StoreStateOf> &states, const L10n &l10n);

} // namespace QueueText

} // namespace qm
