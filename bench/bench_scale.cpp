// Scale input: the JK01 stream cut and parsed against a bare memchr scan of the same bytes for
// line feeds, and the delay from a frame written into a pseudo-terminal to its reading event.
#include "platform/serial_port.h"
#include "services/jk01_parser.h"
#include "services/scale_service.h"

#include "support/socat_pair.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Mixed pound, kilogram and plain frames with some noise lines, as a busy bench would send.
QByteArray scaleStream(qsizetype bytes)
{
    QRandomGenerator random(7);
    QByteArray stream;
    stream.reserve(bytes + 64);
    while (stream.size() < bytes) {
        const int kind = random.bounded(20);
        const int grams = random.bounded(100000);
        char line[40];
        if (kind < 9) std::snprintf(line, sizeof line, "+%06.2f000.00lb\r\n", grams / 1000.0);
        else if (kind < 14) std::snprintf(line, sizeof line, "-%07.3f0000.000kg\r\n", grams / 1000.0);
        else if (kind < 19) std::snprintf(line, sizeof line, "+%7.3f  0.000\r\n", grams / 1000.0);
        else std::snprintf(line, sizeof line, "ST,GS,%c%c?!\r\n", char('A' + random.bounded(26)), char('a' + random.bounded(26)));
        stream.append(line);
    }
    return stream;
}

// CPU time of this thread: the comparison holds on a busy machine too.
double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

void BM_IngestAgainstMemchr(benchmark::State &state)
{
    const QByteArray stream = scaleStream(8 << 20);
    // The most the service reads per poll.
    constexpr qsizetype chunk = 4096;
    std::vector<double> ingestSeconds;
    std::vector<double> scanSeconds;
    qint64 frames = 0;
    for (auto _ : state) {
        for (int round = 0; round < 21; ++round) {
            double started = threadSeconds();
            qm::Jk01Stream parser;
            std::vector<qm::Jk01Weight> parsed;
            for (qsizetype at = 0; at < stream.size(); at += chunk) {
                parser.feed(QByteArrayView(stream).sliced(at, std::min(chunk, stream.size() - at)), parsed);
                frames += qint64(parsed.size());
                // The frames are the output; they are kept from being optimised away, not used.
                benchmark::DoNotOptimize(parsed.data());
                benchmark::ClobberMemory();
                parsed.clear();
            }
            ingestSeconds.push_back(threadSeconds() - started);

            started = threadSeconds();
            qint64 lines = 0;
            const char *data = stream.constData();
            const char *end = data + stream.size();
            for (const char *p = data; p < end;) {
                const void *found = std::memchr(p, '\n', size_t(end - p));
                if (!found) break;
                ++lines;
                p = static_cast<const char *>(found) + 1;
            }
            benchmark::DoNotOptimize(lines);
            scanSeconds.push_back(threadSeconds() - started);
        }
    }
    const double mb = stream.size() / 1e6;
    // Each round's pair ran back to back under the same machine load; their ratio is compared.
    std::vector<double> ratios;
    for (size_t i = 0; i < ingestSeconds.size(); ++i) ratios.push_back(scanSeconds[i] / ingestSeconds[i]);
    state.counters["ingest_MBps"] = mb / median(ingestSeconds);
    state.counters["memchr_MBps"] = mb / median(scanSeconds);
    state.counters["ratio"] = median(ratios);
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_IngestAgainstMemchr)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FrameToReadingLatency(benchmark::State &state)
{
    QTemporaryDir dir;
    SocatPair socat(dir.path());
    if (!socat.start()) {
        state.SkipWithError("socat could not start");
        return;
    }
    qm::ScaleService scale(qm::systemSerialBackend());
    scale.setThresholdGrams(0);
    scale.open(socat.scalePath());
    std::vector<double> latencies;
    QElapsedTimer sent;
    QObject::connect(&scale, &qm::ScaleService::reading, &scale,
                     [&](const qm::WeightReading &) { latencies.push_back(sent.nsecsElapsed() / 1e6); });
    QRandomGenerator random(11);
    for (auto _ : state) {
        for (int i = 0; i < 300; ++i) {
            // A different weight each time, at a random phase of the poll period.
            QElapsedTimer pause;
            pause.start();
            const int wait = random.bounded(5, 45);
            while (pause.elapsed() < wait) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            char frame[32];
            std::snprintf(frame, sizeof frame, "+%06.2f000.00lb\r\n", (i % 2 ? 1.0 : 2.0) + i / 1000.0);
            const size_t before = latencies.size();
            sent.start();
            socat.write(frame);
            while (latencies.size() == before && sent.elapsed() < 1000) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            }
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = percentile(latencies, 1.0);
    state.counters["samples"] = double(latencies.size());
}
BENCHMARK(BM_FrameToReadingLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
