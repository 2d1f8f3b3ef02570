/*
 * Checks the L10n lookup: which of the English, Spanish and Chinese tables a language code
 * selects, how a missing key falls back, and how {name} placeholders in a text are replaced from
 * an ordered list of parameters. Two helpers turn a text into its set of placeholders and a table
 * into its set of keys, so the tables can be compared with one another and with
 * expectedCatalogueKeys(). Each data-driven slot pairs a *_data() table of rows with a body that
 * fetches one row and compares a single t() result.
 */
#include "core/l10n.h"

#include "catalogue_keys.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace qm;

namespace {

// Collects each distinct placeholder in a text, braces included, so "{n} of {n} in {page}" gives
// {"{n}", "{page}"}. Only names made of lower-case ASCII letters match, and a placeholder used
// twice counts once.
QSet<QString> placeholdersOf(const QString &text)
{
    // Static, so the pattern is built once and shared by every call.
    static const QRegularExpression braces(QStringLiteral("\\{[a-z]+\\}"));
    QSet<QString> found;
    for (auto it = braces.globalMatch(text); it.hasNext();) found.insert(it.next().captured());
    return found;
}

// The key set of one table, so tables can be compared without regard to order or to their texts.
QSet<QString> keysOf(L10n::Table table)
{
    const auto &t = L10n::table(table);
    return QSet<QString>(t.keyBegin(), t.keyEnd());
}

} // namespace

class TestL10n : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row names a code and the text nav.products should have in the table that code selects.
    // Only "en", "es" and "es-MX" reach English or Spanish. Every other code shown, the empty one
    // included, expects the Chinese text, which is read from the table itself rather than written
    // out.
    void languageCodeChoosesTable_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en" << "Products";
        QTest::newRow("es") << "es" << QString::fromUtf8("Productos");
        QTest::newRow("es-MX") << "es-MX" << QString::fromUtf8("Productos");
        QTest::newRow("cn") << "cn" << L10n::table(L10n::Table::Chinese).value("nav.products");
        QTest::newRow("zh") << "zh" << L10n::table(L10n::Table::Chinese).value("nav.products");
        QTest::newRow("fr") << "fr" << L10n::table(L10n::Table::Chinese).value("nav.products");
        QTest::newRow("empty") << "" << L10n::table(L10n::Table::Chinese).value("nav.products");
        // Codes are compared exactly.
        QTest::newRow("EN upper case") << "EN" << L10n::table(L10n::Table::Chinese).value("nav.products");
        // An underscore in place of the hyphen does not select Spanish either.
        QTest::newRow("es_MX underscore") << "es_MX" << L10n::table(L10n::Table::Chinese).value("nav.products");
    }
    void languageCodeChoosesTable()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        // A fresh L10n is built for each row, so the chosen table depends only on the
        // constructor's code.
        QCOMPARE(L10n(language).t(QStringLiteral("nav.products")), expected);
    }

    // The lookup order is the selected table, then English, then the key itself. The last check
    // shows that parameters are not applied to a returned key.
    void missingKeysFallBackToEnglishThenToTheKey()
    {
        // Spanish has no step texts.
        QCOMPARE(L10n(QStringLiteral("es-MX")).t(QStringLiteral("step.1")), L10n(QStringLiteral("en")).t("step.1"));
        // Guards the comparison above, since two empty results would also compare equal.
        QVERIFY(!L10n(QStringLiteral("es-MX")).t(QStringLiteral("step.1")).isEmpty());
        QCOMPARE(L10n(QStringLiteral("cn")).t(QStringLiteral("no.such_key")), QStringLiteral("no.such_key"));
        QCOMPARE(L10n(QStringLiteral("en")).t(QStringLiteral("no.such_key"), {{"n", "1"}}),
                 QStringLiteral("no.such_key"));
    }

    // The rows pin down how t() applies parameters. Each entry replaces its placeholder across the
    // current text in list order, so a value inserted early can still be filled by a later entry
    // ("{error}" → "{n} left" → "3 left") but not by an earlier one. Placeholders with no entry
    // stay as written, extra entries are ignored, and a value that looks like a placeholder is
    // inserted literally.
    void placeholdersAreFilledInOrder_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<L10nParams>("params");
        QTest::addColumn<QString>("expected");
        QTest::newRow("port and error")
            << "error.open_port" << L10nParams{{"port", "/dev/ttyUSB0"}, {"error", ": busy"}}
            << "Could not open serial port /dev/ttyUSB0: busy";
        // error.open_port reads "Could not open serial port {port}{error}", so the unfilled
        // {error} stays directly after COM3.
        QTest::newRow("error entry missing")
            << "error.open_port" << L10nParams{{"port", "COM3"}} << "Could not open serial port COM3{error}";
        QTest::newRow("value filled by a later entry")
            << "error.generic" << L10nParams{{"error", "{n} left"}, {"n", "3"}} << "3 left";
        QTest::newRow("value not filled by an earlier entry")
            << "error.generic" << L10nParams{{"n", "3"}, {"error", "{n} left"}} << "{n} left";
        QTest::newRow("unused entry") << "about.version" << L10nParams{{"version", "1.2.3"}, {"other", "x"}}
                                      << "Version 1.2.3";
        QTest::newRow("several placeholders")
            << "products.page_info" << L10nParams{{"page", "2"}, {"pages", "5"}, {"total", "93"}}
            << QString::fromUtf8("Page 2/5 · 93 total");
        QTest::newRow("no escaping") << "log.saved_local" << L10nParams{{"name", "{name}"}}
                                     << "Saved locally: {name}";
    }
    void placeholdersAreFilledInOrder()
    {
        QFETCH(QString, key);
        QFETCH(L10nParams, params);
        QFETCH(QString, expected);
        // Always English, so the expected strings are the English texts.
        QCOMPARE(L10n(QStringLiteral("en")).t(key, params), expected);
    }

    void everyLanguageHasTheExpectedKeys()
    {
        // Builds a set from the list. The size check that follows fails if the list holds a key
        // twice, because the set would silently merge the two.
        const QSet<QString> expected(expectedCatalogueKeys().cbegin(), expectedCatalogueKeys().cend());
        QCOMPARE(expected.size(), expectedCatalogueKeys().size());
        QCOMPARE(keysOf(L10n::Table::English), expected);
        QCOMPARE(keysOf(L10n::Table::Chinese), expected);
        QSet<QString> withoutSteps = expected;
        // Spanish is the one table expected to lack step.1 to step.7. Those keys reach English
        // through the fallback.
        for (int i = 1; i <= 7; ++i) withoutSteps.remove(QStringLiteral("step.%1").arg(i));
        QCOMPARE(keysOf(L10n::Table::Spanish), withoutSteps);
    }

    // For every Spanish and Chinese entry, the text must not be blank, must use exactly the
    // English entry's placeholders, and must have as many line breaks. Placeholders are compared
    // as sets, so order and repeats may differ. The key is the failure message, so a failing entry
    // is named.
    void translationsKeepPlaceholders()
    {
        const auto &english = L10n::table(L10n::Table::English);
        for (const auto table : {L10n::Table::Spanish, L10n::Table::Chinese}) {
            const auto &other = L10n::table(table);
            for (auto it = other.cbegin(); it != other.cend(); ++it) {
                QVERIFY2(!it.value().trimmed().isEmpty(), qPrintable(it.key()));
                QVERIFY2(placeholdersOf(it.value()) == placeholdersOf(english.value(it.key())), qPrintable(it.key()));
                QVERIFY2(it.value().count(QLatin1Char('\n')) == english.value(it.key()).count(QLatin1Char('\n')),
                         qPrintable(it.key()));
            }
        }
        // The app name is the same value in all three tables.
        for (const auto table : {L10n::Table::English, L10n::Table::Spanish, L10n::Table::Chinese}) {
            QCOMPARE(L10n::table(table).value(QStringLiteral("app.name")), QStringLiteral("Quillmar"));
        }
    }

    // Each row is a key and its exact English text, and the key also serves as the row name.
    // Multi-line and placeholder texts are listed in full, so any change to wording, line breaks
    // or placeholder order fails here.
    void englishTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        const std::pair<const char *, const char *> rows[] = {
            {"nav.workstation", "Workstation"},
            {"nav.products", "Products"},
            {"nav.barcode", "Barcodes"},
            {"nav.stores", "Stores"},
            {"nav.device", "Scale"},
            {"nav.camera", "Camera"},
            {"nav.settings", "Settings"},
            {"nav.about", "About"},
            {"barcode.title", "Print location barcodes"},
            {"store.title", "Store connections"},
            {"device.title", "Device connection"},
            {"camera.title", "Camera settings"},
            {"settings.title", "Settings"},
            {"about.title", "About"},
            {"ws.log", "Data log"},
            {"log.clear", "Clear"},
            {"log.export", "Export"},
            {"log.cleared", "Log cleared"},
            {"store.err_generic", "Something went wrong: {error}"},
            {"barcode.batch_count", "{n} barcodes generated"},
            {"camera.count", "{n} camera device(s) detected"},
            {"log.exported", "Log exported: {path}"},
            {"log.export_failed", "Export failed: {error}"},
            {"log.cameras_count", "Cameras: {n}"},
            {"log.photo_cam", "Photo cam: {name} {res}"},
            {"log.video_cam", "Video cam: {name} {res}"},
            {"log.rotate", "Rotated {deg}°"},
            {"log.scale_opened", "Scale opened {port} @ {baud} 8N1"},
            {"log.scale_read_fail", "Scale read failed: {error}"},
            {"log.copy_new_sku", "Copied as new product SKU={sku}"},
            {"log.product_missing", "Product not found: {id}"},
            {"log.product_loaded", "Loaded product: {name}"},
            {"log.weight_applied", "Weight applied {weight} {unit}"},
            {"log.saved_local", "Saved locally: {name}"},
            {"ws.err_ai_fail", "Recognition failed: {error}"},
            {"ws.err_tryon_fail", "Try-on failed: {error}"},
            {"products.weight_line", "Weight: {weight} {unit}"},
            {"products.export_selected_n", "Export ZIP ({n})"},
            {"products.selected_n", "{n} selected"},
            {"products.exported_n", "Exported {n} row(s)"},
            {"products.publish_selected_n", "Publish selected ({n})"},
            {"products.page_info", "Page {page}/{pages} · {total} total"},
            {"about.version", "Version {version}"},
            {"update.body", "Current {current} → Latest {latest}"},
            {"update.progress", "{pct}% downloaded"},
            {"error.http_failed", "Request failed (HTTP {status})"},
            {"error.open_port", "Could not open serial port {port}{error}"},
            {"error.generic", "{error}"},
            {"home.greeting", "Hello, {name}"},
            {"log.export_snack", "Exported\n{path}"},
            {"ws.confirm_create",
             "Submit this new product?\n\nName: {name}\nSKU: {sku}\nLocation: {location}\nSale price: {price} {currency}"},
            {"ws.confirm_update",
             "Save changes to this product?\n\nName: {name}\nSKU: {sku}\nLocation: {location}\nSale price: {price} "
             "{currency}"},
            {"ws.confirm_copy",
             "Submit as a new product? (A new SKU will be generated.)\n\nName: {name}\nSKU: {sku}\nLocation: "
             "{location}\nSale price: {price} {currency}"},
            {"products.delete_body",
             "Delete \"{name}\" (SKU: {sku}) from the catalogue? Its photo and video files stay on disk."},
            {"products.publish_body", "Queue {n} selected product(s) for the stores below; each store gets its own "
                                      "listing and job."},
        };
        // fromUtf8 is used because some texts hold non-ASCII characters such as °, · and →.
        for (const auto &[key, text] : rows) QTest::newRow(key) << QString::fromUtf8(key) << QString::fromUtf8(text);
    }
    void englishTexts()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QCOMPARE(L10n(QStringLiteral("en")).t(key), text);
    }
};

QTEST_GUILESS_MAIN(TestL10n)
#include "tst_l10n.moc"
