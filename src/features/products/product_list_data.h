#pragma once

#include "data/catalogue.h"
#include "data/records.h"
#include "core/l10n.h"
#include "services/publish_queue.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace qm {

// What the product list reads and decides, without its widgets.
namespace ProductList {

inline constexpr int kPageSize = 20;

enum class DateFilter { all, today, days7, days30 };

// The lowest `updatedAt` a filter lets through at `now`; none for all.
std::optional<qint64> updatedAfterMs(DateFilter filter, const QDateTime &now);

// Pages of twenty, at least one.
int pageCount(int total);

// The search as applied: trimmed, none when nothing is left.
std::optional<QString> appliedQuery(const QString &typed);

// 2 for 2.0, 1.25 for 1.25, 1.235 for 1.23456: three decimals at most, no trailing zeros.
QString formatWeight(double weight);

struct Page {
    int total = 0;
    int pages = 1;
    // 0-based, clamped to the pages there are.
    int page = 0;
    QList<LocalProduct> items;
    ThumbPaths thumbnails;
    // Every matching product, newest change first: what select-all, publish and export work on.
    // Read only when asked for (a selection to keep, or select-all).
    QStringList filteredIds;
    bool hasIds = false;
};

// One reload: the count, the page (clamped) and its thumbnails, and with `withIds` the ids of every
// match. Only the page is read as whole records, so the cost stays small at a large catalogue.
QCoro::Task<Page> load(std::shared_ptr<Catalogue> database, std::optional<QString> query,
                       std::optional<qint64> updatedAfterMs, int requestedPage, bool withIds = true);

// The selection after a reload: only ids still among the matches.
QSet<QString> pruned(const QSet<QString> &selection, const QStringList &filteredIds);

enum class SelectionState { none, some, all };
SelectionState selectionState(const QSet<QString> &selection, const QStringList &filteredIds);

// The matching products that are selected, in the list's order.
QStringList selectedInOrder(const QSet<QString> &selection, const QStringList &filteredIds);

// How a skipped product's reason is shown; unknown reasons as they are.
QString skipLabel(const std::optional<QString> &reason, const L10n &l10n);

// Skipped products named in a summary; the rest are only counted.
inline constexpr int kSkipLinesShown = 8;

// What queuing `productCount` products did: the jobs and products queued, then the skipped count
// and "· label: reason" for the first skipped products (labels by product id, else the id).
QString queuedSummary(const EnqueueResult &result, int productCount, const QHash<QString, QString> &labels,
                      const L10n &l10n);

// What queuing a selection did: the text for the operator, and whether any job was queued.
struct QueuedSelection {
    QString summary;
    bool queued = false;
};

// Queues the selected matches of the search, read afresh in the list's order (a product deleted
// or filtered out since it was ticked drops out), for the stores; the summary names the first
// skipped products by title, else id. A catalogue or queue that fails gives its reason as summary.
QCoro::Task<QueuedSelection> queueSelection(PublishQueue::DatabaseSource database, std::shared_ptr<PublishQueue> queue,
                                            std::optional<QString> query, std::optional<qint64> updatedAfterMs,
                                            QSet<QString> selection, QStringList storeIds, bool includeVideo, L10n l10n);

} // namespace ProductList

} // namespace qm
