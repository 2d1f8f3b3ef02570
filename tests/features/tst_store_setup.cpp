#include "core/api_error.h"
#include "core/credential_vault.h"
#include "core/local_prefs.h"
#include "data/database.h"
#include "features/stores/store_setup_panel.h"
#include "providers/app_providers.h"
#include "support/test_home.h"
#include "support/wait_task.h"
#include "theme/ws_action_button.h"

#include <QButtonGroup>
#include <QJsonDocument>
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
    enum class Answer { accept, refuse, fail };
    Answer answer = Answer::accept;
    QList<StoreConnection> tested;
    QStringList logins;
};

class ScriptedStore : public StoreConnector {
public:
    explicit ScriptedStore(std::shared_ptr<StoreScript> script) : _script(std::move(script)) {}
    QCoro::Task<bool> testConnection() override
    {
        if (_script->answer == StoreScript::Answer::fail) {
            throw HttpFailure(HttpFailure::Kind::other, 401, QByteArray(R"({"message":"Invalid API key"})"));
        }
        co_return _script->answer == StoreScript::Answer::accept;
    }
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
    std::shared_ptr<StoreScript> _script;
    std::unique_ptr<QWidget> _window;
    StoreSetupPanel *_panel = nullptr;

    QList<StoreConnection> stored() { return waitTask(waitTask(_registry->future(databaseProvider))->listStores()); }

    QLineEdit *edit(const char *name) const { return _panel->findChild<QLineEdit *>(QLatin1String(name)); }

    QList<QWidget *> rows() const
    {
        QList<QWidget *> visible;
        for (QWidget *row : _panel->findChildren<QWidget *>(QStringLiteral("storeRow"))) {
            if (row->isVisible()) visible << row;
        }
        return visible;
    }

    void fill(StorePlatform platform, const QString &name, const QString &url, const QString &key, const QString &secret)
    {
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
        QTRY_VERIFY_WITH_TIMEOUT(!_panel->isBusy(), 5000);
    }

    // Closes the error dialog the failed save opened.
    QString takeAlert()
    {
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
    void init()
    {
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        _registry = std::make_unique<AppRegistry>();
        _script = std::make_shared<StoreScript>();
        for (const StoreConnection &store : stored()) waitTask(waitTask(_registry->future(databaseProvider))->deleteStore(store.id));
        StoreSetupPeers peers;
        const std::shared_ptr<StoreScript> script = _script;
        peers.connectorFor = [script](const StoreConnection &connection) -> std::unique_ptr<StoreConnector> {
            script->tested << connection;
            return std::make_unique<ScriptedStore>(script);
        };
        peers.marketplaceLogin = [script](QString baseUrl, QString username, QString password) -> QCoro::Task<QString> {
            script->logins << baseUrl + QStringLiteral(" ") + username;
            if (password == QLatin1String("wrong")) {
                throw AppFailure(QStringLiteral("login_failed"));
            }
            co_return QStringLiteral("tok-") + username;
        };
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
    }

    void fieldsFollowTheKind_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<bool>("url");
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("wordpress");
        QTest::addColumn<QString>("secretLabel");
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

        fill(StorePlatform(platform), name, QStringLiteral(" https://shop.example "), QStringLiteral(" seller@example.com "),
             QStringLiteral(" s3cret-value "));
        saveAndWait();

        QCOMPARE(_panel->statusMessage(), std::optional<QString>(QStringLiteral("Store saved")));
        QVERIFY(!_panel->statusIsError());
        const QList<StoreConnection> stores = stored();
        QCOMPARE(stores.size(), 2);
        const StoreConnection saved = stores.first();
        QCOMPARE(saved.label, label);
        QCOMPARE(saved.platform, StorePlatform(platform));
        QCOMPARE(saved.baseUrl, platform == int(StorePlatform::shopify) ? QStringLiteral("https://shop.example") : baseUrl);
        QCOMPARE(_script->tested.size(), 1);
        QCOMPARE(_script->tested.first().id, saved.id);
        // The secret is stored sealed and opens to the trimmed text.
        QVERIFY(!saved.credentialsJson.contains(QStringLiteral("s3cret-value")));
        waitTask(prepareStoreCredentials(saved.credentialsJson));
        QCOMPARE(readStoreCredentials(saved.credentialsJson).value(secretKey).toString(), QStringLiteral("s3cret-value"));
        if (platform == int(StorePlatform::korvane)) {
            QCOMPARE(_script->logins, QStringList{QStringLiteral("https://market.example seller@example.com")});
            QCOMPARE(readStoreCredentials(saved.credentialsJson).value(QStringLiteral("token")).toString(),
                     QStringLiteral("tok-seller@example.com"));
        }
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
        QTest::newRow("marketplace without password") << int(StorePlatform::korvane) << "" << int(StoreScript::Answer::accept)
                                                      << "Enter KORVANE seller username and password" << false;
        QTest::newRow("marketplace login refused")
            << int(StorePlatform::korvane) << "wrong" << int(StoreScript::Answer::accept)
            << "Something went wrong: KORVANE login failed — check seller username and password" << false;
        QTest::newRow("store says no") << int(StorePlatform::shopify) << "shpat_1" << int(StoreScript::Answer::refuse)
                                       << "Connection test failed" << true;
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
        QCOMPARE(takeAlert(), *_panel->statusMessage());
        QCOMPARE(_script->tested.isEmpty(), !tested);
        if (platform == int(StorePlatform::korvane) && secret.isEmpty()) QVERIFY(_script->logins.isEmpty());
        QVERIFY(stored().isEmpty());
        // The operator's input stays for another try.
        QCOMPARE(edit("storeDisplayName")->text(), QStringLiteral("Shop"));
        QVERIFY(!_panel->isBusy());
    }

    void anotherKindHidesTheRedBanner()
    {
        fill(StorePlatform::korvane, QStringLiteral("Shop"), QString(), QStringLiteral("seller"), QString());
        saveAndWait();
        takeAlert();
        auto *banner = _panel->findChild<StoreStatusBanner *>();
        QVERIFY(banner->isVisible());
        QVERIFY(banner->isError());
        _panel->findChild<QPushButton *>(QStringLiteral("storeKind_woocommerce"))->click();
        QVERIFY(!banner->isVisible());
        QCOMPARE(_panel->platform(), StorePlatform::woocommerce);
        QCOMPARE(edit("storeKey")->text(), QStringLiteral("seller"));
    }

    void deleteRemovesTheRowAtOnce()
    {
        const auto database = waitTask(_registry->future(databaseProvider));
        waitTask(database->insertStore({QStringLiteral("a"), StorePlatform::shopify, QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("{}"), 1}));
        waitTask(database->insertStore({QStringLiteral("b"), StorePlatform::woocommerce, QStringLiteral("B"), QStringLiteral("b"), QStringLiteral("{}"), 2}));
        _registry->invalidate(storesProvider);
        QTRY_COMPARE(rows().size(), 2);
        QWidget *first = rows().first();
        QCOMPARE(first->property("storeId").toString(), QStringLiteral("b"));
        first->findChild<QToolButton *>(QStringLiteral("storeDelete"))->click();
        QCOMPARE(rows().size(), 1);
        QTRY_COMPARE(stored().size(), 1);
        QCOMPARE(stored().first().id, QStringLiteral("a"));
        QTRY_COMPARE(rows().size(), 1);
    }
};

QTEST_MAIN(TestStoreSetup)
#include "tst_store_setup.moc"
