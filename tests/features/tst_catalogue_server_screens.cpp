#include "app/quillmar_app.h"
#include "app/router.h"
#include "core/credential_vault.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "features/auth/login_screen.h"
#include "features/settings/catalogue_server_form.h"
#include "features/settings/settings_panel.h"
#include "features/shell/startup_error_screen.h"
#include "providers/app_providers.h"
#include "services/auth_service.h"
#include "services/catalogue_server.h"
#include "theme/ws_action_button.h"
#include "theme/ws_popup.h"

#include "support/memory_secret_store.h"
#include "support/pg_test_server.h"
#include "support/test_home.h"
#include "support/wait_task.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTcpServer>
#include <QTest>

using namespace qm;

namespace {

void click(QWidget *button)
{
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

} // namespace

// The start screen of a station whose catalogue server cannot be used, and the Catalogue form
// reached from it and from Settings, against the throwaway server. The station's file is never
// opened in the server's place.
class TestCatalogueServerScreens : public QObject {
    Q_OBJECT

    TestHome _home;
    PgTestServer _server;
    std::unique_ptr<AppRegistry> _registry;
    std::unique_ptr<QMainWindow> _window;
    QuillmarApp *_app = nullptr;

    void start()
    {
        _registry = std::make_unique<AppRegistry>();
        _window = std::make_unique<QMainWindow>();
        _app = new QuillmarApp(*_registry, _window.get());
        _window->setCentralWidget(_app);
        _window->resize(1366, 768);
        _window->show();
    }

    StartupErrorScreen *startScreen() const { return qobject_cast<StartupErrorScreen *>(_app->currentPage()); }

    // Waits until the start screen shows a failure (not the connection under way).
    StartupErrorScreen *failureScreen() const
    {
        if (!QTest::qWaitFor([this] { return startScreen() && !startScreen()->isRetrying(); }, 30000)) return nullptr;
        return startScreen();
    }

    static void saveServer(const QString &url, const QString &password)
    {
        CatalogueServerPrefs station(LocalPrefs::instance());
        waitTask(station.save(url, password));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_server.ready(), qPrintable(_server.error()));
        LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en"));
        CredentialKey::configure(std::make_shared<MemorySecretStore>(), _home.filePath(QStringLiteral("credentials.key")),
                                 []() -> QCoro::Task<bool> { co_return false; });
    }

    void cleanup()
    {
        _window.reset();
        _registry.reset();
        qunsetenv(CatalogueServerPrefs::kEnvironmentVariable);
        LocalPrefs::instance().remove(CatalogueServerPrefs::kPrefKey);
        // Never opened in the server's place.
        QVERIFY(!QFile::exists(catalogueFilePath()));
    }

    void startScreenNamesTheServerAndWhy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("deployment");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QVERIFY2(_server.ready(), qPrintable(_server.error()));
        const QString down = QStringLiteral("postgresql://ann@127.0.0.1:%1/cat").arg(PgTestServer::closedPort());
        QTest::newRow("server down") << down << "secret" << false
                                     << "Cannot reach the catalogue server: nothing answers at that host and port (is the "
                                        "server running?)."
                                     << down;
        QTest::newRow("wrong password") << _server.tcpUrlWithoutPassword() << "wrong" << false
                                        << "Cannot reach the catalogue server: it refused the password for this user."
                                        << _server.tcpUrlWithoutPassword();
        const QString missing = PgTestServer::withDatabase(_server.tcpUrlWithoutPassword(), QStringLiteral("qm_missing"));
        QTest::newRow("unknown database") << missing << _server.password() << false
                                         << "Cannot reach the catalogue server: it has no database of that name." << missing;
        const quint16 closed = PgTestServer::closedPort();
        QTest::newRow("deployment's address, password inside")
            << QStringLiteral("postgresql://ann:deploySecret@127.0.0.1:%1/cat").arg(closed) << "" << true
            << "Cannot reach the catalogue server: nothing answers at that host and port (is the server running?)."
            << QStringLiteral("postgresql://ann:***@127.0.0.1:%1/cat").arg(closed);
    }

    void startScreenNamesTheServerAndWhy()
    {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QFETCH(bool, deployment);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        if (deployment) {
            qputenv(CatalogueServerPrefs::kEnvironmentVariable, url.toUtf8());
        } else {
            saveServer(url, password);
        }
        start();
        StartupErrorScreen *screen = failureScreen();
        QVERIFY(screen);
        QCOMPARE(screen->message(), message);
        QCOMPARE(screen->detail(), QStringLiteral("Server: ") + shown);
        QVERIFY(screen->changeButton()->isVisible());
        QVERIFY(!_app->shell());
        QVERIFY(_registry->read(databaseProvider).hasError());
        // Navigation does not get past it.
        _registry->read(routerProvider)->go(QStringLiteral("/products"));
        QCOMPARE(startScreen(), screen);
    }

    void startScreenWaitsForTheServer()
    {
        // Accepts and never answers, until it goes away.
        auto silent = std::make_unique<QTcpServer>();
        QVERIFY(silent->listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("postgresql://ann@127.0.0.1:%1/cat").arg(silent->serverPort());
        saveServer(url, {});
        start();
        // Connecting runs off the interface thread; nothing that needs the catalogue shows meanwhile.
        QVERIFY(startScreen());
        QCOMPARE(startScreen()->message(), QStringLiteral("Connecting to the catalogue server…"));
        QCOMPARE(startScreen()->detail(), QStringLiteral("Server: ") + url);
        QVERIFY(startScreen()->isRetrying());
        QVERIFY(startScreen()->changeButton()->isEnabled());
        silent.reset();
        StartupErrorScreen *screen = failureScreen();
        QVERIFY(screen);
        QVERIFY2(screen->message().startsWith(QStringLiteral("Cannot reach the catalogue server: ")),
                 qPrintable(screen->message()));
    }

    void retryOpensOnceTheCauseIsFixed()
    {
        const QString url = _server.freshDatabase(QStringLiteral("retry"), _server.tcpUrlWithoutPassword());
        const QString database = QUrl(url).path().mid(1);
        QCOMPARE(PgTestServer::run(_server.url(), "DROP DATABASE \"" + database.toUtf8() + "\""), QString());
        saveServer(url, _server.password());
        start();
        QPointer<StartupErrorScreen> screen = failureScreen();
        QVERIFY(screen);
        QCOMPARE(screen->message(), QStringLiteral("Cannot reach the catalogue server: it has no database of that name."));

        QCOMPARE(PgTestServer::run(_server.url(), "CREATE DATABASE \"" + database.toUtf8() + "\""), QString());
        click(screen->retryButton());
        QCOMPARE(screen->retryButton()->text(), QStringLiteral("Trying…"));
        QVERIFY(!screen->retryButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginScreen *>(_app->currentPage()), 30000);
        QCOMPARE(_registry->read(databaseProvider).value()->serverAddress(), url);
    }

    void startScreenLeadsToTheFormWithoutSigningIn()
    {
        const QString url = _server.freshDatabase(QStringLiteral("change"), _server.tcpUrlWithoutPassword());
        saveServer(url, QStringLiteral("wrong"));
        start();
        StartupErrorScreen *screen = failureScreen();
        QVERIFY(screen);
        click(screen->changeButton());
        CatalogueServerForm *form = nullptr;
        QTRY_VERIFY((form = _window->findChild<CatalogueServerForm *>()));
        auto *address = form->findChild<QLineEdit *>(QStringLiteral("catalogueAddress"));
        auto *password = form->findChild<QLineEdit *>(QStringLiteral("cataloguePassword"));
        auto *test = form->findChild<WsActionButton *>(QStringLiteral("catalogueTest"));
        auto *useServer = form->findChild<WsActionButton *>(QStringLiteral("catalogueUseServer"));
        // The saved address, its kept password neither shown nor echoed.
        QCOMPARE(address->text(), url);
        QCOMPARE(password->text(), QString());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(password->placeholderText(), QStringLiteral("Saved password kept (type to replace it)"));
        // No switch before a passing Test.
        QVERIFY(!useServer->isEnabled());

        // The kept password is the wrong one.
        click(test);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isBusy(), 30000);
        QCOMPARE(form->resultText(), QStringLiteral("Cannot reach the catalogue server: it refused the password for this user."));
        QVERIFY(!useServer->isEnabled());

        QTest::keyClicks(password, _server.password());
        QVERIFY(form->resultText().isEmpty());
        click(test);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isBusy(), 30000);
        QCOMPARE(form->resultText(), QStringLiteral("Reachable: the database holds no catalogue yet; one will be made there "
                                                    "when this station switches to it."));
        // A change after the Test takes the switch back until it is tested again.
        QTest::keyClick(password, Qt::Key_X);
        QVERIFY(!useServer->isEnabled());
        QTest::keyClick(password, Qt::Key_Backspace);
        QVERIFY(useServer->isEnabled());

        click(useServer);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginScreen *>(_app->currentPage()), 30000);
        QVERIFY(!_window->findChild<CatalogueServerForm *>());
        QCOMPARE(_registry->read(databaseProvider).value()->serverAddress(), url);
        // Kept sealed, never in clear.
        QFile prefs(PreferenceStore::defaultPath());
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        QVERIFY(!prefs.readAll().contains(_server.password().toUtf8()));
    }

    void busyTestLeavesTheKeysToTheFields()
    {
        // Accepts the connection and never answers: the Test stays busy until its limit.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        pg::Limits limits;
        limits.connect = std::chrono::seconds(2);
        _registry = std::make_unique<AppRegistry>();
        _window = std::make_unique<QMainWindow>();
        auto *form = new CatalogueServerForm(*_registry, limits);
        _window->setCentralWidget(form);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        auto *address = form->findChild<QLineEdit *>(QStringLiteral("catalogueAddress"));
        auto *password = form->findChild<QLineEdit *>(QStringLiteral("cataloguePassword"));
        address->setFocus();
        QTest::keyClicks(address, QStringLiteral("postgresql://ann@127.0.0.1:%1/cat").arg(silent.serverPort()));
        QTest::keyClick(address, Qt::Key_Return);
        QVERIFY(form->isBusy());
        QCOMPARE(form->findChild<WsActionButton *>(QStringLiteral("catalogueTest"))->text(), QStringLiteral("Testing…"));
        QVERIFY(address->hasFocus());
        QTest::keyClick(address, Qt::Key_Tab);
        QVERIFY(password->hasFocus());
        QTest::keyClicks(password, QStringLiteral("typed meanwhile"));
        QCOMPARE(password->text(), QStringLiteral("typed meanwhile"));
        QTRY_VERIFY_WITH_TIMEOUT(!form->isBusy(), 20000);
        // Its outcome was for the text before the typing: nothing stands for what the fields hold.
        QVERIFY(form->resultText().isEmpty());
        QVERIFY(!form->findChild<WsActionButton *>(QStringLiteral("catalogueUseServer"))->isEnabled());
        QVERIFY(password->hasFocus());
    }

    void settingsShowTheCatalogueInUse()
    {
        const QString url = _server.freshDatabase(QStringLiteral("settings"), _server.tcpUrlWithoutPassword());
        saveServer(url, _server.password());
        start();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginScreen *>(_app->currentPage()), 30000);
        // Signed in on the server's catalogue: the shell, with the publish queue started over it.
        (void)waitTask(_registry->read(authServiceProvider)->registerUser(QStringLiteral("op@shop.test"),
                                                                          QStringLiteral("secret1"), {}));
        _registry->invalidate(authUserProvider);
        QTRY_VERIFY_WITH_TIMEOUT(_app->shell(), 10000);
        const QPointer<PublishQueue> queue = _registry->read(publishQueueProvider).get();
        auto popup = showSettingsPopup(_app, *_registry);
        CatalogueServerForm *form = nullptr;
        QTRY_VERIFY((form = _window->findChild<CatalogueServerForm *>()));
        QCOMPARE(form->findChild<QLabel *>(QStringLiteral("catalogueStatus"))->text(),
                 QStringLiteral("This station uses the catalogue server %1.").arg(url));
        // Back to the station's own file, explicitly.
        auto *useFile = form->findChild<WsActionButton *>(QStringLiteral("catalogueUseFile"));
        QVERIFY(useFile->isEnabled());
        (void)waitTask(form->useFile());
        QTRY_VERIFY(!_window->findChild<CatalogueServerForm *>());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginScreen *>(_app->currentPage()), 10000);
        QVERIFY(!_app->shell());
        QCOMPARE(_registry->read(databaseProvider).value()->path(), catalogueFilePath());
        // The queue over the catalogue left is gone; a new one runs over the file.
        QTRY_VERIFY(!queue);
        QVERIFY(!CatalogueServerPrefs(LocalPrefs::instance()).saved());
        QFile::remove(catalogueFilePath());
    }
};

QTEST_MAIN(TestCatalogueServerScreens)
#include "tst_catalogue_server_screens.moc"
