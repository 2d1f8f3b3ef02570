/*
 * Tests the photo camera panel against a synthetic camera backend, a scripted file chooser and
 * callbacks that record what the panel logs and hands on. Each case follows the same path.
 * useCameras installs the backend, inputs builds the panel's inputs wired to the recorders, and
 * openPanel constructs the panel and waits for it to settle. The case then drives capture or
 * import and checks the log, the handed paths and the jpg files in the photo folder. init must run
 * before each case so that it gets a fresh output directory and an empty photo folder. cleanup
 * must destroy the panel and wait until no camera lease is left before the next case starts.
 */
#include "core/async.h"
#include "core/camera_hub.h"
#include "core/l10n.h"
#include "features/workstation/panels/camera_preview_box.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "platform/file_chooser.h"
#include "platform/synthetic_camera.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>

using namespace qm;

namespace {

// Finishes at once without doing anything, so awaiting what onPhoto returns resumes the panel
// immediately.
QCoro::Task<> accepted()
{
    co_return;
}

// Hands back whatever answer holds; an empty optional plays the part of a cancelled pick, as the
// cancelled import row relies on.
class ScriptedChooser : public FileChooser {
public:
    std::optional<QString> answer;
    // Counts calls, so tests can prove the panel refused an import before ever opening the
    // chooser.
    int asked = 0;
    QCoro::Task<std::optional<QString>> chooseImageFile() override
    {
        ++asked;
        co_return answer;
    }
};

// One entry per call of the panel's log callback, keeping the error flag so tests can tell errors
// from notes.
struct LogLine {
    QString text;
    bool error;
};

// Share of pixels in `area` darker than the synthetic picture's caption band allows.
double darkShare(const QImage &image, const QRect &area)
{
    // Bounds are inclusive on every side. A 640×10 strip with 6000 pixels of lightness below 70
    // gives 6000/6400 = 0.9375. An empty area returns 0 rather than dividing by zero.
    int dark = 0;
    int all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            ++all;
            if (QColor(image.pixel(x, y)).lightness() < 70) ++dark;
        }
    }
    return all ? double(dark) / all : 0;
}

QStringList storedPhotos()
{
    // Only plain *.jpg files count, and a folder that does not exist yields an empty list.
    return QDir(PhotoCameraPanel::photoFolder()).entryList({QStringLiteral("*.jpg")}, QDir::Files);
}

} // namespace

class TestPhotoPanel : public QObject {
    Q_OBJECT

private:
    // Created once for the whole run in initTestCase, not per case.
    std::optional<TestHome> _home;
    // Re-emplaced per case, which destroys the previous temporary directory; the synthetic camera
    // writes its raw files here.
    std::optional<QTemporaryDir> _out;
    QList<LogLine> _log;
    QStringList _handed;
    // Shared with the panel, so a test can set answer and read asked while the panel holds the
    // same object.
    std::shared_ptr<ScriptedChooser> _chooser;
    // Held by pointer so that cleanup and the release test can destroy the panel at a chosen
    // moment.
    std::unique_ptr<PhotoCameraPanel> _panel;

    // Replaces the hub's backend for all later acquisitions; an empty list gives a machine with no
    // camera. Call this before openPanel so the panel opens cameras from this backend.
    void useCameras(const QStringList &names)
    {
        SyntheticCameraBackend::Config config;
        config.names = names;
        config.outputDir = _out->path();
        // A short settle time keeps captures quick in tests.
        config.settle = std::chrono::milliseconds(5);
        CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(config));
    }

    // Defaults are a 640x480 preset, no turns, a limit of 5 and no photos taken yet. A limit of 1
    // with a count of 1 puts the panel at its limit from the start.
    PhotoCameraInputs inputs(const QString &resolution = QStringLiteral("640x480"), int turns = 0, int limit = 5,
                             int count = 0)
    {
        PhotoCameraInputs in;
        in.onPhoto = [this](QString path) {
            _handed << path;
            return accepted();
        };
        in.log = [this](const QString &text, bool error) { _log.append({text, error}); };
        in.l10n = L10n(QStringLiteral("en"));
        in.resolutionId = resolution;
        in.rotateTurns = turns;
        in.photoLimit = limit;
        in.photoCount = count;
        return in;
    }

    // Needs both an exact text match and the same error flag, so an error and a note with equal
    // text are told apart.
    bool logged(const QString &text, bool error) const
    {
        for (const LogLine &line : _log) {
            if (line.text == text && line.error == error) return true;
        }
        return false;
    }

    // With waitForCamera set, it waits for a preview box. Without it, it waits until starting is
    // over and a status text exists, which is the only settled state when no camera can be opened.
    void openPanel(PhotoCameraInputs in, bool waitForCamera)
    {
        _panel = std::make_unique<PhotoCameraPanel>(std::move(in), _chooser);
        _panel->resize(480, 520);
        _panel->show();
        if (waitForCamera) {
            QTRY_VERIFY_WITH_TIMEOUT(_panel->previewBox() != nullptr, 5000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!_panel->isStarting() && _panel->statusText().has_value(), 5000);
        }
    }

private Q_SLOTS:
    void initTestCase() { _home.emplace(); }

    void init()
    {
        _out.emplace();
        _log.clear();
        _handed.clear();
        _chooser = std::make_shared<ScriptedChooser>();
        // Clears photos left by earlier cases, so storedPhotos counts only what this case stored.
        QDir(PhotoCameraPanel::photoFolder()).removeRecursively();
    }

    void cleanup()
    {
        // The panel must go first; its destruction is what lets the hub drop the lease the wait
        // below checks for.
        _panel.reset();
        QTRY_VERIFY_WITH_TIMEOUT(CameraHub::leases().isEmpty(), 5000);
    }

    void noCameraShowsPlaceholderAndRefusesCapture()
    {
        useCameras({});
        // No cameras, so openPanel waits for the status text instead of a preview.
        openPanel(inputs(), false);
        QVERIFY(!_panel->previewBox());
        QCOMPARE(_panel->placeholderText()->text(), QStringLiteral("Photo camera not started"));
        QVERIFY(!_panel->placeholderIcon()->pixmap().isNull());
        QVERIFY(logged(QStringLiteral("Cameras: 0"), false));

        // Capture with no camera must fail by logging an error, not by storing anything.
        waitTask(_panel->capturePhoto());
        QVERIFY(logged(QStringLiteral("start camera first"), true));
        QVERIFY(storedPhotos().isEmpty());
        QVERIFY(_handed.isEmpty());
    }

    void photoLimitStopsCaptureAndImport_data()
    {
        QTest::addColumn<bool>("importing");
        QTest::newRow("capture") << false;
        QTest::newRow("import") << true;
    }

    // Both rows start at the limit. Import is refused before the chooser is asked, as asked
    // staying 0 shows.
    void photoLimitStopsCaptureAndImport()
    {
        QFETCH(bool, importing);
        useCameras({QStringLiteral("Bench AX-200")});
        const QString source = _out->filePath(QStringLiteral("source.png"));
        QImage picture(800, 600, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(source);
        _chooser->answer = source;
        openPanel(inputs(QStringLiteral("640x480"), 0, 1, 1), true);

        waitTask(importing ? _panel->importPhoto() : _panel->capturePhoto());
        QVERIFY(logged(QStringLiteral("photo limit 1"), true));
        QCOMPARE(_chooser->asked, 0);
        QVERIFY(storedPhotos().isEmpty());
        QVERIFY(_handed.isEmpty());
    }

    // A second press before the first photo is back is refused at a limit of one: the capture
    // still running counts.
    void capturesInProgressCountAgainstTheLimit_data()
    {
        QTest::addColumn<bool>("thenImport");
        QTest::newRow("two captures") << false;
        QTest::newRow("capture, then import") << true;
    }

    void capturesInProgressCountAgainstTheLimit()
    {
        QFETCH(bool, thenImport);
        useCameras({QStringLiteral("Bench AX-200")});
        const QString source = _out->filePath(QStringLiteral("source.png"));
        QImage picture(800, 600, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(source);
        _chooser->answer = source;
        // Limit of 1 and no photos yet, so only one capture may be in flight or done.
        openPanel(inputs(QStringLiteral("640x480"), 0, 1, 0), true);
        QTRY_VERIFY_WITH_TIMEOUT(_panel->controller() != nullptr, 5000);

        bool firstDone = false;
        // The coroutine writes through the pointer into firstDone on this stack frame, so the test
        // waits for it further down before returning.
        runDetached([](PhotoCameraPanel *panel, bool *done) -> QCoro::Task<> {
            co_await panel->capturePhoto();
            *done = true;
        }(_panel.get(), &firstDone), QStringLiteral("first press"));
        // The first capture is still running when the second request is made.
        QVERIFY(!firstDone);
        waitTask(thenImport ? _panel->importPhoto() : _panel->capturePhoto());
        QVERIFY(logged(QStringLiteral("photo limit 1"), true));
        QCOMPARE(_chooser->asked, 0);
        // The first capture must still complete normally and deliver exactly one photo.
        QTRY_VERIFY_WITH_TIMEOUT(firstDone, 10000);
        QCOMPARE(_handed.size(), 1);
        QCOMPARE(storedPhotos().size(), 1);
    }

    // The video panel records on a camera it shares with this panel: no picture is taken from
    // it until the clip ends.
    void captureRefusedWhileSharedCameraRecords()
    {
        useCameras({QStringLiteral("Bench AX-200")});
        openPanel(inputs(), true);
        QTRY_VERIFY_WITH_TIMEOUT(_panel->controller() != nullptr, 5000);
        CameraAcquireOptions forRecording;
        forRecording.forRecording = true;
        // Acquiring the same camera for recording shares the controller the panel already holds,
        // as the next comparison confirms.
        const CameraHub::Acquired video =
            waitTask(CameraHub::acquireBest({CameraEntry{QStringLiteral("Bench AX-200")}}, false,
                                            QStringLiteral("Bench AX-200"), forRecording));
        // Let go of the share even when a check fails, so that later cases start with no camera open.
        const auto share = qScopeGuard([controller = video.controller] {
            runDetached(CameraHub::release(controller), QStringLiteral("test camera share"));
        });
        QCOMPARE(video.controller, _panel->controller());
        waitTask(video.controller->startRecording());

        // While the shared controller records, capture is refused with an error and the recording
        // goes on untouched.
        waitTask(_panel->capturePhoto());
        QVERIFY(logged(QStringLiteral("cannot capture while recording"), true));
        QVERIFY(storedPhotos().isEmpty());
        QVERIFY(_handed.isEmpty());
        QVERIFY(video.controller->isRecording());

        // Stopping a clip may take a while, hence the longer timeout; once it stops, a capture
        // goes through.
        waitTask(video.controller->stopRecording(), 30000);
        waitTask(_panel->capturePhoto());
        QCOMPARE(_handed.size(), 1);
        QCOMPARE(storedPhotos().size(), 1);
    }

    // The synthetic picture is 1920×1080 with a dark caption band along its bottom quarter;
    // after turning and cropping the band shows on the edge the turns carry it to.
    void captureStoresTurnedCroppedPhoto_data()
    {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("bandEdge");
        QTest::newRow("landscape upright") << QStringLiteral("640x480") << 0 << QSize(640, 480) << QStringLiteral("bottom");
        QTest::newRow("landscape quarter") << QStringLiteral("640x480") << 1 << QSize(640, 480) << QStringLiteral("left");
        QTest::newRow("landscape half") << QStringLiteral("640x480") << 2 << QSize(640, 480) << QStringLiteral("top");
        QTest::newRow("portrait three quarters") << QStringLiteral("768x1024") << 3 << QSize(768, 1024)
                                                 << QStringLiteral("right");
    }

    // Rows pair a turn count with the edge where the dark band must end up. One quarter turn moves
    // the bottom band to the left, two move it to the top, and three move it to the right.
    void captureStoresTurnedCroppedPhoto()
    {
        QFETCH(QString, preset);
        QFETCH(int, turns);
        QFETCH(QSize, size);
        QFETCH(QString, bandEdge);
        useCameras({QStringLiteral("Bench AX-200")});
        openPanel(inputs(preset, turns), true);

        waitTask(_panel->capturePhoto());
        QCOMPARE(_handed.size(), 1);
        const QString stored = _handed.first();
        QCOMPARE(QFileInfo(stored).absolutePath(), QDir(PhotoCameraPanel::photoFolder()).absolutePath());
        QVERIFY(stored.endsWith(QStringLiteral(".jpg")));
        // The camera's own file is gone once the photo is stored.
        QCOMPARE(QDir(_out->path()).entryList(QDir::Files), QStringList());
        QVERIFY(logged(QStringLiteral("photo: ") + QFileInfo(stored).fileName(), false));
        // The orientation note is logged only for a nonzero turn count, so the check holds in both
        // directions.
        QCOMPARE(logged(QStringLiteral("photo orient %1° → match preview").arg(turns * 90), false), turns != 0);

        QImageReader reader(stored);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage photo = reader.read();
        QCOMPARE(photo.size(), size);
        const int w = size.width();
        const int h = size.height();
        // Strips are 10 pixels deep, inset by 2 from each edge. For h = 480 the bottom strip
        // covers rows 468 to 477.
        const QHash<QString, QRect> edges{
            {QStringLiteral("bottom"), QRect(0, h - 12, w, 10)},
            {QStringLiteral("top"), QRect(0, 2, w, 10)},
            {QStringLiteral("left"), QRect(2, 0, 10, h)},
            {QStringLiteral("right"), QRect(w - 12, 0, 10, h)},
        };
        for (auto it = edges.begin(); it != edges.end(); ++it) {
            const double share = darkShare(photo, it.value());
            if (it.key() == bandEdge) {
                // The band edge must be almost entirely dark, while every other edge must be
                // mostly light.
                QVERIFY2(share > 0.9, qPrintable(it.key() + QString::number(share)));
            } else {
                QVERIFY2(share < 0.5, qPrintable(it.key() + QString::number(share)));
            }
        }
    }

    void importStoresCroppedUnturned_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("picked") << false;
        QTest::newRow("cancelled") << true;
    }

    void importStoresCroppedUnturned()
    {
        // The cancelled row leaves answer empty, so the chooser reports no file.
        QFETCH(bool, cancel);
        useCameras({});
        // 1000×500: red left 300 pixels, blue beyond; the central 4:3 window starts at x=167.
        QImage source(1000, 500, QImage::Format_RGB32);
        source.fill(Qt::blue);
        for (int y = 0; y < 500; ++y) {
            for (int x = 0; x < 300; ++x) source.setPixel(x, y, qRgb(255, 0, 0));
        }
        const QString path = _out->filePath(QStringLiteral("product.png"));
        QVERIFY(source.save(path));
        if (!cancel) _chooser->answer = path;
        // A quarter turn is requested, yet import must ignore it. With that turn, as the capture
        // rows show, the red left strip would land on the top edge.
        openPanel(inputs(QStringLiteral("640x480"), 1), false);

        waitTask(_panel->importPhoto());
        // The chooser is asked exactly once whether or not a file was picked.
        QCOMPARE(_chooser->asked, 1);
        if (cancel) {
            QVERIFY(_handed.isEmpty());
            QVERIFY(storedPhotos().isEmpty());
            QVERIFY(!logged(QStringLiteral("import: product.png"), false));
            return;
        }
        QCOMPARE(_handed.size(), 1);
        QVERIFY(logged(QStringLiteral("import: product.png"), false));
        // Scaling the 667-wide window to 640 leaves about (300-167)/667 × 640 ≈ 127 red columns,
        // so x=40 is red and x=600 is blue.
        const QImage photo = QImageReader(_handed.first()).read();
        QCOMPARE(photo.size(), QSize(640, 480));
        // Not turned: red stays on the left, over the first (300-167)/667 of the width.
        QVERIFY(QColor(photo.pixel(40, 240)).red() > 200);
        QVERIFY(QColor(photo.pixel(600, 240)).blue() > 200);
        // Blue at the top centre is what proves no quarter turn was applied.
        QVERIFY(QColor(photo.pixel(320, 40)).blue() > 200);
    }

    void destroyingThePanelReleasesItsCamera()
    {
        useCameras({QStringLiteral("Bench AX-200")});
        openPanel(inputs(), true);
        // The panel holds exactly one lease, and it is on the panel's own controller.
        QCOMPARE(CameraHub::leases().size(), 1);
        QCOMPARE(CameraHub::leases().first().controller, _panel->controller());
        QVERIFY(_panel->controller()->isInitialized());
        // The handle is kept past the panel's destruction to check that the camera was shut down,
        // not merely forgotten.
        const auto handle = _panel->controller();
        _panel.reset();
        QTRY_VERIFY_WITH_TIMEOUT(CameraHub::leases().isEmpty(), 5000);
        QVERIFY(!handle->isInitialized());
    }

    // A new epoch or camera reopens the camera; a new turn count only turns the preview.
    void inputChangesReopenOnlyWhenNeeded_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reopens");
        QTest::newRow("epoch") << "epoch" << true;
        QTest::newRow("other camera") << "camera" << true;
        QTest::newRow("turns") << "turns" << false;
    }

    // Two cameras exist so that the camera row has somewhere to switch to.
    void inputChangesReopenOnlyWhenNeeded()
    {
        QFETCH(QString, change);
        QFETCH(bool, reopens);
        useCameras({QStringLiteral("Bench AX-200"), QStringLiteral("Desk")});
        openPanel(inputs(), true);
        QTRY_VERIFY_WITH_TIMEOUT(_panel->controller() != nullptr, 5000);
        const std::shared_ptr<CameraHandle> first = _panel->controller();
        PhotoCameraInputs next = inputs();
        if (change == QLatin1String("epoch")) next.epoch = 1;
        if (change == QLatin1String("camera")) next.cameraId = QStringLiteral("Desk");
        if (change == QLatin1String("turns")) next.rotateTurns = 1;
        _panel->setInputs(next);
        if (reopens) {
            // A reopen shows as a different controller, and the old one must end up uninitialized.
            QTRY_VERIFY_WITH_TIMEOUT(_panel->controller() && _panel->controller() != first, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!first->isInitialized(), 5000);
            if (change == QLatin1String("camera")) QCOMPARE(_panel->selectedCamera(), QStringLiteral("Desk"));
        } else {
            // Waits briefly so that an unwanted reopen would have had time to show, then checks
            // that the controller is unchanged while the turn count was applied.
            QTest::qWait(100);
            QCOMPARE(_panel->controller(), first);
            QCOMPARE(_panel->rotateTurns(), 1);
        }
    }

    // The chosen camera cannot be opened: the panel takes another, says so and logs it.
    void busyCameraFallsBackToAnother()
    {
        SyntheticCameraBackend::Config config;
        config.names = {QStringLiteral("Bench AX-200"), QStringLiteral("Desk")};
        // Opening Desk always fails with this reason, forcing the panel onto the other camera.
        config.openFailures.insert(QStringLiteral("Desk"), QStringLiteral("device busy"));
        config.outputDir = _out->path();
        config.settle = std::chrono::milliseconds(5);
        CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(config));
        PhotoCameraInputs in = inputs();
        in.cameraId = QStringLiteral("Desk");
        openPanel(in, true);
        // A longer timeout leaves room for the failed open followed by the fallback open.
        QTRY_VERIFY_WITH_TIMEOUT(_panel->controller() != nullptr, 10000);
        // selectedCamera reports the camera in use, while the notice text states that the chosen
        // Desk is still kept.
        QCOMPARE(_panel->selectedCamera(), QStringLiteral("Bench AX-200"));
        QVERIFY(_panel->choiceNotice()->isVisibleTo(_panel.get()));
        QCOMPARE(_panel->choiceNotice()->text(), QStringLiteral("Your chosen camera Desk did not work. Using Bench "
                                                                "AX-200 for now; your choice is kept."));
        QVERIFY(logged(QStringLiteral("photo cam fallback: Desk → Bench AX-200 (device busy/unsupported)"), false));
    }
};

// Because QApplication is included, QTEST_MAIN creates a QApplication, which the panel's widgets
// need.
QTEST_MAIN(TestPhotoPanel)
#include "tst_photo_panel.moc"
