/*
 * Checks PublishService against a connector that lives in memory, over a real catalogue file.
 * Before each test function the catalogue is made anew with stores shop-a and shop-b, and
 * service() builds a PublishService whose connector factory gives out ScriptedConnector objects
 * that all share one ConnectorScript. A test fills the script with results or failures, calls
 * publish, publishMany or validateForPublish, and then checks four things: the calls the connector
 * recorded, the product row stored afterwards, the publish_log table and the progress or log lines
 * reported. The cases cover choosing create or update, ending early without sending anything,
 * which media go out, failures, a listing id reported before a failure, credentials that cannot be
 * read, the validation rules and batches.
 */
#include "data/database.h"
#include "services/publish_service.h"
#include "support/wait_task.h"
#include "data/sqlite_probe.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace qm;

namespace {

// A connector made of memory: answers with a scripted result and notes every call.
struct ConnectorScript {
    // One recorded connector call. method is "create" or "update", and storeId is the connection
    // the connector was built for, so a test can see which store a publish went to.
    struct Call {
        QString method;
        LocalProduct product;
        QList<LocalMedia> media;
        QString storeId;
    };
    // Kept in the order the calls arrive; tests read them by index, and an empty list proves
    // nothing was sent.
    QList<Call> calls;
    // Product id -> the result to give; success with id "remote-<id>" when not scripted.
    QHash<QString, PublishResult> results;
    // When set, every photo handed over comes back with this address prefix.
    QString uploadPrefix;
    QStringList logged;
    // Products whose create reports the listing's id and then fails, as a dropped video does;
    // the id stored at that moment is noted.
    QSet<QString> failAfterCreate;
    // Filled only on the failAfterCreate path, with whatever readRemoteId returns at that moment.
    QHash<QString, QString> storedAtCreate;
    // Called without a check on the failAfterCreate path, so a test that fills failAfterCreate has
    // to set it first.
    std::function<QString(const QString &)> readRemoteId;
};

// The service builds one of these per store connection, and every one writes to the same shared
// script, so the test sees the calls from all connectors in a single list.
class ScriptedConnector : public StoreConnector {
public:
    ScriptedConnector(std::shared_ptr<ConnectorScript> script, QString storeId)
        : _script(std::move(script)), _storeId(std::move(storeId))
    {
    }

    QCoro::Task<bool> testConnection() override { co_return true; }
    // The failAfterCreate path records its call directly instead of going through answer(), so it
    // writes no "sent" log line and ignores results and uploadPrefix.
    QCoro::Task<PublishResult> createProduct(LocalProduct product, QList<LocalMedia> media) override
    {
        if (_script->failAfterCreate.contains(product.id)) {
            _script->calls << ConnectorScript::Call{QStringLiteral("create"), product, media, _storeId};
            // reportCreated is awaited before the stored id is read, so storedAtCreate shows
            // whether the service kept the listing id while the connector was still working,
            // before the failure came back.
            co_await reportCreated(QStringLiteral("remote-") + product.id);
            _script->storedAtCreate.insert(product.id, _script->readRemoteId(product.id));
            co_return PublishResult::failure(QStringLiteral("video upload dropped"));
        }
        const PublishResult result = answer(QStringLiteral("create"), product, media);
        co_return result;
    }
    QCoro::Task<PublishResult> updateProduct(LocalProduct product, QList<LocalMedia> media) override
    {
        const PublishResult result = answer(QStringLiteral("update"), product, media);
        co_return result;
    }

private:
    PublishResult answer(const QString &method, const LocalProduct &product, QList<LocalMedia> media)
    {
        _script->calls << ConnectorScript::Call{method, product, media, _storeId};
        log(QStringLiteral("sent ") + product.id, false);
        if (_script->results.contains(product.id)) return _script->results.value(product.id);
        PublishResult result = PublishResult::ok(QStringLiteral("remote-") + product.id);
        if (!_script->uploadPrefix.isEmpty()) {
            // media is this function's own copy, and the call was recorded before this loop, so
            // the recorded media keep their empty remoteUrl.
            for (LocalMedia &item : media) item.remoteUrl = _script->uploadPrefix + item.id;
            result.media = media;
        }
        return result;
    }

    std::shared_ptr<ConnectorScript> _script;
    QString _storeId;
};

// SKU is the upper-cased id, e.g. "p1" becomes "P1". Status ready and timestamps of 1000 let a
// test notice a write through updatedAt > 1000 or a changed status.
LocalProduct product(const QString &id, const QString &title, std::optional<QString> store = std::nullopt,
                     const QString &remoteId = {})
{
    LocalProduct p;
    p.id = id;
    p.sku = id.toUpper();
    p.title = title;
    p.category = QStringLiteral("Scarves");
    p.storeConnectionId = std::move(store);
    p.remoteId = remoteId;
    p.status = ProductStatus::ready;
    p.createdAt = 1000;
    p.updatedAt = 1000;
    return p;
}

LocalMedia media(const QString &id, const QString &productId, const QString &type, int order)
{
    // The remote address starts empty; the last field is the media order.
    return LocalMedia{id, productId, type, QStringLiteral("/photos/") + id + QStringLiteral(".jpg"), QString(), order};
}

QStringList idsOf(const QList<LocalMedia> &list)
{
    QStringList ids;
    for (const LocalMedia &item : list) ids << item.id;
    return ids;
}

} // namespace

// Each test function runs on the catalogue, script and log that init() makes fresh.
class TestPublishService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::shared_ptr<AppDatabase> _db;
    std::shared_ptr<ConnectorScript> _script;
    QStringList _log;

    PublishService service()
    {
        // The factory holds its own pointer to the script, so the connectors it makes keep the
        // script alive as long as they exist.
        const std::shared_ptr<ConnectorScript> script = _script;
        return PublishService(
            _db, [this](const QString &message, bool error) { _log << (error ? QStringLiteral("E ") : QStringLiteral("I ")) + message; },
            [script](const StoreConnection &connection) -> std::unique_ptr<StoreConnector> {
                // Credentials equal to "broken" make the factory throw, which
                // unreadableCredentialsThrow relies on; any other value gets a scripted connector.
                if (connection.credentialsJson == QLatin1String("broken")) throw StoreConnectorError(QStringLiteral("store credentials are not a JSON object"));
                return std::make_unique<ScriptedConnector>(script, connection.id);
            });
    }

    // .value() throws when the product is missing, so this is only used for ids that were stored.
    LocalProduct stored(const QString &id) { return waitTask(_db->getProduct(id)).value(); }

    QStringList publishLog() const
    {
        SqliteProbe probe(_db->handle());
        // Reads publish_log straight from the SQLite handle. Each row becomes "<product> <success>
        // <message>", with success appearing as 1 or 0, e.g. "p1 1 ok".
        return probe.column("SELECT product_id || ' ' || success || ' ' || message FROM publish_log ORDER BY id");
    }

    void addStore(const QString &id)
    {
        // The address is never contacted, because every connector here is scripted.
        waitTask(_db->insertStore({id, StorePlatform::korvane, id, QStringLiteral("http://127.0.0.1:9"), QStringLiteral("{}"), 1}));
    }

private Q_SLOTS:
    // Both stores are added for every test, so store_not_found can only come from the store id
    // "gone".
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _db = AppDatabase::openFile(_dir->filePath(QStringLiteral("catalogue.db")));
        _script = std::make_shared<ConnectorScript>();
        _log.clear();
        addStore(QStringLiteral("shop-a"));
        addStore(QStringLiteral("shop-b"));
    }

    // The database pointer is dropped before the temporary directory that holds its file is
    // deleted.
    void cleanup()
    {
        _db.reset();
        _dir.reset();
    }

    // A remote id is sent only when the target store is the product's own store. Example: own
    // shop-a with R-1 and target shop-b gives a create with an empty remote id.
    void createsOrUpdatesByStoreAndRemoteId_data()
    {
        QTest::addColumn<QString>("ownStore");
        QTest::addColumn<QString>("remoteId");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("remoteIdSent");

        QTest::newRow("same store, listed") << "shop-a" << "R-1" << "" << "update" << "R-1";
        QTest::newRow("same store named, listed") << "shop-a" << "R-1" << "shop-a" << "update" << "R-1";
        QTest::newRow("same store, never listed") << "shop-a" << "" << "" << "create" << "";
        QTest::newRow("another store drops the listing") << "shop-a" << "R-1" << "shop-b" << "create" << "";
        QTest::newRow("first store for the product") << "" << "" << "shop-b" << "create" << "";
    }

    // After success the product points at the store that was used, is published, and takes
    // "remote-p1" from the connector's default answer. One "ok" row is logged.
    void createsOrUpdatesByStoreAndRemoteId()
    {
        QFETCH(QString, ownStore);
        QFETCH(QString, remoteId);
        QFETCH(QString, target);
        QFETCH(QString, method);
        QFETCH(QString, remoteIdSent);
        waitTask(_db->upsertProduct(product(QStringLiteral("p1"), QStringLiteral("Red scarf"),
                                            ownStore.isEmpty() ? std::nullopt : std::optional<QString>(ownStore), remoteId)));
        PublishOptions options;
        if (!target.isEmpty()) options.storeId = target;

        PublishService publisher = service();
        const PublishResult result = waitTask(publisher.publish(QStringLiteral("p1"), L10n(QStringLiteral("en")), options));

        QVERIFY(result.success);
        QCOMPARE(_script->calls.size(), 1);
        QCOMPARE(_script->calls[0].method, method);
        QCOMPARE(_script->calls[0].product.remoteId, remoteIdSent);
        const QString expectedStore = target.isEmpty() ? ownStore : target;
        QCOMPARE(_script->calls[0].storeId, expectedStore);
        const LocalProduct after = stored(QStringLiteral("p1"));
        QCOMPARE(after.storeConnectionId, std::optional<QString>(expectedStore));
        QCOMPARE(after.status, ProductStatus::published);
        QCOMPARE(after.remoteId, QStringLiteral("remote-p1"));
        QCOMPARE(after.lastError, QString());
        QVERIFY(after.updatedAt > 1000);
        QCOMPARE(publishLog(), QStringList{QStringLiteral("p1 1 ok")});
        // The connector's own lines reach the log given to the service.
        QCOMPARE(_log, QStringList{QStringLiteral("I sent p1")});
    }

    // storeAfter is the store id expected on the product row after the early end, with an empty
    // value meaning none.
    void endsEarlyWithoutSending_data()
    {
        QTest::addColumn<QString>("productId");
        QTest::addColumn<QString>("ownStore");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("storeAfter");

        QTest::newRow("no such product") << "ghost" << "shop-a" << "" << "product_not_found" << "shop-a";
        QTest::newRow("no store at all") << "p1" << "" << "" << "no_store_selected" << "";
        QTest::newRow("own store deleted") << "p1" << "gone" << "" << "store_not_found" << "gone";
        // The re-pointing to the named store is kept even though that store is missing.
        QTest::newRow("named store deleted") << "p1" << "shop-a" << "gone" << "store_not_found" << "gone";
    }

    // The product is stored with remote id R-9. It keeps that id only if its store did not change;
    // pointing it at another store clears the id even though nothing was sent.
    void endsEarlyWithoutSending()
    {
        QFETCH(QString, productId);
        QFETCH(QString, ownStore);
        QFETCH(QString, target);
        QFETCH(QString, code);
        QFETCH(QString, storeAfter);
        const LocalProduct before = product(QStringLiteral("p1"), QStringLiteral("Red scarf"),
                                            ownStore.isEmpty() ? std::nullopt : std::optional<QString>(ownStore),
                                            QStringLiteral("R-9"));
        waitTask(_db->upsertProduct(before));
        PublishOptions options;
        if (!target.isEmpty()) options.storeId = target;

        PublishService publisher = service();
        const PublishResult result = waitTask(publisher.publish(productId, L10n(QStringLiteral("en")), options));

        QVERIFY(!result.success);
        QCOMPARE(result.error, std::optional<QString>(code));
        QVERIFY(_script->calls.isEmpty());
        QVERIFY(publishLog().isEmpty());
        const LocalProduct after = stored(QStringLiteral("p1"));
        QCOMPARE(after.storeConnectionId.value_or(QString()), storeAfter);
        QCOMPARE(after.status, ProductStatus::ready);
        // Example: in "named store deleted", storeAfter is "gone", which differs from own store
        // "shop-a", so the expected remote id is empty.
        QCOMPARE(after.remoteId, storeAfter == ownStore ? QStringLiteral("R-9") : QString());
    }

    // m2 is the only video, so it is left out unless includeVideo is set; the try-on image m3 is
    // sent along with the photo.
    void videosStayHomeUnlessAsked_data()
    {
        QTest::addColumn<bool>("includeVideo");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("uploadText");
        QTest::newRow("without video") << false << QStringList{"m1", "m3"} << "Uploading images…";
        QTest::newRow("with video") << true << QStringList{"m1", "m2", "m3"} << "Uploading images & video…";
    }

    void videosStayHomeUnlessAsked()
    {
        QFETCH(bool, includeVideo);
        QFETCH(QStringList, sent);
        QFETCH(QString, uploadText);
        waitTask(_db->upsertProduct(product(QStringLiteral("p1"), QStringLiteral("Red scarf"), QStringLiteral("shop-a"))));
        // All three media are stored, so the check after publishing can show that unsent media
        // stay in the catalogue with no address.
        waitTask(_db->replaceMediaForProduct(QStringLiteral("p1"),
                                             {media(QStringLiteral("m1"), QStringLiteral("p1"), QStringLiteral("photo"), 0),
                                              media(QStringLiteral("m2"), QStringLiteral("p1"), QStringLiteral("video"), 1),
                                              media(QStringLiteral("m3"), QStringLiteral("p1"), QStringLiteral("tryon"), 2)}));
        _script->uploadPrefix = QStringLiteral("https://cdn.example/");
        QList<std::pair<double, QString>> progress;
        PublishOptions options;
        options.includeVideo = includeVideo;
        options.onProgress = [&progress](double fraction, const QString &text) { progress << std::pair{fraction, text}; };

        PublishService publisher = service();
        QVERIFY(waitTask(publisher.publish(QStringLiteral("p1"), L10n(QStringLiteral("en")), options)).success);

        // value(0) gives an empty call instead of failing when nothing was sent, so a missing call
        // shows up as a mismatch in the comparison.
        QCOMPARE(idsOf(_script->calls.value(0).media), sent);
        const QList<LocalMedia> after = waitTask(_db->listMedia(QStringLiteral("p1")));
        QCOMPARE(idsOf(after), (QStringList{"m1", "m2", "m3"}));
        for (const LocalMedia &item : after) {
            const bool wasSent = sent.contains(item.id);
            QCOMPARE(item.remoteUrl, wasSent ? QStringLiteral("https://cdn.example/") + item.id : QString());
        }
        // The progress steps are fixed: only the upload text depends on includeVideo, and each
        // fraction must match exactly.
        const QList<std::pair<double, QString>> expected{
            {0.1, QStringLiteral("Preparing…")},       {0.25, uploadText},
            {0.85, QStringLiteral("Media URLs synced…")}, {0.9, QStringLiteral("Writing to store…")},
            {1.0, QStringLiteral("Publish complete")},
        };
        QCOMPARE(progress, expected);
    }

    // An update the store refuses leaves remote id R-1 in place. The product is marked failed with
    // the store's message, and the media step is never reported.
    void failedUpdateKeepsTheListing()
    {
        waitTask(_db->upsertProduct(product(QStringLiteral("p1"), QStringLiteral("Red scarf"), QStringLiteral("shop-a"),
                                            QStringLiteral("R-1"))));
        _script->results.insert(QStringLiteral("p1"), PublishResult::failure(QStringLiteral("HTTP 500: listing locked")));
        QStringList texts;
        PublishOptions options;
        options.onProgress = [&texts](double, const QString &text) { texts << text; };

        PublishService publisher = service();
        const PublishResult result = waitTask(publisher.publish(QStringLiteral("p1"), L10n(QStringLiteral("en")), options));

        QVERIFY(!result.success);
        QCOMPARE(_script->calls.value(0).method, QStringLiteral("update"));
        const LocalProduct after = stored(QStringLiteral("p1"));
        QCOMPARE(after.status, ProductStatus::failed);
        QCOMPARE(after.remoteId, QStringLiteral("R-1"));
        QCOMPARE(after.lastError, QStringLiteral("HTTP 500: listing locked"));
        QCOMPARE(publishLog(), QStringList{QStringLiteral("p1 0 HTTP 500: listing locked")});
        QCOMPARE(texts.last(), QStringLiteral("Publish failed"));
        QVERIFY(!texts.contains(QStringLiteral("Media URLs synced…")));
    }

    // The listing id reported during a create is stored at once and survives the failure that
    // follows, so the retry becomes an update of "remote-p1" instead of a second create.
    void createdListingIsKeptAtOnceAndARetryUpdatesIt()
    {
        waitTask(_db->upsertProduct(product(QStringLiteral("p1"), QStringLiteral("Red scarf"), QStringLiteral("shop-a"), QString())));
        _script->failAfterCreate.insert(QStringLiteral("p1"));
        // Reads the row from the catalogue while the connector call is still running.
        _script->readRemoteId = [this](const QString &id) { return stored(id).remoteId; };

        PublishService publisher = service();
        PublishResult result = waitTask(publisher.publish(QStringLiteral("p1"), L10n(QStringLiteral("en"))));
        QVERIFY(!result.success);
        // Written while the connector was still at work, and kept by the failure's write.
        QCOMPARE(_script->storedAtCreate.value(QStringLiteral("p1")), QStringLiteral("remote-p1"));
        LocalProduct after = stored(QStringLiteral("p1"));
        QCOMPARE(after.status, ProductStatus::failed);
        QCOMPARE(after.remoteId, QStringLiteral("remote-p1"));

        _script->failAfterCreate.clear();
        result = waitTask(publisher.publish(QStringLiteral("p1"), L10n(QStringLiteral("en"))));
        QVERIFY(result.success);
        QCOMPARE(_script->calls.size(), 2);
        QCOMPARE(_script->calls.at(1).method, QStringLiteral("update"));
        QCOMPARE(_script->calls.at(1).product.remoteId, QStringLiteral("remote-p1"));
    }

    // A factory that throws is not caught: the exception leaves publish, and no publish_log row is
    // written.
    void unreadableCredentialsThrow()
    {
        waitTask(_db->insertStore({QStringLiteral("bad"), StorePlatform::shopify, QStringLiteral("bad"),
                                   QStringLiteral("http://127.0.0.1:9"), QStringLiteral("broken"), 2}));
        waitTask(_db->upsertProduct(product(QStringLiteral("p1"), QStringLiteral("Red scarf"), QStringLiteral("bad"))));
        PublishService publisher = service();
        QVERIFY_THROWS_EXCEPTION(StoreConnectorError,
                                 waitTask(publisher.publish(QStringLiteral("p1"), L10n(QStringLiteral("en")))));
        QVERIFY(publishLog().isEmpty());
    }

    // The rules are checked in a set order: photo, then title, then category. A try-on image
    // counts as a photo here, but a video alone does not. The title is trimmed before it is
    // measured, and three characters are enough.
    void validation_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QStringList>("mediaTypes");
        QTest::addColumn<QString>("code");

        QTest::newRow("ready") << "Red scarf" << "Scarves" << QStringList{"photo"} << "";
        QTest::newRow("no media") << "Red scarf" << "Scarves" << QStringList{} << "missing_photo";
        QTest::newRow("only a video") << "Red scarf" << "Scarves" << QStringList{"video"} << "missing_photo";
        QTest::newRow("only try-on images") << "Red scarf" << "Scarves" << QStringList{"tryon"} << "";
        QTest::newRow("photo rule comes first") << "ab" << "" << QStringList{} << "missing_photo";
        QTest::newRow("two characters after trimming") << "  ab  " << "Scarves" << QStringList{"photo"} << "title_too_short";
        QTest::newRow("three characters") << " abc " << "Scarves" << QStringList{"photo"} << "";
        QTest::newRow("blank category") << "Red scarf" << "   " << QStringList{"photo"} << "missing_category";
    }

    void validation()
    {
        QFETCH(QString, title);
        QFETCH(QString, category);
        QFETCH(QStringList, mediaTypes);
        QFETCH(QString, code);
        LocalProduct p = product(QStringLiteral("p1"), title);
        p.category = category;
        QList<LocalMedia> list;
        // Each medium's id is its type, e.g. "photo", and its order is its place in the list.
        for (const QString &type : mediaTypes) list << media(type, QStringLiteral("p1"), type, int(list.size()));
        QCOMPARE(PublishService::validateForPublish(p, list).value_or(QString()), code);
    }

    // "refused" has a blank title and no media, and ends as missing_photo because the photo rule
    // comes before the title rule. "deleted" was never stored, so its label is its id. Only "good"
    // and "bad" pass validation and are sent, both to shop-b, which overrides their own store.
    void batchPublishesOneAfterAnother()
    {
        const auto add = [this](const QString &id, const QString &title) {
            waitTask(_db->upsertProduct(product(id, title, QStringLiteral("shop-a"))));
            waitTask(_db->replaceMediaForProduct(id, {media(id + QStringLiteral("-m"), id, QStringLiteral("photo"), 0)}));
        };
        add(QStringLiteral("good"), QStringLiteral("Red scarf"));
        add(QStringLiteral("short"), QStringLiteral(" ab "));
        add(QStringLiteral("refused"), QStringLiteral("   "));
        waitTask(_db->replaceMediaForProduct(QStringLiteral("refused"), {}));
        add(QStringLiteral("bad"), QStringLiteral("Blue tie"));
        _script->results.insert(QStringLiteral("bad"), PublishResult::failure(QStringLiteral("store said no")));
        QList<std::tuple<int, int, QString>> progress;

        PublishService publisher = service();
        const BatchPublishResult batch = waitTask(publisher.publishMany(
            {QStringLiteral("good"), QStringLiteral("deleted"), QStringLiteral("short"), QStringLiteral("refused"),
             QStringLiteral("bad")},
            QStringLiteral("shop-b"), false, L10n(QStringLiteral("en")),
            [&progress](int done, int total, const QString &label) { progress << std::tuple{done, total, label}; }));

        QCOMPARE(batch.items.size(), 5);
        const QStringList labels{"Red scarf", "deleted", " ab ", "refused", "Blue tie"};
        const QList<bool> skipped{false, true, true, true, false};
        const QList<bool> success{true, false, false, false, false};
        const QStringList reasons{"", "product_not_found", "title_too_short", "missing_photo", "store said no"};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(batch.items[i].label, labels[i]);
            QCOMPARE(batch.items[i].skipped, skipped[i]);
            QCOMPARE(batch.items[i].success, success[i]);
            QCOMPARE(batch.items[i].reason.value_or(QString()), reasons[i]);
        }
        QCOMPARE(batch.successCount(), 1);
        QCOMPARE(batch.failedCount(), 1);
        QCOMPARE(batch.skippedCount(), 3);
        // One report before each of the five items, plus a final (5, 5, "") report, gives six.
        QCOMPARE(progress.size(), 6);
        QCOMPARE(progress.first(), std::make_tuple(0, 5, QStringLiteral("Red scarf")));
        QCOMPARE(progress.last(), std::make_tuple(5, 5, QString()));
        // Only the products that passed were sent, to the batch's store.
        QCOMPARE(_script->calls.size(), 2);
        QCOMPARE(_script->calls[0].storeId, QStringLiteral("shop-b"));
        // Skips write nothing.
        QCOMPARE(stored(QStringLiteral("short")).status, ProductStatus::ready);
        QCOMPARE(publishLog(), (QStringList{"good 1 ok", "bad 0 store said no"}));
    }

    // Even with no ids, the final report is still sent once, as (0, 0, "").
    void emptyBatchStillReportsTheEnd()
    {
        QList<std::tuple<int, int, QString>> progress;
        PublishService publisher = service();
        const BatchPublishResult batch = waitTask(publisher.publishMany(
            {}, QStringLiteral("shop-a"), false, L10n(QStringLiteral("en")),
            [&progress](int done, int total, const QString &label) { progress << std::tuple{done, total, label}; }));
        QVERIFY(batch.items.isEmpty());
        QCOMPARE(progress, (QList<std::tuple<int, int, QString>>{{0, 0, QString()}}));
    }
};

// Creates a QCoreApplication without a GUI and runs the private slots, calling init and cleanup
// around each test function.
QTEST_GUILESS_MAIN(TestPublishService)
#include "tst_publish_service.moc"
