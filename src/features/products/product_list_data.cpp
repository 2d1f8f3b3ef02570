/*
 * Pure helpers and two coroutines behind the product list. Date-filter bounds, page arithmetic,
 * search trimming and weight text feed load, which counts the matches, clamps the requested page
 * and reads that page's products and thumbnail paths from the Catalogue. The selection helpers
 * walk filteredIds, so their results follow the list's order and ignore ids that no longer match.
 * queueSelection rereads the matching ids, keeps the selected ones and hands them to the
 * PublishQueue. It then turns the EnqueueResult into localized text through queuedSummary and
 * skipLabel.
 */
#include "features/products/product_list_data.h"

#include "core/api_error.h"

#include <algorithm>
#include <cmath>

namespace qm::ProductList {

std::optional<qint64> updatedAfterMs(DateFilter filter, const QDateTime &now)
{
    switch (filter) {
    case DateFilter::all: return std::nullopt;
    // Today starts at local midnight of now's date rather than 24 hours back, so this bound moves
    // forward once a day.
    case DateFilter::today: return QDateTime(now.toLocalTime().date(), QTime(0, 0)).toMSecsSinceEpoch();
    // The last two filters slide with the clock: 604800 s × 1000 is the span in milliseconds taken
    // off now (seven days), and 2592000 s gives the thirty-day span the same way.
    case DateFilter::days7: return now.toMSecsSinceEpoch() - 604800LL * 1000;
    case DateFilter::days30: return now.toMSecsSinceEpoch() - 2592000LL * 1000;
    }
    // Reached only for a value outside the enumerators, which then filters nothing.
    return std::nullopt;
}

int pageCount(int total)
{
    // Ceiling division: 45 matches give (45 + 19) / 20 = 3 pages and 40 give 2. A total of zero or
    // less still gives one page, so pages − 1 is always a valid clamp bound.
    return total <= 0 ? 1 : (total + kPageSize - 1) / kPageSize;
}

std::optional<QString> appliedQuery(const QString &typed)
{
    const QString trimmed = typed.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

QString formatWeight(double weight)
{
    // Whole numbers print with no decimal point (2.0 → "2"). The isfinite test keeps infinities
    // and NaN away from the integer cast.
    if (std::isfinite(weight) && weight == std::floor(weight)) return QString::number(qint64(weight));
    // Other values are rounded to three places, then trailing zeros and a bare point are stripped:
    // 1.5 → "1.500" → "1.5".
    QString text = QString::number(weight, 'f', 3);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

QCoro::Task<Page> load(std::shared_ptr<Catalogue> database, std::optional<QString> query,
                       std::optional<qint64> updatedAfterMs, int requestedPage, bool withIds)
{
    Page page;
    // A search has no index to walk: its matches are found in one pass that yields their ids,
    // and the page is read by id, instead of scanning once to count and again for the page.
    const bool searching = query && !query->trimmed().isEmpty();
    // Once the ids are read, the count is just their number, so no separate count query is needed.
    if (withIds || searching) {
        page.filteredIds = co_await database->listProductIds(query, updatedAfterMs);
        page.hasIds = true;
        page.total = int(page.filteredIds.size());
    } else {
        page.total = co_await database->countProducts(query, updatedAfterMs);
    }
    page.pages = pageCount(page.total);
    // pages is at least one, so the range is never inverted: page 7 of a 3-page result becomes 2,
    // and -1 becomes 0.
    page.page = std::clamp(requestedPage, 0, page.pages - 1);
    if (searching) {
        // A slice past the end comes out shorter, and products that can no longer be read are
        // dropped below, so a search page can hold fewer than kPageSize rows.
        const QStringList pageIds = page.filteredIds.mid(qsizetype(page.page) * kPageSize, kPageSize);
        for (const QString &id : pageIds) {
            std::optional<LocalProduct> product = co_await database->getProduct(id);
            if (product) page.items << std::move(*product);
        }
    } else {
        page.items = co_await database->listProducts(query, kPageSize, page.page * kPageSize, updatedAfterMs);
    }
    QStringList ids;
    for (const LocalProduct &product : std::as_const(page.items)) ids << product.id;
    // Thumbnail paths are asked for only the rows actually read, not for every match.
    page.thumbnails = co_await database->thumbPathsFor(ids);
    co_return page;
}

QSet<QString> pruned(const QSet<QString> &selection, const QStringList &filteredIds)
{
    QSet<QString> kept;
    for (const QString &id : filteredIds) {
        if (selection.contains(id)) kept.insert(id);
    }
    return kept;
}

SelectionState selectionState(const QSet<QString> &selection, const QStringList &filteredIds)
{
    qsizetype chosen = 0;
    // Selected ids outside the matches are not counted, so a stale selection cannot make this read
    // all. An empty match list gives none.
    for (const QString &id : filteredIds) chosen += selection.contains(id) ? 1 : 0;
    if (chosen == 0) return SelectionState::none;
    return chosen == filteredIds.size() ? SelectionState::all : SelectionState::some;
}

QStringList selectedInOrder(const QSet<QString> &selection, const QStringList &filteredIds)
{
    QStringList ordered;
    for (const QString &id : filteredIds) {
        if (selection.contains(id)) ordered << id;
    }
    return ordered;
}

QString skipLabel(const std::optional<QString> &reason, const L10n &l10n)
{
    // An absent reason becomes an empty string, which matches no code and is returned as it is.
    const QString code = reason.value_or(QString());
    if (code == QLatin1String("missing_photo")) return l10n.t(QStringLiteral("products.publish_skip_missing_photo"));
    if (code == QLatin1String("title_too_short")) return l10n.t(QStringLiteral("products.publish_skip_title"));
    if (code == QLatin1String("missing_category")) return l10n.t(QStringLiteral("products.publish_skip_category"));
    if (code == QLatin1String("product_not_found")) return l10n.t(QStringLiteral("products.publish_skip_not_found"));
    return code;
}

QString queuedSummary(const EnqueueResult &result, int productCount, const QHash<QString, QString> &labels,
                      const L10n &l10n)
{
    QSet<QString> skippedProducts;
    // One product can be skipped for several stores, and the set counts it once. For example, 5
    // products with entries for p1, p1 and p2 report 2 skipped and 3 queued.
    for (const auto &[productId, code] : result.skipped) skippedProducts.insert(productId);
    const int queuedProducts = std::max(0, productCount - int(skippedProducts.size()));
    QString text = result.jobIds.isEmpty()
                       ? l10n.t(QStringLiteral("products.publish_queued_none"))
                       : l10n.t(QStringLiteral("products.publish_queued"),
                                {{QStringLiteral("jobs"), QString::number(result.jobIds.size())},
                                 {QStringLiteral("products"), QString::number(queuedProducts)}});
    if (result.skipped.isEmpty()) return text;
    text += QStringLiteral("\n\n") +
            l10n.t(QStringLiteral("products.publish_skipped_n"), {{QStringLiteral("n"), QString::number(skippedProducts.size())}});
    int shown = 0;
    for (const auto &[productId, code] : result.skipped) {
        // Lines follow skipped entries, not distinct products, and stop after kSkipLinesShown of
        // them.
        if (shown++ >= kSkipLinesShown) break;
        text += QStringLiteral("\n· ") + labels.value(productId, productId) + QStringLiteral(": ") + skipLabel(code, l10n);
    }
    return text;
}

QCoro::Task<QueuedSelection> queueSelection(PublishQueue::DatabaseSource database, std::shared_ptr<PublishQueue> queue,
                                            std::optional<QString> query, std::optional<qint64> updatedAfterMs,
                                            QSet<QString> selection, QStringList storeIds, bool includeVideo, L10n l10n)
{
    QueuedSelection done;
    try {
        const std::shared_ptr<Catalogue> db = co_await database();
        const QStringList matches = co_await db->listProductIds(query, updatedAfterMs);
        const QStringList ids = selectedInOrder(selection, matches);
        const EnqueueResult result = co_await queue->enqueue(ids, storeIds, includeVideo);
        QHash<QString, QString> labels;
        // Titles are read for at most kSkipLinesShown distinct products, which covers the lines
        // queuedSummary prints. Products without a title fall back to their id.
        for (const auto &[productId, code] : result.skipped) {
            if (labels.size() >= kSkipLinesShown) break;
            const std::optional<LocalProduct> product = co_await db->getProduct(productId);
            labels.insert(productId, product && !product->title.isEmpty() ? product->title : productId);
        }
        done.summary = queuedSummary(result, int(ids.size()), labels, l10n);
        done.queued = !result.jobIds.isEmpty();
    } catch (...) {
        done.summary = formatApiError(std::current_exception(), l10n);
        done.queued = false;
    }
    co_return done;
}

} // namespace qm::ProductList
