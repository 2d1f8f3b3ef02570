/*
 * Times each item's steps for the header's throughput figure and the operator log export. Every
 * mark goes through current(), which opens a row numbered after the closed ones, and mark(), which
 * keeps only the first time of each step. finished() always overwrites the result, and a good
 * result or cleared() moves the row into _done. itemsPerHour() divides the good finishes by the
 * span from the session's first mark of any kind to the latest good finish. rows() and toCsv()
 * feed exportNextTo().
 */
#include "services/cycle_clock.h"

#include "services/app_log.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace qm {
namespace {

QString timeText(const std::optional<qint64> &ms)
{
    // An absent time becomes an empty CSV field; a present one is shown in local time with
    // milliseconds.
    return ms ? QDateTime::fromMSecsSinceEpoch(*ms).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) : QString();
}

} // namespace

std::optional<qint64> CycleRow::startedAt() const
{
    std::optional<qint64> first;
    // Takes the earliest set mark whatever the order of steps. For example, weighed at 1000 and
    // scanned at 3000 give 1000; no marks give none.
    for (const auto &at : {scannedAt, weighedAt, photographedAt, submittedAt, finishedAt}) {
        if (at && (!first || *at < *first)) first = at;
    }
    return first;
}

CycleClock::CycleClock(Clock clock, QObject *parent) : QObject(parent), _clock(std::move(clock))
{
    // A null clock falls back to the system clock, so _clock() is never called empty.
    if (!_clock) _clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

CycleRow &CycleClock::current()
{
    // Numbering follows closed rows, so a cleared item still uses up its number: with two rows
    // closed, the next item is 3.
    if (!_current) _current = CycleRow{.item = int(_done.size()) + 1};
    return *_current;
}

void CycleClock::mark(std::optional<qint64> CycleRow::*field)
{
    CycleRow &row = current();
    // A repeated mark changes nothing and emits no signal.
    if (row.*field) return;
    const qint64 now = _clock();
    row.*field = now;
    // The session starts at the first mark of any kind, including a finish.
    if (!_sessionStart) _sessionStart = now;
    Q_EMIT changed();
}

void CycleClock::scanned()
{
    mark(&CycleRow::scannedAt);
}

void CycleClock::weighed()
{
    mark(&CycleRow::weighedAt);
}

void CycleClock::photographed()
{
    mark(&CycleRow::photographedAt);
}

void CycleClock::submitted()
{
    mark(&CycleRow::submittedAt);
}

void CycleClock::finished(bool ok)
{
    CycleRow &row = current();
    const qint64 now = _clock();
    // A failed Submit is tried again on the same item; the latest result is its result.
    row.finishedAt = now;
    row.ok = ok;
    if (!_sessionStart) _sessionStart = now;
    // A failed result keeps the row open so the retry lands on the same item. Only a good result
    // counts and closes the row.
    if (ok) {
        ++_finished;
        _lastGoodFinish = now;
        close();
    }
    Q_EMIT changed();
}

void CycleClock::cleared()
{
    // Clearing with no item in progress changes nothing and emits no signal.
    if (!_current) return;
    close();
    Q_EMIT changed();
}

void CycleClock::close()
{
    // Precondition: a row is open. Both callers guarantee it, through current() or the check in
    // cleared().
    _done.append(*_current);
    _current.reset();
}

std::optional<double> CycleClock::itemsPerHour() const
{
    if (_finished == 0 || !_sessionStart || !_lastGoodFinish) return std::nullopt;
    // At least a second: one item finished on its first mark is no infinite rate.
    const qint64 span = std::max<qint64>(*_lastGoodFinish - *_sessionStart, 1000);
    return _finished * 3'600'000.0 / double(span);
}

QList<CycleRow> CycleClock::rows() const
{
    QList<CycleRow> all = _done;
    if (_current) all.append(*_current);
    return all;
}

QString CycleClock::toCsv(const QList<CycleRow> &rows)
{
    QString csv = QStringLiteral("item,scanned,weighed,photographed,submitted,finished,result,seconds\n");
    for (const CycleRow &row : rows) {
        // A row with no result yet gets an empty result field.
        const QString result = !row.ok ? QString() : *row.ok ? QStringLiteral("ok") : QStringLiteral("failed");
        const std::optional<qint64> start = row.startedAt();
        // Empty unless both a finish and a start exist. A finish 12,340 ms after the start gives
        // "12.3".
        const QString seconds =
            row.finishedAt && start ? QString::number(double(*row.finishedAt - *start) / 1000.0, 'f', 1) : QString();
        csv += QStringList{QString::number(row.item), timeText(row.scannedAt), timeText(row.weighedAt),
                           timeText(row.photographedAt), timeText(row.submittedAt), timeText(row.finishedAt), result,
                           seconds}
                   .join(QLatin1Char(','))
               + QLatin1Char('\n');
    }
    return csv;
}

QString CycleClock::exportNextTo(const QString &logPath) const
{
    const QFileInfo log(logPath);
    // For example, "/x/log.2.txt" gives "/x/log.2_items.csv": only the last suffix is dropped.
    const QString path = log.absolutePath() + QLatin1Char('/') + log.completeBaseName() + QStringLiteral("_items.csv");
    // Exports every row, the item still in progress included.
    AppLogService::writeOwnerOnly(path, toCsv(rows()).toUtf8());
    return path;
}

} // namespace qm
