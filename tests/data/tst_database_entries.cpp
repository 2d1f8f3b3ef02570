#include "providers/app_providers.h"

#include "support/test_home.h"
#include "support/wait_task.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace qm;

namespace {

LocalProduct product(const QString &id, const QString &title, qint64 updatedAt)
{
    LocalProduct p;
    p.id = id;
    p.sku = id.toUpper();
    p.title = title;
    p.createdAt = updatedAt;
    p.updatedAt = updatedAt;
    return p;
}

QStringList idsOf(const QList<LocalProduct> &products)
{
    QStringList ids;
    for (const LocalProduct &p : products) ids << p.id;
    return ids;
}

} // namespace

// The registry's database, product and store entries, in a private HOME. The database is
// process-wide, so this runs in its own executable.
class TestDatabaseEntries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void entriesServeTheCatalogue()
    {
        TestHome home;
        AppRegistry registry;
        const QString expectedPath =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/quillmar.db");
        QVERIFY(expectedPath.startsWith(home.path()));
        QVERIFY(!QFile::exists(expectedPath));

        const auto db = waitTask(registry.future(databaseProvider));
        QCOMPARE(db->path(), expectedPath);
        QVERIFY(QFile::exists(expectedPath));
        QVERIFY(waitTask(registry.future(productsProvider(std::nullopt))).isEmpty());
        QVERIFY(waitTask(registry.future(storesProvider)).isEmpty());

        waitTask(db->upsertProduct(product("scarf", "Red wool scarf", 10)));
        waitTask(db->upsertProduct(product("tie", "Silk tie", 20)));
        waitTask(db->insertStore({"older", StorePlatform::shopify, "", "https://a", "{}", 1}));
        waitTask(db->insertStore({"newer", StorePlatform::korvane, "", "https://b", "{}", 2}));

        // Members keep their value until someone invalidates them.
        QVERIFY(waitTask(registry.future(productsProvider(std::nullopt))).isEmpty());
        registry.invalidate(productsProvider(std::nullopt));
        QCOMPARE(idsOf(waitTask(registry.future(productsProvider(std::nullopt)))), (QStringList{"tie", "scarf"}));
        QCOMPARE(idsOf(waitTask(registry.future(productsProvider(QStringLiteral(" WOOL "))))), QStringList{"scarf"});

        registry.invalidate(storesProvider);
        const QList<StoreConnection> stores = waitTask(registry.future(storesProvider));
        QCOMPARE(stores.size(), 2);
        QCOMPARE(stores.first().id, QStringLiteral("newer"));

        // Whoever opens the catalogue later gets the same connection.
        QCOMPARE(waitTask(Catalogue::open(home.filePath("elsewhere.db"))).get(), db.get());
    }
};

QTEST_GUILESS_MAIN(TestDatabaseEntries)
#include "tst_database_entries.moc"
