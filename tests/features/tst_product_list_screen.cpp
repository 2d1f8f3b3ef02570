// The product list page on a catalogue built in the test.
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "features/products/product_list_model.h"
#include "features/products/product_list_screen.h"
#include "providers/app_providers.h"
#include "services/publish_queue.h"
#include "theme/ws_action_button.h"

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/snack_text.h"
#include "support/test_home.h"
#include "support/wait_task.h"

using namespace qm;

// Drives the real product list screen through a live registry, clicking rows and fields as the
// operator would.
class TestProductListScreen : public QObject {
    Q_OBJECT

private:
    // Set up once for the whole run. Its filePath places the photo written in the store test.
    std::optional<TestHome> _home;
    // Made fresh in init. The catalogue and the publish queue are reached only through its
    // providers.
    std::unique_ptr<AppRegistry> _registry;
    // The window owns its layout and the screen, so resetting it deletes the screen. _screen is a
    // non-owning pointer into it.
    std::unique_ptr<QWidget> _window;
    ProductListScreen *_screen = nullptr;

    // Waits on the database provider's future each time it is called.
    std::shared_ptr<Catalogue> db() { return waitTask(_registry->future(databaseProvider)); }

    // Products are stamped a minute before now and a second apart: p000 is newest and p(count-1)
    // oldest. All of them fall inside the past seven days.
    void addProducts(int count)
    {
        for (int i = 0; i < count; ++i) {
            LocalProduct p;
            p.id = QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'));
            p.sku = QStringLiteral("SKU-%1").arg(i);
            p.title = QStringLiteral("Item %1").arg(i);
            p.createdAt = p.updatedAt = QDateTime::currentMSecsSinceEpoch() - 60000 - i * 1000;
            waitTask(db()->upsertProduct(p));
        }
    }

    // Builds a 1100×800 window holding a new screen, shows it and waits until it is exposed. It
    // then waits up to 5 s for the first load to finish, so each test starts with rows on screen.
    void open()
    {
        _window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(_window.get());
        _screen = new ProductListScreen(*_registry);
        layout->addWidget(_screen);
        _window->resize(1100, 800);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isLoading(), 5000);
    }

    // A click on one part of a row, as the operator's pointer gives it.
    void clickRow(int row, ProductRowDelegate::Part part)
    {
        // partRect turns the row's visual rect into the area of one part, and the click lands at
        // its centre on the viewport.
        const QRect rect = _screen->list()->visualRect(_screen->model()->index(row));
        QTest::mouseClick(_screen->list()->viewport(), Qt::LeftButton, {},
                          ProductRowDelegate::partRect(rect, part).center());
    }

    // The text of the latest snack shown inside the test window.
    QString snack() const { return lastSnackText(_window.get()); }

private Q_SLOTS:
    // Runs once: sets up the home and stores English as the language, so every text below can be
    // compared in English.
    void initTestCase()
    {
        _home.emplace();
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
    }

    // Each test gets a new registry. The catalogue itself is not recreated, so every product left
    // by the previous test is deleted first.
    void init()
    {
        _registry = std::make_unique<AppRegistry>();
        for (const LocalProduct &p : waitTask(db()->listProducts())) waitTask(db()->deleteProduct(p.id));
    }

    // The window goes first: the screen was built from *_registry and must not outlive it.
    void cleanup()
    {
        _window.reset();
        _registry.reset();
    }

    // One store; p000 gets a category and a photo, which the comment below gives as what
    // publishing needs. Before anything is queued, no row names a store.
    void rowsFollowTheirJobsPerStore()
    {
        waitTask(db()->insertStore({QStringLiteral("s1"), StorePlatform::woocommerce, QStringLiteral("Main shop"),
                                    QStringLiteral("https://127.0.0.1:9"), QStringLiteral("{}"), 1}));
        addProducts(3);
        // The first product may be published: a photo and a category.
        LocalProduct ready = *waitTask(db()->getProduct(QStringLiteral("p000")));
        ready.category = QStringLiteral("Clothing");
        const QString photo = _home->filePath(QStringLiteral("p000.jpg"));
        QImage(32, 32, QImage::Format_RGB32).save(photo, "JPG");
        const QList<LocalMedia> media{{QStringLiteral("p000-photo"), ready.id, QStringLiteral("photo"), photo, QString(), 0}};
        waitTask(db()->saveProductWithMedia(ready, media));
        open();
        QCOMPARE(_screen->model()->index(0).data(ProductListModel::IdRole).toString(), QStringLiteral("p000"));
        QCOMPARE(_screen->model()->index(0).data(ProductListModel::StoreStatesRole).toString(), QString());

        // Counts model resets, to prove the store state arrives without reloading the list.
        QSignalSpy resets(_screen->model(), &QAbstractItemModel::modelReset);
        const std::shared_ptr<PublishQueue> queue = _registry->read(publishQueueProvider);
        const QStringList products{QStringLiteral("p000")};
        const QStringList stores{QStringLiteral("s1")};
        const EnqueueResult queued = waitTask(queue->enqueue(products, stores, false));
        QCOMPARE(queued.jobIds.size(), 1);
        // Whatever the job does by now, the row names the store; the list is not read again.
        QTRY_VERIFY_WITH_TIMEOUT(
            _screen->model()->index(0).data(ProductListModel::StoreStatesRole).toString().startsWith(QStringLiteral("Main shop: ")),
            5000);
        // The same store state also leads the status line of that row.
        QVERIFY(_screen->model()->index(0).data(ProductListModel::StatusLineRole).toString().startsWith(QStringLiteral("Main shop: ")));
        QCOMPARE(_screen->model()->index(1).data(ProductListModel::StoreStatesRole).toString(), QString());
        // No reset happened: the row changed in place.
        QCOMPARE(resets.size(), 0);
        // The job and the store are removed, so the next test does not see them, since the
        // catalogue is shared across tests.
        queue->cancel(queued.jobIds.first());
        waitTask(db()->deleteStore(QStringLiteral("s1")));
    }

    // With no products, the hint shows and the page footer and the select-all box are hidden.
    void emptyCatalogueShowsTheHint()
    {
        open();
        QVERIFY(_screen->emptyText()->isVisible());
        QCOMPARE(_screen->emptyText()->text(), QStringLiteral("No products — list from Workstation"));
        QVERIFY(!_screen->pageInfo()->isVisible());
        QVERIFY(!_screen->selectAllBox()->isVisible());
    }

    // 21 products: page 1 of 2 shows 20 rows. The button named productsNext moves to page 2 with
    // one row and is then disabled.
    void pagesAndTheFooter()
    {
        addProducts(21);
        open();
        QCOMPARE(_screen->pageInfo()->text(), QStringLiteral("Page 1/2 · 21 total"));
        QCOMPARE(_screen->model()->rowCount(), 20);
        QTest::mouseClick(_window->findChild<QToolButton *>(QStringLiteral("productsNext")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(_screen->pageInfo()->text(), QStringLiteral("Page 2/2 · 21 total"), 5000);
        QCOMPARE(_screen->model()->rowCount(), 1);
        QVERIFY(!_window->findChild<QToolButton *>(QStringLiteral("productsNext"))->isEnabled());
    }

    // A tick on page 0 and a tick on page 1 give two picks, a partly checked box and a visible "2
    // selected" button.
    void selectionSpansPagesUntilTheFilterChanges()
    {
        addProducts(25);
        open();
        clickRow(0, ProductRowDelegate::Part::tick);
        _screen->goToPage(1);
        // Waits for both the page change and the end of loading, so the next click hits a row of
        // the new page.
        QTRY_COMPARE_WITH_TIMEOUT(_screen->currentPage(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isLoading(), 5000);
        clickRow(0, ProductRowDelegate::Part::tick);
        QCOMPARE(_screen->model()->selection().size(), 2);
        QCOMPARE(_screen->selectAllBox()->checkState(), Qt::PartiallyChecked);
        auto *count = _window->findChild<QToolButton *>(QStringLiteral("productsSelectedCount"));
        QVERIFY(count->isVisible());
        QCOMPARE(count->text(), QStringLiteral("2 selected"));

        // Going back keeps the selection; it is pruned to the matches, not emptied.
        _screen->goToPage(0);
        QTRY_COMPARE_WITH_TIMEOUT(_screen->currentPage(), 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isLoading(), 5000);
        QCOMPARE(_screen->model()->selection().size(), 2);

        // selectAllFiltered picks all 25 matches across both pages. The box is then fully checked
        // and offers "Clear selection".
        waitTask(_screen->selectAllFiltered());
        QCOMPARE(_screen->model()->selection().size(), 25);
        QCOMPARE(_screen->selectAllBox()->checkState(), Qt::Checked);
        QCOMPARE(_screen->selectAllBox()->text(), QStringLiteral("Clear selection"));

        // Switching to the last seven days keeps all 25 products as matches, yet the selection
        // empties because the filter changed.
        _screen->chooseFilter(ProductList::DateFilter::days7);
        QTRY_VERIFY_WITH_TIMEOUT(_screen->model()->selection().isEmpty(), 5000);
    }

    // The only row on page 2 is removed through its own button. The confirm text names its title
    // and SKU and says the media files stay on disk.
    void deletingTheLastPagesOnlyRowShowsThePreviousPage()
    {
        addProducts(21);
        open();
        _screen->goToPage(1);
        QTRY_COMPARE_WITH_TIMEOUT(_screen->model()->rowCount(), 1, 5000);
        clickRow(0, ProductRowDelegate::Part::remove);
        // The confirm dialog opens asynchronously, so the test waits until its OK button exists.
        QTRY_VERIFY_WITH_TIMEOUT(_window->findChild<QWidget *>(QStringLiteral("wsConfirmOk")), 5000);
        auto *message = _window->findChild<QLabel *>(QStringLiteral("wsAlertMessage"));
        QCOMPARE(message->text(), QStringLiteral("Delete \"Item 20\" (SKU: SKU-20) from the catalogue? Its photo and "
                                                 "video files stay on disk."));
        auto *ok = _window->findChild<WsActionButton *>(QStringLiteral("wsConfirmOk"));
        QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
        // After the delete, the list is back on page 1 of 1 with 20 products. The product is gone
        // from the catalogue and a "Deleted" snack appears.
        QTRY_COMPARE_WITH_TIMEOUT(_screen->pageInfo()->text(), QStringLiteral("Page 1/1 · 20 total"), 5000);
        QCOMPARE(_screen->currentPage(), 0);
        QVERIFY(!waitTask(db()->getProduct(QStringLiteral("p020"))));
        QTRY_COMPARE_WITH_TIMEOUT(snack(), QStringLiteral("Deleted"), 5000);
    }

    // p000 gets a real 1600×1200 red JPEG, p001 a path that is never written, and p002 no media at
    // all.
    void rowsShowTheirThumbnailsOnceTheyArrive()
    {
        addProducts(3);
        QTemporaryDir photos;
        const QString photo = photos.filePath(QStringLiteral("red.jpg"));
        QImage picture(1600, 1200, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(photo, "JPEG"));
        // Newest first: p000 is the first row, p001 the second.
        waitTask(db()->replaceMediaForProduct(QStringLiteral("p000"),
                                              {{QStringLiteral("m0"), QStringLiteral("p000"), QStringLiteral("photo"), photo, {}, 0}}));
        waitTask(db()->replaceMediaForProduct(QStringLiteral("p001"), {{QStringLiteral("m1"), QStringLiteral("p001"),
                                                                        QStringLiteral("photo"), photos.filePath(QStringLiteral("gone.jpg")), {}, 0}}));
        open();
        QTRY_COMPARE_WITH_TIMEOUT(_screen->model()->pendingThumbnails(), 0, 5000);
        // Grabs the viewport as drawn and reads one pixel at a fixed point inside the thumbnail
        // area of the given row.
        const auto centreOf = [this](int row) {
            const QRect rect = _screen->list()->visualRect(_screen->model()->index(row));
            const QImage shown = _screen->list()->viewport()->grab().toImage();
            return shown.pixelColor(rect.left() + 44 + 24, rect.center().y());
        };
        const QColor first = centreOf(0);
        // The first row's thumbnail is drawn from the photo, so the pixel is mostly red. The
        // colour name goes into the failure message.
        QVERIFY2(first.red() > 200 && first.green() < 60 && first.blue() < 60, qPrintable(first.name()));
        // A photo whose file is gone, and no photo at all: the status badge.
        for (int row : {1, 2}) {
            QCOMPARE(_screen->model()->index(row).data(ProductListModel::ThumbnailStateRole).toInt(),
                     int(ProductListModel::ThumbnailState::badge));
            QVERIFY(centreOf(row).red() < 200);
        }
        // The picture was decoded for its 48-pixel square, not whole.
        const QImage thumbnail = _screen->model()->index(0).data(ProductListModel::ThumbnailRole).value<QImage>();
        // Height is 48 times the device pixel ratio rounded up: 48 at ratio 1, 96 at ratio 1.5.
        QCOMPARE(thumbnail.height(), 48 * int(std::ceil(_screen->devicePixelRatioF())));
    }

    // Ticks on the first page read, before any reload has read the ids of every match.
    void selectAllBoxShowsTheMixedStateFromTheFirstLoad()
    {
        // Three rows on one page. Ticking one makes the box partial; ticking all three checks it
        // and changes its text. Clicking it at x 10, mid-height, clears every pick.
        addProducts(3);
        open();
        QCheckBox *box = _screen->selectAllBox();
        QCOMPARE(box->checkState(), Qt::Unchecked);
        clickRow(1, ProductRowDelegate::Part::tick);
        QCOMPARE(box->checkState(), Qt::PartiallyChecked);
        QCOMPARE(box->text(), QStringLiteral("Select all filtered"));
        clickRow(0, ProductRowDelegate::Part::tick);
        clickRow(2, ProductRowDelegate::Part::tick);
        QCOMPARE(box->checkState(), Qt::Checked);
        QCOMPARE(box->text(), QStringLiteral("Clear selection"));
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(10, box->height() / 2));
        QVERIFY(_screen->model()->selection().isEmpty());
        QCOMPARE(box->checkState(), Qt::Unchecked);
    }

    // The search timer waits 300 ms. Typing "Item 1" restarts it while the list keeps showing all
    // 12. After a single timeout, three products match: Item 1, 10 and 11.
    void searchFollowsTypingAfterAPause()
    {
        addProducts(12);
        open();
        QTimer *pause = _screen->searchTimer();
        QCOMPARE(pause->interval(), 300);
        QSignalSpy fired(pause, &QTimer::timeout);
        QTest::keyClicks(_screen->searchField(), QStringLiteral("Item 1"));
        // Nothing is read while the operator is still typing.
        QVERIFY(pause->isActive());
        QCOMPARE(_screen->pageInfo()->text(), QStringLiteral("Page 1/1 · 12 total"));
        QVERIFY(fired.wait(2000));
        QCOMPARE(fired.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(_screen->pageInfo()->text(), QStringLiteral("Page 1/1 · 3 total"), 5000);

        // Enter does not wait for the pause.
        QTest::keyClicks(_screen->searchField(), QStringLiteral("1"));
        QVERIFY(pause->isActive());
        QTest::keyClick(_screen->searchField(), Qt::Key_Return);
        QVERIFY(!pause->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(_screen->pageInfo()->text(), QStringLiteral("Page 1/1 · 1 total"), 5000);
        QCOMPARE(fired.size(), 1);
    }

    // Surrounding spaces are trimmed before the search runs. Clearing the field brings all 12
    // products back without pressing Return.
    void searchIsAppliedTrimmed()
    {
        addProducts(12);
        open();
        QTest::keyClicks(_screen->searchField(), QStringLiteral("  Item 1  "));
        QTest::keyClick(_screen->searchField(), Qt::Key_Return);
        // "Item 1", "Item 10", "Item 11".
        QTRY_COMPARE_WITH_TIMEOUT(_screen->pageInfo()->text(), QStringLiteral("Page 1/1 · 3 total"), 5000);
        _screen->searchField()->clear();
        QTRY_COMPARE_WITH_TIMEOUT(_screen->pageInfo()->text(), QStringLiteral("Page 1/1 · 12 total"), 5000);
    }

    // 25 000 copies of é take 50 000 bytes in UTF-8, so the search is refused. The hint names the
    // 50000 limit, no rows are shown, and loading has ended.
    void searchTooLongForTheCatalogueSaysSo()
    {
        addProducts(3);
        open();
        QCOMPARE(_screen->model()->rowCount(), 3);
        // A pasted block of text: within the field's 32,767 characters, but more than SQLite's
        // LIKE pattern limit of 50,000 bytes (two bytes a letter in UTF-8).
        _screen->searchField()->setText(QString(25000, QChar(0x00E9)));
        QTest::keyClick(_screen->searchField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(_screen->emptyText()->isVisible(), 5000);
        QVERIFY2(_screen->emptyText()->text().startsWith(QStringLiteral("This search is too long")),
                 qPrintable(_screen->emptyText()->text()));
        QVERIFY(_screen->emptyText()->text().contains(QStringLiteral("50000")));
        QCOMPARE(_screen->model()->rowCount(), 0);
        QVERIFY(!_screen->isLoading());

        // A search that fits brings the rows back.
        _screen->searchField()->setText(QStringLiteral("Item"));
        QTest::keyClick(_screen->searchField(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(_screen->model()->rowCount(), 3, 5000);
        QVERIFY(!_screen->emptyText()->isVisible());
    }

    // Export with nothing picked only shows a snack. With one row ticked it writes one row, and
    // the snack ends with the file's path.
    void exportWritesTheSelectionOrSaysWhyNot()
    {
        addProducts(3);
        open();
        waitTask(_screen->exportSelected());
        QCOMPARE(snack(), QStringLiteral("Select products to export first"));
        clickRow(1, ProductRowDelegate::Part::tick);
        QCOMPARE(_screen->model()->selection().size(), 1);
        waitTask(_screen->exportSelected());
        QTRY_VERIFY_WITH_TIMEOUT(snack().startsWith(QStringLiteral("Exported")), 5000);
        QVERIFY2(snack().startsWith(QStringLiteral("Exported 1 row(s): ")), qPrintable(snack()));
        // The text after the first ": " in the snack is taken as the written file's path.
        const QString path = snack().section(QStringLiteral(": "), 1);
        QVERIFY(QFileInfo::exists(path));
        // The progress panel has gone with the export.
        for (QWidget *panel : _window->findChildren<QWidget *>(QStringLiteral("wsProgress"))) QVERIFY(!panel->isVisible());
    }
};

// Generates main() for this test class. The .moc include is needed because the Q_OBJECT class
// lives in this .cpp file.
QTEST_MAIN(TestProductListScreen)
#include "tst_product_list_screen.moc"
