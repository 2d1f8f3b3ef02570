// Cameras on the real backend (Qt Multimedia with GStreamer) and 1080p MJPEG test webcams:
// - one, then two cameras previewing at once in boxes the size of the workstation's: frames shown
//   per second (goal ≥ 25 each) and the interface thread's busy share per camera (goal ≤ 15 % of
//   one core); also the longest the interface thread was held while the cameras opened and closed;
// - from the photo button to the new thumbnail on the workstation page (goal ≤ 300 ms);
// - from pulling a camera out to the panel saying so (goal ≤ 2 s).
#include "core/async.h"
#include "core/camera_hub.h"
#include "features/workstation/media_gallery.h"
#include "features/workstation/panels/camera_preview_box.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/workstation_screen.h"
#include "platform/qt_camera.h"
#include "providers/app_providers.h"
#include "theme/workstation_theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "support/test_cameras.h"
#include "support/test_home.h"
#include "support/wait_task.h"

using namespace qm;

namespace {

// The measured stretch; it starts only after a one-second settle once all previews are open.
constexpr auto kWindow = std::chrono::seconds(6);
const QString kMjpeg1080 = QStringLiteral("mjpeg 1920x1080@30");

// A function-local static, so every benchmark shares one rig; main calls this before creating the
// QApplication so the rig exists first.
TestCameraRig &rig()
{
    static TestCameraRig instance;
    return instance;
}

// CPU time of the calling thread in milliseconds; called from the benchmark it counts the
// interface thread's work but not its waiting, unlike wall time.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The longest stretch the event loop went without turning, while it runs.
class StallWatch {
public:
    // A 2 ms timer records the gap between consecutive timeouts; if the event loop is blocked for
    // 120 ms, the next timeout sees a gap of about 120 ms. Gaps are only seen while something runs
    // the event loop, such as qWait.
    StallWatch()
    {
        _tick.setInterval(2);
        QObject::connect(&_tick, &QTimer::timeout, [this] {
            _longest = std::max(_longest, _since.nsecsElapsed() / 1e6);
            _since.restart();
        });
        _since.start();
        _tick.start();
    }
    double longestMs() const { return _longest; }

private:
    QTimer _tick;
    QElapsedTimer _since;
    double _longest = 0;
};

// Counts the paints of a preview box that showed a new frame.
class FrameCounter : public QObject {
public:
    // Watches the box's own events; the box must outlive this counter, because the filter reads
    // _box on every paint.
    explicit FrameCounter(CameraPreviewBox *box) : _box(box) { box->installEventFilter(this); }
    int shown() const { return _shown; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // Only a paint whose frame cache key differs from the last painted one counts, so
            // repaints of the same frame are not counted as frames shown.
            const qint64 key = _box->shownFrame().cacheKey();
            if (key != _last) ++_shown;
            _last = key;
        }
        // Returning false lets the box still handle its paint.
        return false;
    }

private:
    CameraPreviewBox *_box;
    qint64 _last = 0;
    int _shown = 0;
};

void BM_Preview(benchmark::State &state)
{
    // Number of cameras previewing at once, 1 or 2, from the Arg values below.
    const int cameras = int(state.range(0));
    QStringList names;
    for (int i = 0; i < cameras; ++i) {
        const QString name = QStringLiteral("Bench Cam %1").arg(i + 1);
        // Each camera is plugged and must appear in the camera list before the next one is added.
        if (!rig().plug(QStringLiteral("bench%1").arg(i), name, kMjpeg1080) || !TestCameraRig::waitForCameras(name, 1)) {
            state.SkipWithError("the test cameras were not listed");
            return;
        }
        names << name;
    }
    QtCameraBackend backend;
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    // 1366 × 768 leaves room for two 560-pixel boxes side by side.
    window.resize(1366, 768);
    window.show();
    // fpsMin starts very high so the first camera's rate replaces it; across cameras the lowest
    // rate is kept.
    double fpsMin = 1e9, busyPerCamera = 0, stall = 0;
    for (auto _ : state) {
        // Created before the cameras open, so the longest stall covers opening, previewing and
        // closing.
        StallWatch watch;
        std::vector<std::shared_ptr<CameraHandle>> handles;
        std::vector<std::unique_ptr<FrameCounter>> counters;
        for (const QString &name : names) {
            handles.push_back(backend.create(CameraEntry{name}, CameraQuality::high, false));
            // Blocks until the camera has initialized before its preview box is built on it.
            waitTask(handles.back()->initialize());
            // A box the size of the workstation's preview.
            auto *box = new CameraPreviewBox(handles.back(), 16.0 / 9.0, 0);
            // 560 × 315 is 16:9, matching the aspect passed to the box.
            box->setFixedSize(560, 315);
            // addWidget gives the box to the window, which is why teardown deletes the widgets
            // through the layout.
            row->addWidget(box);
            counters.push_back(std::make_unique<FrameCounter>(box));
        }
        // One second to settle, so frames from the cameras starting up are not counted.
        QTest::qWait(1000);
        // Per-camera frame counts at the start of the window; the rate uses the difference from
        // these.
        const std::vector<int> before = [&] {
            std::vector<int> counts;
            for (const auto &c : counters) counts.push_back(c->shown());
            return counts;
        }();
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = threadCpuMs();
        // qWait keeps the event loop turning, so frames are delivered and painted during the
        // window.
        QTest::qWait(int(std::chrono::milliseconds(kWindow).count()));
        const double cpu = threadCpuMs() - cpuBefore;
        const double seconds = wall.nsecsElapsed() / 1e9;
        // Example: 150 new frames over 6.0 s gives 25 frames per second.
        for (size_t i = 0; i < counters.size(); ++i) fpsMin = std::min(fpsMin, (counters[i]->shown() - before[i]) / seconds);
        // Busy share per camera: 1800 ms of CPU over 6000 ms of wall time with 2 cameras is 30 %,
        // or 15 % per camera.
        busyPerCamera = cpu / (seconds * 1e3) * 100 / cameras;
        // Cameras are disposed before their boxes are deleted.
        for (const auto &handle : handles) waitTask(handle->dispose());
        // Counters go before the boxes they filter, since each counter reads its box on paint.
        counters.clear();
        // takeAt removes items one by one; each widget and its layout item are deleted separately.
        while (QLayoutItem *item = row->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        handles.clear();
        // A short wait so close-down work queued on the event loop still falls inside the stall
        // measurement.
        QTest::qWait(200);
        stall = watch.longestMs();
    }
    state.counters["fps_min"] = fpsMin;
    state.counters["ui_busy_pct_per_camera"] = busyPerCamera;
    state.counters["ui_longest_stall_ms"] = stall;
    // Unplugs every bench camera, then waits until the first one is no longer listed.
    for (int i = 0; i < cameras; ++i) (void)rig().unplug(QStringLiteral("bench%1").arg(i));
    TestCameraRig::waitForCameras(QStringLiteral("Bench Cam 1"), 0);
}
BENCHMARK(BM_Preview)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// Members are destroyed in reverse order, so the window, and with it the screen, goes before the
// registry the screen was given.
struct Page {
    AppRegistry registry;
    QWidget window;
    WorkstationScreen *screen = nullptr;
};

// Waits up to 30 s for the screen to start and its photo panel to have a controller; returns
// nullptr otherwise.
std::unique_ptr<Page> openPage()
{
    auto p = std::make_unique<Page>();
    auto *layout = new QVBoxLayout(&p->window);
    p->screen = new WorkstationScreen(p->registry, std::nullopt);
    layout->addWidget(p->screen);
    p->window.resize(1366, 768);
    p->window.show();
    // A raw pointer is captured because the unique_ptr cannot be copied into the lambda.
    Page *raw = p.get();
    if (!QTest::qWaitFor([raw] { return raw->screen->isStarted() && raw->screen->photoPanel()->controller(); }, 30000)) {
        return nullptr;
    }
    return p;
}

void BM_PhotoButtonToThumbnail(benchmark::State &state)
{
    if (!rig().plug(QStringLiteral("desk"), QStringLiteral("Desk Cam"), kMjpeg1080) ||
        !TestCameraRig::waitForCameras(QStringLiteral("Desk Cam"), 1)) {
        state.SkipWithError("the test camera was not listed");
        return;
    }
    const std::unique_ptr<Page> p = openPage();
    if (!p) {
        state.SkipWithError("the workstation or its camera did not open");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        // main sets the photo limit to 8; clearing at 8 keeps the gallery from reaching that limit
        // between shots.
        if (p->screen->form().media.size() >= 8) p->screen->clearImages();
        const auto before = p->screen->photoGallery()->tiles().size();
        QElapsedTimer timer;
        timer.start();
        // The photo task runs detached; qWaitFor keeps the event loop turning until the gallery
        // has one more tile, for up to 20 s.
        runDetached(p->screen->handlePhoto(), QStringLiteral("bench photo"));
        const bool shown = QTest::qWaitFor([&] { return p->screen->photoGallery()->tiles().size() > before; }, 20000);
        const double elapsed = timer.nsecsElapsed() / 1e6;
        if (!shown) {
            state.SkipWithError("no thumbnail appeared");
            return;
        }
        // Manual time in seconds, from the button press to the new tile.
        state.SetIterationTime(elapsed / 1000);
        ms.push_back(elapsed);
        // A short pause so one shot's follow-up work does not fall into the next measurement.
        QTest::qWait(100);
    }
    std::sort(ms.begin(), ms.end());
    // With 20 iterations the median is index 10, and the 95th percentile is min(19, 19), the
    // slowest shot.
    state.counters["photo_to_thumb_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];

    // Pulled out: how long until the photo panel says so.
    QElapsedTimer unplugged;
    // Started just before the unplug; the notice time is -1 if the panel does not say
    // "disconnected" within 10 s.
    unplugged.start();
    (void)rig().unplug(QStringLiteral("desk"));
    PhotoCameraPanel *panel = p->screen->photoPanel();
    const bool told = QTest::qWaitFor(
        [panel] { return panel->placeholderText() && panel->placeholderText()->text().contains(QStringLiteral("disconnected")); },
        10000);
    state.counters["unplug_notice_ms"] = told ? unplugged.nsecsElapsed() / 1e6 : -1;
    // Waits until the camera is gone from the list, so later runs start without it.
    TestCameraRig::waitForCameras(QStringLiteral("Desk Cam"), 0);
}
// Twenty shots on the same page and camera.
BENCHMARK(BM_PhotoButtonToThumbnail)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is created, so it runs with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUILLMAR_PLATFORM_URL", "http://127.0.0.1:9");
    // Builds the shared rig before QApplication exists.
    rig();
    QApplication app(argc, argv);
    TestHome home;
    applyWorkstationTheme(app);
    // Every page opened afterwards uses the real Qt camera backend through the hub.
    CameraHub::setBackend(std::make_shared<QtCameraBackend>());
    {
        // The photo limit of 8 is saved in its own registry, before any benchmark runs; that
        // registry is destroyed at the end of the block.
        AppRegistry setup;
        waitTask(setup.read(settingsServiceProvider)->save(AppSettings{}.copyWith({.photoLimit = 8})));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
