#include "data/catalogue.h"

#include "sqlite_probe.h"
#include "support/wait_task.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

using namespace qm;

namespace {

const QStringList kTables = {"store_connections", "products", "media", "publish_log", "local_users",
                              "product_listings", "publish_jobs"};
// The one-open-job rule is kept also without the lookup indexes.
const QString kOneOpenJob = QStringLiteral("idx_publish_jobs_one_open");
const QStringList kIndexes = {"idx_media_product_id", "idx_products_sku", "idx_products_updated_at",
                              "idx_publish_jobs_one_open", "idx_publish_jobs_open"};
const QStringList kProductColumns = {
    "id", "store_connection_id", "sku", "location_code", "title", "description", "price",
    "msrp", "weight", "weight_unit", "category", "brand", "size", "color",
    "stock", "status", "remote_id", "last_error", "created_at", "updated_at"};

// The tables as the first two versions of the program created them.
constexpr const char *kOldStores =
    "CREATE TABLE store_connections (id TEXT PRIMARY KEY, platform TEXT NOT NULL, label TEXT, "
    "base_url TEXT NOT NULL, credentials_json TEXT NOT NULL, created_at INTEGER NOT NULL)";
constexpr const char *kProductsV1 =
    "CREATE TABLE products (id TEXT PRIMARY KEY, store_connection_id TEXT, sku TEXT, title TEXT, "
    "description TEXT, price REAL, msrp REAL, weight REAL, weight_unit TEXT, category TEXT, brand TEXT, "
    "size TEXT, color TEXT, stock INTEGER, status TEXT, remote_id TEXT, last_error TEXT, created_at INTEGER, "
    "updated_at INTEGER)";
constexpr const char *kProductsV2 =
    "CREATE TABLE products (id TEXT PRIMARY KEY, store_connection_id TEXT, sku TEXT, location_code TEXT, "
    "title TEXT, description TEXT, price REAL, msrp REAL, weight REAL, weight_unit TEXT, category TEXT, "
    "brand TEXT, size TEXT, color TEXT, stock INTEGER, status TEXT, remote_id TEXT, last_error TEXT, "
    "created_at INTEGER, updated_at INTEGER)";
constexpr const char *kOldMedia =
    "CREATE TABLE media (id TEXT PRIMARY KEY, product_id TEXT NOT NULL, type TEXT NOT NULL, "
    "local_path TEXT NOT NULL, remote_url TEXT, sort_order INTEGER, "
    "FOREIGN KEY(product_id) REFERENCES products(id))";
constexpr const char *kOldPublishLog =
    "CREATE TABLE publish_log (id INTEGER PRIMARY KEY AUTOINCREMENT, product_id TEXT, success INTEGER, "
    "message TEXT, created_at INTEGER)";

LocalProduct product(const QString &id, const QString &sku, const QString &title, qint64 updatedAt)
{
    LocalProduct p;
    p.id = id;
    p.sku = sku;
    p.title = title;
    p.createdAt = 1000;
    p.updatedAt = updatedAt;
    return p;
}

LocalMedia media(const QString &id, const QString &productId, const QString &type, qint64 sortOrder,
                 const QString &path = {})
{
    return LocalMedia{id, productId, type, path.isEmpty() ? QStringLiteral("/media/%1.jpg").arg(id) : path, {},
                      sortOrder};
}

QStringList idsOf(const QList<LocalProduct> &products)
{
    QStringList ids;
    for (const LocalProduct &p : products) ids << p.id;
    return ids;
}

QStringList idsOf(const QList<LocalMedia> &list)
{
    QStringList ids;
    for (const LocalMedia &m : list) ids << m.id;
    return ids;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes one file unwritable while it lives: permission bits, and as root (who ignores them) the
// immutable attribute. isReadOnly() tells whether either worked.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(QString path) : _path(std::move(path))
    {
        QFile::setPermissions(_path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (isReadOnly()) return;
        _immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), _path}) == 0;
    }
    ~ReadOnlyFile()
    {
        if (_immutable) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), _path});
        QFile::setPermissions(_path, QFile::ReadOwner | QFile::WriteOwner);
    }
    bool isReadOnly() const
    {
        QFile probe(_path);
        return !probe.open(QIODevice::ReadWrite);
    }

private:
    QString _path;
    bool _immutable = false;
};

int countStatements(unsigned, void *context, void *, void *)
{
    ++*static_cast<int *>(context);
    return 0;
}

} // namespace

class TestCatalogueFile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;

    QString dbPath() const { return _dir->filePath(QStringLiteral("quillmar.db")); }
    std::shared_ptr<Catalogue> openDb() const { return Catalogue::openFile(dbPath()); }

    // Five products with distinct update times, newest first: p1 .. p5.
    std::shared_ptr<Catalogue> catalogue() const
    {
        auto db = openDb();
        waitTask(db->upsertProduct(product("p3", "TI_300", "100% Silk Tie", 3000)));
        waitTask(db->upsertProduct(product("p1", "SC-100", "Red Wool Scarf", 5000)));
        waitTask(db->upsertProduct(product("p5", "", "", 1000)));
        waitTask(db->upsertProduct(product("p2", "sh-200", "blue cotton shirt", 4000)));
        waitTask(db->upsertProduct(product("p4", "BE-400", "Leather belt", 2000)));
        return db;
    }

    // A file made by an earlier version, with one row in each of its tables.
    void buildOldFile(int version, const char *productsSql) const
    {
        SqliteProbe old(dbPath());
        for (const char *sql : {kOldStores, productsSql, kOldMedia, kOldPublishLog}) old.exec(sql);
        if (version >= 2) {
            old.exec("INSERT INTO products (id, sku, location_code, title, stock, status, created_at, updated_at) "
                     "VALUES ('old', 'OLD-1', 'B-2', 'Kept title', 3, 'ready', 1, 2)");
        } else {
            old.exec("INSERT INTO products (id, sku, title, stock, status, created_at, updated_at) "
                     "VALUES ('old', 'OLD-1', 'Kept title', 3, 'ready', 1, 2)");
        }
        old.exec("INSERT INTO media VALUES ('m', 'old', 'photo', '/media/m.jpg', NULL, 0)");
        old.exec("INSERT INTO store_connections VALUES ('s', 'shopify', 'Shop', 'https://s', '{}', 5)");
        old.exec("INSERT INTO publish_log (product_id, success, message, created_at) VALUES ('old', 1, 'ok', 3)");
        old.exec(QStringLiteral("PRAGMA user_version = %1").arg(version).toUtf8().constData());
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    void cleanup() { _dir.reset(); }

    void newFileGetsSchema_data()
    {
        QTest::addColumn<bool>("withIndexes");
        QTest::newRow("with indexes") << true;
        QTest::newRow("without indexes") << false;
    }

    void newFileGetsSchema()
    {
        QFETCH(bool, withIndexes);
        auto db = Catalogue::openFile(dbPath(), withIndexes);
        const SqliteProbe probe(db->handle());
        QCOMPARE(probe.tables(), kTables);
        QCOMPARE(probe.userVersion(), Catalogue::kSchemaVersion);
        QCOMPARE(probe.columnsOf("products"), kProductColumns);
        QCOMPARE(probe.columnsOf("local_users"),
                 QStringList({"id", "email", "password_hash", "name", "created_at", "updated_at"}));
        QCOMPARE(probe.indexes(), withIndexes ? kIndexes : QStringList{kOneOpenJob});
        QCOMPARE(probe.column("PRAGMA foreign_keys"), QStringList{"0"});
    }

    void olderFileIsUpgraded_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("locationCode");
        QTest::newRow("version 1") << 1 << "";
        QTest::newRow("version 2") << 2 << "B-2";
    }

    void olderFileIsUpgraded()
    {
        QFETCH(int, version);
        QFETCH(QString, locationCode);
        buildOldFile(version, version == 1 ? kProductsV1 : kProductsV2);

        auto db = openDb();
        const SqliteProbe probe(db->handle());
        QCOMPARE(probe.userVersion(), Catalogue::kSchemaVersion);
        QCOMPARE(probe.tables(), kTables);
        QStringList columns = probe.columnsOf("products");
        QStringList expectedColumns = kProductColumns;
        columns.sort();
        expectedColumns.sort();
        QCOMPARE(columns, expectedColumns);
        QCOMPARE(probe.indexes(), kIndexes);

        const auto kept = waitTask(db->getProduct("old"));
        QVERIFY(kept);
        QCOMPARE(kept->title, QStringLiteral("Kept title"));
        QCOMPARE(kept->stock, qint64(3));
        QCOMPARE(kept->status, ProductStatus::ready);
        QCOMPARE(kept->locationCode, locationCode);
        QCOMPARE(idsOf(waitTask(db->listMedia("old"))), QStringList{"m"});
        QCOMPARE(waitTask(db->listStores()).size(), 1);
        QCOMPARE(probe.column("SELECT message FROM publish_log"), QStringList{"ok"});

        // The new table works.
        waitTask(db->insertLocalUser({"u", "ann@example.com", "hash", "Ann", 1, 1}));
        QVERIFY(waitTask(db->getLocalUserByEmail("ann@example.com")));
    }

    void newerCatalogueIsRefusedByteForByte()
    {
        {
            // A later version's file: a column and a table this version does not know.
            SqliteProbe later(dbPath());
            for (const char *sql : {kOldStores, kProductsV2, kOldMedia, kOldPublishLog}) later.exec(sql);
            later.exec("ALTER TABLE products ADD COLUMN condition_grade TEXT");
            later.exec("CREATE TABLE later_things (x TEXT)");
            later.exec("INSERT INTO products (id, title, condition_grade, created_at, updated_at) "
                       "VALUES ('p', 'Coat', 'A+', 1, 2)");
            later.exec("PRAGMA user_version = 9");
        }
        QFile::setPermissions(dbPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        const QByteArray before = bytesOf(dbPath());
        const QStringList filesBefore = QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden);

        try {
            openDb();
            QFAIL("the newer catalogue was opened");
        } catch (const NewerCatalogueError &error) {
            QCOMPARE(error.version(), 9);
            const QString text = QString::fromStdString(error.what());
            QVERIFY2(text.contains(QStringLiteral("version 9")) && text.contains(dbPath()), error.what());
        }
        QCOMPARE(bytesOf(dbPath()), before);
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
        // Not even its mode is changed: the file belongs to the other version.
        QVERIFY(QFile::permissions(dbPath()) & QFile::ReadOther);
    }

    void catalogueIsReadableByItsOwnerOnly_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file") << false;
        QTest::newRow("existing file, readable by all") << true;
    }

    void catalogueIsReadableByItsOwnerOnly()
    {
        QFETCH(bool, existing);
        if (existing) {
            openDb();
            QFile::setPermissions(dbPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        auto db = openDb();
        QCOMPARE(QFile::permissions(dbPath()) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
        // SQLite gives a journal the catalogue's mode; look at one while a write is open.
        const SqliteProbe probe(db->handle());
        probe.exec("BEGIN IMMEDIATE");
        probe.exec("INSERT INTO publish_log (product_id, success, message, created_at) VALUES ('p', 1, 'ok', 1)");
        const QString journal = dbPath() + QStringLiteral("-journal");
        QVERIFY(QFile::exists(journal));
        QCOMPARE(QFile::permissions(journal) & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
        probe.exec("ROLLBACK");
    }

    void searchLongerThanTheLikeLimitIsRefused_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("tooLong");
        // The pattern is the search between two '%': two bytes more.
        QTest::newRow("at the limit") << QString(49998, QLatin1Char('x')) << false;
        QTest::newRow("one byte over") << QString(49999, QLatin1Char('x')) << true;
        QTest::newRow("spaces around do not count") << QStringLiteral("  ") + QString(49998, QLatin1Char('x')) + QStringLiteral("  ") << false;
        // Two bytes each in UTF-8: 25,000 letters are already too many.
        QTest::newRow("accented letters") << QString(25000, QChar(0x00E9)) << true;
    }

    void searchLongerThanTheLikeLimitIsRefused()
    {
        QFETCH(QString, search);
        QFETCH(bool, tooLong);
        auto db = catalogue();
        QCOMPARE(sqlite3_limit(db->handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1), 50000);
        if (!tooLong) {
            QCOMPARE(waitTask(db->countProducts(search)), 0);
            QVERIFY(waitTask(db->listProducts(search, 20)).isEmpty());
            return;
        }
        try {
            waitTask(db->listProducts(search, 20));
            QFAIL("the search was run");
        } catch (const SearchTooLongError &error) {
            QCOMPARE(error.limitBytes(), 50000);
        }
        QVERIFY_THROWS_EXCEPTION(SearchTooLongError, waitTask(db->countProducts(search)));
        QVERIFY_THROWS_EXCEPTION(SearchTooLongError, waitTask(db->listProductIds(search)));
    }

    void searchMatchesTitleOrSku_data()
    {
        QTest::addColumn<std::optional<QString>>("search");
        QTest::addColumn<QStringList>("ids");
        const QStringList all = {"p1", "p2", "p3", "p4", "p5"};
        QTest::newRow("no search") << std::optional<QString>() << all;
        QTest::newRow("empty") << std::optional<QString>("") << all;
        QTest::newRow("all spaces") << std::optional<QString>("   ") << all;
        QTest::newRow("trimmed title word") << std::optional<QString>("  wool  ") << QStringList{"p1"};
        QTest::newRow("upper case") << std::optional<QString>("WOOL") << QStringList{"p1"};
        QTest::newRow("sku any case") << std::optional<QString>("sc-1") << QStringList{"p1"};
        QTest::newRow("title or sku") << std::optional<QString>("Sh") << QStringList{"p2"};
        QTest::newRow("percent is a wildcard") << std::optional<QString>("r%t") << QStringList{"p2", "p4"};
        QTest::newRow("percent matches any run") << std::optional<QString>("0%") << QStringList{"p1", "p2", "p3", "p4"};
        QTest::newRow("underscore is one character") << std::optional<QString>("e_4") << QStringList{"p4"};
        QTest::newRow("no match") << std::optional<QString>("velvet") << QStringList();
    }

    void searchMatchesTitleOrSku()
    {
        QFETCH(std::optional<QString>, search);
        QFETCH(QStringList, ids);
        auto db = catalogue();
        QCOMPARE(idsOf(waitTask(db->listProducts(search))), ids);
        QCOMPARE(waitTask(db->countProducts(search)), ids.size());
    }

    void searchAndDateFiltersCombine_data()
    {
        QTest::addColumn<std::optional<QString>>("search");
        QTest::addColumn<std::optional<qint64>>("updatedAfter");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("date only, inclusive") << std::optional<QString>() << std::optional<qint64>(3000)
                                              << QStringList{"p1", "p2", "p3"};
        QTest::newRow("both") << std::optional<QString>(" E ") << std::optional<qint64>(3000)
                              << QStringList{"p1", "p2", "p3"};
        QTest::newRow("both, search narrower") << std::optional<QString>("sh") << std::optional<qint64>(3000)
                                               << QStringList{"p2"};
        QTest::newRow("both, date narrower") << std::optional<QString>("silk") << std::optional<qint64>(3001)
                                             << QStringList();
    }

    void searchAndDateFiltersCombine()
    {
        QFETCH(std::optional<QString>, search);
        QFETCH(std::optional<qint64>, updatedAfter);
        QFETCH(QStringList, ids);
        auto db = catalogue();
        QCOMPARE(waitTask(db->countProducts(search, updatedAfter)), ids.size());
        QCOMPARE(idsOf(waitTask(db->listProducts(search, std::nullopt, std::nullopt, updatedAfter))), ids);
    }

    void pages_data()
    {
        QTest::addColumn<std::optional<int>>("limit");
        QTest::addColumn<std::optional<int>>("offset");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("first page") << std::optional<int>(2) << std::optional<int>(0) << QStringList{"p1", "p2"};
        QTest::newRow("second page") << std::optional<int>(2) << std::optional<int>(2) << QStringList{"p3", "p4"};
        QTest::newRow("limit only") << std::optional<int>(1) << std::optional<int>() << QStringList{"p1"};
        QTest::newRow("offset only") << std::optional<int>() << std::optional<int>(3) << QStringList{"p4", "p5"};
    }

    void pages()
    {
        QFETCH(std::optional<int>, limit);
        QFETCH(std::optional<int>, offset);
        QFETCH(QStringList, ids);
        auto db = catalogue();
        QCOMPARE(idsOf(waitTask(db->listProducts(std::nullopt, limit, offset))), ids);
    }

    void findProductBySku_data()
    {
        QTest::addColumn<QString>("sku");
        QTest::addColumn<std::optional<QString>>("excludeId");
        QTest::addColumn<QString>("found");
        QTest::newRow("newest of two") << "DUP-1" << std::optional<QString>() << "newer";
        QTest::newRow("surrounding spaces") << "  DUP-1 " << std::optional<QString>() << "newer";
        QTest::newRow("excluding the newest") << "DUP-1" << std::optional<QString>("newer") << "older";
        QTest::newRow("empty exclusion") << "DUP-1" << std::optional<QString>("") << "newer";
        QTest::newRow("case-sensitive") << "dup-1" << std::optional<QString>() << "lower";
        QTest::newRow("only itself") << "dup-1" << std::optional<QString>("lower") << "";
        QTest::newRow("unknown") << "DUP-2" << std::optional<QString>() << "";
        QTest::newRow("blank") << "   " << std::optional<QString>() << "";
    }

    void findProductBySku()
    {
        QFETCH(QString, sku);
        QFETCH(std::optional<QString>, excludeId);
        QFETCH(QString, found);
        auto db = openDb();
        waitTask(db->upsertProduct(product("older", "DUP-1", "a", 10)));
        waitTask(db->upsertProduct(product("newer", "DUP-1", "b", 20)));
        waitTask(db->upsertProduct(product("lower", "dup-1", "c", 30)));
        // A product without SKU is never found by a blank one.
        waitTask(db->upsertProduct(product("blank", "", "d", 40)));
        const auto result = waitTask(db->findProductBySku(sku, excludeId));
        QCOMPARE(result ? result->id : QString(), found);
    }

    void nextAvailableSku_data()
    {
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("base and -1 taken") << QStringList{"A", "A-1"} << "A" << "A-2";
        QTest::newRow("-1 free") << QStringList{"A"} << "A" << "A-1";
        QTest::newRow("first gap") << QStringList{"A", "A-1", "A-3"} << " A " << "A-2";
        QTest::newRow("free base still gets a suffix") << QStringList() << "B" << "B-1";
        QTest::newRow("all spaces") << QStringList{"A"} << "   " << "";
    }

    void nextAvailableSku()
    {
        QFETCH(QStringList, taken);
        QFETCH(QString, base);
        QFETCH(QString, expected);
        auto db = openDb();
        for (const QString &sku : taken) waitTask(db->upsertProduct(product("id-" + sku, sku, "t", 1)));
        QCOMPARE(waitTask(db->nextAvailableSku(base)), expected);
    }

    void recordsRoundTrip()
    {
        auto db = openDb();
        LocalProduct p = product("p", "SKU-1", "Scarf", 200);
        p.storeConnectionId = "s1";
        p.locationCode = "A-01";
        p.description = QString::fromUtf8("Lã, 100%");
        p.price = 19.99;
        p.msrp = 25;
        p.weight = 0.4;
        p.weightUnit = "kg";
        p.stock = 7;
        p.status = ProductStatus::failed;
        p.lastError = "HTTP 500";
        waitTask(db->upsertProduct(p));
        QCOMPARE(waitTask(db->getProduct("p")), std::optional<LocalProduct>(p));

        // Saving again replaces the row.
        const LocalProduct published = p.copyWith({.status = ProductStatus::published, .remoteId = QString("r1")});
        waitTask(db->upsertProduct(published));
        QCOMPARE(waitTask(db->listProducts()), QList<LocalProduct>{published});
        QVERIFY(!waitTask(db->getProduct("missing")));

        const StoreConnection older{"s1", StorePlatform::woocommerce, "Old", "https://a", "{\"k\":1}", 10};
        const StoreConnection newer{"s2", StorePlatform::korvane, "", "https://b", "{}", 20};
        waitTask(db->insertStore(older));
        waitTask(db->insertStore(newer));
        QCOMPARE(waitTask(db->listStores()), (QList<StoreConnection>{newer, older}));
        QCOMPARE(waitTask(db->getStore("s1")), std::optional<StoreConnection>(older));
        waitTask(db->deleteStore("s1"));
        QVERIFY(!waitTask(db->getStore("s1")));
        // Products keep pointing at a deleted store.
        QCOMPARE(waitTask(db->getProduct("p"))->storeConnectionId, std::optional<QString>("s1"));

        const LocalUserRow user{"u1", "ann@example.com", "$argon2id$v=19$...", "Ann", 1, 2};
        waitTask(db->insertLocalUser(user));
        QCOMPARE(waitTask(db->getLocalUserByEmail("ann@example.com")), std::optional<LocalUserRow>(user));
        QCOMPARE(waitTask(db->getLocalUserById("u1")), std::optional<LocalUserRow>(user));
        // The e-mail is compared exactly; callers normalise it.
        QVERIFY(!waitTask(db->getLocalUserByEmail("Ann@example.com")));
    }

    void nullColumnsReadAsDefaults()
    {
        auto db = openDb();
        SqliteProbe(db->handle()).exec("INSERT INTO products (id, created_at, updated_at) VALUES ('bare', 1, 2)");
        const auto p = waitTask(db->getProduct("bare"));
        QVERIFY(p);
        QCOMPARE(p->stock, qint64(1));
        QCOMPARE(p->weightUnit, QStringLiteral("lb"));
        QCOMPARE(p->status, ProductStatus::draft);
        QCOMPARE(p->sku, QString());
        QCOMPARE(p->price, 0.0);
        QVERIFY(!p->storeConnectionId);
    }

    void unreadableRowFailsTheRead_data()
    {
        QTest::addColumn<QByteArray>("insert");
        QTest::addColumn<QString>("read");
        QTest::newRow("unknown status in a list")
            << QByteArray("INSERT INTO products (id, status, created_at, updated_at) VALUES ('bad', 'archived', 1, 2)")
            << "listProducts";
        QTest::newRow("NULL updated_at")
            << QByteArray("INSERT INTO products (id, created_at) VALUES ('bad', 1)") << "getProduct";
        QTest::newRow("unknown platform")
            << QByteArray("INSERT INTO store_connections VALUES ('bad', 'etsy', NULL, 'https://e', '{}', 1)")
            << "listStores";
    }

    void unreadableRowFailsTheRead()
    {
        QFETCH(QByteArray, insert);
        QFETCH(QString, read);
        auto db = catalogue();
        waitTask(db->insertStore({"good", StorePlatform::shopify, "", "https://s", "{}", 2}));
        SqliteProbe(db->handle()).exec(insert.constData());
        if (read == "listProducts") QVERIFY_THROWS_EXCEPTION(RecordError, waitTask(db->listProducts()));
        if (read == "getProduct") QVERIFY_THROWS_EXCEPTION(RecordError, waitTask(db->getProduct("bad")));
        if (read == "listStores") QVERIFY_THROWS_EXCEPTION(RecordError, waitTask(db->listStores()));
    }

    void thumbPathsKeepInputOrder()
    {
        auto db = catalogue();
        waitTask(db->replaceMediaForProduct("p1", {media("v", "p1", "video", 0), media("late", "p1", "photo", 3),
                                                   media("try", "p1", "tryon", 1)}));
        waitTask(db->replaceMediaForProduct("p2", {media("clip", "p2", "video", 0)}));
        waitTask(db->replaceMediaForProduct("p4", {media("front", "p4", "photo", 0)}));

        const ThumbPaths paths = waitTask(db->thumbPathsFor({"p3", "p2", "p1", "p4", "p1"}));
        const ThumbPaths expected = {{"p3", std::nullopt},
                                     {"p2", std::nullopt},
                                     {"p1", QStringLiteral("/media/try.jpg")},
                                     {"p4", QStringLiteral("/media/front.jpg")}};
        QCOMPARE(paths, expected);
        QVERIFY(waitTask(db->thumbPathsFor({})).empty());
    }

    void listMediaForProductsGroupsRows()
    {
        auto db = catalogue();
        waitTask(db->insertMedia(media("a2", "p1", "photo", 2)));
        waitTask(db->insertMedia(media("b0", "p2", "video", 0)));
        waitTask(db->insertMedia(media("a0", "p1", "photo", 0)));
        waitTask(db->insertMedia(media("a1", "p1", "tryon", 1)));
        waitTask(db->insertMedia(media("c0", "p3", "photo", 0)));

        int statements = 0;
        sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, countStatements, &statements);
        QVERIFY(waitTask(db->listMediaForProducts({})).empty());
        QCOMPARE(statements, 0);

        const auto grouped = waitTask(db->listMediaForProducts({"p4", "p2", "p1", "nobody"}));
        QCOMPARE(statements, 1);
        sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
        QCOMPARE(grouped.size(), std::size_t(2));
        QCOMPARE(idsOf(grouped.at("p1")), (QStringList{"a0", "a1", "a2"}));
        QCOMPARE(idsOf(grouped.at("p2")), QStringList{"b0"});
    }

    void replaceMediaReplacesAllRows()
    {
        auto db = catalogue();
        waitTask(db->replaceMediaForProduct("p1", {media("old1", "p1", "photo", 0), media("old2", "p1", "photo", 1)}));
        waitTask(db->replaceMediaForProduct("p2", {media("other", "p2", "photo", 0)}));
        const QList<LocalMedia> fresh = {media("new1", "p1", "video", 0), media("new2", "p1", "photo", 1)};
        waitTask(db->replaceMediaForProduct("p1", fresh));
        QCOMPARE(waitTask(db->listMedia("p1")), fresh);
        QCOMPARE(idsOf(waitTask(db->listMedia("p2"))), QStringList{"other"});
    }

    void deleteProductKeepsFiles()
    {
        auto db = catalogue();
        const QString file = _dir->filePath("photo.jpg");
        QFile(file).open(QIODevice::WriteOnly);
        waitTask(db->replaceMediaForProduct("p1", {media("a", "p1", "photo", 0, file), media("b", "p1", "video", 1)}));
        waitTask(db->replaceMediaForProduct("p2", {media("c", "p2", "photo", 0, file)}));

        waitTask(db->deleteProduct("p1"));
        QVERIFY(!waitTask(db->getProduct("p1")));
        QVERIFY(waitTask(db->listMedia("p1")).isEmpty());
        QCOMPARE(idsOf(waitTask(db->listMedia("p2"))), QStringList{"c"});
        QVERIFY(QFile::exists(file));
    }

    void failedWriteLeavesRowsAsTheyWere_data()
    {
        QTest::addColumn<QByteArray>("trigger");
        QTest::addColumn<QString>("write");
        QTest::newRow("replace media, insert fails")
            << QByteArray("CREATE TRIGGER boom BEFORE INSERT ON media BEGIN SELECT RAISE(ABORT, 'boom'); END") << "replace";
        QTest::newRow("delete product, media delete fails")
            << QByteArray("CREATE TRIGGER boom BEFORE DELETE ON media BEGIN SELECT RAISE(ABORT, 'boom'); END") << "delete";
        // The product row is already written when its media fail.
        QTest::newRow("save product with media, old media cannot go")
            << QByteArray("CREATE TRIGGER boom BEFORE DELETE ON media BEGIN SELECT RAISE(ABORT, 'boom'); END") << "save";
        QTest::newRow("save product with media, second medium refused")
            << QByteArray("CREATE TRIGGER boom BEFORE INSERT ON media WHEN NEW.id = 'n2' "
                          "BEGIN SELECT RAISE(ABORT, 'boom'); END")
            << "save";
    }

    void failedWriteLeavesRowsAsTheyWere()
    {
        QFETCH(QByteArray, trigger);
        QFETCH(QString, write);
        auto db = catalogue();
        const QList<LocalMedia> old = {media("o1", "p1", "photo", 0), media("o2", "p1", "photo", 1)};
        waitTask(db->replaceMediaForProduct("p1", old));
        const LocalProduct before = *waitTask(db->getProduct("p1"));
        const SqliteProbe probe(db->handle());
        probe.exec(trigger.constData());

        LocalProduct changed = before;
        changed.title = QStringLiteral("Changed title");
        const QList<LocalMedia> fresh = {media("n1", "p1", "photo", 0), media("n2", "p1", "video", 1)};
        auto run = [&] {
            if (write == "delete") return db->deleteProduct("p1");
            if (write == "save") return db->saveProductWithMedia(changed, fresh);
            return db->replaceMediaForProduct("p1", {media("n1", "p1", "photo", 0)});
        };
        QVERIFY_THROWS_EXCEPTION(DatabaseError, waitTask(run()));
        QCOMPARE(waitTask(db->getProduct("p1")), std::optional<LocalProduct>(before));
        QCOMPARE(waitTask(db->listMedia("p1")), old);

        // Nothing was left open: once the obstacle is gone the same write goes through.
        probe.exec("DROP TRIGGER boom");
        waitTask(run());
        const QStringList after = write == "delete" ? QStringList() : write == "save" ? QStringList{"n1", "n2"} : QStringList{"n1"};
        QCOMPARE(idsOf(waitTask(db->listMedia("p1"))), after);
        if (write == "save") QCOMPARE(waitTask(db->getProduct("p1"))->title, QStringLiteral("Changed title"));
    }

    void saveProductWithMediaMakesTheSetWhole()
    {
        auto db = catalogue();
        waitTask(db->saveProductWithMedia(product("p1", "SC-100", "Scarf", 6000),
                                          {media("a", "p1", "photo", 0), media("b", "p1", "photo", 1)}));
        waitTask(db->replaceMediaForProduct("p2", {media("other", "p2", "photo", 0)}));
        // A medium handed over under another id still lands with this product.
        LocalMedia stray = media("c", "elsewhere", "video", 0);
        waitTask(db->saveProductWithMedia(product("p1", "SC-100", "Scarf, red", 7000), {stray}));
        QCOMPARE(waitTask(db->getProduct("p1"))->title, QStringLiteral("Scarf, red"));
        stray.productId = QStringLiteral("p1");
        QCOMPARE(waitTask(db->listMedia("p1")), QList<LocalMedia>{stray});
        QCOMPARE(idsOf(waitTask(db->listMedia("p2"))), QStringList{"other"});
    }

    void killedDuringASaveLeavesThePreviousProduct_data()
    {
        QTest::addColumn<QByteArray>("diesAt");
        QTest::newRow("product written, old media about to go") << QByteArray("BEFORE DELETE ON main.media");
        QTest::newRow("first new medium written") << QByteArray("BEFORE INSERT ON main.media WHEN NEW.id = 'n2'");
    }

    void killedDuringASaveLeavesThePreviousProduct()
    {
        QFETCH(QByteArray, diesAt);
        {
            auto db = catalogue();
            waitTask(db->replaceMediaForProduct("p1", {media("o1", "p1", "photo", 0), media("o2", "p1", "photo", 1)}));
        }
        const LocalProduct before = *waitTask(openDb()->getProduct("p1"));

        // This program again, as a child that saves and is killed (SIGKILL) at that point.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QM_SAVE_AND_DIE"), dbPath());
        env.insert(QStringLiteral("QM_DIE_AT"), QString::fromLatin1(diesAt));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(child.readAllStandardError().contains("saving"), "the child did not reach the save");
        // It died inside the transaction: its journal is still there.
        QVERIFY(QFile::exists(dbPath() + QStringLiteral("-journal")));

        auto db = openDb();
        QCOMPARE(waitTask(db->getProduct("p1")), std::optional<LocalProduct>(before));
        QCOMPARE(idsOf(waitTask(db->listMedia("p1"))), (QStringList{"o1", "o2"}));
    }

    void duplicatesFailWithConstraintError_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("store id") << 0;
        QTest::newRow("user e-mail") << 1;
        QTest::newRow("user id") << 2;
    }

    void duplicatesFailWithConstraintError()
    {
        QFETCH(int, which);
        auto db = openDb();
        waitTask(db->insertStore({"s", StorePlatform::shopify, "", "https://a", "{}", 1}));
        waitTask(db->insertLocalUser({"u", "ann@example.com", "h", "", 1, 1}));
        auto duplicate = [&]() -> QCoro::Task<> {
            if (which == 0) return db->insertStore({"s", StorePlatform::korvane, "", "https://b", "{}", 2});
            if (which == 1) return db->insertLocalUser({"u2", "ann@example.com", "h", "", 1, 1});
            return db->insertLocalUser({"u", "bob@example.com", "h", "", 1, 1});
        };
        try {
            waitTask(duplicate());
            QFAIL("the duplicate was accepted");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.code() & 0xff, SQLITE_CONSTRAINT);
        }
    }

    void openReturnsTheFirstInstance()
    {
        const QString first = dbPath();
        const QString other = _dir->filePath("other.db");
        const auto a = waitTask(Catalogue::open(first));
        const auto b = waitTask(Catalogue::open(other));
        QCOMPARE(b.get(), a.get());
        QCOMPARE(b->path(), first);
        QVERIFY(!QFile::exists(other));
    }

    void badFileIsRefusedAndLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::newRow("not a database") << "text" << SQLITE_NOTADB;
        QTest::newRow("garbage over the schema page") << "garbage" << SQLITE_CORRUPT;
        QTest::newRow("truncated") << "truncated" << SQLITE_CORRUPT;
        QTest::newRow("read-only") << "read-only" << SQLITE_READONLY;
        QTest::newRow("locked") << "locked" << SQLITE_BUSY;
    }

    void badFileIsRefusedAndLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        const QString path = dbPath();
        if (kind == "text") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < 200; ++i) file.write("sku,title,price\nSC-1,Scarf,12.50\n");
        } else {
            auto db = catalogue();
            for (int i = 0; i < 200; ++i) {
                waitTask(db->upsertProduct(product(QString("bulk%1").arg(i), "B", QString(300, 'x'), i)));
            }
        }
        if (kind == "garbage" || kind == "truncated") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (kind == "garbage") {
                // Past the 100-byte header: the page that holds the schema.
                QByteArray noise(3000, 0);
                QRandomGenerator generator(42);
                for (char &c : noise) c = char(generator.bounded(256));
                file.seek(500);
                file.write(noise);
            } else {
                file.resize(1500);
            }
        }
        std::unique_ptr<ReadOnlyFile> readOnly;
        if (kind == "read-only") {
            readOnly = std::make_unique<ReadOnlyFile>(path);
            if (!readOnly->isReadOnly()) QSKIP("cannot make a file read-only here");
        }
        std::unique_ptr<SqliteProbe> holder;
        if (kind == "locked") {
            holder = std::make_unique<SqliteProbe>(path);
            holder->exec("BEGIN EXCLUSIVE");
        }
        const QByteArray before = bytesOf(path);
        const QStringList filesBefore = QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden);

        QElapsedTimer timer;
        timer.start();
        try {
            Catalogue::openFile(path);
            QFAIL("the file was accepted");
        } catch (const DatabaseError &error) {
            QCOMPARE(error.code() & 0xff, code);
            QVERIFY2(QString::fromStdString(error.what()).contains(path), error.what());
        }
        if (kind == "locked") {
            // It waited for the other connection before giving up.
            QVERIFY(timer.elapsed() >= 1500);
            holder->exec("ROLLBACK");
        }
        readOnly.reset();
        QCOMPARE(bytesOf(path), before);
        QCOMPARE(QDir(_dir->path()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    }

    void shortLockIsWaitedFor()
    {
        catalogue();
        SqliteProbe holder(dbPath());
        holder.exec("BEGIN EXCLUSIVE");
        std::thread release([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder.exec("COMMIT");
        });
        std::shared_ptr<Catalogue> db;
        try {
            db = openDb();
        } catch (...) {
            release.join();
            throw;
        }
        release.join();
        QCOMPARE(waitTask(db->countProducts()), 5);
    }
};

// The child of killedDuringASaveLeavesThePreviousProduct: saves p1 with new media and kills itself
// with SIGKILL at the trigger point named in QM_DIE_AT, in the middle of the save's transaction.
int saveAndDie(const QString &path, const QByteArray &diesAt)
{
    auto db = Catalogue::openFile(path);
    const auto die = [](sqlite3_context *, int, sqlite3_value **) { ::raise(SIGKILL); };
    sqlite3_create_function(db->handle(), "die_now", 0, SQLITE_UTF8, nullptr, die, nullptr, nullptr);
    SqliteProbe(db->handle()).exec(("CREATE TEMP TRIGGER die " + diesAt + " BEGIN SELECT die_now(); END").constData());
    std::fputs("saving\n", stderr);
    std::fflush(stderr);
    waitTask(db->saveProductWithMedia(product("p1", "SC-100", "Changed", 9000),
                                      {media("n1", "p1", "photo", 0), media("n2", "p1", "photo", 1)}));
    return 3;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("QM_SAVE_AND_DIE")) {
        return saveAndDie(qEnvironmentVariable("QM_SAVE_AND_DIE"), qgetenv("QM_DIE_AT"));
    }
    TestCatalogueFile test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_catalogue_file.moc"
