// The workstation as a scanning station: codes typed by a scanner land in the right field
// whatever the operator clicked, opened or left focused before.
#include "core/camera_hub.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "features/workstation/form_card.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/workstation_screen.h"
#include "platform/synthetic_camera.h"
#include "providers/app_providers.h"
#include "theme/workstation_theme.h"
#include "theme/ws_action_button.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "support/scanner_keys.h"
#include "support/test_home.h"
#include "support/wait_task.h"
#include "support/workstation_window.h"

using namespace qm;

namespace {

constexpr int kWait = 10000;

// What the operator did just before the scan.
enum class Before {
    nothing,
    photoClicked,
    weighClicked,
    // Clicks the AI button while the form has no photo. act() waits for the submit alert this
    // raises as proof that the click was handled.
    aiClickedWithoutPhoto,
    noticeClosed,
    brandChosenFromList,
    // The brand popup is still open when the scans are typed, so the data row does not expect
    // focus to go back to the location field first.
    brandListOpen,
    brandFocusedByKeyboard,
    storeFocusedByKeyboard,
    videoTickClicked,
    skuFieldFocused,
    photoLimitFocused,
};

} // namespace

// Registers Before with Qt's metatype system so QTest::addColumn<Before> and QFETCH can carry it
// through the data rows.
Q_DECLARE_METATYPE(Before)

class TestScanStation : public QObject {
    Q_OBJECT

private:
    std::optional<TestHome> _home;
    // Recreated in every init(). Its path is the synthetic cameras' output folder, so each case's
    // photos go to a new temporary directory.
    std::optional<QTemporaryDir> _files;
    // Rebuilt in every init(). cleanup() destroys it last, after the window is gone and every
    // camera lease has been released.
    std::unique_ptr<AppRegistry> _registry;
    std::unique_ptr<QWidget> _window;
    // Does not own the page. showWorkstation sets it when the window opens, and cleanup() clears
    // it along with the window.
    WorkstationScreen *_page = nullptr;

    std::shared_ptr<Catalogue> db() { return waitTask(_registry->future(databaseProvider)); }
    ProductFormCard *card() { return _page->formCard(); }
    // Scans land in the location field by default. openPage and the focusReturns rows poll this
    // check.
    bool locationHasFocus() { return QApplication::focusWidget() == card()->locationField(); }

    // Returns only when the window is active, the page reports started, the location field has
    // focus and the store choice has at least one TickBox. That TickBox is built from the store
    // inserted in init(), and storeFocusedByKeyboard needs it. A QVERIFY failure here only leaves
    // this helper, so callers check QTest::currentTestFailed() afterwards.
    void openPage()
    {
        _window = showWorkstation(*_registry, _page);
        _window->activateWindow();
        // activateWindow only makes a request. Waiting for activation keeps the focus checks and
        // synthetic keys from reaching no window at all.
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(_page->isStarted(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(locationHasFocus(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!card()->storeChoice()->findChildren<TickBox *>().isEmpty(), kWait);
    }

    // A click where the operator's pointer lands: through the window.
    void pointerClick(QWidget *target, QPoint at = {})
    {
        // A null point means the caller gave none, so the click falls back to the widget's centre.
        // This means an explicit click at (0,0) cannot be asked for.
        if (at.isNull()) at = target->rect().center();
        // The click is sent to the top-level QWindow at the target's position mapped into window
        // coordinates. The event then takes the route a real pointer would, through whichever
        // widget lies on top there and any focus change, rather than being handed straight to the
        // target.
        QTest::mouseClick(target->window()->windowHandle(), Qt::LeftButton, {}, target->mapTo(target->window(), at));
    }

    // Looked up by object name on every call. The callers dereference the result without a null
    // check.
    QSpinBox *photoLimit() { return _window->findChild<QSpinBox *>(QStringLiteral("wsPhotoLimit")); }

    WsActionButton *button(const char *name) { return _window->findChild<WsActionButton *>(QLatin1String(name)); }

    // Performs one Before step and waits for its visible effect, so the scans only start once that
    // step has settled.
    void act(Before before)
    {
        switch (before) {
        case Before::nothing: break;
        case Before::photoClicked:
            // The Photo button is clicked only once the panel has a controller. The wait for
            // exactly one media item confirms that the synthetic camera captured a photo.
            QTRY_VERIFY_WITH_TIMEOUT(_page->photoPanel()->controller() != nullptr, kWait);
            pointerClick(button("wsPhotoButton"));
            QTRY_COMPARE_WITH_TIMEOUT(_page->form().media.size(), 1, kWait);
            break;
        case Before::weighClicked: pointerClick(button("wsWeighButton")); break;
        case Before::aiClickedWithoutPhoto:
            pointerClick(button("wsAiButton"));
            QTRY_VERIFY_WITH_TIMEOUT(_page->submitAlert().has_value(), kWait);
            break;
        case Before::noticeClosed: {
            // An empty form cannot be submitted: a notice says so and is closed by its button.
            pointerClick(card()->submitButton());
            QWidget *ok = nullptr;
            // The assignment inside the condition repeats the lookup on every poll until the alert
            // button exists, and leaves that button in ok.
            QTRY_VERIFY_WITH_TIMEOUT((ok = _window->findChild<QWidget *>(QStringLiteral("wsAlertButton"))), kWait);
            pointerClick(ok);
            // Waits until submission has finished, so that focus and form state are not read in
            // the middle of a submit.
            QTRY_VERIFY_WITH_TIMEOUT(!_page->isSubmitting(), kWait);
            break;
        }
        case Before::brandChosenFromList: {
            QComboBox *brand = card()->brandBox();
            pointerClick(brand);
            QTRY_VERIFY_WITH_TIMEOUT(brand->view()->isVisible(), kWait);
            // Two Down presses and then Return pick an entry from the open list with by-hand keys.
            // The Return carries "\r" as its text.
            pressByHand(Qt::Key_Down);
            pressByHand(Qt::Key_Down);
            pressByHand(Qt::Key_Return, QStringLiteral("\r"));
            QTRY_VERIFY_WITH_TIMEOUT(!brand->view()->isVisible(), kWait);
            // Checks that a brand really reached the form. The scan test later checks that the
            // scans did not change that brand.
            QTRY_VERIFY_WITH_TIMEOUT(!_page->form().brand.isEmpty(), kWait);
            break;
        }
        case Before::brandListOpen:
            card()->brandBox()->setFocus(Qt::TabFocusReason);
            card()->brandBox()->showPopup();
            QTRY_VERIFY_WITH_TIMEOUT(card()->brandBox()->view()->isVisible(), kWait);
            break;
        case Before::brandFocusedByKeyboard: card()->brandBox()->setFocus(Qt::TabFocusReason); break;
        case Before::storeFocusedByKeyboard: card()->storeChoice()->findChildren<TickBox *>().first()->setFocus(Qt::TabFocusReason); break;
        case Before::videoTickClicked: {
            auto *tick = _window->findChild<QWidget *>(QStringLiteral("wsIncludeVideo"));
            QVERIFY(tick);
            // Unlike pointerClick, this sends the click straight to the tick widget.
            QTest::mouseClick(tick, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(_page->includesVideo(), kWait);
            break;
        }
        case Before::skuFieldFocused: card()->skuField()->setFocus(Qt::MouseFocusReason); break;
        case Before::photoLimitFocused: photoLimit()->setFocus(Qt::MouseFocusReason); break;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home.emplace();
        // The English UI is stored before any screen is built for the run.
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        applyWorkstationTheme(*qApp);
        // Points the platform address at a loopback address for the whole run.
        qputenv("QUILLMAR_PLATFORM_URL", "http://127.0.0.1:9");
    }

    // Runs before each case: a new temporary folder for the synthetic cameras with a 5 ms settle,
    // a new registry, and a store table that holds exactly one shop.
    void init()
    {
        _files.emplace();
        SyntheticCameraBackend::Config cameras;
        cameras.outputDir = _files->path();
        cameras.settle = std::chrono::milliseconds(5);
        CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(cameras));
        _registry = std::make_unique<AppRegistry>();
        // Deletes every store left over from earlier cases, so the drop-down lists only the store
        // inserted below.
        for (const StoreConnection &s : waitTask(db()->listStores())) waitTask(db()->deleteStore(s.id));
        // A shop the store drop-down can name; nothing in these cases publishes to it.
        waitTask(db()->insertStore({QStringLiteral("store-shop"), StorePlatform::woocommerce, QStringLiteral("Shop"),
                                    QStringLiteral("https://shop.invalid"), QStringLiteral("{}"),
                                    QDateTime::currentMSecsSinceEpoch()}));
        // Makes the stores provider reread the table after the insert, so the page shows the new
        // store.
        _registry->invalidate(storesProvider);
    }

    void cleanup()
    {
        _window.reset();
        _page = nullptr;
        // The window is already gone at this point. Waiting for CameraHub to report no leases
        // before dropping the registry means the next case's backend starts with no camera still
        // held.
        QTRY_VERIFY_WITH_TIMEOUT(CameraHub::leases().isEmpty(), kWait);
        _registry.reset();
    }

    // scans lists the codes typed in order, and focusReturns says whether the location field must
    // regain focus before typing. Example: in "a second location replaces the first", A001 and
    // then A002 both go to the location field, so it ends as A002 and the SKU stays empty. In the
    // photo-limit row the third scan "7001" replaces SKU-7001 in the SKU field and leaves the spin
    // box value unchanged.
    void scanLandsInItsFieldWhateverCameBefore_data()
    {
        QTest::addColumn<Before>("before");
        QTest::addColumn<QStringList>("scans");
        QTest::addColumn<bool>("focusReturns");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("sku");
        const QStringList both{QStringLiteral("A002"), QStringLiteral("SKU-7001")};
        QTest::newRow("fresh page") << Before::nothing << both << true << "A002" << "SKU-7001";
        QTest::newRow("SKU label first") << Before::nothing << QStringList{"SKU-7001", "A002"} << true << "A002"
                                         << "SKU-7001";
        QTest::newRow("location label with its date") << Before::nothing << QStringList{"1216-B104", "1216-B104-0007"}
                                                       << true << "1216-B104" << "1216-B104-0007";
        QTest::newRow("a second location replaces the first") << Before::nothing << QStringList{"A001", "A002"} << true
                                                              << "A002" << "";
        QTest::newRow("after Photo") << Before::photoClicked << both << true << "A002" << "SKU-7001";
        QTest::newRow("after Weighing") << Before::weighClicked << both << true << "A002" << "SKU-7001";
        QTest::newRow("after AI refused") << Before::aiClickedWithoutPhoto << both << true << "A002" << "SKU-7001";
        QTest::newRow("after a notice was closed") << Before::noticeClosed << both << true << "A002" << "SKU-7001";
        QTest::newRow("after a brand was picked") << Before::brandChosenFromList << both << true << "A002" << "SKU-7001";
        QTest::newRow("brand list still open") << Before::brandListOpen << both << false << "A002" << "SKU-7001";
        QTest::newRow("brand drop-down focused") << Before::brandFocusedByKeyboard << both << false << "A002"
                                                 << "SKU-7001";
        QTest::newRow("store drop-down focused") << Before::storeFocusedByKeyboard << both << false << "A002"
                                                 << "SKU-7001";
        QTest::newRow("after the video tick") << Before::videoTickClicked << both << true << "A002" << "SKU-7001";
        QTest::newRow("cursor in the SKU field") << Before::skuFieldFocused << both << false << "A002" << "SKU-7001";
        QTest::newRow("cursor in the photo limit") << Before::photoLimitFocused << QStringList{"SKU-7001", "A002", "7001"}
                                                   << false << "A002" << "7001";
    }

    void scanLandsInItsFieldWhateverCameBefore()
    {
        QFETCH(Before, before);
        QFETCH(QStringList, scans);
        QFETCH(bool, focusReturns);
        QFETCH(QString, location);
        QFETCH(QString, sku);
        openPage();
        // A failed QVERIFY in a helper only returns from that helper. This stops the case before
        // it acts on a broken page.
        if (QTest::currentTestFailed()) return;
        act(before);
        if (QTest::currentTestFailed()) return;
        // When focusReturns is false, the scans are typed while focus sits in the drop-down, the
        // SKU field or the spin box. The case then checks that the scans are routed to the right
        // fields anyway.
        if (focusReturns) QTRY_VERIFY_WITH_TIMEOUT(locationHasFocus(), kWait);
        const QString brand = _page->form().brand;
        const QStringList stores = _page->form().storeIds;
        // Brand, stores and photo limit are recorded before the scans, so the checks below can
        // show that type-ahead or the spin box took none of the scanned characters.
        const int limit = photoLimit()->value();

        for (const QString &code : scans) typeScan(code);
        // QTRY is used because the scanned text may reach its field after typeScan returns. The
        // form model is compared only once the widgets show the result.
        QTRY_COMPARE_WITH_TIMEOUT(card()->locationField()->text(), location, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(card()->skuField()->text(), sku, kWait);
        QCOMPARE(_page->form().location, location);
        QCOMPARE(_page->form().sku, sku);
        // Type-ahead never picked a brand or a store from the scanned letters.
        QCOMPARE(_page->form().brand, brand);
        QCOMPARE(_page->form().storeIds, stores);
        QCOMPARE(photoLimit()->value(), limit);
        // Checks the saved settings as well as the spin box, so a limit that changed without
        // showing in the widget still fails.
        QCOMPARE(_page->settings()->photoLimit, limit);
    }

    void typingByHandIsNoScan_data()
    {
        QTest::addColumn<bool>("intoLocation");
        QTest::newRow("into the location field") << true;
        QTest::newRow("into the SKU field") << false;
    }

    // Keys a person types stay where they were typed, even the ones that look like a code.
    void typingByHandIsNoScan()
    {
        QFETCH(bool, intoLocation);
        openPage();
        if (QTest::currentTestFailed()) return;
        // Each field gets text that looks like the other field's code: "SKU9" in location and
        // "B205" in SKU. If the typing were treated as a scan, the text would move.
        QLineEdit *field = intoLocation ? card()->locationField() : card()->skuField();
        field->setFocus(Qt::MouseFocusReason);
        typeByHand(intoLocation ? QStringLiteral("SKU9") : QStringLiteral("B205"));
        pressByHand(Qt::Key_Return, QStringLiteral("\r"));
        // A plain fixed wait is used because the expected result is that nothing changes. It gives
        // any scan routing time to move the text before the checks run.
        QTest::qWait(300);
        if (intoLocation) {
            QCOMPARE(_page->form().location, QStringLiteral("SKU9"));
            QVERIFY(_page->form().sku.isEmpty());
        } else {
            QCOMPARE(_page->form().sku, QStringLiteral("B205"));
            QVERIFY(_page->form().location.isEmpty());
        }
    }

    // Keys held while they might have been a scan reach the control they were meant for.
    void heldKeysReachTheirControl()
    {
        openPage();
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY_WITH_TIMEOUT(_page->photoPanel()->controller() != nullptr, kWait);
        WsActionButton *photo = button("wsPhotoButton");
        // The Photo button is focused by Tab and triggered with Space. The case checks that this
        // one key reaches the button, producing one media item and leaving the location empty.
        photo->setFocus(Qt::TabFocusReason);
        pressByHand(Qt::Key_Space, QStringLiteral(" "));
        QTRY_COMPARE_WITH_TIMEOUT(_page->form().media.size(), 1, kWait);
        QVERIFY(_page->form().location.isEmpty());
    }
};

QTEST_MAIN(TestScanStation)
#include "tst_scan_station.moc"
