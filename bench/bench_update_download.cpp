// Installer download: UpdateService (HEAD, streamed GET, SHA-256 off the main thread, cache
// description) against curl followed by sha256sum on the same local file, interleaved, and how
// late a 10 ms main-loop timer fires while our download runs.
#include "core/local_prefs.h"
#include "services/update_service.h"

#include "support/test_home.h"
#include "support/wait_task.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator64>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

// 200 MB in decimal units; the MB/s figures divide by 1e6, so a 2 s download reports 100 MB/s.
constexpr qint64 kFileBytes = 200LL * 1000 * 1000;
// Each round runs one download by the service and then one curl+sha256sum, so both medians come
// from five samples.
constexpr int kRounds = 5;
constexpr int kTickMs = 10;
// Passes while ours/curl is at most 1.2: for example, 2.4 s against 2.0 s still passes.
constexpr double kRatioGoal = 1.2;
// The check applies to the p99 of all ticks across every round, not to the maximum.
constexpr double kLatenessGoalMs = 30.0;

// Takes its argument by value, so the sort leaves the caller's vector alone. An even count
// averages the two middle values: {1,3,5,7} gives (3+5)/2 = 4.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Picks index floor(p*n), capped at n-1. With 250 samples, p=0.99 picks index 247, and p=1.0 picks
// the largest value. An empty vector yields 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Random bytes written once; the digest comes from the same pass.
QString writeInstaller(const QString &path)
{
    // The file is written and hashed in the same pass, so the digest matches the served bytes
    // without reading them back.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A fixed seed gives the same bytes on every run.
    QRandomGenerator64 random(42);
    // 131072 quint64 values are 1,048,576 bytes per write. 200,000,000 bytes take 190 full blocks
    // plus a last block of 770,560 bytes.
    std::vector<quint64> block(1 << 17);
    const qint64 blockBytes = qint64(block.size() * sizeof(quint64));
    for (qint64 written = 0; written < kFileBytes;) {
        random.fillRange(block.data(), qsizetype(block.size()));
        const qint64 n = std::min(blockBytes, kFileBytes - written);
        const char *bytes = reinterpret_cast<const char *>(block.data());
        // A short write returns an empty string, which the caller treats as failure.
        if (file.write(bytes, n) != n) return {};
        hash.addData(QByteArrayView(bytes, n));
        written += n;
    }
    // toHex gives lowercase hex, the same form sha256sum prints, so the string comparison in
    // runCurlAndDigest can match.
    return QString::fromLatin1(hash.result().toHex());
}

// Serves one file in 64 KB reads; httplib answers HEAD through the GET route with the length.
class StaticFilePeer {
public:
    explicit StaticFilePeer(const QString &path) : _fd(::open(QFile::encodeName(path).constData(), O_RDONLY)) {}
    // The server thread is stopped and joined before the descriptor is closed, so no pread runs on
    // a closed fd.
    ~StaticFilePeer()
    {
        if (_thread.joinable()) {
            _server.stop();
            _thread.join();
        }
        if (_fd >= 0) ::close(_fd);
    }

    bool start()
    {
        if (_fd < 0) return false;
        // The lambda copies the descriptor rather than capturing this.
        const int fd = _fd;
        // Every path matches, so the installer URL and the base URLs all serve the same file.
        _server.Get("/.*", [fd](const httplib::Request &, httplib::Response &res) {
            res.set_content_provider(size_t(kFileBytes), "application/octet-stream",
                                     [fd](size_t offset, size_t length, httplib::DataSink &sink) {
                                         char buffer[64 * 1024];
                                         // At most 64 KB per call; httplib calls again with a
                                         // larger offset for the rest of the declared length.
                                         const size_t want = std::min(length, sizeof buffer);
                                         const ssize_t got = ::pread(fd, buffer, want, off_t(offset));
                                         // Returning false ends the response on a read error or at
                                         // end of file.
                                         if (got <= 0) return false;
                                         return sink.write(buffer, size_t(got));
                                     });
        });
        // Loopback only, on a free port chosen by the system; a value of zero or less means the
        // bind failed.
        _port = _server.bind_to_any_port("127.0.0.1");
        if (_port <= 0) return false;
        // The listener runs on its own thread, so the main thread stays free for the Qt event
        // loop.
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path); }

private:
    int _fd;
    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
};

struct Summary {
    bool ran = false;
    double oursS = 0, curlS = 0, ratio = 0, p99LateMs = 0, maxLateMs = 0, oursMBps = 0, curlMBps = 0;
};
// Filled by the benchmark and read by main after RunSpecifiedBenchmarks; ran stays false when the
// benchmark skipped or did not run.
Summary summary;

// Exits non-zero or prints something other than the digest: the round does not count.
bool runCurlAndDigest(const QString &url, const QString &file, const QString &digest, QString *why)
{
    QProcess curl;
    // Curl and sha256sum run one after the other, and both count toward the timed figure.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), file, url});
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        *why = QStringLiteral("curl failed: %1").arg(curl.exitCode());
        return false;
    }
    QProcess sum;
    sum.start(QStringLiteral("sha256sum"), {file});
    if (!sum.waitForFinished(-1) || sum.exitCode() != 0) {
        *why = QStringLiteral("sha256sum failed");
        return false;
    }
    // sha256sum prints the digest, two spaces and the file name; the first space-separated field
    // is the digest.
    const QString printed = QString::fromLatin1(sum.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
    if (printed != digest) {
        *why = QStringLiteral("sha256sum printed %1").arg(printed);
        return false;
    }
    return true;
}

void BM_InstallerDownloadAgainstCurl(benchmark::State &state)
{
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("served.bin"));
    const QString digest = writeInstaller(source);
    if (digest.isEmpty()) {
        state.SkipWithError("could not write the served file");
        return;
    }
    StaticFilePeer peer(source);
    if (!peer.start()) {
        state.SkipWithError("could not start the HTTP peer");
        return;
    }

    qm::LocalPrefs &prefs = qm::LocalPrefs::instance();
    const QString cacheDir = work.filePath(QStringLiteral("quillmar_updates"));
    // Both URLs point at the peer's root, which the catch-all route also answers.
    qm::UpdateService service(prefs, {.platformUrl = QUrl(peer.url({})),
                                      .websiteUrl = QUrl(peer.url({})),
                                      .cacheDir = cacheDir,
                                      .launcher = {}});
    qm::AppUpdateInfo info;
    info.updateAvailable = true;
    info.latest = QStringLiteral("9.9.9");
    info.url = peer.url(QStringLiteral("/quillmar-9.9.9.bin"));
    info.sha256 = digest;
    // The path the service will save to; the wrong-file check below compares against it.
    const QString ourFile = service.installerPath(info);
    const QString curlFile = work.filePath(QStringLiteral("curl.bin"));

    // Lateness gathers over all rounds for the overall percentiles; roundStart marks each round's
    // slice.
    std::vector<double> ours, theirs, lateness;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Without these the cache answers at once.
            QFile::remove(ourFile);
            // Clears the stored cache description along with the file, so the next round downloads
            // again.
            prefs.remove(qm::UpdateService::kCacheMetaKey);

            QElapsedTimer clock;
            qint64 lastTick = 0;
            QTimer ticker;
            // A precise timer, so the coarse timer's allowed slack is not counted as lateness.
            ticker.setTimerType(Qt::PreciseTimer);
            ticker.setInterval(kTickMs);
            QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
                const qint64 now = clock.nsecsElapsed();
                // Records the gap beyond 10 ms, floored at zero: a 13.4 ms gap records 3.4 ms.
                lateness.push_back(std::max(0.0, (now - lastTick) / 1e6 - kTickMs));
                lastTick = now;
            });
            // The clock starts before the ticker, so the first gap is measured from here, with
            // lastTick at 0.
            clock.start();
            ticker.start();
            const size_t roundStart = lateness.size();
            QString file;
            try {
                // Ticks are only recorded when the main loop gets to them, so work that blocks it
                // shows up as lateness. The timeout of 600000 ms is ten minutes.
                file = waitTask(service.downloadInstaller(info, QPointer<qm::CancelToken>(), {}), 600000);
            } catch (const std::exception &e) {
                state.SkipWithError(e.what());
                return;
            }
            // Read before the ticker stops, so the figure covers only the download.
            const double seconds = clock.nsecsElapsed() / 1e9;
            ticker.stop();
            if (file != ourFile || QFileInfo(file).size() != kFileBytes) {
                state.SkipWithError("download answered the wrong file");
                return;
            }
            ours.push_back(seconds);
            const double roundMaxLate = lateness.empty() ? 0 : *std::max_element(lateness.begin() + roundStart, lateness.end());

            QFile::remove(curlFile);
            QString why;
            // Curl's time includes starting both processes.
            clock.restart();
            if (!runCurlAndDigest(info.url, curlFile, digest, &why)) {
                state.SkipWithError(why.toStdString().c_str());
                return;
            }
            theirs.push_back(clock.nsecsElapsed() / 1e9);
            std::fprintf(stderr, "round %d: ours %.3f s (max late %.1f ms), curl+sha256sum %.3f s\n", round + 1,
                         seconds, roundMaxLate, theirs.back());
            QFile::remove(curlFile);
        }
    }
    QFile::remove(ourFile);

    Summary s;
    s.ran = true;
    s.oursS = median(ours);
    s.curlS = median(theirs);
    // For example, 1.8 s for ours against 1.5 s for curl gives 1.2.
    s.ratio = s.oursS / s.curlS;
    s.p99LateMs = percentile(lateness, 0.99);
    s.maxLateMs = percentile(lateness, 1.0);
    s.oursMBps = kFileBytes / 1e6 / s.oursS;
    s.curlMBps = kFileBytes / 1e6 / s.curlS;
    summary = s;

    // The reported iteration time is the median of our downloads, not the total of all rounds.
    state.SetIterationTime(s.oursS);
    state.counters["ours_s"] = s.oursS;
    state.counters["curl_sha256sum_s"] = s.curlS;
    state.counters["ratio"] = s.ratio;
    state.counters["ours_MBps"] = s.oursMBps;
    state.counters["curl_sha256sum_MBps"] = s.curlMBps;
    state.counters["p99_late_ms"] = s.p99LateMs;
    state.counters["max_late_ms"] = s.maxLateMs;
    state.counters["ticks"] = double(lateness.size());
}
// One iteration runs all five rounds; manual time carries the median.
BENCHMARK(BM_InstallerDownloadAgainstCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The preference file must land in a throwaway HOME before LocalPrefs first opens it.
    TestHome home;
    // Created after TestHome, so LocalPrefs opens its file under the temporary HOME.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (summary.ran) {
        std::printf("\n200 MB over %d interleaved rounds: ours %.3f s (%.0f MB/s), curl+sha256sum %.3f s (%.0f MB/s)\n",
                    kRounds, summary.oursS, summary.oursMBps, summary.curlS, summary.curlMBps);
        std::printf("ratio ours/(curl+sha256sum) %.2f <= %.1f: %s; p99 timer lateness %.1f ms <= %.0f ms: %s "
                    "(max %.1f ms)\n",
                    summary.ratio, kRatioGoal, summary.ratio <= kRatioGoal ? "PASS" : "FAIL", summary.p99LateMs,
                    kLatenessGoalMs, summary.p99LateMs <= kLatenessGoalMs ? "PASS" : "FAIL", summary.maxLateMs);
    }
    // Exits with 0 whether the goals are met or not; PASS and FAIL appear only in the printed
    // lines.
    return 0;
}
