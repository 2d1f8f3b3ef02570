// The workstation's flows without a widget: Submit stores the item and queues one job per chosen
// store, then the form is free for the next item; refusals and failures keep the item; scans that
// come while a flow runs wait for it; the SKU-exists copy rule is settled before anything is stored.
#include "features/workstation/workstation_controller.h"

#include "data/catalogue.h"
#include "services/cycle_clock.h"
#include "services/publish_queue.h"
#include "services/scale_service.h"
#include "support/fake_serial.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <sqlite3.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace qm;

namespace {

// Wraps an already open catalogue in a task that finishes at once, so it fits the task-returning
// database factories that the queue and the controller take. Every caller shares this one
// catalogue.
QCoro::Task<std::shared_ptr<Catalogue>> give(std::shared_ptr<Catalogue> database)
{
    co_return database;
}

// A store that takes every listing at once.
class AcceptingConnector : public StoreConnector {
public:
    // Every call succeeds. A create answers with listing id L-1 and echoes the media back, and an
    // update answers with the product's own remote id.
    QCoro::Task<bool> testConnection() override { co_return true; }
    QCoro::Task<PublishResult> createProduct(LocalProduct, QList<LocalMedia> media) override
    {
        co_return PublishResult::ok(QStringLiteral("L-1"), media);
    }
    QCoro::Task<PublishResult> updateProduct(LocalProduct product, QList<LocalMedia> media) override
    {
        co_return PublishResult::ok(product.remoteId, media);
    }
};

// The operator's answers; `during` runs while the summary is on screen (a scan arriving then).
class ScriptedPrompts : public WorkstationPrompts {
public:
    // Value returned by confirmWarning. Setting it to false makes the operator decline the weight
    // or location warning.
    bool goOnAfterWarning = true;
    // Value returned by confirmSubmit. Setting it to false declines the final summary.
    bool confirm = true;
    // Called from inside confirmSubmit while the controller is still mid-submit, so a test can act
    // at exactly that moment.
    std::function<void()> during;
    // Every prompt shown, in order, prefixed with problem:, warning: or summary:.
    // refusedSubmitKeepsTheItem checks these prefixes with startsWith.
    QStringList shown;

    QCoro::Task<> showProblem(QString message) override
    {
        shown << QStringLiteral("problem: ") + message;
        co_return;
    }
    QCoro::Task<bool> confirmWarning(QString message) override
    {
        shown << QStringLiteral("warning: ") + message;
        co_return goOnAfterWarning;
    }
    QCoro::Task<bool> confirmSubmit(QString message) override
    {
        shown << QStringLiteral("summary: ") + message;
        if (during) during();
        co_return confirm;
    }
};

// Breaks the catalogue behind the controller's back, so that a submit hits a real storage failure.
class FailingDatabaseFile {
public:
    // Makes the catalogue refuse writes: the products table goes away under it.
    static void breakProducts(Catalogue &database)
    {
        char *error = nullptr;
        // Runs directly on the catalogue's raw sqlite handle. Any error text is freed with
        // sqlite3_free, which accepts a null pointer.
        sqlite3_exec(database.handle(), "DROP TABLE products", nullptr, nullptr, &error);
        sqlite3_free(error);
    }
};

} // namespace

class TestWorkstationController : public QObject {
    Q_OBJECT

private:
    TestHome _home;
    // Recreated in init and removed in cleanup, so each test gets a fresh catalogue file.
    std::unique_ptr<QTemporaryDir> _dir;
    // These are handed to the controller through WorkstationServices, so tests can inspect the
    // same catalogue, queue, prompts and cycle count the controller uses.
    std::shared_ptr<Catalogue> _db;
    std::shared_ptr<PublishQueue> _queue;
    std::shared_ptr<ScriptedPrompts> _prompts;
    std::shared_ptr<CycleClock> _cycle;
    std::unique_ptr<WorkstationController> _flow;
    // Lines the controller passes to its log callback. Cleared in init.
    QStringList _log;
    // Reply given by the recognize service. It is empty unless a test sets it before runAi.
    QJsonObject _recognition;

    // Inserts a store row directly into the catalogue. The controller only sees it after setStores
    // is called with a fresh list.
    void addStore(const QString &id)
    {
        StoreConnection store;
        store.id = id;
        store.platform = StorePlatform::woocommerce;
        store.label = id;
        store.baseUrl = QStringLiteral("https://") + id + QStringLiteral(".test");
        store.credentialsJson = QStringLiteral("{\"consumer_key\":\"k\",\"consumer_secret\":\"s\"}");
        store.createdAt = 1;
        waitTask(_db->insertStore(store));
    }

    // A complete item: a photo, title, prices, category, weight and location.
    void fillItem(const QString &sku)
    {
        // A small placeholder file is written first so addMedia gets a path that exists. Its bytes
        // are not a real image.
        const QString photo = _dir->filePath(sku + QStringLiteral(".jpg"));
        QFile file(photo);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("jpeg");
        file.close();
        _flow->addMedia(photo, QStringLiteral("photo"));
        _flow->editField(FormField::sku, sku);
        _flow->editField(FormField::title, QStringLiteral("Canvas jacket"));
        _flow->editField(FormField::category, QStringLiteral("Clothing"));
        _flow->editField(FormField::location, QStringLiteral("A002"));
        // A weight of 1.5 and location A002 keep the missing-weight and empty-location warnings
        // away unless a test overrides them.
        _flow->applyScaleWeight(1.5);
    }

    // Counts product rows in the catalogue. Used to prove that nothing was stored.
    int storedProducts() { return waitTask(_db->countProducts()); }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _db = Catalogue::openFile(_dir->filePath(QStringLiteral("catalogue.db")));
        PublishQueue::Options options;
        // Every store gets an AcceptingConnector, whatever its settings.
        options.connectors = [](const StoreConnection &) -> std::unique_ptr<StoreConnector> {
            return std::make_unique<AcceptingConnector>();
        };
        // The lambdas capture a local copy of the pointer, so they hold the catalogue by value
        // instead of reaching through this.
        const std::shared_ptr<Catalogue> db = _db;
        _queue = std::make_shared<PublishQueue>([db] { return give(db); }, options);
        _prompts = std::make_shared<ScriptedPrompts>();
        _cycle = std::make_shared<CycleClock>();
        _log.clear();
        WorkstationServices services;
        services.database = [db] { return give(db); };
        services.queue = _queue;
        services.cycle = _cycle;
        services.scale = std::make_shared<ScaleService>(std::make_shared<FakeSerialBackend>());
        // The reply is copied from _recognition when the service is called. Both string arguments
        // are ignored.
        services.recognize = [this](QString, QString) -> QCoro::Task<QJsonObject> {
            const QJsonObject result = _recognition;
            co_return result;
        };
        services.log = [this](const QString &line, bool) { _log << line; };
        services.prompts = _prompts;
        // The controller is built before the stores exist, then told about both stores through
        // setStores.
        _flow = std::make_unique<WorkstationController>(std::move(services));
        addStore(QStringLiteral("shop-a"));
        addStore(QStringLiteral("shop-b"));
        _flow->setStores(waitTask(_db->listStores()));
    }

    void cleanup()
    {
        // Torn down in this order: controller first, then queue and catalogue, and the temporary
        // folder last, once nothing here holds the database file.
        _flow.reset();
        _queue.reset();
        _db.reset();
        _dir.reset();
    }

    // ---- Submit

    void submitStoresAndQueuesPerStore_data()
    {
        QTest::addColumn<QStringList>("stores");
        // The two stores are chosen in reverse order. This proves that the first chosen store,
        // shop-b, becomes the product's own store, rather than the first in alphabetical order.
        QTest::newRow("two stores") << QStringList{QStringLiteral("shop-b"), QStringLiteral("shop-a")};
        QTest::newRow("one store") << QStringList{QStringLiteral("shop-a")};
        QTest::newRow("no store: kept locally") << QStringList{};
    }
    void submitStoresAndQueuesPerStore()
    {
        QFETCH(QStringList, stores);
        fillItem(QStringLiteral("JKT-1"));
        _flow->chooseStores(stores);
        // The id is read before submit because a successful submit gives the form a new id.
        const QString productId = _flow->form().productId;
        waitTask(_flow->submit());

        const std::optional<LocalProduct> stored = waitTask(_db->getProduct(productId));
        QVERIFY(stored);
        QCOMPARE(stored->sku, QStringLiteral("JKT-1"));
        // The first chosen store is the product's own.
        std::optional<QString> own;
        if (!stores.isEmpty()) own = stores.first();
        QCOMPARE(stored->storeConnectionId, own);
        QStringList queuedFor;
        // Each queue entry must belong to this product. Both lists are then sorted, so the check
        // means one job per chosen store in any order, and no job when no store was chosen.
        for (const QueueEntry &entry : _queue->entries()) {
            QCOMPARE(entry.job.productId, productId);
            queuedFor << entry.job.storeId;
        }
        queuedFor.sort();
        stores.sort();
        QCOMPARE(queuedFor, stores);
        // Ready for the next item at once, the stores kept for it.
        QVERIFY(!_flow->isSubmitting());
        QVERIFY(_flow->form().sku.isEmpty());
        QVERIFY(_flow->form().media.isEmpty());
        QVERIFY(_flow->form().productId != productId);
        QVERIFY(_flow->alert() && !_flow->alertIsError());
        // Exactly one finished cycle is counted for the successful submit.
        QCOMPARE(_cycle->finishedCount(), 1);
    }

    void refusedSubmitKeepsTheItem_data()
    {
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("afterWarning");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("lastPrompt");
        // Rows: the one-letter title x makes the form incomplete, so the problem prompt is the
        // last one shown. A declined warning stops before the summary. A declined summary is the
        // last step.
        QTest::newRow("incomplete form") << false << true << true << "problem";
        QTest::newRow("warning declined") << true << false << true << "warning";
        QTest::newRow("summary declined") << true << true << false << "summary";
    }
    void refusedSubmitKeepsTheItem()
    {
        QFETCH(bool, complete);
        QFETCH(bool, afterWarning);
        QFETCH(bool, confirm);
        QFETCH(QString, lastPrompt);
        fillItem(QStringLiteral("JKT-2"));
        if (!complete) _flow->editField(FormField::title, QStringLiteral("x"));
        // No weight: the warning is asked.
        _flow->applyScaleWeight(0);
        _flow->chooseStores({QStringLiteral("shop-a")});
        _prompts->goOnAfterWarning = afterWarning;
        _prompts->confirm = confirm;
        waitTask(_flow->submit());

        // The last prompt shown tells where the flow stopped. Nothing reaches the catalogue or the
        // queue, and the SKU stays in the form.
        QVERIFY(_prompts->shown.last().startsWith(lastPrompt));
        QCOMPARE(storedProducts(), 0);
        QVERIFY(_queue->entries().isEmpty());
        QCOMPARE(_flow->form().sku, QStringLiteral("JKT-2"));
        QVERIFY(!_flow->isSubmitting());
    }

    void catalogueFailureKeepsTheItemAndSaysSo()
    {
        fillItem(QStringLiteral("JKT-3"));
        _flow->chooseStores({QStringLiteral("shop-a")});
        // The products table is dropped after filling but before submit, so only the write fails.
        FailingDatabaseFile::breakProducts(*_db);
        waitTask(_flow->submit());
        QVERIFY(_flow->alert() && _flow->alertIsError());
        QCOMPARE(_flow->form().sku, QStringLiteral("JKT-3"));
        QVERIFY(_queue->entries().isEmpty());
        // The cycle counter stays at 0, because only a submit that stores the item finishes a
        // cycle.
        QCOMPARE(_cycle->finishedCount(), 0);
    }

    // ---- scans while a flow runs

    void scansDuringSubmitGoToTheNextItem()
    {
        fillItem(QStringLiteral("JKT-4"));
        _flow->chooseStores({QStringLiteral("shop-a")});
        // The scanner keeps going while the summary is open: a location and the next SKU.
        _prompts->during = [this] {
            // Inside the summary prompt the flow is still submitting. Both scans are therefore
            // held, and the form being submitted keeps JKT-4.
            QVERIFY(_flow->isSubmitting());
            _flow->takeScan(QStringLiteral("B010"));
            _flow->takeScan(QStringLiteral("JKT-5"));
            QCOMPARE(_flow->form().sku, QStringLiteral("JKT-4"));
        };
        const QString first = _flow->form().productId;
        waitTask(_flow->submit());
        // The stored item keeps A002, so the held location B010 did not leak into it. After
        // clearing, the held scans fill the fresh form as location B010 and SKU JKT-5, and nothing
        // stays held.
        QCOMPARE(waitTask(_db->getProduct(first))->locationCode, QStringLiteral("A002"));
        QCOMPARE(_flow->form().location, QStringLiteral("B010"));
        QCOMPARE(_flow->form().sku, QStringLiteral("JKT-5"));
        QVERIFY(_flow->heldScans().isEmpty());
    }

    void aiFillHoldsScansAndFillsTheForm()
    {
        fillItem(QStringLiteral("JKT-6"));
        _recognition = QJsonObject{{QStringLiteral("title"), QStringLiteral("Denim jacket")},
                                   {QStringLiteral("category"), QStringLiteral("Outerwear")}};
        QSignalSpy changes(_flow.get(), &WorkstationController::changed);
        // The task is kept rather than awaited, so the test can act while recognition is still
        // pending.
        auto task = _flow->runAi();
        // The recognition answers on the next turn of the loop; a scan now waits for it.
        QVERIFY(_flow->isBusy());
        _flow->takeScan(QStringLiteral("C020"));
        QCOMPARE(_flow->form().location, QStringLiteral("A002"));
        // Once the task ends, the recognised title is in the form and the held scan C020 has
        // replaced the location.
        waitTask(std::move(task));
        QVERIFY(!_flow->isBusy());
        QCOMPARE(_flow->form().title, QStringLiteral("Denim jacket"));
        QCOMPARE(_flow->form().location, QStringLiteral("C020"));
    }

    // ---- the SKU-exists rule is settled before storing

    void copyOfAStoredSkuGetsTheNextSuffix()
    {
        fillItem(QStringLiteral("JKT-7"));
        // The first submit stores JKT-7 with no store chosen. The second item reuses that SKU so
        // that a conflict is found.
        waitTask(_flow->submit());
        fillItem(QStringLiteral("JKT-7"));
        waitTask(_flow->checkSkuConflict());
        QVERIFY(_flow->form().conflictShown());
        // Worked example: choosing copy while JKT-7 is stored takes suffix 1, giving JKT-7-1.
        _flow->chooseSkuAction(SkuExistAction::copy);
        _flow->chooseStores({QStringLiteral("shop-a")});
        waitTask(_flow->submit());
        // A new product under the next free SKU, queued; the stored one is untouched.
        const std::optional<LocalProduct> copy = waitTask(_db->findProductBySku(QStringLiteral("JKT-7-1")));
        QVERIFY(copy);
        QCOMPARE(storedProducts(), 2);
        // The newest queue entry points at the copy. The count of 2 shows the stored original was
        // kept as a separate product.
        QCOMPARE(_queue->entries().last().job.productId, copy->id);
    }

    void chosenStoreThatGoesAwayIsDropped()
    {
        // The repeated shop-a is dropped and the order of first appearance is kept.
        _flow->chooseStores({QStringLiteral("shop-a"), QStringLiteral("shop-b"), QStringLiteral("shop-a")});
        QCOMPARE(_flow->form().storeIds, (QStringList{QStringLiteral("shop-a"), QStringLiteral("shop-b")}));
        waitTask(_db->deleteStore(QStringLiteral("shop-a")));
        // After shop-a is deleted, passing the new list removes it from the choice, so shop-b
        // becomes the primary store.
        _flow->setStores(waitTask(_db->listStores()));
        QCOMPARE(_flow->form().storeIds, QStringList{QStringLiteral("shop-b")});
        QCOMPARE(_flow->form().primaryStore(), std::optional<QString>(QStringLiteral("shop-b")));
    }
};

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestWorkstationController)
#include "tst_workstation_controller.moc"
