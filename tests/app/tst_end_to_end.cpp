/*
 * Runs the whole application in a real window against local services: a scale on a
 * pseudo-terminal, a synthetic camera backend, and two recording HTTP peers acting as the
 * marketplace and its storage. It drives one new operator from registration to a published
 * listing. initTestCase starts the services once. The single test builds the registry and the
 * window and works the widgets through their object names. cleanupTestCase tears everything down
 * in dependency order. Assertions check both the UI state and what the peers recorded.
 */
#include "app/quillmar_app.h"
#include "app/router.h"
#include "core/camera_hub.h"
#include "data/catalogue.h"
#include "features/auth/login_screen.h"
#include "features/workstation/form_card.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "features/workstation/panels/video_camera_panel.h"
#include "features/workstation/workstation_screen.h"
#include "platform/synthetic_camera.h"
#include "providers/app_providers.h"

#include "support/recording_http_peer.h"
#include "support/socat_pair.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace qm;

namespace {

// Route prefix shared by the handlers and by the request assertions.
const std::string kApi = "/wp-json/korvane/v1";
// Timeout in milliseconds for each QTRY wait.
constexpr int kWait = 10000;
// Recording a clip runs ffmpeg twice: capture and the final cut.
constexpr int kClipWait = 60000;

// A body that is not a JSON object yields an empty object, so lookups on it return undefined
// values.
QJsonObject objectOf(const std::string &body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// A marketplace on one local port and its file storage on another. The storage addresses the
// marketplace hands out for uploads are kept in the order handed out.
class Marketplace {
public:
    RecordingHttpPeer api;
    RecordingHttpPeer storage;

    // Storage starts first so that its URL exists before the marketplace can hand out upload
    // addresses.
    void start()
    {
        storage.on("PUT", "/upload/.*", [](const httplib::Request &, httplib::Response &res) { res.status = 200; });
        storage.start();
        const auto json = [](httplib::Response &res, int status, const std::string &body) {
            res.status = status;
            res.set_content(body, "application/json");
        };
        api.on("GET", kApi + "/categories", [json](const httplib::Request &, httplib::Response &res) {
            // A flat list linked by parent ids, with an HTML entity in one name; the test later
            // expects the leaf to appear as "Clothing & Apparel > Shoes > Trail Running".
            json(res, 200, R"([{"id":10,"name":"Clothing &amp; Apparel","parent":0},{"id":11,"name":"Shoes","parent":10},)"
                    R"({"id":12,"name":"Trail Running","parent":11}])");
        });
        api.on("GET", kApi + "/brands", [json](const httplib::Request &, httplib::Response &res) { json(res, 200, "[]"); });
        api.on("GET", kApi + "/sizes", [json](const httplib::Request &, httplib::Response &res) { json(res, 200, "[]"); });
        api.on("GET", kApi + "/colors", [json](const httplib::Request &, httplib::Response &res) { json(res, 200, "[]"); });
        // Every SKU lookup answers 404, so the barcode counts as new.
        api.on("GET", kApi + "/products/by-sku", [json](const httplib::Request &, httplib::Response &res) {
            json(res, 404, R"({"code":"not_found"})");
        });
        // Handlers run on the HTTP server's threads, so the list of handed-out addresses is
        // guarded by the mutex.
        api.on("POST", kApi + "/s3/presigned-url", [this, json](const httplib::Request &req, httplib::Response &res) {
            const QString name = objectOf(req.body).value(QStringLiteral("filename")).toString();
            // The returned file address differs from the upload address, which lets the test tell
            // which of the two the catalogue stores.
            const QString fileUrl = QStringLiteral("https://files.korvane.test/listing/") + name;
            {
                std::lock_guard lock(_mutex);
                _handedOut.push_back(fileUrl);
            }
            const QJsonObject answer{{QStringLiteral("upload_url"), storage.url(QStringLiteral("/upload/") + name).toString()},
                                     {QStringLiteral("file_url"), fileUrl}};
            json(res, 200, QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString());
        });
        // Product creation always reports id 9001, which the catalogue must keep as the remote id.
        api.on("POST", kApi + "/products", [json](const httplib::Request &, httplib::Response &res) {
            json(res, 201, R"({"id":9001,"status":"draft"})");
        });
        api.start();
    }

    std::vector<QString> handedOut() const
    {
        std::lock_guard lock(_mutex);
        // Returns a copy taken under the lock.
        return _handedOut;
    }

    std::vector<RecordedRequest> apiRequests(const std::string &route) const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest &r : api.requests()) {
            // Matches the exact "METHOD path" string built by the caller.
            if (r.method + " " + r.path == route) found.push_back(r);
        }
        return found;
    }

private:
    mutable std::mutex _mutex;
    std::vector<QString> _handedOut;
};

} // namespace

class TstEndToEnd : public QObject {
    Q_OBJECT

private:
    // Emplaced first in initTestCase, ahead of every service.
    std::optional<TestHome> _home;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SocatPair> _scale;
    std::unique_ptr<Marketplace> _market;
    std::unique_ptr<AppRegistry> _registry;
    std::unique_ptr<QMainWindow> _window;
    // Owned by the window, which deletes it when reset.
    QuillmarApp *_app = nullptr;
    const QString _storeId = QStringLiteral("korvane-main");

    QString location() const { return _registry->read(routerProvider)->location(); }

    template <class W>
    W *child(QWidget *in, const char *name) const
    {
        return in->findChild<W *>(QString::fromLatin1(name));
    }

    // A failed QVERIFY2 here returns only from this helper, with the widget's name in the message.
    void click(QWidget *in, const char *name)
    {
        QWidget *target = child<QWidget>(in, name);
        QVERIFY2(target, name);
        QVERIFY2(target->isEnabled(), name);
        QTest::mouseClick(target, Qt::LeftButton);
    }

    void type(QWidget *in, const char *name, const QString &text)
    {
        auto *edit = child<QLineEdit>(in, name);
        QVERIFY2(edit, name);
        // Cleared first so the typed text replaces any earlier value.
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    // Opens the drop-down's list and picks the entry with the operator's keys.
    void pick(QComboBox *box, const QString &text)
    {
        // Selects through the open view and Return, as a user would, rather than calling
        // setCurrentIndex on the box.
        const int index = box->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        box->showPopup();
        QTRY_VERIFY_WITH_TIMEOUT(box->view()->isVisible(), kWait);
        box->view()->setCurrentIndex(box->model()->index(index, box->modelColumn()));
        QTest::keyClick(box->view(), Qt::Key_Return);
        // Waits for the list to close, so the selection has been applied.
        QTRY_VERIFY_WITH_TIMEOUT(!box->view()->isVisible(), kWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _home.emplace();
        // Fails early when socat or ffmpeg cannot be found on the path.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(), "socat is not installed");
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty(), "ffmpeg is not installed");
        _dir = std::make_unique<QTemporaryDir>();
        SyntheticCameraBackend::Config cameras;
        cameras.outputDir = _dir->path();
        cameras.settle = std::chrono::milliseconds(5);
        // The camera backend is set globally before any screen exists, and it writes its files
        // into the temporary directory.
        CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(cameras));
        _scale = std::make_unique<SocatPair>(_dir->path());
        QVERIFY(_scale->start());
        _market = std::make_unique<Marketplace>();
        _market->start();
    }

    void cleanupTestCase()
    {
        // The window goes first so the camera panels give up their leases; the registry and the
        // servers stop only after no leases are left.
        _window.reset();
        QTRY_VERIFY_WITH_TIMEOUT(CameraHub::leases().isEmpty(), kWait);
        _registry.reset();
        _market.reset();
        _scale.reset();
    }

    void newOperatorListsAnItemOnTheMarketplace()
    {
        _registry = std::make_unique<AppRegistry>();
        const std::shared_ptr<Catalogue> db = waitTask(_registry->future(databaseProvider));
        // The store row is written straight into the catalogue and points at the local
        // marketplace; the stores provider is then invalidated so that it reads the row back.
        StoreConnection store;
        store.id = _storeId;
        store.platform = StorePlatform::korvane;
        store.label = QStringLiteral("Korvane shop");
        store.baseUrl = _market->api.url().toString();
        store.credentialsJson = QStringLiteral(R"({"token":"ZTJlLXRva2Vu"})");
        store.createdAt = QDateTime::currentMSecsSinceEpoch();
        waitTask(db->insertStore(store));
        _registry->invalidate(storesProvider);

        _window = std::make_unique<QMainWindow>();
        _app = new QuillmarApp(*_registry, _window.get());
        _window->setCentralWidget(_app);
        _window->resize(1366, 900);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));

        // Registration on the sign-in page.
        QTRY_COMPARE_WITH_TIMEOUT(location(), QStringLiteral("/login"), kWait);
        QWidget *login = _app->currentPage();
        QVERIFY(qobject_cast<LoginScreen *>(login));
        // Switches the sign-in page to registration before its fields are filled.
        click(login, "loginSwitchMode");
        type(login, "loginEmail", QStringLiteral("lister@shop.test"));
        type(login, "loginPassword", QStringLiteral("listing1"));
        type(login, "loginName", QStringLiteral("Lister"));
        click(login, "loginSubmit");
        // A successful registration routes to "/", where the workstation screen appears and must
        // report started before the form is used.
        QTRY_COMPARE_WITH_TIMEOUT(location(), QStringLiteral("/"), kWait);
        WorkstationScreen *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = _window->findChild<WorkstationScreen *>()) != nullptr, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(screen->isStarted(), kWait);
        ProductFormCard *card = screen->formCard();

        // The scale on a pseudo-terminal settles at 1.25 lb; "Weigh" puts it in the form.
        _registry->read(scaleServiceProvider)->open(_scale->scalePath());
        QVERIFY(_registry->read(scaleServiceProvider)->isOpen());
        // Five identical readings are written; the test waits until the scale service holds one
        // before pressing Weigh.
        QVERIFY(_scale->write(QByteArray("+001.25000.00lb\r\n").repeated(5)));
        QTRY_VERIFY_WITH_TIMEOUT(_registry->read(scaleServiceProvider)->lastReading().has_value(), kWait);
        click(card, "wsWeighButton");
        QTRY_COMPARE_WITH_TIMEOUT(screen->form().weight, 1.25, kWait);
        // The form keeps the number, while the card shows it with its unit.
        QCOMPARE(card->weightText()->text(), QStringLiteral("1.25 lbs"));

        // A photo, then a clip started and stopped with the record button.
        QTRY_VERIFY_WITH_TIMEOUT(screen->photoPanel()->previewBox() && !screen->photoPanel()->isStarting(), kWait);
        click(card, "wsPhotoButton");
        QTRY_COMPARE_WITH_TIMEOUT(screen->form().media.size(), 1, kWait);
        QCOMPARE(screen->form().media.first().type, QStringLiteral("photo"));
        QTRY_VERIFY_WITH_TIMEOUT(screen->videoPanel()->previewBox() && !screen->videoPanel()->isStarting(), kWait);
        click(card, "wsRecordButton");
        QTRY_VERIFY_WITH_TIMEOUT(screen->isRecording(), kWait);
        // The second press on the same button stops the recording; the clip lands as the second
        // media item after capture and cut, hence the longer wait.
        click(card, "wsRecordButton");
        QTRY_COMPARE_WITH_TIMEOUT(screen->form().media.size(), 2, kClipWait);
        QCOMPARE(screen->form().media.at(1).type, QStringLiteral("video"));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isRecording(), kWait);
        // The clip goes along with the listing.
        click(card, "wsIncludeVideo");
        QVERIFY(screen->includesVideo());

        // Shelf code, then the barcode with the scanner's Enter.
        QTest::keyClicks(card->locationField(), QStringLiteral("R2-S4"));
        QTest::keyClicks(card->skuField(), QStringLiteral("E2E-100"));
        // The scanner's Enter triggers the SKU lookup. The test waits for the request and for the
        // check to finish, and the 404 leaves the exists box hidden.
        QTest::keyClick(card->skuField(), Qt::Key_Enter);
        QTRY_VERIFY_WITH_TIMEOUT(!_market->apiRequests("GET " + kApi + "/products/by-sku").empty(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isSkuChecking(), kWait);
        QVERIFY(!card->skuExistBox()->isVisible());
        QCOMPARE(screen->form().location, QStringLiteral("R2-S4"));
        QCOMPARE(screen->form().sku, QStringLiteral("E2E-100"));

        type(card, "wsTitleField", QStringLiteral("Red leather boots"));
        type(card, "wsPriceField", QStringLiteral("39.90"));
        type(card, "wsMsrpField", QStringLiteral("59.00"));
        // The store's checkbox appears once the stores are loaded; its label combines the store
        // label with the platform.
        QTRY_VERIFY_WITH_TIMEOUT(card->storeChoice()->checkFor(_storeId), kWait);
        QCOMPARE(card->storeChoice()->checkFor(_storeId)->label(), QStringLiteral("Korvane shop (KORVANE)"));
        QTest::mouseClick(card->storeChoice()->checkFor(_storeId), Qt::LeftButton);
        QCOMPARE(screen->form().storeIds, QStringList{_storeId});
        // The marketplace's categories join the list once the store is chosen.
        const QString category = QStringLiteral("Clothing & Apparel > Shoes > Trail Running");
        // The category path is built from the marketplace's list, with the entity decoded and the
        // names joined along the parent ids.
        QTRY_VERIFY_WITH_TIMEOUT(card->categoryBox()->findText(category) >= 0, kWait);
        pick(card->categoryBox(), category);
        QCOMPARE(screen->form().category, category);
        // Ids and paths are saved now because a successful submit empties the form.
        const QString productId = screen->form().productId;
        const QString photoPath = screen->form().media.at(0).localPath;
        const QString clipPath = screen->form().media.at(1).localPath;

        click(card, "wsSubmitButton");
        QWidget *ok = nullptr;
        // Submit opens a confirmation whose message names the listing; OK confirms it.
        QTRY_VERIFY_WITH_TIMEOUT((ok = _window->findChild<QWidget *>(QStringLiteral("wsConfirmOk"))) && ok->isVisible(), kWait);
        const auto *summary = _window->findChild<QLabel *>(QStringLiteral("wsAlertMessage"));
        QVERIFY(summary && summary->text().contains(QStringLiteral("Red leather boots")));
        QTest::mouseClick(ok, Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(card->banner()->isVisible(), kWait);
        QVERIFY(card->bannerText()->text().contains(QStringLiteral("Red leather boots")));
        // A banner that is not an error and names the listing appears, and the form is reset.
        QVERIFY(!card->banner()->property("error").toBool());
        QVERIFY(screen->form().title.isEmpty());

        // The queue publishes it in the background; the catalogue then holds the listing with the
        // addresses the marketplace handed out.
        std::optional<LocalProduct> stored;
        // Polls the catalogue until the background queue marks the product published; waitTask
        // runs again on every retry.
        QTRY_VERIFY_WITH_TIMEOUT((stored = waitTask(db->findProductBySku(QStringLiteral("E2E-100")))) &&
                                     stored->status == ProductStatus::published,
                                 kWait);
        QCOMPARE(stored->id, productId);
        QCOMPARE(stored->remoteId, QStringLiteral("9001"));
        QCOMPARE(stored->status, ProductStatus::published);
        QCOMPARE(stored->weight, 1.25);
        QCOMPARE(stored->locationCode, QStringLiteral("R2-S4"));
        const QList<LocalMedia> media = waitTask(db->listMedia(productId));
        QCOMPARE(media.size(), 2);
        QCOMPARE(media.at(0).localPath, photoPath);
        QCOMPARE(media.at(1).localPath, clipPath);
        // Handed-out addresses are in request order, photo then clip, so each media row must carry
        // the address at its own position.
        const std::vector<QString> handed = _market->handedOut();
        QCOMPARE(handed.size(), size_t(2));
        QCOMPARE(media.at(0).remoteUrl, handed.at(0));
        QCOMPARE(media.at(1).remoteUrl, handed.at(1));

        // Each file reached the storage whole.
        const std::vector<RecordedRequest> puts = _market->storage.requests();
        QCOMPARE(puts.size(), size_t(2));
        QCOMPARE(puts.at(0).method, std::string("PUT"));
        QCOMPARE(puts.at(0).path, "/upload/" + QFileInfo(photoPath).fileName().toStdString());
        QCOMPARE(qint64(puts.at(0).body.size()), QFileInfo(photoPath).size());
        QCOMPARE(puts.at(1).path, "/upload/" + QFileInfo(clipPath).fileName().toStdString());
        QCOMPARE(qint64(puts.at(1).body.size()), QFileInfo(clipPath).size());

        const std::vector<RecordedRequest> creates = _market->apiRequests("POST " + kApi + "/products");
        QCOMPARE(creates.size(), size_t(1));
        // The create request is checked field by field. The 1.25 lb reading arrives as weight
        // "20.00", and the categories hold only the leaf id 12.
        const QJsonObject listing = objectOf(creates.front().body);
        QCOMPARE(listing.value(QStringLiteral("sku")).toString(), QStringLiteral("E2E-100"));
        QCOMPARE(listing.value(QStringLiteral("name")).toString(), QStringLiteral("Red leather boots"));
        QCOMPARE(listing.value(QStringLiteral("weight")).toString(), QStringLiteral("20.00"));
        QCOMPARE(listing.value(QStringLiteral("sale_price")).toString(), QStringLiteral("39.90"));
        QCOMPARE(listing.value(QStringLiteral("categories")).toArray(), QJsonArray{12});
        // The images list only the photo's address, even though the clip was included.
        QCOMPARE(listing.value(QStringLiteral("images")).toArray(),
                 (QJsonArray{QJsonObject{{QStringLiteral("src"), handed.at(0)}}}));
        // The User-Cookie header carries the token from the store's credentials.
        QCOMPARE(creates.front().header("User-Cookie"), std::string("ZTJlLXRva2Vu"));
    }
};

// QTEST_MAIN supplies main with a QApplication, which the widgets need.
QTEST_MAIN(TstEndToEnd)
#include "tst_end_to_end.moc"
