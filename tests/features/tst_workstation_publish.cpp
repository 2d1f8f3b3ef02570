/*
 * End-to-end tests of the workstation's SKU lookup, publish queue and marketplace catalogue, run
 * against two local recording HTTP peers. One peer plays the marketplace's REST routes and the
 * other the storage bucket that receives uploads. initTestCase builds both peers and a synthetic
 * camera backend, stores one store pointing at the marketplace peer, and starts the publish queue
 * once for the whole run. Each case opens the screen, drives it by mouse, keys or scanner input,
 * then checks the form, the queue, the database and the recorded requests. Cases swap a route's
 * answer through answer(), and two gates hold handlers so a case can act while a request is in
 * flight.
 */
#include "core/camera_hub.h"
#include "data/catalogue.h"
#include "features/workstation/form_card.h"
#include "features/workstation/sku_conflict.h"
#include "features/workstation/workstation_header.h"
#include "features/workstation/workstation_screen.h"
#include "platform/synthetic_camera.h"
#include "providers/app_providers.h"
#include "services/app_log.h"
#include "theme/elided_label.h"
#include "theme/ws_action_button.h"

#include "support/recording_http_peer.h"
#include "support/scanner_keys.h"
#include "support/test_home.h"
#include "support/thread_gate.h"
#include "support/wait_task.h"
#include "support/workstation_window.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

using namespace qm;

namespace {

// Common prefix of every marketplace REST route; request paths recorded by the peer are compared
// against it verbatim, so any change must match the routes the screen calls.
const std::string kRest = "/wp-json/korvane/v1";
// Milliseconds each QTRY wait allows for the screen, queue or peers to catch up.
constexpr int kWait = 10000;

// Serializes a JSON array or object to one-line text, used both for route bodies and for canned
// answers; any other value kind is treated as an object.
std::string compact(const QJsonValue &value)
{
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return document.toJson(QJsonDocument::Compact).toStdString();
}

// Reads a whole file for byte-for-byte comparisons; a file that cannot be opened yields an empty
// array, so a comparison against real content then fails instead of throwing.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The registry, database, peers and queue live for the whole run and are shared by every case;
// only the window, the answers and the gates are reset between cases.
class TstWorkstationPublish : public QObject {
    Q_OBJECT

private:
    std::optional<TestHome> _home;
    std::unique_ptr<QTemporaryDir> _files;
    std::unique_ptr<AppRegistry> _registry;
    std::shared_ptr<Catalogue> _db;
    std::unique_ptr<RecordingHttpPeer> _market;
    std::unique_ptr<RecordingHttpPeer> _storage;
    // Answers a case puts in place of a route's usual one (status, body), by "METHOD path" or a
    // name; the peer's threads read them.
    std::mutex _answersMutex;
    // Looked up by respond() on the peer's threads and filled by answer() on the test thread,
    // which is why both take _answersMutex.
    std::map<std::string, std::pair<int, std::string>> _answers;
    // Holds the product-create handler before it answers, so a case can inspect the page while a
    // listing is still being made.
    ThreadGate _createGate;
    // Holds the by-sku handler before it answers, so a case can type, clear or change the SKU
    // while a lookup is in flight.
    ThreadGate _skuGate;
    // Bytes of a JPEG written at start; the peer serves them for the shoe image and the cached
    // copy is compared against them.
    QByteArray _servedJpeg;
    QString _storeId = QStringLiteral("store-korvane");
    std::unique_ptr<QWidget> _window;
    WorkstationScreen *_screen = nullptr;

    // Replaces the answer for one key until init() clears the map. Keys are "METHOD path" for
    // routes made by the route helper, "create" for product creation and "sku X" for a lookup of
    // SKU X.
    void answer(const std::string &key, int status, const QString &body)
    {
        std::lock_guard lock(_answersMutex);
        _answers[key] = {status, body.toStdString()};
    }

    // Writes the canned answer for the key if a case set one, otherwise the route's own status and
    // body; the content type is always JSON, whichever is chosen.
    void respond(httplib::Response &res, const std::string &key, int status, const std::string &body)
    {
        std::lock_guard lock(_answersMutex);
        const auto found = _answers.find(key);
        // Structured binding picks one of the two pairs, so a case's override wins over the
        // default without a second branch.
        const auto &[code, text] = found == _answers.end() ? std::pair(status, body) : found->second;
        res.status = code;
        res.set_content(text, "application/json");
    }

    // Collects requests whose "METHOD path" equals the route exactly, starting at index from;
    // cases pass the request count taken before acting so earlier traffic, such as the catalogue
    // loaded on open, is not counted.
    std::vector<RecordedRequest> marketRequests(const std::string &route, size_t from = 0) const
    {
        std::vector<RecordedRequest> found;
        const auto all = _market->requests();
        for (size_t i = from; i < all.size(); ++i) {
            // The recorded path is the concrete one, so a PUT to product 4711 is matched as "PUT
            // .../products/4711", not by the route's pattern.
            if (all[i].method + " " + all[i].path == route) found.push_back(all[i]);
        }
        return found;
    }

    // Shows the screen over the shared registry and waits until it has started and the stored
    // store has a tick box; without that second wait, chooseStores and store clicks would find no
    // tick.
    void openScreen()
    {
        _window = showWorkstation(*_registry, _screen);
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(_screen->isStarted(), kWait);
        // The store list arrives from the catalogue after the first frame.
        QTRY_VERIFY_WITH_TIMEOUT(_screen->formCard()->storeChoice()->checkFor(_storeId) != nullptr, kWait);
    }

    // The queue is read from the registry each time, so it is the same instance the screen submits
    // to.
    std::shared_ptr<PublishQueue> queue() const { return _registry->read(publishQueueProvider); }

    // The queue's job for the product, once it has one.
    std::optional<PublishJob> jobOf(const QString &productId) const
    {
        // Scans all entries, so the first job found for the product is returned.
        for (const QueueEntry &entry : queue()->entries()) {
            if (entry.job.productId == productId) return entry.job;
        }
        return std::nullopt;
    }

    JobState stateOf(const QString &productId) const
    {
        const std::optional<PublishJob> job = jobOf(productId);
        // A product with no job reads as cancelled, so a wait for done or retrying cannot pass
        // before the job exists.
        return job ? job->state : JobState::cancelled;
    }

    // Draws a plain 320 by 240 image into the run's temporary folder and returns its path; the
    // file name decides the upload name, so item.jpg ends up at /bucket/item.jpg.
    QString writeJpeg(const QString &name)
    {
        const QString path = _files->filePath(name);
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        image.save(path, "JPG");
        return path;
    }

    // A form that passes the checks and raises no weight or location warning.
    QString fillPublishableForm()
    {
        // Choosing the store first makes it the form's primary store, so Submit goes to the
        // marketplace rather than saving locally.
        _screen->chooseStores({_storeId});
        _screen->addMedia(writeJpeg(QStringLiteral("item.jpg")), QStringLiteral("photo"));
        _screen->editField(FormField::title, QStringLiteral("Blue canvas sneaker"));
        _screen->editField(FormField::price, QStringLiteral("30.00"));
        _screen->editField(FormField::msrp, QStringLiteral("45.00"));
        _screen->editField(FormField::category, QStringLiteral("Clothing & Apparel > Shoes"));
        _screen->editField(FormField::location, QStringLiteral("C-03"));
        // A scale reading of 1.5 in the form's unit; the create body later expects weight "24.00",
        // sixteen times this value.
        _screen->applyScaleWeight(1.5);
        // The product id is read after all edits, so callers can find the queued job even after
        // the form moves to a fresh item.
        return _screen->form().productId;
    }

    // The open confirm's OK button, once a confirm is on screen.
    QWidget *visibleConfirmOk() const
    {
        // Several confirm dialogs may have been built over the window's life; only a visible OK
        // belongs to the dialog open now.
        for (QWidget *button : _window->findChildren<QWidget *>(QStringLiteral("wsConfirmOk"))) {
            if (button->isVisible()) return button;
        }
        return nullptr;
    }

    void submitAndConfirm()
    {
        // The confirm appears asynchronously after the click, so the OK button is looked up again
        // only after it is visible.
        QTest::mouseClick(_screen->formCard()->submitButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(visibleConfirmOk() != nullptr, kWait);
        QTest::mouseClick(visibleConfirmOk(), Qt::LeftButton);
    }

    // Scanner keys reach the focus widget of the active window only.
    void activate()
    {
        // Synthetic key events from typeScan go to the focus widget, so cases that scan call this
        // first and stop if the window never becomes active.
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != nullptr, kWait);
    }

    // Counts by-sku requests whose raw query contains "sku=" plus the SKU. It is a substring
    // match, so a query for OLD-19 also contains "sku=OLD-1"; cases count the longer SKU.
    int skuLookups(const QString &sku) const
    {
        int count = 0;
        for (const RecordedRequest &request : _market->requests()) {
            if (request.path == kRest + "/products/by-sku" && request.rawQuery.find("sku=" + sku.toStdString()) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    // True only when an entry has exactly this message and level; the log is cleared in init(), so
    // only the current case's entries count.
    bool logged(const QString &text, AppLogLevel level) const
    {
        for (const AppLogEntry &entry : _registry->read(appLogProvider)->entries()) {
            if (entry.message == text && entry.level == level) return true;
        }
        return false;
    }

    // A marketplace product as the by-sku route returns it. Prices, weight and stock are strings
    // or numbers as shown, category 11 and brand 5 refer to ids in the catalogue routes, and the
    // image and video links point back at the marketplace peer.
    QJsonObject remoteRecord(const QString &sku, const QString &imagePath)
    {
        return QJsonObject{
            {QStringLiteral("id"), 4711},
            {QStringLiteral("sku"), sku},
            {QStringLiteral("name"), QStringLiteral("Trail runner")},
            {QStringLiteral("short_description"), QStringLiteral("Light trail shoe")},
            {QStringLiteral("location_code"), QStringLiteral("B-07")},
            {QStringLiteral("sale_price"), QStringLiteral("12.5")},
            {QStringLiteral("regular_price"), QStringLiteral("20")},
            {QStringLiteral("weight"), QStringLiteral("32")},
            {QStringLiteral("stock_quantity"), 4},
            {QStringLiteral("categories"), QJsonArray{11}},
            {QStringLiteral("brand"), 5},
            {QStringLiteral("images"),
             QJsonArray{QJsonObject{{QStringLiteral("src"), _market->url(imagePath).toString()}}}},
            {QStringLiteral("video_url"), _market->url(QStringLiteral("/media/clip.mp4")).toString()},
        };
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The test home is set up before anything reads paths, so the remote cache and database
        // land inside it.
        _home.emplace();
        _files = std::make_unique<QTemporaryDir>();
        _servedJpeg = fileBytes(writeJpeg(QStringLiteral("served.jpg")));
        SyntheticCameraBackend::Config cameras;
        // No camera names are configured, so the backend offers no cameras to the screen.
        cameras.names = {};
        cameras.outputDir = _files->path();
        // A short settle time keeps camera start-up from slowing every opening of the screen.
        cameras.settle = std::chrono::milliseconds(5);
        // Camera leases taken by the screen are what cleanup() waits to see released.
        CameraHub::setBackend(std::make_shared<SyntheticCameraBackend>(cameras));

        _storage = std::make_unique<RecordingHttpPeer>();
        // Any PUT under /bucket/ is accepted with 200 and recorded, so the upload's path and body
        // can be checked afterwards.
        _storage->on("PUT", "/bucket/.*", [](const httplib::Request &, httplib::Response &res) { res.status = 200; });
        _storage->start();

        _market = std::make_unique<RecordingHttpPeer>();
        // Registers a route whose handler answers with the case's override for "METHOD path" or
        // else the fallback; the key uses the pattern string, so answer() must pass the same
        // pattern.
        const auto route = [this](const std::string &method, const std::string &path, std::string fallback) {
            const std::string key = method + " " + path;
            _market->on(method, path, [this, key, fallback](const httplib::Request &, httplib::Response &res) {
                respond(res, key, 200, fallback);
            });
        };
        // Category names carry HTML entities; the form expects "Clothing & Apparel > Shoes",
        // decoded and joined through the parent ids 10 and 11, with 12 only reachable from this
        // list.
        route("GET", kRest + "/categories",
              R"([{"id":10,"name":"Clothing &amp; Apparel","parent":0},{"id":11,"name":"Shoes","parent":10},)"
              R"({"id":12,"name":"Trail Running","parent":11}])");
        route("GET", kRest + "/brands", R"([{"id":5,"name":"Acme &amp; Sons"}])");
        route("GET", kRest + "/sizes", R"([{"name":"EU 42"}])");
        route("GET", kRest + "/colors", R"([{"name":"Teal"}])");
        route("POST", kRest + "/brands", R"({"id":41,"name":"Acme"})");
        // The gate is passed before respond(), so a closed gate keeps the creation request
        // unanswered on the peer's thread.
        _market->on("POST", kRest + "/products", [this](const httplib::Request &, httplib::Response &res) {
            _createGate.pass();
            respond(res, "create", 201, R"({"id":901,"status":"draft"})");
        });
        route("PUT", kRest + "/products/[^/]+", R"({"id":4711})");
        // Lookups default to 404 not_found; only SKUs a case answered with a record count as
        // already listed. The gate is passed first so a case can hold a lookup.
        _market->on("GET", kRest + "/products/by-sku", [this](const httplib::Request &req, httplib::Response &res) {
            _skuGate.pass();
            respond(res, "sku " + req.get_param_value("sku"), 404, R"({"code":"not_found"})");
        });
        // Signs an upload: reads "filename" from the request body and returns an upload_url on the
        // storage peer and a file_url made of a fixed CDN prefix plus the same name.
        _market->on("POST", kRest + "/s3/presigned-url", [this](const httplib::Request &req, httplib::Response &res) {
            const QString name =
                QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object().value(QStringLiteral("filename")).toString();
            const QJsonObject addresses{{QStringLiteral("upload_url"), _storage->url(QStringLiteral("/bucket/") + name).toString()},
                                     {QStringLiteral("file_url"), QStringLiteral("https://cdn.korvane.test/m/") + name}};
            res.set_content(compact(addresses), "application/json");
        });
        _market->on("GET", "/media/shoe.jpg", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(_servedJpeg.toStdString(), "image/jpeg");
        });
        _market->on("GET", "/media/clip.mp4", [](const httplib::Request &, httplib::Response &res) {
            // The length 30 is given explicitly because the text starts with zero bytes, which
            // would end a C string at once; the case checks the cached clip is 30 bytes.
            res.set_content(std::string("\0\0\0\x18" "ftypmp42 not really a clip", 30), "video/mp4");
        });
        _market->start();

        _registry = std::make_unique<AppRegistry>();
        // The database is awaited through the registry so the test writes the store into the same
        // catalogue the screen reads.
        _db = waitTask(_registry->future(databaseProvider));
        StoreConnection store;
        store.id = _storeId;
        store.platform = StorePlatform::korvane;
        store.label = QStringLiteral("Market");
        // The store points at the marketplace peer, so every request for this store reaches the
        // routes above.
        store.baseUrl = _market->url().toString();
        // The token here is sent unchanged as the User-Cookie header, which the brand case checks.
        store.credentialsJson = QStringLiteral(R"({"token":"dG9rZW4="})");
        store.createdAt = QDateTime::currentMSecsSinceEpoch();
        waitTask(_db->insertStore(store));
        // Invalidating makes readers of the store list reload it and see the inserted store.
        _registry->invalidate(storesProvider);
        // The application starts the queue once someone signs in; here nobody does.
        waitTask(_registry->read(publishQueueProvider)->start());
    }

    void init()
    {
        {
            // Scoped lock so the mutex is released before the gates are touched.
            std::lock_guard lock(_answersMutex);
            _answers.clear();
        }
        // Gates are opened in case a previous case ended while holding one closed.
        _createGate.open();
        _skuGate.open();
        // Log checks in a case must not see lines from earlier cases.
        _registry->read(appLogProvider)->clear();
    }

    void cleanup()
    {
        // Opening the gates first releases any handler still held, so peer threads are not left
        // waiting while the window goes away.
        _createGate.open();
        _skuGate.open();
        _window.reset();
        _screen = nullptr;
        // Every camera lease must be returned once the screen is destroyed, before the next case
        // opens a new one.
        QTRY_VERIFY_WITH_TIMEOUT(CameraHub::leases().isEmpty(), kWait);
    }

    void cleanupTestCase()
    {
        // Teardown order: the window before the registry it reads, and the peers last so no late
        // request from the screen finds them gone.
        _window.reset();
        _db.reset();
        _registry.reset();
        _market.reset();
        _storage.reset();
    }

    // ---- an SKU the marketplace already lists

    void answerForAnSkuChangedSinceIsDropped()
    {
        // Only OLD-1 gets a match; the longer OLD-19 typed later falls to the default 404.
        answer("sku OLD-1", 200, QString::fromStdString(compact(remoteRecord(QStringLiteral("OLD-1"), QStringLiteral("/media/shoe.jpg")))));
        openScreen();
        // openScreen reports failure through QVERIFY inside a helper, which only returns from the
        // helper, so the case checks and stops here.
        if (QTest::currentTestFailed()) return;
        _skuGate.close();
        QTest::keyClicks(_screen->formCard()->skuField(), QStringLiteral("OLD-1"));
        // A lookup is now held at the gate, and the screen shows it is checking.
        QTRY_VERIFY_WITH_TIMEOUT(_skuGate.waiting(), kWait);
        QVERIFY(_screen->isSkuChecking());
        // The operator keeps typing while the marketplace is still answering for the shorter SKU.
        QTest::keyClicks(_screen->formCard()->skuField(), QStringLiteral("9"));
        _skuGate.open();
        // Once the gate opens, the held OLD-1 answer arrives late and the OLD-19 lookup follows;
        // the case waits for the latter so both have been handled.
        QTRY_COMPARE_WITH_TIMEOUT(skuLookups(QStringLiteral("OLD-19")), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!_screen->isSkuChecking(), kWait);
        // The late OLD-1 match must not be applied: no conflict, no title and no media from the
        // stale record.
        QVERIFY(!_screen->form().skuConflict);
        QCOMPARE(_screen->form().sku, QStringLiteral("OLD-19"));
        QVERIFY(_screen->form().title.isEmpty());
        QVERIFY(_screen->form().media.isEmpty());
        QVERIFY(!_screen->formCard()->skuExistBox()->isVisible());
    }

    // Clear Form while the marketplace is still answering: the lookup is dropped and its mark goes.
    void checkingMarkEndsWithItsDroppedLookup()
    {
        openScreen();
        if (QTest::currentTestFailed()) return;
        answer("sku SLOW-1", 200, QString::fromStdString(compact(remoteRecord(QStringLiteral("SLOW-1"), QStringLiteral("/media/shoe.jpg")))));
        _skuGate.close();
        QTest::keyClicks(_screen->formCard()->skuField(), QStringLiteral("SLOW-1"));
        QTRY_VERIFY_WITH_TIMEOUT(_skuGate.waiting(), kWait);
        QVERIFY(_screen->isSkuChecking());
        // Clear Form while the lookup is held must drop the checking state and hide its mark at
        // once, before the lookup returns.
        QTest::mouseClick(_screen->findChild<QWidget *>(QStringLiteral("wsClearFormButton")), Qt::LeftButton);
        QVERIFY(!_screen->isSkuChecking());
        QVERIFY(!_screen->formCard()->findChild<QWidget *>(QStringLiteral("wsSkuChecking"))->isVisible());
        _skuGate.open();
        // Gives the released lookup time to arrive so the checks below see that its match was
        // ignored.
        QTest::qWait(300);
        QVERIFY(!_screen->isSkuChecking());
        QVERIFY(!_screen->form().skuConflict);
        QVERIFY(_screen->form().title.isEmpty());
    }

    void marketplaceMatchFillsTheForm_data()
    {
        QTest::addColumn<QString>("sku");
        QTest::addColumn<QString>("imagePath");
        QTest::addColumn<bool>("imageCached");
        QTest::newRow("image downloaded") << QStringLiteral("MKT-1") << QStringLiteral("/media/shoe.jpg") << true;
        // No route serves /media/missing.jpg, so the image download fails and the photo keeps its
        // remote address.
        QTest::newRow("image missing on the server") << QStringLiteral("MKT-2") << QStringLiteral("/media/missing.jpg")
                                                     << false;
    }

    void marketplaceMatchFillsTheForm()
    {
        QFETCH(QString, sku);
        QFETCH(QString, imagePath);
        QFETCH(bool, imageCached);
        answer("sku " + sku.toStdString(), 200, QString::fromStdString(compact(remoteRecord(sku, imagePath))));
        openScreen();
        if (QTest::currentTestFailed()) return;

        QTest::keyClicks(_screen->formCard()->skuField(), sku);
        // The exist box appears once the lookup's match has been applied to the form.
        QTRY_VERIFY_WITH_TIMEOUT(_screen->formCard()->skuExistBox()->isVisible(), kWait);

        const WorkstationForm &form = _screen->form();
        QCOMPARE(form.sku, sku);
        QCOMPARE(form.title, QStringLiteral("Trail runner"));
        QCOMPARE(_screen->formCard()->titleField()->text(), QStringLiteral("Trail runner"));
        QCOMPARE(form.description, QStringLiteral("Light trail shoe"));
        QCOMPARE(form.location, QStringLiteral("B-07"));
        // Prices come back with two decimals: "12.5" shows as "12.50" and "20" as "20.00".
        QCOMPARE(_screen->formCard()->priceField()->text(), QStringLiteral("12.50"));
        QCOMPARE(_screen->formCard()->msrpField()->text(), QStringLiteral("20.00"));
        QCOMPARE(form.price, QStringLiteral("12.50"));
        QCOMPARE(form.msrp, QStringLiteral("20.00"));
        // Category id 11 resolves through parent 10 to the decoded path; brand id 5 resolves to
        // its decoded name.
        QCOMPARE(form.category, QStringLiteral("Clothing & Apparel > Shoes"));
        QCOMPARE(_screen->formCard()->categoryBox()->currentChoice(), QStringLiteral("Clothing & Apparel > Shoes"));
        QCOMPARE(form.brand, QStringLiteral("Acme & Sons"));
        QCOMPARE(form.weightUnit, QStringLiteral("lb"));
        // The record's weight "32" shows as 2.0 lb, a sixteenth, the inverse of the 1.5 to "24.00"
        // seen when creating.
        QCOMPARE(form.weight, 2.0);
        // A copy is a new item: one in stock, whatever the marketplace holds.
        QCOMPARE(form.stock, QStringLiteral("1"));
        QCOMPARE(form.remoteId, QStringLiteral("4711"));
        QCOMPARE(form.primaryStore(), std::optional<QString>(_storeId));
        // A match defaults to copying into a new listing, which is why the submit button reads
        // "Submit new".
        QCOMPARE(form.skuAction, SkuExistAction::copy);
        QVERIFY(_screen->formCard()->copyChoice()->isChecked());
        QCOMPARE(_screen->formCard()->submitButton()->text(), QStringLiteral("Submit new"));

        const QString imageUrl = _market->url(imagePath).toString();
        const QString videoUrl = _market->url(QStringLiteral("/media/clip.mp4")).toString();
        // The photo comes first and the clip second, each keeping its marketplace address.
        QCOMPARE(form.media.size(), 2);
        const LocalMedia photo = form.media.at(0);
        const LocalMedia video = form.media.at(1);
        QCOMPARE(photo.type, QStringLiteral("photo"));
        QCOMPARE(video.type, QStringLiteral("video"));
        QCOMPARE(photo.remoteUrl, imageUrl);
        QCOMPARE(video.remoteUrl, videoUrl);
        QCOMPARE(photo.productId, form.productId);
        const QString cache = QDir(SkuConflict::remoteCacheFolder()).canonicalPath();
        // The cache folder is compared by canonical paths so symlinked temporary folders still
        // match the test home.
        QVERIFY(cache.startsWith(QDir(_home->path()).canonicalPath()));
        if (imageCached) {
            QCOMPARE(QFileInfo(photo.localPath).canonicalPath(), cache);
            QCOMPARE(QFileInfo(photo.localPath).suffix(), QStringLiteral("jpg"));
            QCOMPARE(fileBytes(photo.localPath), _servedJpeg);
        } else {
            // Without a copy the address stands in for the file.
            QCOMPARE(photo.localPath, imageUrl);
        }
        QCOMPARE(QFileInfo(video.localPath).canonicalPath(), cache);
        QCOMPARE(QFileInfo(video.localPath).suffix(), QStringLiteral("mp4"));
        // The clip is always downloaded into the cache, with the 30 bytes the peer serves.
        QCOMPARE(QFileInfo(video.localPath).size(), qint64(30));
        QVERIFY(logged(QStringLiteral("Loaded existing SKU product"), AppLogLevel::info));
    }

    // ---- publishing

    // Submit stores the item and queues it; the form is free for the next item while the listing
    // is still being made, and the queue finishes it in the background.
    void submitQueuesTheItemAndTheQueuePublishesIt()
    {
        openScreen();
        if (QTest::currentTestFailed()) return;
        const QString productId = fillPublishableForm();
        const QString photoPath = _screen->form().media.first().localPath;
        // Holding creation lets the case see the page free while the listing is still being made.
        _createGate.close();
        // Marks a scan so the cycle clock has a scanned time for this item.
        _screen->noteScan();

        submitAndConfirm();
        QTRY_VERIFY_WITH_TIMEOUT(_createGate.waiting(), kWait);
        // The marketplace has not answered yet, and the page is already on the next item.
        QVERIFY(!_screen->isBusy());
        QVERIFY(!_screen->isSubmitting());
        QVERIFY(!_screen->findChild<QWidget *>(QStringLiteral("wsBusyShield"))->isVisible());
        QVERIFY(_screen->form().title.isEmpty());
        QVERIFY(_screen->form().media.isEmpty());
        QVERIFY(_screen->form().productId != productId);
        // Price and store carry over to the next item, while title, media and product id start
        // fresh.
        QCOMPARE(_screen->form().price, QStringLiteral("30.00"));
        QCOMPARE(_screen->form().storeIds, QStringList{_storeId});
        QVERIFY(!_screen->submitAlertIsError());
        QVERIFY(_screen->submitAlert()->contains(QStringLiteral("Blue canvas sneaker")));
        // The header shows the upload running.
        auto *busyText = _screen->header()->findChild<ElidedLabel *>(QStringLiteral("headerBusyText"));
        QTRY_VERIFY_WITH_TIMEOUT(busyText->isVisible(), kWait);
        // The header count includes the held job until creation finishes.
        QVERIFY(busyText->text().contains(QStringLiteral("1 uploading")));

        // Its cycle ends at Submit: scanned, submitted and finished well, in that order.
        const QList<CycleRow> rows = _registry->read(cycleClockProvider)->rows();
        // The newest row with a finish time is this item's cycle, searched from the end of the
        // list.
        const auto finished = std::find_if(rows.crbegin(), rows.crend(), [](const CycleRow &row) { return row.finishedAt.has_value(); });
        QVERIFY(finished != rows.crend());
        QVERIFY(finished->scannedAt && finished->submittedAt);
        QVERIFY(*finished->scannedAt <= *finished->submittedAt && *finished->submittedAt <= *finished->finishedAt);
        QCOMPARE(finished->ok, std::optional<bool>(true));

        _createGate.open();
        // Only after the gate opens does creation answer with id 901, and the job reaches done.
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(productId), JobState::done, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!busyText->isVisible(), kWait);

        const std::optional<LocalProduct> stored = waitTask(_db->getProduct(productId));
        QVERIFY(stored);
        QCOMPARE(stored->remoteId, QStringLiteral("901"));
        QCOMPARE(stored->status, ProductStatus::published);
        QCOMPARE(stored->storeConnectionId, std::optional<QString>(_storeId));
        const QList<LocalMedia> media = waitTask(_db->listMedia(productId));
        QCOMPARE(media.size(), 1);
        QCOMPARE(media.first().localPath, photoPath);
        // The stored media gets the file_url the signing route returned for item.jpg.
        QCOMPARE(media.first().remoteUrl, QStringLiteral("https://cdn.korvane.test/m/item.jpg"));

        // The file went to the address the marketplace signed, and the listing names it.
        const auto puts = _storage->requests();
        // Exactly one upload, at the signed path, carrying the photo's bytes.
        QCOMPARE(puts.size(), size_t(1));
        QCOMPARE(puts.front().path, std::string("/bucket/item.jpg"));
        QCOMPARE(QByteArray::fromStdString(puts.front().body), fileBytes(photoPath));
        const auto creates = marketRequests("POST " + kRest + "/products");
        QCOMPARE(creates.size(), size_t(1));
        const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(creates.front().body)).object();
        QCOMPARE(sent.value(QStringLiteral("name")).toString(), QStringLiteral("Blue canvas sneaker"));
        // 1.5 from the scale times sixteen gives "24.00"; category 11 is the id behind the chosen
        // path.
        QCOMPARE(sent.value(QStringLiteral("weight")).toString(), QStringLiteral("24.00"));
        QCOMPARE(sent.value(QStringLiteral("categories")).toArray(), QJsonArray{11});
        QCOMPARE(sent.value(QStringLiteral("images")).toArray(),
                 (QJsonArray{QJsonObject{{QStringLiteral("src"), QStringLiteral("https://cdn.korvane.test/m/item.jpg")}}}));
    }

    // Scans that arrive while the item uploads go straight into the next item.
    void scansDuringAnUploadFillTheNextItem()
    {
        openScreen();
        if (QTest::currentTestFailed()) return;
        activate();
        if (QTest::currentTestFailed()) return;
        fillPublishableForm();
        // A known SKU on the submitted item so the creation body can be told apart from the next
        // item's.
        _screen->editField(FormField::sku, QStringLiteral("ITEM-1"));
        _createGate.close();
        const size_t before = _market->requests().size();
        submitAndConfirm();
        QTRY_VERIFY_WITH_TIMEOUT(_createGate.waiting(), kWait);

        QVERIFY(!_screen->isSubmitting());
        // A location scan then an SKU scan, typed while creation is held; both land on the new
        // form, none held back.
        typeScan(QStringLiteral("A007"));
        typeScan(QStringLiteral("ITEM-2"));
        QTRY_COMPARE_WITH_TIMEOUT(_screen->form().sku, QStringLiteral("ITEM-2"), kWait);
        QCOMPARE(_screen->form().location, QStringLiteral("A007"));
        QVERIFY(_screen->form().title.isEmpty());
        QVERIFY(_screen->heldScans().isEmpty());

        _createGate.open();
        QTRY_VERIFY_WITH_TIMEOUT(marketRequests("POST " + kRest + "/products", before).size() == 1, kWait);
        const std::vector<RecordedRequest> created = marketRequests("POST " + kRest + "/products", before);
        QCOMPARE(created.size(), size_t(1));
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(created.front().body)).object();
        // The queued job keeps the first item's SKU even though the form now holds ITEM-2.
        QCOMPARE(body.value(QStringLiteral("sku")).toString(), QStringLiteral("ITEM-1"));
    }

    // The Enter that ends a scan never answers the confirmation; the scan waits for the flow.
    void scanWhileTheConfirmationIsOpen()
    {
        openScreen();
        if (QTest::currentTestFailed()) return;
        activate();
        if (QTest::currentTestFailed()) return;
        fillPublishableForm();
        const size_t before = _market->requests().size();
        QTest::mouseClick(_screen->formCard()->submitButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(visibleConfirmOk() != nullptr, kWait);
        // Focus on OK so the scan's closing Enter would press it if the screen did not intercept
        // it.
        visibleConfirmOk()->setFocus(Qt::TabFocusReason);
        typeScan(QStringLiteral("B012"));
        // The scan is held, the confirm stays open and the form's location is unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(_screen->heldScans(), QStringList{"B012"}, kWait);
        QVERIFY(visibleConfirmOk() != nullptr);
        QCOMPARE(_screen->form().location, QStringLiteral("C-03"));

        auto *cancel = _window->findChild<QWidget *>(QStringLiteral("wsConfirmCancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Cancelling releases the held scan into the location field, and no listing is created.
        QTRY_COMPARE_WITH_TIMEOUT(_screen->form().location, QStringLiteral("B012"), kWait);
        QVERIFY(!_screen->isSubmitting());
        QVERIFY(marketRequests("POST " + kRest + "/products", before).empty());
    }

    // A second click before the page turns busy starts nothing: one Submit, one listing.
    void doubleSubmitPublishesOnce()
    {
        openScreen();
        if (QTest::currentTestFailed()) return;
        fillPublishableForm();
        const size_t before = _market->requests().size();
        auto *submit = _screen->formCard()->submitButton();
        QTest::mouseClick(submit, Qt::LeftButton);
        // The button turns off on the first click, so the second click below does nothing.
        QVERIFY(!submit->isEnabled());
        QTest::mouseClick(submit, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(visibleConfirmOk() != nullptr, kWait);
        // Only one confirm dialog was built for both clicks.
        QCOMPARE(_window->findChildren<QWidget *>(QStringLiteral("wsConfirm")).size(), 1);
        const QString productId = _screen->form().productId;
        QTest::mouseClick(visibleConfirmOk(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(productId), JobState::done, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(submit->isEnabled(), kWait);
        // Counted from before the clicks, exactly one creation reached the marketplace.
        QCOMPARE(marketRequests("POST " + kRest + "/products", before).size(), size_t(1));
    }

    // A store deleted elsewhere stops being the form's store: the next Submit saves locally
    // instead of failing against the missing store.
    void deletedStoreLeavesTheForm()
    {
        StoreConnection spare;
        spare.id = QStringLiteral("store-spare");
        spare.platform = StorePlatform::korvane;
        spare.label = QStringLiteral("Spare");
        spare.baseUrl = _market->url().toString();
        spare.credentialsJson = QStringLiteral(R"({"token":"dG9rZW4="})");
        spare.createdAt = QDateTime::currentMSecsSinceEpoch();
        waitTask(_db->insertStore(spare));
        _registry->invalidate(storesProvider);
        // Opened without openScreen because that waits for the main store; here the spare store's
        // tick is waited for instead.
        _window = showWorkstation(*_registry, _screen);
        QTRY_VERIFY_WITH_TIMEOUT(_screen->formCard()->storeChoice()->checkFor(spare.id) != nullptr, kWait);
        fillPublishableForm();
        _screen->chooseStores({spare.id});

        waitTask(_db->deleteStore(spare.id));
        _registry->invalidate(storesProvider);
        // Invalidating after the delete reloads the list; the spare's tick disappears and the form
        // drops it from its stores.
        QTRY_VERIFY_WITH_TIMEOUT(_screen->formCard()->storeChoice()->checkFor(spare.id) == nullptr, kWait);
        QVERIFY(_screen->form().storeIds.isEmpty());
        QVERIFY(_screen->formCard()->storeChoice()->chosen().isEmpty());

        const size_t before = _market->requests().size();
        submitAndConfirm();
        QTRY_COMPARE_WITH_TIMEOUT(_screen->submitAlert(),
                                  std::optional<QString>(QStringLiteral("Saved locally (no store selected — not published to shop)")),
                                  kWait);
        // With no store chosen, Submit saves locally and sends no creation request.
        QVERIFY(marketRequests("POST " + kRest + "/products", before).empty());
    }

    void updatingAMarketplaceMatchChangesThatListing()
    {
        const QString sku = QStringLiteral("MKT-3");
        answer("sku " + sku.toStdString(), 200,
               QString::fromStdString(compact(remoteRecord(sku, QStringLiteral("/media/shoe.jpg")))));
        openScreen();
        if (QTest::currentTestFailed()) return;
        const size_t mark = _market->requests().size();
        QTest::keyClicks(_screen->formCard()->skuField(), sku);
        QTRY_VERIFY_WITH_TIMEOUT(_screen->formCard()->skuExistBox()->isVisible(), kWait);
        const QString productId = _screen->form().productId;

        // Choosing update switches the form to the marketplace's stock of 4, where a copy uses 1.
        QTest::mouseClick(_screen->formCard()->updateChoice(), Qt::LeftButton);
        QCOMPARE(_screen->form().skuAction, SkuExistAction::update);
        QCOMPARE(_screen->form().stock, QStringLiteral("4"));
        QCOMPARE(_screen->formCard()->submitButton()->text(), QStringLiteral("Update product"));

        QTest::mouseClick(_screen->formCard()->submitButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(visibleConfirmOk() != nullptr, kWait);
        const auto *summary = _window->findChild<QLabel *>(QStringLiteral("wsAlertMessage"));
        QVERIFY(summary && summary->text().startsWith(QStringLiteral("Save changes to this product?")));
        QTest::mouseClick(visibleConfirmOk(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(productId), JobState::done, kWait);
        QVERIFY(!_screen->submitAlertIsError());

        // The photo already has its address: nothing is uploaded and nothing created.
        QVERIFY(marketRequests("POST " + kRest + "/s3/presigned-url", mark).empty());
        QVERIFY(marketRequests("POST " + kRest + "/products", mark).empty());
        const auto updates = marketRequests("PUT " + kRest + "/products/4711", mark);
        QCOMPARE(updates.size(), size_t(1));
        const QJsonObject sent = QJsonDocument::fromJson(QByteArray::fromStdString(updates.front().body)).object();
        QCOMPARE(sent.value(QStringLiteral("sku")).toString(), sku);
        QCOMPARE(sent.value(QStringLiteral("sale_price")).toString(), QStringLiteral("12.50"));
        QCOMPARE(sent.value(QStringLiteral("regular_price")).toString(), QStringLiteral("20.00"));
        // Weight 2.0 lb from the match goes back as "32.00", sixteen times the shown value.
        QCOMPARE(sent.value(QStringLiteral("weight")).toString(), QStringLiteral("32.00"));
        QCOMPARE(sent.value(QStringLiteral("stock_quantity")).toInt(), 4);
        QCOMPARE(sent.value(QStringLiteral("images")).toArray(),
                 (QJsonArray{QJsonObject{{QStringLiteral("src"), _market->url(QStringLiteral("/media/shoe.jpg")).toString()}}}));

        const std::optional<LocalProduct> stored = waitTask(_db->getProduct(productId));
        QVERIFY(stored);
        QCOMPARE(stored->sku, sku);
        QCOMPARE(stored->remoteId, QStringLiteral("4711"));
        QCOMPARE(stored->status, ProductStatus::published);
        QCOMPARE(stored->stock, 4);
        // The clip was not sent (video unticked) and stays as it was.
        const QList<LocalMedia> media = waitTask(_db->listMedia(productId));
        // The clip stays as the second media with its original address.
        QCOMPARE(media.size(), 2);
        QCOMPARE(media.at(1).type, QStringLiteral("video"));
        QCOMPARE(media.at(1).remoteUrl, _market->url(QStringLiteral("/media/clip.mp4")).toString());
    }

    // A store failure no longer holds the page: the item is stored, the form moves on, and the job
    // waits in the queue with the store's reason (retried later, or for the operator).
    void failedPublishWaitsInTheQueue_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<JobState>("state");
        // A 500 leaves the job retrying with the server's message; a 200 without an id puts it in
        // attention with the reason create_no_id.
        QTest::newRow("server error") << 500 << R"({"message":"database offline"})" << "database offline"
                                      << JobState::retrying;
        QTest::newRow("answer without an id") << 200 << R"({"status":"error"})" << "create_no_id" << JobState::attention;
    }

    void failedPublishWaitsInTheQueue()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, reason);
        QFETCH(JobState, state);
        answer("create", status, body);
        openScreen();
        if (QTest::currentTestFailed()) return;
        const QString productId = fillPublishableForm();

        submitAndConfirm();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(productId), state, kWait);
        const std::optional<PublishJob> job = jobOf(productId);
        // The job's last error is printed when the reason is missing, to show what the queue
        // recorded.
        QVERIFY2(job->lastError.contains(reason), qPrintable(job->lastError));
        QVERIFY(!_screen->isBusy());
        // The page has moved to a new item despite the failure, and the product is stored with no
        // remote id.
        QVERIFY(_screen->form().productId != productId);
        QVERIFY(!_screen->findChild<QWidget *>(QStringLiteral("wsBusyShield"))->isVisible());

        const std::optional<LocalProduct> stored = waitTask(_db->getProduct(productId));
        QVERIFY(stored);
        QVERIFY(stored->remoteId.isEmpty());
        // Nothing of it waits for the next start: the job is cancelled here.
        queue()->cancel(job->id);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(productId), JobState::cancelled, kWait);
    }

    // ---- attributes from the marketplace

    void newBrandIsCreatedOnTheMarketplace_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("error");
        // Each row answers the brand route differently; the expected log line and its level follow
        // from that answer.
        QTest::newRow("created") << 201 << R"({"id":41,"name":"Acme"})" << "Brand added on KORVANE" << false;
        QTest::newRow("refused") << 500 << R"({"message":"brand service down"})"
                                 << "Remote brand create failed; saved locally only: brand service down" << true;
        QTest::newRow("answer is no object") << 200 << "[]" << "Remote brand create failed; saved locally only" << true;
    }

    void newBrandIsCreatedOnTheMarketplace()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, line);
        QFETCH(bool, error);
        answer("POST " + kRest + "/brands", status, body);
        openScreen();
        if (QTest::currentTestFailed()) return;
        _screen->chooseStores({_storeId});
        const size_t before = _market->requests().size();

        ProductFormCard *card = _screen->formCard();
        QTest::mouseClick(card->findChild<QWidget *>(QStringLiteral("wsBrandAdd")), Qt::LeftButton);
        QVERIFY(card->newBrandRow()->isVisible());
        // Surrounding spaces are typed on purpose; the request and the form both expect them
        // trimmed to "Acme".
        QTest::keyClicks(card->newBrandField(), QStringLiteral(" Acme "));
        QTest::mouseClick(card->findChild<QWidget *>(QStringLiteral("wsBrandConfirm")), Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(logged(line, error ? AppLogLevel::error : AppLogLevel::info), kWait);
        const auto created = marketRequests("POST " + kRest + "/brands", before);
        QCOMPARE(created.size(), size_t(1));
        QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(created.front().body)).object(),
                 (QJsonObject{{QStringLiteral("name"), QStringLiteral("Acme")}}));
        // The store's token travels in this header exactly as stored in its credentials.
        QCOMPARE(created.front().header("User-Cookie"), std::string("dG9rZW4="));
        // Either way the brand is the form's and a choice of the drop-down.
        QCOMPARE(_screen->form().brand, QStringLiteral("Acme"));
        QVERIFY(card->brandBox()->choices().contains(QStringLiteral("Acme")));
        QVERIFY(!card->newBrandRow()->isVisible());
    }

    void choosingTheMarketplaceStoreLoadsItsCatalogue()
    {
        const size_t start = _market->requests().size();
        openScreen();
        if (QTest::currentTestFailed()) return;
        ProductFormCard *card = _screen->formCard();
        TickBox *marketTick = card->storeChoice()->checkFor(_storeId);
        // Only the marketplace has this one; its parents are built-in choices too.
        const QString path = QStringLiteral("Clothing & Apparel > Shoes > Trail Running");
        QVERIFY(!card->categoryBox()->choices().contains(path));
        // Opening the screen alone fetches no categories; the catalogue loads only once the store
        // is ticked.
        QVERIFY(marketRequests("GET " + kRest + "/categories", start).empty());

        QTest::mouseClick(marketTick, Qt::LeftButton);
        QVERIFY(marketTick->isChecked());
        QCOMPARE(_screen->form().primaryStore(), std::optional<QString>(_storeId));
        // The marketplace-only path shows up after the tick, with the brand, size and color lists
        // loaded from the other routes.
        QTRY_VERIFY_WITH_TIMEOUT(card->categoryBox()->choices().contains(path), kWait);
        QVERIFY(card->brandBox()->choices().contains(QStringLiteral("Acme & Sons")));
        QVERIFY(card->sizeBox()->choices().contains(QStringLiteral("EU 42")));
        QVERIFY(card->colorBox()->choices().contains(QStringLiteral("Teal")));

        // No store asks the marketplace nothing; the store again asks once more (Space on its tick).
        const size_t mark = _market->requests().size();
        QTest::mouseClick(marketTick, Qt::LeftButton);
        QVERIFY(_screen->form().storeIds.isEmpty());
        marketTick->setFocus();
        // Re-ticking by keyboard must fetch the catalogue again.
        QTest::keyClick(marketTick, Qt::Key_Space);
        // A key aimed at a tick box waits until it is clearly no scan.
        QTRY_VERIFY_WITH_TIMEOUT(marketTick->isChecked(), kWait);
        // Colors come last, so waiting for that request means all four have been made.
        QTRY_COMPARE_WITH_TIMEOUT(marketRequests("GET " + kRest + "/colors", mark).size(), size_t(1), kWait);
        std::vector<std::string> routes;
        const auto all = _market->requests();
        for (size_t i = mark; i < all.size(); ++i) routes.push_back(all[i].method + " " + all[i].path);
        // The reload asks each catalogue route once, in this order, with nothing else in between.
        QCOMPARE(routes, (std::vector<std::string>{"GET " + kRest + "/categories", "GET " + kRest + "/brands",
                                                   "GET " + kRest + "/sizes", "GET " + kRest + "/colors"}));
    }
};

QTEST_MAIN(TstWorkstationPublish)
#include "tst_workstation_publish.moc"
