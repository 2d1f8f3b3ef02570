// The workstation's two waits an operator feels on every item, on the real page:
// - the local part of the SKU lookup (after the typing pause) and filling the form from the match,
//   with 100,000 products in the catalogue; goal 20 ms;
// - from the photo button to the new thumbnail in the gallery with the synthetic camera (picture,
//   orientation, crop, JPEG, gallery redraw); goal 150 ms.
#include "core/camera_hub.h"
#include "data/database.h"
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

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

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

void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// 100,000 products with two photos each, written straight into the catalogue file.
void fillCatalogue(AppRegistry &registry)
{
    const std::shared_ptr<AppDatabase> database = waitTask(registry.future(databaseProvider));
    sqlite3 *db = database->handle();
    exec(db, "BEGIN");
    sqlite3_stmt *product = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO products (id, sku, location_code, title, description, price, msrp, weight, "
                       "weight_unit, category, brand, size, color, stock, status, remote_id, last_error, created_at, "
                       "updated_at) VALUES (?1, ?2, 'A-01', ?3, 'A described item', 19.5, 30, 1.25, 'lb', "
                       "'Clothing & Apparel', 'Nike', 'M', 'Blue', 3, 'ready', '', '', ?4, ?4)",
                       -1, &product, nullptr);
    sqlite3_stmt *media = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO media (id, product_id, type, local_path, remote_url, sort_order) "
                       "VALUES (?1, ?2, 'photo', ?3, '', ?4)",
                       -1, &media, nullptr);
    for (int i = 0; i < kProducts; ++i) {
        const QByteArray id = "p-" + QByteArray::number(i);
        const QByteArray sku = "SKU-" + QByteArray::number(i).rightJustified(6, '0');
        const QByteArray title = "Listed item " + QByteArray::number(i);
        sqlite3_bind_text(product, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(product, 2, sku.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(product, 3, title.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(product, 4, 1700000000000 + i);
        if (sqlite3_step(product) != SQLITE_DONE) exec(db, "SELECT raise(ABORT, 'product insert')");
        sqlite3_reset(product);
        for (int m = 0; m < 2; ++m) {
            const QByteArray mediaId = id + "-m" + QByteArray::number(m);
            const QByteArray path = "/photos/" + mediaId + ".jpg";
            sqlite3_bind_text(media, 1, mediaId.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(media, 2, id.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(media, 3, path.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(media, 4, m);
            if (sqlite3_step(media) != SQLITE_DONE) exec(db, "SELECT raise(ABORT, 'media insert')");
            sqlite3_reset(media);
        }
    }
    sqlite3_finalize(product);
    sqlite3_finalize(media);
    exec(db, "COMMIT");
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
        fillCatalogue(setup);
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
