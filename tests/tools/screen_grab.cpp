// Renders the application's screens offscreen to PNG files, for looking at them:
//   screen_grab <output folder> [language]
#include "app/quillmar_app.h"
#include "app/router.h"
#include "core/thumbnail_loader.h"
#include "core/app_config.h"
#include "core/async.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "features/barcode/barcode_print_panel.h"
#include "features/devices/camera_settings_panel.h"
#include "features/products/product_list_data.h"
#include "features/products/product_list_model.h"
#include "features/products/product_list_screen.h"
#include "services/publish_queue.h"
#include "features/devices/scale_device_panel.h"
#include "features/settings/about_panel.h"
#include "features/settings/catalogue_server_form.h"
#include "features/settings/settings_panel.h"
#include "features/stores/store_setup_panel.h"
#include "features/update/update_dialog.h"
#include "core/camera_hub.h"
#include "core/credential_vault.h"
#include "features/workstation/media_gallery.h"
#include "features/workstation/panels/camera_preview_box.h"
#include "features/media/inline_video_player.h"
#include "features/media/video_poster.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/panels/video_camera_panel.h"
#include "features/workstation/panels/scale_panel.h"
#include "features/workstation/workstation_screen.h"
#include "platform/qt_camera.h"
#include "platform/synthetic_camera.h"
#include "support/test_cameras.h"
#include "theme/ws_action_button.h"
#include "platform/package_info.h"
#include "providers/app_providers.h"
#include "services/auth_service.h"
#include "services/catalogue_server.h"
#include "theme/workstation_theme.h"
#include "theme/ws_alert.h"
#include "theme/ws_popup.h"
#include "theme/ws_progress_panel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "data/sqlite_probe.h"
#include "support/fake_serial.h"
#include "support/unreadable_file.h"
#include "support/wait_task.h"

using namespace qm;

namespace {

// Returns the build's version constant instead of asking the platform, so AppConfig::load always
// sees the same version during a grab.
class FixedPackageInfo : public PackageInfo {
public:
    QCoro::Task<QString> version() override { co_return QStringLiteral(QUILLMAR_VERSION); }
};

// Runs five rounds of event processing, each followed by a 30 ms wait, about 150 ms in all. This
// lets layouts, deferred paints and short timers finish before a grab; it does not wait for any
// particular condition.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(30);
    }
}

// Settles first so the image shows the finished layout, then prints the path so the run's output
// lists every file it wrote.
void save(QWidget &window, const QString &path)
{
    settle();
    // A failed save is not reported; the path is printed either way.
    window.grab().save(path);
    qInfo("%s", qPrintable(path));
}

// The window with `combo`'s list open over it (the list is a window of its own); closes it after.
void saveWithOpenList(QWidget &window, QComboBox *combo, const QString &path)
{
    // With no combo box, for example when an overlay holds none, no file is written.
    if (!combo) return;
    combo->showPopup();
    settle();
    // The window's grab does not include the open list, because the list is a separate top-level
    // window; it is painted onto the shot here instead.
    QPixmap shot = window.grab();
    QWidget *list = combo->view()->window();
    QPainter painter(&shot);
    // Under the field, where a screen as large as the window puts it (the headless screen is
    // smaller than the larger window and pushes the list to its own edge).
    const QPoint below = combo->mapTo(&window, QPoint(0, combo->height()));
    // Places the list below the field when it fits within the window's height, and otherwise above
    // the field with its bottom at the field's top. For example, a field whose bottom is at 700 in
    // a window 768 high, with a list 200 high, gives 900 > 768, so the list is drawn above.
    const bool fitsBelow = below.y() + list->height() <= window.height();
    painter.drawPixmap(fitsBelow ? below : combo->mapTo(&window, QPoint(0, -list->height())), list->grab());
    painter.end();
    shot.save(path);
    qInfo("%s", qPrintable(path));
    // Closes the list and settles, so the next grab starts with no list open.
    combo->hidePopup();
    settle();
}

// The sign-in page over a preference file that cannot be read; run in a process of its own,
// because the process-wide preference store reads its file once. The language is the system's,
// as it is when the preferences cannot be read.
int grabUnreadablePreferences(const QString &out, const QString &language, const QList<QSize> &sizes)
{
    // Writes "{}" to the store's default file and then makes that file unreadable, so the
    // application's first read of it fails. The folder is created first because a fresh home may
    // not have it yet.
    const QString path = PreferenceStore::defaultPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Returns 1 when the file cannot be written, and main passes that value on as the child's exit
    // code.
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write("{}");
    file.close();
    makeUnreadable(path);
    for (const QSize &size : sizes) {
        // Each size gets a fresh registry and window, so no provider state carries over from the
        // previous size.
        AppRegistry registry;
        QMainWindow window;
        window.setCentralWidget(new QuillmarApp(registry, &window));
        window.resize(size);
        window.show();
        // Waits 200 ms, on top of save's own settle, to give the sign-in page time to finish
        // starting up.
        QTest::qWait(200);
        save(window, out + QStringLiteral("/login_unreadable_prefs_%1x%2_%3.png").arg(size.width()).arg(size.height()).arg(language));
    }
    return 0;
}

// The start screen of a station whose catalogue server does not answer, and the Catalogue form
// opened from it with a Test of the same address.
void grabCatalogueServerStart(const QString &out, const QString &language, const QList<QSize> &sizes)
{
    // One address accepts and never answers (the wait for the server), the other refuses.
    QTcpServer silent;
    // Both servers listen on a free loopback port. silent stays open and nothing here ever reads
    // from it, so a connection to it waits. probe only reserves a port and is then closed, so
    // connecting to that port is refused.
    silent.listen(QHostAddress::LocalHost);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    // The address of the refused port is built before probe closes, while serverPort still returns
    // the port it was given.
    const QString down = QStringLiteral("postgresql://quillmar@127.0.0.1:%1/quillmar?sslmode=prefer").arg(probe.serverPort());
    probe.close();
    // Stores the catalogue server address in the station's local preferences. forget, after the
    // loop, clears it before the sign-in and workstation grabs run.
    CatalogueServerPrefs station(LocalPrefs::instance());
    for (const QSize &size : sizes) {
        const QString suffix = QStringLiteral("_%1x%2_%3.png").arg(size.width()).arg(size.height()).arg(language);
        // Each size starts from the silent address, so the first shot shows the start screen while
        // it waits for the connection.
        waitTask(station.save(QStringLiteral("postgresql://quillmar@127.0.0.1:%1/quillmar").arg(silent.serverPort()), {}));
        AppRegistry registry;
        QMainWindow window;
        window.setCentralWidget(new QuillmarApp(registry, &window));
        window.resize(size);
        window.show();
        save(window, out + QStringLiteral("/start_server_connecting") + suffix);
        waitTask(station.save(down, {}));
        // After the address changes to the refused port, invalidating databaseProvider makes the
        // registry open the catalogue again. The wait of up to 15 s for an error is not checked;
        // the shot is taken either way.
        registry.invalidate(databaseProvider);
        (void)QTest::qWaitFor([&registry] { return registry.read(databaseProvider).hasError(); }, 15000);
        save(window, out + QStringLiteral("/start_server_down") + suffix);
        auto *change = window.findChild<WsActionButton *>(QStringLiteral("startupChangeCatalogue"));
        // Clicks the change button at its centre. The button is found by its object name among the
        // window's descendants.
        QTest::mouseClick(change, Qt::LeftButton, {}, change->rect().center());
        QTest::qWait(300);
        // When the Catalogue form has opened, its Test runs against the address already in it and
        // is awaited for up to 15 s, so the shot shows the outcome of the test.
        if (auto *form = window.findChild<CatalogueServerForm *>()) waitTask(form->test(), 15000);
        save(window, out + QStringLiteral("/start_server_change") + suffix);
    }
    station.forget();
}

// A camera panel at the top of a window a third as wide as the screen, shown.
void showPanel(QMainWindow &host, QWidget *panel, QSize screen)
{
    // The stretch under the panel keeps it at the top, at its preferred height. At 1366 by 768 the
    // window is 455 by 512, because integer division truncates the third.
    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->addWidget(panel);
    columnLayout->addStretch(1);
    host.setCentralWidget(column);
    host.resize(screen.width() / 3, screen.height() * 2 / 3);
    host.show();
}

void runUnreadablePreferencesGrab(const QString &out, const QString &language)
{
    // Runs this same program again with --unreadable-prefs under a temporary HOME, so the
    // preference file it breaks lives in a folder that is thrown away. LANG and LC_ALL set the
    // system language that the child falls back to: cn becomes zh_CN.UTF-8, es-MX becomes
    // es_MX.UTF-8, and anything else becomes en_US.UTF-8.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    const QString locale = language == QLatin1String("cn")      ? QStringLiteral("zh_CN.UTF-8")
                           : language == QLatin1String("es-MX") ? QStringLiteral("es_MX.UTF-8")
                                                                : QStringLiteral("en_US.UTF-8");
    env.insert(QStringLiteral("LANG"), locale);
    env.insert(QStringLiteral("LC_ALL"), locale);
    QProcess child;
    child.setProcessEnvironment(env);
    // Forwarded channels make the child's printed paths appear in this process's output. The child
    // gets up to 120 s, and its exit code is not read.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {out, language, QStringLiteral("--unreadable-prefs")});
    child.waitForFinished(120000);
}
// A store that accepts every test and answers at the www address.
class MovedStore : public StoreConnector {
public:
    // Every connection test and every create or update succeeds, so store setup gets past the
    // connection check and reaches movedAddress.
    QCoro::Task<bool> testConnection() override { co_return true; }
    std::optional<QString> movedAddress() const override { return QStringLiteral("https://www.shop.example.com"); }
    QCoro::Task<PublishResult> createProduct(LocalProduct, QList<LocalMedia>) override { co_return PublishResult::ok(); }
    QCoro::Task<PublishResult> updateProduct(LocalProduct, QList<LocalMedia>) override { co_return PublishResult::ok(); }
};

} // namespace

// Runs the grabs in a fixed order: the start screen over a locked catalogue, the catalogue server
// start screens, and the sign-in page. Then, for each size, it grabs the signed-in shell, popups,
// store and barcode dialogs, workstation, product list, queue, update dialogs, scale, camera
// panels and video views. Last comes the child process for unreadable preferences. When
// --unreadable-prefs is the third argument, only that grab runs, and its result becomes the exit
// code.
int main(int argc, char *argv[])
{
    // Test webcams for the real camera backend; before the application object.
    TestCameraRig::shared();
    // Must be set before QApplication is constructed, because the platform plugin is chosen during
    // construction.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing listens there: the start-up update check ends at once.
    qputenv("QUILLMAR_PLATFORM_URL", "http://127.0.0.1:9");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmar"));
    // Test mode points QStandardPaths at test locations, so the grab's preferences and catalogue
    // stay apart from the operator's own.
    QStandardPaths::setTestModeEnabled(true);
    // Without arguments, images go to a folder named screens and the language is en.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en");
    QDir().mkpath(out);
    // Each grab runs once per size, and the size and language are part of every file name, for
    // example login_1366x768_en.png.
    const QList<QSize> sizes{{1366, 768}, {1920, 1080}};
    // Child mode loads the configuration and theme the same way the main path does, but skips
    // writing the language preference, because that file is meant to stay unreadable.
    if (argc > 3 && QByteArray(argv[3]) == "--unreadable-prefs") {
        FixedPackageInfo info;
        QCoro::waitFor(AppConfig::load(info));
        applyWorkstationTheme(app);
        return grabUnreadablePreferences(out, language, sizes);
    }

    QTemporaryDir prefsDir;
    PreferenceStore &store = LocalPrefs::instance().store();
    // The language is written before the configuration loads and before any screen is built.
    store.setValue(QStringLiteral("qm_language"), language);

    FixedPackageInfo info;
    QCoro::waitFor(AppConfig::load(info));
    applyWorkstationTheme(app);

    {
        // The start screen of a catalogue another connection holds locked.
        QDir().mkpath(QFileInfo(catalogueFilePath()).absolutePath());
        // Opens the catalogue once so the file exists. A second connection then holds an exclusive
        // transaction on it while the start screens are grabbed, and COMMIT releases it for the
        // grabs that follow.
        Catalogue::openFile(catalogueFilePath());
        SqliteProbe holder(catalogueFilePath());
        holder.exec("BEGIN EXCLUSIVE");
        for (const QSize &size : sizes) {
            AppRegistry registry;
            QMainWindow window;
            window.setCentralWidget(new QuillmarApp(registry, &window));
            window.resize(size);
            window.show();
            save(window, out + QStringLiteral("/start_locked_%1x%2_%3.png").arg(size.width()).arg(size.height()).arg(language));
        }
        holder.exec("COMMIT");
    }
    grabCatalogueServerStart(out, language, sizes);
    for (const QSize &size : sizes) {
        // The sign-in page, with nobody signed in.
        AppRegistry registry;
        // Logs out first, so the page shows nobody signed in even when an earlier run left a
        // session behind.
        waitTask(registry.read(authServiceProvider)->logout());
        QMainWindow window;
        window.setCentralWidget(new QuillmarApp(registry, &window));
        window.resize(size);
        window.show();
        save(window, out + QStringLiteral("/login_%1x%2_%3.png").arg(size.width()).arg(size.height()).arg(language));
    }
    {
        // Screens behind the sign-in page need an account.
        AppRegistry registry;
        auto auth = registry.read(authServiceProvider);
        // Signs in the operator account. When login throws, as it does on a catalogue with no such
        // account, the account is registered instead. The registry is then dropped, and each size
        // below builds its own.
        try {
            waitTask(auth->login(QStringLiteral("operator@quillmar.test"), QStringLiteral("secret1")));
        } catch (...) {
            waitTask(auth->registerUser(QStringLiteral("operator@quillmar.test"), QStringLiteral("secret1"), {}));
        }
    }
    for (const QSize &size : sizes) {
        const QString suffix = QStringLiteral("_%1x%2_%3.png").arg(size.width()).arg(size.height()).arg(language);
        AppRegistry registry;
        QMainWindow window;
        // root is kept, because every popup below is opened over it.
        auto *root = new QuillmarApp(registry, &window);
        window.setCentralWidget(root);
        window.resize(size);
        window.show();
        save(window, out + QStringLiteral("/shell_workstation") + suffix);

        // Goes to the product list and then back to /, so the popups below open over the
        // workstation.
        registry.read(routerProvider)->go(QStringLiteral("/products"));
        save(window, out + QStringLiteral("/shell_products") + suffix);
        registry.read(routerProvider)->go(QStringLiteral("/"));

        {
            // Saved stores, so the store dialog shows its list: one of them sealed with a key
            // this installation no longer has.
            const auto database = waitTask(registry.future(databaseProvider));
            // Stores are inserted only into an empty list, so repeated runs add no duplicates. The
            // credential key is loaded before inserting. The third store's secret is sealed with a
            // key made of 32 'q' bytes, which per the comment above is a key this installation
            // lacks.
            if (waitTask(database->listStores()).isEmpty()) {
                waitTask(CredentialKey::load());
                waitTask(database->insertStore({QStringLiteral("grab-woo"), StorePlatform::woocommerce, QStringLiteral("Main street shop"),
                                                QStringLiteral("https://shop.example.com"), QStringLiteral("{}"), 1}));
                waitTask(database->insertStore({QStringLiteral("grab-korvane"), StorePlatform::korvane, QStringLiteral("KORVANE"),
                                                QStringLiteral("https://market.example.com"), QStringLiteral("{}"), 2}));
                const QString lost = CredentialSeal::sealValue(QStringLiteral("consumer_secret"), QStringLiteral("cs_old"), QByteArray(32, 'q'));
                waitTask(database->insertStore({QStringLiteral("grab-lost"), StorePlatform::woocommerce, QStringLiteral("Outlet store"),
                                                QStringLiteral("https://outlet.example.com"),
                                                QStringLiteral(R"({"consumer_key":"ck_outlet","consumer_secret":"%1"})").arg(lost), 3}));
            }
            // Invalidating storesProvider makes the store dialog read the list that now includes
            // the inserted stores.
            registry.invalidate(storesProvider);
        }
        QTemporaryDir popupCameraOut;
        {
            // A synthetic camera with a 5 ms settle, so the camera popups have a camera to offer.
            // Its files go into a temporary folder that lives until the end of this size's loop
            // body.
            SyntheticCameraBackend::Config config;
            config.outputDir = popupCameraOut.path();
            config.settle = std::chrono::milliseconds(5);
            CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(config));
        }
        // Each opener returns a task. It is kept in task until the end of its loop pass, after
        // Escape has closed the popup.
        struct Popup {
            const char *name;
            QCoro::Task<> (*open)(QWidget *, AppRegistry &);
        };
        const Popup popups[] = {
            {"barcode", showBarcodePrintPopup}, {"stores", showStoreSetupPopup},
            {"scale", showScaleDevicePopup},    {"camera", showCameraSettingsPopup},
            {"settings", showSettingsPopup},    {"about", showAboutPopup},
        };
        // Every popup is opened, grabbed, and closed with Escape before the next one opens, so
        // only one overlay exists at a time.
        for (const Popup &popup : popups) {
            auto task = popup.open(root, registry);
            // Lists are read after the first frame.
            QTest::qWait(400);
            save(window, out + QStringLiteral("/popup_") + QString::fromLatin1(popup.name) + suffix);
            // For settings, a second shot is taken with the form's scroll area at its maximum, and
            // the scroll area is then reset to the top.
            if (QString::fromLatin1(popup.name) == QLatin1String("settings")) {
                // The Catalogue section at the end of the form, as the station's file is in use.
                auto *scroll = window.findChild<QScrollArea *>(QStringLiteral("settingsScroll"));
                if (scroll) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                save(window, out + QStringLiteral("/popup_settings_catalogue") + suffix);
                if (scroll) scroll->verticalScrollBar()->setValue(0);
            }
            // For settings and camera, the first combo box found inside the overlay is also
            // grabbed with its list open.
            if (QString::fromLatin1(popup.name) == QLatin1String("settings") ||
                QString::fromLatin1(popup.name) == QLatin1String("camera")) {
                auto *overlay = window.findChild<WsPopupOverlay *>();
                saveWithOpenList(window, overlay ? overlay->findChild<QComboBox *>() : nullptr,
                                 out + QStringLiteral("/popup_") + QString::fromLatin1(popup.name) +
                                     QStringLiteral("_list_open") + suffix);
            }
            // Escape goes to the focused widget, or to the window when nothing has focus.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
            settle();
        }
        {
            // A store's secrets entered again, then a store that answers at another address:
            // the question, and the banner after "Don't save".
            StoreSetupPeers peers;
            // Every connection the panel creates is a MovedStore.
            peers.connectorFor = [](const StoreConnection &) -> std::unique_ptr<StoreConnector> { return std::make_unique<MovedStore>(); };
            auto *panel = new StoreSetupPanel(registry, peers);
            auto task = showWsPopup(root, panel, registry.read(l10nProvider).t(QStringLiteral("store.title")),
                                    {.iconName = QStringLiteral("store_outlined"), .maxWidth = 560});
            QTest::qWait(400);
            // Shows the re-entry form for the store whose secret was sealed with the other key,
            // then cancels it before entering a new store.
            panel->enterSecretsAgain(QStringLiteral("grab-lost"));
            save(window, out + QStringLiteral("/popup_stores_reenter") + suffix);
            panel->cancelSecretsAgain();
            panel->choosePlatform(StorePlatform::woocommerce);
            panel->findChild<QLineEdit *>(QStringLiteral("storeBaseUrl"))->setText(QStringLiteral("http://shop.example.com"));
            panel->findChild<QLineEdit *>(QStringLiteral("storeKey"))->setText(QStringLiteral("ck_grab"));
            panel->findChild<QLineEdit *>(QStringLiteral("storeSecret"))->setText(QStringLiteral("cs_grab"));
            // The save task is kept pending while its confirmation is grabbed. The cancel button
            // answers that question, and the alert that follows is dismissed when its button is
            // found. The waits' results are not checked.
            auto saving = panel->save();
            (void)QTest::qWaitFor([&window] { return window.findChild<QWidget *>(QStringLiteral("wsConfirm")) != nullptr; }, 5000);
            QTest::qWait(300);
            save(window, out + QStringLiteral("/popup_stores_moved") + suffix);
            auto *no = window.findChild<WsActionButton *>(QStringLiteral("wsConfirmCancel"));
            QTest::mouseClick(no, Qt::LeftButton, {}, no->rect().center());
            (void)QTest::qWaitFor([&window] { return window.findChild<QWidget *>(QStringLiteral("wsAlert")) != nullptr; }, 5000);
            if (auto *ok = window.findChild<WsActionButton *>(QStringLiteral("wsAlertButton"))) {
                QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
            }
            QTest::qWait(300);
            save(window, out + QStringLiteral("/popup_stores_moved_refused") + suffix);
            // Escape closes the store dialog before the barcode dialog opens.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
            settle();
        }
        {
            // The barcode panel with a saved location label, then with a batch.
            auto task = showBarcodePrintPopup(root, registry);
            settle();
            auto *panel = window.findChild<BarcodePrintPanel *>();
            auto *location = panel->findChild<QLineEdit *>(QStringLiteral("barcodeLocation"));
            location->setText(QStringLiteral("A002"));
            // Downloading the location label writes a file, and that file is removed once the shot
            // is taken.
            waitTask(panel->downloadLocation());
            QTest::qWait(300);
            save(window, out + QStringLiteral("/popup_barcode_saved") + suffix);
            // The grab leaves nothing in the operator's export folder.
            if (panel->savedPath()) QFile::remove(*panel->savedPath());
            // A count of 100 is entered and create is called to fill the panel with a batch for
            // the second shot.
            panel->findChild<QLineEdit *>(QStringLiteral("barcodeCount"))->setText(QStringLiteral("100"));
            panel->create();
            QTest::qWait(300);
            save(window, out + QStringLiteral("/popup_barcode_batch") + suffix);
            QTest::keyClick(location, Qt::Key_Escape);
            settle();
        }

        {
            // The workstation with a saved product loaded, the SKU-exists box and a result banner.
            const auto database = waitTask(registry.future(databaseProvider));
            // A 640 by 480 gradient. Red rises with x/5, from 40 to 167, and green with y/6, from
            // 90 to 169. It is saved as a JPEG so the gallery has a real photo to show.
            QImage picture(640, 480, QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(40 + x / 5, 90 + y / 6, 150));
            }
            const QString photoPath = popupCameraOut.filePath(QStringLiteral("grab-jacket.jpg"));
            picture.save(photoPath, "JPEG");
            LocalProduct item;
            item.id = QStringLiteral("grab-item");
            item.sku = QStringLiteral("JKT-2041");
            item.locationCode = QStringLiteral("B-12-03");
            item.title = QStringLiteral("Women's quilted jacket, navy");
            item.description = QStringLiteral("Lightweight quilted jacket with two zip pockets; worn twice, no marks.");
            item.price = 34.5;
            item.msrp = 59;
            item.weight = 1.82;
            item.category = QStringLiteral("Clothing & Apparel");
            item.brand = QStringLiteral("Nike");
            item.size = QStringLiteral("M");
            item.color = QStringLiteral("Blue");
            item.stock = 2;
            item.storeConnectionId = QStringLiteral("grab-korvane");
            item.createdAt = item.updatedAt = 1765000000000;
            // older copies the product with its own id, SKU and an earlier updatedAt. The list
            // then has two rows, and older's SKU already exists for the conflict check below.
            LocalProduct older = item;
            older.id = QStringLiteral("grab-older");
            older.sku = QStringLiteral("JKT-2040");
            older.updatedAt = 1764000000000;
            waitTask(database->upsertProduct(item));
            waitTask(database->replaceMediaForProduct(
                item.id, {{QStringLiteral("grab-photo"), item.id, QStringLiteral("photo"), photoPath, QString(), 0}}));
            waitTask(database->upsertProduct(older));
            waitTask(database->replaceMediaForProduct(
                older.id, {{QStringLiteral("grab-photo-2"), older.id, QStringLiteral("photo"), photoPath, QString(), 0}}));
            // A fresh page, opened on the product, with the cameras now available.
            registry.read(routerProvider)->go(QStringLiteral("/products"));
            settle();
            registry.read(routerProvider)->go(QStringLiteral("/?id=grab-item"));
            auto *workstation = window.findChild<WorkstationScreen *>();
            (void)QTest::qWaitFor([workstation] { return workstation->form().title.startsWith(QStringLiteral("Women")); }, 5000);
            (void)QTest::qWaitFor([workstation] { return workstation->photoPanel()->previewBox() != nullptr; }, 5000);
            // Fills in a weight, then changes the SKU to older's SKU, so checkSkuConflict finds an
            // existing product.
            workstation->applyScaleWeight(1.82);
            workstation->editField(FormField::sku, QStringLiteral("JKT-2040"));
            waitTask(workstation->checkSkuConflict());
            const L10n catalogue = registry.read(l10nProvider);
            // The queued banner, with its name and count parameters filled into the translation.
            workstation->showSubmitAlert(catalogue.t(QStringLiteral("ws.queued"), {{QStringLiteral("name"), QStringLiteral("JKT-2040")},
                                                                                     {QStringLiteral("count"), QStringLiteral("2")}}),
                                         false);
            QTest::qWait(400);
            save(window, out + QStringLiteral("/workstation_loaded") + suffix);
            // A second shot is taken at the bottom of the page's scroll area, and the scroll area
            // is then reset to the top for the failure shot.
            auto *scroll = workstation->findChild<QScrollArea *>(QStringLiteral("wsScroll"));
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            save(window, out + QStringLiteral("/workstation_loaded_bottom") + suffix);
            scroll->verticalScrollBar()->setValue(0);
            workstation->showSubmitAlert(catalogue.t(QStringLiteral("ws.alert_fail")) + QStringLiteral(": ") +
                                             catalogue.t(QStringLiteral("ws.validation_required_fields")), true);
            // The failure banner is shown and the images are cleared for the failed shot.
            // Afterwards the form is cleared and the banner dismissed before the list opens.
            workstation->clearImages();
            save(window, out + QStringLiteral("/workstation_failed") + suffix);
            workstation->clearForm();
            workstation->dismissSubmitAlert();
            registry.read(routerProvider)->go(QStringLiteral("/products"));
            QTest::qWait(300);
            save(window, out + QStringLiteral("/products_list") + suffix);
            {
                // The delete question for the first row, and the date filter's list.
                auto *list = window.findChild<ProductListScreen *>();
                // value(0) gives a default-constructed product when the page has no rows.
                const LocalProduct first = list->model()->page().items.value(0);
                // The delete question runs detached. After its shot it is cancelled when its
                // button is found, so no product is deleted.
                runDetached(list->deleteProduct(first.id, first.title, first.sku), QStringLiteral("grab"));
                QTest::qWait(300);
                save(window, out + QStringLiteral("/products_delete") + suffix);
                if (auto *cancel = window.findChild<QWidget *>(QStringLiteral("wsConfirmCancel"))) {
                    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
                }
                settle();
                // The date filter's list is then grabbed open over the product list.
                saveWithOpenList(window, list->dateFilterBox(), out + QStringLiteral("/products_filter_open") + suffix);
            }
            {
                // The batch publish dialogs over the list, with both products selected.
                auto *list = window.findChild<ProductListScreen *>();
                // Selects every product that passes the filter, meaning both saved products,
                // before batch publishing.
                waitTask(list->selectAllFiltered());
                settle();
                save(window, out + QStringLiteral("/products_selected") + suffix);
                runDetached(list->batchPublish(), QStringLiteral("grab"));
                QTest::qWait(300);
                save(window, out + QStringLiteral("/products_publish_choice") + suffix);
                // The same by keyboard: Tab to the second store, Space ticks it; the focus shows as a ring.
                for (int i = 0; i < 6; ++i) {
                    QWidget *focus = QApplication::focusWidget();
                    if (focus && focus->objectName() == QStringLiteral("wsStore_grab-woo")) break;
                    QTest::keyClick(focus ? focus : &window, Qt::Key_Tab);
                }
                if (QWidget *focus = QApplication::focusWidget()) QTest::keyClick(focus, Qt::Key_Space);
                settle();
                save(window, out + QStringLiteral("/products_publish_choice_keys") + suffix);
                // Deleting the overlay closes the dialog without making a choice.
                delete window.findChild<QWidget *>(QStringLiteral("wsPopupOverlay"));
                settle();
                // A made-up result with two job ids and one product skipped with a reason, so
                // queuedSummary has both queued jobs and a skipped product, named through labels,
                // to describe.
                EnqueueResult queued;
                queued.jobIds << QStringLiteral("j1") << QStringLiteral("j2");
                queued.skipped.append({QStringLiteral("grab-older"), QStringLiteral("missing_category")});
                const QHash<QString, QString> labels{{QStringLiteral("grab-older"), QStringLiteral("Denim jacket")}};
                auto summary = showWsAlert(list, catalogue.t(QStringLiteral("products.publish_queued_title")),
                                           ProductList::queuedSummary(queued, 2, labels, catalogue),
                                           catalogue.t(QStringLiteral("ws.validation_ok")), QStringLiteral("done_all_outlined"),
                                           QColor(ws::success));
                QTest::qWait(300);
                save(window, out + QStringLiteral("/products_publish_done") + suffix);
                delete window.findChild<QWidget *>(QStringLiteral("wsPopupOverlay"));
                settle();
                // Both products queued for both stores: the list's per-store states, the rail's
                // badge and the Queue page.
                const std::shared_ptr<PublishQueue> queue = registry.read(publishQueueProvider);
                const QStringList products{QStringLiteral("grab-item"), QStringLiteral("grab-older")};
                const QStringList stores{QStringLiteral("grab-korvane"), QStringLiteral("grab-woo")};
                (void)waitTask(queue->enqueue(products, stores, false));
                QTest::qWait(400);
                save(window, out + QStringLiteral("/products_list_queued") + suffix);
                registry.read(routerProvider)->go(QStringLiteral("/queue"));
                QTest::qWait(400);
                save(window, out + QStringLiteral("/queue_page") + suffix);
                for (const QueueEntry &entry : queue->entries()) queue->cancel(entry.job.id);
                QTest::qWait(300);
                save(window, out + QStringLiteral("/queue_page_cancelled") + suffix);
            }
            registry.read(routerProvider)->go(QStringLiteral("/products/grab-item"));
            QTest::qWait(400);
            // The edit page for the saved product. When its scroll area is found, a second shot is
            // taken at the bottom.
            save(window, out + QStringLiteral("/product_edit") + suffix);
            if (auto *editScroll = window.findChild<QScrollArea *>(QStringLiteral("editScroll"))) {
                editScroll->verticalScrollBar()->setValue(editScroll->verticalScrollBar()->maximum());
                save(window, out + QStringLiteral("/product_edit_bottom") + suffix);
            }
            // The new-product page, and then back to / before the update dialogs open.
            registry.read(routerProvider)->go(QStringLiteral("/products/new"));
            QTest::qWait(300);
            save(window, out + QStringLiteral("/product_new") + suffix);
            registry.read(routerProvider)->go(QStringLiteral("/"));
            settle();
        }

        // The download address uses loopback port 9, like QUILLMAR_PLATFORM_URL, and current is
        // the build's own version. The same info is reused for three dialogs: the offer, then with
        // force set, then forced without a digest.
        AppUpdateInfo update;
        update.updateAvailable = true;
        update.latest = QStringLiteral("0.2.0");
        update.current = QStringLiteral(QUILLMAR_VERSION);
        update.url = QStringLiteral("http://127.0.0.1:9/quillmar-0.2.0.dmg");
        update.notes = QStringLiteral("Faster label printing.\nThe scale reconnects after the cable is plugged in again.");
        update.sha256 = QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        {
            auto task = showAppUpdateDialog(root, registry, update);
            save(window, out + QStringLiteral("/update_offer") + suffix);
            // Nothing answers at that address: the dialog shows its download error.
            auto *main = window.findChild<WsActionButton *>(QStringLiteral("updateMain"));
            QTest::mouseClick(main, Qt::LeftButton, {}, main->rect().center());
            QTest::qWait(300);
            save(window, out + QStringLiteral("/update_failed") + suffix);
            // A click at (3, 3) on the overlay, away from the dialog, is used to dismiss the
            // offer. The forced dialogs below are removed by deleting the overlay instead.
            QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("wsPopupOverlay")), Qt::LeftButton, {}, QPoint(3, 3));
            settle();
        }
        {
            update.force = true;
            auto task = showAppUpdateDialog(root, registry, update);
            save(window, out + QStringLiteral("/update_forced") + suffix);
            delete window.findChild<QWidget *>(QStringLiteral("wsPopupOverlay"));
            settle();
        }
        {
            // A forced update whose answer gave no digest: the website, and a way out.
            update.sha256.reset();
            auto task = showAppUpdateDialog(root, registry, update);
            save(window, out + QStringLiteral("/update_no_digest") + suffix);
            delete window.findChild<QWidget *>(QStringLiteral("wsPopupOverlay"));
            settle();
        }

        {
            // Weight data panel over a scripted port with one reading, and the dialog while linked.
            AppRegistry scaleRegistry;
            auto serial = std::make_shared<FakeSerialBackend>();
            serial->ports = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")};
            scaleRegistry.set(serialBackendProvider, std::shared_ptr<SerialBackend>(serial));
            auto scale = scaleRegistry.read(scaleServiceProvider);
            scale->open(QStringLiteral("/dev/ttyUSB0"));
            serial->feed(QStringLiteral("/dev/ttyUSB0"), "+001.48000.20lb\r\n");
            QTest::qWait(120);
            serial->feed(QStringLiteral("/dev/ttyUSB0"), "+001.50000.20lb\r\n");
            QTest::qWait(120);
            QMainWindow host;
            // The unit is kg, and the callback ignores the weights. The panel is alone in a window
            // 2/5 as wide and 1/3 as high as the size.
            auto *panel = new ScalePanel(scaleRegistry, QStringLiteral("kg"), [](double) {});
            host.setCentralWidget(panel);
            host.resize(size.width() * 2 / 5, size.height() / 3);
            host.show();
            save(host, out + QStringLiteral("/scale_panel") + suffix);
            // A kilogram scale settled, then Weighing waiting while the item still moves.
            serial->feed(QStringLiteral("/dev/ttyUSB0"), QByteArray("+0000.68000.090kg\r\n").repeated(5));
            QTest::qWait(120);
            panel->setUnit(QStringLiteral("lb"));
            save(host, out + QStringLiteral("/scale_panel_stable") + suffix);
            serial->feed(QStringLiteral("/dev/ttyUSB0"), "+0000.91000.090kg\r\n");
            QTest::qWait(120);
            panel->setWaiting(true);
            save(host, out + QStringLiteral("/scale_panel_waiting") + suffix);
            panel->setWaiting(false);
            // The scale popup opens over the panel, and the host is enlarged to the full size so
            // the overlay covers a window as large as the screen.
            auto task = showScaleDevicePopup(panel, scaleRegistry);
            host.resize(size);
            save(host, out + QStringLiteral("/popup_scale_open") + suffix);
        }

        {
            // Photo camera panel on synthetic cameras: the live preview, then the placeholder.
            QTemporaryDir cameraOut;
            // Two passes on fresh synthetic backends. The first has one named camera, a quarter
            // turn of rotation and a camera id, for the live preview. The second has no camera
            // names at all and waits for the panel's status text.
            for (const bool withCamera : {true, false}) {
                SyntheticCameraBackend::Config config;
                if (!withCamera) config.names.clear();
                // The live preview stands in for a chosen camera that is unplugged.
                if (withCamera) config.names = {QStringLiteral("Bench AX-200")};
                config.outputDir = cameraOut.path();
                config.settle = std::chrono::milliseconds(5);
                CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(config));
                PhotoCameraInputs inputs;
                inputs.l10n = L10n(language);
                inputs.resolutionId = QStringLiteral("640x480");
                inputs.rotateTurns = withCamera ? 1 : 0;
                if (withCamera) inputs.cameraId = QStringLiteral("Desk Cam");
                QMainWindow host;
                auto *panel = new PhotoCameraPanel(inputs, nullptr);
                showPanel(host, panel, size);
                (void)QTest::qWaitFor([panel, withCamera] { return withCamera ? panel->previewBox() != nullptr : panel->statusText().has_value(); }, 5000);
                QTest::qWait(200);
                save(host, out + (withCamera ? QStringLiteral("/photo_panel_live") : QStringLiteral("/photo_panel_off")) + suffix);
                delete panel;
                (void)QTest::qWaitFor([] { return CameraHub::leases().isEmpty(); }, 5000);
            }
        }

        {
            // Photo camera panel on the real backend: a test webcam pulled out while it previews.
            CameraHub::setBackend(std::make_shared<QtCameraBackend>());
            (void)TestCameraRig::shared().plug(QStringLiteral("grab"), QStringLiteral("Desk Cam"));
            (void)QTest::qWaitFor([] { return !QCoro::waitFor(CameraHub::listCameras()).isEmpty(); }, 5000);
            PhotoCameraInputs inputs;
            inputs.l10n = L10n(language);
            inputs.resolutionId = QStringLiteral("640x480");
            inputs.cameraId = QStringLiteral("Desk Cam");
            QMainWindow host;
            auto *panel = new PhotoCameraPanel(inputs, nullptr);
            showPanel(host, panel, size);
            (void)QTest::qWaitFor([panel] { return panel->previewBox() && !panel->previewBox()->shownFrame().isNull(); }, 10000);
            QTest::qWait(300);
            save(host, out + QStringLiteral("/photo_panel_webcam") + suffix);
            (void)TestCameraRig::shared().unplug(QStringLiteral("grab"));
            (void)QTest::qWaitFor([panel] { return panel->placeholderText() && panel->statusText(); }, 5000);
            QTest::qWait(200);
            save(host, out + QStringLiteral("/photo_panel_unplugged") + suffix);
            delete panel;
            (void)QTest::qWaitFor([] { return CameraHub::leases().isEmpty(); }, 5000);
        }

        {
            // Video camera panel: the live preview, then a clip being recorded.
            QTemporaryDir cameraOut;
            SyntheticCameraBackend::Config config;
            config.outputDir = cameraOut.path();
            config.settle = std::chrono::milliseconds(5);
            CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(config));
            // The panel fills toggle through registerToggle, and its callbacks set the two flags.
            // If no toggle is registered, only the live shot is taken.
            std::function<QCoro::Task<>()> toggle;
            bool recording = false;
            bool processing = false;
            VideoCameraInputs inputs;
            inputs.l10n = L10n(language);
            inputs.resolutionId = QStringLiteral("768x1024");
            inputs.registerToggle = [&toggle](std::function<QCoro::Task<>()> t) { toggle = std::move(t); };
            inputs.onRecordingChanged = [&recording](bool on) { recording = on; };
            inputs.onProcessingChanged = [&processing](bool on) { processing = on; };
            inputs.gallery = new MediaGallery(nullptr, std::make_shared<ThumbnailLoader>());
            QMainWindow host;
            auto *panel = new VideoCameraPanel(inputs, nullptr);
            showPanel(host, panel, size);
            (void)QTest::qWaitFor([panel] { return panel->findChild<CameraPreviewBox *>() != nullptr; }, 5000);
            QTest::qWait(200);
            save(host, out + QStringLiteral("/video_panel_live") + suffix);
            if (toggle) {
                runDetached(toggle(), QStringLiteral("grab recording"));
                (void)QTest::qWaitFor([&recording] { return recording; }, 5000);
                // About 2.2 s of recording before the shot. The second toggle stops the recording,
                // and the code waits up to 30 s for processing to start, then up to 60 s for it to
                // finish.
                QTest::qWait(2200);
                save(host, out + QStringLiteral("/video_panel_recording") + suffix);
                runDetached(toggle(), QStringLiteral("grab recording"));
                (void)QTest::qWaitFor([&processing] { return processing; }, 30000);
                save(host, out + QStringLiteral("/video_panel_processing") + suffix);
                (void)QTest::qWaitFor([&processing] { return !processing; }, 60000);
            }
            delete panel;
            (void)QTest::qWaitFor([] { return CameraHub::leases().isEmpty(); }, 5000);
        }

        {
            // The gallery's video views on a generated clip: poster tiles and the inline player.
            QTemporaryDir clips;
            const QString clip = clips.filePath(QStringLiteral("clip.mp4"));
            // Generates a 3-second 640 by 480 test clip with ffmpeg. The exit code is not checked,
            // so the clip file may be absent when ffmpeg is unavailable.
            QProcess::execute(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                               QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc2=size=640x480:rate=25:duration=3"), QStringLiteral("-c:v"),
                               QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
            QMainWindow host;
            auto *area = new QWidget;
            area->setStyleSheet(QStringLiteral("background: #F4F6FA;"));
            auto *row = new QHBoxLayout(area);
            row->setSpacing(16);
            auto *tiles = new QVBoxLayout;
            // One poster and one player get the generated clip, and the others get a path that is
            // never created, so both cases appear side by side.
            for (const QString &path : {clip, clips.filePath(QStringLiteral("missing.mp4"))}) {
                auto *poster = new VideoPoster(path);
                poster->setFixedSize(160, 120);
                tiles->addWidget(poster);
            }
            tiles->addStretch(1);
            row->addLayout(tiles);
            row->addWidget(new InlineVideoPlayer(clip), 1);
            row->addWidget(new InlineVideoPlayer(clips.filePath(QStringLiteral("missing.mp4"))), 1);
            host.setCentralWidget(area);
            host.resize(size.width() * 2 / 3, size.height() / 2);
            host.show();
            // 2.5 s for the posters and players to load before the shot.
            QTest::qWait(2500);
            save(host, out + QStringLiteral("/video_views") + suffix);
        }
    }
    // Runs after every other grab in this process. main returns 0 whatever the child does.
    runUnreadablePreferencesGrab(out, language);
    return 0;
}
