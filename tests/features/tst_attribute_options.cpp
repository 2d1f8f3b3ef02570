/*
 * Tests AttributeOptions, the category, brand, size and colour lists offered for a product. It
 * checks the built-in lists by SHA-1 digest and sample entries, the choices shown for a field,
 * custom brands read from and written to LocalPrefs, and category paths built from marketplace
 * records. It also checks how a fetched marketplace catalogue is merged and how a brand is created
 * remotely. A RecordingHttpPeer, started once in initTestCase, answers every GET and POST under
 * kRest from MarketScript and records each request. init clears the script and gives each test a
 * fresh temporary directory for prefs and the catalogue file.
 */
#include "features/workstation/attribute_options.h"

#include "connectors/korvane_connector.h"
#include "core/l10n.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"

#include "support/recording_http_peer.h"
#include "support/wait_task.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <mutex>

using qm::AttributeOptions;
using qm::LocalPrefs;
using qm::PreferenceStore;
using qm::StoreConnection;
using qm::StorePlatform;

namespace {

// Route keys in MarketScript, and the routes returned by routesSeen, are the request path with
// this prefix removed.
const std::string kRest = "/wp-json/korvane/v1";

// The default status is 200, so a scripted answer only needs a body unless it is meant to fail.
struct Answer {
    int status = 200;
    std::string body;
};

// Marketplace answers by route ("GET /categories"); routes without one answer 404.
class MarketScript {
public:
    // Replaces any earlier answer for the route, which lets catalogueRefresh turn one route into a
    // 500 after scripting all four.
    void set(const std::string &route, Answer answer)
    {
        // Handlers registered with the peer call get while test slots call set and clear, so every
        // access takes the one mutex.
        std::lock_guard lock(_mutex);
        _answers[route] = std::move(answer);
    }
    Answer get(const std::string &route) const
    {
        std::lock_guard lock(_mutex);
        const auto found = _answers.find(route);
        // An unscripted route gets a 404 with a JSON message, so a test that forgets a route sees
        // a failure rather than a hang.
        if (found == _answers.end()) return {404, R"({"message":"not found"})"};
        // Returns a copy, so the caller holds nothing of the map once the lock is released.
        return found->second;
    }
    void clear()
    {
        std::lock_guard lock(_mutex);
        _answers.clear();
    }

private:
    mutable std::mutex _mutex;
    std::map<std::string, Answer> _answers;
};

// Parses a JSON array into its objects. Invalid JSON or a non-array gives an empty list, and
// non-object entries become empty objects.
QList<QJsonObject> objectsOf(const char *json)
{
    QList<QJsonObject> objects;
    for (const QJsonValue &value : QJsonDocument::fromJson(QByteArray(json)).array()) objects.append(value.toObject());
    return objects;
}

// Appends more after base. The tests use it to say that new options come after the built-ins, in
// the order given.
QStringList plus(QStringList base, const QStringList &more)
{
    base.append(more);
    return base;
}

} // namespace

class TestAttributeOptions : public QObject {
    Q_OBJECT

private:
    // The peer lives for the whole run, so its request log holds the requests of earlier tests
    // too; tests therefore count from a size taken beforehand.
    std::unique_ptr<RecordingHttpPeer> _market;
    MarketScript _script;
    // Replaced in each init, so prefs files and catalogue databases never carry over between
    // tests.
    std::unique_ptr<QTemporaryDir> _dir;

    // Turns each recorded request into the MarketScript key form. For example, GET
    // /wp-json/korvane/v1/sizes becomes GET /sizes.
    QStringList routesSeen() const
    {
        QStringList routes;
        for (const auto &r : _market->requests()) {
            QString path = QString::fromStdString(r.path);
            path.remove(QString::fromStdString(kRest));
            routes.append(QString::fromStdString(r.method) + QLatin1Char(' ') + path);
        }
        return routes;
    }

    // Builds a connection whose base URL is the local peer, so whichever platform is chosen, any
    // request it makes lands in the recorded log. The credentials JSON carries username, password
    // and token fields.
    StoreConnection store(const QString &id, StorePlatform platform) const
    {
        StoreConnection connection;
        connection.id = id;
        connection.platform = platform;
        connection.label = id;
        connection.baseUrl = _market->url().toString();
        connection.credentialsJson = QStringLiteral(R"({"username":"u","password":"p","token":"dG9r"})");
        connection.createdAt = 1;
        return connection;
    }

private Q_SLOTS:
    void initTestCase()
    {
        _market = std::make_unique<RecordingHttpPeer>();
        // The method is copied into a std::string so that each lambda captures its own value and
        // builds its route key from it.
        for (const std::string method : {"GET", "POST"}) {
            _market->on(method, kRest + "/(.*)", [this, method](const httplib::Request &req, httplib::Response &res) {
                // The path after the prefix is looked up with its method, so a request to kRest
                // plus /brands sent with POST reads the POST /brands answer.
                const Answer answer = _script.get(method + " " + req.path.substr(kRest.size()));
                res.status = answer.status;
                res.set_content(answer.body, "application/json");
            });
        }
        _market->start();
    }

    void init()
    {
        // Clearing makes every route answer 404 until the test scripts it.
        _script.clear();
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
    }

    // Each list's SHA-1 over its entries joined by newlines, taken from the published lists:
    // any changed letter, dropped entry or swapped pair shows here.
    void builtInDigests_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("categories") << AttributeOptions::builtInCategories()
                                    << QByteArray("090cf9d66f407f33ca8737d0c0ade21042f41fdf");
        QTest::newRow("brands") << AttributeOptions::builtInBrands()
                                << QByteArray("7da2fab602fb26b34d81c226ebb86cfbfc9494c0");
        QTest::newRow("sizes") << AttributeOptions::builtInSizes()
                               << QByteArray("7f36bf676b691da5f59f8ffc2acd118722bf510c");
        QTest::newRow("colours") << AttributeOptions::builtInColours()
                                 << QByteArray("800b6421be6df0a4af16f1db55e81ca3316ba4d5");
    }

    void builtInDigests()
    {
        QFETCH(QStringList, list);
        QFETCH(QByteArray, digest);
        // Entries are joined with a single newline and no trailing one, then encoded as UTF-8.
        // toHex gives lowercase hex to match the stored digests.
        const QByteArray joined = list.join(QLatin1Char('\n')).toUtf8();
        QCOMPARE(QCryptographicHash::hash(joined, QCryptographicHash::Sha1).toHex(), digest);
    }

    void builtInLists_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QStringList>("fresh");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("probeIndex");
        QTest::addColumn<QString>("probe");

        // One default-constructed instance supplies the fresh column of every row; it must start
        // with exactly the built-in lists.
        const AttributeOptions options;
        QTest::newRow("categories") << AttributeOptions::builtInCategories() << options.categories() << 75
                                    << "Babies & Moms" << "Sport & Outdoor" << 6
                                    << QStringLiteral("Clothing & Apparel > Kid\u2019s Fashion");
        QTest::newRow("categories, deep level") << AttributeOptions::builtInCategories() << options.categories() << 75
                                                << "Babies & Moms" << "Sport & Outdoor" << 17
                                                << "Consumer Electrics > Audios & Theaters > Headphone";
        QTest::newRow("categories, watches") << AttributeOptions::builtInCategories() << options.categories() << 75
                                             << "Babies & Moms" << "Sport & Outdoor" << 66
                                             << "Jewelry & Watches > Men's Watches";
        // The brand probes at 8 and 12 are lower-case entries, which shows the list keeps entries
        // as written rather than normalising case.
        QTest::newRow("brands") << AttributeOptions::builtInBrands() << options.brands() << 14 << "Adidas" << "XBox"
                                << 8 << "lucky brand";
        QTest::newRow("brands, lower case") << AttributeOptions::builtInBrands() << options.brands() << 14 << "Adidas"
                                            << "XBox" << 12 << "velmora";
        QTest::newRow("sizes") << AttributeOptions::builtInSizes() << options.sizes() << 101 << "NB" << "Other" << 28
                               << "XXS";
        QTest::newRow("sizes, waist") << AttributeOptions::builtInSizes() << options.sizes() << 101 << "NB" << "Other"
                                      << 50 << "W-28";
        QTest::newRow("sizes, shoes") << AttributeOptions::builtInSizes() << options.sizes() << 101 << "NB" << "Other"
                                      << 88 << "Women's Shoe 5";
        QTest::newRow("colours") << AttributeOptions::builtInColours() << options.colours() << 12 << "Black"
                                 << "Warm Ivory" << 8 << "Charcoal Gray";
    }

    void builtInLists()
    {
        QFETCH(QStringList, list);
        QFETCH(QStringList, fresh);
        QFETCH(int, size);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(int, probeIndex);
        QFETCH(QString, probe);

        QCOMPARE(list.size(), size);
        QCOMPARE(list.first(), first);
        QCOMPARE(list.last(), last);
        QCOMPARE(list.at(probeIndex), probe);
        // Building a set and comparing its size with the list size proves the built-in list has no
        // duplicates.
        QCOMPARE(QSet<QString>(list.begin(), list.end()).size(), size);
        // The instance accessor must return the static list unchanged, in the same order.
        QCOMPARE(fresh, list);
    }

    void choices_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("expected");

        const QStringList sizes{QStringLiteral("M"), QStringLiteral("L"), QStringLiteral("Other")};
        // The result always starts with an empty choice, then the options in their order. An empty
        // current value adds nothing further.
        QTest::newRow("empty field") << sizes << QString() << QStringList{"", "M", "L", "Other"};
        QTest::newRow("listed value") << sizes << "L" << QStringList{"", "M", "L", "Other"};
        // A current value not found in the options is appended last, so an unlisted size such as
        // XXXL still shows as selected.
        QTest::newRow("unlisted value goes last") << sizes << "XXXL" << QStringList{"", "M", "L", "Other", "XXXL"};
        // Matching is case-sensitive and untrimmed: m and a single space are not found in the
        // options and are appended.
        QTest::newRow("case differs") << sizes << "m" << QStringList{"", "M", "L", "Other", "m"};
        QTest::newRow("blank is a value") << sizes << " " << QStringList{"", "M", "L", "Other", " "};
        QTest::newRow("no options") << QStringList() << "Acme" << QStringList{"", "Acme"};
    }

    void choices()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, current);
        QFETCH(QStringList, expected);
        QCOMPARE(AttributeOptions::choicesFor(options, current), expected);
    }

    void loadCustomBrands_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QStringList>("added");

        // Only text holding a JSON array adds brands. An absent key, empty text, broken JSON, an
        // object, a JSON string and a non-text value all leave the built-ins alone.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << QStringList();
        QTest::newRow("empty text") << QJsonValue(QString()) << QStringList();
        QTest::newRow("not JSON") << QJsonValue(QStringLiteral("[\"Acme\"")) << QStringList();
        QTest::newRow("an object") << QJsonValue(QStringLiteral(R"({"a":"Acme"})")) << QStringList();
        QTest::newRow("a string") << QJsonValue(QStringLiteral(R"("Acme")")) << QStringList();
        QTest::newRow("not text in the store") << QJsonValue(42) << QStringList();
        QTest::newRow("array") << QJsonValue(QStringLiteral(R"(["Zed","Acme"])")) << QStringList{"Zed", "Acme"};
        // Empty strings and nulls are dropped, while numbers and booleans are kept as their text,
        // so the result is Acme, 7, true.
        QTest::newRow("empties dropped, others as text")
            << QJsonValue(QStringLiteral(R"(["", "Acme", null, 7, true, ""])")) << QStringList{"Acme", "7", "true"};
        // A name that is already built in is skipped, and a repeat is added once.
        QTest::newRow("built-in and repeats once")
            << QJsonValue(QStringLiteral(R"(["Sony","Acme","Acme"])")) << QStringList{"Acme"};
    }

    void loadCustomBrands()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QStringList, added);

        PreferenceStore store(_dir->filePath(QStringLiteral("prefs.json")));
        // An undefined value skips the write, so the key is really absent rather than holding a
        // null.
        if (!stored.isUndefined()) store.setValue(QString::fromLatin1(AttributeOptions::kCustomBrandsKey), stored);
        LocalPrefs prefs(store);

        AttributeOptions options;
        options.loadCustomBrands(prefs);
        // Custom brands come after the built-ins in stored order, and loading brands leaves the
        // categories untouched.
        QCOMPARE(options.brands(), plus(AttributeOptions::builtInBrands(), added));
        QCOMPARE(options.categories(), AttributeOptions::builtInCategories());
    }

    void persistSortsAndLeavesOutBuiltIns()
    {
        PreferenceStore store(_dir->filePath(QStringLiteral("prefs.json")));
        LocalPrefs prefs(store);
        AttributeOptions options;
        // The names include a built-in brand, a repeat and a non-ASCII name, to show what
        // persistCustomBrands leaves out and how it orders the rest.
        for (const char *brand : {"zeta", "Sony", "Acme", "apple", "Zed", "\xc3\x84x", "Acme"}) {
            options.addBrand(QString::fromUtf8(brand));
        }
        options.persistCustomBrands(prefs);

        const auto written = prefs.read(QString::fromLatin1(AttributeOptions::kCustomBrandsKey));
        QVERIFY(written);
        const QJsonArray array = QJsonDocument::fromJson(written->toUtf8()).array();
        QStringList stored;
        for (const QJsonValue &value : array) stored.append(value.toString());
        // The written array holds no built-in and no repeat. It is in case-sensitive code order:
        // upper case before lower case, and the non-ASCII name last.
        QCOMPARE(stored, (QStringList{"Acme", "Zed", "apple", "zeta", QString::fromUtf8("\xc3\x84x")}));

        // What one card stored, the next card adds back in the stored order.
        AttributeOptions next;
        // A second instance reading the same prefs appends the stored names after the built-ins,
        // in the order they were written.
        next.loadCustomBrands(prefs);
        QCOMPARE(next.brands(), plus(AttributeOptions::builtInBrands(), stored));
    }

    void confirmNewBrand_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");

        // Surrounding spaces and the tab are trimmed before storing. The stored array then holds
        // the new name together with the name loaded before, Acme ahead of Older.
        QTest::newRow("trimmed") << "  Acme \t" << "Acme" << R"(["Acme","Older"])";
        // A blank input returns an empty name and leaves the stored text as it was.
        QTest::newRow("blank does nothing") << "   " << "" << R"(["Older"])";
        // A built-in name comes back as confirmed but is not written to prefs.
        QTest::newRow("built-in is not stored") << "Sony" << "Sony" << R"(["Older"])";
    }

    void confirmNewBrand()
    {
        QFETCH(QString, input);
        QFETCH(QString, name);
        QFETCH(QString, stored);

        PreferenceStore store(_dir->filePath(QStringLiteral("prefs.json")));
        LocalPrefs prefs(store);
        const QString key = QString::fromLatin1(AttributeOptions::kCustomBrandsKey);
        // Seeding one custom brand shows that confirming a new name keeps the earlier ones in the
        // stored text.
        prefs.write(key, QStringLiteral(R"(["Older"])"));
        AttributeOptions options;
        options.loadCustomBrands(prefs);
        // The spy is attached after loading, so it counts only what confirmNewBrand emits.
        QSignalSpy changed(&options, &AttributeOptions::changed);

        QCOMPARE(options.confirmNewBrand(input, prefs), name);
        QCOMPARE(prefs.read(key).value_or(QString()), stored);
        const bool isNew = !name.isEmpty() && !AttributeOptions::builtInBrands().contains(name);
        // changed fires once, and only for a non-empty name that is not built in.
        QCOMPARE(changed.count(), isNew ? 1 : 0);
        if (!name.isEmpty()) QVERIFY(options.brands().contains(name));
    }

    void categoryPaths_data()
    {
        QTest::addColumn<QByteArray>("categories");
        QTest::addColumn<QStringList>("paths");

        // Each record gives one path, in input order, built from the root ancestor down to itself
        // and joined with " > ". A parent of 0 is a root, and &amp; in a name is decoded.
        QTest::newRow("parent decoded")
            << QByteArray(R"([{"id":30,"name":"Shoes","parent":12},{"id":12,"name":"Clothing &amp; Apparel","parent":0}])")
            << QStringList{"Clothing & Apparel > Shoes", "Clothing & Apparel"};
        // Ids and parents given as numeric text are matched like numbers, and a record with no
        // parent key is a root.
        QTest::newRow("ids as text")
            << QByteArray(R"([{"id":"30","name":"Shoes","parent":"12"},{"id":"12","name":"Men"}])")
            << QStringList{"Men > Shoes", "Men"};
        // A parent id that matches no record ends the path at the record itself.
        QTest::newRow("unknown parent")
            << QByteArray(R"([{"id":30,"name":"Shoes","parent":99}])") << QStringList{"Shoes"};
        QTest::newRow("parent not a number")
            << QByteArray(R"([{"id":30,"name":"Shoes","parent":"top"},{"id":0,"name":"Root"}])")
            << QStringList{"Shoes", "Root"};
        // Ids such as 5x or 5.5 are not whole numbers, so the record with parent 5 finds no
        // ancestor.
        QTest::newRow("parent without a whole-number id")
            << QByteArray(R"([{"id":30,"name":"Shoes","parent":5},{"id":"5x","name":"Men"},{"id":5.5,"name":"Kids"}])")
            << QStringList{"Shoes", "Men", "Kids"};
        // The nameless record at id 12 is left out of every path but still links Shoes to Shop,
        // and its own path is just Shop.
        QTest::newRow("nameless levels left out")
            << QByteArray(R"([{"id":30,"name":"Shoes","parent":12},{"id":12,"parent":7},{"id":7,"name":"Shop"}])")
            << QStringList{"Shop > Shoes", "Shop", "Shop"};
        // &amp;lt; becomes &lt; and then <, so decoding ends with a plain < here.
        QTest::newRow("entities in order")
            << QByteArray(R"([{"id":1,"name":"A &amp;lt; B &gt; C"}])") << QStringList{"A < B > C"};

        // A chain of 14 levels: the deepest keeps itself and its 11 nearest ancestors.
        QJsonArray chain;
        QStringList chainPaths;
        QStringList names;
        for (int level = 1; level <= 14; ++level) {
            const QString name = QStringLiteral("L%1").arg(level);
            // Level 1 has parent 0, which makes it the root, and each later level hangs under the
            // one before.
            chain.append(QJsonObject{{"id", level}, {"name", name}, {"parent", level - 1}});
            names.append(name);
            // Expected paths keep at most the last 12 names. For L14, names.mid(14 - 12) gives L3
            // through L14.
            chainPaths.append(names.mid(qMax(0, names.size() - 12)).join(QStringLiteral(" > ")));
        }
        QTest::newRow("deeper than 12") << QJsonDocument(chain).toJson() << chainPaths;
    }

    void categoryPaths()
    {
        QFETCH(QByteArray, categories);
        QFETCH(QStringList, paths);
        QList<QJsonObject> records;
        for (const QJsonValue &value : QJsonDocument::fromJson(categories).array()) records.append(value.toObject());
        QCOMPARE(AttributeOptions::categoryPaths(records), paths);
    }

    void catalogueFromAnswers()
    {
        AttributeOptions options;
        QSignalSpy changed(&options, &AttributeOptions::changed);
        // The categories become paths, and only paths not already in the list are appended, so
        // only Clothing & Apparel > Drones is added. Brands are decoded, nameless entries are
        // skipped, and built-ins and repeats are dropped. M and Red are already listed, so only
        // XXXL and Teal are added.
        options.applyMarketplaceCatalogue(
            objectsOf(R"([{"id":12,"name":"Clothing &amp; Apparel","parent":0},{"id":40,"name":"Drones","parent":12},
                          {"id":41,"name":"Shoes","parent":12}])"),
            objectsOf(R"([{"id":1,"name":"Ben &amp; Jerry"},{"id":2,"name":"Sony"},{"id":3},{"id":4,"name":"Ben &amp; Jerry"}])"),
            {QStringLiteral("M"), QStringLiteral("XXXL")}, {QStringLiteral("Red"), QStringLiteral("Teal")});

        // One emission for the whole call, however many lists grew.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(options.categories(), plus(AttributeOptions::builtInCategories(), {"Clothing & Apparel > Drones"}));
        QCOMPARE(options.brands(), plus(AttributeOptions::builtInBrands(), {"Ben & Jerry"}));
        QCOMPARE(options.sizes(), plus(AttributeOptions::builtInSizes(), {"XXXL"}));
        QCOMPARE(options.colours(), plus(AttributeOptions::builtInColours(), {"Teal"}));

        // Answers that hold nothing new change nothing.
        options.applyMarketplaceCatalogue(objectsOf(R"([{"id":12,"name":"Clothing &amp; Apparel"}])"),
                                          objectsOf(R"([{"id":1,"name":"Ben &amp; Jerry"}])"),
                                          {QStringLiteral("XXXL")}, {QStringLiteral("Teal")});
        // The second call adds nothing, so changed is not emitted again.
        QCOMPARE(changed.count(), 1);
        // The list grew by one only, so the Drones path was not appended a second time.
        QCOMPARE(options.categories().size(), AttributeOptions::builtInCategories().size() + 1);
    }

    // "<none>" stands for no store chosen.
    void catalogueRefresh_data()
    {
        QTest::addColumn<QString>("storeId");
        QTest::addColumn<QString>("failingRoute");
        QTest::addColumn<QStringList>("routes");
        QTest::addColumn<bool>("added");

        const QStringList all{"GET /categories", "GET /brands", "GET /sizes", "GET /colors"};
        // Without a chosen, non-empty id naming a connection in the list on the
        // StorePlatform::korvane platform, nothing is requested and false is returned.
        QTest::newRow("no store") << "<none>" << QString() << QStringList() << false;
        QTest::newRow("empty store id") << "" << QString() << QStringList() << false;
        QTest::newRow("unknown store") << "gone" << QString() << QStringList() << false;
        QTest::newRow("other platform") << "shop" << QString() << QStringList() << false;
        // The four routes are requested one after another in this order, and the result is true
        // once all have answered.
        QTest::newRow("marketplace") << "market" << QString() << all << true;
        // A failing route stops the sequence, so no later route is requested. Nothing from the
        // earlier answers is merged either.
        QTest::newRow("sizes fail") << "market" << "GET /sizes" << all.mid(0, 3) << false;
        QTest::newRow("categories fail") << "market" << "GET /categories" << all.mid(0, 1) << false;
    }

    void catalogueRefresh()
    {
        QFETCH(QString, storeId);
        QFETCH(QString, failingRoute);
        QFETCH(QStringList, routes);
        QFETCH(bool, added);

        _script.set("GET /categories", {200, R"([{"id":"12","name":"Clothing &amp; Apparel","parent":"0"},
                                                 {"id":"40","name":"Drones","parent":"12"}])"});
        _script.set("GET /brands", {200, R"([{"id":1,"name":"Ben &amp; Jerry"},{"id":2,"name":"Sony"}])"});
        _script.set("GET /sizes", {200, R"([{"name":"XXXL"},{"name":"M"}])"});
        _script.set("GET /colors", {200, R"([{"name":"Teal"}])"});
        // Overwrites the 200 already scripted for that route with a 500.
        if (!failingRoute.isEmpty()) _script.set(failingRoute.toStdString(), {500, R"({"message":"down"})"});
        const auto before = _market->requests().size();

        AttributeOptions options;
        const QList<StoreConnection> connections{store(QStringLiteral("shop"), StorePlatform::shopify),
                                                 store(QStringLiteral("market"), StorePlatform::korvane)};
        const std::optional<QString> chosen = storeId == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(storeId);
        // A QPointer is passed so that the task can tell whether the options object still exists
        // when answers arrive.
        const bool refreshed =
            waitTask(qm::refreshMarketplaceCatalogueFor(QPointer<AttributeOptions>(&options), chosen, connections));

        QCOMPARE(refreshed, added);
        QCOMPARE(routesSeen().mid(int(before)), routes);
        if (added) {
            QCOMPARE(options.categories(), plus(AttributeOptions::builtInCategories(), {"Clothing & Apparel > Drones"}));
            QCOMPARE(options.brands(), plus(AttributeOptions::builtInBrands(), {"Ben & Jerry"}));
            QCOMPARE(options.sizes(), plus(AttributeOptions::builtInSizes(), {"XXXL"}));
            QCOMPARE(options.colours(), plus(AttributeOptions::builtInColours(), {"Teal"}));
        } else {
            QCOMPARE(options.categories(), AttributeOptions::builtInCategories());
            QCOMPARE(options.brands(), AttributeOptions::builtInBrands());
            QCOMPARE(options.sizes(), AttributeOptions::builtInSizes());
            QCOMPARE(options.colours(), AttributeOptions::builtInColours());
        }
    }

    void catalogueRefreshAfterTheOptionsAreGone()
    {
        _script.set("GET /categories", {200, R"([{"id":1,"name":"Drones"}])"});
        _script.set("GET /brands", {200, "[]"});
        _script.set("GET /sizes", {200, "[]"});
        _script.set("GET /colors", {200, "[]"});
        auto options = std::make_unique<AttributeOptions>();
        QPointer<AttributeOptions> guard(options.get());
        auto connector = std::make_shared<qm::KorvaneConnector>(_market->url().toString(), QStringLiteral("u"),
                                                                QStringLiteral("p"), QStringLiteral("dG9r"));
        auto task = qm::refreshMarketplaceCatalogue(guard, connector);
        // The options are destroyed before the task is awaited. The guard then reads null, and the
        // task must return false instead of writing into freed memory.
        options.reset();
        QCOMPARE(waitTask(std::move(task)), false);
    }

    void addBrand_data()
    {
        QTest::addColumn<QString>("storeId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("sentName");

        const QByteArray created = R"({"id":9,"name":"Acme"})";
        // No request is sent and nothing is logged unless a StorePlatform::korvane store is chosen
        // and found in the catalogue and the name is not blank. The store is looked up in the
        // database here, not in a list.
        QTest::newRow("no store") << "<none>" << "Acme" << 200 << created << QStringList() << QString();
        QTest::newRow("empty store id") << "" << "Acme" << 200 << created << QStringList() << QString();
        QTest::newRow("store not in catalogue") << "gone" << "Acme" << 200 << created << QStringList() << QString();
        QTest::newRow("other platform") << "shop" << "Acme" << 200 << created << QStringList() << QString();
        QTest::newRow("blank name") << "market" << "  " << 200 << created << QStringList() << QString();
        // The name is trimmed before it is sent, so " Acme " is posted as Acme, and success logs
        // one info line.
        QTest::newRow("created") << "market" << " Acme " << 200 << created
                                 << QStringList{"info: Brand added on KORVANE"} << "Acme";
        // A 200 answer with no created object still counts as a failure and logs an error.
        QTest::newRow("none back") << "market" << "Acme" << 200 << QByteArray("[]")
                                   << QStringList{"error: Remote brand create failed; saved locally only"} << "Acme";
        // On an error status, the server's message follows the fixed error text after a colon.
        QTest::newRow("failure") << "market" << "Acme" << 500 << QByteArray(R"({"message":"brand exists"})")
                                 << QStringList{"error: Remote brand create failed; saved locally only: brand exists"}
                                 << "Acme";
    }

    void addBrand()
    {
        QFETCH(QString, storeId);
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, log);
        QFETCH(QString, sentName);

        _script.set("POST /brands", {status, answer.toStdString()});
        // Each run gets its own database file in the per-test directory, holding both stores so
        // the chosen id can be looked up.
        auto database = qm::Catalogue::openFile(_dir->filePath(QStringLiteral("quillmar.db")));
        waitTask(database->insertStore(store(QStringLiteral("shop"), StorePlatform::shopify)));
        waitTask(database->insertStore(store(QStringLiteral("market"), StorePlatform::korvane)));
        const auto before = _market->requests().size();

        QStringList lines;
        // Prefixes each line with error or info according to the flag, so a single comparison
        // checks both the text and the kind of each message.
        const qm::StoreConnector::LogFunction logger = [&lines](const QString &message, bool error) {
            lines.append((error ? QStringLiteral("error: ") : QStringLiteral("info: ")) + message);
        };
        const std::optional<QString> chosen = storeId == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(storeId);
        // The en L10n fixes the language of the logged messages compared above.
        waitTask(qm::addBrandOnStore(database, chosen, name, qm::L10n(QStringLiteral("en")), logger));

        QCOMPARE(lines, log);
        const auto requests = _market->requests();
        const auto sent = requests.size() - before;
        if (sentName.isEmpty()) {
            QCOMPARE(sent, size_t(0));
            return;
        }
        // Exactly one request is sent, a POST to the brands route whose JSON body carries the
        // trimmed name.
        QCOMPARE(sent, size_t(1));
        const RecordedRequest &request = requests.back();
        QCOMPARE(QString::fromStdString(request.method + " " + request.path), QStringLiteral("POST /wp-json/korvane/v1/brands"));
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
        QCOMPARE(body.value(QLatin1String("name")).toString(), sentName);
    }

    // Stops the peer started in initTestCase once every test has run.
    void cleanupTestCase() { _market->stop(); }
};

QTEST_GUILESS_MAIN(TestAttributeOptions)
#include "tst_attribute_options.moc"
