#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

// One item's way through the station: when each step first happened (milliseconds since the
// epoch), and the latest result of its Submit.
struct CycleRow {
    // 1 for the session's first item.
    int item = 0;
    std::optional<qint64> scannedAt;
    std::optional<qint64> weighedAt;
    std::optional<qint64> photographedAt;
    std::optional<qint64> submittedAt;
    std::optional<qint64> finishedAt;
    std::optional<bool> ok;

    // The earliest mark, where the item's cycle starts.
    std::optional<qint64> startedAt() const;
    friend bool operator==(const CycleRow &, const CycleRow &) = default;
};

// The station's cycle clock for one session: the page marks each item's steps, the header shows
// items per hour, and the operator log export carries one row per item. Marks come in any order;
// the first mark of a kind counts, except the result, where the latest counts. An item ends when
// it is finished well or its form is cleared; the next mark starts another.
class CycleClock : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the epoch; the system clock unless a test hands its own.
    using Clock = std::function<qint64()>;

    explicit CycleClock(Clock clock = {}, QObject *parent = nullptr);

    void scanned();
    void weighed();
    void photographed();
    void submitted();
    void finished(bool ok);
    // The form was cleared: an item in progress ends as it stands.
    void cleared();

    // Items finished well per hour, from the first item's start to the latest good finish;
    // none before the first.
    std::optional<double> itemsPerHour() const;
    int finishedCount() const { return _finished; }
    // Every item of the session, the one in progress last.
    QList<CycleRow> rows() const;

    // "item,scanned,weighed,photographed,submitted,finished,result,seconds" and one line per
    // row: local ISO times with milliseconds, "ok"/"failed"/empty, the cycle in seconds.
    static QString toCsv(const QList<CycleRow> &rows);
    // Writes the rows next to an operator log export ("<log name>_items.csv"), readable by the
    // user only; returns the path. Throws std::runtime_error when it cannot be written.
    QString exportNextTo(const QString &logPath) const;

Q_SIGNALS:
    void changed();

private:
    CycleRow &current();
    void mark(std::optional<qint64> CycleRow::*field);
    void close();

    Clock _clock;
    QList<CycleRow> _done;
    std::optional<CycleRow> _current;
    int _finished = 0;
    std::optional<qint64> _sessionStart;
    std::optional<qint64> _lastGoodFinish;
};

} // namespace qm
