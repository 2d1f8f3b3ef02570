/*
 * Runs ScaleService end to end against a socat pseudo-terminal pair: frames are written into one
 * end while the service polls the other. One case uses a fake serial backend instead, to time
 * reconnect tries. init gives each test a fresh temporary directory, socat pair and service, and
 * wires the service's logger, reading and changed signals into _log, _published and
 * _notifications. cleanup destroys the service before the pair. The cases cover frames cut across
 * reads, the publish threshold, kilogram conversion, prefixes and garbage, logging once per open,
 * back-off reconnects, user close, auto-connect and dispose.
 */
#include "core/api_error.h"
#include "services/scale_service.h"
#include "platform/serial_port.h"

#include "support/fake_serial.h"
#include "support/jk01_frames.h"
#include "support/socat_pair.h"
#include "support/wait_task.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using qm::ScaleService;
using qm::WeightReading;

namespace {

// One call of the service's logger: the text it was given and whether it was flagged as an error.
struct LogLine {
    QString text;
    bool error;
};

// Back-off shortened a hundredfold; the poll keeps its real 40 ms.
qm::ScaleTiming fastTiming()
{
    // With these steps a lost port is retried after 20, 50, 100, 200 and then 300 ms, which keeps
    // the reconnect cases short.
    return {.poll = 40ms, .backoff = {20ms, 50ms, 100ms, 200ms, 300ms}};
}

// Runs the event loop until the scale has read `bytes` bytes in all; false after two seconds.
bool waitForBytes(const ScaleService &scale, qint64 bytes)
{
    QDeadlineTimer deadline(2000);
    while (scale.byteCount() < bytes && !deadline.hasExpired()) {
        // WaitForMoreEvents with a 5 ms cap lets the service's poll timer fire without spinning,
        // and the deadline is checked on each pass.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    // Equality is required, not at-least, so reading more than was written also fails: a wait for
    // 9 bytes that sees 12 returns false.
    return scale.byteCount() == bytes;
}

} // namespace

class TestScaleService : public QObject {
    Q_OBJECT

private:
    // Directory the socat pair is started in; the next init replaces it.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SocatPair> _socat;
    std::unique_ptr<ScaleService> _scale;
    // These three are filled by the connections made in init and cleared there, so each test
    // starts from nothing.
    QList<LogLine> _log;
    QList<WeightReading> _published;
    int _notifications = 0;

    // Matches by prefix, so lines that carry a port name or a reason still count: "Scale opened"
    // matches every open.
    int logCount(const QString &prefix) const
    {
        int n = 0;
        for (const LogLine &line : _log) n += line.text.startsWith(prefix);
        return n;
    }
    // Also used to reopen a scale that is already open; the tests that do so expect the next frame
    // to publish and the per-open logging to start again.
    void openScale()
    {
        _scale->open(_socat->scalePath());
        QVERIFY(_scale->isOpen());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // socat creates the pseudo-terminal pair, and without it every init would fail, so the run
        // stops here with one clear message.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(), "socat is not installed");
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _socat = std::make_unique<SocatPair>(_dir->path());
        QVERIFY(_socat->start());
        // Real serial backend on the socat end, with the shortened back-off table.
        _scale = std::make_unique<ScaleService>(qm::systemSerialBackend(), fastTiming());
        _log.clear();
        _published.clear();
        _notifications = 0;
        // Set before any open so the "Scale opened" line is captured.
        _scale->logger = [this](const QString &text, bool error) { _log.append({text, error}); };
        connect(_scale.get(), &ScaleService::reading, this, [this](WeightReading r) { _published.append(r); });
        connect(_scale.get(), &ScaleService::changed, this, [this] { ++_notifications; });
    }

    void cleanup()
    {
        // The service goes first, so it closes its port while the socat end still exists.
        _scale.reset();
        _socat.reset();
    }

    void openLogsThePortAndBaudRate()
    {
        openScale();
        QCOMPARE(_scale->openPortName(), _socat->scalePath());
        QCOMPARE(_log.size(), 1);
        // The single log line names the socat end and the fixed 9600 baud, 8 data bits, no parity,
        // 1 stop bit setting.
        QCOMPARE(_log.front().text, QStringLiteral("Scale opened %1 @ 9600 8N1").arg(_socat->scalePath()));
        QVERIFY(!_log.front().error);
    }

    void frameSplitAcrossWritesIsJoined()
    {
        openScale();
        QVERIFY(_socat->write("+001.5"));
        // 120 ms is three 40 ms polls, so the half frame has certainly been read and is being held
        // without publishing.
        QTest::qWait(120);
        QVERIFY(_published.isEmpty());
        QVERIFY(_socat->write("0000.00lb\r\n"));
        QTRY_COMPARE(_published.size(), 1);
        QCOMPARE(_published.front(), (WeightReading{1.5, 0.0}));
        QCOMPARE(_scale->lastDelta(), 0.0);
        QCOMPARE(_scale->frameCount(), 1);
        // 6 bytes in the first write plus 11 in the second give 17; byteCount counts raw bytes
        // whether or not they formed a frame.
        QCOMPARE(_scale->byteCount(), qint64(17));
    }

    void twoFramesInOneChunkBothPublish()
    {
        openScale();
        // Both frames come in one read. The second differs by 0.02 lb, about 9 g, so it clears the
        // 5 g threshold and publishes too.
        QVERIFY(_socat->write("+001.50000.00lb\r\n+001.52000.00lb\r\n"));
        QTRY_COMPARE(_published.size(), 2);
        QCOMPARE(_published.at(1).net, 1.52);
        QVERIFY(qAbs(_scale->lastDelta() - 0.02) < 1e-12);
    }

    void thresholdDecidesWhatIsPublished()
    {
        openScale();
        QVERIFY(_socat->write("+001.50000.00lb\r\n"));
        QTRY_COMPARE(_published.size(), 1);
        const int notified = _notifications;
        // 0.01 lb is below 5 g (0.0110 lb): read, counted, not published.
        QVERIFY(_socat->write("+001.51000.00lb\r\n"));
        // The frame is counted and stored as lastReading, and changed fires, but lastDelta stays 0
        // because nothing new was published.
        QTRY_COMPARE(_scale->frameCount(), 2);
        QCOMPARE(_published.size(), 1);
        QCOMPARE(_scale->lastReading()->net, 1.51);
        QCOMPARE(_scale->lastDelta(), 0.0);
        QVERIFY(_notifications > notified);
        // Measured from the last published net, not the last read one.
        QVERIFY(_socat->write("+001.52000.00lb\r\n"));
        QTRY_COMPARE(_published.size(), 2);
        QVERIFY(qAbs(_scale->lastDelta() - 0.02) < 1e-12);

        // 1000 g is about 2.2 lb, so the step from 1.52 to 3.00 lb (1.48 lb, about 671 g) is read
        // and counted but not published.
        _scale->setThresholdGrams(1000);
        QVERIFY(_socat->write("+003.00000.00lb\r\n"));
        QTRY_COMPARE(_scale->frameCount(), 4);
        QCOMPARE(_published.size(), 2);
    }

    void firstFrameAfterReopenIsAlwaysPublished()
    {
        openScale();
        QVERIFY(_socat->write("+001.50000.00lb\r\n"));
        QTRY_COMPARE(_published.size(), 1);
        // Reopening resets the comparison base, so the same 1.5 lb frame publishes again with a
        // delta of 0.
        openScale();
        QVERIFY(_socat->write("+001.50000.00lb\r\n"));
        QTRY_COMPARE(_published.size(), 2);
        QCOMPARE(_scale->lastDelta(), 0.0);
    }

    void sixteenBitTextIsReduced()
    {
        openScale();
        // The frame is sent as sixteen-bit text. byteCount reports the bytes written, not the
        // length of the reduced text.
        const QByteArray wide = utf16Text("+002.25000.10lb\r\n");
        QVERIFY(_socat->write(wide));
        QTRY_COMPARE(_published.size(), 1);
        QCOMPARE(_published.front(), (WeightReading{2.25, 0.1}));
        QCOMPARE(_scale->byteCount(), qint64(wide.size()));
    }

    // Each layout written as a scale does, in two writes cut at every position, each write read
    // by its own poll: one reading per frame, with its net and tare in pounds and its unit.
    void everyLayoutCutAnywhereGivesOneReading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<double>("net");
        QTest::addColumn<double>("tare");
        QTest::addColumn<int>("unit");
        for (const Jk01Layout &layout : jk01Layouts()) {
            // The unit is passed as an int, so QFETCH needs no registered enum type; each row is
            // named after its layout.
            QTest::newRow(qPrintable(layout.name)) << layout.bytes << layout.net << layout.tare << int(layout.unit);
        }
    }

    void everyLayoutCutAnywhereGivesOneReading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(double, net);
        QFETCH(double, tare);
        QFETCH(int, unit);
        // A short poll keeps the many cuts quick; each write still waits for its own read.
        ScaleService scale(qm::systemSerialBackend(), {.poll = 5ms, .backoff = fastTiming().backoff});
        // A threshold of 0 makes every frame publish, even a repeat of the same weight, so there
        // is exactly one reading per cut.
        scale.setThresholdGrams(0);
        QList<WeightReading> readings;
        connect(&scale, &ScaleService::reading, this, [&readings](WeightReading r) { readings.append(r); });
        scale.open(_socat->scalePath());
        // Layout values are in the scale's own unit. A kilogram layout is scaled to pounds by 1000
        // / kGramsPerPound, a pound layout by 1.
        const double pounds = qm::Jk01Unit(unit) == qm::Jk01Unit::kilogram ? 1000 / ScaleService::kGramsPerPound : 1.0;
        qint64 written = 0;
        // For an n-byte frame the cuts run from 1 to n−1, which leaves both pieces non-empty each
        // time and gives n−1 frames in all.
        for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
            for (const QByteArray &piece : {bytes.left(cut), bytes.mid(cut)}) {
                QVERIFY(_socat->write(piece));
                written += piece.size();
                // Waiting for each piece's bytes makes sure it was read by its own poll before the
                // next write, so every cut really is split across reads.
                QVERIFY2(waitForBytes(scale, written), qPrintable(QStringLiteral("cut at %1").arg(cut)));
            }
            QVERIFY2(readings.size() == cut, qPrintable(QStringLiteral("cut at %1: %2 readings").arg(cut).arg(readings.size())));
            const WeightReading &r = readings.last();
            QVERIFY2(qAbs(r.net - net * pounds) < 1e-9 && qAbs(r.tare - tare * pounds) < 1e-9 && int(r.unit) == unit,
                     qPrintable(QStringLiteral("cut at %1: %2 / %3 unit %4").arg(cut).arg(r.net).arg(r.tare).arg(int(r.unit))));
        }
        // A 17-byte layout, for example, gives 16 cuts and therefore 16 frames.
        QCOMPARE(scale.frameCount(), int(bytes.size() - 1));
    }

    void kilogramsArePublishedInPoundsWithTheirUnit()
    {
        openScale();
        QVERIFY(_socat->write("+0000.68000.000kg\r\n"));
        QTRY_COMPARE(_published.size(), 1);
        const WeightReading r = _published.front();
        // 0.68 kg × 1000 / kGramsPerPound ≈ 1.4991 lb is published, while scaleNet gives back the
        // scale's own 0.68.
        QVERIFY(qAbs(r.net - 1.4991) < 1e-4);
        QCOMPARE(r.unit, qm::Jk01Unit::kilogram);
        QCOMPARE(r.unitName(), QStringLiteral("kg"));
        QVERIFY(qAbs(r.scaleNet() - 0.68) < 1e-12);
    }

    void prefixesAndShortLines()
    {
        openScale();
        // The "ST," prefix is skipped before the weight. The short "+1.5" line is neither counted
        // as a frame nor logged as unrecognized.
        QVERIFY(_socat->write("ST,+001.50000.00lb\r\n+1.5\r\n"));
        QTRY_COMPARE(_published.size(), 1);
        QCOMPARE(_published.front().net, 1.5);
        // Gives the short line time to be read, so that a frame counted by mistake would show.
        QTest::qWait(100);
        QCOMPARE(_scale->frameCount(), 1);
        QCOMPARE(logCount(QStringLiteral("Unrecognized")), 0);
    }

    void garbageWithoutLineFeedsIsLoggedOncePerOpen()
    {
        openScale();
        // No line feed ends these frames; the weight is found at the end of the garbage. The
        // second run of garbage, in the same open, adds no log line.
        QVERIFY(_socat->write("garbage-garbage-garbage+001.50000.00lb"));
        QTRY_COMPARE(_published.size(), 1);
        QCOMPARE(_published.front().net, 1.5);
        QVERIFY(_socat->write("more garbage, more garbage+002.00000.00lb"));
        QTRY_COMPARE(_published.size(), 2);
        QCOMPARE(logCount(QStringLiteral("Unrecognized scale frame")), 1);
        QVERIFY(_log.last().error);
        // A reopen re-arms the once-per-open message.
        openScale();
        QVERIFY(_socat->write("garbage-garbage-garbage+001.50000.00lb"));
        QTRY_COMPARE(_published.size(), 3);
        QCOMPARE(logCount(QStringLiteral("Unrecognized scale frame")), 2);
    }

    void lostPortIsReopenedOnTheBackoffTable()
    {
        openScale();
        // Stopping socat takes the port away from the open service. The next failed read closes it
        // and logs once.
        _socat->stop();
        QTRY_VERIFY(!_scale->isOpen());
        QTRY_COMPARE(logCount(QStringLiteral("Scale read failed")), 1);
        QVERIFY(_scale->lastError());
        // Nothing to open while socat is gone: the service keeps trying and logs no more.
        QTest::qWait(400);
        QCOMPARE(logCount(QStringLiteral("Scale read failed")), 1);
        QVERIFY(!_scale->isOpen());

        QVERIFY(_socat->start());
        // Three seconds leaves ample room beyond the last 300 ms step.
        QTRY_VERIFY_WITH_TIMEOUT(_scale->isOpen(), 3000);
        QCOMPARE(logCount(QStringLiteral("Scale opened")), 2);
        QVERIFY(_socat->write("+004.00000.00lb\r\n"));
        QTRY_COMPARE(_published.size(), 1);
    }

    // Reconnect tries follow the table: one step per try while the port is not listed, two
    // while it is listed but refuses to open (the failed open schedules too).
    void reconnectTriesFollowTheBackoffTable_data()
    {
        QTest::addColumn<bool>("listedButRefusing");
        QTest::addColumn<QList<int>>("expectedGaps");
        // The table below is 60, 120, 180, 240, 300 ms.
        QTest::newRow("not listed") << false << QList<int>{60, 120, 180, 240, 300};
        // Here each try uses two table steps, and the table stays at its last entry: 60, then 180,
        // then 300, then 300 again.
        QTest::newRow("listed, refusing") << true << QList<int>{60, 180, 300, 300};
    }

    void reconnectTriesFollowTheBackoffTable()
    {
        QFETCH(bool, listedButRefusing);
        QFETCH(QList<int>, expectedGaps);
        // Records the time of every availability check, measured from just before the unplug.
        class TimedBackend : public FakeSerialBackend {
        public:
            QElapsedTimer clock;
            QList<qint64> tries;
            bool isAvailable(const QString &name) override
            {
                tries << clock.elapsed();
                return FakeSerialBackend::isAvailable(name);
            }
        };
        // fake0 is listed at the start so that the open succeeds.
        auto backend = std::make_shared<TimedBackend>();
        backend->ports = {QStringLiteral("fake0")};
        ScaleService scale(backend, {.poll = 40ms, .backoff = {60ms, 120ms, 180ms, 240ms, 300ms}});
        scale.open(QStringLiteral("fake0"));
        backend->clock.start();
        backend->unplug(QStringLiteral("fake0"));
        // openFailures keeps the port listed but makes its open fail with "busy"; clearing ports
        // hides it instead.
        if (listedButRefusing) backend->openFailures.insert(QStringLiteral("fake0"), QStringLiteral("busy"));
        else backend->ports.clear();
        qint64 lost = -1;
        connect(&scale, &ScaleService::changed, this, [&] {
            // Only the first closed state after the unplug is recorded; it is where the first gap
            // starts.
            if (lost < 0 && !scale.isOpen()) lost = backend->clock.elapsed();
        });
        QTRY_VERIFY(lost >= 0);
        // Waits for more tries than there are gaps, so every gap that is checked has been
        // measured.
        QTRY_VERIFY_WITH_TIMEOUT(backend->tries.size() > expectedGaps.size(), 5000);
        qint64 previous = lost;
        for (qsizetype i = 0; i < expectedGaps.size(); ++i) {
            const qint64 gap = backend->tries.at(i) - previous;
            // Coarse timers may fire up to 5 % early.
            QVERIFY2(gap >= expectedGaps.at(i) * 0.94, qPrintable(QStringLiteral("try %1 after %2 ms").arg(i).arg(gap)));
            previous = backend->tries.at(i);
        }
        // Back again: the next try opens it and the table starts over.
        backend->ports = {QStringLiteral("fake0")};
        backend->openFailures.clear();
        QTRY_VERIFY_WITH_TIMEOUT(scale.isOpen(), 2000);
    }

    void userCloseBlocksReconnects()
    {
        openScale();
        // A close by the user keeps the port name as preferred but schedules no reconnect, and the
        // port stays shut.
        _scale->close(true, false);
        QVERIFY(!_scale->isOpen());
        QCOMPARE(_scale->preferredPort(), _socat->scalePath());
        QVERIFY(_scale->isUserClosed());
        QVERIFY(!_scale->isReconnectPending());
        QTest::qWait(200);
        QVERIFY(!_scale->isOpen());

        // A plain close clears the preferred port as well.
        _scale->close();
        QVERIFY(!_scale->preferredPort());
    }

    void autoConnectOfTheOpenPortKeepsIt()
    {
        // Auto-connecting to the port that is already open returns true without opening it again,
        // so only one "Scale opened" line is logged.
        QVERIFY(waitTask(_scale->tryAutoConnect(_socat->scalePath())));
        QVERIFY(waitTask(_scale->tryAutoConnect(_socat->scalePath())));
        QCOMPARE(logCount(QStringLiteral("Scale opened")), 1);
        // An empty name is refused.
        QVERIFY(!waitTask(_scale->tryAutoConnect(QString())));
        // A name nothing answers to: no reconnect is scheduled.
        _scale->close();
        QVERIFY(!waitTask(_scale->tryAutoConnect(_dir->filePath(QStringLiteral("nothing")))));
        QVERIFY(!_scale->isReconnectPending());
    }

    void failedOpenNamesThePortAndRetries()
    {
        const QString missing = _dir->filePath(QStringLiteral("missing"));
        try {
            _scale->open(missing);
            QFAIL("opening a missing port succeeded");
        } catch (const qm::StateFailure &failure) {
            // The message is open_port_failed, the port path and a reason, joined by colons; it is
            // also kept as lastError.
            QVERIFY2(failure.message().startsWith(QStringLiteral("open_port_failed:") + missing + QLatin1Char(':')),
                     qPrintable(failure.message()));
            QCOMPARE(_scale->lastError(), failure.message());
        }
        // Unlike a failed auto-connect, an explicit open that fails schedules a reconnect.
        QVERIFY(_scale->isReconnectPending());
        QVERIFY(!_scale->isOpen());
    }

    void disposeEndsTheStream()
    {
        openScale();
        QSignalSpy closed(_scale.get(), &ScaleService::readingsClosed);
        // dispose emits readingsClosed once and stops reading, so later frames do not publish; a
        // second dispose emits nothing.
        _scale->dispose();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!_scale->isOpen());
        QVERIFY(_socat->write("+001.50000.00lb\r\n"));
        QTest::qWait(120);
        QVERIFY(_published.isEmpty());
        _scale->dispose();
        QCOMPARE(closed.size(), 1);
    }
};

// Runs with a QCoreApplication only; no GUI is needed.
QTEST_GUILESS_MAIN(TestScaleService)
#include "tst_scale_service.moc"
