/*
 * Exercises StoreSetupPanel, the form that adds, lists, deletes and re-seals store connections,
 * against scripted peers so no network is used. init() gives the panel a StoreSetupPeers whose
 * connector factory records each connection it is asked for and returns a ScriptedStore. That
 * store reads the shared StoreScript, so a test can set the outcome before saving. Tests fill the
 * form by object name, click save, wait for the panel to leave its busy state, then check the
 * status, any alert and what the catalogue holds. The key tests swap in a MemorySecretStore
 * through CredentialKey::configure, which cleanup undoes.
 */
#include "core/api_error.h"
#include "core/credential_vault.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "features/stores/store_setup_panel.h"
#include "providers/app_providers.h"
#include "support/memory_secret_store.h"
#include "support/test_home.h"
#include "support/wait_task.h"
#include "theme/ws_action_button.h"

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace qm;

namespace {

// What the scripted store answers to the connection test, and what it was shown.
struct StoreScript {
    // accept and refuse make testConnection return true or false. fail throws an HttpFailure with
    // status 401, and unusable throws a StoreConnectorError carrying reason.
    enum class Answer { accept, refuse, fail, unusable };
    Answer answer = Answer::accept;
    // With Answer::unusable: the connector's reason.
    QString reason;
    // The address the store says it answers at after a test.
    std::optional<QString> moved;
    // Every connection the panel asked a connector for, in order.
    QList<StoreConnection> tested;
    // Each marketplace login attempt as "base URL, space, username".
    QStringList logins;
};

// Holds the script through a shared pointer, so answers changed by the test after the panel has
// the factory still apply. Publishing is never exercised here and always reports success.
class ScriptedStore : public StoreConnector {
public:
    explicit ScriptedStore(std::shared_ptr<StoreScript> script) : _script(std::move(script)) {}
    QCoro::Task<bool> testConnection() override
    {
        if (_script->answer == StoreScript::Answer::fail) {
            throw HttpFailure(HttpFailure::Kind::other, 401, QByteArray(R"({"message":"Invalid API key"})"));
        }
        if (_script->answer == StoreScript::Answer::unusable) throw StoreConnectorError(_script->reason);
        co_return _script->answer == StoreScript::Answer::accept;
    }
    std::optional<QString> movedAddress() const override { return _script->moved; }
    QCoro::Task<PublishResult> createProduct(LocalProduct, QList<LocalMedia>) override { co_return PublishResult::ok(); }
    QCoro::Task<PublishResult> updateProduct(LocalProduct, QList<LocalMedia>) override { co_return PublishResult::ok(); }

private:
    std::shared_ptr<StoreScript> _script;
};

} // namespace

class TestStoreSetup : public QObject {
    Q_OBJECT

    TestHome _home;
    std::unique_ptr<AppRegistry> _registry;
    // Shared with the lambdas handed to the panel in init().
    std::shared_ptr<StoreScript> _script;
    std::unique_ptr<QWidget> _window;
    // Owned by the layout of _window, so resetting _window destroys it.
    StoreSetupPanel *_panel = nullptr;
    // Captured once before any test reconfigures the key, so cleanup can put the same path back.
    QString _systemKeyFile;

    // The credentials key kept by `service`, or in a key file of this test, for the catalogue
    // the panel works on.
    void useCredentialService(std::shared_ptr<MemorySecretStore> service)
    {
        // Also passes a callback that asks this catalogue whether it holds sealed secrets. Tests
        // call this again after changing the service or deleting the key file, to configure the
        // key as on a later start.
        const std::shared_ptr<Catalogue> database = waitTask(_registry->future(databaseProvider));
        CredentialKey::configure(std::move(service), _home.filePath(QStringLiteral("keys/credentials.key")),
                                 [database] { return catalogueHoldsSealedSecrets(database); });
    }

    // A WooCommerce store saved with sealed secrets under the key of that moment.
    StoreConnection saveSealedStore()
    {
        const QJsonObject plain{{QStringLiteral("consumer_key"), QStringLiteral("ck_live_1")},
                                {QStringLiteral("consumer_secret"), QStringLiteral("cs_live_1")},
                                {QStringLiteral("wp_username"), QStringLiteral("editor")},
                                {QStringLiteral("wp_app_password"), QStringLiteral("abcd efgh ijkl")}};
        // Sealed with whatever key is configured at this moment; the last field, 5, is the
        // creation time that a later re-seal must keep.
        const StoreConnection store{QStringLiteral("woo-1"), StorePlatform::woocommerce, QStringLiteral("Main street shop"),
                                    QStringLiteral("https://shop.example"), waitTask(sealStoreCredentials(plain)), 5};
        // The outer waitTask gets the catalogue from the provider's future, and the inner one
        // waits for the insert.
        waitTask(waitTask(_registry->future(databaseProvider))->insertStore(store));
        return store;
    }

    QWidget *rowOf(const QString &id) const
    {
        for (QWidget *row : rows()) {
            // Rows carry their connection id in the storeId property.
            if (row->property("storeId").toString() == id) return row;
        }
        return nullptr;
    }

    QString noteOf(const QString &id) const
    {
        QWidget *row = rowOf(id);
        // A missing row or note yields an empty string, so callers that need the row to exist
        // check rowOf as well.
        auto *note = row ? row->findChild<QLabel *>(QStringLiteral("storeSecretNoteText")) : nullptr;
        return note ? note->text() : QString();
    }

    QList<StoreConnection> stored() { return waitTask(waitTask(_registry->future(databaseProvider))->listStores()); }

    QLineEdit *edit(const char *name) const { return _panel->findChild<QLineEdit *>(QLatin1String(name)); }

    QList<QWidget *> rows() const
    {
        QList<QWidget *> visible;
        // Hidden rows are skipped, so the counts match what the operator sees.
        for (QWidget *row : _panel->findChildren<QWidget *>(QStringLiteral("storeRow"))) {
            if (row->isVisible()) visible << row;
        }
        return visible;
    }

    void fill(StorePlatform platform, const QString &name, const QString &url, const QString &key, const QString &secret)
    {
        // The kind is chosen before typing, because each kind keeps its own field texts; typing
        // first would fill the previous kind's boxes.
        _panel->findChild<QPushButton *>(QStringLiteral("storeKind_") + StorePlatformX::nameOf(platform))->click();
        edit("storeDisplayName")->setText(name);
        edit("storeBaseUrl")->setText(url);
        edit("storeKey")->setText(key);
        edit("storeSecret")->setText(secret);
    }

    void saveAndWait()
    {
        auto *button = _panel->findChild<WsActionButton *>(QStringLiteral("storeTestSave"));
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        // Waits up to five seconds, covering the connection test, any login and the save.
        QTRY_VERIFY_WITH_TIMEOUT(!_panel->isBusy(), 5000);
    }

    // Closes the error dialog the failed save opened.
    QString takeAlert()
    {
        // Returns a marker instead of failing, so the caller's compare shows what text was
        // expected.
        if (!QTest::qWaitFor([this] { return _window->findChild<QWidget *>(QStringLiteral("wsAlert")) != nullptr; }, 3000)) {
            return QStringLiteral("<no dialog>");
        }
        const QString text = _window->findChild<QLabel *>(QStringLiteral("wsAlertMessage"))->text();
        auto *ok = _window->findChild<WsActionButton *>(QStringLiteral("wsAlertButton"));
        QTest::mouseClick(ok, Qt::LeftButton, {}, ok->rect().center());
        (void)QTest::qWaitFor([this] { return _window->findChild<QWidget *>(QStringLiteral("wsAlert")) == nullptr; }, 3000);
        return text;
    }

private Q_SLOTS:
    void initTestCase() { _systemKeyFile = CredentialKey::keyFilePath(); }

    void init()
    {
        // Forces English so the compared messages match.
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        _registry = std::make_unique<AppRegistry>();
        _script = std::make_shared<StoreScript>();
        // The catalogue persists under _home, so connections saved by earlier tests are removed
        // first.
        for (const StoreConnection &store : stored()) waitTask(waitTask(_registry->future(databaseProvider))->deleteStore(store.id));
        StoreSetupPeers peers;
        const std::shared_ptr<StoreScript> script = _script;
        // The connection is recorded before the connector exists, so tested counts attempts even
        // when testConnection throws.
        peers.connectorFor = [script](const StoreConnection &connection) -> std::unique_ptr<StoreConnector> {
            script->tested << connection;
            return std::make_unique<ScriptedStore>(script);
        };
        // Success yields "tok-" plus the username, which the save is expected to store as the
        // token credential.
        peers.marketplaceLogin = [script](QString baseUrl, QString username, QString password) -> QCoro::Task<QString> {
            script->logins << baseUrl + QStringLiteral(" ") + username;
            if (password == QLatin1String("wrong")) {
                throw AppFailure(QStringLiteral("login_failed"));
            }
            co_return QStringLiteral("tok-") + username;
        };
        // Korvane saves are expected to use this address as their base URL, whatever URL was
        // typed.
        peers.marketplaceUrl = [] { return QStringLiteral("https://market.example"); };
        _window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(_window.get());
        _panel = new StoreSetupPanel(*_registry, peers);
        layout->addWidget(_panel);
        _window->resize(560, 900);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanup()
    {
        _window.reset();
        _registry.reset();
        // The second configure passes no callback.
        CredentialKey::configure(systemSecretStore(), _systemKeyFile);
        QDir(_home.filePath(QStringLiteral("keys"))).removeRecursively();
    }

    void fieldsFollowTheKind_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<bool>("url");
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("wordpress");
        QTest::addColumn<QString>("secretLabel");
        // Columns: URL box shown, key box shown, WordPress boxes shown, and the label of the
        // secret box.
        QTest::newRow("WooCommerce") << int(StorePlatform::woocommerce) << true << true << true << "Consumer Secret";
        QTest::newRow("Shopify") << int(StorePlatform::shopify) << true << false << false << "Admin API access token";
        QTest::newRow("marketplace") << int(StorePlatform::korvane) << false << true << false << "Seller password";
    }

    void fieldsFollowTheKind()
    {
        QFETCH(int, platform);
        QFETCH(bool, url);
        QFETCH(bool, key);
        QFETCH(bool, wordpress);
        QFETCH(QString, secretLabel);
        _panel->choosePlatform(StorePlatform(platform));
        QCOMPARE(edit("storeBaseUrl")->isVisible(), url);
        QCOMPARE(edit("storeKey")->isVisible(), key);
        QCOMPARE(edit("storeWpUser")->isVisible(), wordpress);
        QCOMPARE(edit("storeWpPassword")->isVisible(), wordpress);
        QCOMPARE(edit("storeSecret")->echoMode(), QLineEdit::Password);
        bool labelled = false;
        for (QLabel *label : _panel->findChildren<QLabel *>()) {
            // The label whose buddy is the secret box must carry secretLabel; if several match,
            // the last one decides.
            if (label->buddy() == edit("storeSecret")) labelled = label->text() == secretLabel;
        }
        QVERIFY(labelled);
        QCOMPARE(_panel->findChild<QLabel *>(QStringLiteral("storeMarketplaceHint"))->isVisible(),
                 platform == int(StorePlatform::korvane));
    }

    void savedConnectionIsTestedSealedAndListed_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("secretKey");
        // A name of only spaces falls back to the platform's label, while a named store keeps its
        // name trimmed.
        QTest::newRow("WooCommerce, no name") << int(StorePlatform::woocommerce) << "  " << "WooCommerce"
                                              << "https://shop.example" << "consumer_secret";
        QTest::newRow("Shopify, named") << int(StorePlatform::shopify) << " Main shop " << "Main shop"
                                        << "my-store.myshopify.com" << "access_token";
        QTest::newRow("marketplace, no name") << int(StorePlatform::korvane) << "" << "KORVANE"
                                              << "https://market.example" << "password";
    }

    void savedConnectionIsTestedSealedAndListed()
    {
        QFETCH(int, platform);
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(QString, baseUrl);
        QFETCH(QString, secretKey);
        waitTask(waitTask(_registry->future(databaseProvider))
                     ->insertStore({QStringLiteral("older"), StorePlatform::shopify, QStringLiteral("Older"),
                                    QStringLiteral("a.myshopify.com"), QStringLiteral("{}"), 1}));
        _registry->invalidate(storesProvider);
        QTRY_COMPARE(rows().size(), 1);

        // Every value is padded with spaces to check that the save trims them.
        fill(StorePlatform(platform), name, QStringLiteral(" https://shop.example "), QStringLiteral(" seller@example.com "),
             QStringLiteral(" s3cret-value "));
        saveAndWait();

        QCOMPARE(_panel->statusMessage(), std::optional<QString>(QStringLiteral("Store saved")));
        QVERIFY(!_panel->statusIsError());
        const QList<StoreConnection> stores = stored();
        QCOMPARE(stores.size(), 2);
        // The new store comes first, so stores are listed newest first.
        const StoreConnection saved = stores.first();
        QCOMPARE(saved.label, label);
        QCOMPARE(saved.platform, StorePlatform(platform));
        // The shopify row's baseUrl column is not used; a shopify save is expected to keep the
        // trimmed typed address.
        QCOMPARE(saved.baseUrl, platform == int(StorePlatform::shopify) ? QStringLiteral("https://shop.example") : baseUrl);
        QCOMPARE(_script->tested.size(), 1);
        // The connection tested already carries the id it is saved under.
        QCOMPARE(_script->tested.first().id, saved.id);
        // The secret is stored sealed and opens to the trimmed text.
        QVERIFY(!saved.credentialsJson.contains(QStringLiteral("s3cret-value")));
        // Credentials must be prepared before readStoreCredentials can open them.
        waitTask(prepareStoreCredentials(saved.credentialsJson));
        QCOMPARE(readStoreCredentials(saved.credentialsJson).value(secretKey).toString(), QStringLiteral("s3cret-value"));
        if (platform == int(StorePlatform::korvane)) {
            QCOMPARE(_script->logins, QStringList{QStringLiteral("https://market.example seller@example.com")});
            QCOMPARE(readStoreCredentials(saved.credentialsJson).value(QStringLiteral("token")).toString(),
                     QStringLiteral("tok-seller@example.com"));
        }
        // A successful save empties the form.
        for (const char *name : {"storeDisplayName", "storeBaseUrl", "storeKey", "storeSecret"}) {
            QVERIFY2(edit(name)->text().isEmpty(), name);
        }
        QTRY_COMPARE(rows().size(), 2);
        QCOMPARE(rows().first()->property("storeId").toString(), saved.id);
    }

    void wordpressCredentialsGoWithTheKeys()
    {
        fill(StorePlatform::woocommerce, QString(), QStringLiteral("https://shop.example"), QStringLiteral("ck_1"),
             QStringLiteral("cs_1"));
        edit("storeWpUser")->setText(QStringLiteral("editor"));
        edit("storeWpPassword")->setText(QStringLiteral("abcd efgh ijkl"));
        saveAndWait();
        const StoreConnection saved = stored().value(0);
        QVERIFY(!saved.credentialsJson.contains(QStringLiteral("abcd efgh")));
        waitTask(prepareStoreCredentials(saved.credentialsJson));
        const QJsonObject credentials = readStoreCredentials(saved.credentialsJson);
        QCOMPARE(credentials.value(QStringLiteral("consumer_key")).toString(), QStringLiteral("ck_1"));
        QCOMPARE(credentials.value(QStringLiteral("wp_username")).toString(), QStringLiteral("editor"));
        QCOMPARE(credentials.value(QStringLiteral("wp_app_password")).toString(), QStringLiteral("abcd efgh ijkl"));
    }

    void failedSavesKeepNothing_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("tested");
        // No password: rejected before any login or connection test.
        QTest::newRow("marketplace without password") << int(StorePlatform::korvane) << "" << int(StoreScript::Answer::accept)
                                                      << "Enter KORVANE seller username and password" << false;
        // The password "wrong" makes the scripted login throw, so no connection is tested.
        QTest::newRow("marketplace login refused")
            << int(StorePlatform::korvane) << "wrong" << int(StoreScript::Answer::accept)
            << "Something went wrong: KORVANE login failed — check seller username and password" << false;
        // The store answers false: tested, but nothing saved.
        QTest::newRow("store says no") << int(StorePlatform::shopify) << "shpat_1" << int(StoreScript::Answer::refuse)
                                       << "Connection test failed" << true;
        // The thrown HttpFailure is reported with a generic prefix; only that prefix is compared.
        QTest::newRow("store fails the test") << int(StorePlatform::woocommerce) << "cs_1" << int(StoreScript::Answer::fail)
                                              << "Something went wrong: " << true;
    }

    void failedSavesKeepNothing()
    {
        QFETCH(int, platform);
        QFETCH(QString, secret);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(bool, tested);
        _script->answer = StoreScript::Answer(answer);
        fill(StorePlatform(platform), QStringLiteral("Shop"), QStringLiteral("https://shop.example"),
             QStringLiteral("seller"), secret);
        saveAndWait();

        QVERIFY(_panel->statusIsError());
        QVERIFY2(_panel->statusMessage().value_or(QString()).startsWith(message), qPrintable(*_panel->statusMessage()));
        // The alert shows the same text as the status banner.
        QCOMPARE(takeAlert(), *_panel->statusMessage());
        QCOMPARE(_script->tested.isEmpty(), !tested);
        // An empty password must not reach the login peer.
        if (platform == int(StorePlatform::korvane) && secret.isEmpty()) QVERIFY(_script->logins.isEmpty());
        QVERIFY(stored().isEmpty());
        // The operator's input stays for another try.
        QCOMPARE(edit("storeDisplayName")->text(), QStringLiteral("Shop"));
        QVERIFY(!_panel->isBusy());
    }

    void anotherKindHidesTheRedBanner()
    {
        // Korvane with an empty password fails validation, leaving a red banner to hide.
        fill(StorePlatform::korvane, QStringLiteral("Shop"), QString(), QStringLiteral("seller"), QString());
        saveAndWait();
        takeAlert();
        auto *banner = _panel->findChild<StoreStatusBanner *>();
        QVERIFY(banner->isVisible());
        QVERIFY(banner->isError());
        _panel->findChild<QPushButton *>(QStringLiteral("storeKind_woocommerce"))->click();
        QVERIFY(!banner->isVisible());
        QCOMPARE(_panel->platform(), StorePlatform::woocommerce);
        // The seller name stays with the marketplace.
        QVERIFY(edit("storeKey")->text().isEmpty());
    }

    void eachKindKeepsItsOwnFields_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // All six ordered pairs of distinct kinds.
        for (const StorePlatform from : {StorePlatform::woocommerce, StorePlatform::shopify, StorePlatform::korvane}) {
            for (const StorePlatform to : {StorePlatform::woocommerce, StorePlatform::shopify, StorePlatform::korvane}) {
                if (from == to) continue;
                QTest::addRow("%s to %s", qPrintable(StorePlatformX::nameOf(from)), qPrintable(StorePlatformX::nameOf(to)))
                    << int(from) << int(to);
            }
        }
    }

    void eachKindKeepsItsOwnFields()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        const QStringList boxes{"storeDisplayName", "storeBaseUrl", "storeKey", "storeSecret", "storeWpUser", "storeWpPassword"};
        // Every box of the first kind, the hidden ones too, gets a text of its own.
        _panel->choosePlatform(StorePlatform(from));
        QStringList typed;
        for (const QString &box : boxes) {
            // Each text names its box and kind number, so any leak can be traced.
            typed << QStringLiteral("%1-of-kind-%2").arg(box).arg(from);
            edit(box.toLatin1().constData())->setText(typed.last());
        }

        _panel->choosePlatform(StorePlatform(to));
        for (const QString &box : boxes) {
            QVERIFY2(edit(box.toLatin1().constData())->text().isEmpty(), qPrintable(box));
        }

        // What is saved for the second kind holds nothing of the first.
        fill(StorePlatform(to), QString(), QStringLiteral("https://second.example"), QStringLiteral("second-key"),
             QStringLiteral("second-secret"));
        saveAndWait();
        QCOMPARE(_panel->statusMessage(), std::optional<QString>(QStringLiteral("Store saved")));
        const StoreConnection saved = stored().value(0);
        waitTask(prepareStoreCredentials(saved.credentialsJson));
        const QString opened = QString::fromUtf8(QJsonDocument(readStoreCredentials(saved.credentialsJson)).toJson());
        for (const QString &text : std::as_const(typed)) {
            // None of the first kind's texts may appear in the opened credentials, the address or
            // the label.
            QVERIFY2(!opened.contains(text) && !saved.baseUrl.contains(text) && !saved.label.contains(text), qPrintable(text));
        }
        QVERIFY(opened.contains(QStringLiteral("second-secret")));
    }

    void switchingBackRestoresTheKindsOwnText()
    {
        fill(StorePlatform::woocommerce, QStringLiteral("Woo shop"), QStringLiteral("https://shop.example"),
             QStringLiteral("ck_1"), QStringLiteral("cs_1"));
        edit("storeWpPassword")->setText(QStringLiteral("abcd efgh"));
        // Filling the korvane kind after the woocommerce one must not overwrite the woocommerce
        // texts.
        fill(StorePlatform::korvane, QStringLiteral("Market"), QString(), QStringLiteral("seller"), QStringLiteral("pw"));
        _panel->choosePlatform(StorePlatform::woocommerce);
        QCOMPARE(edit("storeKey")->text(), QStringLiteral("ck_1"));
        QCOMPARE(edit("storeSecret")->text(), QStringLiteral("cs_1"));
        QCOMPARE(edit("storeWpPassword")->text(), QStringLiteral("abcd efgh"));
        _panel->choosePlatform(StorePlatform::korvane);
        QCOMPARE(edit("storeKey")->text(), QStringLiteral("seller"));
        QCOMPARE(edit("storeSecret")->text(), QStringLiteral("pw"));
    }

    void unusableConnectionSaysWhyAndSavesNothing_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain http address")
            << "WooCommerce needs https: http://shop.example sends the keys in clear text"
            << "The store cannot be used as entered: WooCommerce needs https: http://shop.example sends the keys in clear text";
        QTest::newRow("application password refused, echoed")
            << "WordPress refused the application password abcd efgh ijkl for editor"
            << "The store cannot be used as entered: WordPress refused the application password ••• for editor";
    }

    void unusableConnectionSaysWhyAndSavesNothing()
    {
        QFETCH(QString, reason);
        QFETCH(QString, shown);
        _script->answer = StoreScript::Answer::unusable;
        _script->reason = reason;
        fill(StorePlatform::woocommerce, QStringLiteral("Shop"), QStringLiteral("http://shop.example"),
             QStringLiteral("ck_live_1234"), QStringLiteral("cs_live_secret_5678"));
        edit("storeWpUser")->setText(QStringLiteral("editor"));
        edit("storeWpPassword")->setText(QStringLiteral("abcd efgh ijkl"));
        saveAndWait();
        QVERIFY(_panel->statusIsError());
        QCOMPARE(_panel->statusMessage(), std::optional<QString>(shown));
        QCOMPARE(takeAlert(), shown);
        QVERIFY(stored().isEmpty());
    }

    void movedAddressIsSavedOnlyWhenTheOperatorSaysSo_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes: saved with the new address") << true;
        QTest::newRow("no: nothing saved") << false;
    }

    void movedAddressIsSavedOnlyWhenTheOperatorSaysSo()
    {
        QFETCH(bool, yes);
        // The scripted store reports answering at another address, which makes the panel ask
        // before saving.
        _script->moved = QStringLiteral("https://www.shop.example");
        fill(StorePlatform::woocommerce, QStringLiteral("Shop"), QStringLiteral("http://shop.example"), QStringLiteral("ck_1"),
             QStringLiteral("cs_1"));
        auto *button = _panel->findChild<WsActionButton *>(QStringLiteral("storeTestSave"));
        // Clicked directly rather than through saveAndWait, because the panel stays busy until the
        // question is answered.
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());

        QTRY_VERIFY(_window->findChild<QWidget *>(QStringLiteral("wsConfirm")));
        const QString question = _window->findChild<QWidget *>(QStringLiteral("wsConfirm"))->findChild<QLabel *>(QStringLiteral("wsAlertMessage"))->text();
        QCOMPARE(question, QStringLiteral("The store answered at https://www.shop.example, not at http://shop.example. "
                                          "Save the connection with https://www.shop.example?"));
        // Nothing is stored while the question is open.
        QVERIFY(_panel->isBusy());
        QVERIFY(stored().isEmpty());
        auto *answer = _window->findChild<QAbstractButton *>(yes ? QStringLiteral("wsConfirmOk") : QStringLiteral("wsConfirmCancel"));
        QTest::mouseClick(answer, Qt::LeftButton, {}, answer->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(!_panel->isBusy(), 5000);

        if (yes) {
            QCOMPARE(_panel->statusMessage(), std::optional<QString>(QStringLiteral("Store saved")));
            QCOMPARE(stored().size(), 1);
            QCOMPARE(stored().first().baseUrl, QStringLiteral("https://www.shop.example"));
            return;
        }
        QVERIFY(_panel->statusIsError());
        // On cancel the message names both addresses and why publishing to the typed one would
        // fail.
        QVERIFY2(_panel->statusMessage()->startsWith(QStringLiteral("Nothing was saved. The store redirects http://shop.example "
                                                                    "to https://www.shop.example; publishing to http://shop.example would fail")),
                 qPrintable(*_panel->statusMessage()));
        takeAlert();
        QVERIFY(stored().isEmpty());
        // The operator's input stays, to save again with the address the store gave.
        QCOMPARE(edit("storeBaseUrl")->text(), QStringLiteral("http://shop.example"));
    }

    void deleteRemovesTheRowAtOnce()
    {
        const auto database = waitTask(_registry->future(databaseProvider));
        // b has the later creation time, so it is listed first.
        waitTask(database->insertStore({QStringLiteral("a"), StorePlatform::shopify, QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("{}"), 1}));
        waitTask(database->insertStore({QStringLiteral("b"), StorePlatform::woocommerce, QStringLiteral("B"), QStringLiteral("b"), QStringLiteral("{}"), 2}));
        _registry->invalidate(storesProvider);
        QTRY_COMPARE(rows().size(), 2);
        QWidget *first = rows().first();
        QCOMPARE(first->property("storeId").toString(), QStringLiteral("b"));
        first->findChild<QToolButton *>(QStringLiteral("storeDelete"))->click();
        // The row disappears at once without retrying, while the catalogue delete is awaited
        // below.
        QCOMPARE(rows().size(), 1);
        QTRY_COMPARE(stored().size(), 1);
        QCOMPARE(stored().first().id, QStringLiteral("a"));
        QTRY_COMPARE(rows().size(), 1);
    }

    void storeWhoseKeyIsGoneIsMarkedAndItsSecretsEnteredAgain()
    {
        // The key lived in a key file (no keyring); the operator deleted it.
        auto service = std::make_shared<MemorySecretStore>();
        // With the service unavailable, the key is kept in the key file, which is then deleted to
        // lose it.
        service->unavailable = true;
        useCredentialService(service);
        const StoreConnection store = saveSealedStore();
        QVERIFY(QFile::remove(CredentialKey::keyFilePath()));
        useCredentialService(service);
        _registry->invalidate(storesProvider);

        QTRY_COMPARE(noteOf(store.id), QStringLiteral("Its secrets can no longer be opened on this computer: the key that "
                                                      "sealed them is gone. Enter them again to publish to this store."));
        auto *enter = rowOf(store.id)->findChild<QPushButton *>(QStringLiteral("storeEnterSecrets"));
        QVERIFY(enter && enter->isVisible());
        QTest::mouseClick(enter, Qt::LeftButton);

        // The form holds what can be shown again; every secret is empty, and the kind is fixed.
        QCOMPARE(_panel->replacingStoreId(), std::optional<QString>(store.id));
        QCOMPARE(_panel->platform(), StorePlatform::woocommerce);
        QCOMPARE(edit("storeDisplayName")->text(), store.label);
        QCOMPARE(edit("storeBaseUrl")->text(), store.baseUrl);
        // The key and WordPress user come back into the form, while both secret boxes stay empty
        // and the secret box takes focus.
        QCOMPARE(edit("storeKey")->text(), QStringLiteral("ck_live_1"));
        QCOMPARE(edit("storeWpUser")->text(), QStringLiteral("editor"));
        QVERIFY(edit("storeSecret")->text().isEmpty());
        QVERIFY(edit("storeWpPassword")->text().isEmpty());
        QVERIFY(edit("storeSecret")->hasFocus());
        // The other kinds are disabled while replacing.
        QVERIFY(!_panel->findChild<QPushButton *>(QStringLiteral("storeKind_korvane"))->isEnabled());
        QVERIFY(_panel->findChild<QWidget *>(QStringLiteral("storeReplacingBar"))->isVisible());

        edit("storeSecret")->setText(QStringLiteral("cs_live_2"));
        edit("storeWpPassword")->setText(QStringLiteral("mnop qrst uvwx"));
        saveAndWait();
        QCOMPARE(_panel->statusMessage(), std::optional<QString>(QStringLiteral("Store saved")));
        QVERIFY(!_panel->replacingStoreId());

        // The same store, its id and creation kept, opens again under a new key.
        const QList<StoreConnection> stores = stored();
        QCOMPARE(stores.size(), 1);
        // The same id and creation time are kept, and the connection test used that id.
        QCOMPARE(stores.first().id, store.id);
        QCOMPARE(stores.first().createdAt, store.createdAt);
        QCOMPARE(_script->tested.first().id, store.id);
        // A fresh key file is written for the new seal.
        QVERIFY(QFile::exists(CredentialKey::keyFilePath()));
        // Reconfigured as on a later start, so the check opens the secrets with the key now on
        // disk.
        useCredentialService(service);
        waitTask(prepareStoreCredentials(stores.first().credentialsJson));
        const QJsonObject opened = readStoreCredentials(stores.first().credentialsJson);
        QCOMPARE(opened.value(QStringLiteral("consumer_secret")).toString(), QStringLiteral("cs_live_2"));
        QCOMPARE(opened.value(QStringLiteral("wp_app_password")).toString(), QStringLiteral("mnop qrst uvwx"));
        QTRY_VERIFY(rowOf(store.id) && noteOf(store.id).isEmpty());
    }

    void storeWaitingForTheCredentialServiceKeepsItsSecrets()
    {
        auto service = std::make_shared<MemorySecretStore>();
        useCredentialService(service);
        const StoreConnection store = saveSealedStore();
        // With the service available, the key is stored in it as a single value.
        QCOMPARE(service->values.size(), 1);
        // A later start without the keyring.
        service->unavailable = true;
        useCredentialService(service);
        _registry->invalidate(storesProvider);

        QTRY_VERIFY(noteOf(store.id).startsWith(QStringLiteral("Its secrets are kept but cannot be opened now. "
                                                               "The system's credential service (keyring) does not answer")));
        QVERIFY(!rowOf(store.id)->findChild<QPushButton *>(QStringLiteral("storeEnterSecrets")));
        // A new store cannot be sealed either: a new key would orphan the kept secrets.
        fill(StorePlatform::shopify, QString(), QStringLiteral("second.myshopify.com"), QString(), QStringLiteral("shpat_2"));
        saveAndWait();
        QVERIFY(_panel->statusIsError());
        QVERIFY2(_panel->statusMessage()->contains(QStringLiteral("credential service (keyring) does not answer")),
                 qPrintable(*_panel->statusMessage()));
        takeAlert();
        // Nothing is sealed: no key file appears, the stored list is unchanged, and the service
        // saw no further write.
        QVERIFY(!QFile::exists(CredentialKey::keyFilePath()));
        QCOMPARE(stored(), QList<StoreConnection>{store});
        QCOMPARE(service->writes, 1);

        // Once it answers, the store opens as it was.
        service->unavailable = false;
        _registry->invalidate(storesProvider);
        // After the provider reloads, the note disappears.
        QTRY_VERIFY(rowOf(store.id) && noteOf(store.id).isEmpty());
    }
};

QTEST_MAIN(TestStoreSetup)
#include "tst_store_setup.moc"
