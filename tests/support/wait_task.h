/*
 * Lets synchronous test code wait for a QCoro task. waitTask wraps the task in a driver coroutine
 * that stores its value or exception and sets a done flag, then quits a local event loop. runUntil
 * spins that loop with a timeout, and the valued and void forms share it.
 */
#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>

// Runs the event loop until a task finishes and returns its value or rethrows its failure.
// A task still pending after `timeoutMs` fails the wait instead of hanging the test.
namespace testing_detail {

template <class T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *error, bool *done,
                    QEventLoop *loop)
{
    try {
        // Any exception, including one the task itself throws, is caught here rather than leaving
        // the driver, so waitTask can rethrow it on the caller's stack after the loop returns.
        value->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

inline QCoro::Task<> driveVoid(QCoro::Task<> task, std::exception_ptr *error, bool *done, QEventLoop *loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

inline void runUntil(QEventLoop &loop, const bool &done, int timeoutMs)
{
    // The driver may already be done when the task finished without suspending; quit() before
    // exec() has no effect, so exec would otherwise sit until the timer.
    if (done) return;
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.exit(1); });
    // The timer exits with 1, which tells a timeout apart from the driver's quit() returning 0;
    // done is checked too in case both happen in the same pass.
    if (loop.exec() != 0 && !done) throw std::runtime_error("task did not finish in time");
}

} // namespace testing_detail

template <class T>
T waitTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    // driver is held in this scope for the whole wait, keeping the coroutine that writes into
    // value, error and done.
    auto driver = testing_detail::drive<T>(std::move(task), &value, &error, &done, &loop);
    testing_detail::runUntil(loop, done, timeoutMs);
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

inline void waitTask(QCoro::Task<> task, int timeoutMs = 10000)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto driver = testing_detail::driveVoid(std::move(task), &error, &done, &loop);
    testing_detail::runUntil(loop, done, timeoutMs);
    if (error) std::rethrow_exception(error);
}
