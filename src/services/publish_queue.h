#pragma once

#include "core/l10n.h"
#include "data/publish_job.h"
#include "data/records.h"
#include "connectors/store_connector.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qm {

class Catalogue;

// One job as the screens show it.
struct QueueEntry {
    PublishJob job;
    // The product's title, else its SKU, else its id.
    QString productLabel;
    // The store's label, else its address.
    QString storeLabel;
    // 0..1 while running and known.
    std::optional<double> progress;
    // Running on another station of a shared catalogue: that station ends it.
    bool elsewhere = false;
};

// What the rail badge and the workstation header show.
struct QueueSummary {
    int waiting = 0;    // waiting and retrying
    int running = 0;
    int attention = 0;
    // Jobs finished well since the program started.
    int doneThisRun = 0;
    // Mean progress of the running jobs, when any runs.
    std::optional<double> runningProgress;

    int open() const { return waiting + running + attention; }
    friend bool operator==(const QueueSummary &, const QueueSummary &) = default;
};

// Products handed to enqueue that were not queued, with the reason (a skip code such as
// "missing_photo" or "product_not_found").
struct EnqueueResult {
    QStringList jobIds;
    QList<std::pair<QString, QString>> skipped;  // product id, skip code
};

// The station's publish queue: jobs live in the catalogue and run in the background, stores in
// parallel, with at most `uploadsPerStore` uploads at a time per store; failures that may pass are retried
// with growing pauses, refusals wait for the operator. The workstation, the product page and batch
// publish feed it; the Queue page steers it.
class PublishQueue : public QObject {
    Q_OBJECT
public:
    using DatabaseSource = std::function<QCoro::Task<std::shared_ptr<Catalogue>>()>;

    struct Options {
        ConnectorFactory connectors = buildConnector;
        // Connector notes and one line per job outcome.
        StoreConnector::LogFunction log;
        // The catalogue of the language in use, for log lines and labels.
        std::function<L10n()> l10n;
        // Uploads at once per store; twice as many of its jobs run, the others sending requests.
        int uploadsPerStore = 2;
        // Milliseconds since the epoch; tests hand their own.
        std::function<qint64()> now;
        // Pause before retry number `attempt` (1 for the first); tests shorten it.
        std::function<qint64(int attempt)> retryPauseMs;
        // This station's name in a shared catalogue, kept from run to run: a job this station was
        // running when it stopped is taken up again at once, another station's only when its lease
        // ran out.
        QString station = QStringLiteral("station");
        // How long a running job stays held without a renewal; renewed at a third of it.
        qint64 leaseMs = 60 * 1000;
        // Whether the stations share the media folder. When not, a job runs only on the station
        // that queued it, the one holding its files.
        bool mediaShared = true;
    };

    PublishQueue(DatabaseSource database, Options options, QObject *parent = nullptr);
    ~PublishQueue() override;

    // Reads the open jobs of the catalogue and starts running them (a job found running was cut
    // off by a stop and runs again from its recorded steps).
    QCoro::Task<> start();

    // Saves the product with its media and queues one job per store, in one transaction. Throws
    // DatabaseError when the catalogue refuses the write; nothing is queued then. `copyOf`: see
    // Catalogue::saveProductWithMedia. Returns the ids of the product's open jobs.
    QCoro::Task<QStringList> submit(LocalProduct product, QList<LocalMedia> media, QStringList storeIds, bool includeVideo,
                                std::optional<QString> copyOf = std::nullopt);
    // Queues saved products for the stores; products that cannot be published are skipped. A
    // product already queued for a store keeps its open job.
    QCoro::Task<EnqueueResult> enqueue(QStringList productIds, QStringList storeIds, bool includeVideo);

    // A retrying or refused job runs at once (a paused store is tried again).
    void retryNow(const QString &jobId);
    // An open job that is not running ends as cancelled; a running one stops after its request.
    void cancel(const QString &jobId);

    // Reads the catalogue's open jobs again: jobs other stations queued, took or finished (a shared
    // catalogue says when). Jobs running here keep their state.
    QCoro::Task<> refresh();

    // Open jobs and the jobs finished since the program started, oldest first.
    QList<QueueEntry> entries() const;
    QueueSummary summary() const;
    // Each product's listings, by product id.
    QCoro::Task<std::map<QString, QList<ProductListing>>> listingsFor(QStringList productIds);

    void setUploadsPerStore(int limit);

Q_SIGNALS:
    // Entries or summary changed (coalesced).
    void changed();
    // A job reached done, attention or cancelled.
    void jobFinished(const QString &jobId, const QString &productId, JobState state);

private:
    struct State;
    // Starts what may run now and sets the timer for the earliest job that waits.
    void pump();
    QCoro::Task<> run(QString jobId);
    // Keeps the jobs running here held in the catalogue.
    QCoro::Task<> renewLeases();
    void noteChanged();
    std::unique_ptr<State> _state;
};

} // namespace qm
