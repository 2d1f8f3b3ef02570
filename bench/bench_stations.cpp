// Several stations on one catalogue, on a throwaway PostgreSQL server this program starts
// (tests/support/pg_server.sh) in a temporary folder and stops at its end, also when it fails:
// - eight station processes (bench_station_worker) saving 500 products with three media each at
//   once, half of them copies of 20 shared base SKUs: SKUs held twice, products whose media are
//   not their own three, saves reported done but absent (all goal 0), and saves per second, on
//   the server and on one SQLite file;
// - the product list's reload (first page, no ids) at 100,000 products on the server, the whole
//   catalogue (goal 15 ms) and a search matching about 1 % (goal 60 ms);
// - a save on one station until the other station's productsChanged names it (goal < 2000 ms).
#include "data/catalogue.h"
#include "data/catalogue_events.h"
#include "data/pg_session.h"
#include "features/products/product_list_data.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroSignal>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "support/wait_task.h"

using namespace qm;

namespace {

constexpr int kStations = 8;
constexpr int kSavesPerStation = 500;
constexpr int kBases = 20;
constexpr int kListProducts = 100000;
constexpr int kNotifyRounds = 20;

// ---- the throwaway server ----

// Plain buffers, so that a fatal signal can still stop the server and remove the folder.
char g_script[4096];
char g_serverDir[4096];
char g_tempDir[4096];
volatile sig_atomic_t g_serverUp = 0;

// Runs `program` with up to two arguments and waits for it; only calls a signal handler may make.
int runAndWait(const char *program, const char *first, const char *second)
{
    const pid_t pid = fork();
    if (pid == 0) {
        char *const argv[] = {const_cast<char *>(program), const_cast<char *>(first), const_cast<char *>(second), nullptr};
        execv(program, argv);
        _exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stopServer()
{
    if (!g_serverUp) return;
    g_serverUp = 0;
    runAndWait(g_script, "stop", g_serverDir);
}

extern "C" void stopOnSignal(int sig)
{
    stopServer();
    if (g_tempDir[0]) runAndWait("/bin/rm", "-rf", g_tempDir);
    signal(sig, SIG_DFL);
    raise(sig);
}

bool copyInto(char (&buffer)[4096], const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    if (bytes.size() >= qsizetype(sizeof buffer)) return false;
    std::memcpy(buffer, bytes.constData(), size_t(bytes.size()) + 1);
    return true;
}

// The server's address (Unix socket, trust: no password to pass around), read after the start.
QString g_adminUrl;
// The temporary folder of the run: the server's folder and the SQLite files.
QString g_tempPath;

bool startServer(const QString &tempDir)
{
    if (!copyInto(g_script, QStringLiteral(QUILLMAR_PG_SERVER_SCRIPT)) ||
        !copyInto(g_serverDir, tempDir + QStringLiteral("/pg")) || !copyInto(g_tempDir, tempDir)) {
        return false;
    }
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) signal(sig, stopOnSignal);
    g_serverUp = 1;
    if (runAndWait(g_script, "start", g_serverDir) != 0) return false;
    QFile url(QString::fromLocal8Bit(g_serverDir) + QStringLiteral("/url"));
    if (!url.open(QIODevice::ReadOnly)) return false;
    g_adminUrl = QString::fromUtf8(url.readLine()).trimmed();
    return !g_adminUrl.isEmpty();
}

// A new empty database on the server and its address.
QString freshDatabase(const QString &name)
{
    static int counter = 0;
    const QString database = QStringLiteral("%1_%2").arg(name).arg(++counter);
    PgSession::connect(g_adminUrl, {})->exec("CREATE DATABASE " + database.toUtf8(), {}, "making a database");
    QUrl url(g_adminUrl);
    url.setPath(QLatin1Char('/') + database);
    return url.toString();
}

std::shared_ptr<Catalogue> openServer(const QString &url)
{
    return waitTask(Catalogue::openServer(url, QString()), 30000);
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5))];
}

// ---- eight stations ----

struct StationsRun {
    double savingSeconds = 0;
    QSet<QString> saved;
    int failedSaves = 0;
    QString firstFailure;
};

// Starts the stations on `address`, lets them go together once all have it open, and collects
// what they report. Throws when a station ends early or the whole takes past five minutes.
StationsRun runStations(const QString &address, const QString &goFile)
{
    StationsRun run;
    std::vector<std::unique_ptr<QProcess>> workers;
    int ready = 0;
    int done = 0;
    QString broken;
    QElapsedTimer clock;
    QEventLoop loop;
    const auto step = [&] {
        if (!broken.isEmpty()) {
            loop.exit(1);
        } else if (ready == kStations && !clock.isValid()) {
            QFile go(goFile);
            if (!go.open(QIODevice::WriteOnly)) broken = QStringLiteral("cannot write the go file");
            clock.start();
        } else if (done == kStations) {
            run.savingSeconds = double(clock.nsecsElapsed()) / 1e9;
            loop.exit(0);
        }
    };
    for (int station = 0; station < kStations; ++station) {
        auto worker = std::make_unique<QProcess>();
        QProcess *process = worker.get();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(process, &QProcess::readyReadStandardOutput, &loop, [&, process] {
            while (process->canReadLine()) {
                const QString line = QString::fromUtf8(process->readLine()).trimmed();
                if (line == QLatin1String("ready")) {
                    ++ready;
                } else if (line == QLatin1String("done")) {
                    ++done;
                } else if (line.startsWith(QLatin1String("saved "))) {
                    run.saved.insert(line.mid(6));
                } else if (line.startsWith(QLatin1String("failed "))) {
                    if (run.failedSaves++ == 0) run.firstFailure = line.mid(7);
                }
            }
            step();
        });
        QObject::connect(process, &QProcess::finished, &loop, [&, station](int code) {
            if (code != 0 && broken.isEmpty()) broken = QStringLiteral("station %1 ended with %2").arg(station).arg(code);
            step();
        });
        process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_station_worker"),
                       {address, QString::number(station), QString::number(kSavesPerStation),
                        QString::number(kBases), goFile});
        workers.push_back(std::move(worker));
    }
    QTimer::singleShot(std::chrono::minutes(5), &loop, [&] {
        broken = QStringLiteral("the stations did not finish within five minutes");
        loop.exit(1);
    });
    if (loop.exec() != 0) throw std::runtime_error(broken.toStdString());
    for (const auto &worker : workers) worker->waitForFinished(10000);
    return run;
}

struct Integrity {
    int products = 0;
    int duplicateSkus = 0;
    int tornProducts = 0;
    int lostProducts = 0;
};

// Reads the catalogue back on one connection. The bases were saved without media; every other
// product must hold exactly the three media its station saved with it.
QCoro::Task<Integrity> checkIntegrity(std::shared_ptr<Catalogue> catalogue, QSet<QString> saved)
{
    Integrity result;
    const QList<LocalProduct> products = co_await catalogue->listProducts();
    QStringList ids;
    QHash<QString, int> holders;
    for (const LocalProduct &product : products) {
        ids << product.id;
        if (!product.sku.isEmpty()) ++holders[product.sku];
    }
    result.products = int(products.size());
    for (const int count : std::as_const(holders)) result.duplicateSkus += count > 1 ? 1 : 0;
    const std::map<QString, QList<LocalMedia>> media = co_await catalogue->listMediaForProducts(ids);
    for (const QString &id : std::as_const(ids)) {
        if (id.startsWith(QLatin1String("base-"))) continue;
        QStringList expected;
        for (int i = 0; i < 3; ++i) expected << id + QStringLiteral("-m") + QString::number(i);
        QStringList held;
        const auto found = media.find(id);
        if (found != media.end()) {
            for (const LocalMedia &medium : found->second) held << medium.id;
        }
        if (held != expected) ++result.tornProducts;
    }
    const QSet<QString> present(ids.cbegin(), ids.cend());
    for (const QString &id : std::as_const(saved)) result.lostProducts += present.contains(id) ? 0 : 1;
    co_return result;
}

QCoro::Task<> saveBases(std::shared_ptr<Catalogue> catalogue)
{
    for (int b = 0; b < kBases; ++b) {
        LocalProduct base;
        base.id = QStringLiteral("base-%1").arg(b, 2, 10, QLatin1Char('0'));
        base.sku = QStringLiteral("BASE-%1").arg(b, 2, 10, QLatin1Char('0'));
        base.title = QStringLiteral("Base item %1").arg(b);
        base.createdAt = base.updatedAt = 1;
        const QList<LocalMedia> none;
        co_await catalogue->saveProductWithMedia(base, none);
    }
}

void BM_EightStations(benchmark::State &state, bool onServer)
{
    static int round = 0;
    const QDir files(g_tempPath);
    try {
        for (auto _ : state) {
            ++round;
            const QString address = onServer ? freshDatabase(QStringLiteral("stations"))
                                             : files.filePath(QStringLiteral("stations-%1.db").arg(round));
            {
                const std::shared_ptr<Catalogue> setup = onServer ? openServer(address) : Catalogue::openFile(address);
                waitTask(saveBases(setup), 30000);
            }
            const StationsRun run = runStations(address, files.filePath(QStringLiteral("go-%1").arg(round)));
            const std::shared_ptr<Catalogue> reader = onServer ? openServer(address) : Catalogue::openFile(address);
            const Integrity found = waitTask(checkIntegrity(reader, run.saved), 60000);
            state.SetIterationTime(run.savingSeconds);
            const double savesPerSecond = (kStations * kSavesPerStation) / run.savingSeconds;
            state.counters[onServer ? "saves_per_s_pg" : "saves_per_s_sqlite"] = savesPerSecond;
            state.counters["saved"] = double(run.saved.size());
            state.counters["failed_saves"] = run.failedSaves;
            state.counters["products"] = found.products;
            state.counters["duplicate_skus"] = found.duplicateSkus;
            state.counters["torn_products"] = found.tornProducts;
            state.counters["lost_products"] = found.lostProducts;
            if (run.failedSaves > 0) {
                std::fprintf(stderr, "%d saves failed, the first: %s\n", run.failedSaves, qPrintable(run.firstFailure));
            }
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

// ---- the product list at 100,000 products ----

// 100,000 products made on the server in one statement each for products and media (every other
// product has a photo, so the page's thumbnails are read), then vacuumed and analysed as the
// server's autovacuum would have done on a catalogue in use.
std::shared_ptr<Catalogue> listCatalogue(double *fillSeconds)
{
    static std::shared_ptr<Catalogue> catalogue;
    static double seconds = 0;
    if (!catalogue) {
        const QString url = freshDatabase(QStringLiteral("list"));
        catalogue = openServer(url);
        QElapsedTimer clock;
        clock.start();
        const std::unique_ptr<PgSession> fill = PgSession::connect(url, {});
        constexpr const char *doing = "filling the catalogue";
        fill->exec("INSERT INTO products (id, sku, location_code, title, description, price, msrp, weight, weight_unit, "
                   "category, brand, size, color, stock, status, remote_id, last_error, created_at, updated_at) "
                   "SELECT 'p-' || i, 'SKU-' || lpad(i::text, 6, '0'), 'A-01', 'Listed item ' || i, "
                   "'A described item', 19.5, 30, 1.25, 'lb', 'Clothing & Apparel', 'Nike', 'M', 'Blue', 3, 'ready', "
                   "'', '', 1700000000000 + i, 1700000000000 + i FROM generate_series(0, ?) AS i",
                   {qint64(kListProducts - 1)}, doing);
        fill->exec("INSERT INTO media (id, product_id, type, local_path, remote_url, sort_order) "
                   "SELECT 'p-' || i || '-m0', 'p-' || i, 'photo', '/photos/p-' || i || '-m0.jpg', '', 0 "
                   "FROM generate_series(0, ?, 2) AS i",
                   {qint64(kListProducts - 1)}, doing);
        fill->exec("VACUUM ANALYZE", {}, doing);
        seconds = double(clock.nsecsElapsed()) / 1e9;
    }
    *fillSeconds = seconds;
    return catalogue;
}

void reload(benchmark::State &state, std::optional<QString> query, const char *counter, double goalMs)
{
    try {
        double fillSeconds = 0;
        const std::shared_ptr<Catalogue> catalogue = listCatalogue(&fillSeconds);
        std::vector<double> ms;
        int matches = 0;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            const ProductList::Page page = waitTask(ProductList::load(catalogue, query, std::nullopt, 0, false));
            const double elapsed = double(timer.nsecsElapsed()) / 1e6;
            benchmark::DoNotOptimize(page.items.size());
            state.SetIterationTime(elapsed / 1000);
            ms.push_back(elapsed);
            matches = page.total;
        }
        state.counters[counter] = percentile(ms, 0.5);
        state.counters["p95_ms"] = percentile(ms, 0.95);
        state.counters["goal_ms"] = goalMs;
        state.counters["within_goal"] = percentile(ms, 0.5) <= goalMs ? 1 : 0;
        state.counters["matches"] = matches;
        state.counters["fill_s"] = fillSeconds;
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

void BM_ServerListPage(benchmark::State &state)
{
    reload(state, std::nullopt, "page_ms", 15);
}

void BM_ServerListSearch(benchmark::State &state)
{
    // "Listed item 42", "… 420" to "… 429", "… 4200" to "… 4299" and "… 42000" to "… 42999": 1,111 products.
    reload(state, QStringLiteral("item 42"), "search_ms", 60);
}

// ---- a save heard by the other station ----

// Saves `rounds` products on `saving`, one after the other, each once the one before was
// announced; the milliseconds from each save's start until `listening` named it (`heardAt`
// records when each id was named). A product not named within 5 s counts in `missed`.
QCoro::Task<std::vector<double>> notifyRounds(std::shared_ptr<Catalogue> saving, std::shared_ptr<Catalogue> listening,
                                              std::shared_ptr<QHash<QString, qint64>> heardAt,
                                              std::shared_ptr<QElapsedTimer> clock, int *missed)
{
    std::vector<double> ms;
    for (int round = 0; round < kNotifyRounds; ++round) {
        LocalProduct product;
        product.id = QStringLiteral("notify-%1").arg(round);
        product.sku = QStringLiteral("NOTIFY-%1").arg(round);
        product.title = QStringLiteral("Announced item %1").arg(round);
        product.createdAt = product.updatedAt = 1;
        const QList<LocalMedia> none;
        const qint64 started = clock->nsecsElapsed();
        co_await saving->saveProductWithMedia(product, none);
        const std::chrono::milliseconds limit(5000);
        while (!heardAt->contains(product.id)) {
            const auto heard = co_await qCoro(listening->events(), &CatalogueEvents::productsChanged, limit);
            if (!heard) break;
        }
        if (!heardAt->contains(product.id)) {
            ++*missed;
            continue;
        }
        ms.push_back(double(heardAt->value(product.id) - started) / 1e6);
    }
    co_return ms;
}

void BM_Notify(benchmark::State &state)
{
    try {
        for (auto _ : state) {
            const QString url = freshDatabase(QStringLiteral("notify"));
            const std::shared_ptr<Catalogue> saving = openServer(url);
            const std::shared_ptr<Catalogue> listening = openServer(url);
            const auto heardAt = std::make_shared<QHash<QString, qint64>>();
            const auto clock = std::make_shared<QElapsedTimer>();
            clock->start();
            QObject::connect(listening->events(), &CatalogueEvents::productsChanged, listening->events(),
                             [heardAt, clock](const QStringList &ids) {
                                 for (const QString &id : ids) heardAt->insert(id, clock->nsecsElapsed());
                             });
            int missed = 0;
            const std::vector<double> ms =
                waitTask(notifyRounds(saving, listening, heardAt, clock, &missed), kNotifyRounds * 6000);
            state.SetIterationTime(percentile(ms, 0.5) / 1000);
            state.counters["notify_ms"] = percentile(ms, 0.5);
            state.counters["p95_ms"] = percentile(ms, 0.95);
            state.counters["missed"] = missed;
            state.counters["goal_ms"] = 2000;
            state.counters["within_goal"] = missed == 0 && percentile(ms, 0.5) < 2000 ? 1 : 0;
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

BENCHMARK_CAPTURE(BM_EightStations, server, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_EightStations, sqlite_file, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ServerListPage)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerListSearch)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Notify)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    g_tempPath = dir.path();
    if (!dir.isValid() || !startServer(dir.path())) {
        std::fprintf(stderr, "bench_stations: the throwaway PostgreSQL server did not start\n");
        stopServer();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopServer();
    return 0;
}
