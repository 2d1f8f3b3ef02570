// The product page's and the product list's publish flows, without a widget, on a real catalogue
// file and a queue that records jobs without running them.
#include "data/catalogue.h"
#include "features/products/product_edit_flow.h"
#include "features/products/product_list_data.h"
#include "services/publish_queue.h"

#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include "support/wait_task.h"

using namespace qm;

namespace {

// Wraps an existing catalogue as an already finished task, in the shape the flows and the queue
// expect from a database getter.
QCoro::Task<std::shared_ptr<Catalogue>> give(std::shared_ptr<Catalogue> database)
{
    co_return database;
}

StoreConnection store(const QString &id)
{
    StoreConnection s;
    s.id = id;
    s.platform = StorePlatform::woocommerce;
    s.label = id;
    s.baseUrl = QStringLiteral("https://") + id + QStringLiteral(".test");
    return s;
}

// Gives the id "<product>-m1" and a path under "/photos/" that is never created on disk.
LocalMedia photo(const QString &productId)
{
    LocalMedia m;
    m.id = productId + QStringLiteral("-m1");
    m.productId = productId;
    m.type = QStringLiteral("photo");
    m.localPath = QStringLiteral("/photos/") + productId + QStringLiteral(".jpg");
    return m;
}

// Makes the catalogue refuse reads and writes of products.
void dropProducts(Catalogue &database)
{
    char *error = nullptr;
    // The result is not checked; the error text sqlite3_exec allocates is freed at once, and
    // sqlite3_free on a null pointer does nothing.
    sqlite3_exec(database.handle(), "DROP TABLE products", nullptr, nullptr, &error);
    sqlite3_free(error);
}

} // namespace

// Each test opens a new catalogue file with stores s1 and s2 already inserted, and a queue that
// reads from that same catalogue.
class TestProductFlows : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<Catalogue> _db;
    std::shared_ptr<PublishQueue> _queue;
    // English texts, so the messages the flows return can be compared as strings.
    const L10n _en{QStringLiteral("en")};

    // Pairs a getter for the test's catalogue with its queue; the getter holds its own copy of the
    // pointer.
    ProductEdit::Services services() const
    {
        const std::shared_ptr<Catalogue> db = _db;
        return {[db] { return give(db); }, _queue};
    }

    // A form the stores take: a photo, a title and a category.
    ProductEditForm completeForm(const QString &id) const
    {
        ProductEditForm form = ProductEditForm::fresh();
        form.productId = id;
        form.title = QStringLiteral("Linen shirt");
        form.category = QStringLiteral("Clothing");
        form.media << photo(id);
        return form;
    }

    // Goes through ProductEdit::save with an explicit updatedAt; without a photo the form's media
    // is emptied first.
    void storeProduct(const QString &id, const QString &title, bool withPhoto, qint64 updatedAt)
    {
        ProductEditForm form = completeForm(id);
        form.title = title;
        if (!withPhoto) form.media.clear();
        waitTask(ProductEdit::save(services(), form, updatedAt));
    }

    // A set of (product, store) pairs, so the queue's order and any duplicates do not affect
    // comparisons.
    QSet<QPair<QString, QString>> jobs() const
    {
        QSet<QPair<QString, QString>> found;
        for (const QueueEntry &entry : _queue->entries()) found.insert({entry.job.productId, entry.job.storeId});
        return found;
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _db = Catalogue::openFile(_dir->filePath(QStringLiteral("catalogue.db")));
        const std::shared_ptr<Catalogue> db = _db;
        _queue = std::make_shared<PublishQueue>([db] { return give(db); }, PublishQueue::Options{});
        for (const QString &id : {QStringLiteral("s1"), QStringLiteral("s2")}) waitTask(_db->insertStore(store(id)));
    }

    void cleanup()
    {
        // The queue's getter holds another reference to the catalogue, so the queue is released
        // first, then the catalogue, then its directory.
        _queue.reset();
        _db.reset();
        _dir.reset();
    }

    // An invalid QVariant means no tick yet: then the own store is used only if it still exists.
    // Ticked ids keep their order and lose any that no longer exist, so "gone" drops out; an empty
    // tick list gives no stores.
    void publishStoresAreTheTickedOnesStillSaved_data()
    {
        QTest::addColumn<QVariant>("ticked");
        QTest::addColumn<QVariant>("own");
        QTest::addColumn<QStringList>("expected");
        const QVariant untouched;
        QTest::newRow("untouched: the own store") << untouched << QVariant(QStringLiteral("s1")) << QStringList{"s1"};
        QTest::newRow("untouched: own store deleted") << untouched << QVariant(QStringLiteral("gone")) << QStringList{};
        QTest::newRow("untouched: no own store") << untouched << QVariant() << QStringList{};
        QTest::newRow("ticked, in the order ticked") << QVariant(QStringList{"s2", "gone", "s1"}) << QVariant(QStringLiteral("s1"))
                                                     << QStringList{"s2", "s1"};
        QTest::newRow("all unticked") << QVariant(QStringList{}) << QVariant(QStringLiteral("s1")) << QStringList{};
    }

    void publishStoresAreTheTickedOnesStillSaved()
    {
        QFETCH(QVariant, ticked);
        QFETCH(QVariant, own);
        QFETCH(QStringList, expected);
        const QList<StoreConnection> stores{store(QStringLiteral("s1")), store(QStringLiteral("s2"))};
        const std::optional<QStringList> tickedIds = ticked.isValid() ? std::optional(ticked.toStringList()) : std::nullopt;
        const std::optional<QString> ownId = own.isValid() ? std::optional(own.toString()) : std::nullopt;
        QCOMPARE(ProductEdit::publishStores(tickedIds, ownId, stores), expected);
    }

    // The own store stays while it is still ticked, even when not first; otherwise the first
    // ticked store takes over, and no tick at all leaves none.
    void ownStoreStaysWhileTicked_data()
    {
        QTest::addColumn<QVariant>("own");
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("still ticked, not first") << QVariant(QStringLiteral("s1")) << QStringList{"s2", "s1"} << QVariant(QStringLiteral("s1"));
        QTest::newRow("unticked: the first ticked") << QVariant(QStringLiteral("s1")) << QStringList{"s2"} << QVariant(QStringLiteral("s2"));
        QTest::newRow("none yet: the first ticked") << QVariant() << QStringList{"s2", "s1"} << QVariant(QStringLiteral("s2"));
        QTest::newRow("no tick: none") << QVariant(QStringLiteral("s1")) << QStringList{} << QVariant();
    }

    void ownStoreStaysWhileTicked()
    {
        QFETCH(QVariant, own);
        QFETCH(QStringList, ticked);
        QFETCH(QVariant, expected);
        const std::optional<QString> ownId = own.isValid() ? std::optional(own.toString()) : std::nullopt;
        const std::optional<QString> wanted = expected.isValid() ? std::optional(expected.toString()) : std::nullopt;
        QCOMPARE(ProductEdit::ownStoreAfter(ownId, ticked), wanted);
    }

    // The form's store s2 is still ticked, so it stays the saved product's own store; one job is
    // queued for each of the two ticked stores.
    void publishSavesThenQueuesAJobPerStore()
    {
        ProductEditForm form = completeForm(QStringLiteral("p1"));
        form.storeId = QStringLiteral("s2");
        const QString said = waitTask(ProductEdit::publish(services(), form, {"s2", "s1"}, _en, 1000));
        QCOMPARE(said, QStringLiteral("Queued for 2 store(s)"));
        const std::optional<LocalProduct> stored = waitTask(_db->getProduct(QStringLiteral("p1")));
        QVERIFY(stored);
        QCOMPARE(stored->title, QStringLiteral("Linen shirt"));
        QCOMPARE(stored->storeConnectionId, std::optional<QString>(QStringLiteral("s2")));
        QCOMPARE(waitTask(_db->listMedia(QStringLiteral("p1"))).size(), 1);
        QCOMPARE(jobs(), (QSet<QPair<QString, QString>>{{"p1", "s1"}, {"p1", "s2"}}));
    }

    // A form without a photo is still saved, but publishing is refused with the reason in the
    // message and nothing is queued.
    void publishThatIsRefusedSaysWhyAndKeepsTheSave()
    {
        ProductEditForm form = completeForm(QStringLiteral("p1"));
        form.media.clear();
        const QString said = waitTask(ProductEdit::publish(services(), form, {"s1"}, _en, 1000));
        QCOMPARE(said, QStringLiteral("Submit failed: No photo"));
        QVERIFY(waitTask(_db->getProduct(QStringLiteral("p1"))));
        QVERIFY(jobs().isEmpty());
    }

    // With the products table dropped, the save fails and the message carries text after the
    // "Submit failed: " prefix.
    void publishWithoutACatalogueQueuesNothing()
    {
        dropProducts(*_db);
        const QString said = waitTask(ProductEdit::publish(services(), completeForm(QStringLiteral("p1")), {"s1"}, _en, 1000));
        QVERIFY2(said.startsWith(QStringLiteral("Submit failed: ")), qPrintable(said));
        QVERIFY(said.size() > QStringLiteral("Submit failed: ").size());
        QVERIFY(jobs().isEmpty());
    }

    // The search "linen" matches p-ok and p-bare; p-other lies outside it and p-gone does not
    // exist, so neither is mentioned. p-bare is skipped for lacking a photo, which leaves two jobs
    // for one product.
    void queueSelectionTakesTheSelectedMatchesAndNamesTheSkipped()
    {
        storeProduct(QStringLiteral("p-ok"), QStringLiteral("Linen shirt"), true, 1000);
        storeProduct(QStringLiteral("p-bare"), QStringLiteral("Linen trousers"), false, 2000);
        storeProduct(QStringLiteral("p-other"), QStringLiteral("Wool hat"), true, 3000);
        // Selected, but outside the search, or deleted since it was ticked: not queued.
        const QSet<QString> selection{"p-ok", "p-bare", "p-other", "p-gone"};
        const auto database = [db = _db] { return give(db); };
        const ProductList::QueuedSelection done = waitTask(ProductList::queueSelection(
            database, _queue, QStringLiteral("linen"), std::nullopt, selection, {"s1", "s2"}, false, _en));
        QVERIFY(done.queued);
        QCOMPARE(done.summary, QStringLiteral("2 publish job(s) queued for 1 product(s). Follow them on the Queue page.\n\n"
                                              "Skipped 1:\n· Linen trousers: No photo"));
        QCOMPARE(jobs(), (QSet<QPair<QString, QString>>{{"p-ok", "s1"}, {"p-ok", "s2"}}));
    }

    // A failing catalogue gives queued false and a non-empty summary, and nothing reaches the
    // queue.
    void queueSelectionWithoutACatalogueSaysWhy()
    {
        storeProduct(QStringLiteral("p-ok"), QStringLiteral("Linen shirt"), true, 1000);
        dropProducts(*_db);
        const auto database = [db = _db] { return give(db); };
        const ProductList::QueuedSelection done = waitTask(ProductList::queueSelection(
            database, _queue, std::nullopt, std::nullopt, {"p-ok"}, {"s1"}, false, _en));
        QVERIFY(!done.queued);
        QVERIFY(!done.summary.isEmpty());
        QVERIFY(jobs().isEmpty());
    }
};

QTEST_MAIN(TestProductFlows)
#include "tst_product_flows.moc"
