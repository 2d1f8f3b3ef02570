// Store photo uploads: ShopifyConnector (the photo as Base64 inside the product body) and
// WooCommerceConnector (the photo as the body of a WordPress media library request) publish a
// 48 MB photo to a local https peer (cpp-httplib on a background thread) that reads every body
// away as it arrives.
// The process's peak memory growth during the publish is set against the photo's size: a connector
// that held the photo, or its Base64, in memory would grow by at least that much.
#include "connectors/shopify_connector.h"
#include "connectors/woocommerce_connector.h"

#include "support/recording_http_peer.h"
#include "support/wait_task.h"

#include <benchmark/benchmark.h>

#include "process_memory.h"
#include <httplib.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr qint64 kPhotoBytes = 48 * 1024 * 1024;
constexpr int kRounds = 3;
constexpr double kGrowthGoal = 0.25;  // of the photo's size

// Takes the request bodies piece by piece and drops them, so the peer's side does not grow.
class DroppingPeer {
public:
    DroppingPeer()
        : _server(std::make_unique<httplib::SSLServer>(testCertificate().certificatePath.c_str(),
                                                       testCertificate().keyPath.c_str()))
    {
        const std::string image = R"("images":[{"id":5,"src":"https://cdn.test/large.jpg"}])";
        answer("/admin/api/2024-10/products.json", R"({"product":{"id":1,)" + image + "}}");
        answer("/wp-json/wp/v2/media", R"({"id":5,"source_url":"https://cdn.test/large.jpg"})");
        answer("/wp-json/wc/v3/products", R"({"id":9,)" + image + "}");
        _server->Get("/wp-json/wc/v3/settings/products/woocommerce_weight_unit",
                     [](const httplib::Request &, httplib::Response &res) {
                         res.set_content(R"({"id":"woocommerce_weight_unit","value":"lbs"})", "application/json");
                     });
        _port = _server->bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server->listen_after_bind(); });
        while (!_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~DroppingPeer()
    {
        _server->stop();
        _thread.join();
    }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(_port); }

private:
    void answer(const std::string &path, std::string json)
    {
        _server->Post(path, [json](const httplib::Request &, httplib::Response &res, const httplib::ContentReader &reader) {
            reader([](const char *, size_t) { return true; });
            res.status = 201;
            res.set_content(json, "application/json");
        });
    }

    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    int _port = 0;
};

struct Photo {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("large.jpg"));

    Photo()
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the photo");
        QByteArray piece(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < kPhotoBytes; written += piece.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
            file.write(piece);
        }
    }
};

qm::LocalProduct product()
{
    qm::LocalProduct product;
    product.title = QStringLiteral("Large photo");
    product.price = 10;
    product.weight = 1;
    return product;
}

QList<qm::LocalMedia> photoMedia(const Photo &photo)
{
    qm::LocalMedia media;
    media.type = QStringLiteral("photo");
    media.localPath = photo.path;
    return {media};
}

std::unique_ptr<qm::StoreConnector> shopify(const DroppingPeer &peer)
{
    auto connector = std::make_unique<qm::ShopifyConnector>(QStringLiteral("bench.myshopify.com"), QStringLiteral("t"));
    connector->overrideShopBaseForTesting(QUrl(peer.url()));
    return connector;
}

std::unique_ptr<qm::StoreConnector> wooCommerce(const DroppingPeer &peer)
{
    return std::make_unique<qm::WooCommerceConnector>(
        peer.url(), qm::WooCommerceConnector::Credentials{QStringLiteral("ck"), QStringLiteral("cs"), QStringLiteral("editor"),
                                                          QStringLiteral("app password")});
}

// Largest growth over the rounds, as a share of the photo's size.
double peakGrowth(benchmark::State &state, std::unique_ptr<qm::StoreConnector> (*make)(const DroppingPeer &))
{
    const Photo photo;
    const DroppingPeer peer;
    double worst = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto connector = make(peer);
            // Resets the peak to the present size (Linux 4.0 and later).
            std::ofstream("/proc/self/clear_refs") << "5";
            const long before = statusKb("VmRSS");
            const qm::PublishResult result = waitTask(connector->createProduct(product(), photoMedia(photo)), 120000);
            const long peak = statusKb("VmHWM");
            if (!result.success) state.SkipWithError("the publish failed");
            worst = std::max(worst, double(peak - before) * 1024 / double(kPhotoBytes));
        }
    }
    state.counters["growth_of_photo"] = worst;
    return worst;
}

double shopifyGrowth = -1;
double wooCommerceGrowth = -1;

void BM_ShopifyPhotoMemory(benchmark::State &state)
{
    shopifyGrowth = peakGrowth(state, shopify);
}
BENCHMARK(BM_ShopifyPhotoMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WooCommercePhotoMemory(benchmark::State &state)
{
    wooCommerceGrowth = peakGrowth(state, wooCommerce);
}
BENCHMARK(BM_WooCommercePhotoMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void printGoal(const char *name, double growth)
{
    if (growth < 0) return;
    std::printf("%s: peak growth %.2f of the 48 MB photo <= %.2f: %s\n", name, growth, kGrowthGoal,
                growth <= kGrowthGoal ? "PASS" : "FAIL");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    printGoal("Shopify", shopifyGrowth);
    printGoal("WooCommerce", wooCommerceGrowth);
    return 0;
}
