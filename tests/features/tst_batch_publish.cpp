// Batch publish from the product list, against a local WooCommerce peer that records every request.
#include "core/api_error.h"
#include "core/local_prefs.h"
#include "data/database.h"
#include "features/products/product_list_model.h"
#include "features/products/product_list_screen.h"
#include "providers/app_providers.h"
#include "theme/ws_action_button.h"
#include "theme/ws_progress_panel.h"

#include "support/recording_http_peer.h"
#include "support/woocommerce_shop.h"
#include "support/snack_text.h"
#include "support/test_home.h"
#include "support/thread_gate.h"
#include "support/wait_task.h"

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

constexpr int kWait = 10000;

void answerJson(httplib::Response &res, const std::string &json, int status = 200)
{
    res.status = status;
    res.set_content(json, "application/json");
}

} // namespace

class TestBatchPublish : public QObject {
    Q_OBJECT

private:
    std::optional<TestHome> _home;
    std::unique_ptr<QTemporaryDir> _files;
    std::unique_ptr<AppRegistry> _registry;
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<WooCommerceShop> _shop;
    std::unique_ptr<WooCommerceShop> _otherShop;
    ThreadGate _createGate;
    ProductListScreen *_screen = nullptr;

    std::shared_ptr<AppDatabase> db() { return waitTask(_registry->future(databaseProvider)); }

    // The shop holds its create requests at the gate and refuses the SKU "BAD-SKU".
    static void serveShop(WooCommerceShop &shop, ThreadGate *gate)
    {
        shop.setHook([gate](const httplib::Request &req, httplib::Response &res) {
            if (req.method != "POST" || req.path != "/wp-json/wc/v3/products") return;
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

    QString writeFile(const QString &name, bool image)
    {
        const QString path = _files->filePath(name);
        if (image) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(Qt::darkGreen);
            picture.save(path, "JPG");
        } else {
            QFile file(path);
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
        p.createdAt = p.updatedAt = QDateTime::currentMSecsSinceEpoch() - 60000 - qint64(age) * 1000;
        waitTask(db()->upsertProduct(p));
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
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isLoading(), kWait);
    }

    void tick(const QString &id)
    {
        const QModelIndexList found =
            _screen->model()->match(_screen->model()->index(0), ProductListModel::IdRole, id, 1, Qt::MatchExactly);
        QVERIFY2(!found.isEmpty(), qPrintable(id));
        const QRect rect = _screen->list()->visualRect(found.first());
        QTest::mouseClick(_screen->list()->viewport(), Qt::LeftButton, {},
                          ProductRowDelegate::partRect(rect, ProductRowDelegate::Part::tick).center());
    }

    void showPage(int page)
    {
        _screen->goToPage(page);
        QTRY_COMPARE_WITH_TIMEOUT(_screen->currentPage(), page, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isLoading(), kWait);
    }

    template <typename T>
    T *shown(const QString &name) const
    {
        for (T *widget : _window->findChildren<T *>(name)) {
            if (widget->isVisible()) return widget;
        }
        return nullptr;
    }

    void clickShown(const QString &name)
    {
        QTRY_VERIFY_WITH_TIMEOUT(shown<QWidget>(name) != nullptr, kWait);
        QWidget *button = shown<QWidget>(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    QString snack() const { return lastSnackText(_window.get()); }

    size_t requestCount(WooCommerceShop &shop, const std::string &route) const
    {
        size_t count = 0;
        for (const RecordedRequest &request : shop.peer().requests()) {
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
        for (const LocalProduct &p : waitTask(db()->listProducts())) waitTask(db()->deleteProduct(p.id));
        for (const StoreConnection &s : waitTask(db()->listStores())) waitTask(db()->deleteStore(s.id));
        _createGate.open();
        _shop = std::make_unique<WooCommerceShop>();
        serveShop(*_shop, &_createGate);
        _otherShop = std::make_unique<WooCommerceShop>();
        serveShop(*_otherShop, nullptr);
    }

    void cleanup()
    {
        _createGate.open();
        _window.reset();
        _registry.reset();
        _shop.reset();
        _otherShop.reset();
    }

    void runAcrossPagesEndsWithTheSummary()
    {
        // The older store is the one chosen; the newer one is preset and must hear nothing.
        addStore(QStringLiteral("main"), QStringLiteral("Main shop"), *_shop, 1000);
        addStore(QStringLiteral("new"), QStringLiteral("New shop"), *_otherShop, 2000);
        addProduct(QStringLiteral("p-ok"), QStringLiteral("Linen summer shirt"), QStringLiteral("LIN-1"), 0, true, true);
        for (int i = 0; i < 20; ++i) {
            addProduct(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Filler %1").arg(i),
                       QStringLiteral("F-%1").arg(i), 10 + i);
        }
        addProduct(QStringLiteral("p-nophoto"), QStringLiteral("Wool winter scarf"), QStringLiteral("WOOL-1"), 40, false);
        addProduct(QStringLiteral("p-gone"), QStringLiteral("Gone item"), QStringLiteral("GONE-1"), 41);
        addProduct(QStringLiteral("p-fail"), QStringLiteral("Canvas tote"), QStringLiteral("BAD-SKU"), 42);
        const qint64 scarfUpdated = waitTask(db()->getProduct(QStringLiteral("p-nophoto")))->updatedAt;
        open();
        tick(QStringLiteral("p-ok"));
        showPage(1);
        for (const char *id : {"p-nophoto", "p-gone", "p-fail"}) tick(QString::fromLatin1(id));
        showPage(0);
        QCOMPARE(_screen->model()->selection().size(), 4);
        // Another page deletes one of them after it was selected.
        waitTask(db()->deleteProduct(QStringLiteral("p-gone")));

        QCOMPARE(shown<QToolButton>(QStringLiteral("productsRowPublish"))->text(), QStringLiteral("Publish selected (4)"));
        QTest::mouseClick(_window->findChild<QToolButton *>(QStringLiteral("productsPublishSelected")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shown<QComboBox>(QStringLiteral("batchPublishStore")) != nullptr, kWait);
        QCOMPARE(shown<QLabel>(QStringLiteral("batchPublishBody"))->text(),
                 QStringLiteral("Publish 4 selected product(s) to the store below. Switching store creates new listings "
                                "(old remoteId unused)."));
        auto *store = shown<QComboBox>(QStringLiteral("batchPublishStore"));
        QCOMPARE(store->count(), 2);
        QCOMPARE(store->currentText(), QStringLiteral("New shop (WooCommerce)"));
        store->setCurrentIndex(store->findText(QStringLiteral("Main shop (WooCommerce)")));
        QVERIFY(!shown<QCheckBox>(QStringLiteral("batchPublishVideo"))->isChecked());

        _createGate.close();
        clickShown(QStringLiteral("batchPublishStart"));
        QTRY_VERIFY_WITH_TIMEOUT(_createGate.waiting(), kWait);
        WsProgressPanel *progress = shown<WsProgressPanel>(QStringLiteral("wsProgress"));
        QVERIFY(progress);
        QCOMPARE(progress->text(), QStringLiteral("Publishing 0/3…"));
        QCOMPARE(progress->detail(), QStringLiteral("Linen summer shirt"));
        // Neither Escape nor the barrier ends the run's dialog.
        QTest::keyClick(progress, Qt::Key_Escape);
        QTest::mouseClick(_window.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(shown<WsProgressPanel>(QStringLiteral("wsProgress")));
        _createGate.open();

        QTRY_VERIFY_WITH_TIMEOUT(shown<QWidget>(QStringLiteral("wsAlert")) != nullptr, kWait);
        QVERIFY(!shown<WsProgressPanel>(QStringLiteral("wsProgress")));
        const std::optional<LocalProduct> failed = waitTask(db()->getProduct(QStringLiteral("p-fail")));
        QCOMPARE(failed->status, ProductStatus::failed);
        const L10n l10n = _registry->read(l10nProvider);
        const QString summary = shown<QLabel>(QStringLiteral("wsAlertMessage"))->text();
        QCOMPARE(summary, QStringLiteral("OK 1 · Failed 1 · Skipped 1\n\n· Wool winter scarf: No photo\n· Canvas tote: ") +
                              formatApiError(failed->lastError, l10n));
        QVERIFY(!failed->lastError.isEmpty());

        clickShown(QStringLiteral("wsAlertButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isPublishing(), kWait);
        QCOMPARE(waitTask(db()->getProduct(QStringLiteral("p-ok")))->status, ProductStatus::published);
        const std::optional<LocalProduct> scarf = waitTask(db()->getProduct(QStringLiteral("p-nophoto")));
        QCOMPARE(scarf->status, ProductStatus::ready);
        QCOMPARE(scarf->updatedAt, scarfUpdated);
        // The list shows the new states, newest change first, and keeps the selection.
        QTRY_COMPARE_WITH_TIMEOUT(_screen->model()->index(0).data(ProductListModel::IdRole).toString(),
                                  QStringLiteral("p-fail"), kWait);
        QCOMPARE(_screen->model()->selection(), (QSet<QString>{"p-ok", "p-nophoto", "p-fail"}));

        QCOMPARE(requestCount(*_shop, "POST /wp-json/wc/v3/products"), size_t(2));
        // The shop holds the one listing with its photo; the refused product's photo was taken
        // down again; videos stay home unless asked for; the other store heard nothing.
        QCOMPARE(_shop->listings().size(), std::size_t(1));
        QCOMPARE(_shop->listings().front().images.size(), std::size_t(1));
        QCOMPARE(_shop->mediaLibrary().size(), std::size_t(1));
        for (const QJsonValue &meta : _shop->listings().front().sent.value("meta_data").toArray()) {
            QVERIFY(meta.toObject().value("key").toString() != QLatin1String("video_url"));
        }
        QCOMPARE(requestCount(*_shop, "POST /wp-json/wp/v2/media"), size_t(2));
        QVERIFY(_otherShop->peer().requests().empty());
    }

    void videosGoAlongWhenTicked()
    {
        addStore(QStringLiteral("main"), QStringLiteral("Main shop"), *_shop, 1000);
        addProduct(QStringLiteral("p-ok"), QStringLiteral("Linen summer shirt"), QStringLiteral("LIN-1"), 0, true, true);
        open();
        tick(QStringLiteral("p-ok"));
        runDetached(_screen->batchPublish(), QStringLiteral("test"));
        QTRY_VERIFY_WITH_TIMEOUT(shown<QCheckBox>(QStringLiteral("batchPublishVideo")) != nullptr, kWait);
        shown<QCheckBox>(QStringLiteral("batchPublishVideo"))->setChecked(true);
        clickShown(QStringLiteral("batchPublishStart"));
        QTRY_VERIFY_WITH_TIMEOUT(shown<QWidget>(QStringLiteral("wsAlert")) != nullptr, kWait);
        QCOMPARE(shown<QLabel>(QStringLiteral("wsAlertMessage"))->text(), QStringLiteral("OK 1 · Failed 0 · Skipped 0"));
        // The photo and the video.
        QCOMPARE(requestCount(*_shop, "POST /wp-json/wp/v2/media"), size_t(2));
        clickShown(QStringLiteral("wsAlertButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isPublishing(), kWait);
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
        QTest::qWait(100);
        QVERIFY(!shown<WsProgressPanel>(QStringLiteral("wsProgress")));
        QVERIFY(_shop->peer().requests().empty());
        QCOMPARE(_screen->model()->selection(), QSet<QString>{QStringLiteral("p-ok")});
        QCOMPARE(waitTask(db()->getProduct(QStringLiteral("p-ok")))->status, ProductStatus::ready);
    }

    void nothingToPublishOrNowhereToPublish()
    {
        addProduct(QStringLiteral("p-ok"), QStringLiteral("Linen summer shirt"), QStringLiteral("LIN-1"), 0);
        open();
        waitTask(_screen->batchPublish());
        QCOMPARE(snack(), QStringLiteral("Select products to publish first"));
        tick(QStringLiteral("p-ok"));
        waitTask(_screen->batchPublish());
        QCOMPARE(snack(), QStringLiteral("Add a store connection first"));
        QVERIFY(!shown<QWidget>(QStringLiteral("batchPublishDialog")));
    }

    void aRunThatCannotStartClosesItsProgressAndSaysWhy()
    {
        // Credentials that are no JSON object stop the run before anything is sent.
        addStore(QStringLiteral("broken"), QStringLiteral("Broken shop"), *_shop, 1000, QStringLiteral("not json"));
        addProduct(QStringLiteral("p-ok"), QStringLiteral("Linen summer shirt"), QStringLiteral("LIN-1"), 0);
        open();
        tick(QStringLiteral("p-ok"));
        runDetached(_screen->batchPublish(), QStringLiteral("test"));
        clickShown(QStringLiteral("batchPublishStart"));
        QTRY_VERIFY_WITH_TIMEOUT(shown<QWidget>(QStringLiteral("wsAlert")) != nullptr, kWait);
        QVERIFY(!shown<WsProgressPanel>(QStringLiteral("wsProgress")));
        const QString message = shown<QLabel>(QStringLiteral("wsAlertMessage"))->text();
        QVERIFY(!message.isEmpty());
        QVERIFY2(!message.startsWith(QStringLiteral("OK ")), qPrintable(message));
        QVERIFY(_shop->peer().requests().empty());
        clickShown(QStringLiteral("wsAlertButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isPublishing(), kWait);
    }
};

QTEST_MAIN(TestBatchPublish)
#include "tst_batch_publish.moc"
