// Batch publish from the product list: the selected products queued for the chosen stores.
#include "core/api_error.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "features/products/product_list_model.h"
#include "features/products/product_list_screen.h"
#include "features/common/store_choice.h"
#include "features/common/tick_box.h"
#include "services/publish_queue.h"
#include "providers/app_providers.h"
#include "theme/ws_action_button.h"
#include "theme/ws_progress_panel.h"

#include "support/recording_http_peer.h"
#include "support/woocommerce_shop.h"
#include "support/snack_text.h"
#include "support/test_home.h"
#include "support/thread_gate.h"
#include "support/wait_task.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace qm;

namespace {

// Timeout in milliseconds for every polled wait in these tests.
constexpr int kWait = 10000;

// Fills a canned JSON answer; the status is 200 unless one is given.
void answerJson(httplib::Response &res, const std::string &json, int status = 200)
{
    res.status = status;
    res.set_content(json, "application/json");
}

} // namespace

// Opens the product list over a real catalogue and two local WooCommerce test shops. It ticks
// products and drives the batch publish dialog, then checks the publish queue's entries.
class TestBatchPublish : public QObject {
    Q_OBJECT

private:
    std::optional<TestHome> _home;
    std::unique_ptr<QTemporaryDir> _files;
    std::unique_ptr<AppRegistry> _registry;
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<WooCommerceShop> _shop;
    std::unique_ptr<WooCommerceShop> _otherShop;
    // Passed only to the first shop's hook, which calls pass on it for each product create; init
    // and cleanup open it.
    ThreadGate _createGate;
    ProductListScreen *_screen = nullptr;

    // Each call waits again on the database provider's future, so the helper can be used anywhere
    // after the registry exists.
    std::shared_ptr<Catalogue> db() { return waitTask(_registry->future(databaseProvider)); }

    // The shop holds its create requests at the gate and refuses the SKU "BAD-SKU".
    static void serveShop(WooCommerceShop &shop, ThreadGate *gate)
    {
        shop.setHook([gate](const httplib::Request &req, httplib::Response &res) {
            // The hook handles only product creates; any other request leaves the response
            // untouched by this hook.
            if (req.method != "POST" || req.path != "/wp-json/wc/v3/products") return;
            // A null gate, as given to the second shop, means that shop's creates never go through
            // a gate.
            if (gate) gate->pass();
            if (req.body.find("BAD-SKU") != std::string::npos) {
                answerJson(res, R"({"code":"product_invalid_sku","message":"Invalid or duplicated SKU.","data":{"status":400}})",
                           400);
            }
        });
    }

    void addStore(const QString &id, const QString &label, const WooCommerceShop &shop, qint64 createdAt,
                  const QString &credentials = WooCommerceShop::credentialsJson())
    {
        waitTask(db()->insertStore({id, StorePlatform::woocommerce, label, shop.address(), credentials, createdAt}));
    }

    // The non-image branch writes 4096 bytes of filler under the name given, so a ".mp4" here is
    // not a playable video.
    QString writeFile(const QString &name, bool image)
    {
        const QString path = _files->filePath(name);
        if (image) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(Qt::darkGreen);
            picture.save(path, "JPG");
        } else {
            QFile file(path);
            // qFatal aborts the whole test run, not just the current test function.
            if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write a media file");
            file.write(QByteArray(4096, 'v'));
        }
        return path;
    }

    // A product that passes the checks unless told otherwise; `age` orders the list (older last).
    void addProduct(const QString &id, const QString &title, const QString &sku, int age, bool photo = true,
                    bool video = false)
    {
        LocalProduct p;
        p.id = id;
        p.sku = sku;
        p.title = title;
        p.category = QStringLiteral("Clothing");
        p.price = 12.5;
        p.status = ProductStatus::ready;
        // Timestamps lie a minute plus `age` seconds in the past: age 42 gives now - 60000 - 42000
        // ms, that is 102 s ago.
        p.createdAt = p.updatedAt = QDateTime::currentMSecsSinceEpoch() - 60000 - qint64(age) * 1000;
        waitTask(db()->upsertProduct(p));
        // Media order counts up across both kinds, so a product with a photo and a video has the
        // photo at 0 and the video at 1.
        int order = 0;
        if (photo) {
            waitTask(db()->insertMedia({id + QStringLiteral("-photo"), id, QStringLiteral("photo"),
                                        writeFile(id + QStringLiteral(".jpg"), true), QString(), order++}));
        }
        if (video) {
            waitTask(db()->insertMedia({id + QStringLiteral("-video"), id, QStringLiteral("video"),
                                        writeFile(id + QStringLiteral(".mp4"), false), QString(), order++}));
        }
    }

    void open()
    {
        _window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(_window.get());
        _screen = new ProductListScreen(*_registry);
        layout->addWidget(_screen);
        _window->resize(1100, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        // Waits for the screen's first load, so `tick` finds the rows.
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isLoading(), kWait);
    }

    void tick(const QString &id)
    {
        // Finds the row by its id role, taking the first exact match. A product not on the current
        // page is not found, which is why ticking p-two is preceded by showPage(1).
        const QModelIndexList found =
            _screen->model()->match(_screen->model()->index(0), ProductListModel::IdRole, id, 1, Qt::MatchExactly);
        QVERIFY2(!found.isEmpty(), qPrintable(id));
        const QRect rect = _screen->list()->visualRect(found.first());
        // Clicks the tick area that the row delegate computes from the row's visual rectangle, not
        // the middle of the row.
        QTest::mouseClick(_screen->list()->viewport(), Qt::LeftButton, {},
                          ProductRowDelegate::partRect(rect, ProductRowDelegate::Part::tick).center());
    }

    void showPage(int page)
    {
        _screen->goToPage(page);
        // Waits both for the page number and for loading to end, so the next tick sees the new
        // rows.
        QTRY_COMPARE_WITH_TIMEOUT(_screen->currentPage(), page, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isLoading(), kWait);
    }

    template <typename T>
    T *shown(const QString &name) const
    {
        // Returns the first visible widget with this name, or null when none of them is visible.
        for (T *widget : _window->findChildren<T *>(name)) {
            if (widget->isVisible()) return widget;
        }
        return nullptr;
    }

    void clickShown(const QString &name)
    {
        // The button is polled for until it is visible and then looked up again for the click.
        QTRY_VERIFY_WITH_TIMEOUT(shown<QWidget>(name) != nullptr, kWait);
        QWidget *button = shown<QWidget>(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    QString snack() const { return lastSnackText(_window.get()); }

    size_t requestCount(WooCommerceShop &shop, const std::string &route) const
    {
        size_t count = 0;
        for (const RecordedRequest &request : shop.peer().requests()) {
            // Routes are matched as "METHOD path", e.g. "POST /wp-json/wc/v3/products".
            if (request.method + " " + request.path == route) ++count;
        }
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home.emplace();
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
    }

    void init()
    {
        _files = std::make_unique<QTemporaryDir>();
        _registry = std::make_unique<AppRegistry>();
        // The home outlives single tests, so products and stores left by an earlier test are
        // deleted before each one.
        for (const LocalProduct &p : waitTask(db()->listProducts())) waitTask(db()->deleteProduct(p.id));
        for (const StoreConnection &s : waitTask(db()->listStores())) waitTask(db()->deleteStore(s.id));
        // Reopened in case a previous test left it closed.
        _createGate.open();
        _shop = std::make_unique<WooCommerceShop>();
        serveShop(*_shop, &_createGate);
        _otherShop = std::make_unique<WooCommerceShop>();
        serveShop(*_otherShop, nullptr);
    }

    void cleanup()
    {
        // Opened before the window, registry and shops are torn down.
        _createGate.open();
        _window.reset();
        _registry.reset();
        _shop.reset();
        _otherShop.reset();
    }

    // The open jobs and those finished this run, as (product, store) pairs.
    QSet<QPair<QString, QString>> queued() const
    {
        QSet<QPair<QString, QString>> pairs;
        for (const QueueEntry &entry : _registry->read(publishQueueProvider)->entries()) {
            // Cancelled jobs are skipped, so a pair counts only while its job is open or finished.
            if (entry.job.state != JobState::cancelled) pairs.insert({entry.job.productId, entry.job.storeId});
        }
        return pairs;
    }

    void queuesOneJobPerProductAndStore()
    {
        // The newest store is preset; the operator adds the older one.
        addStore(QStringLiteral("main"), QStringLiteral("Main shop"), *_shop, 1000);
        addStore(QStringLiteral("new"), QStringLiteral("New shop"), *_otherShop, 2000);
        // p-ok is the newest (age 0), with a photo and a video. Twenty fillers f00–f19 follow with
        // ages 10–29, and p-two is the oldest at 42. p-two is ticked only after showPage(1), so
        // the selection must hold across pages.
        addProduct(QStringLiteral("p-ok"), QStringLiteral("Linen summer shirt"), QStringLiteral("LIN-1"), 0, true, true);
        for (int i = 0; i < 20; ++i) {
            addProduct(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Filler %1").arg(i),
                       QStringLiteral("F-%1").arg(i), 10 + i);
        }
        addProduct(QStringLiteral("p-two"), QStringLiteral("Canvas tote"), QStringLiteral("TOTE-1"), 42);
        open();
        tick(QStringLiteral("p-ok"));
        showPage(1);
        tick(QStringLiteral("p-two"));
        showPage(0);

        // The toolbar button opens the dialog; the dialog is polled for because it does not appear
        // at once.
        QTest::mouseClick(_window->findChild<QToolButton *>(QStringLiteral("productsPublishSelected")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shown<StoreChoice>(QStringLiteral("batchPublishStore")) != nullptr, kWait);
        QCOMPARE(shown<QLabel>(QStringLiteral("batchPublishBody"))->text(),
                 QStringLiteral("Queue 2 selected product(s) for the stores below; each store gets its own listing and job."));
        auto *stores = shown<StoreChoice>(QStringLiteral("batchPublishStore"));
        const QList<TickBox *> ticks = stores->findChildren<TickBox *>();
        QCOMPARE(ticks.size(), 2);
        QCOMPARE(ticks.first()->label(), QStringLiteral("New shop (WooCommerce)"));
        QCOMPARE(stores->chosen(), QStringList{QStringLiteral("new")});
        // The first store has the focus; Tab goes to the next, Space ticks it.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), stores->checkFor(QStringLiteral("new")), kWait);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), stores->checkFor(QStringLiteral("main")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // The chosen list keeps the order in which stores were ticked: the preset "new" first,
        // then "main".
        QCOMPARE(stores->chosen(), (QStringList{QStringLiteral("new"), QStringLiteral("main")}));
        QVERIFY(stores->checkFor(QStringLiteral("main"))->isChecked());
        // The video box starts unticked, so no job below includes video.
        QVERIFY(!shown<QCheckBox>(QStringLiteral("batchPublishVideo"))->isChecked());
        clickShown(QStringLiteral("batchPublishStart"));

        QTRY_VERIFY_WITH_TIMEOUT(shown<QWidget>(QStringLiteral("wsAlert")) != nullptr, kWait);
        // Queuing waits for no upload: the outcome is there and the list is free again.
        QVERIFY(!_screen->isPublishing());
        QCOMPARE(shown<QLabel>(QStringLiteral("wsAlertMessage"))->text(),
                 QStringLiteral("4 publish job(s) queued for 2 product(s). Follow them on the Queue page."));
        // Two products times two stores gives the four jobs the message counts.
        const QSet<QPair<QString, QString>> expected{{"p-ok", "new"}, {"p-ok", "main"}, {"p-two", "new"}, {"p-two", "main"}};
        QCOMPARE(queued(), expected);
        for (const QueueEntry &entry : _registry->read(publishQueueProvider)->entries()) QVERIFY(!entry.job.includeVideo);
        clickShown(QStringLiteral("wsAlertButton"));
        // The selection is kept after the alert is dismissed.
        QCOMPARE(_screen->model()->selection(), (QSet<QString>{"p-ok", "p-two"}));
    }

    void videosGoAlongWhenTicked()
    {
        addStore(QStringLiteral("main"), QStringLiteral("Main shop"), *_shop, 1000);
        addProduct(QStringLiteral("p-ok"), QStringLiteral("Linen summer shirt"), QStringLiteral("LIN-1"), 0, true, true);
        open();
        tick(QStringLiteral("p-ok"));
        // Started detached because the returned task does not finish while the dialog waits for
        // the user; the test goes on to click inside it.
        runDetached(_screen->batchPublish(), QStringLiteral("test"));
        QTRY_VERIFY_WITH_TIMEOUT(shown<QCheckBox>(QStringLiteral("batchPublishVideo")) != nullptr, kWait);
        shown<QCheckBox>(QStringLiteral("batchPublishVideo"))->setChecked(true);
        clickShown(QStringLiteral("batchPublishStart"));
        QTRY_VERIFY_WITH_TIMEOUT(shown<QWidget>(QStringLiteral("wsAlert")) != nullptr, kWait);
        const QList<QueueEntry> entries = _registry->read(publishQueueProvider)->entries();
        QCOMPARE(entries.size(), 1);
        QVERIFY(entries.first().job.includeVideo);
        clickShown(QStringLiteral("wsAlertButton"));
    }

    void startWaitsForAStore()
    {
        addStore(QStringLiteral("main"), QStringLiteral("Main shop"), *_shop, 1000);
        addProduct(QStringLiteral("p-ok"), QStringLiteral("Linen summer shirt"), QStringLiteral("LIN-1"), 0);
        open();
        tick(QStringLiteral("p-ok"));
        runDetached(_screen->batchPublish(), QStringLiteral("test"));
        QTRY_VERIFY_WITH_TIMEOUT(shown<StoreChoice>(QStringLiteral("batchPublishStore")) != nullptr, kWait);
        auto *stores = shown<StoreChoice>(QStringLiteral("batchPublishStore"));
        auto *start = shown<QWidget>(QStringLiteral("batchPublishStart"));
        QVERIFY(start->isEnabled());
        QVERIFY(!shown<QLabel>(QStringLiteral("batchPublishPickStore")));
        // Unticking the only chosen store disables start and shows the hint. The click that
        // follows on the disabled button leaves the dialog open.
        stores->checkFor(QStringLiteral("main"))->toggle();
        QVERIFY(!start->isEnabled());
        QCOMPARE(shown<QLabel>(QStringLiteral("batchPublishPickStore"))->text(), QStringLiteral("Choose at least one store"));
        QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
        QVERIFY(shown<QWidget>(QStringLiteral("batchPublishDialog")));
        clickShown(QStringLiteral("batchPublishCancel"));
        QTRY_VERIFY_WITH_TIMEOUT(shown<QWidget>(QStringLiteral("batchPublishDialog")) == nullptr, kWait);
        // Nothing is queued whether the dialog is closed by cancel or start is refused.
        QVERIFY(queued().isEmpty());
    }

    void cancellingSendsNothing()
    {
        addStore(QStringLiteral("main"), QStringLiteral("Main shop"), *_shop, 1000);
        addProduct(QStringLiteral("p-ok"), QStringLiteral("Linen summer shirt"), QStringLiteral("LIN-1"), 0);
        open();
        tick(QStringLiteral("p-ok"));
        runDetached(_screen->batchPublish(), QStringLiteral("test"));
        clickShown(QStringLiteral("batchPublishCancel"));
        QTRY_VERIFY_WITH_TIMEOUT(shown<QWidget>(QStringLiteral("batchPublishDialog")) == nullptr, kWait);
        QVERIFY(queued().isEmpty());
        // Cancelling also sends no request to the shop, keeps the selection and leaves the
        // product's status at ready.
        QVERIFY(_shop->peer().requests().empty());
        QCOMPARE(_screen->model()->selection(), QSet<QString>{QStringLiteral("p-ok")});
        QCOMPARE(waitTask(db()->getProduct(QStringLiteral("p-ok")))->status, ProductStatus::ready);
    }

    void nothingToPublishOrNowhereToPublish()
    {
        addProduct(QStringLiteral("p-ok"), QStringLiteral("Linen summer shirt"), QStringLiteral("LIN-1"), 0);
        open();
        // Awaited directly here, since neither case opens a dialog: first nothing is selected,
        // then no store exists.
        waitTask(_screen->batchPublish());
        QCOMPARE(snack(), QStringLiteral("Select products to publish first"));
        tick(QStringLiteral("p-ok"));
        waitTask(_screen->batchPublish());
        QCOMPARE(snack(), QStringLiteral("Add a store connection first"));
        QVERIFY(!shown<QWidget>(QStringLiteral("batchPublishDialog")));
    }
};

QTEST_MAIN(TestBatchPublish)
#include "tst_batch_publish.moc"
