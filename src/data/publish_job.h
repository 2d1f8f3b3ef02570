#pragma once

#include <QString>

#include <map>
#include <optional>

namespace qm {

// Where a publish job stands. Only done and cancelled are final; a program that stops while a job
// is running finds it running on the next start and runs it again from its recorded steps.
enum class JobState {
    waiting,    // ready to run at nextAttemptAt (0: at once)
    running,    // being sent now
    retrying,   // failed in a way that may pass; runs again at nextAttemptAt
    attention,  // refused by the store or invalid: waits for the operator
    done,
    cancelled,
};

namespace JobStateX {
QString nameOf(JobState state);
// Throws RecordError for an unknown name.
JobState fromName(const QString &name);
bool isOpen(JobState state);
} // namespace JobStateX

// One product going to one store. Jobs are kept in the catalogue; what the store already holds
// (uploaded media, the listing's id) is kept on the product's listing for that store, written the
// moment each step ends, so a job resumed after a crash or a retry continues from there.
struct PublishJob {
    QString id;
    QString productId;
    QString storeId;
    bool includeVideo = false;
    JobState state = JobState::waiting;
    // Tries in a row that ended in a failure; one in which the store took a step counts as the first.
    int attempts = 0;
    // Milliseconds since the epoch; 0 runs at once.
    qint64 nextAttemptAt = 0;
    // The store's or the connector's text of the latest failure.
    QString lastError;
    // A create was sent and its answer was never read: the listing may exist, so it is looked up by
    // SKU before a second create.
    bool createSent = false;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    // The station that holds the job's media files when stations do not share a media folder:
    // only it runs the job. Empty: any station.
    QString stationId;
    // The station running the job and until when it holds it (ms since the epoch): it renews the
    // lease while it runs; a station that died gives the job up when its lease runs out.
    QString claimedBy;
    qint64 leaseUntil = 0;

    friend bool operator==(const PublishJob &, const PublishJob &) = default;
};

// The state of a product in one store.
enum class ListingStatus { queued, published, failed };

namespace ListingStatusX {
QString nameOf(ListingStatus status);
// Throws RecordError for an unknown name.
ListingStatus fromName(const QString &name);
} // namespace ListingStatusX

// A product's listing in one store: its id there and the store's address of each medium it holds
// (by media id). Media are never sent twice to a store that holds them.
struct ProductListing {
    QString productId;
    QString storeId;
    QString remoteId;
    ListingStatus status = ListingStatus::queued;
    QString lastError;
    std::map<QString, QString> mediaUrls;
    qint64 updatedAt = 0;

    friend bool operator==(const ProductListing &, const ProductListing &) = default;
};

} // namespace qm
