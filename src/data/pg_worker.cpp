#include "data/pg_worker.h"

#include "data/catalogue_errors.h"

#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QPromise>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace qm {

namespace {

using namespace std::chrono_literals;

// How long a closing worker waits for its thread before leaving it to finish alone.
constexpr auto kCloseWait = 5s;
// How long the next job waits for a cancel meant for an abandoned one to reach the server.
constexpr auto kCancelWait = 5s;

struct Job {
    std::function<void(sql::Session &)> work;
    const char *doing = nullptr;
    QPromise<void> promise;
    // Written by the worker before the promise finishes, read by the caller after.
    std::exception_ptr error;
    std::atomic_bool abandoned{false};
};

std::string named(const char *doing, const QString &what)
{
    return std::string(doing ? doing : "catalogue job") + ": " + what.toStdString();
}

} // namespace

struct PgWorker::Core : std::enable_shared_from_this<Core> {
    static Options withLimit(Options o)
    {
        if (o.jobLimit.count() <= 0) o.jobLimit = o.limits.statement + 15s;
        return o;
    }

    explicit Core(Options o) : options(withLimit(std::move(o))) {}

    const Options options;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> queue;
    std::shared_ptr<Job> running;
    std::shared_ptr<const pg::Canceller> canceller;
    int cancelsInFlight = 0;
    bool closing = false;
    bool ended = false;
    // Only the worker thread touches the session.
    std::unique_ptr<PgSession> session;

    void loop()
    {
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return closing || !queue.empty(); });
                // A cancel sent for an abandoned job must reach the server before the next
                // statement starts there, or it would cancel that one.
                if (cancelsInFlight > 0) wake.wait_for(lock, kCancelWait, [this] { return closing || cancelsInFlight == 0; });
                if (closing) break;
                job = std::move(queue.front());
                queue.pop_front();
                if (!job->abandoned) running = job;
            }
            if (!job->abandoned) execute(*job);
            {
                const std::lock_guard lock(mutex);
                running.reset();
            }
            job->promise.finish();
        }
        std::deque<std::shared_ptr<Job>> left;
        {
            const std::lock_guard lock(mutex);
            left.swap(queue);
        }
        for (const auto &job : left) {
            job->error = std::make_exception_ptr(
                DatabaseError(SQLITE_ABORT, named(job->doing, QStringLiteral("the catalogue connection was closed"))));
            job->promise.finish();
        }
        session.reset();
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        wake.notify_all();
    }

    // Connects on the first job, and again when the connection died since the last one; a
    // failure here fails this job only (SQLITE_CANTOPEN, SQLITE_AUTH), the next one tries again.
    void connect()
    {
        if (!session) {
            session = PgSession::connect(options.url, options.password, options.limits);
        } else if (session->broken()) {
            session->reset();
        }
        const std::lock_guard lock(mutex);
        canceller = session->canceller();
    }

    void execute(Job &job)
    {
        try {
            connect();
            for (int attempt = 1;; ++attempt) {
                try {
                    job.work(*session);
                    break;
                } catch (const DatabaseError &e) {
                    session->rollback();
                    if (e.code() != SQLITE_BUSY || attempt >= options.busyTries || job.abandoned) throw;
                }
                // Another station holds what this job needs; step aside for a moment.
                const auto pause = std::chrono::milliseconds(10 * (1 << attempt) + QRandomGenerator::global()->bounded(10));
                std::unique_lock lock(mutex);
                if (wake.wait_for(lock, pause, [this] { return closing; })) {
                    throw DatabaseError(SQLITE_ABORT, named(job.doing, QStringLiteral("the catalogue connection was closed")));
                }
            }
        } catch (...) {
            job.error = std::current_exception();
        }
        // Whatever the job did, the next one starts outside a transaction.
        if (session) session->rollback();
    }

    // Gives up on `job`: skipped if still queued, its statement cancelled if running.
    void abandon(const std::shared_ptr<Job> &job)
    {
        job->abandoned = true;
        std::shared_ptr<const pg::Canceller> cancelling;
        {
            const std::lock_guard lock(mutex);
            if (running != job || !canceller) return;
            cancelling = canceller;
            ++cancelsInFlight;
        }
        // Cancelling opens a connection to the server: never on the caller's thread.
        std::thread([self = shared_from_this(), cancelling] {
            cancelling->cancel();
            {
                const std::lock_guard lock(self->mutex);
                --self->cancelsInFlight;
            }
            self->wake.notify_all();
        }).detach();
    }
};

PgWorker::PgWorker(Options options) : _core(std::make_shared<Core>(std::move(options)))
{
    _thread = std::thread([core = _core] { core->loop(); });
}

PgWorker::~PgWorker()
{
    std::shared_ptr<Job> running;
    {
        const std::lock_guard lock(_core->mutex);
        _core->closing = true;
        running = _core->running;
    }
    _core->wake.notify_all();
    if (running) _core->abandon(running);
    bool ended = false;
    {
        std::unique_lock lock(_core->mutex);
        ended = _core->wake.wait_for(lock, kCloseWait, [this] { return _core->ended; });
    }
    // A statement the server does not stop (a peer gone silent) ends by the connection's
    // keepalives; the thread holds what it uses.
    if (ended) {
        _thread.join();
    } else {
        _thread.detach();
    }
}

QCoro::Task<> PgWorker::run(std::function<void(sql::Session &)> work, const char *doing)
{
    const std::shared_ptr<Core> core = _core;
    const auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->doing = doing;
    job->promise.start();
    const QFuture<void> future = job->promise.future();
    {
        const std::lock_guard lock(core->mutex);
        if (core->closing) {
            throw DatabaseError(SQLITE_ABORT, named(doing, QStringLiteral("the catalogue connection was closed")));
        }
        core->queue.push_back(job);
    }
    core->wake.notify_all();

    QFutureWatcher<void> watcher;
    watcher.setFuture(future);
    if (!future.isFinished()) {
        const auto finished = co_await qCoro(&watcher, &QFutureWatcher<void>::finished, core->options.jobLimit);
        if (!finished && !future.isFinished()) {
            core->abandon(job);
            const double seconds = double(core->options.jobLimit.count()) / 1000;
            throw DatabaseError(SQLITE_INTERRUPT,
                                named(doing, QStringLiteral("the catalogue server did not answer within %1 s")
                                                 .arg(QString::number(seconds))));
        }
    }
    if (job->error) std::rethrow_exception(job->error);
}

QCoro::Task<> PgWorker::probe(QString url, QString password, PgSession::Limits limits)
{
    Options options;
    options.url = std::move(url);
    options.password = std::move(password);
    options.limits = limits;
    PgWorker worker(std::move(options));
    std::function<void(sql::Session &)> work = [](sql::Session &session) {
        session.query("SELECT 1", {}, "probing the catalogue server");
    };
    co_await worker.run(std::move(work), "probing the catalogue server");
}

} // namespace qm
