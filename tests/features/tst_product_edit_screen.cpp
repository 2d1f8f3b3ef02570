// The product page on a real catalogue file, a scripted image chooser, memory serial ports and a
// recording platform peer.
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "features/products/product_edit_screen.h"
#include "features/common/store_choice.h"
#include "features/common/tick_box.h"
#include "services/publish_queue.h"
#include "platform/file_chooser.h"
#include "providers/app_providers.h"
#include "theme/ws_action_button.h"
#include "theme/ws_panel.h"

#include "support/fake_serial.h"
#include "support/recording_http_peer.h"
#include "support/woocommerce_shop.h"
#include "support/snack_text.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace qm;
using Field = ProductEditScreen::Field;

namespace {

// Timeout in milliseconds for every QTRY_ wait below, so a slow machine gets up to ten seconds
// before a check fails.
constexpr int kWait = 10000;

// Hands back whatever `answer` holds when the screen asks for an image, so each test sets it
// before calling pickPhoto; an empty answer means no file comes back, and the third pickPhoto in
// photosAreCopiedAndStoredOnSave relies on that to add nothing.
class ScriptedChooser : public FileChooser {
public:
    std::optional<QString> answer;
    QCoro::Task<std::optional<QString>> chooseImageFile() override
    {
        const std::optional<QString> chosen = answer;
        co_return chosen;
    }
};

// Builds one line as the memory serial port delivers it: "+", the net weight padded to six
// characters with two decimals, then "000.00lb" and CRLF; for example frame(2.5) gives
// "+002.50000.00lb\r\n" and frame(4.41) gives "+004.41000.00lb\r\n".
QByteArray frame(double net)
{
    return "+" + QString::asprintf("%06.2f", net).toLatin1() + "000.00lb\r\n";
}

} // namespace

// Each test gets a new temporary directory, platform peer, registry, serial backend and chooser
// from init(); cleanup() drops the window before the registry so the screen goes while the
// services it uses still exist.
class TestProductEditScreen : public QObject {
    Q_OBJECT

private:
    // Emplaced once in initTestCase and kept for the whole run, so every test shares it.
    std::optional<TestHome> _home;
    std::unique_ptr<QTemporaryDir> _files;
    std::unique_ptr<AppRegistry> _registry;
    // Kept here as well as in the registry so tests can list ports, feed frames and check which
    // ports are open.
    std::shared_ptr<FakeSerialBackend> _serial;
    std::shared_ptr<ScriptedChooser> _chooser;
    std::unique_ptr<RecordingHttpPeer> _platform;
    std::unique_ptr<QWidget> _window;
    // Owned by _window through its layout, so this pointer is valid only until _window is reset or
    // replaced.
    ProductEditScreen *_screen = nullptr;

    // Waits on the registry's database provider on every call instead of caching, so it always
    // returns what the screen itself uses.
    std::shared_ptr<Catalogue> db() { return waitTask(_registry->future(databaseProvider)); }

    // Builds a new window each time; no id gives a new product titled "New product", an id loads
    // that product. It waits for exposure and then for isLoaded, so callers can read fields right
    // after it returns.
    void open(std::optional<QString> id = std::nullopt)
    {
        _window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(_window.get());
        _screen = new ProductEditScreen(*_registry, std::move(id));
        layout->addWidget(_screen);
        _window->resize(1100, 900);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(_screen->isLoaded(), kWait);
    }

    // Searches the whole window by object name; it returns null when no child has that name, so a
    // renamed widget shows up as a crash in the caller.
    template <typename T>
    T *child(const char *name) const
    {
        return _window->findChild<T *>(QLatin1String(name));
    }

    // Selecting everything first makes the typed text replace the old value instead of adding to
    // it; for empty text keyClicks would send nothing, so Delete clears the selection instead.
    void type(const char *name, const QString &text)
    {
        auto *edit = child<QLineEdit>(name);
        edit->selectAll();
        if (text.isEmpty()) {
            QTest::keyClick(edit, Qt::Key_Delete);
        } else {
            QTest::keyClicks(edit, text);
        }
    }

    QString snack() const { return lastSnackText(_window.get()); }

    // Always writes JPEG data whatever the name says, so "IMG_1.PNG" holds JPEG bytes; the photo
    // test checks that the copies end in "jpg" regardless of the name.
    QString writeJpeg(const QString &name)
    {
        const QString path = _files->filePath(name);
        QImage image(200, 120, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(path, "JPG");
        return path;
    }

    // Writes straight into the catalogue without the screen; lastError is filled only for the
    // failed status, so tests can check that a save clears it, and the fixed createdAt lets them
    // check it survives a save.
    void storeProduct(const QString &id, ProductStatus status, const QString &remoteId = QString())
    {
        LocalProduct p;
        p.id = id;
        p.sku = QStringLiteral("SKU-9");
        p.title = QStringLiteral("Denim jacket");
        p.price = 12;
        p.msrp = 12.5;
        p.stock = 3;
        p.weight = 1.25;
        p.status = status;
        p.remoteId = remoteId;
        p.lastError = status == ProductStatus::failed ? QStringLiteral("HTTP 500") : QString();
        p.createdAt = p.updatedAt = 1700000000000;
        waitTask(db()->upsertProduct(p));
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home.emplace();
        // The screens' texts are compared in English below, so the language is pinned before any
        // test runs.
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
    }

    void init()
    {
        _files = std::make_unique<QTemporaryDir>();
        _platform = std::make_unique<RecordingHttpPeer>();
        // Fixed answers from the platform peer: recognize always returns the same title and
        // description, tryon always returns one image, whatever the request holds.
        _platform->on("POST", "/api/v1/ai/recognize", [](const auto &, auto &res) {
            res.set_content(R"({"result":{"title":"Striped linen shirt","desc":"Light and airy"}})", "application/json");
        });
        _platform->on("POST", "/api/v1/ai/tryon", [](const auto &, auto &res) {
            res.set_content(R"({"result":{"image":"eA=="}})", "application/json");
        });
        _platform->start();
        // The peer's address is exported before the registry is built, so anything the registry
        // makes afterwards reads this peer's URL.
        qputenv("QUILLMAR_PLATFORM_URL", _platform->url().toString().toUtf8());
        _registry = std::make_unique<AppRegistry>();
        _serial = std::make_shared<FakeSerialBackend>();
        _registry->set(serialBackendProvider, std::shared_ptr<SerialBackend>(_serial));
        _chooser = std::make_shared<ScriptedChooser>();
        _registry->set(fileChooserProvider, std::shared_ptr<FileChooser>(_chooser));
        // The catalogue comes through the registry and can still hold rows from an earlier test,
        // so every product and store is deleted before the test starts.
        for (const LocalProduct &p : waitTask(db()->listProducts())) waitTask(db()->deleteProduct(p.id));
        for (const StoreConnection &s : waitTask(db()->listStores())) waitTask(db()->deleteStore(s.id));
    }

    void cleanup()
    {
        // The window goes first so the screen closes its port and stops using services before the
        // registry holding them is destroyed.
        _window.reset();
        _registry.reset();
        _platform.reset();
        // Points the platform URL away from the peer that was just stopped.
        qputenv("QUILLMAR_PLATFORM_URL", "http://127.0.0.1:9");
    }

    // New products start with price "0" and stock "1"; the title is trimmed on save, the
    // unparsable "abc" price saves as 0, the emptied stock falls back to 1, and Return in the
    // description is kept as "\n".
    void fieldsAreSavedWithTheirFallbacks()
    {
        open();
        QCOMPARE(_screen->mainPanel()->title(), QStringLiteral("New product"));
        QCOMPARE(child<QLineEdit>("editPrice")->text(), QStringLiteral("0"));
        QCOMPARE(child<QLineEdit>("editStock")->text(), QStringLiteral("1"));
        type("editTitle", QStringLiteral("  Wool coat  "));
        type("editPrice", QStringLiteral("abc"));
        type("editMsrp", QStringLiteral("49.9"));
        type("editStock", QString());
        auto *description = child<QPlainTextEdit>("editDescription");
        QTest::keyClicks(description, QStringLiteral("Warm"));
        QTest::keyClick(description, Qt::Key_Return);
        QTest::keyClicks(description, QStringLiteral("and soft"));
        waitTask(_screen->saveLocal());
        QCOMPARE(snack(), QStringLiteral("Saved locally"));
        const std::optional<LocalProduct> saved = waitTask(db()->getProduct(_screen->form().productId));
        QVERIFY(saved);
        QCOMPARE(saved->title, QStringLiteral("Wool coat"));
        QCOMPARE(saved->description, QStringLiteral("Warm\nand soft"));
        QCOMPARE(saved->price, 0.0);
        QCOMPARE(saved->msrp, 49.9);
        QCOMPARE(saved->stock, qint64(1));
        QCOMPARE(saved->status, ProductStatus::ready);
        QVERIFY(!saved->storeConnectionId);
    }

    // A later save after a publish must keep the first createdAt and the remoteId the publish
    // wrote, while moving updatedAt forward.
    void savesKeepCreationTimeAndRemoteId()
    {
        open();
        type("editTitle", QStringLiteral("Canvas bag"));
        waitTask(_screen->saveLocal());
        const QString id = _screen->form().productId;
        const qint64 created = waitTask(db()->getProduct(id))->createdAt;
        // What a publish leaves behind.
        LocalProduct published = *waitTask(db()->getProduct(id));
        published.remoteId = QStringLiteral("901");
        published.status = ProductStatus::published;
        waitTask(db()->upsertProduct(published));
        // Waits a few milliseconds so the second save's updatedAt can differ from createdAt, since
        // both are in milliseconds.
        QTest::qWait(5);
        waitTask(_screen->saveLocal());
        const std::optional<LocalProduct> again = waitTask(db()->getProduct(id));
        QCOMPARE(again->createdAt, created);
        QVERIFY(again->updatedAt > created);
        QCOMPARE(again->remoteId, QStringLiteral("901"));
    }

    // A loaded failed or draft product saves as ready, a published one stays published.
    void loadedStatusDecidesTheSavedOne_data()
    {
        QTest::addColumn<ProductStatus>("loaded");
        QTest::addColumn<ProductStatus>("saved");
        QTest::newRow("failed") << ProductStatus::failed << ProductStatus::ready;
        QTest::newRow("draft") << ProductStatus::draft << ProductStatus::ready;
        QTest::newRow("published") << ProductStatus::published << ProductStatus::published;
    }

    // On every row the save also clears lastError and keeps remoteId "77" and the original
    // createdAt; the form shows price as "12.0" but stock as "3".
    void loadedStatusDecidesTheSavedOne()
    {
        QFETCH(ProductStatus, loaded);
        QFETCH(ProductStatus, saved);
        storeProduct(QStringLiteral("p1"), loaded, QStringLiteral("77"));
        open(QStringLiteral("p1"));
        QCOMPARE(_screen->mainPanel()->title(), QStringLiteral("Edit product"));
        QCOMPARE(child<QLineEdit>("editTitle")->text(), QStringLiteral("Denim jacket"));
        QCOMPARE(child<QLineEdit>("editPrice")->text(), QStringLiteral("12.0"));
        QCOMPARE(child<QLineEdit>("editMsrp")->text(), QStringLiteral("12.5"));
        QCOMPARE(child<QLineEdit>("editStock")->text(), QStringLiteral("3"));
        QCOMPARE(child<QLabel>("editWeight")->text(), QStringLiteral("Weight: 1.25 lb"));
        waitTask(_screen->saveLocal());
        const std::optional<LocalProduct> stored = waitTask(db()->getProduct(QStringLiteral("p1")));
        QCOMPARE(stored->status, saved);
        QCOMPARE(stored->lastError, QString());
        QCOMPARE(stored->remoteId, QStringLiteral("77"));
        QCOMPARE(stored->createdAt, qint64(1700000000000));
    }

    // An id with no stored product opens an empty form, and the first save creates the product
    // under that same id.
    void anUnknownIdSavesAsANewProductUnderIt()
    {
        open(QStringLiteral("not-there"));
        QCOMPARE(child<QLineEdit>("editTitle")->text(), QString());
        type("editTitle", QStringLiteral("Found later"));
        waitTask(_screen->saveLocal());
        QCOMPARE(waitTask(db()->getProduct(QStringLiteral("not-there")))->title, QStringLiteral("Found later"));
    }

    // Picked files are copied into a "photos" directory with a "jpg" suffix and sortOrder 0, 1 in
    // pick order; the media rows reach the catalogue only on saveLocal.
    void photosAreCopiedAndStoredOnSave()
    {
        open();
        _chooser->answer = writeJpeg(QStringLiteral("IMG_1.PNG"));
        waitTask(_screen->pickPhoto());
        _chooser->answer = writeJpeg(QStringLiteral("second.jpeg"));
        waitTask(_screen->pickPhoto());
        _chooser->answer.reset();
        waitTask(_screen->pickPhoto());
        const QList<LocalMedia> media = _screen->form().media;
        QCOMPARE(media.size(), 2);
        QCOMPARE(_window->findChildren<QLabel *>(QStringLiteral("editMediaTile")).size(), 2);
        for (int i = 0; i < media.size(); ++i) {
            QCOMPARE(media.at(i).type, QStringLiteral("photo"));
            QCOMPARE(media.at(i).sortOrder, qint64(i));
            QCOMPARE(QFileInfo(media.at(i).localPath).suffix(), QStringLiteral("jpg"));
            QCOMPARE(QFileInfo(media.at(i).localPath).dir().dirName(), QStringLiteral("photos"));
            QVERIFY(QFileInfo::exists(media.at(i).localPath));
        }
        // Nothing is stored before the save.
        QVERIFY(waitTask(db()->listMedia(_screen->form().productId)).isEmpty());
        waitTask(_screen->saveLocal());
        QCOMPARE(waitTask(db()->listMedia(_screen->form().productId)), media);

        // A file that cannot be copied is said, not added.
        _chooser->answer = _files->filePath(QStringLiteral("missing.jpg"));
        waitTask(_screen->pickPhoto());
        QCOMPARE(_screen->form().media.size(), 2);
        QVERIFY2(snack().startsWith(QStringLiteral("Could not copy the photo")), qPrintable(snack()));
    }

    // Recognition without a photo only shows a hint and sends no request; with one photo, one
    // request fills the title and description and the busy state is cleared afterwards.
    void aiFillsTitleAndDescription()
    {
        open();
        waitTask(_screen->runAiRecognize());
        QCOMPARE(snack(), QStringLiteral("Take a photo first"));
        QVERIFY(_platform->requests().empty());
        _chooser->answer = writeJpeg(QStringLiteral("shirt.jpg"));
        waitTask(_screen->pickPhoto());
        waitTask(_screen->runAiRecognize());
        QCOMPARE(child<QLineEdit>("editTitle")->text(), QStringLiteral("Striped linen shirt"));
        QCOMPARE(child<QPlainTextEdit>("editDescription")->toPlainText(), QStringLiteral("Light and airy"));
        QVERIFY(!_screen->isBusy());
        QCOMPARE(_platform->requests().size(), size_t(1));
    }

    // One image is refused before any request is sent; with two images exactly one request goes
    // out, and the returned image is not added to the form's media.
    void tryOnNeedsTwoImages()
    {
        open();
        _chooser->answer = writeJpeg(QStringLiteral("garment.jpg"));
        waitTask(_screen->pickPhoto());
        waitTask(_screen->runTryOn());
        QCOMPARE(snack(), QStringLiteral("Try-on needs at least 2 images: product + model"));
        QVERIFY(_platform->requests().empty());
        _chooser->answer = writeJpeg(QStringLiteral("model.jpg"));
        waitTask(_screen->pickPhoto());
        waitTask(_screen->runTryOn());
        QCOMPARE(snack(), QStringLiteral("Try-on task submitted"));
        QCOMPARE(_platform->requests().size(), size_t(1));
        // The answer adds nothing.
        QCOMPARE(_screen->form().media.size(), 2);
    }

    // Publish stays disabled until a store is chosen; the store's check box appears once the
    // stores load, labelled with its name and platform, and choosing none disables publish and
    // unticks it again.
    void publishNeedsAStore()
    {
        waitTask(db()->insertStore({QStringLiteral("s1"), StorePlatform::woocommerce, QStringLiteral("Main shop"),
                                    QStringLiteral("http://127.0.0.1:9"), QStringLiteral("{}"), 1}));
        open();
        auto *publish = child<WsActionButton>("editPublish");
        QVERIFY(!publish->isEnabled());
        auto *stores = child<StoreChoice>("editStore");
        QTRY_VERIFY_WITH_TIMEOUT(stores->checkFor(QStringLiteral("s1")), kWait);
        QCOMPARE(stores->checkFor(QStringLiteral("s1"))->label(), QStringLiteral("Main shop (WooCommerce)"));
        QVERIFY(stores->chosen().isEmpty());
        _screen->chooseStore(QStringLiteral("s1"));
        QVERIFY(publish->isEnabled());
        QCOMPARE(stores->chosen(), QStringList{QStringLiteral("s1")});
        _screen->chooseStore(std::nullopt);
        QVERIFY(!publish->isEnabled());
        QVERIFY(stores->chosen().isEmpty());
    }

    // Both stores point at the same WooCommerceShop; the product already belongs to s1, so s1 is
    // ticked on open and publish is enabled before anything is clicked.
    void publishQueuesAJobPerTickedStore()
    {
        const QString credentials = WooCommerceShop::credentialsJson();
        WooCommerceShop shop;
        waitTask(db()->insertStore({QStringLiteral("s1"), StorePlatform::woocommerce, QStringLiteral("Main shop"),
                                    shop.address(), credentials, 1}));
        waitTask(db()->insertStore({QStringLiteral("s2"), StorePlatform::woocommerce, QStringLiteral("Second shop"),
                                    shop.address(), credentials, 2}));
        storeProduct(QStringLiteral("p-own"), ProductStatus::ready);
        LocalProduct own = *waitTask(db()->getProduct(QStringLiteral("p-own")));
        own.storeConnectionId = QStringLiteral("s1");
        own.category = QStringLiteral("Clothing");
        waitTask(db()->upsertProduct(own));
        open(QStringLiteral("p-own"));
        auto *stores = child<StoreChoice>("editStore");
        // The product's own store comes ticked.
        QTRY_VERIFY_WITH_TIMEOUT(stores->checkFor(QStringLiteral("s2")), kWait);
        QCOMPARE(stores->chosen(), QStringList{QStringLiteral("s1")});
        QVERIFY(child<WsActionButton>("editPublish")->isEnabled());
        QCOMPARE(child<QLabel>("editListings")->text(), QStringLiteral("Listings: Not listed in any store yet"));

        // The tick boxes, made when the stores arrived, stand on Tab before the SKU field.
        stores->checkFor(QStringLiteral("s2"))->setFocus();
        QTest::keyClick(stores->checkFor(QStringLiteral("s2")), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), stores->checkFor(QStringLiteral("s1")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child<QLineEdit>("editSku"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), stores->checkFor(QStringLiteral("s2")));
        QTest::keyClick(stores->checkFor(QStringLiteral("s2")), Qt::Key_Space);
        _chooser->answer = writeJpeg(QStringLiteral("bag.jpg"));
        waitTask(_screen->pickPhoto());
        type("editTitle", QStringLiteral("Leather bag"));
        // In the order ticked; the product's own store stays its own.
        QCOMPARE(_screen->publishStores(), (QStringList{QStringLiteral("s1"), QStringLiteral("s2")}));
        waitTask(_screen->publish());
        QCOMPARE(snack(), QStringLiteral("Queued for 2 store(s)"));
        QVERIFY(!_screen->isBusy());
        // Saved before queuing, with the first ticked store as its own.
        const std::optional<LocalProduct> stored = waitTask(db()->getProduct(QStringLiteral("p-own")));
        QCOMPARE(stored->title, QStringLiteral("Leather bag"));
        QCOMPARE(stored->storeConnectionId, std::optional<QString>(QStringLiteral("s1")));
        QCOMPARE(waitTask(db()->listMedia(stored->id)).size(), 1);
        // The queue's order is not checked, only that there is one job for each ticked store.
        QSet<QString> jobStores;
        for (const QueueEntry &entry : _registry->read(publishQueueProvider)->entries()) {
            QCOMPARE(entry.job.productId, QStringLiteral("p-own"));
            jobStores.insert(entry.job.storeId);
        }
        QCOMPARE(jobStores, (QSet<QString>{QStringLiteral("s1"), QStringLiteral("s2")}));
        // The page names each store with the state of its job or listing.
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("editListings")->text().contains(QStringLiteral("Main shop: ")), kWait);
        QVERIFY(child<QLabel>("editListings")->text().contains(QStringLiteral("Second shop: ")));
    }

    // With no serial ports only the hint shows; the port list and the connect button stay hidden.
    void withoutPortsOnlyTheHintShows()
    {
        open();
        QVERIFY(child<QLabel>("editNoPorts")->isVisible());
        QCOMPARE(child<QLabel>("editNoPorts")->text(), QStringLiteral("No serial ports detected (connect JK01 scale on Windows)"));
        QVERIFY(!child<QComboBox>("editPort")->isVisible());
        QVERIFY(!child<QWidget>("editConnect")->isVisible());
    }

    // The first port is shown as current, but connect stays disabled until a port is chosen
    // through choosePort; connecting opens only that port on the page's own backend.
    void itsOwnScaleSetsTheWeight()
    {
        _serial->ports = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")};
        open();
        QVERIFY(!child<QLabel>("editNoPorts")->isVisible());
        auto *port = child<QComboBox>("editPort");
        QVERIFY(port->isVisible());
        QCOMPARE(port->currentText(), QStringLiteral("/dev/ttyUSB0"));
        QVERIFY(!child<QWidget>("editConnect")->isEnabled());
        _screen->choosePort(QStringLiteral("/dev/ttyUSB1"));
        QVERIFY(child<QWidget>("editConnect")->isEnabled());
        _screen->connectScale();
        QVERIFY(_serial->isOpen(QStringLiteral("/dev/ttyUSB1")));
        // The workstation's scale is not touched.
        QVERIFY(!_registry->read(scaleServiceProvider)->isOpen());
        _serial->feed(QStringLiteral("/dev/ttyUSB1"), frame(2.5));
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("editWeight")->text(), QStringLiteral("Weight: 2.5 lb"), kWait);
        // In kilograms the reading is converted, as on the workstation.
        _screen->chooseUnit(QStringLiteral("kg"));
        _serial->feed(QStringLiteral("/dev/ttyUSB1"), frame(4.41));
        QTRY_COMPARE_WITH_TIMEOUT(_screen->form().weightUnit, QStringLiteral("kg"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(_screen->form().weight - 4.41 * 0.453592) < 1e-9, kWait);
        _screen->disconnectScale();
        QVERIFY(!_serial->isOpen(QStringLiteral("/dev/ttyUSB1")));
    }

    // Destroying the window alone must close the page's open port.
    void leavingThePageClosesItsPort()
    {
        _serial->ports = {QStringLiteral("/dev/ttyUSB0")};
        open();
        _screen->choosePort(QStringLiteral("/dev/ttyUSB0"));
        _screen->connectScale();
        QVERIFY(_serial->isOpen(QStringLiteral("/dev/ttyUSB0")));
        _window.reset();
        QVERIFY(!_serial->isOpen(QStringLiteral("/dev/ttyUSB0")));
    }
};

QTEST_MAIN(TestProductEditScreen)
#include "tst_product_edit_screen.moc"
