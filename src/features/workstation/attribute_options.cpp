/*
 * Keeps the choice lists for category, brand, size and colour fields: each starts from a built-in
 * list and grows, without repeats and in order of first appearance, from the marketplace catalogue
 * and from brands the operator types. addOptions is where every list grows, and it emits changed
 * only when a new entry arrived. Brands outside the built-in list are stored in local preferences
 * as a sorted JSON array and read back by loadCustomBrands. The free coroutines fetch a store's
 * catalogue or create a brand on it, only for korvane stores, and absorb failures so the options
 * already there stay usable.
 */
#include "features/workstation/attribute_options.h"

#include "connectors/korvane_connector.h"
#include "core/api_error.h"
#include "core/local_prefs.h"
#include "data/catalogue.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <exception>

namespace qm {

namespace {

// A whole number read from a value's text form.
std::optional<qint64> wholeNumberOf(const QString &text)
{
    // Text toLongLong cannot parse, such as empty text or "12.5", gives nullopt; "42" gives 42.
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return number;
}

} // namespace

OrderedTextSet::OrderedTextSet(const QStringList &initial)
{
    // Adding one by one drops repeats inside the initial list too, keeping the first.
    for (const QString &text : initial) add(text);
}

// Returns whether the text was new. Matching is exact, so "Apple" and "apple" are both kept; _seen
// answers the lookup while _items keeps the order.
bool OrderedTextSet::add(const QString &text)
{
    if (_seen.contains(text)) return false;
    _seen.insert(text);
    _items.append(text);
    return true;
}

// A function-local static, built on the first call and shared afterwards. Entries are full paths
// joined by " > ", the same form categoryPaths produces, so a catalogue category already listed
// here is not added a second time.
const QStringList &AttributeOptions::builtInCategories()
{
    static const QStringList list = {
        QStringLiteral("Babies & Moms"),
        QStringLiteral("Books & Office"),
        QStringLiteral("Cars & Motocycles"),
        QStringLiteral("Clothing & Apparel"),
        QStringLiteral("Clothing & Apparel > Accessories"),
        QStringLiteral("Clothing & Apparel > Bags"),
        QStringLiteral("Clothing & Apparel > Kid’s Fashion"),
        QStringLiteral("Clothing & Apparel > Mens"),
        QStringLiteral("Clothing & Apparel > Shoes"),
        QStringLiteral("Clothing & Apparel > Sunglasses"),
        QStringLiteral("Clothing & Apparel > Womens"),
        QStringLiteral("Computers & Technologies"),
        QStringLiteral("Computers & Technologies > Desktop PC"),
        QStringLiteral("Computers & Technologies > Laptop"),
        QStringLiteral("Computers & Technologies > Smartphones"),
        QStringLiteral("Consumer Electrics"),
        QStringLiteral("Consumer Electrics > Audios & Theaters"),
        QStringLiteral("Consumer Electrics > Audios & Theaters > Headphone"),
        QStringLiteral("Consumer Electrics > Audios & Theaters > Home Theater System"),
        QStringLiteral("Consumer Electrics > Audios & Theaters > Music Instruments"),
        QStringLiteral("Consumer Electrics > Audios & Theaters > Receiver & Amplifiers"),
        QStringLiteral("Consumer Electrics > Audios & Theaters > Speakers"),
        QStringLiteral("Consumer Electrics > Audios & Theaters > Stereo Systems Components"),
        QStringLiteral("Consumer Electrics > Audios & Theaters > Wireless & Streaming Audio"),
        QStringLiteral("Consumer Electrics > Car Electronics"),
        QStringLiteral("Consumer Electrics > Car Electronics > Car Security"),
        QStringLiteral("Consumer Electrics > Car Electronics > Radar Detector"),
        QStringLiteral("Consumer Electrics > Car Electronics > Vehicle GPS"),
        QStringLiteral("Consumer Electrics > Office Electronics"),
        QStringLiteral("Consumer Electrics > Office Electronics > Calculators"),
        QStringLiteral("Consumer Electrics > Office Electronics > Label Makers"),
        QStringLiteral("Consumer Electrics > Office Electronics > Printers"),
        QStringLiteral("Consumer Electrics > Office Electronics > Projectors"),
        QStringLiteral("Consumer Electrics > Office Electronics > Scanners"),
        QStringLiteral("Consumer Electrics > Office Electronics > Shredders"),
        QStringLiteral("Consumer Electrics > Office Electronics > Store & Business"),
        QStringLiteral("Consumer Electrics > Refrigerators"),
        QStringLiteral("Consumer Electrics > Refrigerators > Cool Fridge"),
        QStringLiteral("Consumer Electrics > Refrigerators > Freeze Fridge"),
        QStringLiteral("Consumer Electrics > Refrigerators > Side by Side Fridge"),
        QStringLiteral("Consumer Electrics > TV Televisions"),
        QStringLiteral("Consumer Electrics > TV Televisions > LED TVs"),
        QStringLiteral("Consumer Electrics > TV Televisions > OLED TVs"),
        QStringLiteral("Consumer Electrics > Type Erect"),
        QStringLiteral("Consumer Electrics > Type Hanging Cell"),
        QStringLiteral("Consumer Electrics > Type Hanging Wall"),
        QStringLiteral("Consumer Electrics > Washing Machines"),
        QStringLiteral("Consumer Electrics > Washing Machines > Type Drying Clothes"),
        QStringLiteral("Consumer Electrics > Washing Machines > Type Horizontal"),
        QStringLiteral("Consumer Electrics > Washing Machines > Type Vertical"),
        QStringLiteral("Garden & Kitchen"),
        QStringLiteral("Garden & Kitchen > Cookware"),
        QStringLiteral("Garden & Kitchen > Decoration"),
        QStringLiteral("Garden & Kitchen > Furniture"),
        QStringLiteral("Garden & Kitchen > Garden Tools"),
        QStringLiteral("Garden & Kitchen > Home Improvement"),
        QStringLiteral("Garden & Kitchen > Powers And Hand Tools"),
        QStringLiteral("Garden & Kitchen > Utensil & Gadget"),
        QStringLiteral("Health & Beauty"),
        QStringLiteral("Health & Beauty > Equipments"),
        QStringLiteral("Health & Beauty > Hair Care"),
        QStringLiteral("Health & Beauty > Makeup"),
        QStringLiteral("Health & Beauty > Perfumer"),
        QStringLiteral("Health & Beauty > Skin Care"),
        QStringLiteral("Jewelry & Watches"),
        QStringLiteral("Jewelry & Watches > Gemstone Jewelry"),
        QStringLiteral("Jewelry & Watches > Men's Watches"),
        QStringLiteral("Jewelry & Watches > Women's Watches"),
        QStringLiteral("Others"),
        QStringLiteral("Phones & Accessories"),
        QStringLiteral("Phones & Accessories > Iphone 8"),
        QStringLiteral("Phones & Accessories > Iphone X"),
        QStringLiteral("Phones & Accessories > Sam Sung Note 8"),
        QStringLiteral("Phones & Accessories > Sam Sung S8"),
        QStringLiteral("Sport & Outdoor"),
    };
    return list;
}

// persistCustomBrands compares against this list, so a name present here is never written to the
// preference, and one removed from here becomes a custom brand the next time brands are saved.
const QStringList &AttributeOptions::builtInBrands()
{
    static const QStringList list = {
        QStringLiteral("Adidas"),
        QStringLiteral("Amcrest"),
        QStringLiteral("Apple"),
        QStringLiteral("Asus"),
        QStringLiteral("Baxter"),
        QStringLiteral("Casio"),
        QStringLiteral("Electrolux"),
        QStringLiteral("Galaxy"),
        QStringLiteral("lucky brand"),
        QStringLiteral("Samsung"),
        QStringLiteral("Sony"),
        QStringLiteral("Syma"),
        QStringLiteral("velmora"),
        QStringLiteral("XBox"),
    };
    return list;
}

// Kept in display order rather than sorted; the choice lists show sizes in this order.
const QStringList &AttributeOptions::builtInSizes()
{
    static const QStringList list = {
        QStringLiteral("NB"),
        QStringLiteral("0-3M"),
        QStringLiteral("3-6M"),
        QStringLiteral("6-9M"),
        QStringLiteral("9-12M"),
        QStringLiteral("12-18M"),
        QStringLiteral("18-24M"),
        QStringLiteral("2T"),
        QStringLiteral("3T"),
        QStringLiteral("4T"),
        QStringLiteral("5T"),
        QStringLiteral("6T"),
        QStringLiteral("Youth 4"),
        QStringLiteral("Youth 5"),
        QStringLiteral("Youth 6"),
        QStringLiteral("Youth 7"),
        QStringLiteral("Youth 8"),
        QStringLiteral("Youth 10"),
        QStringLiteral("Youth 12"),
        QStringLiteral("Youth 14"),
        QStringLiteral("Youth 16"),
        QStringLiteral("Youth 18"),
        QStringLiteral("Youth 20"),
        QStringLiteral("Youth XS"),
        QStringLiteral("Youth S"),
        QStringLiteral("Youth M"),
        QStringLiteral("Youth L"),
        QStringLiteral("Youth XL"),
        QStringLiteral("XXS"),
        QStringLiteral("XS"),
        QStringLiteral("S"),
        QStringLiteral("M"),
        QStringLiteral("L"),
        QStringLiteral("XL"),
        QStringLiteral("XXL"),
        QStringLiteral("3XL"),
        QStringLiteral("W-0"),
        QStringLiteral("W-2"),
        QStringLiteral("W-4"),
        QStringLiteral("W-6"),
        QStringLiteral("W-8"),
        QStringLiteral("W-10"),
        QStringLiteral("W-12"),
        QStringLiteral("W-14"),
        QStringLiteral("W-16"),
        QStringLiteral("W-18"),
        QStringLiteral("W-24"),
        QStringLiteral("W-25"),
        QStringLiteral("W-26"),
        QStringLiteral("W-27"),
        QStringLiteral("W-28"),
        QStringLiteral("W-29"),
        QStringLiteral("W-30"),
        QStringLiteral("W-31"),
        QStringLiteral("W-32"),
        QStringLiteral("30x30"),
        QStringLiteral("30x32"),
        QStringLiteral("32x30"),
        QStringLiteral("32x32"),
        QStringLiteral("34x30"),
        QStringLiteral("34x32"),
        QStringLiteral("34x34"),
        QStringLiteral("36x30"),
        QStringLiteral("36x32"),
        QStringLiteral("36x34"),
        QStringLiteral("38x32"),
        QStringLiteral("40x32"),
        QStringLiteral("32A"),
        QStringLiteral("32B"),
        QStringLiteral("32C"),
        QStringLiteral("32D"),
        QStringLiteral("34A"),
        QStringLiteral("34B"),
        QStringLiteral("34C"),
        QStringLiteral("34D"),
        QStringLiteral("34DD"),
        QStringLiteral("36B"),
        QStringLiteral("36C"),
        QStringLiteral("36D"),
        QStringLiteral("36DD"),
        QStringLiteral("38C"),
        QStringLiteral("38D"),
        QStringLiteral("38DD"),
        QStringLiteral("40D"),
        QStringLiteral("40DD"),
        QStringLiteral("Kids Shoe 1"),
        QStringLiteral("Kids Shoe 2"),
        QStringLiteral("Kids Shoe 3"),
        QStringLiteral("Women's Shoe 5"),
        QStringLiteral("Women's Shoe 6"),
        QStringLiteral("Women's Shoe 7"),
        QStringLiteral("Women's Shoe 8"),
        QStringLiteral("Women's Shoe 9"),
        QStringLiteral("Women's Shoe 10"),
        QStringLiteral("Men's Shoe 7"),
        QStringLiteral("Men's Shoe 8"),
        QStringLiteral("Men's Shoe 9"),
        QStringLiteral("Men's Shoe 10"),
        QStringLiteral("Men's Shoe 11"),
        QStringLiteral("Men's Shoe 12"),
        QStringLiteral("Other"),
    };
    return list;
}

const QStringList &AttributeOptions::builtInColours()
{
    // Stored as listed, not alphabetically; later catalogue colours go after these.
    static const QStringList list = {
        QStringLiteral("Black"),
        QStringLiteral("Blue"),
        QStringLiteral("Bold Blue"),
        QStringLiteral("Gray"),
        QStringLiteral("Light Pink"),
        QStringLiteral("Purple"),
        QStringLiteral("Red"),
        QStringLiteral("White"),
        QStringLiteral("Charcoal Gray"),
        QStringLiteral("Dusty Mauve"),
        QStringLiteral("Jet Black"),
        QStringLiteral("Warm Ivory"),
    };
    return list;
}

// Each list starts as its own copy of the built-in list, so additions never touch the shared
// statics.
AttributeOptions::AttributeOptions(QObject *parent)
    : QObject(parent), _categories(builtInCategories()), _brands(builtInBrands()), _sizes(builtInSizes()),
      _colours(builtInColours())
{
}

// The leading empty entry lets a field be cleared; a current value missing from the options is
// appended so it still shows. Options {S, M} with current "XL" give {"", S, M, XL}; with current
// "M" they give {"", S, M}. The reserve counts those two extras.
QStringList AttributeOptions::choicesFor(const QStringList &options, const QString &currentText)
{
    QStringList choices;
    choices.reserve(options.size() + 2);
    choices.append(QString());
    choices.append(options);
    if (!currentText.isEmpty() && !choices.contains(currentText)) choices.append(currentText);
    return choices;
}

void AttributeOptions::addOptions(const QStringList &categories, const QStringList &brands, const QStringList &sizes,
                                  const QStringList &colours)
{
    bool grew = false;
    // add is called before "|| grew" so every text is added even after grew turns true; with the
    // operands swapped, short-circuiting would skip the remaining adds.
    for (const QString &text : categories) grew = _categories.add(text) || grew;
    for (const QString &text : brands) grew = _brands.add(text) || grew;
    for (const QString &text : sizes) grew = _sizes.add(text) || grew;
    for (const QString &text : colours) grew = _colours.add(text) || grew;
    // At most one changed signal per call, however many lists grew.
    if (grew) Q_EMIT changed();
}

void AttributeOptions::addBrand(const QString &name)
{
    addOptions({}, {name}, {}, {});
}

// A missing or empty preference, text that is not valid JSON, or JSON that is not an array leaves
// the brands as they are; empty entries are skipped and repeats are dropped by addOptions.
void AttributeOptions::loadCustomBrands(LocalPrefs &prefs)
{
    try {
        const std::optional<QString> stored = prefs.read(QString::fromLatin1(kCustomBrandsKey));
        if (!stored || stored->isEmpty()) return;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray()) return;
        QStringList names;
        for (const QJsonValue &element : document.array()) {
            const QString text = jsonText(element);
            if (!text.isEmpty()) names.append(text);
        }
        addOptions({}, names, {}, {});
    } catch (const std::exception &) {
        // An unreadable preference leaves the built-in brands.
    }
}

// Writes only the brands absent from the built-in list, sorted so the stored text does not depend
// on the order brands arrived; e.g. "acme" and "Zeta" are stored as ["Zeta","acme"], upper case
// first.
void AttributeOptions::persistCustomBrands(LocalPrefs &prefs) const
{
    QStringList custom;
    const QStringList &builtIn = builtInBrands();
    for (const QString &brand : _brands.items()) {
        if (!builtIn.contains(brand)) custom.append(brand);
    }
    // QString's operator< compares UTF-16 code units.
    std::sort(custom.begin(), custom.end());
    const QByteArray json = QJsonDocument(QJsonArray::fromStringList(custom)).toJson(QJsonDocument::Compact);
    try {
        prefs.write(QString::fromLatin1(kCustomBrandsKey), QString::fromUtf8(json));
    } catch (const std::exception &) {
        // The brand stays a choice of this session.
    }
}

// Trims the typed text; blank input returns an empty string without touching the list or the
// preference. A brand already known is not added again, but the brand list is still written back.
QString AttributeOptions::confirmNewBrand(const QString &inputText, LocalPrefs &prefs)
{
    const QString name = inputText.trimmed();
    if (name.isEmpty()) return name;
    addBrand(name);
    persistCustomBrands(prefs);
    return name;
}

// Gives one " > " path per category by walking parent ids up to a root. Ids are indexed first, so
// a child listed before its parent still resolves. {id 5, "TV", parent 3} with {id 3,
// "Electronics", parent 0} gives "Electronics > TV" and "Electronics".
QStringList AttributeOptions::categoryPaths(const QList<QJsonObject> &categories)
{
    QHash<qint64, QJsonObject> byId;
    for (const QJsonObject &category : categories) {
        // A category whose id is not a whole number is not indexed and cannot be a parent, but it
        // still gets its own path; of two categories with the same id, the later one is indexed.
        if (const auto id = wholeNumberOf(jsonText(category.value(QLatin1String("id"))))) byId.insert(*id, category);
    }

    QStringList paths;
    for (const QJsonObject &category : categories) {
        QStringList names;
        QJsonObject current = category;
        // Bounded so that a parent cycle or a very deep tree still ends.
        for (int level = 0; level < 12; ++level) {
            // Prepending while walking upwards puts the root first in the path.
            names.prepend(KorvaneConnector::decodeHtml(jsonText(current.value(QLatin1String("name")))));
            const QJsonValue parentValue = current.value(QLatin1String("parent"));
            // A missing parent counts as 0, the root, and so does a parent that does not parse as
            // a whole number.
            const QString parentText = parentValue.isUndefined() ? QStringLiteral("0") : jsonText(parentValue);
            const qint64 parent = wholeNumberOf(parentText).value_or(0);
            if (parent == 0) break;
            const auto found = byId.constFind(parent);
            // A parent id absent from the list ends the walk, so the path starts at the highest
            // category that was found.
            if (found == byId.constEnd()) break;
            current = *found;
        }
        // Nameless levels add no empty segment; a chain with no names at all yields no path.
        names.removeAll(QString());
        const QString path = names.join(QStringLiteral(" > "));
        if (!path.isEmpty()) paths.append(path);
    }
    return paths;
}

QStringList AttributeOptions::brandNames(const QList<QJsonObject> &brands)
{
    QStringList names;
    for (const QJsonObject &brand : brands) {
        // Names go through the same decodeHtml as category names, and nameless brands are skipped.
        const QString name = KorvaneConnector::decodeHtml(jsonText(brand.value(QLatin1String("name"))));
        if (!name.isEmpty()) names.append(name);
    }
    return names;
}

void AttributeOptions::applyMarketplaceCatalogue(const QList<QJsonObject> &categories,
                                                 const QList<QJsonObject> &brands, const QStringList &sizes,
                                                 const QStringList &colours)
{
    // Category objects and brand objects become text first; sizes and colours already arrive as
    // names.
    addOptions(categoryPaths(categories), brandNames(brands), sizes, colours);
}

// Fetches the four lists one after another and applies them together, so a failure in any fetch
// adds nothing at all. options is checked after the awaits because the object may be gone by then.
// Returns true only when the lists were applied.
QCoro::Task<bool> refreshMarketplaceCatalogue(QPointer<AttributeOptions> options,
                                              std::shared_ptr<KorvaneConnector> connector)
{
    if (!connector) co_return false;
    try {
        const QList<QJsonObject> categories = co_await connector->fetchCategories();
        const QList<QJsonObject> brands = co_await connector->fetchBrands();
        const QStringList sizes = co_await connector->fetchSizeNames();
        const QStringList colours = co_await connector->fetchColorNames();
        if (!options) co_return false;
        options->applyMarketplaceCatalogue(categories, brands, sizes, colours);
        co_return true;
    } catch (...) {
        // Nothing is shown: the options already there stay usable.
    }
    co_return false;
}

QCoro::Task<bool> refreshMarketplaceCatalogueFor(QPointer<AttributeOptions> options, std::optional<QString> storeId,
                                                 QList<StoreConnection> connections)
{
    // No store id, an id not in the list, or a store of another platform returns false without any
    // request.
    if (!storeId || storeId->isEmpty()) co_return false;
    const auto chosen = std::find_if(connections.cbegin(), connections.cend(),
                                     [&storeId](const StoreConnection &c) { return c.id == *storeId; });
    if (chosen == connections.cend() || chosen->platform != StorePlatform::korvane) co_return false;
    // Copied out of the list before the awaits; connections is a parameter taken by value, so the
    // coroutine frame owns it throughout.
    const StoreConnection connection = *chosen;

    std::shared_ptr<KorvaneConnector> connector;
    try {
        // Credentials are prepared before the connector is built from the same connection; a
        // failure in either step returns false.
        co_await prepareStoreCredentials(connection.credentialsJson);
        connector = KorvaneConnector::fromStore(connection);
    } catch (...) {
        co_return false;
    }
    const bool refreshed = co_await refreshMarketplaceCatalogue(std::move(options), std::move(connector));
    co_return refreshed;
}

// Creates the typed brand on the chosen store and reports the outcome through log when one is
// given, with the flag true for failure. A blank name, no store id or no database does nothing; a
// missing store or one of another platform returns silently. The store is read from the database
// here, not taken from a list, and its credentials are prepared before the connector is built.
QCoro::Task<> addBrandOnStore(std::shared_ptr<Catalogue> database, std::optional<QString> storeId, QString name,
                              L10n l10n, StoreConnector::LogFunction log)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) co_return;
    if (!storeId || storeId->isEmpty() || !database) co_return;

    std::optional<QJsonObject> created;
    try {
        const std::optional<StoreConnection> store = co_await database->getStore(*storeId);
        if (!store || store->platform != StorePlatform::korvane) co_return;
        co_await prepareStoreCredentials(store->credentialsJson);
        const std::shared_ptr<KorvaneConnector> connector = KorvaneConnector::fromStore(*store);
        created = co_await connector->createBrand(trimmed);
    } catch (...) {
        // The failure message carries the connector's text for the exception after a colon.
        const QString reason = KorvaneConnector::errorText(std::current_exception());
        if (log) log(l10n.t(QStringLiteral("ws.brand_remote_fail")) + QStringLiteral(": ") + reason, true);
        co_return;
    }
    if (!log) co_return;
    // An empty answer from createBrand is reported as a failure, without a reason.
    if (created) {
        log(l10n.t(QStringLiteral("ws.brand_remote_ok")), false);
    } else {
        log(l10n.t(QStringLiteral("ws.brand_remote_fail")), true);
    }
}

} // namespace qm
