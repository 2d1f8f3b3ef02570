/*
 * Tests the application shell: a QuillmarApp inside a QMainWindow with its navigation rail,
 * routing between pages, rail items that open popups, the open-jobs badge, language switching, and
 * startup through appMain. initTestCase registers one user whose session is kept in the
 * preferences, so each case's new registry starts signed in on the workstation page. Cases change
 * pages through the router or rail clicks, find popups as WsPopupOverlay direct children of the
 * window, and check the router location and rail selection after each step. Every case gets a
 * fresh registry and a 1200×800 window, and the interface language is reset to English before it
 * runs.
 */
#include "app/app_main.h"
#include "app/quillmar_app.h"
#include "app/router.h"
#include "core/app_config.h"
#include "core/local_prefs.h"
#include "features/auth/login_screen.h"
#include "features/products/product_list_screen.h"
#include "features/queue/queue_screen.h"
#include "features/shell/app_shell.h"
#include "features/shell/nav_rail.h"
#include "features/workstation/workstation_screen.h"
#include "providers/app_providers.h"
#include "data/catalogue.h"
#include "services/auth_service.h"
#include "services/publish_queue.h"
#include "support/test_home.h"
#include "support/wait_task.h"
#include "theme/elided_label.h"
#include "theme/ws_popup.h"

#include <QApplication>
#include <QImage>
#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QTest>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace qm;

namespace {

// version() returns "9.8.7", or throws std::runtime_error when built with fail set to true. The
// two appMain cases use it to cover both outcomes of the version load.
class FixedPackageInfo : public PackageInfo {
public:
    explicit FixedPackageInfo(bool fail = false) : _fail(fail) {}
    QCoro::Task<QString> version() override
    {
        if (_fail) throw std::runtime_error("no package information");
        co_return QStringLiteral("9.8.7");
    }

private:
    bool _fail;
};

// Only direct children of the window are searched, so only an overlay placed on the window itself
// counts. A null result is how the cases detect that a popup has closed.
WsPopupOverlay *openOverlay(QWidget *window)
{
    return window->findChild<WsPopupOverlay *>(QString(), Qt::FindDirectChildrenOnly);
}

QString popupTitle(WsPopupOverlay *overlay)
{
    return overlay->findChild<ElidedLabel *>(QStringLiteral("wsPopupTitleText"))->text();
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT

    TestHome _home;
    std::unique_ptr<AppRegistry> _registry;
    std::unique_ptr<QMainWindow> _window;
    // QuillmarApp is created with the window as its parent and set as its central widget, so
    // resetting _window in cleanup() deletes it.
    QuillmarApp *_app = nullptr;

    NavRail *rail() const { return _app->shell()->rail(); }
    std::shared_ptr<Router> router() const { return _registry->read(routerProvider); }

    void clickItem(int index)
    {
        // The item may be scrolled out of view in the rail, so the case waits until part of it is
        // visible before clicking it. processEvents then lets the click's navigation run before
        // the checks.
        QTRY_VERIFY(!rail()->item(index)->visibleRegion().isEmpty());
        QTest::mouseClick(rail()->item(index), Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    // Saves a copy of the current settings with only the language changed, then invalidates
    // settingsProvider so the widgets that follow it reload and retranslate.
    void setLanguage(const QString &language)
    {
        const AppSettings current = waitTask(_registry->future(settingsProvider));
        waitTask(_registry->read(settingsServiceProvider)->save(current.copyWith({.language = language})));
        _registry->invalidate(settingsProvider);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every test starts signed in; the session is remembered in the preferences.
        AppRegistry registry;
        // Uses a registry that is discarded at once. Only the session kept in the preferences
        // carries over to the cases.
        waitTask(registry.read(authServiceProvider)->registerUser("shell@test.io", "secret1", ""));
    }

    void init()
    {
        // languageChangeShowsWithoutRestart saves other languages, so English is stored again
        // before each case builds its window and checks English labels.
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        _registry = std::make_unique<AppRegistry>();
        _window = std::make_unique<QMainWindow>();
        _app = new QuillmarApp(*_registry, _window.get());
        _window->setCentralWidget(_app);
        _window->resize(1200, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanup()
    {
        _window.reset();
        _registry.reset();
    }

    void railHoldsNineItemsInOrder()
    {
        const QStringList expected{"Workstation", "Products", "Queue",    "Barcodes", "Stores",
                                   "Scale",       "Camera",   "Settings", "About"};
        QStringList labels;
        for (int i = 0; i < NavRail::items().size(); ++i) labels << rail()->item(i)->text();
        QCOMPARE(labels, expected);
        // There are exactly nine items, so index 9 returns null.
        QVERIFY(!rail()->item(9));
        QCOMPARE(rail()->selectedIndex(), 0);
        QVERIFY(qobject_cast<WorkstationScreen *>(_app->currentPage()));
        // The rail stands at the right-hand side of the window.
        QVERIFY(rail()->mapTo(_window.get(), QPoint(0, 0)).x() > _window->width() / 2);
    }

    void railSwitchesPages()
    {
        clickItem(1);
        QCOMPARE(router()->location(), QStringLiteral("/products"));
        QCOMPARE(rail()->selectedIndex(), 1);
        QVERIFY(rail()->item(1)->isSelected());
        QVERIFY(qobject_cast<ProductListScreen *>(_app->currentPage()));

        // A route below /products keeps the Products item selected.
        router()->go(QStringLiteral("/products/new"));
        QCOMPARE(rail()->selectedIndex(), 1);

        clickItem(2);
        QCOMPARE(router()->location(), QStringLiteral("/queue"));
        QCOMPARE(rail()->selectedIndex(), 2);
        QVERIFY(qobject_cast<QueueScreen *>(_app->currentPage()));

        clickItem(0);
        QCOMPARE(router()->location(), QStringLiteral("/"));
        QCOMPARE(rail()->selectedIndex(), 0);

        // A query on the workstation route keeps item 0 selected and passes the id to the page,
        // where productId() returns "abc".
        router()->go(QStringLiteral("/?id=abc"));
        auto *page = qobject_cast<WorkstationScreen *>(_app->currentPage());
        QVERIFY(page);
        QCOMPARE(page->productId(), std::optional<QString>(QStringLiteral("abc")));
        QCOMPARE(rail()->selectedIndex(), 0);
    }

    void aShownWindowPaintsTheShellBeforeTheStartPage()
    {
        // As the program starts: the window is on screen before the application fills it.
        QMainWindow window;
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *app = new QuillmarApp(*_registry, &window);
        window.setCentralWidget(app);
        QVERIFY(app->shell());
        // Right after construction the shell exists but no page does yet. The start page appears
        // only after the window has been shown.
        QVERIFY(!app->currentPage());
        QTRY_VERIFY(qobject_cast<WorkstationScreen *>(app->currentPage()));
        // A route taken before the first frame is the one built.
        auto *second = new QuillmarApp(*_registry, &window);
        // setCentralWidget replaces and deletes the first app. The route taken before the second
        // app's first frame must be the page it builds, and it must still be that page 50 ms
        // later.
        window.setCentralWidget(second);
        router()->go(QStringLiteral("/products"));
        QTRY_VERIFY(qobject_cast<ProductListScreen *>(second->currentPage()));
        QTest::qWait(50);
        QVERIFY(qobject_cast<ProductListScreen *>(second->currentPage()));
        router()->go(QStringLiteral("/"));
    }

    void oldPageLocationsLandOnTheWorkstation()
    {
        router()->go(QStringLiteral("/products"));
        // "/settings" does not stay as the location. The router ends at "/" with the workstation
        // page.
        router()->go(QStringLiteral("/settings"));
        QCOMPARE(router()->location(), QStringLiteral("/"));
        QVERIFY(qobject_cast<WorkstationScreen *>(_app->currentPage()));
    }

    void leavingTheShellDestroysIt()
    {
        QPointer<AppShell> first = _app->shell();
        const auto auth = _registry->read(authServiceProvider);
        // Logging out and invalidating authUserProvider moves the router to /login, removes the
        // shell and later deletes the old one, which the QPointer turning null shows.
        waitTask(auth->logout());
        _registry->invalidate(authUserProvider);
        QTRY_COMPARE(router()->location(), QStringLiteral("/login"));
        QVERIFY(!_app->shell());
        QVERIFY(qobject_cast<LoginScreen *>(_app->currentPage()));
        QTRY_VERIFY(first.isNull());

        waitTask(auth->login("shell@test.io", "secret1"));
        _registry->invalidate(authUserProvider);
        QTRY_COMPARE(router()->location(), QStringLiteral("/"));
        QVERIFY(_app->shell());
        QVERIFY(_app->shell() != first.data());
    }

    void railBadgeCountsOpenJobs()
    {
        NavRailItem *queueItem = rail()->item(AppShell::kQueueItem);
        QCOMPARE(queueItem->badgeText(), QString());
        const std::shared_ptr<Catalogue> db = waitTask(_registry->future(databaseProvider));
        waitTask(db->insertStore({QStringLiteral("s1"), StorePlatform::woocommerce, QStringLiteral("Main shop"),
                                  QStringLiteral("https://127.0.0.1:9"), QStringLiteral("{}"), 1}));
        // The enqueued job is built from a product with one real JPEG photo saved beside the test
        // home, sent to the store inserted above.
        LocalProduct product;
        product.id = QStringLiteral("badge-1");
        product.sku = QStringLiteral("BADGE-1");
        product.title = QStringLiteral("Linen summer shirt");
        product.category = QStringLiteral("Clothing");
        const QString photo = _home.filePath(QStringLiteral("badge.jpg"));
        QImage(32, 32, QImage::Format_RGB32).save(photo, "JPG");
        const QList<LocalMedia> media{{QStringLiteral("badge-photo"), product.id, QStringLiteral("photo"), photo, QString(), 0}};
        waitTask(db->saveProductWithMedia(product, media));
        const std::shared_ptr<PublishQueue> queue = _registry->read(publishQueueProvider);
        const QStringList products{product.id};
        const QStringList stores{QStringLiteral("s1")};
        const EnqueueResult queued = waitTask(queue->enqueue(products, stores, false));
        QCOMPARE(queued.jobIds.size(), 1);
        // Whatever the job is doing now, it is open until cancelled.
        QTRY_COMPARE(queueItem->badgeText(), QStringLiteral("1"));
        QVERIFY(queueItem->toolTip().startsWith(QStringLiteral("Queue: ")));
        for (const QString &jobId : queued.jobIds) queue->cancel(jobId);
        QTRY_COMPARE(queueItem->badgeText(), QString());
        QVERIFY(queueItem->toolTip() == QStringLiteral("Queue"));
        // The product and store are deleted at the end, so later cases using the same database do
        // not see them.
        waitTask(db->deleteProduct(product.id));
        waitTask(db->deleteStore(QStringLiteral("s1")));
    }

    // Maps each rail index to the popup title and the object name of the panel shown inside it.
    void railItemsOpenPanels_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("panel");
        QTest::newRow("barcodes") << 3 << "Print location barcodes" << "BarcodePrintPanel";
        QTest::newRow("stores") << 4 << "Store connections" << "StoreSetupPanel";
        QTest::newRow("scale") << 5 << "Device connection" << "ScaleDevicePanel";
        QTest::newRow("camera") << 6 << "Camera settings" << "CameraSettingsPanel";
        QTest::newRow("settings") << 7 << "Settings" << "SettingsPanel";
        QTest::newRow("about") << 8 << "About" << "AboutPanel";
    }
    void railItemsOpenPanels()
    {
        QFETCH(int, index);
        QFETCH(QString, title);
        QFETCH(QString, panel);
        const QString before = router()->location();
        clickItem(index);
        WsPopupOverlay *overlay = openOverlay(_window.get());
        QVERIFY(overlay);
        QCOMPARE(popupTitle(overlay), title);
        QCOMPARE(overlay->frame()->content()->objectName(), panel);
        // Panels never change the page or the selected item.
        QCOMPARE(router()->location(), before);
        QCOMPARE(rail()->selectedIndex(), 0);

        QTest::mouseClick(overlay->frame()->closeButton(), Qt::LeftButton);
        QTRY_VERIFY(!openOverlay(_window.get()));
    }

    void popupHeights()
    {
        clickItem(8);
        WsPopupOverlay *about = openOverlay(_window.get());
        QVERIFY(about);
        // The About popup fits its content, so its height equals the layout's height for its width
        // and stays under 85% of the window.
        const int natural = about->frame()->layout()->totalHeightForWidth(about->frame()->width());
        QCOMPARE(about->frame()->height(), natural);
        QVERIFY(about->frame()->height() < int(_window->centralWidget()->window()->height() * 0.85));
        about->close();

        clickItem(4);
        WsPopupOverlay *stores = nullptr;
        QTRY_VERIFY((stores = openOverlay(_window.get())) && !stores->isClosed());
        // The stores popup takes 85% of the window height, which is int(800 × 0.85) = 680 in the
        // 1200×800 window from init(), and is at most 820 wide.
        QCOMPARE(stores->frame()->height(), int(_window->height() * 0.85));
        QVERIFY(stores->frame()->width() <= 820);
        stores->close();
    }

    void popupCompletesOnEveryWayOut_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("barrier") << "barrier";
        QTest::newRow("close button") << "close";
        QTest::newRow("escape") << "escape";
    }
    void popupCompletesOnEveryWayOut()
    {
        QFETCH(QString, way);
        auto *content = new QWidget;
        auto task = showWsPopup(_app, content, QStringLiteral("Title"), {.maxWidth = 500, .fitContent = true});
        WsPopupOverlay *overlay = openOverlay(_window.get());
        QVERIFY(overlay);
        QVERIFY(!task.isReady());
        // Each way out must complete the popup task and remove the overlay. "barrier" clicks the
        // overlay at (5, 5), outside the frame. "escape" sends the key to whichever widget has
        // focus.
        if (way == "barrier") {
            QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
        } else if (way == "close") {
            QTest::mouseClick(overlay->frame()->closeButton(), Qt::LeftButton);
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        }
        QTRY_VERIFY(task.isReady());
        QTRY_VERIFY(!openOverlay(_window.get()));
        // A click inside the panel keeps it open.
        auto second = showWsPopup(_app, new QWidget, QStringLiteral("Again"), {});
        overlay = openOverlay(_window.get());
        // A click at the frame's centre lands inside the panel. After 20 ms the task must still be
        // pending, and only close() completes it.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->frame()->geometry().center());
        QTest::qWait(20);
        QVERIFY(!second.isReady());
        overlay->close();
        QTRY_VERIFY(second.isReady());
    }

    void languageChangeShowsWithoutRestart()
    {
        setLanguage(QStringLiteral("es-MX"));
        const L10n spanish(QStringLiteral("es-MX"));
        // Rail labels and the settings popup title must match the L10n translation for the new
        // language, without rebuilding the window.
        QTRY_COMPARE(rail()->item(1)->text(), spanish.t(QStringLiteral("nav.products")));
        QCOMPARE(rail()->item(7)->text(), spanish.t(QStringLiteral("nav.settings")));
        clickItem(7);
        QCOMPARE(popupTitle(openOverlay(_window.get())), spanish.t(QStringLiteral("settings.title")));
        openOverlay(_window.get())->close();

        setLanguage(QStringLiteral("cn"));
        const L10n chinese(QStringLiteral("cn"));
        QTRY_COMPARE(rail()->item(0)->text(), chinese.t(QStringLiteral("nav.workstation")));
        // Every rail label must equal the Chinese translation of its item's key from
        // NavRail::items().
        for (int i = 0; i < NavRail::items().size(); ++i) {
            QCOMPARE(rail()->item(i)->text(), chinese.t(QString::fromLatin1(NavRail::items().at(i).key)));
        }
    }

    void railScrollsWhenTheWindowIsLow()
    {
        // A window 420 high leaves the rail's scroll area a nonzero maximum. Making the window
        // taller must bring it back to 0.
        _window->resize(900, 420);
        QTest::qWait(20);
        auto *scroll = rail()->findChild<QAbstractScrollArea *>(QStringLiteral("navRailScroll"));
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        _window->resize(1200, 1000);
        QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);
    }

    void entryLoadsVersionAndShowsTheApp()
    {
        QMainWindow window;
        PlatformFacilities facilities{std::make_shared<FixedPackageInfo>()};
        // appMain awaits the package version, publishes it through AppConfig, installs the app as
        // the central widget and sets the window title.
        QuillmarApp *root = waitTask(appMain(&window, facilities));
        QCOMPARE(AppConfig::version(), QStringLiteral("9.8.7"));
        QCOMPARE(window.centralWidget(), root);
        QCOMPARE(window.windowTitle(), QStringLiteral("Quillmar"));
    }

    void entryStopsWhenTheVersionCannotBeLoaded()
    {
        QMainWindow window;
        PlatformFacilities facilities{std::make_shared<FixedPackageInfo>(true)};
        // The version failure must come out of waitTask as the same exception type, and the window
        // must be left without a QuillmarApp.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitTask(appMain(&window, facilities)));
        QVERIFY(!qobject_cast<QuillmarApp *>(window.centralWidget()));
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
