#include "app/quillmar_app.h"
#include "app/router.h"
#include "features/shell/startup_error_screen.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QStandardPaths>
#include <QTest>

using namespace qm;

// A catalogue file that is not a database: the program shows why and leaves the file alone.
class TestDatabaseFailure : public QObject {
    Q_OBJECT

    TestHome _home;

private Q_SLOTS:
    void unreadableCatalogueShowsAnErrorScreen()
    {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/quillmar.db");
        const QByteArray content = QByteArray("these are somebody's notes, not a catalogue\n").repeated(200);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        AppRegistry registry;
        QMainWindow window;
        auto *app = new QuillmarApp(registry, &window);
        window.setCentralWidget(app);
        window.resize(1366, 768);
        window.show();

        auto *screen = qobject_cast<StartupErrorScreen *>(app->currentPage());
        QVERIFY(screen);
        QVERIFY(!screen->message().isEmpty());
        QVERIFY(!app->shell());
        // Navigation does not get past it.
        registry.read(routerProvider)->go(QStringLiteral("/products"));
        QVERIFY(qobject_cast<StartupErrorScreen *>(app->currentPage()));

        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
};

QTEST_MAIN(TestDatabaseFailure)
#include "tst_database_failure.moc"
