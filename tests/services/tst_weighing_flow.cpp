/*
 * Tests WeighingFlow on top of a real ScaleService fed by a fake serial backend, so frames travel
 * the same path as from a scale. flow runs each row as a script of steps and records what the
 * flow's three signals report, in order. Stability is three readings within 0.02 lb, and the flow
 * is given a 300 ms limit that the "expire" step lets run out.
 */
#include "services/scale_service.h"
#include "services/weighing_flow.h"

#include "support/fake_serial.h"

#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using qm::WeighingFlow;
using qm::WeightReading;

namespace {

// The only port the fake backend offers; each test opens it.
const QString kPort = QStringLiteral("fake0");

// `count` frames of `net` in the pound or the kilogram layout.
QByteArray frames(double net, int count, bool kg = false)
{
    // For 1.50 lb, "1.50" is padded to "001.50" and the frame is "+001.50000.00lb\r\n"; for 0.68
    // kg it is padded to "0000.68" and the frame is "+0000.68000.000kg\r\n".
    const QByteArray field = QString::number(net, 'f', 2).rightJustified(kg ? 7 : 6, QLatin1Char('0')).toLatin1();
    return ("+" + field + (kg ? "000.000kg\r\n" : "000.00lb\r\n")).repeated(count);
}

} // namespace

class TestWeighingFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Steps: "feed <net> x<count>" (pound frames), "feed kg <net> x<count>", "press", "opened",
    // "new item", "expire" (let the limit pass), "close". Events as the page would see them.
    void flow_data()
    {
        QTest::addColumn<bool>("autoApply");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("events");

        // Three equal frames settle before the press, so the press applies at once with no waiting
        // events.
        QTest::newRow("stable weight taken at once")
            << false << QStringList{"feed 1.50 x3", "press"} << QStringList{"applied 1.50"};
        QTest::newRow("waits while settling, then takes it")
            << false << QStringList{"feed 1.50 x1", "press", "feed 1.60 x1", "feed 1.80 x3"}
            << QStringList{"waiting", "done waiting", "applied 1.80"};
        // 0.68 kg is about 1.50 lb, so the applied net comes out in pounds.
        QTest::newRow("a kilogram scale gives pounds")
            << false << QStringList{"feed kg 0.68 x3", "press"} << QStringList{"applied 1.50"};
        QTest::newRow("gives up after the limit")
            << false << QStringList{"feed 1.50 x1", "press", "feed 1.70 x1", "expire"}
            << QStringList{"waiting", "done waiting", "timed out"};
        QTest::newRow("no scale, no wait") << false << QStringList{"close", "press"} << QStringList{"no scale"};
        // A 0.00 reading does not answer a pending press, and 0.01 does not either; the first
        // later stable weight, 2.00, does.
        QTest::newRow("an empty platform is no weight")
            << false << QStringList{"feed 0.00 x3", "press", "feed 0.01 x3", "feed 2.00 x3"}
            << QStringList{"waiting", "done waiting", "applied 2.00"};
        QTest::newRow("without auto-apply stable weights wait for the button")
            << false << QStringList{"feed 1.50 x3", "feed 2.00 x3"} << QStringList{};
        // Six equal frames are reported once; 0.00 gives no event; coming back to 1.50 counts as a
        // new stable weight.
        QTest::newRow("auto-apply takes each new stable weight once")
            << true << QStringList{"feed 1.50 x6", "feed 2.00 x3", "feed 0.00 x3", "feed 1.50 x3"}
            << QStringList{"auto 1.50", "auto 2.00", "auto 1.50"};
        // After productOpened the same stable 1.50 is not reported again, and a single 1.90 frame
        // never settles.
        QTest::newRow("an opened product keeps its weight while the old one stays")
            << true << QStringList{"feed 1.50 x3", "opened", "feed 1.50 x3", "feed 1.90 x1", "feed 1.50 x3"}
            << QStringList{"auto 1.50"};
        QTest::newRow("an opened product takes a new stable weight")
            << true << QStringList{"feed 1.50 x3", "opened", "feed 2.20 x3"} << QStringList{"auto 1.50", "auto 2.20"};
        QTest::newRow("an opened product takes Weighing")
            << false << QStringList{"feed 1.50 x3", "opened", "press"} << QStringList{"applied 1.50"};
        // productOpened or itemStarted ends a pending wait, and a later stable weight gives no
        // event.
        QTest::newRow("a pending Weighing does not reach the next product")
            << false << QStringList{"feed 1.50 x1", "press", "opened", "feed 1.50 x3"}
            << QStringList{"waiting", "done waiting"};
        QTest::newRow("nor the next item")
            << false << QStringList{"feed 1.50 x1", "press", "new item", "feed 1.50 x3"}
            << QStringList{"waiting", "done waiting"};
    }

    void flow()
    {
        QFETCH(bool, autoApply);
        QFETCH(QStringList, steps);
        auto backend = std::make_shared<FakeSerialBackend>();
        backend->ports = {kPort};
        // A 1 ms poll keeps the tests fast.
        auto scale = std::make_shared<qm::ScaleService>(backend, qm::ScaleTiming{.poll = 1ms});
        scale->setStability({.readings = 3, .toleranceLb = 0.02});
        scale->open(kPort);
        // 300 ms is the limit the "expire" step waits out.
        WeighingFlow flow(scale, 300ms);
        flow.setAutoApply(autoApply);
        QStringList events;
        // weighed reports the button path as "applied" and auto-apply as "auto", with the net
        // rounded to two decimals.
        connect(&flow, &WeighingFlow::weighed, this, [&events](const WeightReading &r, bool automatic) {
            events << (automatic ? QStringLiteral("auto ") : QStringLiteral("applied ")) + QString::number(r.net, 'f', 2);
        });
        connect(&flow, &WeighingFlow::missed, this, [&events](WeighingFlow::Miss why) {
            events << (why == WeighingFlow::Miss::noScale ? QStringLiteral("no scale") : QStringLiteral("timed out"));
        });
        connect(&flow, &WeighingFlow::waitingChanged, this,
                [&] { events << (flow.isWaiting() ? QStringLiteral("waiting") : QStringLiteral("done waiting")); });

        for (const QString &step : std::as_const(steps)) {
            const QStringList words = step.split(QLatin1Char(' '));
            // Parses "feed 1.50 x3" or "feed kg 0.68 x3": the net follows "kg" when present, and
            // the count is the last word without its "x".
            if (words.first() == QLatin1String("feed")) {
                const bool kg = words.at(1) == QLatin1String("kg");
                const double net = words.at(kg ? 2 : 1).toDouble();
                const int count = words.last().mid(1).toInt();
                const QByteArray bytes = frames(net, count, kg);
                const qint64 before = scale->byteCount();
                backend->feed(kPort, bytes);
                // Waits until the service has read every fed byte, so the next step sees the flow
                // in its updated state.
                QTRY_COMPARE(scale->byteCount(), before + bytes.size());
                // While a request is pending, the flow must also be settling.
                if (flow.isWaiting()) QVERIFY(flow.isSettling());
            } else if (step == QLatin1String("press")) {
                flow.request();
            } else if (step == QLatin1String("opened")) {
                flow.productOpened();
            } else if (step == QLatin1String("new item")) {
                flow.itemStarted();
            } else if (step == QLatin1String("expire")) {
                // Waits up to 2 s, past the 300 ms limit, for the pending request to end.
                QTRY_VERIFY_WITH_TIMEOUT(!flow.isWaiting(), 2000);
            } else if (step == QLatin1String("close")) {
                scale->close();
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
        QTEST(events, "events");
    }

    // While frames move the panel shows settling; once stable it does not.
    void settlingFollowsTheReadings()
    {
        auto backend = std::make_shared<FakeSerialBackend>();
        backend->ports = {kPort};
        auto scale = std::make_shared<qm::ScaleService>(backend, qm::ScaleTiming{.poll = 1ms});
        scale->setStability({.readings = 3, .toleranceLb = 0.02});
        WeighingFlow flow(scale, 300ms);
        // Before the port is open there are no readings, so nothing is settling.
        QVERIFY(!flow.isSettling());
        scale->open(kPort);
        backend->feed(kPort, frames(1.5, 1));
        QTRY_VERIFY(flow.isSettling());
        backend->feed(kPort, frames(1.5, 2));
        // Two more equal frames complete the three-reading run.
        QTRY_VERIFY(!flow.isSettling());
        backend->feed(kPort, frames(2.5, 1));
        QTRY_VERIFY(flow.isSettling());
        scale->close();
        // Checked at once without QTRY, so close clears settling synchronously.
        QVERIFY(!flow.isSettling());
    }
};

QTEST_GUILESS_MAIN(TestWeighingFlow)
#include "tst_weighing_flow.moc"
