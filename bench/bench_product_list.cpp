// The product list's reload at 100,000 products: the count, the ids of every match (what
// select-all, batch publish and export need), the page and its thumbnails; goal 50 ms. Shown for
// the whole catalogue, a search and the "Last 7 days" filter, each with the first and a deep page.
#include "data/catalogue.h"
#include "features/products/product_list_data.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

#include "bench_catalogue.h"
#include "support/wait_task.h"

using namespace qm;

namespace {

constexpr int kProducts = 100000;

std::shared_ptr<Catalogue> catalogue()
{
    static QTemporaryDir dir;
    static std::shared_ptr<Catalogue> db;
    if (!db) {
        db = Catalogue::openFile(dir.filePath(QStringLiteral("catalogue.db")), true);
        bench::fillCatalogue(db->handle(), kProducts);
    }
    return db;
}

void reload(benchmark::State &state, std::optional<QString> query, ProductList::DateFilter filter)
{
    const bool withIds = state.range(1) != 0;
    const auto db = catalogue();
    const int page = int(state.range(0));
    // Products are a millisecond apart; "now" is set so that the last 7 days hold the newest half.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000 + kProducts + 604800000LL - kProducts / 2);
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const ProductList::Page loaded =
            waitTask(ProductList::load(db, query, ProductList::updatedAfterMs(filter, now), page, withIds));
        const double elapsed = timer.nsecsElapsed() / 1e6;
        benchmark::DoNotOptimize(loaded.filteredIds.size());
        state.SetIterationTime(elapsed / 1000);
        ms.push_back(elapsed);
        state.counters["matches"] = loaded.total;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["goal_ms"] = 50;
    state.counters["within_goal"] = ms[ms.size() / 2] <= 50 ? 1 : 0;
}

void BM_ReloadAll(benchmark::State &state)
{
    reload(state, std::nullopt, ProductList::DateFilter::all);
}
void BM_ReloadSearch(benchmark::State &state)
{
    // Matches "Listed item 1…" titles: about 11,000 products.
    reload(state, QStringLiteral("item 1"), ProductList::DateFilter::all);
}
void BM_ReloadLast7Days(benchmark::State &state)
{
    reload(state, std::nullopt, ProductList::DateFilter::days7);
}

// Arguments: the page, and whether the ids of every match are read too (a selection to keep).
BENCHMARK(BM_ReloadAll)->Args({0, 0})->Args({2000, 0})->Args({0, 1})->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadSearch)->Args({0, 0})->Args({200, 0})->Args({0, 1})->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadLast7Days)->Args({0, 0})->Args({0, 1})->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
