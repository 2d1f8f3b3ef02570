// The catalogue's busiest queries at 100,000 products with three media each, on a file with the
// three lookup indexes and on a copy without them. Each figure runs our layer and the same SQL
// through the bare SQLite C API (statements prepared once, rows read into the same records) on
// the same connection, interleaved, and reports both and their ratio.
#include "data/catalogue.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace qm;

namespace {

// Three media per product gives 300,000 media rows.
constexpr int kProducts = 100000;
constexpr int kMediaPerProduct = 3;
// "BASE" and "BASE-1" .. "BASE-500" exist, so the next free SKU is "BASE-501".
constexpr int kTakenSuffixes = 500;
// Every 40th title holds this text: 2,500 matches.
constexpr const char *kSearch = "qzx";
// Rows per page in the page-reload benchmark.
constexpr int kPage = 20;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Prints the failing step and SQLite's message, then ends the process.
[[noreturn]] void die(sqlite3 *db, const char *what)
{
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

void exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(db, sql);
}

sqlite3_stmt *prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused; any prepare
    // error ends the process.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) die(db, sql);
    return statement;
}

void bindText(sqlite3_stmt *statement, int index, const QByteArray &text)
{
    // The length is passed explicitly and SQLITE_TRANSIENT makes SQLite copy the bytes, so
    // temporaries are fine as arguments.
    sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

// Our operations finish before they return; this takes the value without an event loop.
template <class T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> *out)
{
    // Runs as a coroutine; out is filled only if the awaited task yields a value.
    out->emplace(co_await std::move(task));
}

template <class T>
T valueOf(QCoro::Task<T> task)
{
    std::optional<T> out;
    // QCoro tasks start running at once, so an operation that has already finished leaves its
    // value in out before this call returns; if out is still empty, the process exits.
    capture(std::move(task), &out);
    if (!out) {
        std::fprintf(stderr, "a catalogue operation failed\n");
        std::exit(1);
    }
    return std::move(*out);
}

// ---- the catalogue file ----

quint32 scramble(quint32 x)
{
    // Mixes the bits of x, so consecutive product numbers give widely spread values.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

void fill(sqlite3 *db)
{
    // All inserts share one transaction, committed at the end.
    exec(db, "BEGIN");
    sqlite3_stmt *product = prepare(db,
                                    "INSERT INTO products (id, store_connection_id, sku, location_code, title, "
                                    "description, price, msrp, weight, weight_unit, category, brand, size, color, "
                                    "stock, status, remote_id, last_error, created_at, updated_at) "
                                    "VALUES (?, NULL, ?, ?, ?, ?, ?, ?, ?, 'lb', ?, ?, 'M', ?, ?, ?, '', '', ?, ?)");
    sqlite3_stmt *media = prepare(db, "INSERT INTO media (id, product_id, type, local_path, remote_url, sort_order) "
                                      "VALUES (?, ?, ?, ?, NULL, ?)");
    // Statuses, colours, stock and location cycle with i, so every value occurs in equal shares.
    const char *statuses[] = {"draft", "ready", "published", "failed"};
    const char *colors[] = {"red", "blue", "green", "black", "white"};
    const qint64 start = 1700000000000;
    const qint64 year = 365LL * 24 * 3600 * 1000;
    for (int i = 0; i < kProducts; ++i) {
        const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        // Product 0 is BASE, 1 to 500 are BASE-1 to BASE-500, and the rest are SKU-000501 to
        // SKU-099999.
        const QByteArray sku = i == 0 ? QByteArray("BASE")
                               : i <= kTakenSuffixes ? "BASE-" + QByteArray::number(i)
                                                     : "SKU-" + QByteArray::number(i).rightJustified(6, '0');
        // i % 40 == 7 holds for 7, 47, 87 and so on: 100000 / 40 = 2500 titles with the search
        // text.
        const QByteArray title = (i % 40 == 7 ? "Hand-made qzx bowl " : "Vintage wool scarf ") + QByteArray::number(i);
        bindText(product, 1, id);
        bindText(product, 2, sku);
        // Product 123 gets A-23-4.
        bindText(product, 3, "A-" + QByteArray::number(i % 50) + "-" + QByteArray::number(i % 7));
        bindText(product, 4, title);
        bindText(product, 5, "Soft, warm and in good condition; measured and photographed at the workstation. Lot "
                                 + QByteArray::number(i / 100));
        sqlite3_bind_double(product, 6, 5 + (i % 300) * 0.5);
        sqlite3_bind_double(product, 7, 10 + (i % 300) * 0.5);
        sqlite3_bind_double(product, 8, 0.1 + (i % 40) * 0.05);
        bindText(product, 9, "Accessories");
        bindText(product, 10, "Loom & Co");
        bindText(product, 11, colors[i % 5]);
        sqlite3_bind_int64(product, 12, 1 + i % 4);
        bindText(product, 13, statuses[i % 4]);
        // created_at lies within one year of start in whole seconds; year / 1000 is 31,536,000
        // seconds, and scramble spreads the products over them out of insertion order.
        const qint64 created = start + qint64(scramble(quint32(i)) % quint32(year / 1000)) * 1000;
        sqlite3_bind_int64(product, 14, created);
        // updated_at is created_at plus 0 to 12 minutes, so sorting by updated_at does not follow
        // row order.
        sqlite3_bind_int64(product, 15, created + (i % 13) * 60000);
        if (sqlite3_step(product) != SQLITE_DONE) die(db, "insert product");
        sqlite3_reset(product);
        for (int k = 0; k < kMediaPerProduct; ++k) {
            // The last media of each product is a video, so the thumbnail query, which takes only
            // photos and try-ons, picks sort order 0.
            const bool video = k == kMediaPerProduct - 1;
            bindText(media, 1, id + "-" + QByteArray::number(k));
            bindText(media, 2, id);
            bindText(media, 3, video ? "video" : "photo");
            bindText(media, 4, "/home/operator/.local/share/Quillmar/media/" + sku + "-" + QByteArray::number(k)
                                   + (video ? ".mp4" : ".jpg"));
            sqlite3_bind_int64(media, 5, k);
            if (sqlite3_step(media) != SQLITE_DONE) die(db, "insert media");
            sqlite3_reset(media);
        }
    }
    sqlite3_finalize(product);
    sqlite3_finalize(media);
    exec(db, "COMMIT");
}

int userIndexCount(sqlite3 *db)
{
    // SQLite stores NULL sql for indexes it makes itself, so only indexes created by a statement
    // are counted.
    sqlite3_stmt *statement = prepare(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    sqlite3_step(statement);
    const int count = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

// dir is declared first and so destroyed last, after both catalogues are closed.
struct CatalogueFiles {
    QTemporaryDir dir;
    std::shared_ptr<Catalogue> plain;
    std::shared_ptr<Catalogue> indexed;
};

// Built on first use: the file without indexes is filled, copied, and only the copy gets them.
// Removed with its folder when the program ends.
CatalogueFiles &catalogue()
{
    static CatalogueFiles c;
    // The static is built once; later calls return it as soon as plain is set.
    if (c.plain) return c;
    const QString plainPath = c.dir.filePath(QStringLiteral("plain.db"));
    const QString indexedPath = c.dir.filePath(QStringLiteral("indexed.db"));
    const auto started = Clock::now();
    {
        // The filling catalogue is closed at the end of the block, so the file is complete before
        // it is copied.
        auto filling = Catalogue::openFile(plainPath, false);
        fill(filling->handle());
    }
    if (!QFile::copy(plainPath, indexedPath)) std::exit(1);
    c.plain = Catalogue::openFile(plainPath, false);
    c.indexed = Catalogue::openFile(indexedPath, true);
    // Only the copy is opened with true; this check requires it to show three indexes and the
    // original none, or the process ends.
    if (userIndexCount(c.plain->handle()) != 0 || userIndexCount(c.indexed->handle()) != 3) {
        std::fprintf(stderr, "the two files do not differ by the three indexes\n");
        std::exit(1);
    }
    std::fprintf(stderr, "catalogue of %d products and %d media built in %.1f s (%lld MB per file)\n", kProducts,
                 kProducts * kMediaPerProduct, secondsSince(started), QFile(plainPath).size() / (1024LL * 1024));
    return c;
}

std::shared_ptr<Catalogue> databaseFor(const benchmark::State &state)
{
    // Argument 1 selects the indexed file, 0 the plain one.
    return state.range(0) ? catalogue().indexed : catalogue().plain;
}

// ---- the same statements through the bare C API ----

QString textAt(sqlite3_stmt *s, int i)
{
    // A NULL column gives an empty QString; the length comes from sqlite3_column_bytes.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, i));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(s, i)) : QString();
}

// Columns in the order a new file's products table has them.
LocalProduct productAt(sqlite3_stmt *s)
{
    LocalProduct p;
    p.id = textAt(s, 0);
    if (sqlite3_column_type(s, 1) != SQLITE_NULL) p.storeConnectionId = textAt(s, 1);
    p.sku = textAt(s, 2);
    p.locationCode = textAt(s, 3);
    p.title = textAt(s, 4);
    p.description = textAt(s, 5);
    p.price = sqlite3_column_double(s, 6);
    p.msrp = sqlite3_column_double(s, 7);
    p.weight = sqlite3_column_double(s, 8);
    if (sqlite3_column_type(s, 9) != SQLITE_NULL) p.weightUnit = textAt(s, 9);
    p.category = textAt(s, 10);
    p.brand = textAt(s, 11);
    p.size = textAt(s, 12);
    p.color = textAt(s, 13);
    if (sqlite3_column_type(s, 14) != SQLITE_NULL) p.stock = sqlite3_column_int64(s, 14);
    if (sqlite3_column_type(s, 15) != SQLITE_NULL) p.status = ProductStatusX::fromName(textAt(s, 15));
    p.remoteId = textAt(s, 16);
    p.lastError = textAt(s, 17);
    p.createdAt = sqlite3_column_int64(s, 18);
    p.updatedAt = sqlite3_column_int64(s, 19);
    return p;
}

// Prepares the same statements once on the catalogue's own connection, resets each after use, and
// finalizes all of them when destroyed; a Bare must go before the catalogue it was made from.
class Bare {
public:
    explicit Bare(sqlite3 *db)
        : _count(prepare(db, "SELECT COUNT(*) AS c FROM products")),
          _page(prepare(db, "SELECT * FROM products ORDER BY updated_at DESC LIMIT ? OFFSET ?")),
          _thumb(prepare(db, "SELECT local_path FROM media WHERE product_id = ? AND type IN ('photo', 'tryon') "
                             "ORDER BY sort_order ASC LIMIT 1")),
          _search(prepare(db, "SELECT * FROM products WHERE (title LIKE ? OR sku LIKE ?) ORDER BY +updated_at DESC")),
          _searchByIndex(
              prepare(db, "SELECT * FROM products WHERE (title LIKE ? OR sku LIKE ?) ORDER BY updated_at DESC")),
          _all(prepare(db, "SELECT * FROM products ORDER BY +updated_at DESC")),
          _allByIndex(prepare(db, "SELECT * FROM products ORDER BY updated_at DESC")),
          _sku(prepare(db, "SELECT * FROM products WHERE sku = ? ORDER BY updated_at DESC LIMIT 1"))
    {
    }
    ~Bare()
    {
        for (sqlite3_stmt *s : {_count, _page, _thumb, _search, _searchByIndex, _all, _allByIndex, _sku}) {
            sqlite3_finalize(s);
        }
    }

    int count()
    {
        // One step yields the single COUNT row; the reset makes the statement ready for the next
        // call.
        sqlite3_step(_count);
        const int n = sqlite3_column_int(_count, 0);
        sqlite3_reset(_count);
        return n;
    }

    QList<LocalProduct> page(int limit, int offset)
    {
        sqlite3_bind_int(_page, 1, limit);
        sqlite3_bind_int(_page, 2, offset);
        return rows(_page);
    }

    // One lookup per id; an id with no photo or try-on media gets an empty optional.
    ThumbPaths thumbs(const QStringList &ids)
    {
        ThumbPaths paths;
        for (const QString &id : ids) {
            bindText(_thumb, 1, id.toUtf8());
            std::optional<QString> path;
            if (sqlite3_step(_thumb) == SQLITE_ROW) path = textAt(_thumb, 0);
            sqlite3_reset(_thumb);
            paths.emplace_back(id, path);
        }
        return paths;
    }

    // What our layer runs, and the same with the order taken from the updated_at index.
    QList<LocalProduct> search(const QString &text, bool orderByIndex = false)
    {
        sqlite3_stmt *statement = orderByIndex ? _searchByIndex : _search;
        // Surrounding spaces are trimmed and the text is wrapped for LIKE: " qzx " becomes
        // "%qzx%", matched against both title and SKU.
        const QByteArray pattern = "%" + text.trimmed().toUtf8() + "%";
        bindText(statement, 1, pattern);
        bindText(statement, 2, pattern);
        return rows(statement);
    }

    QList<LocalProduct> all(bool orderByIndex = false) { return rows(orderByIndex ? _allByIndex : _all); }

    std::optional<LocalProduct> bySku(const QByteArray &sku)
    {
        bindText(_sku, 1, sku);
        std::optional<LocalProduct> found;
        if (sqlite3_step(_sku) == SQLITE_ROW) found = productAt(_sku);
        sqlite3_reset(_sku);
        return found;
    }

    QString nextSku(const QByteArray &base)
    {
        // Tries base-1, base-2 and so on, returning the first that is not found; with BASE-1 to
        // BASE-500 taken that is BASE-501 after 501 lookups, and an empty string if all 9999 are
        // taken.
        for (int n = 1; n <= 9999; ++n) {
            const QByteArray candidate = base + "-" + QByteArray::number(n);
            if (!bySku(candidate)) return QString::fromUtf8(candidate);
        }
        return {};
    }

private:
    static QList<LocalProduct> rows(sqlite3_stmt *s)
    {
        QList<LocalProduct> list;
        while (sqlite3_step(s) == SQLITE_ROW) list.append(productAt(s));
        sqlite3_reset(s);
        return list;
    }

    sqlite3_stmt *_count;
    sqlite3_stmt *_page;
    sqlite3_stmt *_thumb;
    sqlite3_stmt *_search;
    sqlite3_stmt *_searchByIndex;
    sqlite3_stmt *_all;
    sqlite3_stmt *_allByIndex;
    sqlite3_stmt *_sku;
};

QStringList idsOf(const QList<LocalProduct> &products)
{
    QStringList ids;
    for (const LocalProduct &p : products) ids << p.id;
    return ids;
}

// Times our layer and the bare statements in alternating order, and reports both.
template <class Ours, class Baseline>
void compare(benchmark::State &state, Ours ours, Baseline bare)
{
    // Totals over all iterations; the ratio uses totals, so 12 ms against 10 ms in all gives 1.2.
    double oursTotal = 0;
    double bareTotal = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double oursSeconds = 0;
        double bareSeconds = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto started = Clock::now();
            // The side that goes first alternates each iteration, so warm caches favour neither
            // side.
            if ((turn == 0) == oursFirst) {
                ours();
                oursSeconds = secondsSince(started);
            } else {
                bare();
                bareSeconds = secondsSince(started);
            }
        }
        oursFirst = !oursFirst;
        oursTotal += oursSeconds;
        bareTotal += bareSeconds;
        // Only our time is reported as the iteration time; the bare time shows up in the counters.
        state.SetIterationTime(oursSeconds);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = oursTotal / n * 1e3;
    state.counters["bare_ms"] = bareTotal / n * 1e3;
    state.counters["ratio"] = oursTotal / bareTotal;
}

// Reads the counters compare sets, so it must run after compare; builds a label such as "indexed;
// <= 10 ms met; ratio <= 1.3 met".
void setGoalLabel(benchmark::State &state, double limitMs)
{
    const double ms = state.counters["ours_ms"];
    const bool within = state.counters["ratio"] <= 1.3;
    char label[160];
    std::snprintf(label, sizeof label, "%s; <= %.0f ms %s; ratio <= 1.3 %s", state.range(0) ? "indexed" : "no indexes",
                  limitMs, ms <= limitMs ? "met" : "missed", within ? "met" : "missed");
    state.SetLabel(label);
}

// (a) The product list reloading its first page: count, page, thumbnails of the page.
void BM_PageReload(benchmark::State &state)
{
    auto db = databaseFor(state);
    Bare bare(db->handle());
    // Before timing, both sides must return the same first page of ids and the bare count must be
    // 100,000; otherwise the benchmark is skipped.
    const QStringList expected = idsOf(bare.page(kPage, 0));
    if (idsOf(valueOf(db->listProducts(std::nullopt, kPage, 0))) != expected || bare.count() != kProducts) {
        state.SkipWithError("our layer and the bare statements disagree");
        return;
    }
    compare(
        state,
        [&] {
            benchmark::DoNotOptimize(valueOf(db->countProducts()));
            const QList<LocalProduct> page = valueOf(db->listProducts(std::nullopt, kPage, 0));
            benchmark::DoNotOptimize(valueOf(db->thumbPathsFor(idsOf(page))));
        },
        [&] {
            benchmark::DoNotOptimize(bare.count());
            const QList<LocalProduct> page = bare.page(kPage, 0);
            benchmark::DoNotOptimize(bare.thumbs(idsOf(page)));
        });
    setGoalLabel(state, 10);
}
BENCHMARK(BM_PageReload)->ArgName("indexed")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// Once, outside the timing: the same statement with the order taken from the updated_at index.
template <class Query>
double indexOrderMs(const benchmark::State &state, Query query)
{
    // Returns 0 on the file without indexes, where only the default order is measured.
    if (!state.range(0)) return 0;
    const auto started = Clock::now();
    query();
    return secondsSince(started) * 1e3;
}

// (b) A three-letter search over titles and SKUs, every match (the products entry, no paging).
void BM_Search(benchmark::State &state)
{
    auto db = databaseFor(state);
    Bare bare(db->handle());
    const QString text = QString::fromLatin1(kSearch);
    const int matches = int(bare.search(text).size());
    // The bare search must find exactly 2,500 rows and our layer the same number.
    if (matches != kProducts / 40 || valueOf(db->listProducts(text)).size() != matches) {
        state.SkipWithError("our layer and the bare statements disagree");
        return;
    }
    compare(
        state, [&] { benchmark::DoNotOptimize(valueOf(db->listProducts(text))); },
        [&] { benchmark::DoNotOptimize(bare.search(text)); });
    state.counters["rows"] = matches;
    // Measured once, after the timed loop, so it does not affect the compared figures.
    state.counters["bare_index_order_ms"] = indexOrderMs(state, [&] { bare.search(text, true); });
    state.SetLabel(state.range(0) ? "indexed" : "no indexes");
}
BENCHMARK(BM_Search)->ArgName("indexed")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The products entry without a search: every product, newest first.
void BM_ListAll(benchmark::State &state)
{
    auto db = databaseFor(state);
    Bare bare(db->handle());
    if (valueOf(db->listProducts()).size() != kProducts || bare.all().size() != kProducts) {
        state.SkipWithError("our layer and the bare statements disagree");
        return;
    }
    compare(
        state, [&] { benchmark::DoNotOptimize(valueOf(db->listProducts())); },
        [&] { benchmark::DoNotOptimize(bare.all()); });
    state.counters["bare_index_order_ms"] = indexOrderMs(state, [&] { bare.all(true); });
    state.SetLabel(state.range(0) ? "indexed" : "no indexes");
}
BENCHMARK(BM_ListAll)->ArgName("indexed")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

// (c) One SKU lookup; each iteration asks for a different SKU.
void BM_FindBySku(benchmark::State &state)
{
    auto db = databaseFor(state);
    Bare bare(db->handle());
    int next = 0;
    // SKU numbers 1000 + (i × 7919) mod 99000 stay between 1000 and 99999: i = 0 gives SKU-001000,
    // i = 1 gives SKU-008919.
    auto skuOf = [](int i) { return "SKU-" + QByteArray::number(1000 + (i * 7919) % (kProducts - 1000)).rightJustified(6, '0'); };
    if (!valueOf(db->findProductBySku(QString::fromLatin1(skuOf(0)))) || !bare.bySku(skuOf(0))) {
        state.SkipWithError("a SKU that exists was not found");
        return;
    }
    // A separate counter for the bare side, so both sides look up the same sequence of SKUs.
    int bareNext = 0;
    compare(
        state, [&] { benchmark::DoNotOptimize(valueOf(db->findProductBySku(QString::fromLatin1(skuOf(next++))))); },
        [&] { benchmark::DoNotOptimize(bare.bySku(skuOf(bareNext++))); });
    state.SetLabel(state.range(0) ? "indexed" : "no indexes");
}
BENCHMARK(BM_FindBySku)->ArgName("indexed")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

// (d) The next free SKU after "BASE" with 500 suffixes taken: 501 lookups.
void BM_NextAvailableSku(benchmark::State &state)
{
    auto db = databaseFor(state);
    Bare bare(db->handle());
    const QString expected = QStringLiteral("BASE-%1").arg(kTakenSuffixes + 1);
    // Both sides must agree on BASE-501 before any timing.
    if (valueOf(db->nextAvailableSku(QStringLiteral("BASE"))) != expected || bare.nextSku("BASE") != expected) {
        state.SkipWithError("the next free SKU is not BASE-501");
        return;
    }
    compare(
        state, [&] { benchmark::DoNotOptimize(valueOf(db->nextAvailableSku(QStringLiteral("BASE")))); },
        [&] { benchmark::DoNotOptimize(bare.nextSku("BASE")); });
    // The goal for the 501 lookups is 50 ms.
    setGoalLabel(state, 50);
}
BENCHMARK(BM_NextAvailableSku)->ArgName("indexed")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

// Google Benchmark's own main, with no Qt application object created.
BENCHMARK_MAIN();
