/*
 * Checks the record types that carry products, media, store connections and users to and from
 * column-keyed QVariantMaps. It covers enum names and localised labels, the column names and value
 * types toMap writes, the defaults for NULL or missing columns, numbers stored as another numeric
 * type, RecordError on rows that cannot be read, exact round trips, and copyWith on
 * LocalProductChanges. The row builders give a minimal or a full valid row. Each case then edits
 * that row with with() or without(). Data-driven cases go through readBack, so all four record
 * kinds share one table.
 */
#include "data/records.h"

#include "core/l10n.h"

#include <QTest>

#include <functional>

using namespace qm;

// QTest::addColumn and QFETCH can only carry types known to the meta-type system, so both enums
// are declared here before the data tables use them.
Q_DECLARE_METATYPE(qm::ProductStatus)
Q_DECLARE_METATYPE(qm::StorePlatform)

// Applies one change to the changes given to copyWith and to the product expected back.
using Change = std::function<void(qm::LocalProductChanges &, qm::LocalProduct &)>;
// Registering the std::function alias lets copyWithReplacesOnlyGivenValues_data put one lambda in
// each table row.
Q_DECLARE_METATYPE(Change)

namespace {

// Sets twenty fields. Each is kept away from the default that productNullColumnsReadAsDefaults
// expects: weight unit kg rather than lb, stock 4 rather than 1, status published rather than
// draft. As a result, a field dropped or reset by toMap, fromMap or copyWith shows up as a
// mismatch.
LocalProduct fullProduct()
{
    LocalProduct p;
    p.id = QStringLiteral("0b8f2c1e-5a44-4c7e-9d1a-2f8e3b6c7d90");
    p.storeConnectionId = QStringLiteral("store-1");
    p.sku = QStringLiteral("SKU-7");
    p.locationCode = QStringLiteral("A-01-03");
    p.title = QStringLiteral("Wool scarf");
    p.description = QStringLiteral("Hand-knitted");
    p.price = 19.5;
    p.msrp = 25;
    p.weight = 0.25;
    p.weightUnit = QStringLiteral("kg");
    p.category = QStringLiteral("Accessories");
    p.brand = QStringLiteral("Loom");
    p.size = QStringLiteral("M");
    p.color = QStringLiteral("red");
    p.stock = 4;
    p.status = ProductStatus::published;
    p.remoteId = QStringLiteral("r-99");
    p.lastError = QStringLiteral("timeout");
    p.createdAt = 1700000000000;
    p.updatedAt = 1700000500000;
    return p;
}

// Holds only id, created_at and updated_at. unreadableRowsFail shows that dropping id or
// updated_at, or making created_at NULL, makes fromMap throw, so this is the smallest row that
// reads.
QVariantMap minimalProductRow()
{
    return {{QStringLiteral("id"), QStringLiteral("p1")},
            {QStringLiteral("created_at"), qint64(10)},
            {QStringLiteral("updated_at"), qint64(20)}};
}

// Built through the struct's toMap rather than by hand, so its keys and value types are exactly
// the ones the writer emits. mapsRoundTrip relies on that when it compares maps for equality.
QVariantMap mediaRow()
{
    return LocalMedia{QStringLiteral("m1"), QStringLiteral("p1"), QStringLiteral("photo"), QStringLiteral("/a.jpg"),
                      QStringLiteral("https://cdn/a.jpg"), 2}
        .toMap();
}

// Built with toMap for the same reason as mediaRow; the later rows change single columns of it.
QVariantMap storeRow()
{
    return StoreConnection{QStringLiteral("s1"), StorePlatform::shopify, QStringLiteral("Main"),
                           QStringLiteral("https://shop.example"), QStringLiteral("{\"token\":\"x\"}"), 5}
        .toMap();
}

// Built with toMap like the other rows. unreadableRowsFail later drops email, password_hash or
// updated_at from it.
QVariantMap userRow()
{
    return LocalUserRow{QStringLiteral("u1"), QStringLiteral("ann@example.com"), QStringLiteral("$argon2id$..."),
                        QStringLiteral("Ann"), 1, 2}
        .toMap();
}

// Reads a map as the named record kind and writes it back, so every kind goes through one table.
QVariantMap readBack(const QString &kind, const QVariantMap &map)
{
    if (kind == QLatin1String("product")) return LocalProduct::fromMap(map).toMap();
    if (kind == QLatin1String("media")) return LocalMedia::fromMap(map).toMap();
    if (kind == QLatin1String("store")) return StoreConnection::fromMap(map).toMap();
    // Any kind other than the three named falls through to the user reader, so the tables must
    // spell product, media and store exactly.
    return LocalUserRow::fromMap(map).toMap();
}

// Takes the map by value, so the builder's row is left as it was. Inserting QVariant() gives a
// column that is present but NULL, which is different from removing it with without().
QVariantMap with(QVariantMap map, const QString &column, const QVariant &value)
{
    map.insert(column, value);
    return map;
}

// Removes the key entirely, for the cases where a missing column must behave differently from, or
// the same as, a NULL one.
QVariantMap without(QVariantMap map, const QString &column)
{
    map.remove(column);
    return map;
}

} // namespace

// Each _data slot fills a table, and the slot of the same name without the suffix runs once per
// row with the values fetched by QFETCH.
class TestRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusNames_data()
    {
        QTest::addColumn<ProductStatus>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("spanish");
        // Each row pairs the stored name with its label under the en and es L10n, so a renamed
        // enum value or a missing translation fails here.
        QTest::newRow("draft") << ProductStatus::draft << "draft" << "Draft" << "Borrador";
        QTest::newRow("ready") << ProductStatus::ready << "ready" << "Ready" << "Listo";
        QTest::newRow("published") << ProductStatus::published << "published" << "Published" << "Publicado";
        QTest::newRow("failed") << ProductStatus::failed << "failed" << "Failed" << "Fallido";
    }

    void statusNames()
    {
        QFETCH(ProductStatus, status);
        QFETCH(QString, name);
        QFETCH(QString, english);
        QFETCH(QString, spanish);
        // nameOf and fromName must invert each other in both directions for every status.
        QCOMPARE(ProductStatusX::nameOf(status), name);
        QCOMPARE(ProductStatusX::fromName(name), status);
        QCOMPARE(ProductStatusX::labelOf(status, L10n(QStringLiteral("en"))), english);
        QCOMPARE(ProductStatusX::labelOf(status, L10n(QStringLiteral("es"))), spanish);
    }

    void platformNames_data()
    {
        QTest::addColumn<StorePlatform>("platform");
        QTest::addColumn<QString>("name");
        QTest::newRow("woocommerce") << StorePlatform::woocommerce << "woocommerce";
        QTest::newRow("shopify") << StorePlatform::shopify << "shopify";
        QTest::newRow("korvane") << StorePlatform::korvane << "korvane";
    }

    void platformNames()
    {
        QFETCH(StorePlatform, platform);
        QFETCH(QString, name);
        QCOMPARE(StorePlatformX::nameOf(platform), name);
        QCOMPARE(StorePlatformX::fromName(name), platform);
    }

    void unknownNamesFail_data()
    {
        QTest::addColumn<QString>("name");
        // Names match exactly: an empty name, a capitalised label, a leading space and an unknown
        // word all throw, so fromName neither trims nor folds case.
        QTest::newRow("empty") << "";
        QTest::newRow("capitalised") << "Draft";
        QTest::newRow("padded") << " ready";
        QTest::newRow("other") << "archived";
    }

    void unknownNamesFail()
    {
        QFETCH(QString, name);
        // None of these strings names a value of either enum, so both parsers must throw
        // RecordError rather than fall back to a default.
        QVERIFY_THROWS_EXCEPTION(RecordError, ProductStatusX::fromName(name));
        QVERIFY_THROWS_EXCEPTION(RecordError, StorePlatformX::fromName(name));
    }

    void productMapUsesColumns()
    {
        const LocalProduct p = fullProduct();
        const QVariantMap map = p.toMap();
        // Twenty keys, one per field that fullProduct sets; a new field written by toMap changes
        // this count.
        QCOMPARE(map.keys().size(), 20);
        QCOMPARE(map.value("store_connection_id"), QVariant(QStringLiteral("store-1")));
        QCOMPARE(map.value("location_code"), QVariant(QStringLiteral("A-01-03")));
        QCOMPARE(map.value("status"), QVariant(QStringLiteral("published")));
        // price is written as a double and stock as a 64-bit integer, whatever the value;
        // numericStorage depends on these types.
        QCOMPARE(map.value("price").typeId(), QMetaType::Double);
        QCOMPARE(map.value("stock").typeId(), QMetaType::LongLong);
        QCOMPARE(map.value("updated_at"), QVariant(qint64(1700000500000)));
        QCOMPARE(LocalProduct::fromMap(map), p);

        // An unset store id is still written as a key holding a NULL value, not left out, and it
        // reads back as an unset optional.
        LocalProduct unassigned = p;
        unassigned.storeConnectionId.reset();
        const QVariantMap unassignedMap = unassigned.toMap();
        QVERIFY(unassignedMap.contains("store_connection_id"));
        QVERIFY(unassignedMap.value("store_connection_id").isNull());
        QCOMPARE(LocalProduct::fromMap(unassignedMap), unassigned);
    }

    void productNullColumnsReadAsDefaults()
    {
        QVariantMap row = minimalProductRow();
        // A NULL column and a missing one read the same.
        row.insert("stock", QVariant());
        row.insert("weight_unit", QVariant());
        row.insert("status", QVariant());
        // After explicit NULLs for stock, weight_unit and status, and missing columns for
        // everything else, text fields read as empty, numbers as 0, weight unit as lb, stock as 1
        // and status as draft.
        const LocalProduct p = LocalProduct::fromMap(row);
        QCOMPARE(p.id, QStringLiteral("p1"));
        QVERIFY(!p.storeConnectionId);
        QCOMPARE(p.sku, QString());
        QCOMPARE(p.locationCode, QString());
        QCOMPARE(p.price, 0.0);
        QCOMPARE(p.weight, 0.0);
        QCOMPARE(p.weightUnit, QStringLiteral("lb"));
        // The stock default is 1, not 0, whether the column is NULL or missing.
        QCOMPARE(p.stock, qint64(1));
        QCOMPARE(p.status, ProductStatus::draft);
        QCOMPARE(p.remoteId, QString());
        QCOMPARE(p.createdAt, qint64(10));
        QCOMPARE(p.updatedAt, qint64(20));

        // remote_url and sort_order are optional for media: missing, they read as an empty string
        // and 0.
        const LocalMedia m = LocalMedia::fromMap(without(without(mediaRow(), "remote_url"), "sort_order"));
        QCOMPARE(m.remoteUrl, QString());
        QCOMPARE(m.sortOrder, qint64(0));
        // A NULL label or name reads as empty. A NULL base_url or email throws instead, as
        // unreadableRowsFail shows.
        QCOMPARE(StoreConnection::fromMap(with(storeRow(), "label", QVariant())).label, QString());
        QCOMPARE(LocalUserRow::fromMap(with(userRow(), "name", QVariant())).name, QString());
    }

    void numericStorage_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("expected");
        // Integer values are accepted in the double columns price and msrp, and whole reals in the
        // integer columns stock and created_at. A fractional stock throws instead (see
        // unreadableRowsFail). 1700000000000.0 is below 2^53, so it stays exact as a double.
        QTest::newRow("price as integer") << "price" << QVariant(qint64(12)) << 12.0;
        QTest::newRow("msrp as int") << "msrp" << QVariant(int(30)) << 30.0;
        QTest::newRow("weight as real") << "weight" << QVariant(1.75) << 1.75;
        QTest::newRow("stock as whole real") << "stock" << QVariant(3.0) << 3.0;
        QTest::newRow("created_at as whole real") << "created_at" << QVariant(1700000000000.0) << 1700000000000.0;
    }

    void numericStorage()
    {
        QFETCH(QString, column);
        QFETCH(QVariant, stored);
        QFETCH(double, expected);
        // The row is read with fromMap and written back with toMap, then compared as a double, so
        // only the value matters and not the type it was stored with.
        const QVariantMap read = LocalProduct::fromMap(with(minimalProductRow(), column, stored)).toMap();
        QCOMPARE(read.value(column).toDouble(), expected);
    }

    void unreadableRowsFail_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("row");
        const QVariantMap product = minimalProductRow();
        // Both a missing column and a NULL one are tried for the required fields, since each must
        // throw.
        QTest::newRow("product without id") << "product" << without(product, "id");
        QTest::newRow("product with NULL created_at") << "product" << with(product, "created_at", QVariant());
        QTest::newRow("product without updated_at") << "product" << without(product, "updated_at");
        // A status outside the four names throws the same RecordError that fromName does; text in
        // the numeric price column and 1.5 in stock also throw.
        QTest::newRow("unknown status") << "product" << with(product, "status", QStringLiteral("archived"));
        QTest::newRow("text price") << "product" << with(product, "price", QStringLiteral("cheap"));
        QTest::newRow("fractional stock") << "product" << with(product, "stock", 1.5);
        QTest::newRow("media without local_path") << "media" << with(mediaRow(), "local_path", QVariant());
        QTest::newRow("media without product_id") << "media" << without(mediaRow(), "product_id");
        QTest::newRow("media without type") << "media" << without(mediaRow(), "type");
        QTest::newRow("unknown platform") << "store" << with(storeRow(), "platform", QStringLiteral("etsy"));
        QTest::newRow("store without base_url") << "store" << with(storeRow(), "base_url", QVariant());
        QTest::newRow("store without credentials") << "store" << without(storeRow(), "credentials_json");
        QTest::newRow("user without email") << "user" << with(userRow(), "email", QVariant());
        QTest::newRow("user without password_hash") << "user" << without(userRow(), "password_hash");
        QTest::newRow("user without updated_at") << "user" << without(userRow(), "updated_at");
    }

    void unreadableRowsFail()
    {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, row);
        // readBack calls fromMap before toMap, so the exception comes from reading the row.
        QVERIFY_THROWS_EXCEPTION(RecordError, readBack(kind, row));
    }

    void mapsRoundTrip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QVariantMap>("row");
        // The product row comes from fullProduct, so every column holds a non-default value and a
        // lost column cannot match by chance.
        QTest::newRow("product") << "product" << fullProduct().toMap();
        QTest::newRow("media") << "media" << mediaRow();
        QTest::newRow("store") << "store" << storeRow();
        QTest::newRow("user") << "user" << userRow();
    }

    void mapsRoundTrip()
    {
        QFETCH(QString, kind);
        QFETCH(QVariantMap, row);
        // fromMap followed by toMap must give the identical map, with the same keys, values and
        // value types.
        QCOMPARE(readBack(kind, row), row);
    }

    void copyWithReplacesOnlyGivenValues_data()
    {
        QTest::addColumn<Change>("change");
        // With nothing set in the changes, copyWith returns a product equal to the original.
        QTest::newRow("nothing") << Change([](LocalProductChanges &, LocalProduct &) {});
        QTest::newRow("store") << Change([](LocalProductChanges &c, LocalProduct &e) {
            c.storeConnectionId = e.storeConnectionId = QStringLiteral("store-2");
        });
        QTest::newRow("status") << Change([](LocalProductChanges &c, LocalProduct &e) {
            c.status = e.status = ProductStatus::failed;
        });
        QTest::newRow("remote id") << Change([](LocalProductChanges &c, LocalProduct &e) {
            // Setting remoteId to an empty string still counts as given, so it replaces r-99.
            // Given and empty are different from not given.
            c.remoteId = e.remoteId = QString();
        });
        QTest::newRow("last error") << Change([](LocalProductChanges &c, LocalProduct &e) {
            c.lastError = e.lastError = QStringLiteral("HTTP 500");
        });
        QTest::newRow("times") << Change([](LocalProductChanges &c, LocalProduct &e) {
            c.createdAt = e.createdAt = 1;
            c.updatedAt = e.updatedAt = 2;
        });
    }

    void copyWithReplacesOnlyGivenValues()
    {
        QFETCH(Change, change);
        const LocalProduct original = fullProduct();
        LocalProductChanges changes;
        LocalProduct expected = original;
        // The lambda edits the changes and the expected product together, so expected becomes the
        // original plus the one change under test.
        change(changes, expected);
        // copyWith is called on a const original, so it returns a new product and leaves the
        // original as it was.
        QCOMPARE(original.copyWith(changes), expected);
    }

    void copyWithCannotClearStore()
    {
        LocalProductChanges changes;
        // An empty optional in the changes means not given, so copyWith has no way to clear the
        // store id; it stays store-1.
        changes.storeConnectionId = std::nullopt;
        QCOMPARE(fullProduct().copyWith(changes).storeConnectionId, std::optional<QString>(QStringLiteral("store-1")));
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file rather than
// in a header.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
