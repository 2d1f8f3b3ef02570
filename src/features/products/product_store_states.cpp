/*
 * Keeps one per-store status line for each product currently shown and signals which lines
 * changed. watch replaces the shown set, bumps a generation counter, prunes cached listings and
 * lines, then reads listings for the new set. readListings drops its result when the object is
 * gone or a newer watch has started. recompute merges cached listings with the queue's entries and
 * store labels; queue changes trigger only recompute, while a finished job re-reads that product's
 * listings.
 */
#include "features/products/product_store_states.h"

#include "core/async.h"
#include "features/queue/queue_texts.h"
#include "services/publish_queue.h"

namespace qm {

ProductStoreStates::ProductStoreStates(std::shared_ptr<PublishQueue> queue, Sources sources, QObject *parent)
    : QObject(parent), _queue(std::move(queue)), _sources(std::move(sources))
{
    connect(_queue.get(), &PublishQueue::changed, this, &ProductStoreStates::recompute);
    connect(_queue.get(), &PublishQueue::jobFinished, this, [this](const QString &, const QString &productId, JobState) {
        // The listing of that product changed in the catalogue: read it again, alone.
        if (_watched.contains(productId)) {
            // The read carries the current generation, so a page change before it completes makes
            // its result be ignored.
            runDetached(readListings(this, {productId}, _generation), QStringLiteral("product listings"));
        }
    });
}

QCoro::Task<> ProductStoreStates::watch(QStringList productIds)
{
    _watched = productIds;
    // Any read still running for the previous page now fails the generation check and discards its
    // result.
    ++_generation;
    std::map<QString, QList<ProductListing>> kept;
    for (const QString &id : productIds) {
        // Listings already known for products still on the page are kept, so their lines do not
        // blank while the new read runs.
        if (auto found = _listings.find(id); found != _listings.end()) kept.insert(*found);
    }
    _listings = std::move(kept);
    for (auto it = _lines.begin(); it != _lines.end();) {
        it = productIds.contains(it.key()) ? std::next(it) : _lines.erase(it);
    }
    // Lines are rebuilt from the queue at once, before the catalogue read completes.
    recompute();
    return readListings(this, productIds, _generation);
}

QCoro::Task<> ProductStoreStates::readListings(QPointer<ProductStoreStates> self, QStringList productIds, quint64 generation)
{
    if (!self || productIds.isEmpty()) co_return;
    // Holding the queue locally keeps it alive across the await even if this object is destroyed
    // meanwhile.
    const std::shared_ptr<PublishQueue> queue = self->_queue;
    std::map<QString, QList<ProductListing>> read;
    try {
        read = co_await queue->listingsFor(productIds);
    } catch (...) {
        // An unreadable catalogue shows on the page itself; the states keep what they knew.
        co_return;
    }
    if (!self || self->_generation != generation) co_return;
    // A product missing from the result gets an empty list, meaning it is in no store.
    for (const QString &id : productIds) self->_listings[id] = read.count(id) ? read.at(id) : QList<ProductListing>{};
    self->recompute();
}

void ProductStoreStates::recompute()
{
    const QList<QueueEntry> entries = _queue->entries();
    const QHash<QString, QString> labels = _sources.storeLabels ? _sources.storeLabels() : QHash<QString, QString>{};
    const L10n l10n = _sources.l10n ? _sources.l10n() : L10n();
    QStringList changed;
    for (const QString &id : std::as_const(_watched)) {
        const auto found = _listings.find(id);
        const QList<ProductListing> listings = found == _listings.end() ? QList<ProductListing>{} : found->second;
        const QString line = QueueText::storeStatesLine(QueueText::storeStates(id, listings, entries, labels), l10n);
        // A product seen for the first time with an empty line is neither stored nor signalled,
        // since value() already returns an empty string for it.
        if (_lines.value(id) == line && (_lines.contains(id) || line.isEmpty())) continue;
        _lines.insert(id, line);
        changed << id;
    }
    // All changes from one pass go out in a single signal.
    if (!changed.isEmpty()) Q_EMIT linesChanged(changed);
}

} // namespace qm
