// Product archive: 200 products with three 300 KB photos and one 5 MB video each, exported by
// ProductExporter against Info-ZIP's `zip -r -1` of the same files, in the same run; with our
// peak memory growth while the archive is written.
#include "core/export_paths.h"
#include "data/catalogue.h"
#include "services/product_export.h"

#include "process_memory.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The workload is 200 products of 3×300 KB plus 5 MB each, about 5.88 MB per product and roughly
// 1176 MB in all, with 800 files.
constexpr int kProducts = 200;
constexpr int kPhotos = 3;
constexpr qint64 kPhotoBytes = 300 * 1024;
constexpr qint64 kVideoBytes = 5 * 1024 * 1024;
constexpr int kRounds = 3;
// The time goal is the ratio of the medians, ours / zip, at most 1.0. Memory growth must stay at
// or below 100 MB.
constexpr double kTimeGoal = 1.0;
constexpr double kMemoryGoalMb = 100;

// The summary is global because main reads it after the benchmarks finish. ran stays false unless
// at least one round completed.
struct Summary {
    bool ran = false;
    std::vector<double> ours;
    std::vector<double> zip;
    long worstGrowthKb = 0;
    // The two archive sizes hold the last round's values only.
    qint64 ourBytes = 0;
    qint64 zipBytes = 0;
} summary;

// Random bytes: what JPEG and MP4 look like to deflate.
bool writeRandom(const QString &path, qint64 size, QRandomGenerator &random)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The block holds 64 Ki words, which is 256 KB, and is refilled before each write. A 300 KB
    // photo (307200 bytes) takes a full 262144-byte write and then a 45056-byte one.
    std::vector<quint32> block(64 * 1024);
    for (qint64 left = size; left > 0;) {
        random.fillRange(block.data(), block.size());
        const qint64 n = std::min<qint64>(left, qint64(block.size() * sizeof(quint32)));
        // A failed open or a short write returns false, and the caller then skips the benchmark.
        if (file.write(reinterpret_cast<const char *>(block.data()), n) != n) return false;
        left -= n;
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ProductExport(benchmark::State &state)
{
    TestHome home;
    const QDir media(home.filePath(QStringLiteral("media")));
    QDir().mkpath(media.path());
    auto db = qm::Catalogue::openFile(home.filePath(QStringLiteral("catalogue.db")));
    QList<qm::LocalProduct> products;
    // The fixed seed 7 is shared by all files, so the media contents are the same in every run.
    QRandomGenerator random(7);
    for (int p = 0; p < kProducts; ++p) {
        qm::LocalProduct product;
        // The id is zero-padded to three digits, for example product-007, and also names the
        // product's media folder.
        product.id = QStringLiteral("product-%1").arg(p, 3, 10, QLatin1Char('0'));
        product.sku = QStringLiteral("SKU%1").arg(p);
        product.title = QStringLiteral("Bench product %1").arg(p);
        waitTask(db->upsertProduct(product));
        products.append(product);
        const QDir folder(media.filePath(product.id));
        QDir().mkpath(folder.path());
        // i runs from 0 to kPhotos inclusive: photos 0 to 2, then the video at index 3.
        for (int i = 0; i <= kPhotos; ++i) {
            const bool video = i == kPhotos;
            qm::LocalMedia m;
            m.id = QStringLiteral("%1-%2").arg(product.id).arg(i);
            m.productId = product.id;
            m.type = video ? QStringLiteral("video") : QStringLiteral("photo");
            m.localPath = folder.filePath(video ? QStringLiteral("clip.mp4") : QStringLiteral("photo%1.jpg").arg(i));
            m.sortOrder = i;
            if (!writeRandom(m.localPath, video ? kVideoBytes : kPhotoBytes, random)) {
                state.SkipWithError("cannot write the media files");
                return;
            }
            waitTask(db->insertMedia(m));
        }
    }
    // The zip archive lives in home, outside the media folder that zip is run on, so zip does not
    // pick up its own output.
    const QString zipPath = home.filePath(QStringLiteral("info-zip.zip"));

    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Growth is measured as the peak (VmHWM) after the export minus this resident size.
            // For example, 180000 KB before and a 250000 KB peak give 70000 KB, about 68.4 MB.
            const long before = statusKb("VmRSS");
            // Where the kernel cannot reset the peak, the process's whole peak counts: an upper bound.
            resetPeak();
            qm::ProductExporter exporter(db);
            QElapsedTimer clock;
            clock.start();
            qm::ProductExportResult result;
            // An exception from the export, including one from waitTask, ends the benchmark with
            // its message instead of crashing the run.
            try {
                result = waitTask(exporter.exportProducts(products), 600000);
            } catch (const std::exception &e) {
                state.SkipWithError(e.what());
                return;
            }
            const double ours = clock.nsecsElapsed() / 1e9;
            const long growth = statusKb("VmHWM") - before;
            summary.ourBytes = QFileInfo(result.path).size();
            // The archive is deleted right away so that about 1.2 GB per round does not pile up on
            // disk.
            QFile::remove(result.path);

            // zip adds to an archive that already exists, so any earlier file is removed to make
            // each round build from scratch.
            QFile::remove(zipPath);
            QProcess zip;
            zip.setWorkingDirectory(media.path());
            clock.restart();
            // -r recurses, -1 uses the fastest deflate level, and -q keeps zip quiet. Because the
            // path is "." inside the media folder, the entries are stored with relative paths.
            zip.start(QStringLiteral("zip"), {QStringLiteral("-r"), QStringLiteral("-1"), QStringLiteral("-q"), zipPath,
                                              QStringLiteral(".")});
            // This check also catches zip failing to start, because waitForFinished then returns
            // false.
            if (!zip.waitForFinished(-1) || zip.exitCode() != 0) {
                state.SkipWithError("zip failed");
                return;
            }
            const double theirs = clock.nsecsElapsed() / 1e9;
            summary.zipBytes = QFileInfo(zipPath).size();
            QFile::remove(zipPath);

            summary.ours.push_back(ours);
            summary.zip.push_back(theirs);
            summary.worstGrowthKb = std::max(summary.worstGrowthKb, growth);
            std::fprintf(stderr, "round %d: ours %.3f s (memory growth %.1f MB), zip -r -1 %.3f s\n", round + 1, ours,
                         growth / 1024.0, theirs);
        }
    }
    summary.ran = !summary.ours.empty();
    if (!summary.ran) return;
    // Manual time makes the benchmark's reported time our median instead of the time spent in the
    // loop.
    state.SetIterationTime(median(summary.ours));
    state.counters["ours_s"] = median(summary.ours);
    state.counters["zip_s"] = median(summary.zip);
}
BENCHMARK(BM_ProductExport)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The process exits with 1 when no round completed, for example after a skip while writing the
    // media.
    if (!summary.ran) return 1;

    const double ours = median(summary.ours);
    const double zip = median(summary.zip);
    // For example, 9.0 s for ours against 10.0 s for zip gives 0.90, which counts as met against
    // the goal of 1.0.
    const double ratio = ours / zip;
    const double growthMb = summary.worstGrowthKb / 1024.0;
    std::fprintf(stderr,
                 "\n%d products, %d x %lld KB photos and one %lld MB video each (median of %d rounds):\n"
                 "  ProductExporter  %.3f s, archive %.1f MB\n"
                 "  zip -r -1        %.3f s, archive %.1f MB\n"
                 "  ratio %.2fx (goal <= %.1fx): %s\n"
                 "  peak memory growth %.1f MB (goal <= %.0f MB): %s\n",
                 kProducts, kPhotos, kPhotoBytes / 1024, kVideoBytes / (1024 * 1024), kRounds, ours,
                 summary.ourBytes / 1048576.0, zip, summary.zipBytes / 1048576.0, ratio, kTimeGoal,
                 ratio <= kTimeGoal ? "met" : "MISSED", growthMb, kMemoryGoalMb,
                 growthMb <= kMemoryGoalMb ? "met" : "MISSED");
    return 0;
}
