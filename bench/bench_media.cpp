// Media work of the capture panels against references measured in the same run:
// - a photo (decode, one quarter turn, crop, scale to 640×480, JPEG 90) against ImageMagick's
//   convert doing the same, and against the floor of a bare decode plus a bare 640×480 encode;
// - a 10 s 1080p clip turned and cropped by our processing against the same two ffmpeg commands
//   run directly.
#include "core/camera_orientation.h"
#include "core/media_crop.h"
#include "core/media_presets.h"
#include "services/video_processing.h"

#include "support/wait_task.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

// Takes the samples by value so sorting leaves the caller's vector untouched, and returns the
// element at index size/2. With 15 samples that is the 8th smallest; with an even count such as 4
// it is the upper of the two middle values (index 2). The vector must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A photo-like 1920×1080 JPEG: gradients and noise, so the codec has real work.
QByteArray samplePhoto()
{
    // The fixed seed 3 makes every run encode identical bytes, so timings from different runs
    // compare the same input.
    QImage image(1920, 1080, QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Each channel is a slow ramp along x, y or the diagonal, plus one shared noise term
            // of 0 to 23, masked to 0 to 255. For example, at x=80, y=50 and n=10 the pixel is
            // (80/8+10, 50/5+10, 130/12+10) = (20, 20, 20).
            const int n = random.bounded(24);
            line[x] = qRgb((x / 8 + n) & 0xff, (y / 5 + n) & 0xff, ((x + y) / 12 + n) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The photo is encoded once at quality 90 and reused by every round, so no round pays for
    // building its input.
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Starts the program directly, without a shell, and blocks with no timeout. It returns true only
// when the process ran to its end and exited with code 0. A program that fails to start makes
// waitForFinished return false.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void BM_PhotoPipeline(benchmark::State &state)
{
    // The program is looked up on PATH. When it is absent, the benchmark reports an error instead
    // of timing a command that cannot run.
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    // convert reads a file path, so the photo is also written into a temporary directory. The
    // directory and everything in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QByteArray photo = samplePhoto();
    const QString input = dir.filePath(QStringLiteral("photo.jpg"));
    QFile file(input);
    file.open(QIODevice::WriteOnly);
    file.write(photo);
    file.close();
    // The same preset drives our pipeline and the crop window handed to convert, so both produce
    // the same region at the same size.
    const qm::MediaPreset &preset = qm::MediaPreset::byId(QStringLiteral("640x480"));
    // After a quarter turn the picture is 1080×1920; the 4:3 window is 1080×810 from row 555.
    const QRect window = qm::presetCropRect(QSize(1080, 1920), preset);

    // Three series in milliseconds, each getting one sample per round.
    std::vector<double> ours, magick, floor;
    for (auto _ : state) {
        // The benchmark runs a single iteration (Iterations(1)), and these 15 rounds supply the
        // samples whose medians are reported as counters.
        for (int round = 0; round < 15; ++round) {
            QElapsedTimer timer;
            timer.start();
            const QImage decoded = QImage::fromData(photo, "JPEG");
            // Our path is decode, then orientCropAndResize with the preset, then encodeJpeg90.
            // DoNotOptimize keeps the encoded bytes from being discarded as unused.
            const QByteArray out = qm::encodeJpeg90(qm::orientCropAndResize(decoded, 1, preset));
            benchmark::DoNotOptimize(out.data());
            ours.push_back(timer.nsecsElapsed() / 1e6);

            timer.restart();
            // With the window from the comment above, the crop argument reads 1080x810+0+555.
            // +repage drops the page offset that -crop leaves behind, and the ! in 640x480! forces
            // that exact size regardless of aspect.
            run(convert, {input, QStringLiteral("-rotate"), QStringLiteral("90"), QStringLiteral("-crop"),
                          QStringLiteral("%1x%2+%3+%4").arg(window.width()).arg(window.height()).arg(window.x()).arg(window.y()),
                          QStringLiteral("+repage"), QStringLiteral("-sample"), QStringLiteral("640x480!"),
                          QStringLiteral("-quality"), QStringLiteral("90"), dir.filePath(QStringLiteral("magick.jpg"))});
            // This sample includes launching the convert process, so the reference pays its
            // start-up cost in every round.
            magick.push_back(timer.nsecsElapsed() / 1e6);

            // The floor decodes the full photo and encodes a flat grey 640×480 image, with no
            // turn, crop or scale. It is the codec work any pipeline must do.
            timer.restart();
            const QImage bare = QImage::fromData(photo, "JPEG");
            benchmark::DoNotOptimize(bare.constBits());
            QImage small(640, 480, QImage::Format_RGB32);
            small.fill(Qt::gray);
            QByteArray encoded;
            QBuffer buffer(&encoded);
            buffer.open(QIODevice::WriteOnly);
            small.save(&buffer, "JPEG", 90);
            benchmark::DoNotOptimize(encoded.data());
            floor.push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    // The vs_ counters are ratios of medians, where below 1 means ours is faster. For example,
    // ours 40 ms against convert 80 ms gives vs_convert 0.5.
    state.counters["ours_ms"] = median(ours);
    state.counters["convert_ms"] = median(magick);
    state.counters["floor_ms"] = median(floor);
    state.counters["vs_convert"] = median(ours) / median(magick);
    state.counters["vs_floor"] = median(ours) / median(floor);
}
// Only one iteration runs because the rounds inside it do the repeating.
BENCHMARK(BM_PhotoPipeline)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VideoProcessing(benchmark::State &state)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    // Builds the input once, before any timing: 10 s of a 1920×1080, 30 fps test pattern with a
    // 440 Hz sine track, encoded as H.264 (veryfast, yuv420p) with AAC audio.
    run(ffmpeg, {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=1920x1080:rate=30"),
                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"),
                 QStringLiteral("-t"), QStringLiteral("10"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                 QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                 QStringLiteral("-c:a"), QStringLiteral("aac"), clip});
    const qm::MediaPreset &preset = qm::MediaPreset::byId(QStringLiteral("640x480"));
    // Both direct ffmpeg commands share these encoder settings. +faststart moves the MP4 index to
    // the front of the file, which takes an extra pass over the output.
    const QStringList tail{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                           QStringLiteral("-movflags"), QStringLiteral("+faststart")};
    // Scales so that both sides at least cover 640×480, then crops the centre to exactly that
    // size. The turned 1080×1920 frame becomes about 640×1138, and the middle 480 rows are kept.
    const QString crop = QStringLiteral("scale=640:480:force_original_aspect_ratio=increase,crop=640:480");

    std::vector<double> ours, bare;
    for (auto _ : state) {
        // There are only three rounds because each one processes the whole 10 s clip twice.
        for (int round = 0; round < 3; ++round) {
            const QString input = dir.filePath(QStringLiteral("ours_%1.mp4").arg(round));
            // Each round gets a fresh copy of the clip, so every run starts from the untouched
            // file whatever the processing does to its input.
            QFile::copy(clip, input);
            QElapsedTimer timer;
            timer.start();
            const QString kept = waitTask(qm::cropVideoToPreset(input, preset, true, [](const QString &, bool) {}, 1),
                                          600000);
            ours.push_back(timer.nsecsElapsed() / 1e9);
            benchmark::DoNotOptimize(kept.data());

            // The reference is two separate ffmpeg runs. The first does transpose=1, a clockwise
            // quarter turn; the second scales and crops. Each run re-encodes, and the intermediate
            // file goes to disk. Both runs are timed together.
            const QString oriented = dir.filePath(QStringLiteral("bare_%1_orient.mp4").arg(round));
            timer.restart();
            run(ffmpeg, QStringList{QStringLiteral("-y"), QStringLiteral("-i"), clip, QStringLiteral("-vf"),
                                    QStringLiteral("transpose=1")} + tail + QStringList{oriented});
            run(ffmpeg, QStringList{QStringLiteral("-y"), QStringLiteral("-i"), oriented, QStringLiteral("-vf"), crop} + tail +
                            QStringList{dir.filePath(QStringLiteral("bare_%1_640x480.mp4").arg(round))});
            bare.push_back(timer.nsecsElapsed() / 1e9);
        }
    }
    state.counters["ours_s"] = median(ours);
    state.counters["ffmpeg_s"] = median(bare);
    // A ratio above 1 means our processing took longer than the two direct commands.
    state.counters["ratio"] = median(ours) / median(bare);
}
BENCHMARK(BM_VideoProcessing)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The application object exists before any benchmark runs, so the Qt image classes and any
    // event-loop work inside the benchmarks have one available.
    QGuiApplication app(argc, argv);
    // Initialize removes the benchmark library's own flags from argc and argv before the
    // benchmarks run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
