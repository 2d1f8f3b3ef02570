// Marketplace publish: KorvaneConnector::createProduct with 8 photos of 200 KB and one 5 MB video
// against a local marketplace peer (cpp-httplib on background threads) that answers every request
// after 20 ms. The time is set against the floor of the prescribed sequential requests
// (requests x 20 ms); the memory growth of the process during the publish against the largest
// file. The peer streams uploads away, so what grows is the connector's side.
#include "connectors/korvane_connector.h"

#include "support/wait_task.h"

#include <benchmark/benchmark.h>

#include "process_memory.h"
#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The media are 8 photos plus one video, so 9 uploads per publish.
constexpr int kPhotos = 8;
constexpr qint64 kPhotoBytes = 200 * 1024;
constexpr qint64 kVideoBytes = 5 * 1024 * 1024;
constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr int kRounds = 9;
// The median publish time must be at most 1.2 times the floor of requests × 20 ms.
constexpr double kTimeGoal = 1.2;
constexpr double kMemoryGoal = 2.0;  // times the largest file

// Highest VmRSS seen while it runs, sampled every millisecond.
class RssSampler {
public:
    // The sampling thread starts as soon as the sampler is built and polls VmRSS every millisecond
    // until stop(). Only this thread writes _peak, so reading and then storing the maximum is
    // enough.
    RssSampler()
        : _thread([this] {
              while (!_stop) {
                  _peak = std::max(_peak.load(), statusKb("VmRSS"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    // stop() must be called before destruction: it sets the flag and then joins, and a std::thread
    // still joinable at destruction terminates the program. It returns the highest KB seen.
    long stop()
    {
        _stop = true;
        _thread.join();
        return _peak;
    }

private:
    // _stop and _peak are declared before _thread, so they are initialised before the thread
    // starts and reads them.
    std::atomic<bool> _stop{false};
    std::atomic<long> _peak{0};
    std::thread _thread;
};

// The marketplace and its storage in one server; every answer comes after kLatency.
class SlowMarketplace {
public:
    SlowMarketplace()
    {
        auto json = [](httplib::Response &res, const std::string &body) { res.set_content(body, "application/json"); };
        // Every handler calls delay() before answering, so each request spends at least kLatency
        // in the peer.
        _server.Post("/wp-json/api/flutter_user/generate_auth_cookie/", [this, json](const auto &, auto &res) {
            delay();
            json(res, R"({"status":"ok","cookie":"bench|1|x","user":{"capabilities":{"seller":true}}})");
        });
        _server.Get("/wp-json/korvane/v1/categories", [this, json](const auto &, auto &res) {
            delay();
            json(res, R"([{"id":3,"name":"Women"},{"id":12,"name":"Scarves","parent":3}])");
        });
        _server.Get("/wp-json/korvane/v1/brands", [this, json](const auto &, auto &res) {
            delay();
            json(res, R"([{"id":7,"name":"North &amp; Co"}])");
        });
        // The peer reads only filename from the body. The upload URL points back at this same
        // server's /bucket/ route, using the port stored when the server was bound.
        _server.Post("/wp-json/korvane/v1/s3/presigned-url", [this, json](const httplib::Request &req, auto &res) {
            delay();
            const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
            const std::string name = body.value(QStringLiteral("filename")).toString().toStdString();
            json(res, "{\"upload_url\":\"http://127.0.0.1:" + std::to_string(_port) + "/bucket/" + name +
                          "?X-Amz-Signature=abc\",\"file_url\":\"https://cdn.test/" + name + "\"}");
        });
        _server.Post("/wp-json/korvane/v1/products", [this, json](const auto &, auto &res) {
            delay();
            json(res, R"({"id":501})");
        });
        // The storage reads the upload as it comes and keeps only its length.
        _server.Put("/bucket/.*", [this](const httplib::Request &, httplib::Response &res,
                                         const httplib::ContentReader &reader) {
            delay();
            reader([this](const char *, size_t n) {
                _uploaded += qint64(n);
                return true;
            });
            res.status = 200;
        });
        // This handler runs after every routed handler and records an end time. Each handler's
        // delay() pushes a start, so starts and ends fill in request order.
        _server.set_post_routing_handler([this](const auto &, auto &) { ended(); });
        // The server binds an ephemeral port on loopback and listens on its own thread. The
        // constructor waits until the server is running, so the first request cannot arrive before
        // it is up.
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The server is stopped before the join, because listen_after_bind only returns once the
    // server stops.
    ~SlowMarketplace()
    {
        _server.stop();
        _thread.join();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    int requests() const { return _requests; }
    qint64 uploaded() const { return _uploaded; }
    // Called before each publish and before each bare sequence, so the counts and timings cover
    // one sequence only.
    void resetCounts()
    {
        _requests = 0;
        _uploaded = 0;
        std::lock_guard lock(_mutex);
        _starts.clear();
        _ends.clear();
    }

private:
    void delay()
    {
        // The start time is taken before the sleep but pushed after it, so end minus start for a
        // request is at least 20 ms.
        ++_requests;
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kLatency);
        std::lock_guard lock(_mutex);
        _starts.push_back(start);
    }

    httplib::Server _server;
    std::thread _thread;
    int _port = 0;
    // These counters are atomic because handlers update them on the server's threads while the
    // benchmark thread reads them.
    std::atomic<int> _requests{0};
    std::atomic<qint64> _uploaded{0};

public:
    // Handler start times and end times, to split a round into server time and the rest.
    std::mutex _mutex;
    // These are public so the benchmark can read them under _mutex. It pairs index i of both lists
    // as the same request.
    std::vector<std::chrono::steady_clock::time_point> _starts, _ends;
    void ended()
    {
        std::lock_guard lock(_mutex);
        _ends.push_back(std::chrono::steady_clock::now());
    }
};

// The file is filled from the global generator, so its contents differ between runs. A 200 KB file
// (204800 bytes) takes three 65536-byte writes and one 8192-byte write.
bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        // fillRange counts 32-bit words, so the 64 KB block takes 16384 of them.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n) return false;
        written += n;
    }
    return true;
}

qm::LocalProduct benchProduct()
{
    qm::LocalProduct product;
    product.id = QStringLiteral("bench");
    product.sku = QStringLiteral("BENCH-1");
    product.title = QStringLiteral("Wool scarf");
    product.price = 19.5;
    product.weight = 0.4;
    // The category path names the two categories the peer lists, Scarves under Women.
    product.category = QStringLiteral("Women > Scarves");
    product.brand = QStringLiteral("North & Co");
    return product;
}

// Holds one measured publish. The timing-split fields are summed over the peer's start and end
// records.
struct Round {
    double seconds = 0;
    int requests = 0;
    double floorSeconds = 0;
    long growthKb = 0;  // highest RSS during the publish minus RSS before it
    double betweenSeconds = 0;  // from one answer's end to the next request's arrival, summed
    double beyondLatencySeconds = 0;  // time inside the peer beyond the 20 ms, summed
    double largestBeyondSeconds = 0;  // the same for the slowest request (the video upload)
};

// The same requests sent with the program's HttpClient alone, a new client for each as the
// connector does: what the HTTP stack costs without the connector's own work.
QCoro::Task<int> bareSequence(QString base, QList<qm::LocalMedia> media)
{
    // sent counts the requests made: 1 login, 2 for each of the 9 media, 2 lists and 1 product, 22
    // in all. The benchmark requires this to equal the connector's count.
    int sent = 0;
    auto send = [&base](qm::HttpRequest request) -> QCoro::Task<qm::HttpResponse> {
        // A new client is built for each request, with the peer as its base URL.
        qm::HttpClient client{QUrl(base)};
        qm::HttpResponse response = co_await client.send(std::move(request));
        co_return response;
    };
    auto json = [](const char *text) { return qm::RawBody{QByteArray(text), QByteArrayLiteral("application/json")}; };
    qm::HttpRequest login;
    login.method = qm::HttpMethod::post;
    login.path = QStringLiteral("/wp-json/api/flutter_user/generate_auth_cookie/");
    login.query = {{QStringLiteral("insecure"), QStringLiteral("cool")}};
    login.body = json(R"({"username":"seller","password":"secret"})");
    co_await send(std::move(login));
    ++sent;
    for (const qm::LocalMedia &m : media) {
        qm::HttpRequest presign;
        presign.method = qm::HttpMethod::post;
        presign.path = QStringLiteral("/wp-json/korvane/v1/s3/presigned-url");
        const QString name = QFileInfo(m.localPath).fileName();
        // Only the file name matters to the peer. It places that name in the returned upload URL.
        presign.body = qm::RawBody{QByteArrayLiteral("{\"filename\":\"") + name.toUtf8() + "\",\"filetype\":\"image/jpeg\"}",
                                   QByteArrayLiteral("application/json")};
        const qm::HttpResponse answer = co_await send(std::move(presign));
        ++sent;
        qm::HttpRequest put;
        put.method = qm::HttpMethod::put;
        // The PUT path is the full upload URL from the answer, and it is sent through a client
        // built without a base URL.
        put.path = QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("upload_url")).toString();
        put.body = qm::FileBody{m.localPath, QByteArrayLiteral("image/jpeg")};
        qm::HttpClient storage;
        co_await storage.send(std::move(put));
        ++sent;
    }
    for (const char *path : {"/wp-json/korvane/v1/categories", "/wp-json/korvane/v1/brands"}) {
        qm::HttpRequest list;
        // method is left at its default.
        list.path = QString::fromLatin1(path);
        co_await send(std::move(list));
        ++sent;
    }
    qm::HttpRequest product;
    product.method = qm::HttpMethod::post;
    product.path = QStringLiteral("/wp-json/korvane/v1/products");
    product.body = json(R"({"name":"Wool scarf","weight":"6.40","regular_price":"19.50","sale_price":"19.50"})");
    co_await send(std::move(product));
    ++sent;
    co_return sent;
}

struct Summary {
    bool ran = false;
    std::vector<double> bareSeconds;
    // Time of the cold round, which is reported apart from the measured rounds.
    double coldSeconds = 0;
    // The first publish of the process: also the network stack's first allocations.
    long coldGrowthKb = 0;
    std::vector<Round> rounds;
    qint64 uploadedBytes = 0;
    bool hwmReset = false;
} summary;

void BM_PublishWithMedia(benchmark::State &state)
{
    QTemporaryDir dir;
    QList<qm::LocalMedia> media;
    // i runs from 0 to kPhotos inclusive, so photos 0 to 7 and then the video at index 8.
    for (int i = 0; i <= kPhotos; ++i) {
        const bool video = i == kPhotos;
        qm::LocalMedia m;
        m.id = QStringLiteral("m%1").arg(i);
        m.productId = QStringLiteral("bench");
        m.type = video ? QStringLiteral("video") : QStringLiteral("photo");
        m.localPath = dir.filePath(video ? QStringLiteral("clip.mp4") : QStringLiteral("photo%1.jpg").arg(i));
        m.sortOrder = i;
        if (!writeFile(m.localPath, video ? kVideoBytes : kPhotoBytes)) {
            state.SkipWithError("cannot write the media files");
            return;
        }
        media.append(m);
    }
    // One peer serves every round, so its port and threads stay the same throughout.
    SlowMarketplace market;

    for (auto _ : state) {
        // Once cold (the network stack's first use), then the measured rounds.
        for (int round = -1; round < kRounds; ++round) {
            market.resetCounts();
            // A new connector each round, so no state carries over from the previous publish.
            qm::KorvaneConnector connector(market.url(), QStringLiteral("seller"), QStringLiteral("secret"));
            const long before = statusKb("VmRSS");
            summary.hwmReset = resetPeak();
            // Sampling only where the kernel keeps no resettable peak: it competes for the CPU.
            std::optional<RssSampler> sampler;
            if (!summary.hwmReset) sampler.emplace();
            QElapsedTimer clock;
            clock.start();
            const qm::PublishResult result = waitTask(connector.createProduct(benchProduct(), media), 60000);
            const double seconds = clock.nsecsElapsed() / 1e9;
            // The sampler is stopped before reading VmHWM and before any early return, so its
            // thread is always joined.
            const long sampled = sampler ? sampler->stop() : 0;
            const long hwm = statusKb("VmHWM");
            if (!result.success) {
                state.SkipWithError(result.error.value_or(QStringLiteral("publish failed")).toStdString().c_str());
                return;
            }
            if (round < 0) {
                summary.coldSeconds = seconds;
                // Growth is the larger of the sampled peak and, when the reset worked, VmHWM,
                // minus the resident size before. For example, 80000 KB before and a peak of 86000
                // KB give 6000 KB, about 5.9 MB.
                summary.coldGrowthKb = std::max(sampled, summary.hwmReset ? hwm : 0L) - before;
                continue;
            }
            Round r;
            r.seconds = seconds;
            r.requests = market.requests();
            // With 22 requests the floor is 22 × 0.020 = 0.44 s.
            r.floorSeconds = r.requests * std::chrono::duration<double>(kLatency).count();
            r.growthKb = std::max(sampled, summary.hwmReset ? hwm : 0L) - before;
            {
                // Where the time beyond the floor goes: between requests (the client's side and
                // the local transport) and inside the peer beyond its latency (upload bodies).
                std::lock_guard lock(market._mutex);
                const double latency = std::chrono::duration<double>(kLatency).count();
                // Starts and ends are paired by index up to the shorter list. "Between" adds each
                // gap from one request's end to the next request's start: an end at 100 ms and a
                // start at 103 ms adds 3 ms.
                for (size_t i = 0; i < market._starts.size() && i < market._ends.size(); ++i) {
                    const double inside = std::chrono::duration<double>(market._ends[i] - market._starts[i]).count();
                    r.beyondLatencySeconds += inside - latency;
                    r.largestBeyondSeconds = std::max(r.largestBeyondSeconds, inside - latency);
                    if (i > 0) {
                        r.betweenSeconds += std::chrono::duration<double>(market._starts[i] - market._ends[i - 1]).count();
                    }
                }
            }
            summary.rounds.push_back(r);
            // Each round uploads 8 × 204800 + 5242880 = 6881280 bytes, about 6.56 MB.
            summary.uploadedBytes = market.uploaded();

            // The peer's records are cleared again so the bare sequence does not mix with the
            // publish's records.
            market.resetCounts();
            clock.restart();
            const int bareRequests = waitTask(bareSequence(market.url(), media), 60000);
            summary.bareSeconds.push_back(clock.nsecsElapsed() / 1e9);
            // When the counts differ, the bare sequence is not the same work, so the comparison
            // would mean nothing and the run stops.
            if (bareRequests != r.requests) {
                state.SkipWithError("the bare sequence differs from the publish");
                return;
            }
            std::fprintf(stderr,
                         "round %d: %.3f s for %d requests (floor %.3f s), memory growth %.2f MB; between requests "
                         "%.1f ms in all, in the peer beyond its latency %.1f ms (slowest request %.1f ms)\n",
                         round + 1, seconds, r.requests, r.floorSeconds, r.growthKb / 1024.0, r.betweenSeconds * 1e3,
                         r.beyondLatencySeconds * 1e3, r.largestBeyondSeconds * 1e3);
            std::fprintf(stderr, "         the same requests with a bare HttpClient: %.3f s\n", summary.bareSeconds.back());
        }
    }
    summary.ran = !summary.rounds.empty();
    if (!summary.ran) return;
    std::vector<double> times;
    for (const Round &r : summary.rounds) times.push_back(r.seconds);
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    // The median publish time becomes the benchmark's reported time. The cold round is left out.
    state.SetIterationTime(median);
    state.counters["median_s"] = median;
    state.counters["requests"] = summary.rounds.front().requests;
}
BENCHMARK(BM_PublishWithMedia)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The process exits with 1 when no measured round finished.
    if (!summary.ran) return 1;

    std::vector<double> times;
    long worstGrowth = 0;
    for (const Round &r : summary.rounds) {
        times.push_back(r.seconds);
        worstGrowth = std::max(worstGrowth, r.growthKb);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::vector<double> bare = summary.bareSeconds;
    std::sort(bare.begin(), bare.end());
    const double bareMedian = bare[bare.size() / 2];
    const Round &first = summary.rounds.front();
    // The floor comes from the first round's request count. For example, a median of 0.50 s
    // against 0.44 s gives a ratio of about 1.14, which passes the 1.2 goal.
    const double ratio = median / first.floorSeconds;
    // The largest file is the 5 MB video, so the memory goal is growth under 10 MB.
    const double largestMb = kVideoBytes / 1024.0 / 1024.0;
    const double growthMb = worstGrowth / 1024.0;
    std::printf("\nPublish of %d photos x %lld KB + 1 video x %lld MB (%.2f MB uploaded per round), %lld ms per request\n",
                kPhotos, kPhotoBytes / 1024, kVideoBytes / 1024 / 1024, summary.uploadedBytes / 1024.0 / 1024.0,
                qint64(std::chrono::milliseconds(kLatency).count()));
    std::printf("requests per publish: %d; floor %d x %lld ms = %.3f s\n", first.requests, first.requests,
                qint64(std::chrono::milliseconds(kLatency).count()), first.floorSeconds);
    std::printf("time: cold %.3f s; median of %d rounds %.3f s (min %.3f, max %.3f); ratio to floor %.3f <= %.1f: %s\n",
                summary.coldSeconds, kRounds, median, times.front(), times.back(), ratio, kTimeGoal,
                ratio <= kTimeGoal ? "PASS" : "FAIL");
    std::printf("the same %d requests with a bare HttpClient (no connector): median %.3f s, ratio to floor %.3f; "
                "difference publish - bare: %+.1f ms\n",
                first.requests, bareMedian, bareMedian / first.floorSeconds, (median - bareMedian) * 1e3);
    // Memory uses a strict less-than, while the time check accepts a ratio equal to its goal.
    std::printf("memory: worst growth %.2f MB (%s) vs largest file %.2f MB: %.2fx < %.1fx: %s\n", growthMb,
                summary.hwmReset ? "VmHWM after a reset of the peak" : "VmRSS sampling", largestMb,
                growthMb / largestMb, kMemoryGoal, growthMb < kMemoryGoal * largestMb ? "PASS" : "FAIL");
    std::printf("memory of the cold round (first use of the network stack included): growth %.2f MB: %.2fx\n",
                summary.coldGrowthKb / 1024.0, summary.coldGrowthKb / 1024.0 / largestMb);
    return 0;
}
