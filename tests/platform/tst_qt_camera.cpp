// The real camera backend (Qt Multimedia with GStreamer) on test webcams: the stream each quality
// level opens, photos and clips read back, and what a camera says when it is unplugged or its
// recording breaks.
#include "platform/qt_camera.h"

#include "support/file_size_limit.h"
#include "support/test_cameras.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(qm::CameraQuality)

using namespace qm;

namespace {

// Before the application object: GStreamer reads its plug-in path once.
const bool rigReady = (TestCameraRig::shared(), true);

// Lines of the camera log category, for the stream each camera chose.
QStringList &cameraLog()
{
    static QStringList lines;
    return lines;
}

QtMessageHandler &previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

void keepCameraLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (context.category && QByteArray(context.category) == "quillmar.camera") cameraLog() << text;
    if (previousHandler()) previousHandler()(type, context, text);
}

struct Probe {
    QString codec;
    QString container;
    QSize size;
    double seconds = 0;
};

// The first video stream of a file as ffprobe reads it.
std::optional<Probe> probeVideo(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                   QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,width,height:format=format_name,duration"),
                   QStringLiteral("-of"), QStringLiteral("json"), path});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0) return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    const QJsonObject stream = root.value(QStringLiteral("streams")).toArray().first().toObject();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    return Probe{stream.value(QStringLiteral("codec_name")).toString(), format.value(QStringLiteral("format_name")).toString(),
                 QSize(stream.value(QStringLiteral("width")).toInt(), stream.value(QStringLiteral("height")).toInt()),
                 format.value(QStringLiteral("duration")).toString().toDouble()};
}

} // namespace

class TstQtCamera : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> _home;
    std::unique_ptr<QtCameraBackend> _backend;

    // Waits until the backend lists `count` cameras called `name` (or `name #n`).
    bool waitListed(const QString &name, qsizetype count)
    {
        const auto listed = [&] {
            const QList<CameraEntry> cameras = waitTask(_backend->listCameras());
            return std::count_if(cameras.cbegin(), cameras.cend(), [&](const CameraEntry &c) {
                       return c.name == name || c.name.startsWith(name + QStringLiteral(" #"));
                   }) == count;
        };
        return QTest::qWaitFor(listed, 5000);
    }

    std::shared_ptr<CameraHandle> open(const QString &name, CameraQuality quality = CameraQuality::high)
    {
        std::shared_ptr<CameraHandle> handle = _backend->create(CameraEntry{name}, quality, false);
        waitTask(handle->initialize());
        return handle;
    }

    // Waits for the next live picture; false when none came.
    static bool nextFrame(CameraHandle &handle)
    {
        QSignalSpy frames(&handle, &CameraHandle::previewFrame);
        return frames.wait(5000);
    }

    static QString captureFolder()
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("captures"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(rigReady);
        _home = std::make_unique<TestHome>();
        previousHandler() = qInstallMessageHandler(keepCameraLines);
        // Plugged before the system starts watching: listed once, not twice.
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam")));
        _backend = std::make_unique<QtCameraBackend>();
        QTest::qWait(500);
        QCOMPARE(waitTask(_backend->listCameras()), QList<CameraEntry>{CameraEntry{QStringLiteral("Desk Cam")}});
        QVERIFY(TestCameraRig::shared().unplug(QStringLiteral("a")));
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 0));
    }

    void cleanup()
    {
        for (const QString &key : {QStringLiteral("a"), QStringLiteral("b")}) (void)TestCameraRig::shared().unplug(key);
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 0));
        QVERIFY(waitListed(QStringLiteral("Side Cam"), 0));
    }

    // Each level streams the format a person would pick, and says which.
    void levelPicksItsStream_data()
    {
        QTest::addColumn<QString>("formats");
        QTest::addColumn<CameraQuality>("quality");
        QTest::addColumn<QString>("chosen");
        const QString uvc = QString::fromLatin1(TestCameraRig::defaultFormats);
        QTest::newRow("webcam, high: 1080p MJPEG, not 5 fps raw") << uvc << CameraQuality::high << "1920x1080 Jpeg 30 fps";
        QTest::newRow("webcam, medium") << uvc << CameraQuality::medium << "1280x720 Jpeg 30 fps";
        QTest::newRow("webcam, low") << uvc << CameraQuality::low << "640x480 Jpeg 30 fps";
        QTest::newRow("raw only, high: smooth 640x480 over 5 fps 1080p")
            << "yuyv 1920x1080@5, yuyv 1280x720@10, yuyv 640x480@30" << CameraQuality::high << "640x480 YUYV 30 fps";
        QTest::newRow("4K camera, very high: capped at 1080p")
            << "mjpeg 3840x2160@30, mjpeg 1920x1080@30, yuyv 3840x2160@2" << CameraQuality::veryHigh
            << "1920x1080 Jpeg 30 fps";
        QTest::newRow("720p camera, high: the largest it has")
            << "yuyv 640x480@30, mjpeg 1280x720@30" << CameraQuality::high << "1280x720 Jpeg 30 fps";
        QTest::newRow("fast raw beside slow raw at one size")
            << "yuyv 1280x720@10, yuyv 1280x720@30" << CameraQuality::medium << "1280x720 YUYV 30 fps";
    }
    void levelPicksItsStream()
    {
        QFETCH(QString, formats);
        QFETCH(CameraQuality, quality);
        QFETCH(QString, chosen);
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam"), formats));
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 1));
        cameraLog().clear();
        const auto handle = open(QStringLiteral("Desk Cam"), quality);
        QVERIFY(nextFrame(*handle));
        QVERIFY2(cameraLog().contains(QStringLiteral("Desk Cam streams ") + chosen), qPrintable(cameraLog().join(u'\n')));
        const QStringList size = chosen.section(u' ', 0, 0).split(u'x');
        QCOMPARE(handle->previewSize(), QSize(size[0].toInt(), size[1].toInt()));
        waitTask(handle->dispose());
    }

    // Two cameras open at once; a photo and a clip from each, read back.
    void photoAndClipFromEachOfTwoCameras()
    {
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam")));
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("b"), QStringLiteral("Side Cam"), QStringLiteral("yuyv 640x480@30, mjpeg 1280x720@30")));
        QVERIFY(waitListed(QStringLiteral("Side Cam"), 1));
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 1));
        const auto desk = open(QStringLiteral("Desk Cam"));
        const auto side = open(QStringLiteral("Side Cam"));
        QVERIFY(nextFrame(*desk));
        QVERIFY(nextFrame(*side));

        const QList<std::pair<std::shared_ptr<CameraHandle>, QSize>> cameras = {{desk, QSize(1920, 1080)},
                                                                                  {side, QSize(1280, 720)}};
        for (const auto &[camera, size] : cameras) {
            const QString photo = waitTask(camera->takePicture());
            QVERIFY(photo.startsWith(captureFolder()));
            QImageReader reader(photo);
            QCOMPARE(reader.format(), QByteArray("jpeg"));
            QCOMPARE(reader.size(), size);
            // The camera's file is the caller's to remove once copied.
            QVERIFY(QFile::remove(photo));
        }
        // Both record at the same time.
        for (const auto &[camera, size] : cameras) waitTask(camera->startRecording());
        // A second and a half of pictures once both encoders write (a busy machine starts them late).
        const auto writing = [] {
            const QFileInfoList clips = QDir(captureFolder()).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files);
            return clips.size() == 2 && std::all_of(clips.cbegin(), clips.cend(), [](const QFileInfo &f) { return f.size() > 0; });
        };
        QVERIFY(QTest::qWaitFor(writing, 30000));
        QTest::qWait(1500);
        for (const auto &[camera, size] : cameras) {
            const QString clip = waitTask(camera->stopRecording(), 30000);
            QCOMPARE(QFileInfo(clip).suffix(), QStringLiteral("mp4"));
            const std::optional<Probe> probe = probeVideo(clip);
            QVERIFY2(probe, qPrintable(clip));
            QCOMPARE(probe->codec, QStringLiteral("h264"));
            QVERIFY(probe->container.contains(QStringLiteral("mp4")));
            QCOMPARE(probe->size, size);
            // At least what was recorded: the encoder may count from before the wait began.
            QVERIFY2(probe->seconds > 0.8, qPrintable(QString::number(probe->seconds)));
            QVERIFY(QFile::remove(clip));
        }
        waitTask(desk->dispose());
        waitTask(side->dispose());
    }

    // Pulled out while it streams, previews or records: the handle says so and every waiting
    // call fails at once.
    void unplugTellsAtOnce_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::newRow("previewing") << false;
        QTest::newRow("recording") << true;
    }
    void unplugTellsAtOnce()
    {
        QFETCH(bool, recording);
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam")));
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 1));
        const auto handle = open(QStringLiteral("Desk Cam"));
        QVERIFY(nextFrame(*handle));
        if (recording) waitTask(handle->startRecording());
        QSignalSpy failed(handle.get(), &CameraHandle::failed);
        QVERIFY(TestCameraRig::shared().unplug(QStringLiteral("a")));
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.first().at(0).toString(), QStringLiteral("camera_disconnected"));
        QVERIFY(!handle->isInitialized());
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(CameraError, waitTask(handle->takePicture()));
        if (recording) QVERIFY_THROWS_EXCEPTION(CameraError, waitTask(handle->stopRecording()));
        QVERIFY(clock.elapsed() < 1000);
        waitTask(handle->dispose());
        // Nothing of the lost clip or photo stays behind.
        QTRY_COMPARE(QDir(captureFolder()).entryList(QDir::Files), QStringList());
    }

    // A recording that breaks after it started (here: the file may grow no further, as on a
    // full disk) is told at once; the clip is not handed out.
    void recordingErrorAfterTheStart()
    {
        // A small camera: a busy machine encodes 1080p far slower.
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam"), QStringLiteral("mjpeg 640x480@30")));
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 1));
        const auto handle = open(QStringLiteral("Desk Cam"));
        QVERIFY(nextFrame(*handle));
        QSignalSpy failed(handle.get(), &CameraHandle::failed);
        {
            const FileSizeLimit full(24 * 1024);
            waitTask(handle->startRecording());
            QVERIFY(failed.wait(60000));
        }
        QCOMPARE(failed.first().at(0).toString(), QStringLiteral("recording_error"));
        QVERIFY_THROWS_EXCEPTION(CameraError, waitTask(handle->stopRecording()));
        waitTask(handle->dispose());
        QTRY_COMPARE(QDir(captureFolder()).entryList(QDir::Files), QStringList());
    }

    // A camera another program holds refuses to open; the error names it.
    void busyCameraRefusesToOpen()
    {
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam")));
        QVERIFY(TestCameraRig::shared().setBusy(QStringLiteral("a"), true));
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 1));
        const auto handle = _backend->create(CameraEntry{QStringLiteral("Desk Cam")}, CameraQuality::high, false);
        QVERIFY_THROWS_EXCEPTION(CameraError, waitTask(handle->initialize()));
        waitTask(handle->dispose());
    }

    // The list follows plugs, and a camera back under its name opens again.
    void listFollowsPlugs()
    {
        CameraWatch *watch = _backend->watch();
        QSignalSpy changed(watch, &CameraWatch::camerasChanged);
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam")));
        QVERIFY(changed.wait(5000));
        QCOMPARE(waitTask(_backend->listCameras()), QList<CameraEntry>{CameraEntry{QStringLiteral("Desk Cam")}});
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("b"), QStringLiteral("Desk Cam")));
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 2));
        QCOMPARE(waitTask(_backend->listCameras()),
                 (QList<CameraEntry>{CameraEntry{QStringLiteral("Desk Cam")}, CameraEntry{QStringLiteral("Desk Cam #2")}}));
        QVERIFY(TestCameraRig::shared().unplug(QStringLiteral("a")));
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 1));
        QCOMPARE(waitTask(_backend->listCameras()), QList<CameraEntry>{CameraEntry{QStringLiteral("Desk Cam")}});
        const auto handle = open(QStringLiteral("Desk Cam"));
        QVERIFY(nextFrame(*handle));
        waitTask(handle->dispose());
    }
};

QTEST_MAIN(TstQtCamera)
#include "tst_qt_camera.moc"
