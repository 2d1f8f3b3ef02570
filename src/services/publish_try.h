#pragma once

#include "connectors/store_connector.h"
#include "data/publish_job.h"
#include "data/records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Catalogue;
class TicketQueue;

// What one try of a job left.
struct JobTry {
    PublishResult result;
    // The listing's id as the store gave it during the try (made or found).
    QString createdId;
    // A create went out and its answer was never read.
    bool createSent = false;
};

// One try of a job against its store, journaling each step in the catalogue as the store takes
// it (the create about to go out, the listing's id, each medium). `media` carry this store's
// addresses of what it holds already; `uploaded` is called after each medium is noted. Store
// failures come back in the result; the catalogue's and the credentials' failures throw.
QCoro::Task<JobTry> tryJob(std::shared_ptr<Catalogue> database, PublishJob job, StoreConnection store,
                           LocalProduct product, QList<LocalMedia> media, QString remoteId,
                           ConnectorFactory connectors, StoreConnector::LogFunction log,
                           std::shared_ptr<TicketQueue> uploadTurns, std::function<void()> uploaded);

// Failures that may pass by themselves (no connection, silence, 429, 5xx); the rest wait for the
// operator.
bool failureMayPass(const std::optional<PublishFailureCause> &cause);

// The pause before retry number `attempt` (1 for the first).
qint64 defaultRetryPauseMs(int attempt);

} // namespace qm
