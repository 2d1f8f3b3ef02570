#include "services/publish_queue.h"

#include "data/database.h"

#include <QDateTime>
#include <QUuid>

namespace qm {

// First cut: jobs are held in memory and not yet sent; the durable runner replaces it.
struct PublishQueue::State {
    DatabaseSource database;
    Options options;
    QList<QueueEntry> entries;
};

PublishQueue::PublishQueue(DatabaseSource database, Options options, QObject *parent)
    : QObject(parent), _state(std::make_unique<State>())
{
    _state->database = std::move(database);
    _state->options = std::move(options);
}

PublishQueue::~PublishQueue() = default;

QCoro::Task<> PublishQueue::start()
{
    co_return;
}

QCoro::Task<QStringList> PublishQueue::submit(LocalProduct product, QList<LocalMedia> media, QStringList storeIds,
                                              bool includeVideo)
{
    const std::shared_ptr<AppDatabase> db = co_await _state->database();
    co_await db->saveProductWithMedia(product, media);
    QStringList ids;
    for (const QString &store : storeIds) {
        QueueEntry entry;
        entry.job.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        entry.job.productId = product.id;
        entry.job.storeId = store;
        entry.job.includeVideo = includeVideo;
        entry.job.createdAt = entry.job.updatedAt = QDateTime::currentMSecsSinceEpoch();
        entry.productLabel = product.title.isEmpty() ? product.sku : product.title;
        entry.storeLabel = store;
        _state->entries << entry;
        ids << entry.job.id;
    }
    Q_EMIT changed();
    co_return ids;
}

QCoro::Task<EnqueueResult> PublishQueue::enqueue(QStringList productIds, QStringList storeIds, bool includeVideo)
{
    EnqueueResult result;
    for (const QString &productId : productIds) {
        for (const QString &store : storeIds) {
            QueueEntry entry;
            entry.job.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            entry.job.productId = productId;
            entry.job.storeId = store;
            entry.job.includeVideo = includeVideo;
            entry.productLabel = productId;
            entry.storeLabel = store;
            _state->entries << entry;
            result.jobIds << entry.job.id;
        }
    }
    Q_EMIT changed();
    co_return result;
}

void PublishQueue::retryNow(const QString &) {}

void PublishQueue::cancel(const QString &jobId)
{
    for (QueueEntry &entry : _state->entries) {
        if (entry.job.id == jobId && entry.job.state != JobState::running) entry.job.state = JobState::cancelled;
    }
    Q_EMIT changed();
}

QList<QueueEntry> PublishQueue::entries() const
{
    return _state->entries;
}

QueueSummary PublishQueue::summary() const
{
    QueueSummary summary;
    for (const QueueEntry &entry : _state->entries) {
        switch (entry.job.state) {
        case JobState::waiting:
        case JobState::retrying:
            ++summary.waiting;
            break;
        case JobState::running:
            ++summary.running;
            break;
        case JobState::attention:
            ++summary.attention;
            break;
        case JobState::done:
            ++summary.doneThisRun;
            break;
        case JobState::cancelled:
            break;
        }
    }
    return summary;
}

QCoro::Task<std::map<QString, QList<ProductListing>>> PublishQueue::listingsFor(QStringList)
{
    co_return std::map<QString, QList<ProductListing>>{};
}

void PublishQueue::setUploadsPerStore(int limit)
{
    _state->options.uploadsPerStore = limit;
}

} // namespace qm
