// The Queue page and what it says about jobs: state texts, per-store states, the list model that
// follows the queue row by row, and the page on a queue of its own over a real catalogue file.
#include "app/router.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "features/queue/queue_model.h"
#include "features/queue/queue_screen.h"
#include "features/queue/queue_texts.h"
#include "providers/app_providers.h"
#include "services/auth_service.h"
#include "services/publish_queue.h"
#include "theme/ws_action_button.h"

#include "support/test_home.h"
#include "support/wait_task.h"

#include <QDateTime>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace qm;

namespace {

// Timeout in milliseconds for the QTRY waits on work that the queue and model finish
// asynchronously.
constexpr int kWait = 10000;

// A store that takes a request and never answers it: a job sent to it stays running.
class HeldConnector : public StoreConnector {
public:
    // Reports the store as reachable at once, so the queue goes on to call createProduct or
    // updateProduct, which never finish.
    QCoro::Task<bool> testConnection() override { co_return true; }
    QCoro::Task<PublishResult> createProduct(LocalProduct, QList<LocalMedia>) override { return hold(); }
    QCoro::Task<PublishResult> updateProduct(LocalProduct, QList<LocalMedia>) override { return hold(); }

private:
    // Awaits objectNameChanged on a local QObject that no other code can reach, so the co_await
    // never resumes and the failure return is never reached; any job handed to this connector
    // stays running.
    static QCoro::Task<PublishResult> hold()
    {
        QObject never;
        co_await qCoro(&never, &QObject::objectNameChanged);
        co_return PublishResult::failure(QStringLiteral("never"));
    }
};

// Builds an entry whose labels derive from the ids, e.g. entry("j1", JobState::attention, "p1",
// "s3") gets storeLabel "Shop s3", which storeStates shows when the label map has no name for s3.
QueueEntry entry(const QString &id, JobState state, const QString &product = QStringLiteral("p1"),
                 const QString &store = QStringLiteral("s1"))
{
    QueueEntry e;
    e.job.id = id;
    e.job.productId = product;
    e.job.storeId = store;
    e.job.state = state;
    e.productLabel = QStringLiteral("Item ") + product;
    e.storeLabel = QStringLiteral("Shop ") + store;
    return e;
}

// Every listing is for product p1, the product that storeStates asks about in these rows.
ProductListing listing(const QString &store, ListingStatus status)
{
    ProductListing l;
    l.productId = QStringLiteral("p1");
    l.storeId = store;
    l.status = status;
    return l;
}

} // namespace

class TestQueuePage : public QObject {
    Q_OBJECT

    std::optional<TestHome> _home;
    // The registry, queue and window are built only by pageSteersTheQueue and are dropped again in
    // cleanup.
    std::unique_ptr<AppRegistry> _registry;
    std::shared_ptr<PublishQueue> _queue;
    std::unique_ptr<QWidget> _window;
    // Owned by _window through its layout; it dangles once cleanup resets _window.
    QueueScreen *_screen = nullptr;

    // Waits for the catalogue of the current registry, so _registry must be set first.
    std::shared_ptr<Catalogue> db() { return waitTask(_registry->future(databaseProvider)); }

    // Saves a product with one photo, writing a real 32×32 JPEG under the test home so the media
    // row points at an existing file.
    void addProduct(const QString &id, const QString &title)
    {
        LocalProduct p;
        p.id = id;
        p.sku = id.toUpper();
        p.title = title;
        p.category = QStringLiteral("Clothing");
        p.price = 10;
        p.createdAt = p.updatedAt = QDateTime::currentMSecsSinceEpoch();
        // The media id is the product id plus "-photo", and the file is <id>.jpg inside the test
        // home.
        QList<LocalMedia> media{{id + QStringLiteral("-photo"), id, QStringLiteral("photo"), _home->filePath(id + ".jpg"), QString(), 0}};
        QImage(32, 32, QImage::Format_RGB32).save(media.first().localPath, "JPG");
        waitTask(db()->saveProductWithMedia(p, media));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The home is created before any preference is written; addProduct later asks it for photo
        // paths.
        _home.emplace();
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        // The product page is behind the sign-in page.
        AppRegistry registry;
        // A throwaway registry is enough here: it goes out of scope once the awaited registration
        // returns, before any test runs.
        waitTask(registry.read(authServiceProvider)->registerUser("queue@test.io", "secret1", ""));
    }

    // The window goes first, since the screen inside it was built on the queue and the registry;
    // the queue is dropped before the registry that its catalogue factory captures.
    void cleanup()
    {
        _window.reset();
        _queue.reset();
        _registry.reset();
    }

    void stateLines_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("expected");
        // Formats the same millisecond value that stateLines puts in nextAttemptAt as local HH:mm,
        // so the expected text follows the machine's time zone.
        const QString retryAt = QDateTime::fromMSecsSinceEpoch(1700000000000).toLocalTime().toString(QStringLiteral("HH:mm"));
        QTest::newRow("waiting") << int(JobState::waiting) << -1.0 << "" << "Waiting";
        QTest::newRow("running, progress unknown") << int(JobState::running) << -1.0 << "" << "Uploading";
        // A progress of 0.4204 is 42.04 %, shown as the whole number 42.
        QTest::newRow("running at 42 %") << int(JobState::running) << 0.4204 << "" << "Uploading 42 %";
        QTest::newRow("retrying with the error") << int(JobState::retrying) << -1.0 << "Server busy (503)"
                                                 << "Retry at " + retryAt + " · Server busy (503)";
        QTest::newRow("refused with the store's message") << int(JobState::attention) << -1.0 << "Invalid or duplicated SKU."
                                                          << "Needs attention · Invalid or duplicated SKU.";
        // lastError is "timeout", but a finished job shows only its state word.
        QTest::newRow("done keeps no old error") << int(JobState::done) << -1.0 << "timeout" << "Done";
        QTest::newRow("cancelled") << int(JobState::cancelled) << -1.0 << "" << "Cancelled";
    }
    void stateLines()
    {
        QFETCH(int, state);
        QFETCH(double, progress);
        QFETCH(QString, error);
        QFETCH(QString, expected);
        QueueEntry e = entry(QStringLiteral("j1"), JobState(state));
        // A negative progress means the row leaves the entry's default progress untouched.
        if (progress >= 0) e.progress = progress;
        e.job.lastError = error;
        e.job.nextAttemptAt = 1700000000000;
        QCOMPARE(QueueText::stateLine(e, L10n(QStringLiteral("en"))), expected);
    }

    void storeStates_data()
    {
        QTest::addColumn<QList<ProductListing>>("listings");
        QTest::addColumn<QList<QueueEntry>>("entries");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nowhere") << QList<ProductListing>{} << QList<QueueEntry>{} << "";
        // s1 has the name "Main" in the label map; s2 has neither a name nor a job, so its bare id
        // is shown.
        QTest::newRow("published in one, failed in another")
            << QList<ProductListing>{listing("s1", ListingStatus::published), listing("s2", ListingStatus::failed)}
            << QList<QueueEntry>{} << "Main: published · s2: failed";
        // The open job tells what happens now; a finished one leaves the listing's word.
        QTest::newRow("open jobs over listings")
            << QList<ProductListing>{listing("s1", ListingStatus::published), listing("s2", ListingStatus::failed)}
            << QList<QueueEntry>{entry("j1", JobState::running, "p1", "s1"), entry("j2", JobState::retrying, "p1", "s2")}
            << "Main: uploading · s2: retry";
        // The listing still says queued although its job is done, and the listing's word wins.
        QTest::newRow("done job, listing not read again yet")
            << QList<ProductListing>{listing("s1", ListingStatus::queued)}
            << QList<QueueEntry>{entry("j1", JobState::done, "p1", "s1")} << "Main: queued";
        QTest::newRow("a job without a listing yet")
            << QList<ProductListing>{} << QList<QueueEntry>{entry("j1", JobState::attention, "p1", "s3")}
            << "Shop s3: needs attention";
        // A cancelled job adds no store state, so with no listing the line is empty.
        QTest::newRow("a cancelled job leaves nothing")
            << QList<ProductListing>{} << QList<QueueEntry>{entry("j1", JobState::cancelled, "p1", "s3")} << "";
        // The job belongs to p2, so a query for p1 leaves it out.
        QTest::newRow("another product's job")
            << QList<ProductListing>{} << QList<QueueEntry>{entry("j1", JobState::waiting, "p2", "s1")} << "";
    }
    void storeStates()
    {
        QFETCH(QList<ProductListing>, listings);
        QFETCH(QList<QueueEntry>, entries);
        QFETCH(QString, expected);
        // Only s1 has a display name, which the expected texts rely on.
        const QHash<QString, QString> labels{{QStringLiteral("s1"), QStringLiteral("Main")}};
        const L10n en(QStringLiteral("en"));
        QCOMPARE(QueueText::storeStatesLine(QueueText::storeStates(QStringLiteral("p1"), listings, entries, labels), en),
                 expected);
    }

    void badge()
    {
        const L10n en(QStringLiteral("en"));
        // An empty summary gives an empty badge and tooltip.
        QCOMPARE(QueueText::badgeText({}), QString());
        QCOMPARE(QueueText::badgeToolTip({}, en), QString());
        // Badge 6 = waiting 3 + running 2 + attention 1; doneThisRun is not counted. The tooltip's
        // "5 waiting" is 3 + 2, so running jobs count as waiting there.
        const QueueSummary busy{.waiting = 3, .running = 2, .attention = 1, .doneThisRun = 7};
        QCOMPARE(QueueText::badgeText(busy), QStringLiteral("6"));
        QCOMPARE(QueueText::badgeToolTip(busy, en), QStringLiteral("5 waiting · 1 need attention"));
        // Counts above 99 are capped as "99+".
        QCOMPARE(QueueText::badgeText({.waiting = 120}), QStringLiteral("99+"));
    }

    void modelFollowsTheQueueRowByRow()
    {
        QueueModel model;
        QList<QueueEntry> entries;
        // 300 waiting jobs with ids j0 to j299, so single-row updates can be told apart from a
        // reset.
        for (int i = 0; i < 300; ++i) entries << entry(QStringLiteral("j%1").arg(i), JobState::waiting);
        model.sync(entries);
        QCOMPARE(model.rowCount(), 300);

        // The spies start after the first sync, so only the later syncs are counted.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

        // A progress tick repaints its row alone.
        entries[120].job.state = JobState::running;
        entries[120].progress = 0.5;
        // Only row 120 differs, so exactly one dataChanged is expected, and its first index is row
        // 120.
        model.sync(entries);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.first().at(0).value<QModelIndex>().row(), 120);
        QCOMPARE(model.index(120).data(QueueModel::ProgressRole).toDouble(), 0.5);
        // Syncing an unchanged list emits nothing more.
        model.sync(entries);
        QCOMPARE(changes.size(), 1);

        // A job gone from the middle and a new one at the end.
        entries.removeAt(10);
        entries << entry(QStringLiteral("new"), JobState::waiting, QStringLiteral("p9"));
        model.sync(entries);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 10);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 299);
        QCOMPARE(resets.size(), 0);
        // After the row-wise updates, every row still holds the job id at the same position in the
        // list.
        for (int row = 0; row < entries.size(); ++row) {
            QCOMPARE(model.index(row).data(QueueModel::JobIdRole).toString(), entries.at(row).job.id);
        }
        // An empty list clears the model.
        model.sync({});
        QCOMPARE(model.rowCount(), 0);
    }

    void pageSteersTheQueue()
    {
        _registry = std::make_unique<AppRegistry>();
        AppRegistry *registry = _registry.get();
        PublishQueue::Options options;
        // Every store gets a HeldConnector, so a job that starts uploading never ends.
        options.connectors = [](const StoreConnection &) -> std::unique_ptr<StoreConnector> {
            return std::make_unique<HeldConnector>();
        };
        options.l10n = [] { return L10n(QStringLiteral("en")); };
        // One upload per store with a single store: the first job holds the slot and the second
        // stays waiting.
        options.uploadsPerStore = 1;
        // The queue receives a factory that awaits the catalogue from this test's registry.
        _queue = std::make_shared<PublishQueue>(
            [registry]() -> QCoro::Task<std::shared_ptr<Catalogue>> {
                std::shared_ptr<Catalogue> database = co_await registry->future(databaseProvider);
                co_return database;
            },
            std::move(options));
        // One store, s1, which both products are later queued for.
        waitTask(db()->insertStore({QStringLiteral("s1"), StorePlatform::woocommerce, QStringLiteral("Main shop"),
                                    QStringLiteral("https://127.0.0.1:9"), QStringLiteral("{}"), 1}));
        addProduct(QStringLiteral("p1"), QStringLiteral("Linen summer shirt"));
        addProduct(QStringLiteral("p2"), QStringLiteral("Wool winter scarf"));

        _window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(_window.get());
        _screen = new QueueScreen(*_registry, _queue);
        layout->addWidget(_screen);
        _window->resize(1100, 700);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // The empty-queue label shows before anything is queued.
        QCOMPARE(_window->findChild<QLabel *>(QStringLiteral("queueEmpty"))->isVisible(), true);

        const QStringList products{QStringLiteral("p1"), QStringLiteral("p2")};
        const QStringList stores{QStringLiteral("s1")};
        // Two products for one store give two jobs.
        const EnqueueResult result = waitTask(_queue->enqueue(products, stores, false));
        QCOMPARE(result.jobIds.size(), 2);
        // The model fills asynchronously, so the row count is polled.
        QTRY_COMPARE_WITH_TIMEOUT(_screen->model()->rowCount(), 2, kWait);
        QVERIFY(_screen->list()->isVisible());
        // Rows follow the enqueue order, so p2 sits at row 1.
        QCOMPARE(_screen->model()->index(1).data(QueueModel::ProductIdRole).toString(), QStringLiteral("p2"));

        // One upload at a time for the store: the second job waits, and may be cancelled from
        // the keyboard.
        QListView *list = _screen->list();
        list->setFocus();
        list->setCurrentIndex(_screen->model()->index(1));
        // Row 1 is waiting because p1's job holds the only upload slot.
        QTRY_COMPARE_WITH_TIMEOUT(JobState(_screen->model()->index(1).data(QueueModel::StateRole).toInt()),
                                  JobState::waiting, kWait);
        QVERIFY(_screen->cancelButton()->isEnabled());
        QVERIFY(!_screen->retryButton()->isEnabled());
        // Delete on the list cancels the current row's job.
        QTest::keyClick(list, Qt::Key_Delete);
        QTRY_COMPARE_WITH_TIMEOUT(JobState(_screen->model()->index(1).data(QueueModel::StateRole).toInt()),
                                  JobState::cancelled, kWait);
        QCOMPARE(_screen->model()->index(1).data(QueueModel::StateLineRole).toString(), QStringLiteral("Cancelled"));
        QVERIFY(!_screen->cancelButton()->isEnabled());
        // After the cancel, the summary text still begins with "Waiting ".
        QVERIFY(_screen->summaryLabel()->text().startsWith(QStringLiteral("Waiting ")));

        // Enter opens the product page of the current job.
        list->setCurrentIndex(_screen->model()->index(0));
        // Return on row 0 moves the router to that job's product page.
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(_registry->read(routerProvider)->location(), QStringLiteral("/products/p1"));
    }
};

QTEST_MAIN(TestQueuePage)
#include "tst_queue_page.moc"
