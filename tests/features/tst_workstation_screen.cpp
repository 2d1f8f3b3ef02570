// The workstation page driven headless: the local catalogue, synthetic cameras, a socat scale and
// a platform peer for the AI fill.
#include "core/camera_hub.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "features/workstation/form_card.h"
#include "features/workstation/media_gallery.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/workstation_header.h"
#include "features/workstation/panels/scale_panel.h"
#include "features/workstation/workstation_screen.h"
#include "platform/synthetic_camera.h"
#include "providers/app_providers.h"
#include "services/weighing_flow.h"
#include "theme/elided_label.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <condition_variable>
#include <mutex>

#include "support/recording_http_peer.h"
#include "support/socat_pair.h"
#include "support/test_home.h"
#include "support/wait_task.h"
#include "support/workstation_window.h"

using namespace qm;

namespace {

// The banner text the page is expected to show after a submit that was stored in the local
// catalogue with no store chosen. Several tests compare submitAlert() against it character for
// character, so any change to that wording on the page has to be copied here.
const QString kSavedLocally = QStringLiteral("Saved locally (no store selected — not published to shop)");
// The notice expected when the page's field checks fail. The data table uses it for both the
// two-letter name and the empty MSRP rows, so one message stands for several different missing or
// short fields.
const QString kRequired = QStringLiteral(
    "Please complete required fields: product name (at least 3 characters), sale price, MSRP, and category.");

// The platform service's recognition: answers what the test set, optionally held until released.
class PlatformScript {
public:
    // Sets the status and JSON body that the next reply() sends. init() puts it back to 200 with
    // an empty result object before every test, so a test only calls this when it needs a
    // different answer. It takes the lock because reply() reads these fields on the HTTP peer's
    // thread.
    void answer(int status, std::string body)
    {
        std::lock_guard lock(_mutex);
        _status = status;
        _body = std::move(body);
    }
    // Makes every later reply() block until release() is called or 20 seconds pass. The busy-page
    // test uses this to keep a recognition request in flight while it clicks around the page.
    void hold()
    {
        std::lock_guard lock(_mutex);
        _held = true;
    }
    // The flag is cleared inside its own scope so the lock is dropped before waiters are woken,
    // letting a woken reply() take the mutex at once. cleanup() calls this after every test, so a
    // request held by one test cannot block the next.
    void release()
    {
        {
            std::lock_guard lock(_mutex);
            _held = false;
        }
        // Wakes every reply() blocked in wait_for, not just one of them.
        _wake.notify_all();
    }
    // Runs on the peer's handler thread. It reads the status and body only after the wait ends, so
    // answer() can change them while a request is held. If the 20-second limit passes with the
    // flag still set, wait_for returns anyway and the reply goes out with the current values.
    void reply(httplib::Response &res)
    {
        std::unique_lock lock(_mutex);
        _wake.wait_for(lock, std::chrono::seconds(20), [this] { return !_held; });
        res.status = _status;
        res.set_content(_body, "application/json");
    }

private:
    // Guards _held, _status and _body, which are shared between the test thread and the peer's
    // thread; _wake waits on it.
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _held = false;
    int _status = 200;
    // The default answer is a result object with no fields, which is the same body init() restores
    // before each test.
    std::string _body = R"({"result":{}})";
};

// Writes a 64×48 JPEG filled with a single colour at path and returns that same path. This lets a
// call sit directly inside addMedia() or a LocalMedia initialiser.
QString writeJpeg(const QString &path, QColor color)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    image.save(path, "JPEG");
    return path;
}

} // namespace

// Each test gets a fresh temporary folder, synthetic camera backend and AppRegistry in init(), and
// loses its window and registry in cleanup(). The test home, language preference, theme and
// platform peer are set once in initTestCase() and shared by every test, so the catalogue itself
// lives on between tests and init() has to empty it.
class TestWorkstationScreen : public QObject {
    Q_OBJECT

private:
    // Optional so that construction waits until initTestCase(); it is emplaced once and kept for
    // the whole run.
    std::optional<TestHome> _home;
    // Emplaced again in every init(), which destroys the previous test's folder along with its
    // JPEGs and synthetic camera output.
    std::optional<QTemporaryDir> _files;
    // A local HTTP server that records every request it receives. Its URL is exported as
    // QUILLMAR_PLATFORM_URL, and recognitionSent() reads the recorded request bodies back.
    std::unique_ptr<RecordingHttpPeer> _platform;
    // Shared so the recognition handler lambda can hold its own copy of the pointer rather than
    // capturing this.
    std::shared_ptr<PlatformScript> _script;
    std::unique_ptr<AppRegistry> _registry;
    // Owns the window returned by showWorkstation(). _page points into it and is only usable while
    // the window lives, which is why cleanup() nulls _page right after resetting the window.
    std::unique_ptr<QWidget> _window;
    WorkstationScreen *_page = nullptr;

    // Blocks on the database provider's future on every call, so each use goes through the current
    // test's registry.
    std::shared_ptr<Catalogue> db() { return waitTask(_registry->future(databaseProvider)); }
    ProductFormCard *card() { return _page->formCard(); }

    // Shows the page, optionally opened on a route product id, and waits until the window is
    // active, the page reports it has started, and focus rests on the location field. The window
    // must be active because QApplication::focusWidget() only reports focus in the active window.
    // Tests that check where focus returns rely on this starting state.
    void openPage(std::optional<QString> id = std::nullopt)
    {
        _window = showWorkstation(*_registry, _page, std::move(id));
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(_page->isStarted(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(locationHasFocus(), 5000);
    }

    // Walks the app log and prepends each kept message, so the list comes out in the reverse of
    // entries() order. With no argument every entry is kept, with true only error entries, and
    // with false only non-error ones. For example, entries info A, error B, info C with
    // errors=false give [C, A].
    QStringList logLines(std::optional<bool> errors = std::nullopt)
    {
        QStringList lines;
        for (const AppLogEntry &entry : _registry->read(appLogProvider)->entries()) {
            if (!errors || (entry.level == AppLogLevel::error) == *errors) lines.prepend(entry.message);
        }
        return lines;
    }

    // Builds a photo row for productId with a fresh UUID id without braces and a newly written
    // dark-cyan JPEG named name in the temporary folder. The string after the path is left empty,
    // and order goes into the last field.
    LocalMedia photoOf(const QString &productId, const QString &name, qint64 order = 0)
    {
        return {QUuid::createUuid().toString(QUuid::WithoutBraces), productId, QStringLiteral("photo"),
                writeJpeg(_files->filePath(name), Qt::darkCyan), QString(), order};
    }

    // Returns a product filled in on every field the form shows: status ready, price 30, MSRP 45,
    // weight 1.25, location A-01, and both timestamps set to the same value. Tests override single
    // fields after calling it, and the update test checks that createdAt survives a save.
    LocalProduct stored(const QString &id, const QString &sku, const QString &title, qint64 stock = 1)
    {
        LocalProduct p;
        p.id = id;
        p.sku = sku;
        p.title = title;
        p.locationCode = QStringLiteral("A-01");
        p.description = QStringLiteral("Stored description");
        p.price = 30;
        p.msrp = 45;
        p.category = QStringLiteral("Clothing & Apparel");
        p.brand = QStringLiteral("Nike");
        p.size = QStringLiteral("M");
        p.color = QStringLiteral("Blue");
        p.stock = stock;
        p.weight = 1.25;
        p.status = ProductStatus::ready;
        p.createdAt = 1700000000000;
        p.updatedAt = 1700000000000;
        return p;
    }

    // Writes the product, then replaces its media rows with the given list; the default empty list
    // leaves the product with no media rows.
    void save(const LocalProduct &product, const QList<LocalMedia> &media = {})
    {
        waitTask(db()->upsertProduct(product));
        waitTask(db()->replaceMediaForProduct(product.id, media));
    }

    // Lists every product and filters by exact SKU, so a result with more than one entry would
    // show the same SKU stored twice.
    QList<LocalProduct> productsWithSku(const QString &sku)
    {
        QList<LocalProduct> found;
        for (const LocalProduct &p : waitTask(db()->listProducts())) {
            if (p.sku == sku) found << p;
        }
        return found;
    }

    // Fills what a submit needs; the weight and location stay as they are.
    void fillRequired(const QString &title = QStringLiteral("Canvas tote bag"))
    {
        _page->addMedia(writeJpeg(_files->filePath(QStringLiteral("item.jpg")), Qt::darkRed), QStringLiteral("photo"));
        QTest::keyClicks(card()->titleField(), title);
        _page->editField(FormField::price, QStringLiteral("25.00"));
        _page->editField(FormField::msrp, QStringLiteral("40.00"));
        _page->editField(FormField::category, QStringLiteral("Bags"));
    }

    // Searches the whole window by object name. It returns null once the dialog is gone, which the
    // QTRY waits use to detect that it has closed.
    QWidget *dialog(const char *name) { return _window->findChild<QWidget *>(QLatin1String(name)); }

    // Returns an empty string when the dialog is absent. Otherwise it reads the dialog's label
    // named wsAlertMessage, expecting every dialog it finds to contain one.
    QString dialogText(const char *name)
    {
        QWidget *content = dialog(name);
        return content ? content->findChild<QLabel *>(QStringLiteral("wsAlertMessage"))->text() : QString();
    }

    // Fails the test with the button's object name as the message if no such button exists. The
    // click is delivered straight to the button, so anything lying on top of it is bypassed,
    // unlike pointerClick().
    void click(const char *button)
    {
        auto *target = _window->findChild<WsActionButton *>(QLatin1String(button));
        QVERIFY2(target, button);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }

    // A click where the operator's pointer would land: through the window, so whatever lies on
    // top gets it.
    void pointerClick(QWidget *target)
    {
        // Converts the target's centre into window coordinates so the click on the window handle
        // lands wherever that point shows on screen, letting Qt pick the widget under it.
        const QPoint at = target->mapTo(_window.get(), target->rect().center());
        QTest::mouseClick(_window->windowHandle(), Qt::LeftButton, {}, at);
    }

    // The publish task runs detached and is never waited on. The test can therefore keep pumping
    // events and answer the confirm or alert dialog the submit opens while it is still running.
    void startSubmit()
    {
        runDetached(_page->publish(), QStringLiteral("test submit"));
    }

    // Waits for the confirm dialog, clicks the named button (wsConfirmOk or wsConfirmCancel), and
    // then waits for the dialog to close, so later checks see the state after the answer.
    void confirm(const char *button)
    {
        QTRY_VERIFY_WITH_TIMEOUT(dialog("wsConfirm"), 5000);
        click(button);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog("wsConfirm"), 5000);
    }

    // The body of the first recognition request after the first `skip` requests.
    QJsonObject recognitionSent(std::size_t skip)
    {
        // Requests recorded before the caller took its count are skipped. If nothing after that
        // matches, the empty object makes value("lang") an empty string and the comparison in the
        // caller fails.
        const std::vector<RecordedRequest> requests = _platform->requests();
        for (std::size_t i = skip; i < requests.size(); ++i) {
            if (requests[i].path == "/api/v1/ai/recognize") {
                return QJsonDocument::fromJson(QByteArray::fromStdString(requests[i].body)).object();
            }
        }
        return {};
    }

    // The field the page is expected to return focus to when it is idle, where the tests check
    // that a scan would land.
    bool locationHasFocus() { return QApplication::focusWidget() == card()->locationField(); }

private Q_SLOTS:
    // Sets the language to en before any page exists, which is why the AI test expects lang=en in
    // the request. The platform URL is exported before any registry is created in init(), so every
    // registry sees the local peer.
    void initTestCase()
    {
        _home.emplace();
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        applyWorkstationTheme(*qApp);
        _script = std::make_shared<PlatformScript>();
        _platform = std::make_unique<RecordingHttpPeer>();
        const std::shared_ptr<PlatformScript> script = _script;
        // The lambda captures the shared_ptr copy, so the handler keeps the script alive for as
        // long as the peer holds the handler.
        _platform->on("POST", "/api/v1/ai/recognize", [script](const auto &, auto &res) { script->reply(res); });
        // Device registration always succeeds, whatever the test has scripted for recognition.
        _platform->on("POST", "/api/v1/devices/register", [](const auto &, auto &res) {
            res.set_content(R"({"ok":true})", "application/json");
        });
        _platform->start();
        qputenv("QUILLMAR_PLATFORM_URL", _platform->url().toString().toUtf8());
    }

    // Points the synthetic cameras at this test's folder with a 5 ms settle time, resets the
    // recognition answer, then empties the catalogue. It then saves default settings and
    // invalidates settingsProvider so the page reads those defaults instead of a value kept from
    // an earlier test.
    void init()
    {
        _files.emplace();
        SyntheticCameraBackend::Config cameras;
        cameras.outputDir = _files->path();
        cameras.settle = std::chrono::milliseconds(5);
        CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(cameras));
        _script->answer(200, R"({"result":{}})");
        _registry = std::make_unique<AppRegistry>();
        // Products and stores are deleted one at a time because the catalogue sits in the shared
        // test home and keeps the previous test's rows.
        for (const LocalProduct &p : waitTask(db()->listProducts())) waitTask(db()->deleteProduct(p.id));
        for (const StoreConnection &s : waitTask(db()->listStores())) waitTask(db()->deleteStore(s.id));
        waitTask(_registry->read(settingsServiceProvider)->save(AppSettings{}));
        _registry->invalidate(settingsProvider);
    }

    void cleanup()
    {
        // A recognition request held by hold() is freed before the window goes, so its reply can
        // finish.
        _script->release();
        _window.reset();
        _page = nullptr;
        // Every camera lease must be returned before the registry is dropped, and before the next
        // init() installs a new camera backend.
        QTRY_VERIFY_WITH_TIMEOUT(CameraHub::leases().isEmpty(), 10000);
        _registry.reset();
    }

    void routeIdOpensTheSavedProduct()
    {
        LocalProduct product = stored(QStringLiteral("p-route"), QStringLiteral("RT-1"), QStringLiteral("Wool scarf"));
        product.price = 12;
        product.weight = 1.5;
        product.weightUnit = QStringLiteral("kg");
        product.size = QStringLiteral("XXXL");
        // No store with this id exists, because init() deleted every store.
        product.storeConnectionId = QStringLiteral("store-gone");
        const LocalMedia photo = photoOf(product.id, QStringLiteral("scarf.jpg"));
        save(product, {photo});
        // Another product with the same SKU: a lookup, were one started, would find it.
        save(stored(QStringLiteral("p-twin"), QStringLiteral("RT-1"), QStringLiteral("Twin")));

        openPage(product.id);
        QCOMPARE(card()->titleField()->text(), QStringLiteral("Wool scarf"));
        QCOMPARE(card()->skuField()->text(), QStringLiteral("RT-1"));
        // A stored price of 12 is expected to appear with one decimal, as "12.0", rather than in
        // the two-decimal form the typed "25.00" keeps.
        QCOMPARE(card()->priceField()->text(), QStringLiteral("12.0"));
        QCOMPARE(card()->weightText()->text(), QStringLiteral("1.50 kg"));
        // 1.5 kg shown alongside its gram equivalent: 1.5 × 1000 = 1500.0 g.
        QCOMPARE(card()->secondaryWeightText()->text(), QStringLiteral("1500.0 g"));
        QCOMPARE(_page->form().media.size(), 1);
        QCOMPARE(_page->form().media.first().id, photo.id);
        // A store that no longer exists is no longer the product's store: nothing is ticked, and a
        // submit saves locally instead of failing against the missing store.
        QTRY_VERIFY_WITH_TIMEOUT(_page->form().storeIds.isEmpty(), 5000);
        QVERIFY(card()->storeChoice()->chosen().isEmpty());
        // A size outside the built-in list is listed last and selected.
        QCOMPARE(card()->sizeBox()->choices().last(), QStringLiteral("XXXL"));
        QCOMPARE(card()->sizeBox()->currentChoice(), QStringLiteral("XXXL"));
        QVERIFY(logLines(false).contains(QStringLiteral("Loaded product: Wool scarf")));

        // Gives any lookup the page might start time to run; none may flag the twin product.
        QTest::qWait(600);
        QVERIFY(!_page->form().skuConflict);
        QVERIFY(!_page->isSkuChecking());
        QVERIFY(!card()->skuExistBox()->isVisible());
    }

    void unknownRouteIdLeavesAnEmptyForm()
    {
        openPage(QStringLiteral("no-such-product"));
        QCOMPARE(_page->form().productId, QStringLiteral("no-such-product"));
        QVERIFY(card()->titleField()->text().isEmpty());
        QVERIFY(logLines(true).contains(QStringLiteral("Product not found: no-such-product")));
    }

    // The stored product has stock 7 and a photo. The page is expected to offer it as a copy
    // first, with stock reset to 1, and to restore 7 only when Update is chosen.
    void typedSkuOffersTheLocalProductAsACopyOrAnUpdate()
    {
        save(stored(QStringLiteral("p-abc"), QStringLiteral("ABC"), QStringLiteral("Blue jacket"), 7),
             {photoOf(QStringLiteral("p-abc"), QStringLiteral("jacket.jpg"))});
        openPage();
        QTest::keyClicks(card()->skuField(), QStringLiteral("ABC"));
        QTRY_VERIFY_WITH_TIMEOUT(card()->skuExistBox()->isVisible(), 5000);
        QCOMPARE(card()->titleField()->text(), QStringLiteral("Blue jacket"));
        QCOMPARE(card()->stockField()->text(), QStringLiteral("1"));
        QVERIFY(card()->copyChoice()->isChecked());
        QCOMPARE(card()->submitButton()->text(), QStringLiteral("Submit new"));
        QVERIFY(logLines(false).contains(QStringLiteral("Loaded existing SKU product")));

        // The click lands 6 px from the left edge and halfway down the radio button.
        QTest::mouseClick(card()->updateChoice(), Qt::LeftButton, {}, QPoint(6, card()->updateChoice()->height() / 2));
        QCOMPARE(card()->stockField()->text(), QStringLiteral("7"));
        QCOMPARE(card()->submitButton()->text(), QStringLiteral("Update product"));

        // Updating keeps one product under that SKU, with the operator's stock.
        // The stored weight and location need no warning.
        startSubmit();
        QTRY_VERIFY_WITH_TIMEOUT(dialog("wsConfirm"), 5000);
        QVERIFY(dialogText("wsConfirm").startsWith(QStringLiteral("Save changes to this product?")));
        confirm("wsConfirmOk");
        // Success here means the local save path ran, because no store exists after init().
        QTRY_COMPARE_WITH_TIMEOUT(_page->submitAlert(), std::optional<QString>(kSavedLocally), 5000);
        const QList<LocalProduct> abc = productsWithSku(QStringLiteral("ABC"));
        QCOMPARE(abc.size(), 1);
        QCOMPARE(abc.first().id, QStringLiteral("p-abc"));
        QCOMPARE(abc.first().stock, 7);
        QCOMPARE(abc.first().createdAt, 1700000000000);
    }

    // ABC-1 is already taken by another product, so the copy of ABC is expected to be stored as
    // ABC-2. It gets a new product id and a new media row that points at the same image file as
    // the original.
    void copyIsStoredUnderTheNextFreeSuffixWithNewMedia()
    {
        const LocalMedia original = photoOf(QStringLiteral("p-abc"), QStringLiteral("jacket.jpg"));
        save(stored(QStringLiteral("p-abc"), QStringLiteral("ABC"), QStringLiteral("Blue jacket"), 7), {original});
        save(stored(QStringLiteral("p-abc1"), QStringLiteral("ABC-1"), QStringLiteral("Older copy")));
        openPage();
        // A non-zero weight is applied before the SKU is typed; the first confirm is then expected
        // to be the copy question, not the weight and location warning.
        _page->applyScaleWeight(1.0);
        QTest::keyClicks(card()->skuField(), QStringLiteral("ABC"));
        QTRY_VERIFY_WITH_TIMEOUT(card()->skuExistBox()->isVisible(), 5000);

        startSubmit();
        QTRY_VERIFY_WITH_TIMEOUT(dialog("wsConfirm"), 5000);
        QVERIFY(dialogText("wsConfirm").startsWith(QStringLiteral("Submit as a new product? (A new SKU will be generated.)")));
        confirm("wsConfirmOk");
        QTRY_COMPARE_WITH_TIMEOUT(_page->submitAlert(), std::optional<QString>(kSavedLocally), 5000);

        const QList<LocalProduct> copies = productsWithSku(QStringLiteral("ABC-2"));
        QCOMPARE(copies.size(), 1);
        QVERIFY(copies.first().id != QStringLiteral("p-abc"));
        QCOMPARE(copies.first().title, QStringLiteral("Blue jacket"));
        const QList<LocalMedia> media = waitTask(db()->listMedia(copies.first().id));
        QCOMPARE(media.size(), 1);
        QVERIFY(media.first().id != original.id);
        QCOMPARE(media.first().localPath, original.localPath);
        // The original keeps its own rows.
        QCOMPARE(waitTask(db()->listMedia(QStringLiteral("p-abc"))).first().id, original.id);
        QCOMPARE(productsWithSku(QStringLiteral("ABC")).first().stock, 7);
        QVERIFY(logLines(false).contains(QStringLiteral("Copied as new product SKU=ABC-2")));
    }

    void emptyingTheSkuRemovesTheConflictBox()
    {
        save(stored(QStringLiteral("p-abc"), QStringLiteral("ABC"), QStringLiteral("Blue jacket")));
        openPage();
        QTest::keyClicks(card()->skuField(), QStringLiteral("ABC"));
        QTRY_VERIFY_WITH_TIMEOUT(card()->skuExistBox()->isVisible(), 5000);
        card()->skuField()->selectAll();
        QTest::keyClick(card()->skuField(), Qt::Key_Backspace);
        // The box follows the typed SKU at once; the lookup then drops the conflict.
        QVERIFY(!card()->skuExistBox()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!_page->form().skuConflict, 5000);
        // With the SKU emptied, the submit button is expected to return to its default "5: Submit
        // Product" label, not the copy or update label.
        QCOMPARE(card()->submitButton()->text(), QStringLiteral("5: Submit Product"));
    }

    // Each row breaks one requirement. No row ever sets a price, yet the "only a video" row
    // expects "Take a photo first", so the photo check has to come before the field checks.
    void formsThatCannotBeSubmittedShowANotice_data()
    {
        QTest::addColumn<bool>("photo");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("msrp");
        QTest::addColumn<QString>("notice");
        QTest::newRow("only a video") << false << QStringLiteral("Canvas tote bag") << QStringLiteral("40")
                                      << QStringLiteral("Take a photo first");
        QTest::newRow("two-letter name") << true << QStringLiteral("ab") << QStringLiteral("40") << kRequired;
        QTest::newRow("empty MSRP") << true << QStringLiteral("Canvas tote bag") << QString() << kRequired;
    }

    void formsThatCannotBeSubmittedShowANotice()
    {
        QFETCH(bool, photo);
        QFETCH(QString, title);
        QFETCH(QString, msrp);
        QFETCH(QString, notice);
        openPage();
        // clip.mp4 is never written; only its path is attached as video.
        _page->addMedia(_files->filePath(QStringLiteral("clip.mp4")), QStringLiteral("video"));
        if (photo) _page->addMedia(writeJpeg(_files->filePath(QStringLiteral("p.jpg")), Qt::gray), QStringLiteral("photo"));
        QTest::keyClicks(card()->titleField(), title);
        _page->editField(FormField::msrp, msrp);
        _page->editField(FormField::category, QStringLiteral("Bags"));
        // The location is typed here but is not a required field for these rows.
        QTest::keyClicks(card()->locationField(), QStringLiteral("B-2"));

        startSubmit();
        QTRY_VERIFY_WITH_TIMEOUT(dialog("wsAlert"), 5000);
        QCOMPARE(dialogText("wsAlert"), notice);
        QVERIFY(logLines(true).contains(notice));
        // Focus moves inside the notice never reach the location field.
        auto *ok = _window->findChild<WsActionButton *>(QStringLiteral("wsAlertButton"));
        ok->setFocus();
        // Leaves time for any deferred focus change to run before checking that the location field
        // did not take focus.
        QTest::qWait(300);
        QVERIFY(!locationHasFocus());
        click("wsAlertButton");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog("wsAlert"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(locationHasFocus(), 5000);
        // A rejected submit stores nothing and keeps the typed title.
        QVERIFY(waitTask(db()->listProducts()).isEmpty());
        QCOMPARE(card()->titleField()->text(), title);
    }

    void cancellingTheWarningKeepsTheFormAndTheScanFocus()
    {
        openPage();
        // fillRequired() leaves the weight at 0 and the location empty, which is exactly the pair
        // the warning below names.
        fillRequired();
        QTest::keyClicks(card()->skuField(), QStringLiteral("NEW-1"));
        startSubmit();
        QTRY_VERIFY_WITH_TIMEOUT(dialog("wsConfirm"), 5000);
        QCOMPARE(dialogText("wsConfirm"), QStringLiteral("Weight is 0 and location is empty. Continue submitting?"));
        confirm("wsConfirmCancel");
        QTRY_VERIFY_WITH_TIMEOUT(locationHasFocus(), 5000);
        QVERIFY(logLines(false).contains(QStringLiteral("Publish cancelled")));
        QVERIFY(waitTask(db()->listProducts()).isEmpty());
        QCOMPARE(card()->titleField()->text(), QStringLiteral("Canvas tote bag"));
        QCOMPARE(_page->form().media.size(), 1);
    }

    // A complete new product with no store. It is expected to be saved under the form's product
    // id, with the scale weight 2.0 and the one photo. Afterwards the form starts a new product
    // id, keeping price, MSRP, category and size while resetting stock to 1 and weight to 0.
    void savingWithoutAStoreClearsTheFormForTheNextItem()
    {
        openPage();
        fillRequired();
        _page->editField(FormField::size, QStringLiteral("L"));
        QTest::keyClicks(card()->skuField(), QStringLiteral("TOTE-9"));
        QTest::keyClicks(card()->locationField(), QStringLiteral("C-3"));
        _page->applyScaleWeight(2.0);
        const QString id = _page->form().productId;

        startSubmit();
        QTRY_VERIFY_WITH_TIMEOUT(dialog("wsConfirm"), 5000);
        // The confirm summary shows the typed price as entered, 25.00, followed by USD.
        QCOMPARE(dialogText("wsConfirm"), QStringLiteral("Submit this new product?\n\nName: Canvas tote bag\nSKU: TOTE-9\n"
                                                         "Location: C-3\nSale price: 25.00 USD"));
        confirm("wsConfirmOk");
        QTRY_COMPARE_WITH_TIMEOUT(_page->submitAlert(), std::optional<QString>(kSavedLocally), 5000);
        QVERIFY(!_page->submitAlertIsError());
        QVERIFY(card()->banner()->isVisible());

        const std::optional<LocalProduct> saved = waitTask(db()->getProduct(id));
        QVERIFY(saved);
        QCOMPARE(saved->sku, QStringLiteral("TOTE-9"));
        QCOMPARE(saved->weight, 2.0);
        QCOMPARE(waitTask(db()->listMedia(id)).size(), 1);
        QVERIFY(logLines(false).contains(QStringLiteral("Saved locally: Canvas tote bag")));

        // Price, MSRP, category and size stay for the next item; the rest starts again.
        QVERIFY(_page->form().productId != id);
        QVERIFY(card()->titleField()->text().isEmpty());
        QVERIFY(card()->skuField()->text().isEmpty());
        QCOMPARE(card()->priceField()->text(), QStringLiteral("25.00"));
        QCOMPARE(card()->msrpField()->text(), QStringLiteral("40.00"));
        QCOMPARE(card()->categoryBox()->currentChoice(), QStringLiteral("Bags"));
        QCOMPARE(card()->sizeBox()->currentChoice(), QStringLiteral("L"));
        QCOMPARE(card()->stockField()->text(), QStringLiteral("1"));
        // The reset weight is shown in lbs, the unit the default settings saved in init() lead to.
        QCOMPARE(card()->weightText()->text(), QStringLiteral("0.00 lbs"));
        QVERIFY(_page->form().media.isEmpty());
        QVERIFY(card()->storeChoice()->chosen().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(locationHasFocus(), 5000);

        // The banner's close mark hides it.
        auto *close = card()->banner()->findChild<QWidget *>(QStringLiteral("wsSubmitBannerClose"));
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!_page->submitAlert());
        QVERIFY(!card()->banner()->isVisible());
    }

    // A reading alone changes no form: Weighing takes the stable weight, in the chosen unit, and
    // says "settling" on its button and on the scale panel while the readings settle.
    void weighingWaitsForAStableWeightInTheChosenUnit()
    {
        // The test stops here with this message when socat is not on the PATH, because the scale
        // is driven through the pseudo-terminal pair socat creates.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(), "socat is not installed");
        // Only the weight unit differs from the defaults, so the form shows kg while the scale
        // reports pounds.
        waitTask(_registry->read(settingsServiceProvider)->save(AppSettings{}.copyWith({.weightUnit = QStringLiteral("kg")})));
        _registry->invalidate(settingsProvider);
        QTemporaryDir ports;
        SocatPair socat(ports.path());
        QVERIFY(socat.start());
        openPage();
        QCOMPARE(_page->header()->inputs().frameCount, 0);
        QCOMPARE(WorkstationHeader::clockText(_page->header()->inputs().lastFrameAt), QStringLiteral("--:--:--"));

        // No scale yet: the weigh button only says so.
        click("wsWeighButton");
        QVERIFY(logLines(true).contains(QStringLiteral("No scale reading — connect the scale first")));
        QVERIFY(!_page->weighing()->isWaiting());

        const auto scale = _registry->read(scaleServiceProvider);
        scale->open(socat.scalePath());
        // A single reading is counted by the header but is not stable, so the form weight stays at
        // 0.00 kg.
        QVERIFY(socat.write("+002.50000.00lb\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(_page->header()->inputs().frameCount, 1, 10000);
        QVERIFY(_page->header()->inputs().lastFrameAt.has_value());
        QCOMPARE(card()->weightText()->text(), QStringLiteral("0.00 kg"));

        auto *weigh = _window->findChild<WsActionButton *>(QStringLiteral("wsWeighButton"));
        const QString weighText = weigh->text();
        auto *stability = _page->scalePanel()->findChild<ElidedLabel *>(QStringLiteral("scaleStability"));
        QCOMPARE(stability->text(), QStringLiteral("Settling… · Scale: 2.50 lb"));
        click("wsWeighButton");
        QVERIFY(_page->weighing()->isWaiting());
        QCOMPARE(weigh->text(), QStringLiteral("Settling…"));
        QCOMPARE(_page->scalePanel()->findChild<WsActionButton *>(QStringLiteral("scaleApply"))->text(),
                 QStringLiteral("Settling…"));
        // The wait is no busy state: nothing covers the page or holds back a scan.
        QVERIFY(!_page->isBusy());
        QVERIFY(!logLines(false).contains(QStringLiteral("Weight applied 1.13 kg")));

        // After four more copies of the same frame the reading is stable. 2.50 lb × 0.4536 ≈ 1.134
        // kg, which is shown as 1.13 kg with the secondary text 1134.0 g.
        QVERIFY(socat.write(QByteArray("+002.50000.00lb\r\n").repeated(4)));
        QTRY_COMPARE_WITH_TIMEOUT(card()->weightText()->text(), QStringLiteral("1.13 kg"), 10000);
        QCOMPARE(card()->secondaryWeightText()->text(), QStringLiteral("1134.0 g"));
        QCOMPARE(weigh->text(), weighText);
        QCOMPARE(stability->text(), QStringLiteral("Stable · Scale: 2.50 lb"));
        QCOMPARE(logLines(false).count(QStringLiteral("Weight applied 1.13 kg")), 1);

        // Still stable: taken at once.
        click("wsWeighButton");
        QVERIFY(!_page->weighing()->isWaiting());
        // A second press while the reading is still stable applies the weight again right away, so
        // the log line now appears twice.
        QCOMPARE(logLines(false).count(QStringLiteral("Weight applied 1.13 kg")), 2);
        scale->close();
    }

    // With auto-apply on, a saved product keeps its stored weight while the scale still holds the
    // previous item; the next new stable weight replaces it.
    void autoApplySparesAnOpenedProductUntilTheWeightChanges()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(), "socat is not installed");
        // Only auto-apply of stable weight is switched on; the unit stays at the default, pounds.
        waitTask(_registry->read(settingsServiceProvider)->save(AppSettings{}.copyWith({.autoApplyStableWeight = true})));
        _registry->invalidate(settingsProvider);
        const LocalProduct product = stored(QStringLiteral("p-weighed"), QStringLiteral("WG-1"), QStringLiteral("Boots"));
        save(product);
        QTemporaryDir ports;
        SocatPair socat(ports.path());
        QVERIFY(socat.start());
        const auto scale = _registry->read(scaleServiceProvider);
        scale->open(socat.scalePath());
        // The scale has settled on this weight before the page opens, as if the previous item were
        // still on it.
        QVERIFY(socat.write(QByteArray("+003.00000.00lb\r\n").repeated(5)));
        QTRY_VERIFY_WITH_TIMEOUT(scale->settler().stable().has_value(), 10000);

        openPage(product.id);
        QTRY_COMPARE(card()->titleField()->text(), QStringLiteral("Boots"));
        QCOMPARE(_page->form().weight, 1.25);
        // The old item lifted and put back: the same weight settles again and is left alone.
        QVERIFY(socat.write(QByteArray("+000.00000.00lb\r\n").repeated(5) + QByteArray("+003.00000.00lb\r\n").repeated(5)));
        // 5 + 5 + 5 = 15 frames, so by this check every frame written so far has been read. The
        // stored 1.25 must still be untouched at that point.
        QTRY_COMPARE_WITH_TIMEOUT(scale->frameCount(), 15, 10000);
        QCOMPARE(_page->form().weight, 1.25);

        QVERIFY(socat.write(QByteArray("+002.20000.00lb\r\n").repeated(5)));
        // The new stable weight is applied in pounds as 2.2, replacing the stored 1.25.
        QTRY_COMPARE_WITH_TIMEOUT(_page->form().weight, 2.2, 10000);
        QVERIFY(logLines(false).contains(QStringLiteral("Stable weight applied 2.20 lb")));
        scale->close();
    }

    // The live scale never rewrites a saved product's weight; Weighing does.
    void savedProductKeepsItsWeightUntilWeighed()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(), "socat is not installed");
        LocalProduct product = stored(QStringLiteral("p-pan"), QStringLiteral("PAN-1"), QStringLiteral("Cast iron pan"));
        product.weight = 1.67;
        product.weightUnit = QStringLiteral("lb");
        save(product);
        QTemporaryDir ports;
        SocatPair socat(ports.path());
        QVERIFY(socat.start());
        const auto scale = _registry->read(scaleServiceProvider);
        scale->open(socat.scalePath());
        // Writes the frame eight times, 20 ms apart, so the readings arrive as a stream rather
        // than in a single write.
        const auto feed = [&socat](const QByteArray &frame) {
            for (int i = 0; i < 8; ++i) {
                QVERIFY(socat.write(frame));
                QTest::qWait(20);
            }
        };
        feed("+001.84000.00lb\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(scale->lastReading().has_value(), 10000);

        openPage(product.id);
        QTRY_COMPARE_WITH_TIMEOUT(card()->titleField()->text(), QStringLiteral("Cast iron pan"), 5000);
        // Live readings after the page opens must not change the 1.67 lb stored on the product.
        feed("+001.84000.00lb\r\n");
        QCOMPARE(card()->weightText()->text(), QStringLiteral("1.67 lbs"));
        QCOMPARE(_page->form().weight, 1.67);

        // Pressing the weigh button applies the live 1.84 lb reading.
        click("wsWeighButton");
        QTRY_COMPARE_WITH_TIMEOUT(card()->weightText()->text(), QStringLiteral("1.84 lbs"), 10000);
        scale->close();
    }

    void photoButtonAddsAThumbnailUpToTheLimit()
    {
        openPage();
        auto *photo = _window->findChild<WsActionButton *>(QStringLiteral("wsPhotoButton"));
        // The photo button is only usable once the photo panel has a camera controller from the
        // synthetic backend.
        QTRY_VERIFY_WITH_TIMEOUT(_page->photoPanel()->controller() != nullptr, 10000);
        click("wsPhotoButton");
        QTRY_COMPARE_WITH_TIMEOUT(_page->form().media.size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_page->photoGallery()->tiles().size(), 1, 5000);
        QVERIFY(QFileInfo::exists(_page->form().media.first().localPath));
        QCOMPARE(_page->form().media.first().productId, _page->form().productId);
        // The default limit is one photo.
        QVERIFY(!photo->isEnabled());
        // Importing a photo is disabled as well as taking one, because the limit counts every
        // photo.
        QVERIFY(!_window->findChild<WsActionButton *>(QStringLiteral("wsImportPhotoButton"))->isEnabled());

        // Deleting from the gallery frees the slot again; the file stays.
        const QString path = _page->form().media.first().localPath;
        _page->photoGallery()->tiles().first()->deleteButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(_page->form().media.isEmpty(), 5000);
        QVERIFY(photo->isEnabled());
        QVERIFY(QFileInfo::exists(path));
    }

    void videoButtonsFollowTheAttachedVideo()
    {
        openPage();
        auto *record = _window->findChild<WsActionButton *>(QStringLiteral("wsRecordButton"));
        auto *import = _window->findChild<WsActionButton *>(QStringLiteral("wsImportVideoButton"));
        QVERIFY(record->isEnabled());
        QVERIFY(import->isEnabled());
        // Two photos and a video get sort orders 0, 1 and 2 in the order they are added.
        _page->addMedia(writeJpeg(_files->filePath(QStringLiteral("a.jpg")), Qt::blue), QStringLiteral("photo"));
        _page->addMedia(writeJpeg(_files->filePath(QStringLiteral("b.jpg")), Qt::blue), QStringLiteral("photo"));
        _page->addMedia(_files->filePath(QStringLiteral("clip.mp4")), QStringLiteral("video"));
        QVERIFY(!record->isEnabled());
        QVERIFY(!import->isEnabled());
        // Sort orders count every kind; a removal leaves the others' orders alone.
        QCOMPARE(_page->form().media.at(2).sortOrder, 2);
        _page->removeMedia(_page->form().media.first().id);
        QCOMPARE(_page->form().media.at(0).sortOrder, 1);
        QCOMPARE(_page->form().media.at(1).sortOrder, 2);
        // Clearing images also removes the video, which re-enables recording.
        click("wsClearImagesButton");
        QVERIFY(_page->form().media.isEmpty());
        QVERIFY(record->isEnabled());
        QVERIFY(logLines(false).contains(QStringLiteral("Images cleared")));
    }

    void aiFillWritesWhatTheServiceRecognised_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("brand");
        // A title and description replace the old values, while category and brand keep Bags and
        // Puma.
        QTest::newRow("title and description") << R"({"result":{"title":"Red scarf","description":"Soft wool"}})"
                                               << "Red scarf" << "Soft wool" << "Bags" << "Puma";
        // With only judgement, its first line becomes the title and the description keeps Old
        // text.
        QTest::newRow("judgement's first line") << R"({"result":{"judgement":"Leather belt\nbrown, size 34"}})"
                                                << "Leather belt" << "Old text" << "Bags" << "Puma";
        // desc fills the description, an empty category keeps Bags, and the brand becomes Acme.
        QTest::newRow("empty category kept") << R"({"result":{"desc":"Short","category":"","brand":"Acme"}})"
                                             << "Old name" << "Short" << "Bags" << "Acme";
        // An empty title clears the field, and the description and category are written exactly as
        // sent, spaces and the &amp; entity included.
        QTest::newRow("values as received") << R"({"result":{"title":"","short_description":" x ","category":"Shoes &amp; Co"}})"
                                            << "" << " x " << "Shoes &amp; Co" << "Puma";
    }

    void aiFillWritesWhatTheServiceRecognised()
    {
        QFETCH(QString, answer);
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(QString, category);
        QFETCH(QString, brand);
        _script->answer(200, answer.toStdString());
        openPage();
        _page->addMedia(writeJpeg(_files->filePath(QStringLiteral("shot.jpg")), Qt::green), QStringLiteral("photo"));
        _page->editField(FormField::title, QStringLiteral("Old name"));
        _page->editField(FormField::description, QStringLiteral("Old text"));
        _page->editField(FormField::category, QStringLiteral("Bags"));
        _page->editField(FormField::brand, QStringLiteral("Puma"));
        _page->editField(FormField::price, QStringLiteral("9.99"));
        // Requests already recorded, from earlier tests or page startup, are skipped when looking
        // for this test's request.
        const auto before = _platform->requests().size();

        click("wsAiButton");
        QTRY_VERIFY_WITH_TIMEOUT(logLines(false).contains(QStringLiteral("AI recognize done")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!_page->isBusy(), 5000);
        QCOMPARE(card()->titleField()->text(), title);
        QCOMPARE(card()->descriptionField()->toPlainText(), description);
        QCOMPARE(card()->categoryBox()->currentChoice(), category);
        QCOMPARE(card()->brandBox()->currentChoice(), brand);
        // Recognition does not touch the price.
        QCOMPARE(card()->priceField()->text(), QStringLiteral("9.99"));
        // The configured language goes with the request (English unless changed).
        QCOMPARE(recognitionSent(before).value(QStringLiteral("lang")).toString(), QStringLiteral("en"));
    }

    void aiFillSendsATryOnImageWhenThereIsNoPhoto()
    {
        _script->answer(200, R"({"result":{"title":"Dress"}})");
        openPage();
        const QString tryon = writeJpeg(_files->filePath(QStringLiteral("tryon.jpg")), Qt::magenta);
        _page->addMedia(tryon, QStringLiteral("tryon"));
        const auto before = _platform->requests().size();
        // runAi() is awaited directly, so there is no need to poll the log for completion.
        waitTask(_page->runAi());
        QFile file(tryon);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject body = recognitionSent(before);
        // The request carries the try-on file's bytes in base64, matching the file exactly.
        QCOMPARE(body.value(QStringLiteral("image_base64")).toString(), QString::fromLatin1(file.readAll().toBase64()));
        QCOMPARE(card()->titleField()->text(), QStringLiteral("Dress"));
    }

    void aiFailuresShowAnErrorBannerAndKeepTheForm_data()
    {
        QTest::addColumn<bool>("media");
        QTest::addColumn<QString>("banner");
        // With no media the fill is expected to fail with "Take a photo first", whatever the peer
        // would answer.
        QTest::newRow("no media") << false << QStringLiteral("Take a photo first");
        // The peer answers 500; only the start of the banner is checked, since the rest is left
        // open.
        QTest::newRow("service error") << true << QStringLiteral("Recognition failed: ");
    }

    void aiFailuresShowAnErrorBannerAndKeepTheForm()
    {
        QFETCH(bool, media);
        QFETCH(QString, banner);
        _script->answer(500, R"({"error":"busy"})");
        openPage();
        if (media) _page->addMedia(writeJpeg(_files->filePath(QStringLiteral("x.jpg")), Qt::red), QStringLiteral("photo"));
        _page->editField(FormField::title, QStringLiteral("Kept name"));
        waitTask(_page->runAi());
        QVERIFY(_page->submitAlert());
        QVERIFY(_page->submitAlert()->startsWith(banner));
        QVERIFY(_page->submitAlertIsError());
        // The banner text is also written to the log as an error.
        QVERIFY(logLines(true).contains(*_page->submitAlert()));
        QCOMPARE(card()->titleField()->text(), QStringLiteral("Kept name"));
        QVERIFY(!_page->isBusy());
    }

    void busyPageIgnoresThePointer()
    {
        // The recognition request will hang until release(), keeping the page busy.
        _script->hold();
        _script->answer(200, R"({"result":{"title":"Recognised"}})");
        openPage();
        _page->addMedia(writeJpeg(_files->filePath(QStringLiteral("y.jpg")), Qt::yellow), QStringLiteral("photo"));
        _page->editField(FormField::title, QStringLiteral("Typed name"));
        _page->showSubmitAlert(QStringLiteral("Earlier result"), false);
        click("wsAiButton");
        QTRY_VERIFY_WITH_TIMEOUT(_page->isBusy(), 5000);
        QCOMPARE(_page->busyText(), QStringLiteral("AI recognizing…"));
        // The header shows the busy text with no progress value.
        QVERIFY(!_page->header()->inputs().busyProgress);
        QCOMPARE(_page->header()->inputs().busyText, QStringLiteral("AI recognizing…"));
        // The request hides the earlier banner.
        QVERIFY(!_page->submitAlert());

        // Both clicks go through the window, and while the page is busy the expectation is that
        // neither the clear-form nor the clear-images button reacts.
        pointerClick(_window->findChild<WsActionButton *>(QStringLiteral("wsClearFormButton")));
        pointerClick(_window->findChild<WsActionButton *>(QStringLiteral("wsClearImagesButton")));
        QCOMPARE(card()->titleField()->text(), QStringLiteral("Typed name"));
        QCOMPARE(_page->form().media.size(), 1);
        // Focus changes while busy leave the cursor where it is.
        card()->titleField()->setFocus();
        card()->titleField()->clearFocus();
        QTest::qWait(300);
        QVERIFY(!locationHasFocus());

        _script->release();
        QTRY_VERIFY_WITH_TIMEOUT(!_page->isBusy(), 10000);
        QCOMPARE(card()->titleField()->text(), QStringLiteral("Recognised"));
        QVERIFY(_page->header()->inputs().busyText.isEmpty());
        // Once the page is no longer busy, the same pointer click on clear images works again.
        pointerClick(_window->findChild<WsActionButton *>(QStringLiteral("wsClearImagesButton")));
        QVERIFY(_page->form().media.isEmpty());
    }

    void clearFormKeepsWhatTheNextItemShares()
    {
        openPage();
        fillRequired();
        _page->editField(FormField::size, QStringLiteral("S"));
        _page->editField(FormField::brand, QStringLiteral("Nike"));
        _page->editField(FormField::stock, QStringLiteral("5"));
        // Applying a scale weight of 3.0 gives the clear something to reset; the weight is
        // expected to go back to 0.
        _page->applyScaleWeight(3.0);
        click("wsClearFormButton");
        QVERIFY(card()->titleField()->text().isEmpty());
        QCOMPARE(card()->brandBox()->currentChoice(), QString());
        QCOMPARE(card()->stockField()->text(), QStringLiteral("1"));
        QCOMPARE(card()->priceField()->text(), QStringLiteral("25.00"));
        QCOMPARE(card()->sizeBox()->currentChoice(), QStringLiteral("S"));
        QCOMPARE(card()->categoryBox()->currentChoice(), QStringLiteral("Bags"));
        QCOMPARE(_page->form().weight, 0.0);
        QVERIFY(_page->form().media.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(locationHasFocus(), 5000);
        QVERIFY(logLines(false).contains(QStringLiteral("Form cleared (kept price/category/size)")));
    }

    void newBrandIsStoredSortedWithoutBuiltIns()
    {
        // Removing the stored list first means the test starts with no custom brands saved.
        LocalPrefs::instance().remove(QStringLiteral("quillmar.custom_brands"));
        openPage();
        QTest::mouseClick(_window->findChild<WsActionButton *>(QStringLiteral("wsBrandAdd")), Qt::LeftButton);
        QVERIFY(card()->newBrandRow()->isVisible());
        // The surrounding spaces are expected to be trimmed, so the brand is stored as Acme.
        QTest::keyClicks(card()->newBrandField(), QStringLiteral("  Acme  "));
        click("wsBrandConfirm");
        QVERIFY(!card()->newBrandRow()->isVisible());
        QCOMPARE(card()->brandBox()->currentChoice(), QStringLiteral("Acme"));
        QCOMPARE(_page->form().brand, QStringLiteral("Acme"));
        const QJsonArray stored = QJsonDocument::fromJson(
            LocalPrefs::instance().read(QStringLiteral("quillmar.custom_brands")).value_or(QString()).toUtf8()).array();
        // The saved list holds exactly one entry, Acme.
        QCOMPARE(stored, QJsonArray({QStringLiteral("Acme")}));
    }
};

// QTEST_MAIN creates the application object and runs each private slot. The .moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestWorkstationScreen)
#include "tst_workstation_screen.moc"
