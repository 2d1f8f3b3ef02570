/*
 * Tests WeightSettler, which reports a weight once the last N readings lie within a pound
 * tolerance, both on its own and as the ScaleService uses it. settles feeds a list of readings and
 * records at which positions add returned a stable weight. The other tests check that reset and a
 * new rule start the run over, and that the service counts every frame and drops the run when the
 * connection is lost.
 */
#include "services/scale_service.h"
#include "services/weight_settler.h"

#include "support/fake_serial.h"

#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using qm::StabilityRule;
using qm::WeightReading;
using qm::WeightSettler;

namespace {

// "1.50 lb", "0.68 kg" or "2.0 plain": a reading as the service makes it from such a frame.
WeightReading reading(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    // Any word other than "kg" or "lb", such as "plain", gives a frame with no unit.
    const qm::Jk01Unit unit = parts.value(1) == QLatin1String("kg")   ? qm::Jk01Unit::kilogram
                              : parts.value(1) == QLatin1String("lb") ? qm::Jk01Unit::pound
                                                                      : qm::Jk01Unit::none;
    // Builds the reading the way the service does from a parsed frame, with its middle field set
    // to zero.
    return WeightReading::fromFrame({parts.value(0).toDouble(), 0.0, unit});
}

QStringList repeated(const QString &text, int times)
{
    QStringList list;
    for (int i = 0; i < times; ++i) list << text;
    return list;
}

} // namespace

class TestWeightSettler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settles_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<QStringList>("readings");
        // The positions of the readings that made a weight stable.
        QTest::addColumn<QList<int>>("reported");
        QTest::addColumn<bool>("settlingAtEnd");

        QTest::newRow("five equal readings") << 5 << 0.02 << repeated("1.50 lb", 5) << QList<int>{4} << false;
        QTest::newRow("four are not enough") << 5 << 0.02 << repeated("1.50 lb", 4) << QList<int>{} << true;
        // 1.50 to 1.52 is a spread of exactly 0.02, which still counts as stable.
        QTest::newRow("spread exactly the tolerance")
            << 5 << 0.02 << QStringList{"1.50 lb", "1.52 lb", "1.51 lb", "1.50 lb", "1.52 lb"} << QList<int>{4} << false;
        // 1.521 makes the spread 0.021, past the tolerance.
        QTest::newRow("spread just past the tolerance")
            << 5 << 0.02 << QStringList{"1.50 lb", "1.521 lb", "1.50 lb", "1.50 lb", "1.50 lb"} << QList<int>{} << true;
        // Readings 2 to 6 are all 1.50, so the first full window of five settles at position 6.
        QTest::newRow("the odd reading leaves the window")
            << 5 << 0.02 << (QStringList{"1.50 lb", "1.521 lb"} + repeated("1.50 lb", 5)) << QList<int>{6} << false;
        QTest::newRow("reported once while it holds") << 5 << 0.02 << repeated("1.50 lb", 12) << QList<int>{4} << false;
        // After settling at 1.50, 1.52, 1.48 and 1.51 give no new report and do not count as
        // settling.
        QTest::newRow("small wobble keeps it stable")
            << 3 << 0.02 << (repeated("1.50 lb", 3) + QStringList{"1.52 lb", "1.48 lb", "1.51 lb"}) << QList<int>{2}
            << false;
        QTest::newRow("a new item settles anew")
            << 5 << 0.02 << (repeated("1.50 lb", 5) + repeated("2.00 lb", 5)) << QList<int>{4, 9} << false;
        QTest::newRow("moving again shows settling")
            << 5 << 0.02 << (repeated("1.50 lb", 5) + QStringList{"1.90 lb", "1.80 lb"}) << QList<int>{4} << true;
        // The 1.80 at position 5 breaks the run; positions 6 to 10 settle it again at 10.
        QTest::newRow("a bump settles again at the same weight")
            << 5 << 0.02 << (repeated("1.50 lb", 5) + QStringList{"1.80 lb"} + repeated("1.50 lb", 5))
            << QList<int>{4, 10} << false;
        // 0.68 kg converts to about 1.50 lb, so it completes the run; the same number read as
        // pounds does not.
        QTest::newRow("kilograms of the same weight agree")
            << 5 << 0.02 << (repeated("1.50 lb", 4) + QStringList{"0.68 kg"}) << QList<int>{4} << false;
        QTest::newRow("the same number in kilograms does not")
            << 5 << 0.02 << (repeated("0.68 lb", 4) + QStringList{"0.68 kg"}) << QList<int>{} << true;
        QTest::newRow("a frame without unit counts as pounds")
            << 3 << 0.02 << QStringList{"1.50 lb", "1.50 plain", "1.50 lb"} << QList<int>{2} << false;
        // With zero tolerance the run starts over at the first 1.51 (position 2) and settles at
        // position 4.
        QTest::newRow("no tolerance wants equal readings")
            << 3 << 0.0 << QStringList{"1.50 lb", "1.50 lb", "1.51 lb", "1.51 lb", "1.51 lb"} << QList<int>{4} << false;
        QTest::newRow("negative weights settle too") << 2 << 0.02 << repeated("-0.40 lb", 2) << QList<int>{1} << false;
    }

    void settles()
    {
        QFETCH(int, count);
        QFETCH(double, tolerance);
        QFETCH(QStringList, readings);
        QFETCH(QList<int>, reported);
        QFETCH(bool, settlingAtEnd);
        WeightSettler settler({.readings = count, .toleranceLb = tolerance});
        QList<int> seen;
        for (int i = 0; i < readings.size(); ++i) {
            const WeightReading in = reading(readings.at(i));
            if (const auto stable = settler.add(in)) {
                seen << i;
                // The stable value is the reading that completed the run.
                QCOMPARE(*stable, in);
            }
        }
        QCOMPARE(seen, reported);
        QCOMPARE(settler.isSettling(), settlingAtEnd);
        // For these rows, a stable value exists exactly when the settler is not settling.
        QCOMPARE(settler.stable().has_value(), !settlingAtEnd);
    }

    void resetAndNewRulesStartOver()
    {
        WeightSettler settler({.readings = 3, .toleranceLb = 0.02});
        settler.add(reading("1.50 lb"));
        settler.add(reading("1.50 lb"));
        // Two readings are forgotten, so three new ones are needed before the next report.
        settler.reset();
        QVERIFY(!settler.isSettling());
        QVERIFY(!settler.add(reading("1.50 lb")));
        QVERIFY(!settler.add(reading("1.50 lb")));
        QVERIFY(settler.add(reading("1.50 lb")));
        // The new rule drops the current stable weight, and two readings now suffice.
        settler.setRule({.readings = 2, .toleranceLb = 0.02});
        QVERIFY(!settler.stable());
        QVERIFY(!settler.add(reading("1.50 lb")));
        QVERIFY(settler.add(reading("1.50 lb")));
    }

    // The service feeds every frame, published or not, and forgets the run with the connection.
    void theScaleSettlesEveryFrameAndForgetsOnDisconnect()
    {
        auto backend = std::make_shared<FakeSerialBackend>();
        const QString port = QStringLiteral("fake0");
        backend->ports = {port};
        // The short backoff delays let the service reconnect well within the 2 s wait after the
        // unplug.
        qm::ScaleService scale(backend, {.poll = 1ms, .backoff = {5ms, 5ms, 5ms, 5ms, 5ms}});
        scale.setStability({.readings = 3, .toleranceLb = 0.02});
        QSignalSpy stable(&scale, &qm::ScaleService::stableWeight);
        scale.open(port);
        // Equal frames are published once (threshold) yet all count towards the run.
        backend->feed(port, "+001.50000.00lb\r\n+001.50000.00lb\r\n");
        // Two of the three frames are in, so the run is still settling.
        QTRY_COMPARE(scale.frameCount(), 2);
        QVERIFY(scale.settler().isSettling());
        backend->unplug(port);
        QTRY_VERIFY(!scale.isOpen());
        // Losing the connection clears the partial run.
        QVERIFY(!scale.settler().isSettling());
        QTRY_VERIFY_WITH_TIMEOUT(scale.isOpen(), 2000);
        backend->feed(port, "+001.50000.00lb\r\n+001.50000.00lb\r\n");
        // The test expects the frame count to start again at 2 with the new connection; with the
        // earlier run forgotten, two frames do not settle.
        QTRY_COMPARE(scale.frameCount(), 2);
        QCOMPARE(stable.size(), 0);
        // A kilogram frame of the same weight is the third reading; the stable weight keeps its
        // kilogram unit and matches settler().stable().
        backend->feed(port, "+0000.68000.000kg\r\n");
        QTRY_COMPARE(stable.size(), 1);
        const auto settled = stable.first().first().value<WeightReading>();
        QCOMPARE(settled.unit, qm::Jk01Unit::kilogram);
        QCOMPARE(scale.settler().stable(), settled);
    }
};

QTEST_GUILESS_MAIN(TestWeightSettler)
#include "tst_weight_settler.moc"
