/*
 * Runs one try of a publish job against its store and decides whether and when a failed job is
 * tried again. tryJob first asks the store for the listing when an earlier create's answer was
 * lost, then creates or updates it. Three connector callbacks journal each step in the catalogue
 * and set shared flags that tryJob reads afterwards to fill the JobTry.
 */
#include "services/publish_try.h"

#include "connectors/connector_support.h"
#include "core/ticket_queue.h"
#include "data/catalogue.h"

#include <QRandomGenerator>

namespace qm {

namespace {

constexpr qint64 kSecond = 1000;

QCoro::Task<> keepCreated(std::shared_ptr<Catalogue> database, PublishJob job, QString remoteId,
                          std::shared_ptr<QString> created)
{
    *created = remoteId;
    // The shared id is set before the write, so tryJob sees it even if the catalogue write throws.
    co_await database->recordListingCreated(job, remoteId);
}

// Written before the create goes out: a stop while it is out makes the next try look first.
QCoro::Task<> keepCreating(std::shared_ptr<Catalogue> database, PublishJob job, std::shared_ptr<bool> creating)
{
    *creating = true;
    job.createSent = true;
    // Persists a copy of the job as the callback captured it, with the flag set.
    co_await database->updatePublishJob(job);
}

QCoro::Task<> keepUploaded(std::shared_ptr<Catalogue> database, QString productId, QString storeId,
                           LocalMedia medium, std::function<void()> counted)
{
    // A medium the store gave no address is neither recorded nor counted.
    if (medium.remoteUrl.isEmpty()) co_return;
    co_await database->recordMediumUploaded(productId, storeId, medium.id, medium.remoteUrl);
    counted();
}

} // namespace

QCoro::Task<JobTry> tryJob(std::shared_ptr<Catalogue> database, PublishJob job, StoreConnection store,
                           LocalProduct product, QList<LocalMedia> media, QString remoteId,
                           ConnectorFactory connectors, StoreConnector::LogFunction log,
                           std::shared_ptr<TicketQueue> uploadTurns, std::function<void()> uploaded)
{
    JobTry attempt;
    co_await prepareStoreCredentials(store.credentialsJson);
    std::unique_ptr<StoreConnector> connector = connectors(store);
    connector->setLog(log);
    connector->setUploadTurns(std::move(uploadTurns));
    product.storeConnectionId = job.storeId;
    if (job.createSent) {
        // An earlier create's answer was lost: the store may have made the listing.
        std::optional<QString> found;
        std::optional<PublishResult> unreachable;
        try {
            found = co_await connector->findListingId(product);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            unreachable = PublishResult::failure(failureText(failure), failureCause(failure));
        }
        // When the store cannot be asked, the try ends with that failure and the flag still set,
        // so the next try asks again instead of creating a second listing.
        if (unreachable) {
            attempt.result = *unreachable;
            attempt.createSent = true;
            co_return attempt;
        }
        // A found id that differs is recorded and adopted, so the code below updates that listing
        // instead of creating one.
        if (found && !found->isEmpty() && *found != remoteId) {
            co_await database->recordListingCreated(job, *found);
            remoteId = *found;
            attempt.createdId = *found;
        }
        // Settled either way; the flag is written again only when another create goes out.
        job.createSent = false;
    }
    auto created = std::make_shared<QString>();
    auto creating = std::make_shared<bool>(false);
    connector->setOnCreating([database, job, creating]() { return keepCreating(database, job, creating); });
    connector->setOnCreated([database, job, created](QString id) { return keepCreated(database, job, std::move(id), created); });
    connector->setOnUploaded([database, job, uploaded](LocalMedia medium) {
        return keepUploaded(database, job.productId, job.storeId, std::move(medium), uploaded);
    });
    product.remoteId = remoteId;
    if (remoteId.isEmpty()) {
        attempt.result = co_await connector->createProduct(product, media);
    } else {
        attempt.result = co_await connector->updateProduct(product, media);
    }
    if (!created->isEmpty()) attempt.createdId = *created;
    // A create whose answer never came: the next try asks the store first.
    attempt.createSent = *creating && created->isEmpty() && !attempt.result.success;
    co_return attempt;
}

// About 5 s, 30 s, 2 min, 10 min, then every 30 min, each +-20 % so that jobs failed together do
// not come back together.
qint64 defaultRetryPauseMs(int attempt)
{
    static constexpr qint64 steps[] = {5 * kSecond, 30 * kSecond, 120 * kSecond, 600 * kSecond};
    // Attempt 2 has a 30 s base, so the pause falls between 24 and 36 s. Attempt 0, or any attempt
    // past 4, takes the 30 min base.
    const qint64 base = attempt >= 1 && attempt <= 4 ? steps[attempt - 1] : 1800 * kSecond;
    return qint64(double(base) * (0.8 + 0.4 * QRandomGenerator::global()->generateDouble()));
}

bool failureMayPass(const std::optional<PublishFailureCause> &cause)
{
    // No cause counts as lasting, and so does an http failure without a status: 429 and 503 may
    // pass, while 404 waits.
    if (!cause) return false;
    switch (cause->kind) {
    case PublishFailureCause::Kind::connection:
    case PublishFailureCause::Kind::timeout:
        return true;
    case PublishFailureCause::Kind::http:
        return cause->status && (*cause->status == 429 || *cause->status >= 500);
    case PublishFailureCause::Kind::invalid:
    case PublishFailureCause::Kind::other:
        return false;
    }
    return false;
}

} // namespace qm
