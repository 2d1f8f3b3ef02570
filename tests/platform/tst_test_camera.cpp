#include "support/test_cameras.h"

#include <QCamera>
#include <QElapsedTimer>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaRecorder>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace {

QList<QCameraDevice> camerasNamed(const QString &name)
{
    QList<QCameraDevice> found;
    for (const QCameraDevice &device : QMediaDevices::videoInputs()) {
        if (device.description() == name) found << device;
    }
    return found;
}

// In the plug-in's own notation, so that a row's expectation reads like the camera's file.
QString describe(const QCameraFormat &format)
{
    const QString pixel = format.pixelFormat() == QVideoFrameFormat::Format_Jpeg ? QStringLiteral("mjpeg")
                          : format.pixelFormat() == QVideoFrameFormat::Format_YUYV ? QStringLiteral("yuyv")
                                                                                    : QStringLiteral("other");
    return QStringLiteral("%1 %2x%3@%4")
        .arg(pixel)
        .arg(format.resolution().width())
        .arg(format.resolution().height())
        .arg(qRound(format.maxFrameRate()));
}

std::optional<QCameraFormat> formatOf(const QCameraDevice &device, const QString &description)
{
    for (const QCameraFormat &format : device.videoFormats()) {
        if (describe(format) == description) return format;
    }
    return std::nullopt;
}

// A camera opened with a capture session, a recorder (where Qt 6.4 reports the pipeline's errors) and
// a video sink for the preview; it notes what each frame brings. The sink goes in before the camera:
// Qt 6.4 streams from the moment a camera joins a session, and a sink added to a streaming pipeline
// may stay paused (no frames at all) and gets no latency (late frames dropped).
struct OpenCamera {
    explicit OpenCamera(const QCameraDevice &device, const std::optional<QCameraFormat> &format = std::nullopt)
        : camera(device)
    {
        if (format) camera.setCameraFormat(*format);
        session.setVideoSink(&sink);
        session.setRecorder(&recorder);
        session.setCamera(&camera);
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [this](const QVideoFrame &frame) {
            // Qt 6.4 hands the first frame over twice (as preroll, then to show).
            if (!frame.isValid() || (!startTimes.isEmpty() && frame.startTime() == startTimes.constLast())) return;
            if (arrivals.isEmpty()) {
                clock.start();
                first = frame.toImage();
            }
            arrivals << clock.elapsed();
            startTimes << frame.startTime();
            sizes << frame.size();
            latest = frame;
        });
        camera.start();
    }

    // Runs the event loop (not QTRY's sleeps, which hold frames back) until `count` frames came.
    bool waitForFrames(qsizetype count, int timeoutMs = 10000)
    {
        QEventLoop loop;
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &loop, [&] {
            if (arrivals.size() >= count) loop.quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (arrivals.size() < count) loop.exec();
        return arrivals.size() >= count;
    }

    QCamera camera;
    QMediaCaptureSession session;
    QMediaRecorder recorder;
    QVideoSink sink;

    QElapsedTimer clock;
    QList<qint64> arrivals; // ms after the first frame
    QList<qint64> startTimes; // the stream's time stamps, µs
    QList<QSize> sizes;
    QImage first;
    QVideoFrame latest;
};

} // namespace

class TestTestCamera : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestCameraRig> _rig;

private Q_SLOTS:
    void initTestCase()
    {
        // Before anything asks Qt Multimedia for cameras: GStreamer reads its plug-in path once.
        _rig = std::make_unique<TestCameraRig>();
        QVERIFY(_rig->plug(QStringLiteral("early"), QStringLiteral("Present at start")));
        // Qt starts watching here, whichever test runs first.
        QVERIFY(!QMediaDevices::videoInputs().isEmpty());
    }

    // Qt 6.4 takes a camera that is there when it starts watching from its first listing and again from
    // the monitor's announcement of it; an unplug removes one of the two, and the other stays listed and
    // fails to open. The real V4L2 provider announces its cameras the same way.
    void aCameraPresentAtStartIsListedTwice()
    {
        const QString name = QStringLiteral("Present at start");
        const bool repeats = QT_VERSION < QT_VERSION_CHECK(6, 5, 0);
        QVERIFY(TestCameraRig::waitForCameras(name, repeats ? 2 : 1));

        QVERIFY(_rig->unplug(QStringLiteral("early")));
        QVERIFY(TestCameraRig::waitForCameras(name, repeats ? 1 : 0));
        if (!repeats) return;

        OpenCamera left(camerasNamed(name).constFirst());
        QSignalSpy errors(&left.recorder, &QMediaRecorder::errorOccurred);
        QVERIFY(errors.wait(5000));
        QCOMPARE(errors.constFirst().at(0).value<QMediaRecorder::Error>(), QMediaRecorder::ResourceError);
        QCOMPARE(errors.constFirst().at(1).toString(), QStringLiteral("Cannot identify device 'early'."));
    }

    void listsTheFormatsOfAPluggedCamera_data()
    {
        QTest::addColumn<QString>("formats");
        QTest::addColumn<QStringList>("listed");

        QTest::newRow("webcam default") << QString() << QString::fromLatin1(TestCameraRig::defaultFormats).split(QStringLiteral(", "));
        QTest::newRow("mjpeg only") << QStringLiteral("mjpeg 1280x720@30, mjpeg 640x480@15")
                                    << QStringList{"mjpeg 1280x720@30", "mjpeg 640x480@15"};
        QTest::newRow("one size, two pixel formats") << QStringLiteral("yuyv 1280x720@10, mjpeg 1280x720@30")
                                                     << QStringList{"yuyv 1280x720@10", "mjpeg 1280x720@30"};
        QTest::newRow("raw only") << QStringLiteral("yuyv 800x600@20") << QStringList{"yuyv 800x600@20"};
    }

    void listsTheFormatsOfAPluggedCamera()
    {
        QFETCH(QString, formats);
        QFETCH(QStringList, listed);
        const QString key = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString name = QStringLiteral("Formats %1").arg(key);

        QVERIFY(_rig->plug(key, name, formats));
        QVERIFY(TestCameraRig::waitForCameras(name, 1));
        QStringList seen;
        for (const QCameraFormat &format : camerasNamed(name).constFirst().videoFormats()) seen << describe(format);
        QCOMPARE(seen, listed);

        QVERIFY(_rig->unplug(key));
        QVERIFY(TestCameraRig::waitForCameras(name, 0));
    }

    // Two cameras may share a name; Qt tells them apart by ids it counts up, so a camera plugged back
    // is a new device.
    void plugAndUnplugChangeTheList()
    {
        const QString name = QStringLiteral("Twin");
        QMediaDevices devices;
        QSignalSpy changed(&devices, &QMediaDevices::videoInputsChanged);

        QVERIFY(_rig->plug(QStringLiteral("left"), name));
        QVERIFY(_rig->plug(QStringLiteral("right"), name));
        QVERIFY(TestCameraRig::waitForCameras(name, 2));
        QVERIFY(!changed.isEmpty());
        const QList<QCameraDevice> both = camerasNamed(name);

        changed.clear();
        QVERIFY(_rig->unplug(QStringLiteral("left")));
        QVERIFY(TestCameraRig::waitForCameras(name, 1));
        QVERIFY(!changed.isEmpty());
        QVERIFY(both.contains(camerasNamed(name).constFirst()));

        QVERIFY(_rig->plug(QStringLiteral("left"), name));
        QVERIFY(TestCameraRig::waitForCameras(name, 2));
        const QList<QCameraDevice> again = camerasNamed(name);
        QCOMPARE(std::count_if(again.cbegin(), again.cend(), [&](const QCameraDevice &d) { return !both.contains(d); }), 1);

        QVERIFY(_rig->unplug(QStringLiteral("left")));
        QVERIFY(_rig->unplug(QStringLiteral("right")));
        QVERIFY(TestCameraRig::waitForCameras(name, 0));
    }

    void streamsTheChosenFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("frames");

        QTest::newRow("mjpeg 1080p") << QStringLiteral("mjpeg 1920x1080@30") << 15;
        QTest::newRow("mjpeg 720p") << QStringLiteral("mjpeg 1280x720@30") << 15;
        QTest::newRow("yuyv 480p") << QStringLiteral("yuyv 640x480@30") << 15;
        // Same size as an MJPEG mode at 30 fps: the raw mode's own rate must win.
        QTest::newRow("yuyv 1080p") << QStringLiteral("yuyv 1920x1080@5") << 6;
    }

    void streamsTheChosenFormat()
    {
        QFETCH(QString, format);
        QFETCH(int, frames);
        const QString name = QStringLiteral("Streaming");
        QVERIFY(_rig->plug(QStringLiteral("streaming"), name));
        QVERIFY(TestCameraRig::waitForCameras(name, 1));
        const QCameraDevice device = camerasNamed(name).constFirst();
        const std::optional<QCameraFormat> chosen = formatOf(device, format);
        QVERIFY(chosen);

        {
            OpenCamera open(device, chosen);
            QVERIFY(open.waitForFrames(frames, 15000));

            for (const QSize &size : std::as_const(open.sizes)) QCOMPARE(size, chosen->resolution());
            // Time stamps a whole number of frame periods apart (the sink may drop a late frame), the
            // closest one period: the stream runs at the chosen mode's rate.
            const qint64 period = qRound64(1e6 / chosen->maxFrameRate());
            qint64 closest = std::numeric_limits<qint64>::max();
            for (qsizetype i = 1; i < open.startTimes.size(); ++i) {
                const qint64 step = open.startTimes.at(i) - open.startTimes.at(i - 1);
                const qint64 periods = qMax<qint64>(1, qRound64(double(step) / period));
                QVERIFY2(qAbs(step - periods * period) <= period / 10, qPrintable(QString::number(step)));
                closest = qMin(closest, step);
            }
            QVERIFY2(qAbs(closest - period) <= period / 10, qPrintable(QString::number(closest)));
            // The frames come in real time, not as fast as they can be made.
            const qint64 spanMs = open.arrivals.at(frames - 1) - open.arrivals.constFirst();
            QVERIFY2(spanMs >= (frames - 1) * period / 1000 * 8 / 10, qPrintable(QString::number(spanMs)));
            // The picture moves.
            QVERIFY(!open.first.isNull());
            QVERIFY(open.latest.toImage() != open.first);
        }
        QVERIFY(_rig->unplug(QStringLiteral("streaming")));
        QVERIFY(TestCameraRig::waitForCameras(name, 0));
    }

    // As a V4L2 camera pulled out while it streams: its next read fails, Qt 6.4 hands the pipeline's
    // error to the session's recorder (the camera itself stays active without an error), and the
    // device leaves the list.
    void unplugWhileStreaming()
    {
        const QString name = QStringLiteral("Pulled out");
        QVERIFY(_rig->plug(QStringLiteral("pulled"), name));
        QVERIFY(TestCameraRig::waitForCameras(name, 1));
        const QCameraDevice device = camerasNamed(name).constFirst();
        OpenCamera open(device, formatOf(device, QStringLiteral("mjpeg 640x480@30")));
        QVERIFY(open.waitForFrames(3));
        QSignalSpy recorderErrors(&open.recorder, &QMediaRecorder::errorOccurred);
        QSignalSpy cameraErrors(&open.camera, &QCamera::errorOccurred);

        QVERIFY(_rig->unplug(QStringLiteral("pulled")));
        QVERIFY(recorderErrors.wait(5000));
        QCOMPARE(recorderErrors.constFirst().at(0).value<QMediaRecorder::Error>(), QMediaRecorder::ResourceError);
        QCOMPARE(recorderErrors.constFirst().at(1).toString(), QStringLiteral("Could not read from resource."));
        QVERIFY(TestCameraRig::waitForCameras(name, 0));
        QVERIFY(cameraErrors.isEmpty());
        QCOMPARE(open.camera.error(), QCamera::NoError);
        QVERIFY(open.camera.isActive());
    }

    // Like a camera another program holds: listed, but its stream is refused when the format is
    // set; once let go, the same device streams at its next opening.
    void aBusyCameraRefusesToStreamUntilLetGo()
    {
        const QString name = QStringLiteral("Held elsewhere");
        QVERIFY(_rig->plug(QStringLiteral("held"), name));
        QVERIFY(_rig->setBusy(QStringLiteral("held"), true));
        QVERIFY(TestCameraRig::waitForCameras(name, 1));
        const QCameraDevice device = camerasNamed(name).constFirst();

        {
            OpenCamera open(device);
            QSignalSpy errors(&open.recorder, &QMediaRecorder::errorOccurred);
            QVERIFY(errors.wait(5000));
            QCOMPARE(errors.constFirst().at(0).value<QMediaRecorder::Error>(), QMediaRecorder::ResourceError);
            QCOMPARE(errors.constFirst().at(1).toString(), QStringLiteral("Device 'held' is busy"));
            QVERIFY(open.arrivals.isEmpty());
        }

        QVERIFY(_rig->setBusy(QStringLiteral("held"), false));
        {
            OpenCamera again(device);
            QVERIFY(again.waitForFrames(1));
        }
        QVERIFY(_rig->unplug(QStringLiteral("held")));
        QVERIFY(TestCameraRig::waitForCameras(name, 0));
    }
};

QTEST_MAIN(TestTestCamera)
#include "tst_test_camera.moc"
