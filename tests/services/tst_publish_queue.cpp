// The publish queue over a real catalogue file, with a scripted connector that calls the store
// hooks as a real one does: retries and refusals, store pause, the per-store limit, several
// stores, resuming from the journal, cancel and retry.
#include "core/http_failure.h"
#include "core/ticket_queue.h"
#include "data/catalogue.h"
#include "services/publish_queue.h"
#include "support/recording_http_peer.h"
#include "support/signal_gate.h"
#include "support/wait_task.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace qm;
using namespace std::chrono_literals;

// Registers both types with Qt's meta-type system, which QTest::addColumn and QFETCH need in order
// to carry them as data-table values in the tests below.
Q_DECLARE_METATYPE(qm::PublishResult)
Q_DECLARE_METATYPE(qm::JobState)

namespace {

// A fixed clock reading, used when a test pins `_clock`, so an expected retry time is plain
// arithmetic: with the default pause, a first failure gives nextAttemptAt = kNow + 60'000.
constexpr qint64 kNow = 1'000'000'000;

// State shared between the test and every ScriptedStore the queue builds. It scripts what each
// store answers and records what the queue sent and how many calls overlapped, per store id.
struct StoreScript {
    // One create or update as the queue issued it. `media` is copied before the connector uploads
    // anything, so a non-empty remoteUrl here means the queue already knew the store held that
    // medium.
    struct Call {
        QString method;
        QString storeId;
        QString productId;
        QString remoteId;
        QList<LocalMedia> media;
    };
    // Appended in the order calls reach the connector, across all stores.
    QList<Call> calls;
    // Per store: answers handed out in order; success once they run out.
    QHash<QString, QList<PublishResult>> answers;
    // Per store: the listing a look-up by SKU finds (absent: none); "throw" fails the look-up.
    QHash<QString, QString> found;
    // Counts every findListingId call, including the ones that throw.
    int lookups = 0;
    // Failed answers come before the create goes out (a photo that did not get through).
    bool failBeforeCreating = false;
    // While set, each create or update waits for the gate.
    SignalGate *gate = nullptr;
    // Calls currently between entry and the release of `gate`, per store; tests wait on this to
    // know calls are parked at the gate. `mostInFlight` keeps the peak.
    QHash<QString, int> inFlight;
    QHash<QString, int> mostInFlight;
    // While set, each upload waits for this gate, inside its turn.
    SignalGate *uploadGate = nullptr;
    // Uploads currently holding an upload turn, per store, with `mostUploading` as the peak; a
    // peak above the configured limit would show the turns did not hold.
    QHash<QString, int> uploading;
    QHash<QString, int> mostUploading;
};

// A connector that follows the script and calls the queue's report hooks in the order a real one
// would. It reports creating, then created, then each upload inside a turn.
class ScriptedStore : public StoreConnector {
public:
    // Every instance for one queue shares the same script; `storeId` picks this store's answers
    // and keys its counters.
    ScriptedStore(std::shared_ptr<StoreScript> script, QString storeId)
        : _script(std::move(script)), _storeId(std::move(storeId))
    {
    }

    // Connection checks always pass, so the only failures the queue sees come from `answers` or
    // from `found`.
    QCoro::Task<bool> testConnection() override { co_return true; }

    // QHash::value yields an empty string for a store with no entry, so an unscripted store finds
    // no listing. The literal "throw" turns the look-up into a connection failure instead.
    QCoro::Task<std::optional<QString>> findListingId(LocalProduct) override
    {
        ++_script->lookups;
        const QString found = _script->found.value(_storeId);
        if (found == QLatin1String("throw")) {
            throw HttpFailure(HttpFailure::Kind::connectionError, std::nullopt, {}, QStringLiteral("refused"));
        }
        co_return found.isEmpty() ? std::nullopt : std::optional<QString>(found);
    }

    // Create and update share one path; only the method name differs. That name decides whether
    // creating or created is reported.
    QCoro::Task<PublishResult> createProduct(LocalProduct product, QList<LocalMedia> media) override
    {
        PublishResult result = co_await send(QStringLiteral("create"), product, media);
        co_return result;
    }

    QCoro::Task<PublishResult> updateProduct(LocalProduct product, QList<LocalMedia> media) override
    {
        PublishResult result = co_await send(QStringLiteral("update"), product, media);
        co_return result;
    }

private:
    // Records the call, parks at `gate` if one is set, then takes the next scripted answer. It
    // reports progress and uploads each medium the answer allows. On success, or on a partial
    // failure, it returns the media with their new remote URLs.
    QCoro::Task<PublishResult> send(QString method, LocalProduct product, QList<LocalMedia> media)
    {
        // A local copy of the shared pointer, held in the coroutine frame across its suspensions.
        const std::shared_ptr<StoreScript> script = _script;
        script->calls << StoreScript::Call{method, _storeId, product.id, product.remoteId, media};
        // Counted before waiting at the gate, so a closed gate shows exactly how many calls the
        // queue has let out at once for this store.
        const int now = ++script->inFlight[_storeId];
        script->mostInFlight[_storeId] = std::max(script->mostInFlight.value(_storeId), now);
        if (script->gate) co_await script->gate->wait();
        --script->inFlight[_storeId];
        PublishResult answer = PublishResult::ok();
        // Answers are used up in order, one per call, across every job of the store. Once the list
        // is empty, each further call succeeds.
        if (!script->answers.value(_storeId).isEmpty()) answer = script->answers[_storeId].takeFirst();
        // A failed create still reports "creating" unless `failBeforeCreating` is set. That models
        // a create that went out and whose answer was lost, which leaves the queue unsure whether
        // the listing exists.
        if (method == QLatin1String("create") && (answer.success || !script->failBeforeCreating)) co_await reportCreating();
        // A failure scripted with media: they reached the store before it failed.
        const bool partly = !answer.success && answer.media.has_value();
        // An update keeps the listing id it was given. A first create gets store id, dash, product
        // id, e.g. "s1-p".
        const QString remoteId = product.remoteId.isEmpty() ? _storeId + QStringLiteral("-") + product.id : product.remoteId;
        // Only a successful create tells the queue the new listing id. A failed create leaves it
        // unknown.
        if (method == QLatin1String("create") && answer.success) co_await reportCreated(remoteId);
        // Every medium is skipped when the answer is a plain failure, and a medium is also skipped
        // when it already has a remote URL. A partial failure still uploads the rest, modelling
        // media that reached the store before the call failed.
        for (LocalMedia &item : media) {
            if ((!answer.success && !partly) || !item.remoteUrl.isEmpty()) continue;
            {
                // The turn lives only inside this block, so it is released before the URL is set
                // and reported. Uploads of one store are thus limited by the queue's turns, not by
                // the number of running jobs.
                const std::shared_ptr<TicketTurn> turn = co_await uploadTurn();
                const int now = ++script->uploading[_storeId];
                script->mostUploading[_storeId] = std::max(script->mostUploading.value(_storeId), now);
                if (script->uploadGate) co_await script->uploadGate->wait();
                --script->uploading[_storeId];
            }
            item.remoteUrl = QStringLiteral("https://%1/%2").arg(_storeId, item.id);
            // Reported per medium as it completes, so the queue can record it at once and a later
            // try can skip it.
            co_await reportUploaded(item);
        }
        // A failed answer keeps no remote id. A partial one still hands back the media, so what
        // was uploaded can be kept.
        if (answer.success) answer.remoteId = remoteId;
        if (answer.success || partly) answer.media = media;
        co_return answer;
    }

    std::shared_ptr<StoreScript> _script;
    QString _storeId;
};

// Builds a minimal product. The title "Scarf <id>" appears in the operator log lines the tests
// expect, and the category matches the marketplace category the real-connector test serves.
LocalProduct product(const QString &id)
{
    LocalProduct p;
    p.id = id;
    p.sku = id.toUpper();
    p.title = QStringLiteral("Scarf ") + id;
    p.category = QStringLiteral("Scarves");
    p.createdAt = p.updatedAt = 1000;
    return p;
}

// Two photos and one video at positions 0 to 2, none yet on any store. The tests expect three
// media sent when video is requested and two otherwise.
QList<LocalMedia> mediaOf(const QString &productId)
{
    return {LocalMedia{productId + QStringLiteral("-m1"), productId, QStringLiteral("photo"), QStringLiteral("/m/1.jpg"), {}, 0},
            LocalMedia{productId + QStringLiteral("-m2"), productId, QStringLiteral("photo"), QStringLiteral("/m/2.jpg"), {}, 1},
            LocalMedia{productId + QStringLiteral("-v"), productId, QStringLiteral("video"), QStringLiteral("/m/v.mp4"), {}, 2}};
}

// Every scripted failure carries the same message, so the tests can compare lastError and the log
// text. The cause fields are what the queue uses to choose between retrying and waiting for the
// operator.
PublishResult failing(PublishFailureCause::Kind kind, std::optional<int> status = std::nullopt,
                      std::optional<std::chrono::milliseconds> retryAfter = std::nullopt)
{
    PublishFailureCause cause;
    cause.kind = kind;
    cause.status = status;
    cause.retryAfter = retryAfter;
    return PublishResult::failure(QStringLiteral("store said no"), cause);
}

// A job written straight into the catalogue, used to stand for work left over from an earlier run
// that `start` must pick up.
PublishJob queuedJob(const QString &id, const QString &productId, const QString &storeId)
{
    PublishJob j;
    j.id = id;
    j.productId = productId;
    j.storeId = storeId;
    j.createdAt = j.updatedAt = 5;
    return j;
}

// Flattens calls into strings such as "s1 create p", so a whole sequence can be compared in one
// QCOMPARE.
QStringList methodsOf(const QList<StoreScript::Call> &calls)
{
    QStringList methods;
    for (const auto &call : calls) methods << call.storeId + QLatin1Char(' ') + call.method + QLatin1Char(' ') + call.productId;
    return methods;
}

} // namespace

// Each test builds a fresh catalogue file with stores s1 and s2 and a fresh script. A queue is
// built on top, using either scripted or real connectors.
class TestPublishQueue : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<Catalogue> _db;
    std::shared_ptr<StoreScript> _script;
    QStringList _log;
    // Empty: the real clock.
    std::optional<qint64> _clock;
    std::function<qint64(int)> _pause;

    // The default of two uploads per store leaves the upload limit out of the way for most tests.
    // The tests that pass 1 use it to check limits, since a store then runs two jobs at once.
    std::unique_ptr<PublishQueue> makeQueue(int uploadsPerStore = 2)
    {
        const std::shared_ptr<Catalogue> db = _db;
        const std::shared_ptr<StoreScript> script = _script;
        PublishQueue::Options options;
        // Called by the queue once per store connection it needs, so each store id gets its own
        // ScriptedStore over the shared script.
        options.connectors = [script](const StoreConnection &store) -> std::unique_ptr<StoreConnector> {
            return std::make_unique<ScriptedStore>(script, store.id);
        };
        // Collects operator log lines in order; the second argument is not used here.
        options.log = [this](const QString &line, bool) { _log << line; };
        options.l10n = [] { return L10n(QStringLiteral("en")); };
        options.uploadsPerStore = uploadsPerStore;
        // Read through the pointer on every call, so a test can move `*_clock` forward after the
        // queue is built and the queue sees the new time.
        if (_clock) options.now = [this] { return *_clock; };
        // Maps an attempt number to a pause in milliseconds. Tests shorten it so real retries fire
        // within the test.
        options.retryPauseMs = _pause;
        // The catalogue is handed over through a coroutine that always yields the same instance,
        // so the test and the queue read and write the same file.
        return std::make_unique<PublishQueue>([db]() -> QCoro::Task<std::shared_ptr<Catalogue>> { co_return db; },
                                              std::move(options));
    }

    // A queue with the program's own connectors.
    std::unique_ptr<PublishQueue> realQueue()
    {
        const std::shared_ptr<Catalogue> db = _db;
        PublishQueue::Options options;
        options.log = [this](const QString &line, bool) { _log << line; };
        options.retryPauseMs = _pause;
        return std::make_unique<PublishQueue>([db]() -> QCoro::Task<std::shared_ptr<Catalogue>> { co_return db; },
                                              std::move(options));
    }

    // Reads the job from the catalogue rather than from the queue, so assertions check what was
    // persisted.
    std::optional<PublishJob> job(const QString &id) { return waitTask(_db->getPublishJob(id)); }

    // Searches the queue's in-memory entries by job id; returns nothing when no entry matches.
    static std::optional<QueueEntry> entryOf(const PublishQueue &queue, const QString &jobId)
    {
        for (const QueueEntry &entry : queue.entries()) {
            if (entry.job.id == jobId) return entry;
        }
        return std::nullopt;
    }

    // A job with no entry reads as cancelled, so a cancelled job passes whether the queue keeps
    // its entry or drops it.
    static JobState stateOf(const PublishQueue &queue, const QString &jobId)
    {
        const auto entry = entryOf(queue, jobId);
        return entry ? entry->job.state : JobState::cancelled;
    }

    // Submits the product with its three standard media, choosing the stores, and blocks until the
    // job ids come back.
    QStringList submit(PublishQueue &queue, const QString &productId, const QStringList &stores, bool video = false)
    {
        return waitTask(queue.submit(product(productId), mediaOf(productId), stores, video));
    }

private Q_SLOTS:
    // Each test gets a new temporary catalogue with two stores, "Shop s1" and "Shop s2". The
    // default pause is attempt × 60'000 ms, so a first retry waits one minute.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _db = Catalogue::openFile(_dir->filePath(QStringLiteral("quillmar.db")));
        for (const char *id : {"s1", "s2"}) {
            waitTask(_db->insertStore(StoreConnection{id, StorePlatform::korvane, QStringLiteral("Shop ") + id,
                                                      QStringLiteral("https://") + id, QStringLiteral("{}"), 1}));
        }
        _script = std::make_shared<StoreScript>();
        _log.clear();
        _clock.reset();
        _pause = [](int attempt) { return qint64(attempt) * 60'000; };
    }

    // The catalogue handle is dropped before the temporary directory that holds its file is
    // removed.
    void cleanup()
    {
        _db.reset();
        _dir.reset();
    }

    // Each row gives the store's failure, whether the queue should retry it, and the pause it
    // should pick. For a 429 without Retry-After the pause is pause(1) = 60'000. A Retry-After of
    // 90 s gives 90'000. A Retry-After of 5 h is capped at 3'600'000, one hour.
    void failuresAreRetriedOrWaitForTheOperator_data()
    {
        QTest::addColumn<PublishResult>("answer");
        QTest::addColumn<bool>("retried");
        QTest::addColumn<qint64>("pauseMs");  // before the next attempt, when retried

        using K = PublishFailureCause::Kind;
        QTest::newRow("connection dropped") << failing(K::connection) << true << qint64(60'000);
        QTest::newRow("time-out") << failing(K::timeout) << true << qint64(60'000);
        QTest::newRow("429") << failing(K::http, 429) << true << qint64(60'000);
        QTest::newRow("429 with Retry-After") << failing(K::http, 429, 90s) << true << qint64(90'000);
        QTest::newRow("503 with a Retry-After past the cap") << failing(K::http, 503, 5h) << true << qint64(3'600'000);
        QTest::newRow("500") << failing(K::http, 500) << true << qint64(60'000);
        QTest::newRow("502") << failing(K::http, 502) << true << qint64(60'000);
        for (int status : {400, 401, 403, 404, 422}) {
            QTest::newRow(qPrintable(QStringLiteral("%1").arg(status))) << failing(K::http, status) << false << qint64(0);
        }
        QTest::newRow("invalid") << failing(K::invalid) << false << qint64(0);
        QTest::newRow("unreadable answer") << failing(K::other) << false << qint64(0);
        QTest::newRow("no cause given") << PublishResult::failure(QStringLiteral("store said no")) << false << qint64(0);
    }

    // One job meets one scripted failure. The clock is pinned, so a retry is scheduled but never
    // becomes due, and the outcome can be read from the catalogue.
    void failuresAreRetriedOrWaitForTheOperator()
    {
        QFETCH(PublishResult, answer);
        QFETCH(bool, retried);
        QFETCH(qint64, pauseMs);
        _clock = kNow;
        _script->answers[QStringLiteral("s1")] = {answer};
        auto queue = makeQueue();
        waitTask(queue->start());
        const QString id = submit(*queue, "p", {"s1"}).front();
        // Waits until the job has left the running and waiting states, whichever final state it
        // lands in.
        QTRY_VERIFY(stateOf(*queue, id) != JobState::running && stateOf(*queue, id) != JobState::waiting);

        const PublishJob stored = *job(id);
        QCOMPARE(stored.state, retried ? JobState::retrying : JobState::attention);
        QCOMPARE(stored.attempts, 1);
        QCOMPARE(stored.lastError, QStringLiteral("store said no"));
        // The queue's in-memory entry and the stored job must agree field for field.
        QCOMPARE(entryOf(*queue, id)->job, stored);
        if (retried) {
            QCOMPARE(stored.nextAttemptAt, kNow + pauseMs);
            // A retry stays quiet: no operator line, and the product is still marked ready rather
            // than failed.
            QVERIFY(_log.isEmpty());
            QCOMPARE(waitTask(_db->getProduct("p"))->status, ProductStatus::ready);
        } else {
            // The operator sees the store's message, once.
            QCOMPARE(_log, QStringList{"Scarf p: Shop s1 needs attention: store said no"});
            const auto product = waitTask(_db->getProduct("p"));
            QCOMPARE(product->status, ProductStatus::failed);
            QCOMPARE(product->lastError, QStringLiteral("store said no"));
        }
        // With the clock pinned at kNow, the retry time of kNow + pause is never reached, so
        // exactly one call went out.
        QCOMPARE(_script->calls.size(), 1);
    }

    // A connection drop, then a 503, then success. The job retries on its own timer, with pauses
    // of 20 ms and then 40 ms from attempt × 20.
    void aRetriedJobRunsAgainAfterItsPause()
    {
        _script->answers[QStringLiteral("s1")] = {failing(PublishFailureCause::Kind::connection),
                                                  failing(PublishFailureCause::Kind::http, 503)};
        // Pauses short enough to pass during the test: the queue's own timer brings the job back.
        _pause = [](int attempt) { return qint64(attempt) * 20; };
        auto queue = makeQueue();
        waitTask(queue->start());
        const QString id = submit(*queue, "p", {"s1"}).front();
        // Each try writes the catalogue several times; a busy disk makes that slow.
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(*queue, id), JobState::done, 20000);
        // Three calls in total. `attempts` ends at 2, counting the two failed tries, and the only
        // log line is the final success.
        QCOMPARE(methodsOf(_script->calls), (QStringList{"s1 create p", "s1 create p", "s1 create p"}));
        QCOMPARE(job(id)->attempts, 2);
        QCOMPARE(_log, QStringList{"Scarf p: published to Shop s1"});
    }

    // A store is paused after three connection or time-out failures in a row, or after a single
    // 429 that names a Retry-After. One or two such failures do not pause it.
    void anUnreachableStoreIsPausedForItsOtherJobs_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<PublishResult>("answer");
        QTest::addColumn<bool>("paused");

        using K = PublishFailureCause::Kind;
        QTest::newRow("one dropped connection passes") << 1 << failing(K::connection) << false;
        QTest::newRow("two time-outs in a row pass") << 2 << failing(K::timeout) << false;
        QTest::newRow("three dropped connections in a row") << 3 << failing(K::connection) << true;
        QTest::newRow("a 429 asking for a pause") << 1 << failing(K::http, 429, 90s) << true;
    }

    // With a limit of 1, the failing jobs are submitted one at a time, so each failure counts in
    // order. A fresh job on the same store then shows whether the store is paused, and a job on s2
    // shows the pause is per store.
    void anUnreachableStoreIsPausedForItsOtherJobs()
    {
        QFETCH(int, failures);
        QFETCH(PublishResult, answer);
        QFETCH(bool, paused);
        _clock = kNow;
        // Builds a list of `failures` copies of the same answer, so each failing job uses up one
        // of them.
        _script->answers[QStringLiteral("s1")] = QList<PublishResult>(failures, answer);
        auto queue = makeQueue(1);
        waitTask(queue->start());
        QStringList failed;
        for (int n = 0; n < failures; ++n) {
            failed << submit(*queue, QStringLiteral("f%1").arg(n), {"s1"}).front();
            QTRY_COMPARE(stateOf(*queue, failed.back()), JobState::retrying);
            QCOMPARE(job(failed.back())->attempts, 1);
        }
        const QString next = submit(*queue, "b", {"s1"}).front();
        const QString other = submit(*queue, "c", {"s2"}).front();
        // s2's job finishes whether or not s1 is paused, which makes it a sync point before s1's
        // state is checked.
        QTRY_COMPARE(stateOf(*queue, other), JobState::done);
        if (!paused) {
            QTRY_COMPARE(stateOf(*queue, next), JobState::done);
            return;
        }
        // Gives the queue time to start `next` wrongly before its waiting state is checked.
        QTest::qWait(20);
        // The next job waits for the store without an attempt of its own.
        QCOMPARE(stateOf(*queue, next), JobState::waiting);
        QCOMPARE(job(next)->attempts, 0);
        // The failed jobs made one call each, and s2's job made one more. `next` made none.
        QCOMPARE(_script->calls.size(), failures + 1);
        // The failed jobs, which are retrying, count as waiting together with `next`.
        QCOMPARE(queue->summary().waiting, failures + 1);

        // Asking for one of them lifts the pause; the failed ones keep their own time.
        queue->retryNow(next);
        QTRY_COMPARE(stateOf(*queue, next), JobState::done);
        for (const QString &id : std::as_const(failed)) QCOMPARE(stateOf(*queue, id), JobState::retrying);
    }

    // A failure after the store took some of the job (a photo, then a dropped video) shows the store
    // is reachable: its other jobs go on, and the failed one starts its pauses anew.
    void aStoreThatTookPartOfAJobIsNotPaused()
    {
        _clock = kNow;
        PublishResult partly = failing(PublishFailureCause::Kind::connection);
        // An empty but present media list is enough for the script to treat the failure as
        // partial. It then uploads both photos before failing.
        partly.media = QList<LocalMedia>{};
        _script->answers[QStringLiteral("s1")] = {partly};
        auto queue = makeQueue(1);
        waitTask(queue->start());
        const QString first = submit(*queue, "a", {"s1"}).front();
        QTRY_COMPARE(stateOf(*queue, first), JobState::retrying);
        QCOMPARE(job(first)->attempts, 1);
        // The pause restarts at pause(1) = 60'000 ms, as for a first failure.
        QCOMPARE(job(first)->nextAttemptAt, kNow + 60'000);
        // The store is not paused: the next job runs at once.
        const QString second = submit(*queue, "b", {"s1"}).front();
        QTRY_COMPARE(stateOf(*queue, second), JobState::done);
        QCOMPARE(stateOf(*queue, first), JobState::retrying);
        // What reached the store stays recorded for the next try.
        const auto listings = waitTask(_db->listingsForProducts({QStringLiteral("a")}));
        // Both photos uploaded during the failed try are recorded on the listing for product "a".
        QCOMPARE(listings.at(QStringLiteral("a")).first().mediaUrls.size(), std::size_t(2));
    }

    // Four jobs out together fail alike: the third failure in a row shows the store unreachable,
    // and the one that comes back after that counts no attempt and waits for the store's pause.
    void aJobBackFromAnUnreachableStoreCountsNoAttempt()
    {
        // All four jobs are held at the gate, so their answers come back only after each has
        // already been sent. The limit of 2 lets four jobs run at once.
        _clock = kNow;
        SignalGate gate;
        _script->gate = &gate;
        _script->answers[QStringLiteral("s1")] = QList<PublishResult>(4, failing(PublishFailureCause::Kind::timeout));
        auto queue = makeQueue(2);
        waitTask(queue->start());
        QStringList ids;
        for (const char *id : {"a", "b", "c", "d"}) ids << submit(*queue, id, {"s1"});
        // All four calls are parked before any answer is given.
        QTRY_COMPARE(_script->inFlight.value("s1"), 4);
        gate.open();
        for (const QString &id : std::as_const(ids)) QTRY_COMPARE(stateOf(*queue, id), JobState::retrying);
        QList<int> attempts;
        QSet<qint64> resumes;
        for (const QString &id : std::as_const(ids)) {
            attempts << job(id)->attempts;
            if (job(id)->attempts == 0) resumes << job(id)->nextAttemptAt;
        }
        // Three jobs count an attempt. The fourth returns after the third consecutive failure has
        // marked the store unreachable, so it counts none.
        QCOMPARE(attempts, (QList<int>{1, 1, 1, 0}));
        // The store's pause is the third job's own.
        QCOMPARE(resumes, QSet<qint64>{job(ids.at(2))->nextAttemptAt});
    }

    // Twice as many jobs run per store as it may take uploads, and the uploads wait their turn.
    void eachStoreRunsAtMostItsLimitAndStoresRunTogether()
    {
        // A limit of 1 upload lets s1 run two of its four jobs at once, while s2's single job runs
        // alongside them.
        SignalGate gate;
        _script->gate = &gate;
        auto queue = makeQueue(1);
        waitTask(queue->start());
        QStringList ids;
        for (const char *id : {"a", "b", "c", "d"}) ids << submit(*queue, id, {"s1"});
        ids << submit(*queue, "e", {"s2"});
        QTRY_COMPARE(_script->inFlight.value("s1"), 2);
        QTRY_COMPARE(_script->inFlight.value("s2"), 1);
        // Two s1 jobs and the s2 job are running; s1's other two are waiting.
        QCOMPARE(queue->summary().running, 3);
        QCOMPARE(queue->summary().waiting, 2);
        // Reopens the gate each time another job finishes, until all five are done, since later
        // jobs reach the gate after earlier openings.
        for (int done = 0; done < 5; done = queue->summary().doneThisRun) {
            gate.open();
            QTRY_VERIFY(queue->summary().doneThisRun > done);
        }
        // s1 never had more than two calls out, nor more than one upload at a time.
        QCOMPARE(_script->mostInFlight.value("s1"), 2);
        QCOMPARE(_script->mostUploading.value("s1"), 1);
        QCOMPARE(queue->summary().doneThisRun, 5);
        // One log line per finished job.
        QCOMPARE(_log.size(), 5);
    }

    // Two jobs of one store, both past the call, with their uploads held at the upload gate. The
    // limit of 1 must keep the second upload out until the limit is raised.
    void uploadsOfOneStoreTakeTurns()
    {
        SignalGate uploads;
        _script->uploadGate = &uploads;
        auto queue = makeQueue(1);
        waitTask(queue->start());
        const QString first = submit(*queue, "a", {"s1"}).front();
        const QString second = submit(*queue, "b", {"s1"}).front();
        QTRY_COMPARE(_script->calls.size(), 2);
        QTRY_COMPARE(_script->uploading.value("s1"), 1);
        // Gives a second upload time to slip in wrongly before the count is checked again.
        QTest::qWait(20);
        QCOMPARE(_script->uploading.value("s1"), 1);
        // A wider limit lets the waiting upload in at once.
        queue->setUploadsPerStore(2);
        QTRY_COMPARE(_script->uploading.value("s1"), 2);
        // Keeps opening the upload gate every 5 ms until both jobs are done, since uploads reach
        // it one after another.
        while (stateOf(*queue, first) != JobState::done || stateOf(*queue, second) != JobState::done) {
            uploads.open();
            QTest::qWait(5);
        }
        QCOMPARE(_script->mostUploading.value("s1"), 2);
    }

    void aProductGoesToEachChosenStoreOnce()
    {
        auto queue = makeQueue();
        waitTask(queue->start());
        QSignalSpy finished(queue.get(), &PublishQueue::jobFinished);
        // Video requested, two stores: one job id per store.
        const QStringList ids = submit(*queue, "p", {"s1", "s2"}, true);
        QCOMPARE(ids.size(), 2);
        QTRY_COMPARE(finished.size(), 2);
        // One call per store, each carrying all three media, the video included.
        QCOMPARE(_script->calls.size(), 2);
        // Videos go when asked for.
        QCOMPARE(_script->calls.front().media.size(), 3);

        const auto listings = waitTask(queue->listingsFor({"p"})).at(QStringLiteral("p"));
        QCOMPARE(listings.size(), 2);
        for (const ProductListing &listing : listings) {
            QCOMPARE(listing.status, ListingStatus::published);
            // Each listing gets the id the script built, e.g. "s2-p", and each store's own URL for
            // the first photo.
            QCOMPARE(listing.remoteId, listing.storeId + QStringLiteral("-p"));
            QCOMPARE(listing.mediaUrls.at(QStringLiteral("p-m1")), QStringLiteral("https://%1/p-m1").arg(listing.storeId));
        }
        const auto mirrored = waitTask(_db->getProduct("p"));
        QCOMPARE(mirrored->status, ProductStatus::published);
        // The product's own store fields mirror s1's listing: store id, listing id and the first
        // medium's URL.
        QCOMPARE(mirrored->storeConnectionId, std::optional<QString>(QStringLiteral("s1")));
        QCOMPARE(mirrored->remoteId, QStringLiteral("s1-p"));
        QCOMPARE(waitTask(_db->listMedia("p")).front().remoteUrl, QStringLiteral("https://s1/p-m1"));

        // Queued again: each store's listing is updated, none made a second time.
        waitTask(queue->enqueue({"p"}, {"s1", "s2"}, false));
        QTRY_COMPARE(finished.size(), 4);
        QCOMPARE(methodsOf(_script->calls).mid(2), (QStringList{"s1 update p", "s2 update p"}));
        for (const auto &call : _script->calls.mid(2)) {
            QCOMPARE(call.remoteId, call.storeId + QStringLiteral("-p"));
            // Without the video, and each photo already held by that store.
            QCOMPARE(call.media.size(), 2);
            QCOMPARE(call.media.at(1).remoteUrl, QStringLiteral("https://%1/p-m2").arg(call.storeId));
        }
    }

    // Enqueue checks each product without starting the queue. "bare" has no media and "gone" was
    // never saved, so only "ok" gets a job.
    void enqueueSkipsWhatCannotBePublished()
    {
        auto queue = makeQueue();
        waitTask(_db->saveProductWithMedia(product("ok"), mediaOf("ok")));
        waitTask(_db->saveProductWithMedia(product("bare"), {}));
        const EnqueueResult result = waitTask(queue->enqueue({"ok", "bare", "gone"}, {"s1"}, false));
        QCOMPARE(result.jobIds.size(), 1);
        // Each skipped product is paired with a reason code, in the order the products were given.
        QCOMPARE(result.skipped, (QList<std::pair<QString, QString>>{{"bare", "missing_photo"}, {"gone", "product_not_found"}}));
        // Not started: kept in the catalogue until the queue starts.
        QCOMPARE(waitTask(_db->listOpenPublishJobs()).size(), 1);
        QVERIFY(_script->calls.isEmpty());
    }

    // Sets up a catalogue as a run would leave it when stopped mid-job. A listing R-1 exists on
    // s1, which holds p-m1, and s2 holds p-m2. The job is marked running.
    void aResumedJobSendsNothingTheStoreHolds()
    {
        // Left by a stop mid-job: the store made the listing and holds the first photo; another
        // store holds the second photo, whose address means nothing here.
        const PublishJob cut =
            waitTask(_db->saveProductAndQueue(product("p"), mediaOf("p"), {queuedJob("j1", "p", "s1")})).front();
        waitTask(_db->recordListingCreated(cut, QStringLiteral("R-1")));
        waitTask(_db->recordMediumUploaded("p", "s1", "p-m1", "https://s1/p-m1"));
        waitTask(_db->recordMediumUploaded("p", "s2", "p-m2", "https://s2/p-m2"));
        // Marking the job running as it is stored makes `start` find work that was in progress,
        // not a fresh queued job.
        PublishJob running = *job("j1");
        running.state = JobState::running;
        waitTask(_db->updatePublishJob(running));

        auto queue = makeQueue();
        waitTask(queue->start());
        QTRY_COMPARE(stateOf(*queue, "j1"), JobState::done);
        // The queue resumes with a single update on the known listing, not a create.
        QCOMPARE(methodsOf(_script->calls), QStringList{"s1 update p"});
        const auto &sent = _script->calls.front();
        QCOMPARE(sent.remoteId, QStringLiteral("R-1"));
        QCOMPARE(sent.media.size(), 2);
        QCOMPARE(sent.media.at(0).remoteUrl, QStringLiteral("https://s1/p-m1"));
        // p-m2's URL belongs to s2, so for s1 it goes out without a URL and is uploaded. p-m1 goes
        // out with s1's URL and is not uploaded again.
        QCOMPARE(sent.media.at(1).remoteUrl, QString());
        QCOMPARE(waitTask(_db->getListing("p", "s1"))->mediaUrls.size(), std::size_t(2));
    }

    // Runs the program's own connector against two local HTTP peers: a marketplace REST API and a
    // storage that accepts presigned PUTs. It checks that a resumed job sends nothing the store
    // already holds.
    void aResumedJobAgainstTheMarketplaceUploadsOnlyWhatIsMissing()
    {
        RecordingHttpPeer storage;
        // Any PUT under /bucket/ succeeds, so each storage upload is counted by the peer's request
        // log.
        storage.on("PUT", "/bucket/.*", [](const httplib::Request &, httplib::Response &res) { res.status = 200; });
        storage.start();
        RecordingHttpPeer market;
        // Builds a handler that always answers with the given JSON body.
        const auto json = [](const std::string &body) {
            return [body](const httplib::Request &, httplib::Response &res) { res.set_content(body, "application/json"); };
        };
        const std::string rest = "/wp-json/korvane/v1";
        // The category list includes "Scarves", which is the category `product()` uses.
        market.on("GET", rest + "/categories", json("[{\"id\":12,\"name\":\"Scarves\",\"parent\":0}]"));
        market.on("GET", rest + "/brands", json("[]"));
        market.on("GET", rest + "/sizes", json("[]"));
        market.on("GET", rest + "/colors", json("[]"));
        market.on("POST", rest + "/products", json("{\"id\":900}"));
        market.on("PUT", rest + "/products/[^/]+", json("{\"id\":501}"));
        // The upload URL points at the storage peer under /bucket/ plus the filename the connector
        // asked for. The file URL is the CDN address that ends up recorded for the medium.
        market.on("POST", rest + "/s3/presigned-url", [&storage](const httplib::Request &req, httplib::Response &res) {
            const std::string name = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                         .object()
                                         .value(QStringLiteral("filename"))
                                         .toString()
                                         .toStdString();
            res.set_content("{\"upload_url\":\"" + storage.url(QStringLiteral("/bucket/")).toString().toStdString() + name
                                + "\",\"file_url\":\"https://cdn.test/" + name + "\"}",
                            "application/json");
        });
        market.start();
        // Store "k" uses the marketplace peer's address. Its credentials are a JSON object, unlike
        // the "bad" store in a later test.
        waitTask(_db->insertStore(StoreConnection{"k", StorePlatform::korvane, "Market", market.url().toString(),
                                                  "{\"username\":\"u\",\"password\":\"p\",\"token\":\"c3RvcmVk\"}", 1}));

        // A stop cut the job off after the listing was made and the first photo reached the storage.
        QList<LocalMedia> media = mediaOf("p").mid(0, 2);
        for (LocalMedia &item : media) {
            item.localPath = _dir->filePath(item.id + QStringLiteral(".jpg"));
            QFile file(item.localPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(2048, 'x'));
        }
        const PublishJob cut =
            waitTask(_db->saveProductAndQueue(product("p"), media, {queuedJob("j1", "p", "k")})).front();
        // The listing is recorded as "501", which is the path the PUT handler matches for the
        // update count below.
        waitTask(_db->recordListingCreated(cut, QStringLiteral("501")));
        waitTask(_db->recordMediumUploaded("p", "k", "p-m1", "https://cdn.test/p-m1.jpg"));
        PublishJob running = *job("j1");
        running.state = JobState::running;
        waitTask(_db->updatePublishJob(running));

        auto queue = realQueue();
        waitTask(queue->start());
        // A real connector makes several HTTP round trips, so the wait is longer.
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(*queue, "j1"), JobState::done, 20000);
        int creates = 0;
        int updates = 0;
        // Counts creates and updates of listing 501 among everything the marketplace received.
        for (const RecordedRequest &request : market.requests()) {
            if (request.method == "POST" && request.path == rest + "/products") ++creates;
            if (request.method == "PUT" && request.path == rest + "/products/501") ++updates;
        }
        QCOMPARE(creates, 0);
        QCOMPARE(updates, 1);
        // Only the second photo went to the storage.
        QCOMPARE(storage.requests().size(), std::size_t(1));
        QCOMPARE(storage.requests().front().path, std::string("/bucket/p-m2.jpg"));
        const auto listing = waitTask(_db->getListing("p", "k"));
        QCOMPARE(listing->status, ListingStatus::published);
        QCOMPARE(listing->mediaUrls.size(), std::size_t(2));
        QCOMPARE(waitTask(_db->getProduct("p"))->remoteId, QStringLiteral("501"));
    }

    // The stored job claims a create went out with no answer. Each row scripts what the look-up
    // finds: a listing to adopt, nothing, or a connection failure.
    void aLostCreateAnswerIsLookedUpFirst_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("remoteId");
        QTest::addColumn<JobState>("state");
        QTest::newRow("found: adopted and updated") << "F-9" << QStringList{"s1 update p"} << "F-9" << JobState::done;
        QTest::newRow("not found: created") << "" << QStringList{"s1 create p"} << "s1-p" << JobState::done;
        QTest::newRow("store unreachable: nothing sent") << "throw" << QStringList{} << "" << JobState::retrying;
    }

    // With `createSent` set, `start` must ask the store first, exactly once, before deciding
    // between update and create.
    void aLostCreateAnswerIsLookedUpFirst()
    {
        QFETCH(QString, found);
        QFETCH(QStringList, calls);
        QFETCH(QString, remoteId);
        QFETCH(JobState, state);
        _clock = kNow;
        PublishJob sent = queuedJob("j1", "p", "s1");
        // The flag that marks the listing's existence as unknown.
        sent.createSent = true;
        waitTask(_db->saveProductAndQueue(product("p"), mediaOf("p"), {sent}));
        const QString id = sent.id;
        _script->found[QStringLiteral("s1")] = found;
        auto queue = makeQueue();

        waitTask(queue->start());
        QTRY_COMPARE(stateOf(*queue, id), state);
        QCOMPARE(_script->lookups, 1);
        QCOMPARE(methodsOf(_script->calls), calls);
        // The listing's id is the adopted one, the one made by the create, or still empty when the
        // store could not be reached.
        QCOMPARE(waitTask(_db->getListing("p", "s1"))->remoteId, remoteId);
        // Still unknown after an unreachable look-up: the next try looks again.
        QCOMPARE(job(id)->createSent, remoteId.isEmpty());
    }

    // A store id with no connection behind it, and a store whose credentials are not JSON. Neither
    // job can be sent, so no retry would help.
    void aJobThatCannotBeSentWaitsForTheOperator_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("error");
        QTest::newRow("its store was removed") << "gone" << "store_not_found";
        QTest::newRow("the store's credentials do not read") << "bad" << "store credentials are not a JSON object";
    }

    // The "bad" store is inserted in both rows, but only the row that queues on it uses it. The
    // real connectors are used because they are what reads the credentials.
    void aJobThatCannotBeSentWaitsForTheOperator()
    {
        QFETCH(QString, store);
        QFETCH(QString, error);
        waitTask(_db->insertStore(StoreConnection{QStringLiteral("bad"), StorePlatform::woocommerce, QStringLiteral("Shop bad"),
                                                  QStringLiteral("http://127.0.0.1:9"), QStringLiteral("broken"), 1}));
        const PublishJob queued = queuedJob("j1", "p", store);
        waitTask(_db->saveProductAndQueue(product("p"), mediaOf("p"), {queued}));
        auto queue = realQueue();
        waitTask(queue->start());
        QTRY_COMPARE(stateOf(*queue, queued.id), JobState::attention);
        // The error text only has to contain the expected phrase. The message prints the actual
        // text when it does not.
        QVERIFY2(job(queued.id)->lastError.contains(error), qPrintable(job(queued.id)->lastError));
        QCOMPARE(job(queued.id)->state, JobState::attention);
        QCOMPARE(waitTask(_db->getProduct("p"))->status, ProductStatus::failed);
        // One operator line for the job that needs attention.
        QCOMPARE(_log.size(), 1);
    }

    // Only a create that went out leaves the question whether the store made the listing.
    void aCreateThatWentOutIsLookedUpOnTheNextTry_data()
    {
        // Whether the scripted failure happens before "creating" is reported, and how many
        // look-ups the retry should then make.
        QTest::addColumn<bool>("beforeCreating");
        QTest::addColumn<int>("lookups");
        QTest::newRow("failed before the create went out") << true << 0;
        QTest::newRow("the create's answer was lost") << false << 1;
    }

    // One connection failure, then success after a 10 ms pause. The look-up finds nothing, so both
    // tries end up as creates.
    void aCreateThatWentOutIsLookedUpOnTheNextTry()
    {
        QFETCH(bool, beforeCreating);
        QFETCH(int, lookups);
        _script->failBeforeCreating = beforeCreating;
        _script->answers[QStringLiteral("s1")] = {failing(PublishFailureCause::Kind::connection)};
        _pause = [](int) { return qint64(10); };
        auto queue = makeQueue();
        waitTask(queue->start());
        const QString id = submit(*queue, "p", {"s1"}).front();
        QTRY_COMPARE(stateOf(*queue, id), JobState::done);
        QCOMPARE(_script->lookups, lookups);
        QCOMPARE(methodsOf(_script->calls), (QStringList{"s1 create p", "s1 create p"}));
        // Once the create has succeeded, the job no longer marks its listing as unknown.
        QCOMPARE(job(id)->createSent, false);
    }

    // A limit of 1 upload lets two jobs run, so the third stays waiting. The gate holds both
    // running calls until the test releases them.
    void cancelEndsAWaitingJobAtOnceAndARunningOneAfterItsRequest()
    {
        SignalGate gate;
        _script->gate = &gate;
        _script->answers[QStringLiteral("s1")] = {failing(PublishFailureCause::Kind::connection)};
        auto queue = makeQueue(1);
        waitTask(queue->start());
        QSignalSpy finished(queue.get(), &PublishQueue::jobFinished);
        const QString running = submit(*queue, "a", {"s1"}).front();
        // Two jobs of a store with one upload at a time run together.
        const QString alongside = submit(*queue, "x", {"s1"}).front();
        const QString waiting = submit(*queue, "b", {"s1"}).front();
        QTRY_COMPARE(stateOf(*queue, running), JobState::running);
        QTRY_COMPARE(stateOf(*queue, alongside), JobState::running);

        // A waiting job is cancelled at once, both in the queue and in the catalogue, and finishes
        // immediately.
        queue->cancel(waiting);
        QCOMPARE(stateOf(*queue, waiting), JobState::cancelled);
        QCOMPARE(job(waiting)->state, JobState::cancelled);
        QCOMPARE(finished.size(), 1);

        // A running job keeps running after cancel, until its request returns.
        queue->cancel(running);
        QCOMPARE(stateOf(*queue, running), JobState::running);
        gate.open();
        QTRY_COMPARE(stateOf(*queue, running), JobState::cancelled);
        QCOMPARE(job(running)->state, JobState::cancelled);
        // The other running job is unaffected by the cancel and finishes.
        QTRY_COMPARE(stateOf(*queue, alongside), JobState::done);
        // The cancelled waiting job never reached the store.
        QCOMPARE(_script->calls.size(), 2);
        QCOMPARE(_log.first(), QStringLiteral("Scarf b: publishing to Shop s1 cancelled"));
        QVERIFY(_log.contains(QStringLiteral("Scarf a: publishing to Shop s1 cancelled")));
        QCOMPARE(queue->summary().open(), 0);
    }

    // A product saved again while its job is still in flight must not get a second job. The open
    // job runs once more with the new data as an update.
    void aProductSavedAgainWhileSendingIsSentOnceMore()
    {
        SignalGate gate;
        _script->gate = &gate;
        auto queue = makeQueue();
        waitTask(queue->start());
        const QString first = submit(*queue, "p", {"s1"}).front();
        QTRY_COMPARE(_script->inFlight.value("s1"), 1);
        LocalProduct changed = product("p");
        changed.price = 25;
        // The open job is kept: one job per product and store.
        QCOMPARE(waitTask(queue->submit(changed, mediaOf("p"), {"s1"}, false)), QStringList{first});
        // The first opening lets the create finish; the second lets the follow-up update through
        // the gate.
        gate.open();
        QTRY_COMPARE(_script->calls.size(), 2);
        gate.open();
        QTRY_COMPARE(queue->summary().doneThisRun, 2);
        QCOMPARE(methodsOf(_script->calls), (QStringList{"s1 create p", "s1 update p"}));
        // The update targets the listing the create made and already carries p-m1's URL from the
        // first pass.
        QCOMPARE(_script->calls.at(1).remoteId, QStringLiteral("s1-p"));
        QCOMPARE(_script->calls.at(1).media.at(0).remoteUrl, QStringLiteral("https://s1/p-m1"));
    }

    // A refusal logs an attention line and then the success line. A job waiting for its retry logs
    // only the success line.
    void retryNowRunsAJobAgainOnce_data()
    {
        QTest::addColumn<PublishResult>("answer");
        QTest::addColumn<JobState>("before");
        QTest::addColumn<int>("lines");  // operator log lines in all
        QTest::newRow("refused") << failing(PublishFailureCause::Kind::http, 422) << JobState::attention << 2;
        QTest::newRow("waiting for its retry") << failing(PublishFailureCause::Kind::connection) << JobState::retrying << 1;
    }

    // After retryNow succeeds, the clock jumps an hour past any old retry time. A stale timer or a
    // duplicate request would then show up as a third call.
    void retryNowRunsAJobAgainOnce()
    {
        QFETCH(PublishResult, answer);
        QFETCH(JobState, before);
        QFETCH(int, lines);
        _clock = kNow;
        _script->answers[QStringLiteral("s1")] = {answer};
        auto queue = makeQueue();
        waitTask(queue->start());
        QSignalSpy finished(queue.get(), &PublishQueue::jobFinished);
        const QString id = submit(*queue, "p", {"s1"}).front();
        QTRY_COMPARE(stateOf(*queue, id), before);

        queue->retryNow(id);
        QTRY_COMPARE(stateOf(*queue, id), JobState::done);
        // Nothing more runs: not the old retry time, not a second copy of the request.
        *_clock += 3'600'000;
        QTest::qWait(50);
        // The failed call plus the one retry.
        QCOMPARE(_script->calls.size(), 2);
        QCOMPARE(job(id)->state, JobState::done);
        QCOMPARE(waitTask(_db->getProduct("p"))->status, ProductStatus::published);
        QCOMPARE(_log.size(), lines);
        // Both the refusal and the success emit jobFinished, so here the count matches the log
        // lines.
        QCOMPARE(finished.size(), lines);
    }
};

// Runs the tests with a console application object; nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestPublishQueue)
#include "tst_publish_queue.moc"
