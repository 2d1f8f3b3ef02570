/*
 * Runs the copy on a QtConcurrent worker while the coroutine waits on a future watcher in slices
 * of stallLimit. A shared CopyProgress carries the byte count from worker to waiter and the
 * abandon flag back. The worker writes "<target>.partial", removes any old target and renames the
 * partial over it. A non-empty returned text, or a stall, becomes a StateFailure.
 */
#include "core/file_copy.h"

#include "core/api_error.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>

namespace qm {

namespace {

// One MiB per read; the abandon flag is checked once per chunk, so an abandoned copy stops within
// one chunk.
constexpr qint64 kChunk = 1 << 20;

// Held by shared_ptr so it outlives the waiting coroutine when an abandoned worker is still
// running.
struct CopyProgress {
    std::atomic<qint64> copied{0};
    std::atomic_bool abandoned{false};
};

// The copy itself, on a worker thread; the reason it failed, or an empty text.
QString copyJob(const QString &source, const QString &target, const std::shared_ptr<CopyProgress> &progress)
{
    const QString partial = target + QStringLiteral(".partial");
    // Clears a partial file left by an earlier copy to the same target.
    QFile::remove(partial);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
    // Opening can be what hung (a pipe, a lost mount); nobody waits for the copy any more.
    if (progress->abandoned) return QStringLiteral("copy of %1 abandoned").arg(source);
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return QStringLiteral("cannot copy %1 to %2: %3").arg(source, partial, out.errorString());
    }
    // Every failure after the partial is opened closes and deletes it, leaving the target
    // untouched.
    const auto fail = [&](const QString &reason) {
        out.close();
        QFile::remove(partial);
        return reason;
    };
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        if (progress->abandoned) return fail(QStringLiteral("copy of %1 abandoned").arg(source));
        const qint64 got = in.read(buffer.data(), kChunk);
        if (got < 0) return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        if (got == 0) break;
        if (out.write(buffer.constData(), got) != got) {
            return fail(QStringLiteral("cannot copy %1 to %2: %3").arg(source, partial, out.errorString()));
        }
        progress->copied += got;
    }
    if (!out.flush()) return fail(QStringLiteral("cannot copy %1 to %2: %3").arg(source, partial, out.errorString()));
    out.close();
    // QFile::rename refuses an existing name, so the old target must go first.
    QFile old(target);
    if (old.exists() && !old.remove()) {
        QFile::remove(partial);
        return QStringLiteral("cannot replace %1: %2").arg(target, old.errorString());
    }
    QFile copied(partial);
    if (!copied.rename(target)) {
        const QString error = copied.errorString();
        QFile::remove(partial);
        return QStringLiteral("cannot rename %1 to %2: %3").arg(partial, target, error);
    }
    return {};
}

} // namespace

QCoro::Task<> copyFileAside(QString source, QString target, std::chrono::milliseconds stallLimit)
{
    const auto progress = std::make_shared<CopyProgress>();
    QFutureWatcher<QString> watcher;
    QFuture<QString> work = QtConcurrent::run(copyJob, source, target, progress);
    watcher.setFuture(work);
    // Starting at -1, the first timeout never counts as a stall: a copy stuck at zero bytes fails
    // only after two limits, 60 s by default.
    qint64 seen = -1;
    while (!watcher.isFinished()) {
        const auto finished = co_await qCoro(&watcher, &QFutureWatcher<QString>::finished, stallLimit);
        // The finished check covers a finish racing the timeout.
        if (finished || watcher.isFinished()) break;
        const qint64 copied = progress->copied;
        if (copied == seen) {
            // The worker stops at its next chunk; a read that never returns keeps only its thread.
            progress->abandoned = true;
            // The limit is shown in seconds, for example 30000 ms as "30 s".
            throw StateFailure(QStringLiteral("copy of %1 to %2 stalled: no progress for %3 s")
                                   .arg(source, target)
                                   .arg(stallLimit.count() / 1000.0));
        }
        seen = copied;
    }
    const QString problem = work.result();
    if (!problem.isEmpty()) throw StateFailure(problem);
}

} // namespace qm
