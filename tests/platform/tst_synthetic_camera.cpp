/*
 * Exercises SyntheticCameraBackend, configured directly or from environment variables, through
 * listing, preview, picture taking, recording and injected open and record failures. It then
 * checks that the Qt-based backend refuses unknown names, and that CameraHub can acquire and
 * release a camera from a backend set on it. Each test builds a fresh backend with backend(), and
 * every backend writes into one temporary directory owned by the test object. Asynchronous calls
 * are driven to completion with waitTask, and the recording length is measured with ffprobe on the
 * written clip.
 */
#include "core/camera_hub.h"
#include "core/camera_label.h"
#include "platform/qt_camera.h"
#include "platform/synthetic_camera.h"

#include "support/wait_task.h"

#include <QImageReader>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using qm::CameraError;
using qm::SyntheticCameraBackend;

namespace {

double clipSeconds(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("format=duration"), QStringLiteral("-of"),
                                            QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    probe.waitForFinished(20000);
    return probe.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

class TestSyntheticCamera : public QObject {
    Q_OBJECT

private:
    // Shared by every backend built by this object; its contents are removed when the test object
    // goes away.
    QTemporaryDir _dir;

    std::shared_ptr<SyntheticCameraBackend> backend()
    {
        // Two listed cameras, an open failure for a name that is not listed, and a record failure
        // for the second listed name, so each test picks its failure path by the name it passes to
        // create.
        SyntheticCameraBackend::Config config;
        config.names = {QStringLiteral("Bench AX-200"), QStringLiteral("USB Camera")};
        config.openFailures.insert(QStringLiteral("Broken cam"), QStringLiteral("device busy"));
        config.recordFailures.insert(QStringLiteral("USB Camera"), QStringLiteral("MF_E_INVALIDMEDIATYPE"));
        config.outputDir = _dir.path();
        config.settle = std::chrono::milliseconds(5);
        return std::make_shared<SyntheticCameraBackend>(config);
    }

private Q_SLOTS:
    void listsTheConfiguredCameras()
    {
        const auto cameras = waitTask(backend()->listCameras());
        // Only names are configured, and the listing keeps the order of config.names.
        QCOMPARE(cameras.size(), 2);
        QCOMPARE(cameras.at(0).name, QStringLiteral("Bench AX-200"));
    }

    void environmentChoosesAndConfigures()
    {
        // Names are separated by ';' and each failure is name=reason; expecting "gone" from "Bench
        // AX-1 = gone" shows that spaces around '=' are trimmed.
        qputenv("QUILLMAR_CAMERA_NAMES", "Desk;Bench AX-1");
        qputenv("QUILLMAR_CAMERA_FAIL_OPEN", "Desk=busy;Bench AX-1 = gone");
        const auto config = SyntheticCameraBackend::configFromEnvironment();
        QCOMPARE(config.names, (QStringList{"Desk", "Bench AX-1"}));
        QCOMPARE(config.openFailures.value(QStringLiteral("Bench AX-1")), QStringLiteral("gone"));
        // Cleared before the backend selector runs, so the selections below depend only on
        // QUILLMAR_CAMERA.
        qunsetenv("QUILLMAR_CAMERA_NAMES");
        qunsetenv("QUILLMAR_CAMERA_FAIL_OPEN");
        // Set to synthetic, the selector yields a SyntheticCameraBackend; once unset, it yields
        // some other backend.
        qputenv("QUILLMAR_CAMERA", "synthetic");
        QVERIFY(std::dynamic_pointer_cast<SyntheticCameraBackend>(qm::cameraBackendFromEnvironment()));
        qunsetenv("QUILLMAR_CAMERA");
        QVERIFY(!std::dynamic_pointer_cast<SyntheticCameraBackend>(qm::cameraBackendFromEnvironment()));
    }

    void previewPicturesAndFailures()
    {
        const auto cams = backend();
        auto handle = cams->create({QStringLiteral("Bench AX-200")}, qm::CameraQuality::high, false);
        QSignalSpy frames(handle.get(), &qm::CameraHandle::previewFrame);
        waitTask(handle->initialize());
        // QTRY_VERIFY spins the event loop while it polls, so preview frames keep arriving;
        // requiring two shows the stream goes on after its first frame.
        QTRY_VERIFY(frames.size() >= 2);
        QCOMPARE(handle->previewSize(), QSize(640, 360));

        const QString picture = waitTask(handle->takePicture());
        QImageReader reader(picture);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        // The picture is 1920x1080 while the preview is 640x360, so the picture is not taken at
        // the preview size.
        QCOMPARE(reader.size(), QSize(1920, 1080));
        waitTask(handle->dispose());

        // "Broken cam" is not in config.names, yet create succeeds; its configured open failure
        // surfaces only from initialize.
        auto broken = cams->create({QStringLiteral("Broken cam")}, qm::CameraQuality::high, false);
        QVERIFY_THROWS_EXCEPTION(CameraError, waitTask(broken->initialize()));
    }

    void recordingsAreRealClipsOfTheirLength()
    {
        // Recording writes a real clip, which needs ffmpeg on the path; without it the test fails
        // instead of skipping.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty(), "ffmpeg is not installed");
        auto handle = backend()->create({QStringLiteral("Bench AX-200")}, qm::CameraQuality::high, true);
        waitTask(handle->initialize());
        waitTask(handle->startRecording());
        QVERIFY(handle->isRecording());
        // About 1.2 s of recording; the accepted 1.0 to 2.5 s range leaves room for start and stop
        // latency.
        QTest::qWait(1200);
        const QString clip = waitTask(handle->stopRecording(), 60000);
        QVERIFY(!handle->isRecording());
        const double seconds = clipSeconds(clip);
        QVERIFY2(seconds > 1.0 && seconds < 2.5, qPrintable(QString::number(seconds)));
        waitTask(handle->dispose());
    }

    void unsupportedMediaTypeFailsTheRecordingStart()
    {
        // The record failure is configured for this name, so initialize succeeds and only
        // startRecording throws.
        auto handle = backend()->create({QStringLiteral("USB Camera")}, qm::CameraQuality::high, true);
        waitTask(handle->initialize());
        try {
            waitTask(handle->startRecording());
            QFAIL("recording started");
        } catch (const CameraError &error) {
            // The thrown message must be one that isCameraRecordMediaTypeError classifies as a
            // media-type error.
            QVERIFY(qm::isCameraRecordMediaTypeError(QString::fromUtf8(error.what())));
        }
        waitTask(handle->dispose());
    }

    // This machine has no camera: the real facility lists what the system has and refuses a
    // name it does not know with a camera error, which the hub falls through.
    void realFacilityRefusesUnknownCameras()
    {
        qm::QtCameraBackend real;
        const auto cameras = waitTask(real.listCameras());
        // Any listed camera must have a non-empty name; a system with no cameras also passes.
        for (const auto &camera : cameras) QVERIFY(!camera.name.isEmpty());
        // With the real backend, create itself throws, unlike the synthetic one, where the failure
        // waits for initialize.
        QVERIFY_THROWS_EXCEPTION(CameraError, real.create({QStringLiteral("No such camera")}, qm::CameraQuality::high, false));
    }

    void hubOpensSyntheticCameras()
    {
        // The hub's backend is set through the class, so it is reset to nullptr at the end to
        // leave no backend for later code.
        qm::CameraHub::setBackend(backend());
        const auto cameras = waitTask(qm::CameraHub::listCameras());
        qm::CameraHub::AcquireOptions options;
        options.forRecording = true;
        const auto got = waitTask(qm::CameraHub::acquireBest(cameras, true, std::nullopt, options));
        QCOMPARE(got.camera.name, QStringLiteral("Bench AX-200"));
        // acquireBest hands back an initialised controller, and release de-initialises that same
        // controller.
        QVERIFY(got.controller->isInitialized());
        waitTask(qm::CameraHub::release(got.controller));
        QVERIFY(!got.controller->isInitialized());
        qm::CameraHub::setBackend(nullptr);
    }
};

QTEST_MAIN(TestSyntheticCamera)
#include "tst_synthetic_camera.moc"
