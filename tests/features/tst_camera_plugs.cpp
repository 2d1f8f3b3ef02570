// The workstation's camera panels on the real camera backend and test webcams: a camera pulled
// out while in use, a recording that breaks after it started, and cameras plugged back.
#include "core/async.h"
#include "core/camera_hub.h"
#include "core/l10n.h"
#include "features/devices/camera_settings_panel.h"
#include "features/workstation/panels/camera_preview_box.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/panels/video_camera_panel.h"
#include "platform/qt_camera.h"
#include "providers/app_registry.h"
#include "support/file_size_limit.h"
#include "support/test_cameras.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace qm;

namespace {

// Before the application object: GStreamer reads its plug-in path once.
const bool rigReady = (TestCameraRig::shared(), true);

QCoro::Task<> accepted()
{
    co_return;
}

struct LogLine {
    QString text;
    bool error;
};

QString captureFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("captures"));
}

} // namespace

class TstCameraPlugs : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHome> _home;
    QList<LogLine> _log;
    QStringList _handed;

    template <class Inputs>
    Inputs common(const QString &camera)
    {
        Inputs in;
        in.log = [this](const QString &text, bool error) { _log.append({text, error}); };
        in.l10n = L10n(QStringLiteral("en"));
        in.resolutionId = QStringLiteral("640x480");
        in.cameraId = camera;
        return in;
    }

    PhotoCameraInputs photoInputs()
    {
        auto in = common<PhotoCameraInputs>(QStringLiteral("Desk Cam"));
        in.onPhoto = [this](QString path) {
            _handed << path;
            return accepted();
        };
        return in;
    }

    // Shows the panel and waits for its first live picture.
    static bool showUntilPreview(CameraPanelBase &panel)
    {
        panel.resize(480, 520);
        panel.show();
        return QTest::qWaitFor([&panel] { return panel.previewBox() && !panel.previewBox()->shownFrame().isNull(); }, 10000);
    }

    bool loggedError(const QString &start) const
    {
        return std::any_of(_log.cbegin(), _log.cend(), [&start](const LogLine &l) { return l.error && l.text.startsWith(start); });
    }

    static bool waitListed(const QString &name, qsizetype count)
    {
        const auto listed = [&] {
            const QList<CameraEntry> cameras = waitTask(CameraHub::backend()->listCameras());
            return std::count_if(cameras.cbegin(), cameras.cend(), [&](const CameraEntry &c) { return c.name == name; }) == count;
        };
        return QTest::qWaitFor(listed, 5000);
    }

    static bool leaseOn(const QString &name)
    {
        const QList<CameraHub::Lease> &leases = CameraHub::leases();
        return std::any_of(leases.cbegin(), leases.cend(), [&name](const CameraHub::Lease &l) { return l.camera.name == name; });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(rigReady);
        _home = std::make_unique<TestHome>();
        CameraHub::setBackend(std::make_shared<QtCameraBackend>());
    }

    void init()
    {
        _log.clear();
        _handed.clear();
        // Clips are recorded from a small camera: a busy machine encodes 1080p far slower.
        const bool clips = QByteArray(QTest::currentTestFunction()) == "videoPanelStopsTheClip";
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam"),
                                             clips ? QStringLiteral("mjpeg 640x480@30") : QString()));
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 1));
    }

    void cleanup()
    {
        (void)TestCameraRig::shared().setStalled(QStringLiteral("a"), false);
        (void)TestCameraRig::shared().unplug(QStringLiteral("a"));
        QVERIFY(waitListed(QStringLiteral("Desk Cam"), 0));
        QTRY_VERIFY_WITH_TIMEOUT(CameraHub::leases().isEmpty(), 5000);
    }

    // Out while previewing: the panel says so, the camera is let go, and it comes back by itself.
    void photoPanelFollowsUnplugAndReplug()
    {
        PhotoCameraPanel panel(photoInputs(), nullptr);
        QVERIFY(showUntilPreview(panel));
        // Frames come at the size the box shows.
        const QSize shown = panel.previewBox()->size() * panel.previewBox()->devicePixelRatioF();
        QTRY_COMPARE_WITH_TIMEOUT(panel.previewBox()->shownFrame().size(), shown, 5000);

        QVERIFY(TestCameraRig::shared().unplug(QStringLiteral("a")));
        QTRY_VERIFY_WITH_TIMEOUT(panel.placeholderText() && panel.placeholderText()->text().contains(QStringLiteral("disconnected")), 5000);
        QVERIFY(loggedError(QStringLiteral("photo cam disconnected")));
        QTRY_VERIFY_WITH_TIMEOUT(!leaseOn(QStringLiteral("Desk Cam")), 5000);
        // A photo asked for now fails at once instead of waiting for a picture.
        waitTask(panel.capturePhoto(), 3000);
        QVERIFY(_handed.isEmpty());

        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam")));
        QTRY_VERIFY_WITH_TIMEOUT(panel.previewBox() && !panel.previewBox()->shownFrame().isNull(), 10000);
        QVERIFY(leaseOn(QStringLiteral("Desk Cam")));
        waitTask(panel.capturePhoto(), 15000);
        QCOMPARE(_handed.size(), 1);
        QTRY_COMPARE(QDir(captureFolder()).entryList(QDir::Files), QStringList());
    }

    // A photo waiting for a picture from a camera that hangs fails as soon as the camera is
    // pulled out, not when the wait for the picture runs out.
    void photoWaitingWhenUnplugged()
    {
        PhotoCameraPanel panel(photoInputs(), nullptr);
        QVERIFY(showUntilPreview(panel));
        QVERIFY(TestCameraRig::shared().setStalled(QStringLiteral("a"), true));
        // Pictures already on their way are through by then.
        QTest::qWait(700);
        bool done = false;
        const auto capture = [](QPointer<PhotoCameraPanel> p, bool *finished) -> QCoro::Task<> {
            co_await p->capturePhoto();
            *finished = true;
        };
        runDetached(capture(&panel, &done), QStringLiteral("test photo"));
        QTest::qWait(1000);
        QVERIFY(!done);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(TestCameraRig::shared().unplug(QStringLiteral("a")));
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        // Far inside the picture's own 15 s limit.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(loggedError(QStringLiteral("capture failed: ")));
        QVERIFY(_handed.isEmpty());
        QVERIFY(TestCameraRig::shared().setStalled(QStringLiteral("a"), false));
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam")));
        QTRY_VERIFY_WITH_TIMEOUT(panel.previewBox() && leaseOn(QStringLiteral("Desk Cam")), 15000);
        QTRY_COMPARE(QDir(captureFolder()).entryList(QDir::Files), QStringList());
    }

    // The clip stops counting when its camera goes or its recording breaks; no clip is handed
    // over, and the panel has its camera again afterwards.
    void videoPanelStopsTheClip_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::newRow("camera pulled out") << true;
        QTest::newRow("file may grow no further") << false;
    }
    void videoPanelStopsTheClip()
    {
        QFETCH(bool, unplug);
        auto in = common<VideoCameraInputs>(QStringLiteral("Desk Cam"));
        in.onVideo = [this](QString path) {
            _handed << path;
            return accepted();
        };
        in.maxSeconds = 60;
        VideoCameraPanel panel(in, nullptr, std::chrono::milliseconds(1000));
        QVERIFY(showUntilPreview(panel));
        std::optional<FileSizeLimit> full;
        if (!unplug) full.emplace(24 * 1024);
        waitTask(panel.toggleRecord(), 10000);
        QVERIFY(panel.isRecording());
        if (unplug) QVERIFY(TestCameraRig::shared().unplug(QStringLiteral("a")));
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isRecording(), 60000);
        full.reset();
        QVERIFY(loggedError(QStringLiteral("recording stopped: ")));
        QVERIFY(_handed.isEmpty());
        if (unplug) {
            QTRY_VERIFY_WITH_TIMEOUT(panel.placeholderText() && panel.placeholderText()->text().contains(QStringLiteral("disconnected")), 5000);
            QVERIFY(TestCameraRig::shared().plug(QStringLiteral("a"), QStringLiteral("Desk Cam")));
        }
        // Opened again: by itself after a replug, at once after a broken recording.
        QTRY_VERIFY_WITH_TIMEOUT(panel.previewBox() && leaseOn(QStringLiteral("Desk Cam")), 15000);
        QTRY_COMPARE(QDir(captureFolder()).entryList(QDir::Files), QStringList());
    }

    // The Camera dialog's lists follow cameras being plugged in and out.
    void cameraDialogFollowsPlugs()
    {
        AppRegistry registry;
        auto panel = std::make_unique<CameraSettingsPanel>(registry);
        panel->show();
        QComboBox *photo = panel->photoSection()->combo();
        QComboBox *video = panel->videoSection()->combo();
        QTRY_VERIFY_WITH_TIMEOUT(photo->findData(QStringLiteral("Desk Cam")) >= 0, 10000);
        QVERIFY(TestCameraRig::shared().plug(QStringLiteral("b"), QStringLiteral("Side Cam")));
        QTRY_VERIFY_WITH_TIMEOUT(photo->findData(QStringLiteral("Side Cam")) >= 0 && video->findData(QStringLiteral("Side Cam")) >= 0, 10000);
        QVERIFY(TestCameraRig::shared().unplug(QStringLiteral("b")));
        QTRY_VERIFY_WITH_TIMEOUT(photo->findData(QStringLiteral("Side Cam")) < 0 && video->findData(QStringLiteral("Side Cam")) < 0, 10000);
        QVERIFY(photo->findData(QStringLiteral("Desk Cam")) >= 0);
        panel.reset();
    }
};

QTEST_MAIN(TstCameraPlugs)
#include "tst_camera_plugs.moc"
