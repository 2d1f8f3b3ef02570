// A shift at the workstation, as the window feels it. Each figure has its own function; main
// prints them as benchmark counters.
// - stall_max_ms: the longest interface-thread stall while paging a 100,000-product list whose
//   rows show thumbnails of real 12-megapixel JPEG files; goal 50 ms.
// - gallery_stall_max_ms: the same while a gallery of 20 such photos is shown and scrolled.
// A stall is the largest gap between the ticks of a 1-ms timer on the interface thread.
// - wait_p50_ms, wait_p95_ms, lost_scans: a scripted shift of 30 items on the real page (scanner
//   keys, a pseudo-terminal scale, the synthetic cameras, a local marketplace): the program's own
//   wait per item from Submit to "ready for the next scan", goal p95 500 ms; scans lost, goal 0.
#include "core/camera_hub.h"
#include "data/catalogue.h"
#include "features/products/product_list_model.h"
#include "features/products/product_list_screen.h"
#include "features/workstation/media_gallery.h"
#include "platform/synthetic_camera.h"
#include "providers/app_providers.h"
#include "theme/workstation_theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <string>
#include <unistd.h>

#include "bench_catalogue.h"
#include "scripted_shift.h"
#include "support/test_home.h"
#include "support/wait_task.h"

using namespace qm;

namespace {

constexpr int kProducts = 100000;
constexpr int kPagesPaged = 15;
constexpr int kGalleryPhotos = 20;
constexpr double kGoalMs = 50;

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The largest gap between the ticks of a 1-ms timer on the interface thread, since start(), and
// the interface thread's own processor time within that gap: little of it means the thread was
// waiting for a core (other processes, decoders), not working.
class StallMeter {
public:
    struct Stall {
        double ms = 0;
        double cpuMs = 0;
    };

    StallMeter()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(1);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        _clock.start();
        _last = 0;
        _lastCpu = threadCpuNs();
        _worst = {};
        _timer.start();
    }
    Stall stop()
    {
        tick();
        _timer.stop();
        return _worst;
    }

private:
    void tick()
    {
        const qint64 now = _clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if ((now - _last) / 1e6 > _worst.ms) _worst = {(now - _last) / 1e6, (cpu - _lastCpu) / 1e6};
        _last = now;
        _lastCpu = cpu;
    }

    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _lastCpu = 0;
    Stall _worst;
};

// A few distinct 4000 × 3000 JPEG pictures, made once; rows reuse them under their own names.
QStringList twelveMegapixelPhotos(const QString &folder)
{
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 4000, 3000);
        gradient.setColorAt(0, QColor::fromHsv(i * 80, 200, 230));
        gradient.setColorAt(1, QColor::fromHsv(i * 80 + 40, 160, 90));
        painter.fillRect(image.rect(), gradient);
        // Detail, so the file is as heavy to decode as a real photo.
        for (int k = 0; k < 4000; ++k) {
            painter.fillRect((k * 997) % 4000, (k * 613) % 3000, 40, 30, QColor::fromRgb((k * 2654435761u) & 0xFFFFFF));
        }
        painter.end();
        const QString path = QDir(folder).filePath(QStringLiteral("source-%1.jpg").arg(i));
        if (!image.save(path, "JPEG", 90)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        paths << path;
    }
    return paths;
}

// `name` in `folder` as another name of one of `sources` (a hard link: no copy, its own path).
QString linkedPhoto(const QStringList &sources, int index, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name);
    if (!QFile::exists(path) && ::link(QFile::encodeName(sources.at(index % sources.size())).constData(),
                                       QFile::encodeName(path).constData()) != 0) {
        std::fprintf(stderr, "cannot link %s\n", qPrintable(path));
        std::exit(1);
    }
    return path;
}

struct Shift {
    QTemporaryDir photos;
    QStringList sources;
    std::unique_ptr<AppRegistry> registry;
};

Shift &shift()
{
    static Shift *s = nullptr;
    if (s) return *s;
    s = new Shift;
    s->sources = twelveMegapixelPhotos(s->photos.path());
    s->registry = std::make_unique<AppRegistry>();
    const std::shared_ptr<Catalogue> db = waitTask(s->registry->future(databaseProvider));
    bench::fillCatalogue(db->handle(), kProducts);
    // Every product's first photo is a 12-megapixel file of its own name.
    const QByteArray folder = QFile::encodeName(s->photos.path());
    const QByteArray sql = "UPDATE media SET local_path = '" + folder + "/' || id || '.jpg'";
    bench::exec(db->handle(), sql.constData());
    for (int i = 0; i < kProducts; ++i) {
        linkedPhoto(s->sources, i, s->photos.path(), QStringLiteral("p-%1-m0.jpg").arg(i));
    }
    return *s;
}

// Paging: Next pressed once a page has loaded and painted its thumbnails, as an operator reads it.
StallMeter::Stall pagingStall()
{
    Shift &s = shift();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *screen = new ProductListScreen(*s.registry);
    layout->addWidget(screen);
    window.resize(1366, 768);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) || !QTest::qWaitFor([screen] { return !screen->isLoading(); }, 20000)) {
        std::fprintf(stderr, "the product list did not load\n");
        std::exit(1);
    }
    auto *next = window.findChild<QToolButton *>(QStringLiteral("productsNext"));
    StallMeter meter;
    meter.start();
    for (int page = 1; page <= kPagesPaged; ++page) {
        QTest::mouseClick(next, Qt::LeftButton);
        (void)QTest::qWaitFor([&] { return screen->currentPage() == page && !screen->isLoading(); }, 20000);
        // The rows painted, and their thumbnails arrived.
        (void)QTest::qWaitFor([&] { return screen->model()->pendingThumbnails() == 0; }, 20000);
        QTest::qWait(100);
    }
    return meter.stop();
}

// A gallery of 20 photos is shown in a scroll area, then scrolled from top to bottom.
StallMeter::Stall galleryStall()
{
    Shift &s = shift();
    QList<LocalMedia> media;
    for (int i = 0; i < kGalleryPhotos; ++i) {
        LocalMedia m;
        m.id = QStringLiteral("g%1").arg(i);
        m.productId = QStringLiteral("gallery");
        m.type = QStringLiteral("photo");
        m.localPath = linkedPhoto(s.sources, i, s.photos.path(), QStringLiteral("gallery-%1.jpg").arg(i));
        media << m;
    }
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *gallery = new MediaGallery(s.registry->read(systemLauncherProvider), s.registry->read(thumbnailLoaderProvider));
    area.setWidget(gallery);
    area.resize(460, 700);
    area.show();
    if (!QTest::qWaitForWindowExposed(&area)) std::exit(1);
    StallMeter meter;
    meter.start();
    gallery->setInputs({media, 4.0 / 3.0, L10n(QStringLiteral("en")), {}});
    QScrollBar *bar = area.verticalScrollBar();
    for (int step = 0; step <= 20; ++step) {
        bar->setValue(bar->maximum() * step / 20);
        QTest::qWait(16);
    }
    (void)QTest::qWaitFor([gallery] {
        const QList<GalleryTile *> tiles = gallery->tiles();
        return std::all_of(tiles.cbegin(), tiles.cend(), [](GalleryTile *tile) {
            return tile->imageView()->state() != GalleryImageView::State::loading;
        });
    }, 20000);
    return meter.stop();
}

// One run of `measure`, reported as the counter `name` against the goal, with the interface
// thread's own processor time in the longest stall as `name`_cpu.
void reportStall(benchmark::State &state, const std::string &name, StallMeter::Stall (*measure)())
{
    StallMeter::Stall worst;
    for (auto _ : state) {
        const StallMeter::Stall stall = measure();
        if (stall.ms >= worst.ms) worst = stall;
        state.SetIterationTime(stall.ms / 1000);
    }
    state.counters[name] = worst.ms;
    state.counters[name + "_cpu"] = worst.cpuMs;
    const double worstMs = worst.ms;
    state.counters["goal_ms"] = kGoalMs;
    state.counters["within_goal"] = worstMs <= kGoalMs ? 1 : 0;
}

void BM_PagingStall(benchmark::State &state)
{
    reportStall(state, "stall_max_ms", pagingStall);
}
BENCHMARK(BM_PagingStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GalleryStall(benchmark::State &state)
{
    reportStall(state, "gallery_stall_max_ms", galleryStall);
}
BENCHMARK(BM_GalleryStall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

void BM_ScriptedShift(benchmark::State &state)
{
    constexpr int kItems = 30;
    constexpr double kWaitGoalMs = 500;
    for (auto _ : state) {
        const shift::Result result = shift::run(kItems);
        if (!result.failure.isEmpty()) {
            state.SkipWithError(result.failure.toStdString().c_str());
            return;
        }
        std::vector<double> ms = result.waitsMs;
        std::sort(ms.begin(), ms.end());
        const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
        state.SetIterationTime(std::accumulate(ms.begin(), ms.end(), 0.0) / 1000);
        state.counters["wait_p50_ms"] = ms[ms.size() / 2];
        state.counters["wait_p95_ms"] = p95;
        state.counters["lost_scans"] = result.lostScans;
        state.counters["published"] = result.published;
        state.counters["goal_ms"] = kWaitGoalMs;
        state.counters["within_goal"] = p95 <= kWaitGoalMs && result.lostScans == 0 ? 1 : 0;
    }
}
BENCHMARK(BM_ScriptedShift)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUILLMAR_PLATFORM_URL", "http://127.0.0.1:9");
    QApplication app(argc, argv);
    TestHome home;
    applyWorkstationTheme(app);
    QTemporaryDir cameraOut;
    SyntheticCameraBackend::Config cameras;
    cameras.outputDir = cameraOut.path();
    cameras.settle = std::chrono::milliseconds(5);
    CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(cameras));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
