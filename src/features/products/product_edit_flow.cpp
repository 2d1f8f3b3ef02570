/*
 * Widget-free steps for the product page. It picks the stores to publish to, works out the
 * product's own store after the operator ticks, saves the form through the Catalogue, and
 * publishes by saving and then queuing. `publish` turns every outcome, including exceptions, into
 * a text for the operator.
 */
#include "features/products/product_edit_flow.h"

#include "core/api_error.h"
#include "data/catalogue.h"
#include "features/products/product_list_data.h"
#include "services/publish_queue.h"

#include <algorithm>

namespace qm::ProductEdit {

QStringList publishStores(const std::optional<QStringList> &ticked, const std::optional<QString> &ownStore,
                          const QList<StoreConnection> &stores)
{
    // An engaged but empty `ticked` yields no stores; the own store is used only while `ticked` is
    // nullopt.
    const QStringList wanted = ticked ? *ticked : ownStore ? QStringList{*ownStore} : QStringList{};
    QStringList saved;
    for (const QString &id : wanted) {
        const bool listed = std::any_of(stores.cbegin(), stores.cend(), [&id](const StoreConnection &s) { return s.id == id; });
        // Keeps only ids present in `stores`, drops repeats and keeps the order. Example: ticked
        // {b, a, b, x} with stores a and b gives {b, a}.
        if (listed && !saved.contains(id)) saved << id;
    }
    return saved;
}

std::optional<QString> ownStoreAfter(const std::optional<QString> &ownStore, const QStringList &ticked)
{
    if (ownStore && ticked.contains(*ownStore)) return ownStore;
    // Example: own store a with ticked {b, c} gives b; ticked {c, a} keeps a.
    return ticked.isEmpty() ? std::nullopt : std::optional<QString>(ticked.first());
}

QCoro::Task<> save(Services services, ProductEditForm form, qint64 nowMs)
{
    const std::shared_ptr<Catalogue> db = co_await services.database();
    const std::optional<LocalProduct> stored = co_await db->getProduct(form.productId);
    // The stored record, if any, supplies the creation time and remote id kept by `persisted`.
    const LocalProduct product = form.persisted(stored, nowMs);
    co_await db->saveProductWithMedia(product, form.media);
}

QCoro::Task<QString> publish(Services services, ProductEditForm form, QStringList storeIds, L10n l10n, qint64 nowMs)
{
    const QString failed = l10n.t(QStringLiteral("ws.alert_fail")) + QStringLiteral(": ");
    try {
        co_await save(services, form, nowMs);
        const QStringList productIds{form.productId};
        const EnqueueResult result = co_await services.queue->enqueue(productIds, storeIds, false);
        // Only the first skipped entry's reason is reported.
        if (!result.skipped.isEmpty()) co_return failed + ProductList::skipLabel(result.skipped.first().second, l10n);
        // The count is the number of stores requested.
        co_return l10n.t(QStringLiteral("products.publish_queued_stores"), {{QStringLiteral("n"), QString::number(storeIds.size())}});
    } catch (...) {
        // Catches anything thrown by the save or the enqueue.
        co_return failed + formatApiError(std::current_exception(), l10n);
    }
}

} // namespace qm::ProductEdit
