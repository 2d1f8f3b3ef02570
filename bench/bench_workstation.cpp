// The workstation's two waits an operator feels on every item, on the real page:
// - the local part of the SKU lookup (after the typing pause) and filling the form from the match,
//   with 100,000 products in the catalogue; goal 20 ms;
// - from the photo button to the new thumbnail in the gallery with the synthetic camera (picture,
//   orientation, crop, JPEG, gallery redraw); goal 150 ms.
#include "core/camera_hub.h"
#include "data/catalogue.h"
#include "features/workstation/media_gallery.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/workstation_screen.h"
#include "platform/synthetic_camera.h"
#include "providers/app_providers.h"
#include "theme/workstation_theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_catalogue.h"
#include "support/test_home.h"
#include "support/wait_task.h"

using namespace qm;

namespace {

constexpr int kProducts = 100000;
constexpr int kPhotosPerRound = 8;

struct Page {
    AppRegistry registry;
    QWidget window;
    WorkstationScreen *screen = nullptr;
};

Page *page()
{
    static Page *p = nullptr;
    if (p) return p;
    p = new Page;
    auto *layout = new QVBoxLayout(&p->window);
    p->screen = new WorkstationScreen(p->registry, std::nullopt);
    layout->addWidget(p->screen);
    p->window.resize(1366, 900);
    p->window.show();
    if (!QTest::qWaitFor([] { return p->screen->isStarted(); }, 20000)) {
        std::fprintf(stderr, "the workstation did not start\n");
        std::exit(1);
    }
    return p;
}

void report(benchmark::State &state, std::vector<double> ms, double goal)
{
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["goal_ms"] = goal;
    state.counters["within_goal"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)] <= goal ? 1 : 0;
}

void BM_LocalSkuLookupAndFill(benchmark::State &state)
{
    Page *p = page();
    QRandomGenerator random(7);
    std::vector<double> ms;
    for (auto _ : state) {
        const QString sku = QStringLiteral("SKU-%1").arg(random.bounded(kProducts), 6, 10, QLatin1Char('0'));
        p->screen->editField(FormField::sku, sku);
        // The typing pause is not part of the figure: the lookup runs as when it ends.
        QElapsedTimer timer;
        timer.start();
        waitTask(p->screen->checkSkuConflict());
        const double elapsed = timer.nsecsElapsed() / 1e6;
        if (!p->screen->form().skuConflict || p->screen->form().skuConflict->sku != sku) {
            state.SkipWithError("the lookup did not fill the form");
            return;
        }
        state.SetIterationTime(elapsed / 1000);
        ms.push_back(elapsed);
    }
    report(state, ms, 20);
    p->screen->clearForm();
}
BENCHMARK(BM_LocalSkuLookupAndFill)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PhotoButtonToThumbnail(benchmark::State &state)
{
    Page *p = page();
    std::vector<double> ms;
    for (auto _ : state) {
        if (p->screen->form().media.size() >= kPhotosPerRound) p->screen->clearImages();
        const auto before = p->screen->photoGallery()->tiles().size();
        QElapsedTimer timer;
        timer.start();
        runDetached(p->screen->handlePhoto(), QStringLiteral("bench photo"));
        const bool shown = QTest::qWaitFor([&] { return p->screen->photoGallery()->tiles().size() > before; }, 10000);
        const double elapsed = timer.nsecsElapsed() / 1e6;
        if (!shown) {
            state.SkipWithError("no thumbnail appeared");
            return;
        }
        state.SetIterationTime(elapsed / 1000);
        ms.push_back(elapsed);
    }
    report(state, ms, 150);
}
BENCHMARK(BM_PhotoButtonToThumbnail)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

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
    {
        // Room for a round of photos, so the button stays enabled between clears.
        AppRegistry setup;
        waitTask(setup.read(settingsServiceProvider)->save(AppSettings{}.copyWith({.photoLimit = kPhotosPerRound})));
        bench::fillCatalogue(waitTask(setup.future(databaseProvider))->handle(), kProducts);
    }
    Page *p = page();
    if (!QTest::qWaitFor([p] { return p->screen->photoPanel()->controller() != nullptr; }, 20000)) {
        std::fprintf(stderr, "the photo camera did not open\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
