// A station's catalogue file moved into a shared catalogue on the throwaway server: everything in
// one transaction, or nothing with the collisions listed; and the same through the program's
// --move-catalogue-to command.
#include "data/catalogue.h"
#include "data/catalogue_move.h"

#include "support/pg_test_server.h"
#include "support/wait_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;

// Registers the collision list with Qt's meta-type system, which QTest::addColumn and QFETCH need
// before they can carry it as a data column.
Q_DECLARE_METATYPE(QList<MoveCollision>)

namespace {

// Only id, SKU and title vary; both timestamps are fixed at 10, so products read back from the two
// catalogues can be compared field by field.
LocalProduct productOf(const QString &id, const QString &sku, const QString &title)
{
    LocalProduct p;
    p.id = id;
    p.sku = sku;
    p.title = title;
    p.createdAt = p.updatedAt = 10;
    return p;
}

// The display name and the two trailing fields are fixed. The hash is the field the kept-account
// case uses to tell the server's copy from the station's.
LocalUserRow accountOf(const QString &id, const QString &email, const QString &hash)
{
    return LocalUserRow{id, email, hash, QStringLiteral("Operator"), 1, 1};
}

// A station's catalogue: two products with media, a store, an account, a queued job, a log line.
void fillStation(Catalogue &station)
{
    // The store id "shop" is the one the queued job below points at. The move report is expected
    // to count one store and one listing from this station.
    waitTask(station.insertStore(StoreConnection{QStringLiteral("shop"), StorePlatform::woocommerce, QStringLiteral("Shop"),
                                                 QStringLiteral("https://shop.example"), QStringLiteral("{}"), 5}));
    waitTask(station.insertLocalUser(accountOf("u1", "ops@example.com", "station-hash")));
    for (const QString &n : {QStringLiteral("1"), QStringLiteral("2")}) {
        const QString id = QStringLiteral("p") + n;
        // Each product gets two media with orders 0 and 1, so the two products give the four media
        // the report counts.
        const QList<LocalMedia> media{LocalMedia{id + "-a", id, "photo", "/media/" + id + "-a.jpg", {}, 0},
                                      LocalMedia{id + "-b", id, "photo", "/media/" + id + "-b.jpg", {}, 1}};
        // This gives SKUs "SKU-1" and "SKU-2" with titles "Mug 1" and "Mug 2". The collision rows
        // and the command's refusal message expect exactly these values.
        waitTask(station.saveProductWithMedia(productOf(id, "SKU-" + n, "Mug " + n), media));
    }
    PublishJob job;
    job.id = QStringLiteral("job1");
    job.productId = QStringLiteral("p1");
    job.storeId = QStringLiteral("shop");
    job.createdAt = job.updatedAt = 20;
    // A single job for p1 at "shop". The test also expects the listing for p1 and "shop" to read
    // the same on both sides after the move.
    waitTask(station.queuePublishJobs({job}));
}

} // namespace

// Each case gets its own station file under _dir and its own fresh database on _server. The
// database is named after the case or data tag, so the cases do not see each other's rows.
class TestCatalogueMove : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    PgTestServer _server;

    // Creates an empty database, opens it as a catalogue and waits up to 30 s. When a url pointer
    // is given, the address is also handed out, because the command test passes it to the program.
    std::shared_ptr<Catalogue> freshServer(const QString &name, QString *url = nullptr)
    {
        const QString address = _server.freshDatabase(name);
        // This throws instead of using QVERIFY because the helper returns a value. QVERIFY bails
        // out with a plain return, which only works in void functions.
        if (address.isEmpty()) throw std::runtime_error(_server.error().toStdString());
        if (url) *url = address;
        return waitTask(Catalogue::openServer(address, QString()), 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Every case depends on the server, so a server that never started fails here once, with
        // its own error text.
        QVERIFY2(_server.ready(), qPrintable(_server.error()));
    }

    void everythingArrivesInOneGo()
    {
        const auto station = Catalogue::openFile(_dir.filePath(QStringLiteral("whole.db")));
        fillStation(*station);
        const auto shared = freshServer(QStringLiteral("whole"));
        // The counts follow from fillStation: two products, four media, one store, one account,
        // one listing and one job. An empty accountsKept means the server had no account with the
        // same email.
        const MoveReport report = waitTask(moveCatalogue(station, shared), 30000);
        QCOMPARE(report.products, 2);
        QCOMPARE(report.media, 4);
        QCOMPARE(report.stores, 1);
        QCOMPARE(report.accounts, 1);
        QCOMPARE(report.listings, 1);
        QCOMPARE(report.jobs, 1);
        QVERIFY(report.accountsKept.isEmpty());

        for (const QString &id : {QStringLiteral("p1"), QStringLiteral("p2")}) {
            // Each row is read back from both catalogues and compared whole, so the move must
            // carry every field unchanged, not just the ids.
            QCOMPARE(waitTask(shared->getProduct(id)), waitTask(station->getProduct(id)));
            QCOMPARE(waitTask(shared->listMedia(id)), waitTask(station->listMedia(id)));
        }
        QCOMPARE(waitTask(shared->listStores()), waitTask(station->listStores()));
        QCOMPARE(waitTask(shared->listOpenPublishJobs()), waitTask(station->listOpenPublishJobs()));
        QCOMPARE(waitTask(shared->getListing("p1", "shop")), waitTask(station->getListing("p1", "shop")));
        QVERIFY(waitTask(shared->getLocalUserByEmail("ops@example.com")));
        // The station's file stays as it was: nothing is taken away from it.
        QCOMPARE(waitTask(station->countProducts()), 2);
    }

    // Per row: what is planted on the server first, what is added to the station, and the exact
    // collision list expected. QCOMPARE on the list makes its order part of the check.
    void collisionsRefuseTheWholeMove_data()
    {
        QTest::addColumn<QString>("onServer");
        QTest::addColumn<QString>("onStation");
        QTest::addColumn<QList<MoveCollision>>("expected");
        using K = MoveCollision::Kind;
        // The server already holds SKU-2 under another product. The collision names the SKU and
        // the title it has there.
        QTest::newRow("a SKU the server holds") << "sku" << "" << QList<MoveCollision>{{K::sku, "SKU-2", "Server mug"}};
        // The station holds SKU-1 twice (p1 and the extra p3). Nothing on the server has it, so
        // the third field is empty.
        QTest::newRow("a SKU twice on the station") << "" << "twice" << QList<MoveCollision>{{K::sku, "SKU-1", ""}};
        // After one successful move, a second move collides on both products, both SKUs, the store
        // and the job. The account does not appear, because a duplicate account is kept rather
        // than refused.
        QTest::newRow("moved before")
            << "moved" << ""
            << QList<MoveCollision>{{K::product, "p1", ""}, {K::product, "p2", ""}, {K::sku, "SKU-1", "Mug 1"},
                                    {K::sku, "SKU-2", "Mug 2"},      {K::store, "shop", ""},  {K::job, "job1", ""}};
    }

    void collisionsRefuseTheWholeMove()
    {
        QFETCH(QString, onServer);
        QFETCH(QString, onStation);
        QFETCH(QList<MoveCollision>, expected);
        // Spaces become underscores, so each row gets its own file and database name; for example,
        // "moved before" becomes "moved_before".
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const auto station = Catalogue::openFile(_dir.filePath(name + QStringLiteral(".db")));
        fillStation(*station);
        if (onStation == QLatin1String("twice")) {
            waitTask(station->saveProductWithMedia(productOf("p3", "SKU-1", "Mug 1 again"), {}));
        }
        const auto shared = freshServer(name);
        if (onServer == QLatin1String("sku")) {
            waitTask(shared->saveProductWithMedia(productOf("server", "SKU-2", "Server mug"), {}));
        } else if (onServer == QLatin1String("moved")) {
            // For the "moved before" row the first move must go through. Only the second move,
            // below, is expected to be refused.
            waitTask(moveCatalogue(station, shared), 30000);
        }
        // Counted after the setup, so the comparison below covers rows placed by the first move or
        // by the planted product.
        const int before = waitTask(shared->countProducts());
        try {
            waitTask(moveCatalogue(station, shared), 30000);
            // Reached only when no exception is thrown. Any exception other than MoveRefused
            // leaves the function and fails the case.
            QFAIL("the move went through");
        } catch (const MoveRefused &refused) {
            QCOMPARE(refused.collisions(), expected);
        }
        // Nothing of the refused move is there.
        QCOMPARE(waitTask(shared->countProducts()), before);
        // In the "moved before" row the store and account arrived with the first move. The check
        // that they are absent only holds for the other rows.
        if (onServer != QLatin1String("moved")) {
            QVERIFY(waitTask(shared->listStores()).isEmpty());
            QVERIFY(!waitTask(shared->getLocalUserByEmail("ops@example.com")));
        }
    }

    // An operator set up on several stations keeps the account the shared catalogue has.
    void anAccountThereAlreadyIsKept()
    {
        const auto station = Catalogue::openFile(_dir.filePath(QStringLiteral("accounts.db")));
        fillStation(*station);
        const auto shared = freshServer(QStringLiteral("accounts"));
        // Same email as the station's account, but a different id and hash. The move must leave
        // this row in place and report the email as kept.
        waitTask(shared->insertLocalUser(accountOf("u-server", "ops@example.com", "server-hash")));
        const MoveReport report = waitTask(moveCatalogue(station, shared), 30000);
        QCOMPARE(report.accounts, 0);
        QCOMPARE(report.accountsKept, QStringList{"ops@example.com"});
        const auto kept = waitTask(shared->getLocalUserByEmail("ops@example.com"));
        QVERIFY(kept);
        QCOMPARE(kept->passwordHash, QStringLiteral("server-hash"));
    }

    // The command runs without a window on the station's own file.
    void theCommandMovesTheStationsFile_data()
    {
        // A collision makes the program exit with 1 and name the SKU and the title it has on the
        // server. A clean run exits with 0.
        QTest::addColumn<bool>("collide");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("moved") << false << 0 << "Moved into";
        QTest::newRow("refused") << true << 1 << "SKU SKU-2 (there: \"Server mug\")";
    }

    void theCommandMovesTheStationsFile()
    {
        QFETCH(bool, collide);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        // A throwaway HOME. With XDG_DATA_HOME removed below, the XDG default data directory under
        // HOME is where the station file is placed.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString data = home.filePath(QStringLiteral(".local/share/Quillmar"));
        QVERIFY(QDir().mkpath(data));
        // The catalogue handle is a temporary, so it goes out of scope at the end of this
        // statement, before the program opens the same file.
        fillStation(*Catalogue::openFile(data + QStringLiteral("/quillmar.db")));
        QString url;
        const auto shared = freshServer(QStringLiteral("command"), &url);
        // Plants SKU-2 on the server, so the command must be refused with the message the
        // "refused" row expects.
        if (collide) waitTask(shared->saveProductWithMedia(productOf("server", "SKU-2", "Server mug"), {}));

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        // Removes the display and platform variables so nothing points the program at a screen.
        // Removing the XDG variables makes HOME decide where its files are.
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        program.setProcessEnvironment(environment);
        // The program's path comes from the QUILLMAR_APP_BINARY macro. The server address goes as
        // the argument of --move-catalogue-to.
        program.start(QStringLiteral(QUILLMAR_APP_BINARY), {QStringLiteral("--move-catalogue-to"), url});
        QVERIFY(program.waitForFinished(60000));
        // Both streams are joined, so the expected text is found whichever one the program writes
        // it to.
        const QString output = QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
        QVERIFY2(output.contains(says), qPrintable(output));
        QCOMPARE(program.exitCode(), exitCode);
        // When refused, only the server's own product is there. When moved, the station's two
        // products are there.
        QCOMPARE(waitTask(shared->countProducts()), collide ? 1 : 2);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCatalogueMove)
#include "tst_catalogue_move.moc"
