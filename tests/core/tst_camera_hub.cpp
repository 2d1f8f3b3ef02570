/*
 * Exercises the camera layer: pure helpers that clean up device names, rank cameras for recording,
 * spot media-type errors and turn captured images, then the asynchronous paths through
 * CameraSwitchGate and CameraHub that open controllers and lease them out. The hub keeps its
 * backend and leases in static state, so init installs a fresh FakeCameraBackend per case and
 * cleanup releases every lease left before removing it. The fake logs each open attempt as
 * "name@level" in created and each disposal by name, and the cases compare these logs with the
 * attempts they expect.
 */
#include "core/camera_hub.h"
#include "core/camera_label.h"
#include "core/camera_orientation.h"
#include "core/camera_switch_gate.h"

#include "support/fake_camera.h"
#include "support/wait_task.h"

#include <QCoro/QCoroTimer>
#include <QTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using qm::CameraEntry;
using qm::CameraError;
using qm::CameraHub;

namespace {

QList<CameraEntry> entries(const QStringList &names)
{
    QList<CameraEntry> list;
    for (const QString &name : names) list << CameraEntry{name};
    return list;
}

// Turns the fake's attempt log into the cameras tried: the text before the first '@' is kept and
// adjacent repeats collapse, so {"Desk@0", "Desk@1", "Snap@0"} becomes {"Desk", "Snap"}. A camera
// tried again after another one would appear twice.
QStringList cameraNames(const QStringList &created)
{
    QStringList names;
    for (const QString &c : created) {
        const QString name = c.section(QLatin1Char('@'), 0, 0);
        if (names.isEmpty() || names.last() != name) names << name;
    }
    return names;
}

// Runs the acquisition to its end and returns the CameraError description it fails with, or "no
// error" on success; exceptions of any other type are not caught and fail the case.
QString errorOf(QCoro::Task<CameraHub::Acquired> task)
{
    try {
        waitTask(std::move(task));
    } catch (const CameraError &error) {
        return error.description();
    }
    return QStringLiteral("no error");
}

// The id is appended before the optional throw, so a failing step still shows in the order list.
QCoro::Task<int> step(QList<int> *order, int id, std::chrono::milliseconds pause, bool fails)
{
    co_await QCoro::sleepFor(pause);
    order->append(id);
    if (fails) throw std::runtime_error("step failed");
    co_return id;
}

// All three runs are handed to the gate before any is awaited. If they ran side by side, the two
// zero-delay steps would append before the 60 ms first one; {1, 2, 3} in order shows each waits
// for the one before, and the 3 after the caught failure shows a throwing step does not stop the
// queue.
QCoro::Task<QList<int>> runThree(QList<int> *order)
{
    // Queued in this order; the first is the slowest.
    const std::function<QCoro::Task<int>()> first = [order] { return step(order, 1, 60ms, false); };
    const std::function<QCoro::Task<int>()> second = [order] { return step(order, 2, 0ms, true); };
    const std::function<QCoro::Task<int>()> third = [order] { return step(order, 3, 0ms, false); };
    auto a = qm::CameraSwitchGate::run(first);
    auto b = qm::CameraSwitchGate::run(second);
    auto c = qm::CameraSwitchGate::run(third);
    QList<int> results;
    results << co_await std::move(a);
    try {
        co_await std::move(b);
        results << -1;
    } catch (const std::runtime_error &) {
        results << 0;
    }
    results << co_await std::move(c);
    co_return results;
}

} // namespace

class TestCameraHub : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeCameraBackend> _backend;

private Q_SLOTS:
    void init()
    {
        _backend = std::make_shared<FakeCameraBackend>();
        CameraHub::setBackend(_backend);
    }

    // Releases the first remaining lease until none is left; a lease held twice needs two
    // releases, so leases() is read afresh on each pass.
    void cleanup()
    {
        // Nothing may stay leased into the next case.
        while (!CameraHub::leases().isEmpty()) waitTask(CameraHub::release(CameraHub::leases().first().controller));
        CameraHub::setBackend(nullptr);
    }

    // The " <...>" tail is cut when a device path appears in the name, inside the bracket or after
    // it; a bracket without a path stays, a bracket that opens the trimmed name is not cut, and
    // surrounding spaces are always trimmed.
    void displayNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("display");
        QTest::newRow("device path cut") << R"(HD Webcam <\\?\usb#vid_046d&pid_0825>)" << "HD Webcam";
        QTest::newRow("bracket with path elsewhere") << R"(Cam <front> \\?\usb#1)" << "Cam";
        QTest::newRow("bracket without path kept") << "Cam <front>" << "Cam <front>";
        QTest::newRow("path at index 0 kept") << R"( <\\?\usb)" << R"(<\\?\usb)";
        QTest::newRow("trimmed") << "  AX-200  " << "AX-200";
    }

    void displayNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, display);
        QCOMPARE(qm::cameraDisplayName(name), display);
    }

    // Rank 100 goes to the name "USB Camera", alone or followed by more words and a device path,
    // but not to a longer word such as "USB Cameras", which gets the default 10; two specific
    // names rank lower, at 0 and 1.
    void recordingPreference_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rank");
        QTest::newRow("usb camera") << "USB Camera" << 100;
        QTest::newRow("usb camera with suffix") << R"(USB Camera 2 <\\?\usb#x>)" << 100;
        QTest::newRow("not a usb camera prefix") << "USB Cameras" << 10;
        QTest::newRow("ax") << "Bench AX-200" << 0;
        QTest::newRow("snap") << "Snap Camera" << 1;
        QTest::newRow("other") << "FaceTime HD" << 10;
    }

    void recordingPreference()
    {
        QFETCH(QString, name);
        QFETCH(int, rank);
        QCOMPARE(qm::cameraRecordingPreference(name), rank);
        // Only the top rank counts as likely to block recording, so both functions must agree on
        // that value.
        QCOMPARE(qm::cameraLikelyBlocksRecording(name), rank == 100);
    }

    // The constant name matches only in its upper-case spelling; the phrase form matches in either
    // case but needs "invalid" or "not supported" with "media type", which alone is not enough.
    void mediaTypeErrors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        QTest::newRow("chinese") << "录制失败：不支持的媒体类型" << true;
        QTest::newRow("hresult name") << "MF_E_INVALIDMEDIATYPE (0xC00D36B4)" << true;
        QTest::newRow("lower-case name is not it") << "invalidmediatype" << false;
        QTest::newRow("invalid media type") << "The Media Type is invalid" << true;
        QTest::newRow("not supported") << "media type not supported by encoder" << true;
        QTest::newRow("media type alone") << "media type changed" << false;
        QTest::newRow("other") << "device busy" << false;
    }

    void mediaTypeErrors()
    {
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QCOMPARE(qm::isCameraRecordMediaTypeError(text), matches);
    }

    // Turns are reduced to 0–3 with wrap-around for negatives, so 5 and -3 both act as one turn;
    // zero turns give no filter, compared here as an empty string through value_or.
    void orientation_data()
    {
        QTest::addColumn<int>("turns");
        QTest::addColumn<int>("effective");
        QTest::addColumn<QString>("filter");
        QTest::newRow("none") << 0 << 0 << "";
        QTest::newRow("one") << 1 << 1 << "transpose=1";
        QTest::newRow("two") << 2 << 2 << "hflip,vflip";
        QTest::newRow("three") << 3 << 3 << "transpose=2";
        QTest::newRow("five acts as one") << 5 << 1 << "transpose=1";
        QTest::newRow("minus three acts as one") << -3 << 1 << "transpose=1";
    }

    void orientation()
    {
        QFETCH(int, turns);
        QFETCH(int, effective);
        QFETCH(QString, filter);
        QCOMPARE(qm::effectivePreviewTurns(turns), effective);
        QCOMPARE(qm::ffmpegOrientationVf(turns).value_or(QString()), filter);

        // A 2×1 image, red then blue: where the red pixel ends up shows the direction.
        QImage image(2, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, qRgb(255, 0, 0));
        image.setPixel(1, 0, qRgb(0, 0, 255));
        const QImage turned = qm::correctCaptureOrientation(image, turns);
        // Expected place of the red pixel, indexed by effective turns: zero and one turn leave it
        // at (0, 0), two turns move it to (1, 0) of the still 2×1 image, three turns to (0, 1) of
        // the 1×2 image.
        const QPoint red[] = {{0, 0}, {0, 0}, {1, 0}, {0, 1}};
        QCOMPARE(turned.size(), effective % 2 ? QSize(1, 2) : QSize(2, 1));
        QCOMPARE(turned.pixel(red[effective]), qRgb(255, 0, 0));
    }

    void gateRunsInOrderAndSurvivesFailures()
    {
        QList<int> order;
        const QList<int> results = waitTask(runThree(&order));
        QCOMPARE(order, (QList<int>{1, 2, 3}));
        QCOMPARE(results, (QList<int>{1, 0, 3}));
    }

    // Opening without the hub: the two failing quality levels make the first two attempts fail,
    // each is disposed, and the third level opens.
    void openFallsBackThroughQualityLevels()
    {
        _backend->failingLevels[QStringLiteral("Cam")] = {qm::CameraQuality::high, qm::CameraQuality::veryHigh};
        auto handle = waitTask(qm::CameraSwitchGate::openCameraController(_backend, CameraEntry{QStringLiteral("Cam")}, false));
        QVERIFY(handle->isInitialized());
        QCOMPARE(_backend->created, (QStringList{"Cam@0", "Cam@1", "Cam@2"}));
        QCOMPARE(_backend->disposed, (QStringList{"Cam", "Cam"}));
        // This controller is not a hub lease, so cleanup would not release it; the case disposes
        // it itself.
        waitTask(handle->dispose());
    }

    // When every level fails with a camera error, all four levels are tried, each attempt is
    // disposed, and the last camera error comes back with its code.
    void openReportsTheLastCameraErrorOrAnotherErrorAtOnce()
    {
        _backend->failAll(QStringLiteral("Cam"));
        try {
            waitTask(qm::CameraSwitchGate::openCameraController(_backend, CameraEntry{QStringLiteral("Cam")}, false));
            QFAIL("opened");
        } catch (const CameraError &error) {
            QCOMPARE(error.code(), QStringLiteral("CameraAccessDenied"));
        }
        QCOMPARE(_backend->created.size(), 4);
        QCOMPARE(_backend->disposed.size(), 4);

        _backend->created.clear();
        _backend->brokenNames << QStringLiteral("Broken");
        // An error that is not a CameraError ends the fallback at once: only the first level is
        // tried and the std::runtime_error passes through.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitTask(qm::CameraSwitchGate::openCameraController(
                                                         _backend, CameraEntry{QStringLiteral("Broken")}, false)));
        QCOMPARE(_backend->created, QStringList{"Broken@0"});
    }

    // Photo and video acquisitions of the same preferred camera share one controller under one
    // lease with refs 2; only the release that brings refs to zero disposes it.
    void sameCameraIsSharedAndClosedAfterItsLastHolder()
    {
        const auto cams = entries({"Cam A", "Cam B"});
        const auto photo = waitTask(CameraHub::acquireBest(cams, false, QStringLiteral("Cam B")));
        const auto video = waitTask(CameraHub::acquireBest(cams, true, QStringLiteral("Cam B")));
        QCOMPARE(photo.controller, video.controller);
        QCOMPARE(photo.camera.name, QStringLiteral("Cam B"));
        QCOMPARE(CameraHub::leases().size(), 1);
        QCOMPARE(CameraHub::leases().first().refs, 2);

        waitTask(CameraHub::release(photo.controller));
        QVERIFY(_backend->disposed.isEmpty());
        waitTask(CameraHub::release(video.controller));
        QCOMPARE(_backend->disposed, QStringList{"Cam B"});
        // A second release of a closed handle changes nothing.
        waitTask(CameraHub::release(video.controller));
        QCOMPARE(_backend->disposed, QStringList{"Cam B"});
        QVERIFY(CameraHub::leases().isEmpty());
    }

    // With options.forRecording set, cameras are tried from lowest to highest rank (0, 1, 10,
    // 100); for photos the list order stands; a preferred camera goes first, even at rank 100, and
    // the rest follow by rank.
    void recordingOrder_data()
    {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<bool>("forRecording");
        QTest::addColumn<QStringList>("tried");
        const QStringList all{"USB Camera", "Desk", "Snap Camera", "Bench AX-200"};
        QTest::newRow("recording") << "" << true << QStringList{"Bench AX-200", "Snap Camera", "Desk", "USB Camera"};
        QTest::newRow("list order for photos") << "" << false << all;
        QTest::newRow("preferred first even when blocking")
            << "USB Camera" << true << QStringList{"USB Camera", "Bench AX-200", "Snap Camera", "Desk"};
    }

    void recordingOrder()
    {
        QFETCH(QString, preferred);
        QFETCH(bool, forRecording);
        QFETCH(QStringList, tried);
        const auto cams = entries({"USB Camera", "Desk", "Snap Camera", "Bench AX-200"});
        for (const auto &c : cams) _backend->failAll(c.name);
        CameraHub::AcquireOptions options;
        options.forRecording = forRecording;
        // Nothing opens and nothing is held: the last camera's error comes back.
        const QString error = errorOf(CameraHub::acquireBest(cams, false, preferred, options));
        QCOMPARE(cameraNames(_backend->created), tried);
        QCOMPARE(error, tried.last() + QStringLiteral(" refused"));
    }

    // Photo cam is held and excluded, and Video cam fails at every level; instead of failing, the
    // hub hands out the held controller and raises its refs to 2, so exclusion does not stop reuse
    // of a held controller when nothing else opens.
    void heldCameraIsSharedWhenNothingElseOpens()
    {
        const auto cams = entries({"Photo cam", "Video cam"});
        const auto photo = waitTask(CameraHub::acquireBest(cams, false, QStringLiteral("Photo cam")));
        _backend->failAll(QStringLiteral("Video cam"));
        CameraHub::AcquireOptions options;
        options.excludeNames = {QStringLiteral("Photo cam")};
        options.forRecording = true;
        const auto video = waitTask(CameraHub::acquireBest(cams, true, QStringLiteral("Video cam"), options));
        QCOMPARE(video.controller, photo.controller);
        QCOMPARE(CameraHub::leases().first().refs, 2);
    }

    void emptyAndExhaustedLists_data()
    {
        QTest::addColumn<QStringList>("cameras");
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QString>("error");
        QTest::newRow("no cameras") << QStringList{} << QStringList{} << "no cameras";
        QTest::newRow("all excluded") << QStringList{"A", "B"} << QStringList{"A", "B"} << "no cameras left";
    }

    void emptyAndExhaustedLists()
    {
        QFETCH(QStringList, cameras);
        QFETCH(QStringList, excluded);
        QFETCH(QString, error);
        CameraHub::AcquireOptions options;
        options.excludeNames = QSet<QString>(excluded.begin(), excluded.end());
        QCOMPARE(errorOf(CameraHub::acquireBest(entries(cameras), false, std::nullopt, options)), error);
    }

    // Releasing the last hold of a recording controller stops the recording once before it is
    // disposed.
    void closingARecordingCameraStopsIt()
    {
        const auto got = waitTask(CameraHub::acquireBest(entries({"Cam"}), true, std::nullopt));
        waitTask(got.controller->startRecording());
        auto *fake = static_cast<FakeCameraBackend::Handle *>(got.controller.get());
        waitTask(CameraHub::release(got.controller));
        QCOMPARE(fake->stops, 1);
        QCOMPARE(_backend->disposed, QStringList{"Cam"});
    }

    // The entries come back as the backend holds them, and the counter shows exactly one backend
    // call.
    void listingGoesThroughTheBackend()
    {
        _backend->cameras = entries({"A", "B"});
        QCOMPARE(waitTask(CameraHub::listCameras()), entries({"A", "B"}));
        QCOMPARE(_backend->listings, 1);
    }
};

QTEST_GUILESS_MAIN(TestCameraHub)
#include "tst_camera_hub.moc"
