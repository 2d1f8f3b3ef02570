// A 500-label PDF through BarcodePdfService against the zint command-line program writing the
// same 500 symbols as SVG files, in the same run; goal <= 1.0x its time and a file of at most
// 300 KB.
#include "core/location_barcode.h"
#include "services/barcode_pdf_service.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Labels per run; the same count goes into the PDF and into zint's input, and the file-count check
// after zint compares against it.
constexpr int kLabels = 500;
// Measured rounds per side; the loop also runs one unmeasured round first, so each side runs eight
// times, and the median of seven sorted values is the fourth.
constexpr int kRounds = 7;
constexpr double kTimeGoal = 1.0;
// Size goal in bytes, 300 × 1024 = 307200; main compares the last round's PDF size against it.
constexpr qint64 kSizeGoal = 300 * 1024;

// Filled by BM_LabelPdf and read by main after the benchmarks end; ran tells main whether at least
// one measured round finished.
struct Summary {
    std::vector<double> ours;
    std::vector<double> zint;
    qint64 pdfBytes = 0;
    bool ran = false;
} summary;

// Takes its vector by value, so sorting leaves the summary untouched; with 7 values it returns
// index 3, and with an even count the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_LabelPdf(benchmark::State &state)
{
    // Built once, outside any timing; the same list feeds both the PDF and zint's input file.
    const QStringList values =
        qm::LocationBarcode::batchValues(QStringLiteral("A002"), kLabels, [] { return QDate(2026, 3, 15); });
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("values.txt"));
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the zint input");
            return;
        }
        // One value per line, ending with a newline, written as Latin-1 bytes.
        file.write(values.join(QLatin1Char('\n')).toLatin1() + '\n');
    }
    const QString pdfPath = dir.filePath(QStringLiteral("labels.pdf"));
    // Iterations(1) makes this body run once; all the rounds happen inside it.
    for (auto _ : state) {
        // One round before measuring, so that neither side pays for first-use loading.
        for (int round = -1; round < kRounds; ++round) {
            // Our time covers building the PDF and writing it to disk, since zint's time also
            // includes writing its files.
            QElapsedTimer clock;
            clock.start();
            const QByteArray pdf = qm::BarcodePdfService::buildPdf(values);
            QFile file(pdfPath);
            if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size()) {
                state.SkipWithError("cannot write the PDF");
                return;
            }
            file.close();
            const double ours = clock.nsecsElapsed() / 1e6;
            summary.pdfBytes = pdf.size();

            // A new folder per round (svg0 for the warm-up, then svg1 to svg7), so the file count
            // below sees only this round's output.
            const QString svgs = dir.filePath(QStringLiteral("svg%1").arg(round + 1));
            QDir().mkpath(svgs);
            QProcess zint;
            clock.restart();
            zint.start(QStringLiteral("zint"), {QStringLiteral("-b"), QStringLiteral("20"), QStringLiteral("--batch"),
                                               QStringLiteral("--filetype=svg"), QStringLiteral("-i"), input,
                                               QStringLiteral("-o"), svgs + QStringLiteral("/~~~.svg")});
            // waitForFinished(-1) waits with no time limit; failing to start, crashing or a
            // nonzero exit code all skip the benchmark.
            if (!zint.waitForFinished(-1) || zint.exitCode() != 0) {
                state.SkipWithError("zint failed");
                return;
            }
            const double theirs = clock.nsecsElapsed() / 1e6;
            if (QDir(svgs).entryList(QDir::Files).size() != kLabels) {
                state.SkipWithError("zint wrote a different number of files");
                return;
            }
            // The warm-up round is checked like the others but its times are dropped.
            if (round < 0) continue;
            summary.ours.push_back(ours);
            summary.zint.push_back(theirs);
            std::fprintf(stderr, "round %d: ours %.1f ms, zint %.1f ms\n", round + 1, ours, theirs);
        }
    }
    // QUILLMAR_KEEP_PDF=<path> keeps a copy of the document for a look.
    if (const QString keep = qEnvironmentVariable("QUILLMAR_KEEP_PDF"); !keep.isEmpty()) {
        // QFile::copy does not replace an existing file, so any earlier copy is removed first.
        QFile::remove(keep);
        QFile::copy(pdfPath, keep);
    }
    summary.ran = !summary.ours.empty();
    if (!summary.ran) return;
    // With UseManualTime this becomes the reported time, in seconds: a median of 42 ms is set as
    // 0.042.
    state.SetIterationTime(median(summary.ours) / 1000);
    state.counters["ours_ms"] = median(summary.ours);
    state.counters["zint_ms"] = median(summary.zint);
    state.counters["pdf_kb"] = summary.pdfBytes / 1024.0;
}
BENCHMARK(BM_LabelPdf)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created before benchmark::Initialize so that Qt takes its own command-line options out of
    // argv first.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Exits with 1 when no round was measured, for example when zint could not be run.
    if (!summary.ran) return 1;
    const double ours = median(summary.ours);
    const double zint = median(summary.zint);
    // Example: ours 40 ms against zint 50 ms gives 0.80, which meets the goal of at most 1.0.
    const double ratio = ours / zint;
    std::fprintf(stderr,
                 "\n%d labels (median of %d rounds):\n"
                 "  BarcodePdfService  %.1f ms, one PDF of %.1f KB\n"
                 "  zint --batch svg   %.1f ms\n"
                 "  ratio %.2fx (goal <= %.1fx): %s\n"
                 "  file size (goal <= %lld KB): %s\n",
                 kLabels, kRounds, ours, summary.pdfBytes / 1024.0, zint, ratio, kTimeGoal,
                 ratio <= kTimeGoal ? "met" : "MISSED", kSizeGoal / 1024, summary.pdfBytes <= kSizeGoal ? "met" : "MISSED");
    return 0;
}
