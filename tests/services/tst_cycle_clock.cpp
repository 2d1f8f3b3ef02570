/*
 * Drives a CycleClock through scripted marks on an injected clock, then checks the rows it
 * records, its items-per-hour rate and its CSV export. The clock is built with a lambda that reads
 * a local `now` by reference. Each test therefore moves time by assigning to `now` before calling
 * a mark method, and the clock reads that time when marked. describe turns each row into a compact
 * string, so a whole table row can be compared in one step.
 */
#include "services/cycle_clock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using qm::CycleClock;
using qm::CycleRow;

namespace {

// Base time in milliseconds for the marks test; every mark time is this plus whole seconds, and
// describe subtracts it back, so rows read in seconds from zero.
constexpr qint64 kStart = 1'765'000'000'000;

// "<item>: scan/weigh/photo/submit/finish/result", times in seconds after kStart, "-" for none.
QString describe(const CycleRow &row)
{
    // Integer division drops any part of a second; an absent time prints "-".
    const auto at = [](const std::optional<qint64> &ms) {
        return ms ? QString::number((*ms - kStart) / 1000) : QStringLiteral("-");
    };
    // Three cases from the optional bool: no result yet gives "-", true gives "ok", false gives
    // "failed".
    const QString result = !row.ok ? QStringLiteral("-") : *row.ok ? QStringLiteral("ok") : QStringLiteral("failed");
    return QStringLiteral("%1: %2/%3/%4/%5/%6/%7")
        .arg(row.item)
        .arg(at(row.scannedAt), at(row.weighedAt), at(row.photographedAt), at(row.submittedAt), at(row.finishedAt), result);
}

} // namespace

class TestCycleClock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Marks "<second> <step>" with steps scan, weigh, photo, submit, ok, fail and clear, in
    // order, on a clock the test sets; then the rows and the items per hour (-1 for none).
    void marks_data()
    {
        // Each mark is "<seconds> <step>"; for example "20 submit" sets the clock to kStart +
        // 20000 ms and then calls submitted().
        QTest::addColumn<QStringList>("marks");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<double>("perHour");

        QTest::newRow("no item yet") << QStringList{} << QStringList{} << -1.0;
        // The expected rate is finished items times 3600 over the seconds from the earliest mark
        // to the last finish; one item finished 30 s after its scan gives 3600 / 30 = 120.
        QTest::newRow("one item, every step")
            << QStringList{"0 scan", "5 weigh", "10 photo", "20 submit", "30 ok"} << QStringList{"1: 0/5/10/20/30/ok"}
            << 120.0;
        QTest::newRow("the first mark of a kind counts")
            << QStringList{"0 scan", "3 scan", "4 photo", "8 photo", "9 weigh", "11 weigh", "12 submit", "15 ok"}
            << QStringList{"1: 0/9/4/12/15/ok"} << 240.0;
        // Only the first submit is kept (10, not 20), and the later ok replaces the failed result;
        // 3600 / 25 = 144.
        QTest::newRow("a failed Submit tried again")
            << QStringList{"0 scan", "10 submit", "15 fail", "20 submit", "25 ok"} << QStringList{"1: 0/-/-/10/25/ok"}
            << 144.0;
        // A failed finish records its time and result but is not counted, so no rate exists yet.
        QTest::newRow("a failure alone keeps the item open")
            << QStringList{"0 scan", "10 submit", "15 fail"} << QStringList{"1: 0/-/-/10/15/failed"} << -1.0;
        // Two items finished over the 130 s from the first scan to the last finish give 7200 /
        // 130; the open third item at 140 s adds to neither the count nor the span.
        QTest::newRow("items one after another")
            << QStringList{"0 scan", "60 ok", "70 scan", "130 ok", "140 scan"}
            << QStringList{"1: 0/-/-/-/60/ok", "2: 70/-/-/-/130/ok", "3: 140/-/-/-/-/-"} << 2 * 3600.0 / 130;
        // The cleared item stays a row and widens the span but is not counted: one finished item
        // over 50 s gives 72.
        QTest::newRow("a cleared form ends its item unfinished")
            << QStringList{"0 scan", "5 photo", "10 clear", "20 scan", "50 ok"}
            << QStringList{"1: 0/-/5/-/-/-", "2: 20/-/-/-/50/ok"} << 72.0;
        QTest::newRow("clearing an empty form is no item") << QStringList{"5 clear"} << QStringList{} << -1.0;
        // The span starts at the earliest mark of any kind, the photo at 0 rather than the scan at
        // 6, so 3600 / 9 = 400.
        QTest::newRow("marks in any order")
            << QStringList{"0 photo", "3 weigh", "6 scan", "9 ok"} << QStringList{"1: 6/3/0/-/9/ok"} << 400.0;
        // A zero-length span is taken as one second, so one item gives 3600 instead of a division
        // by zero.
        QTest::newRow("finished on its first mark counts a second")
            << QStringList{"0 ok"} << QStringList{"1: -/-/-/-/0/ok"} << 3600.0;
    }

    void marks()
    {
        QFETCH(QStringList, marks);
        qint64 now = kStart;
        CycleClock clock([&now] { return now; });
        QSignalSpy changes(&clock, &CycleClock::changed);
        for (const QString &mark : std::as_const(marks)) {
            const QStringList words = mark.split(QLatin1Char(' '));
            // Seconds to milliseconds; the lambda inside the clock sees this new value on its next
            // call.
            now = kStart + words.at(0).toLongLong() * 1000;
            const QString step = words.at(1);
            if (step == QLatin1String("scan")) clock.scanned();
            else if (step == QLatin1String("weigh")) clock.weighed();
            else if (step == QLatin1String("photo")) clock.photographed();
            else if (step == QLatin1String("submit")) clock.submitted();
            else if (step == QLatin1String("ok")) clock.finished(true);
            else if (step == QLatin1String("fail")) clock.finished(false);
            else if (step == QLatin1String("clear")) clock.cleared();
            else QFAIL(qPrintable(step));
        }
        QStringList rows;
        for (const CycleRow &row : clock.rows()) rows << describe(row);
        QTEST(rows, "rows");
        QFETCH(double, perHour);
        const std::optional<double> rate = clock.itemsPerHour();
        // A perHour of -1 stands for no rate, so the rate's presence must match a non-negative
        // expectation.
        QCOMPARE(rate.has_value(), perHour >= 0);
        // A tolerance instead of equality, because the rate is a quotient such as 7200 / 130.
        if (rate) QVERIFY2(std::abs(*rate - perHour) < 1e-9, qPrintable(QString::number(*rate)));
        // Requires the changed signal only when marks produced at least one row; clearing an empty
        // form need not emit anything.
        if (!marks.isEmpty() && !rows.isEmpty()) QVERIFY(!changes.isEmpty());
    }

    // The export sits next to the operator log's file, for the user only; one line per item with
    // local times and the cycle in seconds.
    void exportWritesTheRowsNextToTheLog()
    {
        // A local wall-clock start, so the export's local-time stamps come out as the fixed
        // strings below.
        const qint64 base = QDateTime(QDate(2026, 12, 16), QTime(9, 30, 0)).toMSecsSinceEpoch();
        qint64 now = base;
        CycleClock clock([&now] { return now; });
        clock.scanned();
        now += 12'500;
        clock.weighed();
        now += 30'250;
        // The item runs 12.5 + 30.25 = 42.75 s from scan to finish, written with one decimal as
        // 42.8.
        clock.finished(true);
        now += 1'000;
        // A mark after the finish opens item 2, which exports with only its photo time and with
        // empty result and seconds.
        clock.photographed();

        QTemporaryDir dir;
        // The export name is the log's name with "_items" placed before ".csv".
        const QString path = clock.exportNextTo(dir.filePath(QStringLiteral("quillmar_1765000000000.csv")));
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("quillmar_1765000000000_items.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QStringLiteral("item,scanned,weighed,photographed,submitted,finished,result,seconds\n"
                                "1,2026-12-16T09:30:00.000,2026-12-16T09:30:12.500,,,2026-12-16T09:30:42.750,ok,42.8\n"
                                "2,,,2026-12-16T09:30:43.750,,,,\n"));
        // The export must grant no read or write permission to the group or to others.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QCOMPARE(QFile::permissions(path) & others, QFile::Permissions());
        // A folder that does not exist makes the export throw std::runtime_error instead of
        // returning a path.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, clock.exportNextTo(dir.filePath(QStringLiteral("missing/log.csv"))));
    }
};

QTEST_GUILESS_MAIN(TestCycleClock)
#include "tst_cycle_clock.moc"
