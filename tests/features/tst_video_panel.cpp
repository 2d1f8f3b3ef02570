/*
 * Tests VideoCameraPanel against a synthetic camera backend, a scripted file chooser and the
 * ffmpeg and ffprobe tools found on PATH. Each test first installs cameras with useCameras and
 * then builds panel inputs whose callbacks write into the fixture's fields (_handed, _log,
 * _recordingCalls, _registered). It then drives toggleRecord, importVideo or the registered toggle
 * and checks the log lines, the host callbacks and the stored clip. init resets that state and
 * empties the video folder. cleanup destroys the panel and waits until CameraHub holds no leases,
 * so the next test starts with no camera still open.
 */
#include "core/camera_hub.h"
#include "core/camera_label.h"
#include "core/async.h"
#include "core/l10n.h"
#include "core/thumbnail_loader.h"
#include "features/workstation/media_gallery.h"
#include "features/workstation/panels/video_camera_panel.h"
#include "platform/file_chooser.h"
#include "platform/synthetic_camera.h"
#include "support/signal_gate.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <optional>

using namespace qm;

namespace {

// The panel's clock interval. The badge and the time limit count one second per tick, so
// maxSeconds 10 runs out after roughly ten ticks of 20 ms.
constexpr auto kTick = std::chrono::milliseconds(20);

// Completion task for onVideo: it has already finished, so the host accepts each handed path at
// once.
QCoro::Task<> accepted()
{
    co_return;
}

// FileChooser for tests: image picking always cancels, and video picking returns whatever `video`
// holds. It counts its calls in `asked`, so a test can prove the panel never opened the chooser by
// checking that `asked` is still 0.
class ScriptedChooser : public FileChooser {
public:
    std::optional<QString> video;
    int asked = 0;
    QCoro::Task<std::optional<QString>> chooseImageFile() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> chooseVideoFile() override
    {
        ++asked;
        co_return video;
    }
};

// One call of the panel's log callback; logged() and loggedStart() match on the text and the error
// flag together.
struct LogLine {
    QString text;
    bool error;
};

// Width and height of the first video stream, read by ffprobe.
QSize videoSize(const QString &path)
{
    QProcess probe;
    probe.start(QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=width,height"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0:s=x"), path});
    // On a 30 s timeout the result is an invalid QSize, which never equals an expected size.
    if (!probe.waitForFinished(30000)) return {};
    // With "csv=p=0:s=x" the output is a single line such as "640x480", split here into width and
    // height.
    const QStringList parts = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(QLatin1Char('x'));
    // No video stream or an error message gives other than two parts, so the result is again
    // invalid.
    if (parts.size() != 2) return {};
    return QSize(parts[0].toInt(), parts[1].toInt());
}

// A one-second 320×240 clip: red left half, blue right half.
bool makeSplitClip(const QString &path)
{
    QProcess ffmpeg;
    // lavfi draws a 320x240 red frame at 10 fps for 1 s, and drawbox fills x 160..319 with blue,
    // which makes the right half blue.
    ffmpeg.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("color=c=red:s=320x240:d=1:r=10"),
                  QStringLiteral("-vf"), QStringLiteral("drawbox=x=160:y=0:w=160:h=240:color=blue:t=fill"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), path});
    // Succeeds only if ffmpeg finishes within 60 s with exit code 0.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// The first frame of a video, decoded by ffmpeg.
QImage firstFrame(const QString &video, const QString &png)
{
    QProcess ffmpeg;
    ffmpeg.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), video,
                  QStringLiteral("-frames:v"), QStringLiteral("1"), png});
    // A failed decode returns a null image, so the caller's size comparison fails.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
    return QImage(png);
}

// The ffmpeg step held until the test opens the gate.
struct HeldStep {
    // Opened by the test to let the crop continue; `reached` tells the test that the panel has
    // entered the crop step.
    SignalGate gate;
    bool reached = false;
};

// Crop step passed to the panel. It marks `reached`, suspends until the gate opens, then runs
// cropVideoToPreset with the same arguments, so the test can inspect the panel while a clip stays
// in processing.
QCoro::Task<QString> heldCrop(std::shared_ptr<HeldStep> held, QString input, MediaPreset preset, bool orient,
                              VideoLog log, int turns)
{
    held->reached = true;
    co_await held->gate.wait();
    const QString cropped = co_await cropVideoToPreset(input, preset, orient, log, turns);
    co_return cropped;
}

bool reddish(QRgb pixel)
{
    // The thresholds leave room for the colour drift of H.264 and yuv420p encoding while still
    // telling the red half from the blue half.
    return qRed(pixel) > 180 && qBlue(pixel) < 80;
}

bool bluish(QRgb pixel)
{
    return qBlue(pixel) > 180 && qRed(pixel) < 80;
}

} // namespace

class TestVideoPanel : public QObject {
    Q_OBJECT

private:
    // Emplaced once for the whole run in initTestCase.
    std::optional<TestHome> _home;
    // Recreated in init; emplacing destroys the previous test's directory, and the synthetic
    // cameras write their recordings here.
    std::optional<QTemporaryDir> _out;
    QList<LogLine> _log;
    QStringList _handed;
    QList<bool> _recordingCalls;
    // Toggle the panel passed through registerToggle; it is reset to null in init, so a non-null
    // value proves this panel registered it.
    std::function<QCoro::Task<>()> _registered;
    std::shared_ptr<ScriptedChooser> _chooser;
    std::unique_ptr<VideoCameraPanel> _panel;

    // Installs a SyntheticCameraBackend with the given camera names. Every test calls it before
    // building a panel.
    void useCameras(const QStringList &names, const QStringList &refusing = {})
    {
        SyntheticCameraBackend::Config config;
        config.names = names;
        config.outputDir = _out->path();
        config.settle = std::chrono::milliseconds(5);
        // Each refusing camera fails to record with a media-type error, which drives the
        // camera-switch path.
        for (const QString &name : refusing) config.recordFailures.insert(name, QStringLiteral("MF_E_INVALIDMEDIATYPE"));
        CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(config));
    }

    // Builds panel inputs whose callbacks append to the fixture's fields: handed paths, log lines,
    // recording on/off calls and the registered toggle.
    VideoCameraInputs inputs(const QString &resolution, int turns, int maxSeconds)
    {
        VideoCameraInputs in;
        in.onVideo = [this](QString path) {
            _handed << path;
            return accepted();
        };
        in.log = [this](const QString &text, bool error) { _log.append({text, error}); };
        in.l10n = L10n(QStringLiteral("en"));
        in.resolutionId = resolution;
        in.rotateTurns = turns;
        in.maxSeconds = maxSeconds;
        in.onRecordingChanged = [this](bool on) { _recordingCalls << on; };
        in.registerToggle = [this](std::function<QCoro::Task<>()> toggle) { _registered = std::move(toggle); };
        return in;
    }

    bool logged(const QString &text, bool error) const
    {
        for (const LogLine &line : _log) {
            if (line.text == text && line.error == error) return true;
        }
        return false;
    }

    // Prefix match for lines that end in variable text, such as error details; the error flag must
    // still match.
    bool loggedStart(const QString &prefix, bool error) const
    {
        for (const LogLine &line : _log) {
            if (line.text.startsWith(prefix) && line.error == error) return true;
        }
        return false;
    }

    void openPanel(VideoCameraInputs in)
    {
        // Assigning over _panel destroys any previous panel before the new one is shown.
        _panel = std::make_unique<VideoCameraPanel>(std::move(in), _chooser, kTick);
        _panel->resize(480, 520);
        _panel->show();
        // Waits up to 5 s until the preview exists and the camera has finished starting, so
        // recording can begin.
        QTRY_VERIFY_WITH_TIMEOUT(_panel->previewBox() != nullptr && !_panel->isStarting(), 5000);
    }

    // The one clip handed over, checked to be in the video folder at the preset size.
    void verifyHandedClip(const QSize &size)
    {
        QCOMPARE(_handed.size(), 1);
        // The clip must sit directly in the video folder, not only have the right name.
        QCOMPARE(QFileInfo(_handed.first()).absolutePath(), QFileInfo(VideoCameraPanel::videoFolder()).absoluteFilePath());
        QCOMPARE(videoSize(_handed.first()), size);
        QVERIFY(logged(QStringLiteral("video: ") + QFileInfo(_handed.first()).fileName(), false));
    }

private Q_SLOTS:
    void initTestCase() { _home.emplace(); }

    void init()
    {
        _out.emplace();
        _log.clear();
        _handed.clear();
        _recordingCalls.clear();
        _registered = nullptr;
        _chooser = std::make_shared<ScriptedChooser>();
        // Emptied so the file-count checks only see clips from this test.
        QDir(VideoCameraPanel::videoFolder()).removeRecursively();
    }

    void cleanup()
    {
        _panel.reset();
        // A lease left after the panel is destroyed would carry an open camera into the next test.
        QTRY_VERIFY_WITH_TIMEOUT(CameraHub::leases().isEmpty(), 5000);
    }

    // Ten ticks end the clip by themselves; a second toggle ends it early. Either way the clip
    // is turned and cropped to the preset and handed over.
    void clipEndsAndIsHandedOver_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<int>("turns");
        QTest::addColumn<int>("maxSeconds");
        QTest::addColumn<bool>("stopEarly");
        QTest::addColumn<QSize>("size");
        // Limit 10 with no early stop, so the clock alone ends the clip at 640x480.
        QTest::newRow("ten ticks") << QStringLiteral("640x480") << 0 << 10 << false << QSize(640, 480);
        // Portrait preset with one quarter turn and a limit of 1000, so only the second toggle
        // ends the clip.
        QTest::newRow("second toggle, portrait turned") << QStringLiteral("768x1024") << 1 << 1000 << true
                                                        << QSize(768, 1024);
    }

    void clipEndsAndIsHandedOver()
    {
        QFETCH(QString, preset);
        QFETCH(int, turns);
        QFETCH(int, maxSeconds);
        QFETCH(bool, stopEarly);
        QFETCH(QSize, size);
        useCameras({QStringLiteral("Bench AX-200")});
        openPanel(inputs(preset, turns, maxSeconds));
        QVERIFY(_registered);
        // Clears any calls made while opening, so the list holds only the calls from this clip.
        _recordingCalls.clear();

        waitTask(_panel->toggleRecord());
        QVERIFY(_panel->isRecording());
        QCOMPARE(_recordingCalls, QList<bool>{true});
        QVERIFY(logged(QStringLiteral("recording ") + QString::number(maxSeconds) + QStringLiteral("s..."), false));
        QVERIFY(_panel->recordingBadgeText()->isVisibleTo(_panel.get()));
        // The badge reads elapsed / remaining, starting at "0 s / 10 s" for a limit of 10.
        QCOMPARE(_panel->recordingBadgeText()->text(), QStringLiteral("0 s / %1 s").arg(maxSeconds));
        QVERIFY(!_panel->rotateButton()->isEnabled());

        if (stopEarly) {
            // After three ticks, remaining must equal the limit minus elapsed, e.g. 1000 − 3 =
            // 997.
            QTRY_VERIFY_WITH_TIMEOUT(_panel->elapsedSeconds() >= 3, 5000);
            QCOMPARE(_panel->remainingSeconds(), maxSeconds - _panel->elapsedSeconds());
            // The registered toggle is the second press; it waits up to 60 s because cropping runs
            // after the stop.
            waitTask(_registered(), 60000);
        } else {
            // The last second shows for one tick only: every text the badge showed is noted.
            QStringList shown;
            // A 1 ms timer samples the badge far faster than a 20 ms tick, recording each text
            // that differs from the last one seen.
            QTimer watch;
            watch.setInterval(1);
            connect(&watch, &QTimer::timeout, this, [&] {
                const QString text = _panel->recordingBadgeText()->text();
                if (shown.isEmpty() || shown.last() != text) shown << text;
            });
            watch.start();
            QTRY_VERIFY_WITH_TIMEOUT(!_panel->isRecording() && !_panel->isProcessing(), 60000);
            watch.stop();
            // At elapsed 9 of 10 the badge reads "9 s / 1 s"; the failure message lists every text
            // seen.
            QVERIFY2(shown.contains(QStringLiteral("9 s / 1 s")), qPrintable(shown.join(QStringLiteral(", "))));
        }
        // Exactly one on call and one off call, in that order, whether the clock or the toggle
        // ended the clip.
        QCOMPARE(_recordingCalls, (QList<bool>{true, false}));
        QVERIFY(!_panel->isRecording());
        QCOMPARE(_panel->elapsedSeconds(), 0);
        QVERIFY(!_panel->recordingBadgeText()->isVisibleTo(_panel.get()));
        verifyHandedClip(size);
        // The camera's own clip is gone once the copy is stored.
        QCOMPARE(QDir(_out->path()).entryList(QDir::Files), QStringList());
    }

    // A product has one video at most: with one present, neither a clip nor an import starts,
    // and the limit line is all that happens.
    void oneVideoLimitStopsRecordAndImport_data()
    {
        QTest::addColumn<bool>("importing");
        QTest::addColumn<QStringList>("lines");
        // Pressing record logs "record button" before the limit line, while the import logs only
        // the limit line.
        QTest::newRow("record") << false << QStringList{QStringLiteral("record button"), QStringLiteral("video limit 1")};
        QTest::newRow("import") << true << QStringList{QStringLiteral("video limit 1")};
    }

    void oneVideoLimitStopsRecordAndImport()
    {
        QFETCH(bool, importing);
        QFETCH(QStringList, lines);
        useCameras({QStringLiteral("Bench AX-200")});
        // The chooser would return a path if asked, so `asked` staying 0 shows that the limit
        // check comes before the chooser.
        _chooser->video = _out->filePath(QStringLiteral("clip.mp4"));
        VideoCameraInputs in = inputs(QStringLiteral("640x480"), 0, 1000);
        in.videoLimit = 1;
        in.videoCount = 1;
        openPanel(std::move(in));
        // Lines and calls from opening the panel are dropped, so `written` holds only what the
        // press produced.
        _log.clear();
        _recordingCalls.clear();

        waitTask(importing ? _panel->importVideo() : _panel->toggleRecord());
        QStringList written;
        for (const LogLine &line : _log) written << line.text;
        QCOMPARE(written, lines);
        QVERIFY(logged(QStringLiteral("video limit 1"), true));
        QVERIFY(!_panel->isRecording());
        QVERIFY(!_panel->controller()->isRecording());
        QVERIFY(_recordingCalls.isEmpty());
        QCOMPARE(_chooser->asked, 0);
        QVERIFY(_handed.isEmpty());
        QVERIFY(QDir(VideoCameraPanel::videoFolder()).entryList(QDir::Files).isEmpty());
    }

    // An imported video keeps the turns it came with, whatever the operator's quarter turns:
    // it is only cropped to the preset (red stays left, blue right).
    void importIsCroppedButNotTurned_data()
    {
        QTest::addColumn<int>("turns");
        QTest::newRow("quarter") << 1;
        QTest::newRow("half") << 2;
        QTest::newRow("three quarters") << 3;
    }

    void importIsCroppedButNotTurned()
    {
        QFETCH(int, turns);
        // No cameras are installed and the panel is never shown; import must still work once
        // status text appears.
        useCameras({});
        const QString source = _out->filePath(QStringLiteral("split.mp4"));
        QVERIFY(makeSplitClip(source));
        _chooser->video = source;
        _panel = std::make_unique<VideoCameraPanel>(inputs(QStringLiteral("640x480"), turns, 1000), _chooser, kTick);
        // The status text appearing marks the panel as ready, since with no camera the preview
        // wait used in openPanel does not apply.
        QTRY_VERIFY_WITH_TIMEOUT(_panel->statusText().has_value(), 5000);
        QCOMPARE(_panel->rotateTurns(), turns);

        waitTask(_panel->importVideo(), 120000);
        QCOMPARE(_chooser->asked, 1);
        QCOMPARE(_handed.size(), 1);
        QCOMPARE(QFileInfo(_handed.first()).absolutePath(), QFileInfo(VideoCameraPanel::videoFolder()).absoluteFilePath());
        QVERIFY(logged(QStringLiteral("import video: split.mp4"), false));
        // An import must log no orientation step, even with non-zero turns.
        QVERIFY(!loggedStart(QStringLiteral("video orient"), false));
        QVERIFY(logged(QStringLiteral("video ready 640×480"), false));
        QCOMPARE(videoSize(_handed.first()), QSize(640, 480));
        const QImage frame = firstFrame(_handed.first(), _out->filePath(QStringLiteral("frame.png")));
        QCOMPARE(frame.size(), QSize(640, 480));
        // The 320x240 source scales to 640x480, so x 40 is in the red half and x 600 in the blue
        // half at both heights. Any turn would move or swap these colours.
        for (const QPoint &left : {QPoint(40, 100), QPoint(40, 380)}) QVERIFY(reddish(frame.pixel(left)));
        for (const QPoint &right : {QPoint(600, 100), QPoint(600, 380)}) QVERIFY(bluish(frame.pixel(right)));
    }

    // A camera that refuses to record for its media type is swapped for another; when every
    // camera refuses, the start fails and the host hears the recording is off.
    void unsupportedMediaTypeSwitchesCamera_data()
    {
        QTest::addColumn<QStringList>("refusing");
        QTest::addColumn<bool>("records");
        QTest::newRow("other camera records") << QStringList{QStringLiteral("Bench AX-200")} << true;
        QTest::newRow("every camera refuses")
            << QStringList{QStringLiteral("Bench AX-200"), QStringLiteral("USB Camera")} << false;
    }

    void unsupportedMediaTypeSwitchesCamera()
    {
        QFETCH(QStringList, refusing);
        QFETCH(bool, records);
        // Both cameras exist, and the data row decides whether one or both refuse to record.
        useCameras({QStringLiteral("Bench AX-200"), QStringLiteral("USB Camera")}, refusing);
        VideoCameraInputs in = inputs(QStringLiteral("640x480"), 0, 1000);
        // The operator's chosen camera, which always refuses in both rows.
        in.cameraId = QStringLiteral("Bench AX-200");
        openPanel(std::move(in));
        QCOMPARE(_panel->selectedCamera().value_or(QString()), QStringLiteral("Bench AX-200"));
        QVERIFY(!_panel->choiceNotice()->isVisibleTo(_panel.get()));
        _recordingCalls.clear();

        waitTask(_panel->toggleRecord());
        // The switch is logged as information, not as an error.
        QVERIFY(logged(QStringLiteral("record unsupported on ") + cameraDisplayName(QStringLiteral("Bench AX-200")) +
                           QStringLiteral(", switching camera..."),
                       false));
        // The stand-in is for this run; the panel says so and leaves the choice to the operator.
        QCOMPARE(_panel->selectedCamera().value_or(QString()), QStringLiteral("USB Camera"));
        QVERIFY(_panel->choiceNotice()->isVisibleTo(_panel.get()));
        QCOMPARE(_panel->choiceNotice()->text(), QStringLiteral("Your chosen camera Bench AX-200 did not work. Using "
                                                                "USB Camera for now; your choice is kept."));
        QCOMPARE(_panel->isRecording(), records);
        if (records) {
            QCOMPARE(_recordingCalls, QList<bool>{true});
            QVERIFY(_panel->controller()->isRecording());
            // A second press ends the clip recorded on the other camera; it must be stored like
            // any other.
            waitTask(_panel->toggleRecord(), 60000);
            verifyHandedClip(QSize(640, 480));
        } else {
            // When both refuse, the start fails with an error line and nothing is handed over.
            QVERIFY(loggedStart(QStringLiteral("record start failed: "), true));
            QVERIFY(_handed.isEmpty());
        }
        // In both rows the host hears on and then off, even when the start failed.
        QCOMPARE(_recordingCalls, (QList<bool>{true, false}));
    }

    // From the end of a clip until it is handed over, the gallery shows a processing tile and
    // neither a second press nor an import does anything.
    void recordWaitsWhileTheClipIsProcessed()
    {
        useCameras({QStringLiteral("Bench AX-200")});
        auto held = std::make_shared<HeldStep>();
        VideoCameraInputs in = inputs(QStringLiteral("640x480"), 0, 1000);
        // QPointer turns null if the panel deletes the gallery, which the visibility check below
        // would catch.
        QPointer<MediaGallery> gallery = new MediaGallery(nullptr, std::make_shared<ThumbnailLoader>());
        in.gallery = gallery.data();
        QList<bool> processing;
        in.onProcessingChanged = [&processing](bool on) { processing << on; };
        _chooser->video = _out->filePath(QStringLiteral("clip.mp4"));
        // The fourth argument is left null and the fifth replaces the crop step with heldCrop, so
        // processing stays open until the gate opens.
        _panel = std::make_unique<VideoCameraPanel>(
            std::move(in), _chooser, kTick, nullptr,
            [held](QString input, MediaPreset preset, bool orient, VideoLog log, int turns) {
                return heldCrop(held, std::move(input), std::move(preset), orient, std::move(log), turns);
            });
        _panel->resize(480, 720);
        _panel->show();
        QTRY_VERIFY_WITH_TIMEOUT(_panel->previewBox() != nullptr && !_panel->isStarting(), 5000);
        _recordingCalls.clear();

        waitTask(_panel->toggleRecord());
        QVERIFY(_panel->isRecording());
        // Started detached so the test can go on while the stop press waits behind the held crop.
        runDetached(_panel->toggleRecord(), QStringLiteral("stop press"));
        QTRY_VERIFY_WITH_TIMEOUT(held->reached, 30000);
        QVERIFY(_panel->isProcessing());
        QVERIFY(!_panel->isRecording());
        QCOMPARE(processing, QList<bool>{true});
        QCOMPARE(_recordingCalls, (QList<bool>{true, false}));
        QVERIFY(gallery && gallery->isVisibleTo(_panel.get()));
        QVERIFY(gallery->pendingText());
        QCOMPARE(gallery->pendingText()->text(), QStringLiteral("Processing video…"));
        QVERIFY(!_panel->rotateButton()->isEnabled());

        _log.clear();
        // A press while processing must not start the controller or add another host call.
        waitTask(_panel->toggleRecord());
        QVERIFY(!_panel->controller()->isRecording());
        QCOMPARE(_recordingCalls, (QList<bool>{true, false}));
        QVERIFY(!loggedStart(QStringLiteral("record stop failed"), true));
        // An import while processing must not open the chooser.
        waitTask(_panel->importVideo());
        QCOMPARE(_chooser->asked, 0);

        // Releasing the gate lets the crop finish, which ends processing and removes the pending
        // tile.
        held->gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(!_panel->isProcessing(), 60000);
        QCOMPARE(processing, (QList<bool>{true, false}));
        QVERIFY(!gallery->pendingText());
        verifyHandedClip(QSize(640, 480));
        QVERIFY(!loggedStart(QStringLiteral("record stop failed"), true));
    }

    // Input changes during a clip are dropped: the camera is not reopened, and after the clip
    // the old preset and turns stay until an input changes again.
    void inputChangesDuringClipAreNotAdopted()
    {
        useCameras({QStringLiteral("Bench AX-200"), QStringLiteral("USB Camera")});
        openPanel(inputs(QStringLiteral("640x480"), 0, 1000));
        const auto controller = _panel->controller();
        waitTask(_panel->toggleRecord());
        QVERIFY(_panel->isRecording());

        // Changes camera, preset, turns, audio and epoch while the clip is running.
        VideoCameraInputs changed = inputs(QStringLiteral("768x1024"), 1, 1000);
        changed.cameraId = QStringLiteral("USB Camera");
        changed.recordAudio = true;
        changed.epoch = 1;
        _panel->setInputs(changed);
        QCOMPARE(_panel->resolutionId(), QStringLiteral("640x480"));
        QCOMPARE(_panel->rotateTurns(), 0);
        // Gives the panel time to reopen the camera if it adopted the inputs; the controller
        // pointer must stay the same.
        QTest::qWait(600);
        QCOMPARE(_panel->controller(), controller);
        QVERIFY(controller->isRecording());

        waitTask(_panel->toggleRecord(), 60000);
        // The clip keeps the preset that was in force when it started.
        verifyHandedClip(QSize(640, 480));
        // The same inputs again are no change.
        _panel->setInputs(changed);
        QTest::qWait(600);
        QCOMPARE(_panel->resolutionId(), QStringLiteral("640x480"));
        QCOMPARE(_panel->rotateTurns(), 0);
        QCOMPARE(_panel->controller(), controller);
    }
};

// Generates main(), which runs each slot in order with init and cleanup around every test
// function.
QTEST_MAIN(TestVideoPanel)
#include "tst_video_panel.moc"
