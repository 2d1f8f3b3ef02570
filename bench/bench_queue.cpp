// The publish queue under faults: 100 products with 3 photos of 300 KB and a 5 MB video each are
// submitted through PublishQueue::submit to one KORVANE store, the next Submit 50 ms after the
// previous one returned (a quick operator), while the queue publishes the earlier ones. The store
// is the local marketplace and storage peer (tests/support/local_marketplace.h): every request is
// answered after 20 ms and a seeded 20 % of them fail, half by dropping the connection (a create
// or update still takes effect, an upload is cut off halfway) and half with 503.
//
// Counters:
// - published: products whose listing in the store ended published (the queue's listing, and the
//   marketplace holds a listing with its SKU);
// - duplicate_listings: listings beyond the first for one SKU at the marketplace;
// - repeated_uploads: files the storage received whole more than once;
// - ratio_to_floor: the time from the first Submit to the last job's end, against the floor two
//   parallel uploads allow. The floor is measured, not computed: the same product published by the
//   connector alone, two products at once (two parallel uploads) against the same peer with the
//   same latency and no faults, the median of 5 such pairs, times 50 pairs. The retries that 20 %
//   failing requests force are part of the measured time, not of the floor. The queue runs two
//   jobs per upload allowed, so that one job's requests (signed addresses, the listing) go while
//   two others upload;
// - submit_p95_ms: 95th percentile of PublishQueue::submit (save, queue) while the queue runs.
//
// The queue's retry pauses (5 s, 30 s, 2 min, ...) are shortened to 50 ms times the attempt
// through Options::retryPauseMs, so that the bench measures the queue's work and not its waiting.
#include "connectors/korvane_connector.h"
#include "data/catalogue.h"
#include "services/publish_queue.h"

#include "support/local_marketplace.h"
#include "support/queue_catalogue.h"
#include "support/wait_task.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

using namespace qm;

constexpr int kProducts = 100;
constexpr int kPhotos = 3;
constexpr qint64 kPhotoBytes = 300 * 1024;
constexpr qint64 kVideoBytes = 5 * 1024 * 1024;
constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr double kFaultShare = 0.2;
constexpr auto kBetweenSubmits = std::chrono::milliseconds(50);
constexpr int kFloorPairs = 5;
constexpr int kRunLimitMs = 15 * 60 * 1000;
const QString kStore = QStringLiteral("market");

double percentile(std::vector<double> values, double share)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
    return values[index];
}

// Two products published at once by the connector alone, against a peer without faults.
QCoro::Task<double> publishPair(const LocalMarketplace *clean, QueuedProduct first, QueuedProduct second)
{
    const StoreConnection store = marketplaceStore(QStringLiteral("clean"), *clean);
    const std::unique_ptr<KorvaneConnector> a = KorvaneConnector::fromStore(store);
    const std::unique_ptr<KorvaneConnector> b = KorvaneConnector::fromStore(store);
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<PublishResult> left = a->createProduct(first.product, first.media);
    QCoro::Task<PublishResult> right = b->createProduct(second.product, second.media);
    const PublishResult leftDone = co_await std::move(left);
    const PublishResult rightDone = co_await std::move(right);
    if (!leftDone.success || !rightDone.success) throw std::runtime_error("the clean peer refused a product");
    co_return clock.nsecsElapsed() / 1e9;
}

// Submits every product, kBetweenSubmits after the previous Submit returned; the time of each.
QCoro::Task<std::vector<double>> submitAll(PublishQueue *queue, QList<QueuedProduct> products)
{
    std::vector<double> times;
    for (const QueuedProduct &item : products) {
        const QStringList stores{kStore};
        QElapsedTimer clock;
        clock.start();
        co_await queue->submit(item.product, item.media, stores, true);
        times.push_back(clock.nsecsElapsed() / 1e6);
        co_await QCoro::sleepFor(kBetweenSubmits);
    }
    co_return times;
}

struct Outcome {
    bool ran = false;
    int published = 0;
    int attention = 0;
    double seconds = 0;
    double floorSeconds = 0;
    std::vector<double> submitMs;
    std::map<QString, int> attentionErrors;
};

Outcome runQueue(benchmark::State &state)
{
    Outcome outcome;
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    if (!dir.isValid() || !writeMediaFile(video, kVideoBytes)) {
        state.SkipWithError("cannot write the media files");
        return outcome;
    }

    // The floor: pairs of products through the connector alone, no faults.
    {
        LocalMarketplace clean(LocalMarketplace::Options{kLatency, 0, 1});
        std::vector<double> pairs;
        for (int pair = 0; pair <= kFloorPairs; ++pair) {
            const QueuedProduct first = readyProduct(dir.path(), 9000 + 2 * pair, kPhotos, kPhotoBytes, kVideoBytes, video);
            const QueuedProduct second = readyProduct(dir.path(), 9001 + 2 * pair, kPhotos, kPhotoBytes, kVideoBytes, video);
            const double seconds = waitTask(publishPair(&clean, first, second), 120000);
            // The first pair also opens the network stack.
            if (pair > 0) pairs.push_back(seconds);
        }
        outcome.floorSeconds = percentile(pairs, 0.5) * kProducts / 2;
    }

    LocalMarketplace market(LocalMarketplace::Options{kLatency, kFaultShare, 7});
    const std::shared_ptr<Catalogue> db = Catalogue::openFile(dir.filePath(QStringLiteral("quillmar.db")));
    waitTask(db->insertStore(marketplaceStore(kStore, market)));
    QList<QueuedProduct> products;
    for (int n = 0; n < kProducts; ++n) products << readyProduct(dir.path(), n, kPhotos, kPhotoBytes, kVideoBytes, video);

    PublishQueue::Options options;
    options.l10n = [] { return L10n(); };
    options.uploadsPerStore = 2;
    options.retryPauseMs = [](int attempt) { return qint64(50) * attempt; };
    PublishQueue queue([db]() -> QCoro::Task<std::shared_ptr<Catalogue>> { co_return db; }, std::move(options));
    int ended = 0;
    QEventLoop allEnded;
    QElapsedTimer clock;
    double lastEndSeconds = 0;
    QObject::connect(&queue, &PublishQueue::jobFinished, &allEnded, [&](const QString &, const QString &, JobState state) {
        if (state == JobState::attention) ++outcome.attention;
        lastEndSeconds = clock.nsecsElapsed() / 1e9;
        if (++ended == kProducts) allEnded.quit();
    });
    waitTask(queue.start());

    // Slot-seconds in which fewer jobs ran than the store may have running (two per upload) while
    // jobs were queued: where the queue stood still (a paused store, a retry pause, a wake-up that
    // came late) rather than the store being slow.
    constexpr int kJobSlots = 4;
    double idleSlotSeconds = 0;
    QElapsedTimer sampleClock;
    QTimer sampler;
    sampler.setInterval(5);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double dt = sampleClock.nsecsElapsed() / 1e9;
        sampleClock.restart();
        const QueueSummary now = queue.summary();
        if (now.waiting > 0 && now.running < kJobSlots) idleSlotSeconds += std::min(kJobSlots - now.running, now.waiting) * dt;
    });
    sampleClock.start();
    sampler.start();

    clock.start();
    outcome.submitMs = waitTask(submitAll(&queue, products), kRunLimitMs);
    if (ended < kProducts) {
        QTimer::singleShot(kRunLimitMs, &allEnded, &QEventLoop::quit);
        allEnded.exec();
    }
    outcome.seconds = ended == kProducts ? lastEndSeconds : clock.nsecsElapsed() / 1e9;
    sampler.stop();

    QStringList ids;
    for (const QueuedProduct &item : products) ids << item.product.id;
    const std::map<QString, QList<ProductListing>> listings = waitTask(queue.listingsFor(ids));
    for (const QueuedProduct &item : products) {
        const auto found = listings.find(item.product.id);
        if (found == listings.end()) continue;
        for (const ProductListing &listing : found->second) {
            if (listing.storeId != kStore) continue;
            if (listing.status == ListingStatus::published && market.listingsWithSku(item.product.sku.toStdString()) > 0) {
                ++outcome.published;
            } else if (listing.status == ListingStatus::failed) {
                ++outcome.attentionErrors[listing.lastError.left(80)];
            }
        }
    }

    const std::vector<RecordedRequest> requests = market.peer().requests();
    std::printf("\n%d products (%d photos x %lld KB + %lld MB video), %lld ms per request, %.0f %% of requests failing\n",
                kProducts, kPhotos, kPhotoBytes / 1024, kVideoBytes / 1024 / 1024, qint64(kLatency.count()),
                kFaultShare * 100);
    std::printf("requests %zu, faults injected %d, files stored %d, %.1f MB read by the storage\n", requests.size(),
                market.faultsInjected(), market.storedFiles(), market.bytesReceived() / 1024.0 / 1024.0);
    std::map<std::string, int> byRoute;
    for (const RecordedRequest &r : requests) {
        const bool stored = r.path.rfind("/bucket/", 0) == 0;
        ++byRoute[r.method + " " + (stored ? std::string("/bucket/*") : r.path.substr(r.path.rfind('/')))];
    }
    std::printf("requests by route:");
    for (const auto &[route, count] : byRoute) std::printf(" %s %d;", route.c_str(), count);
    std::printf("\n");
    std::printf("jobs ended %d of %d (%d need attention); time %.2f s, floor %.2f s; the latency alone of the requests made, two at a "
                "time, %.2f s; job slots idle while jobs were queued %.2f slot-seconds\n",
                ended, kProducts, outcome.attention, outcome.seconds, outcome.floorSeconds,
                double(requests.size()) * std::chrono::duration<double>(kLatency).count() / 2, idleSlotSeconds);
    for (const auto &[error, count] : outcome.attentionErrors) std::printf("  failed listing x%d: %s\n", count, qPrintable(error));
    std::printf("submit: median %.1f ms, p95 %.1f ms, max %.1f ms\n", percentile(outcome.submitMs, 0.5),
                percentile(outcome.submitMs, 0.95), percentile(outcome.submitMs, 1));

    const double ratio = outcome.seconds / outcome.floorSeconds;
    const double p95 = percentile(outcome.submitMs, 0.95);
    const bool met = outcome.published == kProducts && market.duplicateListings() == 0 && market.repeatedUploads() == 0 &&
                     ratio <= 1.3 && p95 <= 100;
    std::printf("goals: published %d = %d, duplicate listings %d = 0, repeated uploads %d = 0, ratio to floor %.2f <= 1.3, "
                "submit p95 %.1f ms <= 100: %s\n",
                outcome.published, kProducts, market.duplicateListings(), market.repeatedUploads(), ratio, p95,
                met ? "PASS" : "FAIL");

    state.counters["published"] = outcome.published;
    state.counters["duplicate_listings"] = market.duplicateListings();
    state.counters["repeated_uploads"] = market.repeatedUploads();
    state.counters["ratio_to_floor"] = ratio;
    state.counters["submit_p95_ms"] = p95;
    outcome.ran = true;
    return outcome;
}

void BM_QueueUnderFaults(benchmark::State &state)
{
    for (auto _ : state) {
        const Outcome outcome = runQueue(state);
        if (!outcome.ran) return;
        state.SetIterationTime(outcome.seconds);
    }
}
BENCHMARK(BM_QueueUnderFaults)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
