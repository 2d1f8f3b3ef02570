#pragma once

#include "core/l10n.h"
#include "data/records.h"
#include "features/products/product_edit_form.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Catalogue;
class PublishQueue;

// What the product page does with its form, without a widget: which stores it publishes to,
// saving, and publishing through the queue. The page draws the results and shows the texts.
namespace ProductEdit {

struct Services {
    std::function<QCoro::Task<std::shared_ptr<Catalogue>>()> database;
    std::shared_ptr<PublishQueue> queue;
};

// The stores Publish queues for: the ticked ones that are still saved, in the order ticked; until
// the operator ticks (`ticked` empty), the product's own store when it is still saved.
QStringList publishStores(const std::optional<QStringList> &ticked, const std::optional<QString> &ownStore,
                          const QList<StoreConnection> &stores);

// The product's own store after a tick: it stays while ticked, else the first ticked; none without a tick.
std::optional<QString> ownStoreAfter(const std::optional<QString> &ownStore, const QStringList &ticked);

// Stores the form's product with its whole media set; the stored creation time and remote id stay.
QCoro::Task<> save(Services services, ProductEditForm form, qint64 nowMs);

// Saves, then queues one job per store; the uploads run in the queue. Returns what to tell the
// operator: the stores queued for, or why nothing was (a skip reason, a failed save or queue).
QCoro::Task<QString> publish(Services services, ProductEditForm form, QStringList storeIds, L10n l10n, qint64 nowMs);

} // namespace ProductEdit

} // namespace qm
