#include "app/quillmar_app.h"
#include "app/router.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"
#include "features/shell/startup_error_screen.h"
#include "providers/app_providers.h"
#include "support/test_home.h"
#include "theme/ws_action_button.h"

#include "data/sqlite_probe.h"

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTest>

using namespace qm;

// A catalogue that cannot be opened: the program shows why, leaves the file alone and offers to
// try again.
class TestDatabaseFailure : public QObject {
    Q_OBJECT

    TestHome _home;

    static QString cataloguePath()
    {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(folder);
        return folder + QStringLiteral("/quillmar.db");
    }

    static QByteArray bytesOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QuillmarApp *startIn(AppRegistry &registry, QMainWindow &window)
    {
        auto *app = new QuillmarApp(registry, &window);
        window.setCentralWidget(app);
        window.resize(1366, 768);
        window.show();
        return app;
    }

    static void clickRetry(StartupErrorScreen *screen)
    {
        WsActionButton *retry = screen->retryButton();
        QVERIFY(retry->isVisible());
        QVERIFY(retry->isEnabled());
        QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
    }

private Q_SLOTS:
    void initTestCase() { LocalPrefs::instance().store().setValue(QStringLiteral("qm_language"), QStringLiteral("en")); }

    void cleanup() { QFile::remove(cataloguePath()); }

    void unreadableCatalogueShowsAnErrorScreen_data()
    {
        QTest::addColumn<bool>("newer");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a database") << false << "";
        QTest::newRow("written by a newer version")
            << true
            << QStringLiteral("This catalogue was written by a newer version of Quillmar (catalogue version 9; this "
                              "version reads up to version %1).")
                   .arg(Catalogue::kSchemaVersion);
    }

    void unreadableCatalogueShowsAnErrorScreen()
    {
        QFETCH(bool, newer);
        QFETCH(QString, message);
        const QString path = cataloguePath();
        if (newer) {
            SqliteProbe later(path);
            later.exec("CREATE TABLE products (id TEXT PRIMARY KEY, title TEXT, condition_grade TEXT)");
            later.exec("INSERT INTO products VALUES ('p', 'Coat', 'A+')");
            later.exec("PRAGMA user_version = 9");
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("these are somebody's notes, not a catalogue\n").repeated(200));
        }
        const QByteArray content = bytesOf(path);

        AppRegistry registry;
        QMainWindow window;
        QuillmarApp *app = startIn(registry, window);
        auto *screen = qobject_cast<StartupErrorScreen *>(app->currentPage());
        QVERIFY(screen);
        QVERIFY(!screen->message().isEmpty());
        QVERIFY2(screen->message().startsWith(message), qPrintable(screen->message()));
        QVERIFY(!app->shell());
        // Navigation does not get past it, and neither does another try.
        registry.read(routerProvider)->go(QStringLiteral("/products"));
        QVERIFY(qobject_cast<StartupErrorScreen *>(app->currentPage()));
        clickRetry(screen);
        QTRY_VERIFY(screen->retryButton()->isEnabled());
        QCOMPARE(app->currentPage(), screen);

        QCOMPARE(bytesOf(path), content);
    }

    void lockedCatalogueOpensOnRetryOnceReleased()
    {
        const QString path = cataloguePath();
        Catalogue::openFile(path);
        SqliteProbe holder(path);
        holder.exec("BEGIN EXCLUSIVE");

        AppRegistry registry;
        QMainWindow window;
        QuillmarApp *app = startIn(registry, window);
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QPointer<StartupErrorScreen> screen = qobject_cast<StartupErrorScreen *>(app->currentPage());
        QVERIFY(screen);
        QCOMPARE(screen->message(), QStringLiteral("The catalogue is in use by another program or another Quillmar window. "
                                                   "Close it, then try again."));
        QCOMPARE(screen->retryButton()->text(), QStringLiteral("Try again"));

        // Still held: the same screen comes back, ready for another try.
        clickRetry(screen);
        QCOMPARE(screen->retryButton()->text(), QStringLiteral("Trying…"));
        QVERIFY(!screen->retryButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(screen->retryButton()->isEnabled(), 10000);
        QCOMPARE(app->currentPage(), screen.data());
        QCOMPARE(screen->retryButton()->text(), QStringLiteral("Try again"));

        holder.exec("COMMIT");
        clickRetry(screen);
        QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<StartupErrorScreen *>(app->currentPage()), 10000);
        QVERIFY(registry.read(databaseProvider).hasValue());
    }
};

QTEST_MAIN(TestDatabaseFailure)
#include "tst_database_failure.moc"
