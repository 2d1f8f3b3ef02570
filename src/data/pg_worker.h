#pragma once

// The thread the PostgreSQL catalogue runs on: one connection, jobs one after another, so the
// interface thread never waits on the network. Every job has a time limit; a caller past it gets
// SQLITE_INTERRUPT while the job's statement is cancelled on the server.

#include "data/pg_session.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace qm {

class PgWorker {
public:
    struct Options {
        QString url;
        QString password;
        PgSession::Limits limits;
        // The most a caller waits for one job, its turn in the queue included; zero: the
        // statement limit plus 15 s.
        std::chrono::milliseconds jobLimit{0};
        // Tries of a job that meets a serialization failure or a deadlock (SQLITE_BUSY).
        int busyTries = 4;
    };

    explicit PgWorker(Options options);
    // Cancels the running job and ends the thread; queued jobs fail. Never waits long: a
    // statement that does not stop is left to end on its own thread.
    ~PgWorker();
    PgWorker(const PgWorker &) = delete;
    PgWorker &operator=(const PgWorker &) = delete;

    // Runs `work` on the worker's thread and resumes on the caller's, rethrowing what `work`
    // threw. `work` may run more than once (SQLITE_BUSY), so it starts its own transaction; it
    // may also outlive the caller's wait, so it writes only into state it shares (see fetch).
    // The connection is made on the first job, and made again before a job when it died.
    // `doing` names the job in failures and must outlive it (a string literal).
    QCoro::Task<> run(std::function<void(sql::Session &)> work, const char *doing);

    // run() for a value: the result lives in state shared with the job, so a job finishing
    // after its caller gave up writes nowhere the caller freed.
    template <class T>
    QCoro::Task<T> fetch(std::function<T(sql::Session &)> work, const char *doing)
    {
        const auto result = std::make_shared<std::optional<T>>();
        std::function<void(sql::Session &)> job = [work = std::move(work), result](sql::Session &session) {
            result->emplace(work(session));
        };
        co_await run(std::move(job), doing);
        co_return std::move(**result);
    }

    // Connects to `url` and runs "SELECT 1"; throws as a job would.
    static QCoro::Task<> probe(QString url, QString password, PgSession::Limits limits = {});

private:
    struct Core;
    std::shared_ptr<Core> _core;
    std::thread _thread;
};

} // namespace qm
