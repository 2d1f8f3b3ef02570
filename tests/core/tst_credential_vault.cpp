/*
 * Checks how store credentials are sealed and how the 32-byte key for them is found, made and
 * kept. CredentialSeal seals single JSON fields so a value is unreadable, differs each time and
 * opens only with the same key under the same field name. CredentialKey takes the key from a
 * secret service, here MemorySecretStore, or from a private file, and consults a sealed-secrets
 * check before making one. restart() configures it again as a later program start would, with
 * nothing in memory but the same service and files. The last cases seal credentials into a real
 * catalogue file and reopen them.
 */
#include "connectors/store_connector.h"
#include "core/credential_vault.h"
#include "data/catalogue.h"
#include "providers/app_providers.h"
#include "services/publish_queue.h"
#include "support/memory_secret_store.h"
#include "support/test_home.h"
#include "support/wait_task.h"
#include "support/woocommerce_shop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace qm;

// Registers JobState so the state carried by the jobFinished spy can be read back with
// value<JobState>().
Q_DECLARE_METATYPE(qm::JobState)

namespace {

// Invalid text or a document that is not an object gives an empty object, so a failed parse shows
// up as missing fields rather than an exception.
QJsonObject object(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// Thirty-two bytes of one repeated character; different fill characters give different keys, which
// is all the cases need to tell whose key was used.
QByteArray keyOf(char fill)
{
    return QByteArray(32, fill);
}

} // namespace

class TestCredentialVault : public QObject {
    Q_OBJECT

    TestHome _home;
    // Replaced in init; its values, reads and writes counters and unavailable flag show what the
    // service was asked and what it holds.
    std::shared_ptr<MemorySecretStore> _store;
    // What the catalogue answers when asked whether it holds sealed secrets.
    std::shared_ptr<bool> _sealedInCatalogue;

    QString keyFile() const { return _home.filePath(QStringLiteral("data/credentials.key")); }
    QString homeNote() const { return keyFile() + QStringLiteral(".home"); }

    // The lambda copies the shared pointer, not the flag, so a case can change *_sealedInCatalogue
    // after configure and the check still answers with the new value when asked.
    CredentialKey::SealedSecretsCheck catalogueCheck() const
    {
        return [sealed = _sealedInCatalogue]() -> QCoro::Task<bool> { co_return *sealed; };
    }

    // A later start of the program: nothing in memory, the same service and files.
    void restart() { CredentialKey::configure(_store, keyFile(), catalogueCheck()); }

    // Creates missing parent folders first; an open failure fails the case through QVERIFY and
    // returns from this helper without writing.
    void writeFile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Reduces a load to one word a data row can name: "silent" for the serviceSilent reason,
    // "gone" for any other CredentialKeyError reason, the message of any other exception, or
    // "loaded". The specific catch comes first so its reason is read.
    static QString problemOf(QCoro::Task<QByteArray> task)
    {
        try {
            waitTask(std::move(task));
        } catch (const CredentialKeyError &error) {
            return error.reason() == CredentialKeyError::Reason::serviceSilent ? QStringLiteral("silent") : QStringLiteral("gone");
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return QStringLiteral("loaded");
    }

private Q_SLOTS:
    // Every case starts with an empty service, nothing sealed in the catalogue and neither key
    // file nor note on disk; restart comes last so CredentialKey is configured against that state.
    void init()
    {
        _store = std::make_shared<MemorySecretStore>();
        _sealedInCatalogue = std::make_shared<bool>(false);
        QFile::remove(keyFile());
        QFile::remove(homeNote());
        restart();
    }

    // Only secret field names are sealed: user names and consumer keys stay readable, an empty
    // value stays as it is even under a secret name, and non-ASCII text round-trips.
    void sealsOnlyTheSecrets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("sealed");
        QTest::newRow("password") << "password" << "hunter2" << true;
        QTest::newRow("token") << "token" << "tok-123" << true;
        QTest::newRow("access token") << "access_token" << "shpat_abc" << true;
        QTest::newRow("consumer secret") << "consumer_secret" << "cs_abc" << true;
        QTest::newRow("application password") << "wp_app_password" << "abcd efgh ijkl" << true;
        QTest::newRow("user name") << "username" << "shop@example.com" << false;
        QTest::newRow("consumer key") << "consumer_key" << "ck_abc" << false;
        QTest::newRow("empty secret") << "token" << "" << false;
        QTest::newRow("non-ASCII secret") << "password" << "contraseña 密码" << true;
    }

    void sealsOnlyTheSecrets()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, sealed);
        const QByteArray key = keyOf('k');
        const QJsonObject stored = CredentialSeal::sealObject(QJsonObject{{name, value}}, key);
        const QString text = stored.value(name).toString();
        QCOMPARE(CredentialSeal::isSealed(stored.value(name)), sealed);
        if (sealed) {
            QVERIFY(!text.contains(value));
            // A fresh nonce each time: equal secrets do not look equal.
            QVERIFY(CredentialSeal::sealValue(name, value, key) != text);
        } else {
            QCOMPARE(text, value);
        }
        // Opening returns the original for sealed and plain fields alike, so objects that mix both
        // can be opened whole.
        QCOMPARE(CredentialSeal::openObject(stored, key).value(name).toString(), value);
    }

    // Each row changes one thing against a value sealed as "password" with the 'k' key: the key,
    // the field name it is opened under, one character of the sealed text, or no key at all.
    // Opening must then throw CredentialSealError instead of returning text.
    void refusesWhatDoesNotOpen_data()
    {
        QTest::addColumn<QString>("openAs");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("tamper");
        QTest::newRow("another installation's key") << "password" << keyOf('x') << false;
        QTest::newRow("moved to another field") << "token" << keyOf('k') << false;
        QTest::newRow("changed text") << "password" << keyOf('k') << true;
        QTest::newRow("no key") << "password" << QByteArray() << false;
    }

    void refusesWhatDoesNotOpen()
    {
        QFETCH(QString, openAs);
        QFETCH(QByteArray, key);
        QFETCH(bool, tamper);
        QString sealed = CredentialSeal::sealValue(QStringLiteral("password"), QStringLiteral("hunter2"), keyOf('k'));
        // The character six from the end becomes 'A', or 'B' if it already was 'A', so the text
        // surely differs.
        if (tamper) sealed[sealed.size() - 6] = sealed[sealed.size() - 6] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QVERIFY_THROWS_EXCEPTION(CredentialSealError, CredentialSeal::openValue(openAs, sealed, key));
    }

    // The first load makes a 32-byte key and keeps it in the service under
    // "store-credentials-key", with no file; after restart the same key is read back and writes
    // stays at 1, so no second key was made.
    void keyComesFromTheCredentialService()
    {
        const QByteArray key = waitTask(CredentialKey::load());
        QCOMPARE(key.size(), 32);
        QCOMPARE(_store->values.value(QStringLiteral("store-credentials-key")), key);
        QVERIFY(!QFile::exists(keyFile()));

        // A later start reads the same key back.
        restart();
        QCOMPARE(waitTask(CredentialKey::load()), key);
        QCOMPARE(_store->writes, 1);
    }

    // Both loads start before either finishes; one read and one write show the second waits on the
    // first instead of making its own key. QTRY_VERIFY runs the event loop until both are done.
    void concurrentLoadsMakeOneKey()
    {
        QByteArray first, second;
        bool done1 = false, done2 = false;
        auto one = [](QByteArray *out, bool *done) -> QCoro::Task<> {
            *out = co_await CredentialKey::load();
            *done = true;
        };
        auto a = one(&first, &done1);
        auto b = one(&second, &done2);
        QTRY_VERIFY(done1 && done2);
        QCOMPARE(first, second);
        QCOMPARE(_store->writes, 1);
        QCOMPARE(_store->reads, 1);
    }

    // With the service down, the key goes to a file that has no group or other permission bits and
    // is readable by its owner. After restart with the service back, the file still gives the key
    // and nothing is copied into the service.
    void withoutAServiceTheKeyGoesToAPrivateFile()
    {
        _store->unavailable = true;
        const QByteArray key = waitTask(CredentialKey::load());
        QVERIFY(QFile::exists(keyFile()));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(keyFile()) & others, QFile::Permissions());
        QVERIFY(QFile::permissions(keyFile()) & QFile::ReadOwner);

        // The file stays the key, also once a service answers.
        _store->unavailable = false;
        restart();
        QCOMPARE(waitTask(CredentialKey::load()), key);
        QVERIFY(_store->values.isEmpty());
    }

    void systemServiceFallsBackHere()
    {
        // No keyring runs on this headless machine: the real facility reports it and a key file
        // is made instead.
        CredentialKey::configure(systemSecretStore(), keyFile(), catalogueCheck());
        QCOMPARE(waitTask(CredentialKey::load()).size(), 32);
        QVERIFY(QFile::exists(keyFile()));
    }

    // Nine bytes that are not a key make load throw, leave no key loaded and leave the file at its
    // nine bytes, so a damaged key file is not overwritten by a new key.
    void damagedKeyFileIsNotReplaced()
    {
        QDir().mkpath(QFileInfo(keyFile()).absolutePath());
        QFile file(keyFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a key");
        file.close();
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, waitTask(CredentialKey::load()));
        QVERIFY(!CredentialKey::loaded());
        QCOMPARE(QFile(keyFile()).size(), qint64(9));
    }

    // Sealing gives JSON text in which the password is unreadable and the user name plain. After
    // restart, readStoreCredentials, which awaits nothing, finds no key in memory and throws
    // StoreConnectorError; prepareStoreCredentials loads the key, and the read then returns the
    // original object, empty token included.
    void storeCredentialsRoundTrip()
    {
        const QJsonObject plain{{QStringLiteral("username"), QStringLiteral("shop@example.com")},
                                {QStringLiteral("password"), QStringLiteral("hunter2")},
                                {QStringLiteral("token"), QStringLiteral("")}};
        const QString stored = waitTask(sealStoreCredentials(plain));
        QVERIFY(!stored.contains(QStringLiteral("hunter2")));
        QCOMPARE(object(stored).value(QStringLiteral("username")).toString(), QStringLiteral("shop@example.com"));

        // A fresh start has no key in memory until the credentials are prepared.
        restart();
        QVERIFY_THROWS_EXCEPTION(StoreConnectorError, readStoreCredentials(stored));
        waitTask(prepareStoreCredentials(stored));
        QCOMPARE(readStoreCredentials(stored), plain);
    }

    // Unsealed credentials need no key: prepare loads none and reads nothing from the service, and
    // the value is read as stored. Text that is not a JSON object is refused with
    // StoreConnectorError.
    void plainCredentialsOfEarlierVersionsStillRead()
    {
        const QString earlier = QStringLiteral(R"({"consumer_key":"ck_1","consumer_secret":"cs_1"})");
        waitTask(prepareStoreCredentials(earlier));
        // Reading them needs no key at all.
        QVERIFY(!CredentialKey::loaded());
        QCOMPARE(_store->reads, 0);
        QCOMPARE(readStoreCredentials(earlier).value(QStringLiteral("consumer_secret")).toString(), QStringLiteral("cs_1"));
        QVERIFY_THROWS_EXCEPTION(StoreConnectorError, readStoreCredentials(QStringLiteral("[1, 2]")));
    }

    // The rows fix when a key may be made: only while the catalogue holds no sealed secrets. Once
    // it does, a missing key is "gone" when the note names its place and that place lacks it, such
    // as note "file" with no file whatever the service does; it is "silent" when the service does
    // not answer and could still hold it, also with no note. With a key file and note "file", the
    // file's key is used even though the service holds another.
    void keyIsMadeOnlyWhenNoneExistsAnywhere_data()
    {
        // The service: "silent" does not answer, "empty" answers without a key, "holds" has one.
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("keyFile");
        // The note beside the key file; an empty value writes no note at all.
        QTest::addColumn<QString>("home");
        // What the sealed-secrets check answers.
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("first start, service answers") << "empty" << false << "" << false << "new key in the service";
        QTest::newRow("first start, no service") << "silent" << false << "" << false << "new key file";
        QTest::newRow("service holds the key") << "holds" << false << "service" << true << "the service's key";
        QTest::newRow("key file, no service") << "silent" << true << "file" << true << "the file's key";
        QTest::newRow("key file, service holds another") << "holds" << true << "file" << true << "the file's key";
        QTest::newRow("service held the key, silent now") << "silent" << false << "service" << true << "silent";
        QTest::newRow("service silent, an earlier version's install") << "silent" << false << "" << true << "silent";
        QTest::newRow("service held the key, silent, nothing sealed") << "silent" << false << "service" << false << "new key file";
        QTest::newRow("key file deleted, no service") << "silent" << false << "file" << true << "gone";
        QTest::newRow("key file deleted, service answers") << "empty" << false << "file" << true << "gone";
        QTest::newRow("service lost the key") << "empty" << false << "service" << true << "gone";
    }

    void keyIsMadeOnlyWhenNoneExistsAnywhere()
    {
        QFETCH(QString, service);
        QFETCH(bool, keyFile);
        QFETCH(QString, home);
        QFETCH(bool, sealed);
        QFETCH(QString, outcome);
        const QByteArray serviceKey = keyOf('s');
        const QByteArray fileKey = keyOf('f');
        // "silent" turns the service off; "empty" leaves it answering with no values.
        _store->unavailable = service == "silent";
        if (service == "holds") _store->values.insert(QStringLiteral("store-credentials-key"), serviceKey);
        // Key files hold the key as base64 text, which load must decode to the 'f' key in the file
        // rows.
        if (keyFile) writeFile(this->keyFile(), fileKey.toBase64());
        // The note is the word followed by a newline.
        if (!home.isEmpty()) writeFile(homeNote(), home.toLatin1() + '\n');
        *_sealedInCatalogue = sealed;
        // Snapshot of the service, to show below that a failing or file-based load wrote nothing
        // there.
        const auto before = _store->values;

        const QString problem = problemOf(CredentialKey::load());
        // On failure nothing may change: the key file exists only if the row wrote it, the service
        // is as before with zero writes, and a restart fails the same way, so nothing left behind
        // turns a lost key into a new one.
        if (outcome == "silent" || outcome == "gone") {
            QCOMPARE(problem, outcome);
            // Nothing was made or replaced, and a later start still finds nothing new.
            QVERIFY(!CredentialKey::loaded());
            QCOMPARE(QFile::exists(this->keyFile()), keyFile);
            QCOMPARE(_store->values, before);
            QCOMPARE(_store->writes, 0);
            restart();
            QCOMPARE(problemOf(CredentialKey::load()), outcome);
            return;
        }
        QCOMPARE(problem, QStringLiteral("loaded"));
        // After a successful load, loaded() holds the key that was returned.
        const QByteArray key = *CredentialKey::loaded();
        if (outcome == "the service's key") QCOMPARE(key, serviceKey);
        if (outcome == "the file's key") QCOMPARE(key, fileKey);
        if (outcome == "new key in the service") {
            QCOMPARE(_store->values.value(QStringLiteral("store-credentials-key")), key);
            QVERIFY(!QFile::exists(this->keyFile()));
        }
        if (outcome == "new key file") {
            QVERIFY(QFile::exists(this->keyFile()));
            QCOMPARE(_store->values, before);
        }
        // The next start finds the same key, even without a service.
        _store->unavailable = outcome != "the service's key" && outcome != "new key in the service";
        restart();
        QCOMPARE(waitTask(CredentialKey::load()), key);
    }

    // After load reports the key gone, loadForNewSecrets still makes a new key, in the service
    // when it answers and in a file otherwise, and later plain loads return that key although
    // sealed secrets exist.
    void lostKeyIsReplacedOnlyForSecretsEnteredAgain_data()
    {
        QTest::addColumn<bool>("serviceAnswers");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("key file deleted, service answers") << true << "new key in the service";
        QTest::newRow("key file deleted, no service") << false << "new key file";
    }

    void lostKeyIsReplacedOnlyForSecretsEnteredAgain()
    {
        QFETCH(bool, serviceAnswers);
        QFETCH(QString, outcome);
        _store->unavailable = !serviceAnswers;
        // A note saying the key was in a file that no longer exists, together with sealed secrets,
        // makes the first load report "gone".
        writeFile(homeNote(), "file\n");
        *_sealedInCatalogue = true;
        QCOMPARE(problemOf(CredentialKey::load()), QStringLiteral("gone"));

        const QByteArray key = waitTask(CredentialKey::loadForNewSecrets());
        QCOMPARE(key.size(), 32);
        QCOMPARE(_store->values.contains(QStringLiteral("store-credentials-key")), outcome == "new key in the service");
        QCOMPARE(QFile::exists(keyFile()), outcome == "new key file");
        // From now on that key is the key.
        restart();
        QCOMPARE(waitTask(CredentialKey::load()), key);
    }

    // A key in a service that stops answering is not replaced even for new secrets:
    // loadForNewSecrets reports "silent" and writes no file, and once the service answers again
    // the old key comes back.
    void silentServiceIsWaitedForEvenForNewSecrets()
    {
        _store->values.insert(QStringLiteral("store-credentials-key"), keyOf('s'));
        *_sealedInCatalogue = true;
        QCOMPARE(waitTask(CredentialKey::load()), keyOf('s'));

        restart();
        _store->unavailable = true;
        QCOMPARE(problemOf(CredentialKey::loadForNewSecrets()), QStringLiteral("silent"));
        QVERIFY(!QFile::exists(keyFile()));
        try {
            waitTask(CredentialKey::load());
        } catch (const CredentialKeyError &error) {
            // The operator reads what to do; the service's own words are kept for the log.
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("credential_service_silent"));
            // The detail carries the unavailable store's own message.
            QCOMPARE(error.detail(), QStringLiteral("no keyring"));
        }
        _store->unavailable = false;
        QCOMPARE(waitTask(CredentialKey::load()), keyOf('s'));
    }

    // Sealed secrets in a real catalogue file, read back by a later start against the service as
    // it is then.
    void sealedStorePublishesThroughItsRealConnector()
    {
        // The shop fixture answers the connector at shop.address() and records every request; the
        // catalogue is a real file in a temporary folder.
        WooCommerceShop shop;
        QTemporaryDir folder;
        const std::shared_ptr<Catalogue> catalogue = Catalogue::openFile(folder.filePath(QStringLiteral("quillmar.db")));
        // Here the sealed-secrets check asks the real catalogue instead of the test flag.
        CredentialKey::configure(_store, keyFile(), [catalogue] { return catalogueHoldsSealedSecrets(catalogue); });
        const QString sealed = waitTask(sealStoreCredentials(object(WooCommerceShop::credentialsJson())));
        // Neither the consumer secret nor the application password appears in the sealed text.
        QVERIFY(!sealed.contains(QLatin1String(WooCommerceShop::kSecret)));
        QVERIFY(!sealed.contains(QLatin1String(WooCommerceShop::kWpPassword)));
        waitTask(catalogue->insertStore({QStringLiteral("woo"), StorePlatform::woocommerce, QStringLiteral("Woo"),
                                         shop.address(), sealed, 1}));

        // A later start: the key comes back from the service, the row opens for the real connector.
        CredentialKey::configure(_store, keyFile(), [catalogue] { return catalogueHoldsSealedSecrets(catalogue); });
        // One product with one photo, tied to the sealed store row, is what the queue will
        // publish.
        LocalProduct product;
        product.id = QStringLiteral("p1");
        product.title = QStringLiteral("Linen shirt");
        product.sku = QStringLiteral("LIN-1");
        product.category = QStringLiteral("Shirts");
        product.storeConnectionId = QStringLiteral("woo");
        const QString photo = folder.filePath(QStringLiteral("front.jpg"));
        writeFile(photo, "jpeg");
        waitTask(catalogue->saveProductWithMedia(product, {{QStringLiteral("m1"), product.id, QStringLiteral("photo"), photo, QString(), 0}}));

        PublishQueue::Options options;
        options.l10n = [] { return L10n(QStringLiteral("en")); };
        // The queue gets the catalogue through a coroutine that returns the one already open, so
        // the queue and the test see the same rows.
        PublishQueue queue([catalogue]() -> QCoro::Task<std::shared_ptr<Catalogue>> { co_return catalogue; },
                           std::move(options));
        // Created before start so no finished job is missed.
        QSignalSpy finished(&queue, &PublishQueue::jobFinished);
        waitTask(queue.start());
        const QStringList ids{product.id};
        const QStringList stores{QStringLiteral("woo")};
        // One product to one store makes exactly one job.
        QCOMPARE(waitTask(queue.enqueue(ids, stores, false)).jobIds.size(), 1);
        QTRY_COMPARE(finished.size(), 1);
        const auto listing = waitTask(catalogue->getListing(product.id, QStringLiteral("woo")));
        // Argument 2 of jobFinished carries the job state; on failure the listing's lastError is
        // printed.
        QVERIFY2(finished.front().at(2).value<JobState>() == JobState::done, qPrintable(listing->lastError));
        QCOMPARE(shop.listings().size(), std::size_t(1));
        QCOMPARE(shop.listings().front().images.size(), std::size_t(1));
        // The product's remoteId becomes the id the shop gave its listing, which shows the publish
        // result was written back.
        QCOMPARE(waitTask(catalogue->getProduct(product.id))->remoteId, QString::number(shop.listings().front().id));
        // The opened secrets reached the shop, each where it belongs.
        for (const RecordedRequest &request : shop.peer().requests()) {
            // rfind at position 0 is a prefix test: paths under /wp-json/wp/v2/ must carry the
            // user and application password, all others the consumer key and secret, each opened
            // from the sealed row.
            const std::string expected = request.path.rfind("/wp-json/wp/v2/", 0) == 0
                                             ? WooCommerceShop::basic(WooCommerceShop::kWpUser, WooCommerceShop::kWpPassword)
                                             : WooCommerceShop::basic(WooCommerceShop::kKey, WooCommerceShop::kSecret);
            QCOMPARE(request.header("Authorization"), expected);
        }
    }

    // The service at the later start: still holding the key, not answering, or emptied.
    void sealedStoreOpensAfterARestart_data()
    {
        QTest::addColumn<QString>("serviceThen");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("service has the key") << "holds" << "opens";
        QTest::newRow("service does not answer") << "silent" << "silent";
        QTest::newRow("service has no such key") << "empty" << "gone";
    }

    void sealedStoreOpensAfterARestart()
    {
        QFETCH(QString, serviceThen);
        QFETCH(QString, outcome);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("quillmar.db"));
        const QJsonObject plain{{QStringLiteral("consumer_key"), QStringLiteral("ck_live_1")},
                                {QStringLiteral("consumer_secret"), QStringLiteral("cs_live_secret")}};
        {
            // The first start seals the credentials, which puts a new key in the service, and
            // stores them in a catalogue row.
            const std::shared_ptr<Catalogue> catalogue = Catalogue::openFile(path);
            CredentialKey::configure(_store, keyFile(), [catalogue] { return catalogueHoldsSealedSecrets(catalogue); });
            const QString sealed = waitTask(sealStoreCredentials(plain));
            waitTask(catalogue->insertStore({QStringLiteral("woo"), StorePlatform::woocommerce, QStringLiteral("Woo"),
                                             QStringLiteral("https://shop.example"), sealed, 1}));
        }
        // The service holds exactly one value, the key made by that sealing.
        QCOMPARE(_store->values.size(), 1);
        // The stored row text, read through a freshly opened catalogue, is kept to show later that
        // a failed start leaves it as it was.
        const QByteArray rowBefore = [&] {
            const StoreConnection row = *waitTask(Catalogue::openFile(path)->getStore(QStringLiteral("woo")));
            return row.credentialsJson.toUtf8();
        }();
        QVERIFY(!rowBefore.contains("cs_live_secret"));

        // "silent" makes the service unavailable, "empty" drops the key it held.
        if (serviceThen == "silent") _store->unavailable = true;
        if (serviceThen == "empty") _store->values.clear();
        const std::shared_ptr<Catalogue> catalogue = Catalogue::openFile(path);
        CredentialKey::configure(_store, keyFile(), [catalogue] { return catalogueHoldsSealedSecrets(catalogue); });
        const StoreConnection row = *waitTask(catalogue->getStore(QStringLiteral("woo")));
        // With the key back, prepare followed by read returns the original credentials.
        if (outcome == "opens") {
            waitTask(prepareStoreCredentials(row.credentialsJson));
            QCOMPARE(readStoreCredentials(row.credentialsJson), plain);
            return;
        }
        // Otherwise prepare must throw CredentialKeyError whose reason matches the row.
        try {
            waitTask(prepareStoreCredentials(row.credentialsJson));
            QFAIL("the credentials were prepared without their key");
        } catch (const CredentialKeyError &error) {
            QCOMPARE(error.reason() == CredentialKeyError::Reason::serviceSilent ? QStringLiteral("silent") : QStringLiteral("gone"),
                     outcome);
        }
        // Every sealed secret is kept as it was, and no key was made.
        QCOMPARE(waitTask(catalogue->getStore(QStringLiteral("woo")))->credentialsJson.toUtf8(), rowBefore);
        // No key file was made in place of the missing key.
        QVERIFY(!QFile::exists(keyFile()));
        // Only the emptied service has no values; the others still hold the one key.
        QCOMPARE(_store->values.size(), serviceThen == "empty" ? 0 : 1);
        if (outcome == "silent") {
            // Once the service answers again, the same row opens.
            _store->unavailable = false;
            waitTask(prepareStoreCredentials(row.credentialsJson));
            QCOMPARE(readStoreCredentials(row.credentialsJson), plain);
        }
    }
};

QTEST_GUILESS_MAIN(TestCredentialVault)
#include "tst_credential_vault.moc"
