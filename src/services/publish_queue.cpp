#include "services/publish_queue.h"

#include "core/async.h"
#include "core/ticket_queue.h"
#include "data/catalogue.h"
#include "data/catalogue_events.h"
#include "services/publish_checks.h"
#include "services/publish_try.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace qm {

namespace {

constexpr qint64 kSecond = 1000;
// A store's Retry-After is honoured up to this.
constexpr qint64 kMaxRetryAfterMs = 3600 * kSecond;
// The wake timer is re-armed at least this often, so a changed clock cannot stall the queue.
constexpr qint64 kMaxSleepMs = 600 * kSecond;
// Jobs of one store that run at once, per upload allowed: while some upload, the others ask for
// addresses or send their listings.
constexpr int kJobsPerUpload = 2;
// Failures in a row, none of them after the store took a step, that make a store unreachable;
// a single one is as likely a passing fault.
constexpr int kUnreachableAfter = 3;

bool isVideo(const LocalMedia &media)
{
    return media.type == QLatin1String("video");
}

QString productLabelOf(const LocalProduct &product)
{
    if (!product.title.trimmed().isEmpty()) return product.title;
    if (!product.sku.trimmed().isEmpty()) return product.sku;
    return product.id;
}

QString storeLabelOf(const StoreConnection &store)
{
    return store.label.trimmed().isEmpty() ? store.baseUrl : store.label;
}

QCoro::Task<> requeue(QPointer<PublishQueue> queue, std::shared_ptr<Catalogue> database, PublishJob job,
                      QSet<QString> *settling)
{
    const QList<PublishJob> jobs{job};
    try {
        co_await database->queuePublishJobs(jobs);
    } catch (...) {
        if (queue) settling->remove(job.id);
        throw;
    }
    if (!queue) co_return;
    settling->remove(job.id);
    co_await queue->refresh();
}

QCoro::Task<> finishHere(QPointer<PublishQueue> queue, std::shared_ptr<Catalogue> database, PublishJob job,
                         QSet<QString> *settling)
{
    try {
        co_await database->finishPublishJob(job);
    } catch (...) {
        if (queue) settling->remove(job.id);
        throw;
    }
    if (queue) settling->remove(job.id);
}

QCoro::Task<> askAgain(QPointer<PublishQueue> queue, QString productId, QString storeId, bool includeVideo)
{
    if (!queue) co_return;
    const QStringList products{productId};
    const QStringList stores{storeId};
    co_await queue->enqueue(products, stores, includeVideo);
}

} // namespace

struct PublishQueue::State {
    DatabaseSource database;
    Options options;
    std::shared_ptr<Catalogue> db;
    bool started = false;
    // Open jobs and those finished in this run, oldest first.
    QList<QueueEntry> entries;
    QHash<QString, QString> storeLabels;
    QHash<QString, int> runningPerStore;
    // A store found unreachable: its jobs wait until then without an attempt counted.
    QHash<QString, qint64> pausedUntil;
    QHash<QString, qint64> pausedSince;
    // Failures in a row of each store's jobs without the store taking a step.
    QHash<QString, int> failedInARow;
    // Each store's uploads, shared by its jobs' connectors.
    QHash<QString, std::shared_ptr<TicketQueue>> uploadTurns;
    QSet<QString> cancelRequested;
    // Jobs this station runs now (held in the catalogue under its name).
    QSet<QString> runningHere;
    // Jobs cancelled or retried here whose write has not reached the catalogue yet: a refresh
    // meanwhile would read their old state.
    QSet<QString> settling;
    // Jobs another station held when this one tried to take them: not tried again before then, so
    // that a clock ahead of the server's does not keep asking.
    QHash<QString, qint64> refusedUntil;
    QTimer leases;
    // Running jobs asked for again meanwhile: the product may have changed since they read it.
    QSet<QString> askedAgain;
    QTimer wake;
    QTimer changed;

    qint64 now() const { return options.now ? options.now() : QDateTime::currentMSecsSinceEpoch(); }

    // Whether this station may run the job now, as far as the entries know; the catalogue's claim
    // has the last word.
    bool mayRunHere(const PublishJob &job, qint64 t) const
    {
        if (!job.stationId.isEmpty() && job.stationId != options.station) return false;
        if (job.state == JobState::waiting || job.state == JobState::retrying) return true;
        // Running on a station that stopped renewing its lease.
        return job.state == JobState::running && !runningHere.contains(job.id) && job.leaseUntil < t;
    }

    int uploadLimit() const { return std::max(1, options.uploadsPerStore); }

    std::shared_ptr<TicketQueue> uploadTurnsOf(const QString &storeId)
    {
        std::shared_ptr<TicketQueue> &turns = uploadTurns[storeId];
        if (!turns) turns = std::make_shared<TicketQueue>(uploadLimit(), nullptr);
        return turns;
    }

    qint64 retryPause(int attempt) const
    {
        return options.retryPauseMs ? options.retryPauseMs(attempt) : defaultRetryPauseMs(attempt);
    }

    QueueEntry *find(const QString &jobId)
    {
        for (QueueEntry &entry : entries) {
            if (entry.job.id == jobId) return &entry;
        }
        return nullptr;
    }

    void put(const PublishJob &job, const QString &productLabel)
    {
        if (QueueEntry *entry = find(job.id)) {
            // A running job keeps its own copy; the catalogue only re-armed a waiting one.
            if (entry->job.state != JobState::running) {
                entry->job = job;
            } else {
                askedAgain.insert(job.id);
            }
            return;
        }
        QueueEntry entry;
        entry.job = job;
        entry.productLabel = productLabel;
        entry.storeLabel = storeLabels.value(job.storeId, job.storeId);
        entries << entry;
    }

    L10n l10n() const { return options.l10n ? options.l10n() : L10n(QStringLiteral("en")); }

    void logOutcome(const QueueEntry &entry)
    {
        if (!options.log) return;
        const L10n text = l10n();
        const L10nParams params{{QStringLiteral("product"), entry.productLabel},
                                {QStringLiteral("store"), entry.storeLabel},
                                {QStringLiteral("error"), entry.job.lastError}};
        switch (entry.job.state) {
        case JobState::done:
            options.log(text.t(QStringLiteral("publish.queue.log_done"), params), false);
            break;
        case JobState::attention:
            options.log(text.t(QStringLiteral("publish.queue.log_attention"), params), true);
            break;
        case JobState::cancelled:
            options.log(text.t(QStringLiteral("publish.queue.log_cancelled"), params), false);
            break;
        default:
            break;
        }
    }

    QList<PublishJob> newJobs(const QString &productId, const QStringList &storeIds, bool includeVideo) const
    {
        QList<PublishJob> jobs;
        const qint64 t = now();
        for (const QString &store : storeIds) {
            PublishJob job;
            job.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            job.productId = productId;
            job.storeId = store;
            job.includeVideo = includeVideo;
            job.createdAt = job.updatedAt = t;
            if (!options.mediaShared) job.stationId = options.station;
            jobs << job;
        }
        return jobs;
    }
};

PublishQueue::PublishQueue(DatabaseSource database, Options options, QObject *parent)
    : QObject(parent), _state(std::make_unique<State>())
{
    _state->database = std::move(database);
    _state->options = std::move(options);
    _state->wake.setSingleShot(true);
    _state->changed.setSingleShot(true);
    _state->changed.setInterval(0);
    connect(&_state->wake, &QTimer::timeout, this, &PublishQueue::pump);
    _state->leases.setInterval(int(std::clamp<qint64>(_state->options.leaseMs / 3, 50, kMaxSleepMs)));
    connect(&_state->leases, &QTimer::timeout, this, [this] { runDetached(renewLeases(), QStringLiteral("publish job leases")); });
    connect(&_state->changed, &QTimer::timeout, this, &PublishQueue::changed);
}

PublishQueue::~PublishQueue() = default;

void PublishQueue::noteChanged()
{
    _state->changed.start();
}

QCoro::Task<> PublishQueue::start()
{
    if (_state->started) co_return;
    _state->started = true;
    QPointer<PublishQueue> self(this);
    try {
        const std::shared_ptr<Catalogue> db = co_await _state->database();
        if (!self) co_return;
        _state->db = db;
        // Jobs other stations queue, take or finish show here, and run here when they may.
        const auto again = [this] { runDetached(refresh(), QStringLiteral("publish queue refresh")); };
        connect(db->events(), &CatalogueEvents::jobsChanged, this, again);
        connect(db->events(), &CatalogueEvents::resynced, this, again);
        const QList<StoreConnection> stores = co_await db->listStores();
        QList<PublishJob> jobs = co_await db->listOpenPublishJobs();
        QHash<QString, QString> labels;
        const QString station = _state->options.station;
        for (PublishJob &job : jobs) {
            if (job.state == JobState::running && (job.claimedBy.isEmpty() || job.claimedBy == station)) {
                // Cut off by a stop of this station: runs again from what its listing recorded.
                // Another station's stays with it while its lease holds.
                job.state = JobState::waiting;
                co_await db->updatePublishJob(job);
            }
            if (!labels.contains(job.productId)) {
                const std::optional<LocalProduct> product = co_await db->getProduct(job.productId);
                labels.insert(job.productId, product ? productLabelOf(*product) : job.productId);
            }
        }
        if (!self) co_return;
        for (const StoreConnection &store : stores) _state->storeLabels.insert(store.id, storeLabelOf(store));
        for (const PublishJob &job : std::as_const(jobs)) {
            if (!_state->find(job.id)) _state->put(job, labels.value(job.productId));
        }
    } catch (...) {
        if (self) _state->started = false;
        throw;
    }
    _state->leases.start();
    noteChanged();
    pump();
}

QCoro::Task<> PublishQueue::refresh()
{
    QPointer<PublishQueue> self(this);
    if (!_state->started || !_state->db) co_return;
    const std::shared_ptr<Catalogue> db = _state->db;
    const QList<PublishJob> open = co_await db->listOpenPublishJobs();
    if (!self) co_return;
    QSet<QString> openIds;
    QHash<QString, QString> labels;
    for (const PublishJob &job : open) {
        openIds.insert(job.id);
        if (_state->find(job.id) || labels.contains(job.productId)) continue;
        const std::optional<LocalProduct> product = co_await db->getProduct(job.productId);
        if (!self) co_return;
        labels.insert(job.productId, product ? productLabelOf(*product) : job.productId);
    }
    // Entries open here that the catalogue no longer lists open ended on another station.
    QList<PublishJob> ended;
    for (const QueueEntry &entry : std::as_const(_state->entries)) {
        if (!JobStateX::isOpen(entry.job.state) || openIds.contains(entry.job.id)) continue;
        if (_state->runningHere.contains(entry.job.id)) continue;
        if (const std::optional<PublishJob> job = co_await db->getPublishJob(entry.job.id)) ended << *job;
        if (!self) co_return;
    }
    const QList<StoreConnection> stores = co_await db->listStores();
    if (!self) co_return;
    State &st = *_state;
    for (const StoreConnection &store : stores) st.storeLabels.insert(store.id, storeLabelOf(store));
    for (const PublishJob &job : open) {
        if (st.runningHere.contains(job.id) || st.settling.contains(job.id)) continue;
        if (QueueEntry *entry = st.find(job.id)) {
            entry->job = job;
        } else {
            st.put(job, labels.value(job.productId));
        }
    }
    for (const PublishJob &job : std::as_const(ended)) {
        if (st.runningHere.contains(job.id) || st.settling.contains(job.id)) continue;
        if (QueueEntry *entry = st.find(job.id)) entry->job = job;
    }
    noteChanged();
    pump();
}

QCoro::Task<> PublishQueue::renewLeases()
{
    QPointer<PublishQueue> self(this);
    if (!_state->db || _state->runningHere.isEmpty()) co_return;
    const std::shared_ptr<Catalogue> db = _state->db;
    const QStringList ids = _state->runningHere.values();
    const QStringList lost = co_await db->renewPublishJobLeases(_state->options.station, ids, _state->options.leaseMs);
    if (!self || lost.isEmpty() || !_state->options.log) co_return;
    // The catalogue was out of reach longer than a lease: another station may run these too.
    for (const QString &id : lost) {
        if (!_state->runningHere.contains(id)) continue;
        _state->options.log(QStringLiteral("publish job %1: another station may have taken it over").arg(id), true);
    }
}

QCoro::Task<QStringList> PublishQueue::submit(LocalProduct product, QList<LocalMedia> media, QStringList storeIds,
                                              bool includeVideo, std::optional<QString> copyOf)
{
    QPointer<PublishQueue> self(this);
    const std::shared_ptr<Catalogue> db = co_await _state->database();
    if (!self) co_return QStringList();
    const QList<PublishJob> jobs = _state->newJobs(product.id, storeIds, includeVideo);
    const QList<PublishJob> open = co_await db->saveProductAndQueue(product, media, jobs, copyOf);
    const QList<StoreConnection> stores = co_await db->listStores();
    QStringList ids;
    for (const PublishJob &job : open) ids << job.id;
    if (!self) co_return ids;
    for (const StoreConnection &store : stores) _state->storeLabels.insert(store.id, storeLabelOf(store));
    for (const PublishJob &job : open) _state->put(job, productLabelOf(product));
    noteChanged();
    pump();
    co_return ids;
}

QCoro::Task<EnqueueResult> PublishQueue::enqueue(QStringList productIds, QStringList storeIds, bool includeVideo)
{
    QPointer<PublishQueue> self(this);
    EnqueueResult result;
    const std::shared_ptr<Catalogue> db = co_await _state->database();
    if (!self) co_return result;
    QList<PublishJob> jobs;
    QHash<QString, QString> labels;
    for (const QString &productId : productIds) {
        const std::optional<LocalProduct> product = co_await db->getProduct(productId);
        if (!self) co_return result;
        if (!product) {
            result.skipped << std::pair{productId, QStringLiteral("product_not_found")};
            continue;
        }
        const QList<LocalMedia> media = co_await db->listMedia(productId);
        if (!self) co_return result;
        if (const std::optional<QString> skip = validateForPublish(*product, media)) {
            result.skipped << std::pair{productId, *skip};
            continue;
        }
        labels.insert(productId, productLabelOf(*product));
        jobs << _state->newJobs(productId, storeIds, includeVideo);
    }
    if (jobs.isEmpty()) co_return result;
    const QList<PublishJob> open = co_await db->queuePublishJobs(jobs);
    const QList<StoreConnection> stores = co_await db->listStores();
    for (const PublishJob &job : open) result.jobIds << job.id;
    if (!self) co_return result;
    for (const StoreConnection &store : stores) _state->storeLabels.insert(store.id, storeLabelOf(store));
    for (const PublishJob &job : open) _state->put(job, labels.value(job.productId));
    noteChanged();
    pump();
    co_return result;
}

void PublishQueue::pump()
{
    State &st = *_state;
    if (!st.started || !st.db) return;
    const qint64 t = st.now();
    const int limit = st.uploadLimit() * kJobsPerUpload;
    std::optional<qint64> wakeAt;
    QHash<QString, int> busy = st.runningPerStore;
    QStringList due;
    for (const QueueEntry &entry : std::as_const(st.entries)) {
        const PublishJob &job = entry.job;
        if (job.state == JobState::running && !st.runningHere.contains(job.id) && job.leaseUntil >= t &&
            (job.stationId.isEmpty() || job.stationId == st.options.station)) {
            // Held by another station: looked at again when its lease runs out.
            wakeAt = std::min(wakeAt.value_or(job.leaseUntil + 1), job.leaseUntil + 1);
            continue;
        }
        if (!st.mayRunHere(job, t)) continue;
        const qint64 readyAt = std::max({job.nextAttemptAt, st.pausedUntil.value(job.storeId, 0),
                                         st.refusedUntil.value(job.id, 0)});
        if (readyAt > t) {
            wakeAt = std::min(wakeAt.value_or(readyAt), readyAt);
            continue;
        }
        if (busy.value(job.storeId) >= limit) continue;
        ++busy[job.storeId];
        due << job.id;
    }
    if (wakeAt) {
        st.wake.start(int(std::clamp<qint64>(*wakeAt - t, 0, kMaxSleepMs)));
    } else {
        st.wake.stop();
    }
    for (const QString &id : std::as_const(due)) runDetached(run(id), QStringLiteral("publish job"));
}

QCoro::Task<> PublishQueue::run(QString jobId)
{
    QPointer<PublishQueue> self(this);
    QueueEntry *entry = _state->find(jobId);
    const qint64 startedAt = _state->now();
    // A job that finished at once may have pumped the queue before its turn came in the caller.
    if (!entry || !_state->mayRunHere(entry->job, startedAt)) co_return;
    const PublishJob before = entry->job;
    PublishJob job = entry->job;
    const QString storeId = job.storeId;
    job.state = JobState::running;
    job.updatedAt = startedAt;
    entry->job = job;
    entry->progress = 0.0;
    ++_state->runningPerStore[storeId];
    _state->runningHere.insert(jobId);
    const std::shared_ptr<Catalogue> db = _state->db;
    const Options options = _state->options;
    noteChanged();

    // Taken in the catalogue first: another station may hold it or have finished it.
    std::optional<PublishJob> claimed;
    std::optional<QString> unreachable;
    try {
        claimed = co_await db->claimPublishJob(jobId, options.station, options.leaseMs);
    } catch (...) {
        unreachable = describeException(std::current_exception());
    }
    if (!self) co_return;
    if (!claimed) {
        --_state->runningPerStore[storeId];
        _state->runningHere.remove(jobId);
        if (QueueEntry *left = _state->find(jobId)) {
            left->job = before;
            left->progress.reset();
            // The catalogue is out of reach: tried again after a pause, nothing counted.
            if (unreachable) left->job.nextAttemptAt = _state->now() + _state->retryPause(1);
        }
        if (unreachable && options.log) options.log(*unreachable, true);
        if (!unreachable) {
            _state->refusedUntil.insert(jobId, _state->now() + std::max<qint64>(1000, options.leaseMs / 3));
            runDetached(refresh(), QStringLiteral("publish queue refresh"));
        }
        noteChanged();
        pump();
        co_return;
    }
    job = *claimed;
    _state->refusedUntil.remove(jobId);
    if (QueueEntry *running = _state->find(jobId)) running->job = job;

    JobTry attempt;
    std::optional<QString> broken;
    // Whether the store took a step of the job during this try (a medium, the listing).
    bool progressed = false;
    try {
        const std::optional<LocalProduct> product = co_await db->getProduct(job.productId);
        const std::optional<StoreConnection> store = co_await db->getStore(storeId);
        if (!product || !store) {
            attempt.result = PublishResult::failure(product ? QStringLiteral("store_not_found") : QStringLiteral("product_not_found"),
                                                    PublishFailureCause{.kind = PublishFailureCause::Kind::invalid});
        } else {
            const QList<LocalMedia> all = co_await db->listMedia(job.productId);
            const std::optional<ProductListing> listing = co_await db->getListing(job.productId, storeId);
            // Only this store's addresses count: another store's mean nothing here.
            QList<LocalMedia> media;
            int held = 0;
            for (LocalMedia item : all) {
                if (!job.includeVideo && isVideo(item)) continue;
                item.remoteUrl.clear();
                if (listing) {
                    const auto known = listing->mediaUrls.find(item.id);
                    if (known != listing->mediaUrls.end()) item.remoteUrl = known->second;
                }
                if (!item.remoteUrl.isEmpty()) ++held;
                media << item;
            }
            const double steps = double(media.size() + 1);
            auto sent = std::make_shared<int>(held);
            const auto uploaded = [self, jobId, sent, steps] {
                ++*sent;
                if (!self) return;
                if (QueueEntry *running = self->_state->find(jobId)) running->progress = std::min(1.0, *sent / steps);
                self->noteChanged();
            };
            if (!self) co_return;
            if (QueueEntry *running = _state->find(jobId)) running->progress = held / steps;
            const QString remoteId = listing ? listing->remoteId : QString();
            const std::shared_ptr<TicketQueue> turns = _state->uploadTurnsOf(storeId);
            attempt = co_await tryJob(db, job, *store, *product, media, remoteId, options.connectors, options.log,
                                       turns, uploaded);
            progressed = *sent > held || !attempt.createdId.isEmpty();
        }
    } catch (...) {
        broken = describeException(std::current_exception());
    }
    // A queue gone meanwhile leaves the job running in the catalogue; the next start runs it again.
    if (!self) co_return;

    State &st = *_state;
    --st.runningPerStore[storeId];
    st.runningHere.remove(jobId);
    const bool cancelRequested = st.cancelRequested.remove(jobId);
    const qint64 t = st.now();
    job.updatedAt = t;
    // Every outcome ends the run here: nobody holds the job any more.
    job.claimedBy.clear();
    job.leaseUntil = 0;
    if (!broken) job.createSent = attempt.createSent;
    std::map<QString, QString> urls;
    for (const LocalMedia &item : attempt.result.media.value_or(QList<LocalMedia>())) {
        if (!item.remoteUrl.isEmpty()) urls[item.id] = item.remoteUrl;
    }
    const QString failure = broken.value_or(attempt.result.error.value_or(QString()));
    // Anything but a failure that may pass, before the store took a step, shows the store answering.
    if (!broken && (progressed || !failureMayPass(attempt.result.cause) || attempt.result.success)) st.failedInARow.remove(storeId);
    if (!broken && attempt.result.success) {
        job.state = JobState::done;
        job.lastError.clear();
        job.nextAttemptAt = 0;
    } else if (cancelRequested) {
        job.state = JobState::cancelled;
        job.lastError = failure;
    } else if (!broken && failureMayPass(attempt.result.cause)) {
        job.state = JobState::retrying;
        job.lastError = failure;
        const auto retryAfter = attempt.result.cause->retryAfter;
        if (progressed && !retryAfter) {
            // The store took part of the job before the failure: it is reachable and the job goes on
            // after the first pause, from where it stopped; the store's other jobs do not wait.
            job.attempts = 1;
            job.nextAttemptAt = t + st.retryPause(job.attempts);
        } else if (st.pausedSince.value(storeId, -1) >= startedAt && st.pausedUntil.value(storeId) > t) {
            // Another job found the store unreachable while this one ran: no news, no attempt counted.
            job.nextAttemptAt = st.pausedUntil.value(storeId);
        } else {
            ++job.attempts;
            const qint64 pause = retryAfter ? std::clamp<qint64>(retryAfter->count(), 0, kMaxRetryAfterMs)
                                            : st.retryPause(job.attempts);
            job.nextAttemptAt = t + pause;
            // A store that asks for a pause, or fails again and again without taking a step, is
            // left alone meanwhile: its other jobs wait without counting an attempt.
            if (++st.failedInARow[storeId] >= kUnreachableAfter || retryAfter) {
                st.pausedUntil[storeId] = job.nextAttemptAt;
                st.pausedSince[storeId] = t;
            }
        }
    } else {
        job.state = JobState::attention;
        ++job.attempts;
        job.lastError = failure;
    }

    try {
        if (job.state == JobState::retrying) {
            for (const auto &[mediaId, address] : urls) {
                co_await db->recordMediumUploaded(job.productId, storeId, mediaId, address);
            }
            co_await db->updatePublishJob(job);
        } else {
            const QString remoteId = attempt.result.remoteId.value_or(attempt.createdId);
            co_await db->finishPublishJob(job, remoteId, urls);
        }
    } catch (...) {
        // The outcome could not be written: shown as needing attention, and since the catalogue
        // still holds the job as running, the next start runs it again.
        job.state = JobState::attention;
        job.lastError = describeException(std::current_exception());
    }
    if (!self) co_return;
    QueueEntry *finished = _state->find(jobId);
    if (!finished) co_return;
    finished->job = job;
    finished->progress.reset();
    const bool again = _state->askedAgain.remove(jobId);
    if (!JobStateX::isOpen(job.state) || job.state == JobState::attention) {
        _state->logOutcome(*finished);
        Q_EMIT jobFinished(job.id, job.productId, job.state);
    }
    noteChanged();
    if (again && job.state == JobState::done) {
        // Sent what the product was when the job began: the newer request gets its own job.
        runDetached(askAgain(this, job.productId, storeId, job.includeVideo), QStringLiteral("publish job asked again"));
    }
    pump();
}

void PublishQueue::retryNow(const QString &jobId)
{
    QueueEntry *entry = _state->find(jobId);
    if (!entry || entry->job.state == JobState::running || !JobStateX::isOpen(entry->job.state)) return;
    _state->pausedUntil.remove(entry->job.storeId);
    _state->pausedSince.remove(entry->job.storeId);
    const PublishJob job = entry->job;
    entry->job.state = JobState::waiting;
    entry->job.nextAttemptAt = 0;
    noteChanged();
    if (_state->db) {
        // Queued again through the catalogue first (re-arms the job and puts its product back to
        // ready), so that the claim finds it waiting.
        _state->settling.insert(job.id);
        runDetached(requeue(this, _state->db, job, &_state->settling), QStringLiteral("publish job retry"));
    } else {
        pump();
    }
}

void PublishQueue::cancel(const QString &jobId)
{
    QueueEntry *entry = _state->find(jobId);
    if (!entry || !JobStateX::isOpen(entry->job.state)) return;
    // Another station's running job is its to end.
    if (entry->job.state == JobState::running && !_state->runningHere.contains(jobId)) return;
    if (entry->job.state == JobState::running) {
        _state->cancelRequested.insert(jobId);
        return;
    }
    entry->job.state = JobState::cancelled;
    entry->job.updatedAt = _state->now();
    const PublishJob job = entry->job;
    _state->logOutcome(*entry);
    if (_state->db) {
        _state->settling.insert(job.id);
        runDetached(finishHere(this, _state->db, job, &_state->settling), QStringLiteral("publish job cancel"));
    }
    Q_EMIT jobFinished(job.id, job.productId, job.state);
    noteChanged();
    pump();
}

QList<QueueEntry> PublishQueue::entries() const
{
    QList<QueueEntry> entries = _state->entries;
    for (QueueEntry &entry : entries) {
        entry.elsewhere = entry.job.state == JobState::running && !_state->runningHere.contains(entry.job.id);
    }
    return entries;
}

QueueSummary PublishQueue::summary() const
{
    QueueSummary summary;
    double progress = 0;
    int measured = 0;
    for (const QueueEntry &entry : _state->entries) {
        switch (entry.job.state) {
        case JobState::waiting:
        case JobState::retrying:
            ++summary.waiting;
            break;
        case JobState::running:
            ++summary.running;
            if (entry.progress) {
                progress += *entry.progress;
                ++measured;
            }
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
    if (measured > 0) summary.runningProgress = progress / measured;
    return summary;
}

QCoro::Task<std::map<QString, QList<ProductListing>>> PublishQueue::listingsFor(QStringList productIds)
{
    const std::shared_ptr<Catalogue> db = co_await _state->database();
    std::map<QString, QList<ProductListing>> listings = co_await db->listingsForProducts(productIds);
    co_return listings;
}

void PublishQueue::setUploadsPerStore(int limit)
{
    _state->options.uploadsPerStore = std::max(1, limit);
    for (const std::shared_ptr<TicketQueue> &turns : std::as_const(_state->uploadTurns)) turns->setWidth(_state->uploadLimit());
    pump();
}

} // namespace qm
