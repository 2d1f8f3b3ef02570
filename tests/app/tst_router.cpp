/*
 * Checks the app router through its public calls: the redirect rules of go(), the static route
 * table of match() with its path parameters and query, the rail index each location selects, and
 * the guard that runs before the router's own rules. A RouterRefresh handed to the Router triggers
 * the checks again: bumping it runs the guard on the current location and emits changed when the
 * location moves. The last test reads the router from an AppRegistry provider and expects a new
 * installation to land on the sign-in page.
 */
#include "app/router.h"

#include "support/test_home.h"

#include <QSignalSpy>
#include <QTest>

using namespace qm;

class TestRouter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Retired locations are expected to land on "/": "/stores" with or without a query,
    // "/settings", and anything below "/devices/". Only those exact paths and that prefix count,
    // so "/devices" itself, "/stores/1" and "/settingsx" stay where they were.
    void redirects_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("landed");
        QTest::newRow("stores") << "/stores" << "/";
        QTest::newRow("stores with query") << "/stores?tab=2" << "/";
        QTest::newRow("settings") << "/settings" << "/";
        QTest::newRow("a device page") << "/devices/scale" << "/";
        QTest::newRow("a deep device page") << "/devices/camera/1" << "/";
        QTest::newRow("devices itself") << "/devices" << "/devices";
        QTest::newRow("under stores") << "/stores/1" << "/stores/1";
        QTest::newRow("settings-like") << "/settingsx" << "/settingsx";
        QTest::newRow("products") << "/products" << "/products";
        QTest::newRow("workstation with id") << "/?id=abc" << "/?id=abc";
        QTest::newRow("login") << "/login" << "/login";
    }
    void redirects()
    {
        QFETCH(QString, requested);
        QFETCH(QString, landed);
        // Each row builds its own refresh source and router, so no redirect from an earlier row
        // carries over.
        RouterRefresh refresh;
        Router router(&refresh);
        router.go(requested);
        QCOMPARE(router.location(), landed);
    }

    // Unknown paths fall back to the workstation page inside the shell, and only "/login" is
    // outside it. The id column reads the "id" path parameter, which is empty for "/products/new",
    // so "new" is not taken as an id.
    void routeTable_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("inShell");
        QTest::addColumn<QString>("id");
        QTest::newRow("workstation") << "/" << int(RoutePage::workstation) << true << "";
        QTest::newRow("workstation product") << "/?id=p1" << int(RoutePage::workstation) << true << "";
        QTest::newRow("list") << "/products" << int(RoutePage::productList) << true << "";
        QTest::newRow("list with query") << "/products?q=red" << int(RoutePage::productList) << true << "";
        QTest::newRow("new") << "/products/new" << int(RoutePage::productEdit) << true << "";
        QTest::newRow("edit") << "/products/abc-123" << int(RoutePage::productEdit) << true << "abc-123";
        QTest::newRow("login") << "/login" << int(RoutePage::login) << false << "";
        QTest::newRow("no route") << "/nowhere" << int(RoutePage::workstation) << true << "";
    }
    void routeTable()
    {
        QFETCH(QString, location);
        QFETCH(int, page);
        QFETCH(bool, inShell);
        QFETCH(QString, id);
        const RouteMatch m = Router::match(location);
        QCOMPARE(int(m.page), page);
        QCOMPARE(m.inShell, inShell);
        QCOMPARE(m.pathParams.value(QStringLiteral("id")), id);
    }

    // The workstation keeps its product id in the query, not the path: "/?id=p-7" matches path "/"
    // with query item id = "p-7".
    void workstationQueryCarriesProductId()
    {
        const RouteMatch m = Router::match(QStringLiteral("/?id=p-7"));
        QCOMPARE(m.query.queryItemValue(QStringLiteral("id")), QStringLiteral("p-7"));
        QCOMPARE(m.path, QStringLiteral("/"));
    }

    // Index 0 is the workstation, 1 covers every products route including new and edit, and 2 is
    // the queue; "/login" has no rail entry of its own and expects 0.
    void railSelection_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("index");
        QTest::newRow("workstation") << "/" << 0;
        QTest::newRow("workstation with id") << "/?id=products" << 0;
        QTest::newRow("list") << "/products" << 1;
        QTest::newRow("list with query") << "/products?page=3" << 1;
        QTest::newRow("new") << "/products/new" << 1;
        QTest::newRow("edit") << "/products/x1" << 1;
        QTest::newRow("queue") << "/queue" << 2;
        QTest::newRow("login") << "/login" << 0;
    }
    void railSelection()
    {
        QFETCH(QString, location);
        QFETCH(int, index);
        QCOMPARE(Router::railIndexFor(location), index);
    }

    void guardRunsFirstAndOnEveryRefresh()
    {
        RouterRefresh refresh;
        Router router(&refresh);
        bool signedIn = false;
        int guardCalls = 0;
        // The guard sees each match before the router's own rules: returning a location redirects
        // there, and nullopt lets the match stand.
        router.setGuard([&](const RouteMatch &m) -> std::optional<QString> {
            ++guardCalls;
            if (!signedIn && m.path != QLatin1String("/login")) return QStringLiteral("/login");
            if (signedIn && m.path == QLatin1String("/login")) return QStringLiteral("/");
            return std::nullopt;
        });

        // The guard wins over the router's own rule for "/stores".
        router.go(QStringLiteral("/stores"));
        QCOMPARE(router.location(), QStringLiteral("/login"));

        // The spy is made after the first go(), so it counts only the change caused by the
        // refresh: one bump, one changed signal.
        QSignalSpy changed(&router, &Router::changed);
        signedIn = true;
        const int before = guardCalls;
        refresh.bump();
        QCOMPARE(refresh.value(), 1);
        // The count is compared loosely, so the test does not depend on how many times one refresh
        // calls the guard.
        QVERIFY(guardCalls > before);
        QCOMPARE(router.location(), QStringLiteral("/"));
        QCOMPARE(changed.size(), 1);

        // Signing out and bumping again sends "/" back to "/login", which shows the guard runs on
        // every refresh, not only the first.
        signedIn = false;
        refresh.bump();
        QCOMPARE(router.location(), QStringLiteral("/login"));
    }

    void providerAppliesTheSignInGuard()
    {
        TestHome home;
        AppRegistry registry;
        auto router = registry.read(routerProvider);
        // Nobody is signed in on a new installation.
        QCOMPARE(router->location(), QStringLiteral("/login"));
        // A second read gives the same router object, so the provider holds one shared instance.
        QCOMPARE(registry.read(routerProvider).get(), router.get());
        QCOMPARE(router->refresh()->value(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRouter)
#include "tst_router.moc"
