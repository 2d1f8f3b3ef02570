#pragma once

#include "connectors/store_connector.h"
#include "core/l10n.h"
#include "data/records.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace qm {

class Catalogue;
class KorvaneConnector;
class LocalPrefs;

// Texts in insertion order, each once; entries are only added.
class OrderedTextSet {
public:
    OrderedTextSet() = default;
    explicit OrderedTextSet(const QStringList &initial);

    // True when the text was new.
    bool add(const QString &text);
    const QStringList &items() const { return _items; }
    bool contains(const QString &text) const { return _seen.contains(text); }

private:
    QStringList _items;
    QSet<QString> _seen;
};

// The option lists of the product form's four attribute drop-downs: the built-in lists, the
// operator's custom brands and whatever the chosen marketplace offers. Lives as long as the
// form card; the sets only grow.
class AttributeOptions : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kCustomBrandsKey = "quillmar.custom_brands";

    static const QStringList &builtInCategories();
    static const QStringList &builtInBrands();
    static const QStringList &builtInSizes();
    static const QStringList &builtInColours();

    explicit AttributeOptions(QObject *parent = nullptr);

    const QStringList &categories() const { return _categories.items(); }
    const QStringList &brands() const { return _brands.items(); }
    const QStringList &sizes() const { return _sizes.items(); }
    const QStringList &colours() const { return _colours.items(); }

    // Drop-down choices: "", the options in order, then a current text the options lack.
    static QStringList choicesFor(const QStringList &options, const QString &currentText);

    // Adds everything at once; one `changed` when anything was new.
    void addOptions(const QStringList &categories, const QStringList &brands, const QStringList &sizes,
                    const QStringList &colours);
    void addBrand(const QString &name);

    // Adds the brands stored in the preference; a value that is no JSON array is ignored.
    void loadCustomBrands(LocalPrefs &prefs);
    // The non-built-in brands, sorted by character code, as a JSON array.
    void persistCustomBrands(LocalPrefs &prefs) const;
    // The new-brand confirm: the trimmed name, added and stored; empty (and nothing done) for blanks.
    QString confirmNewBrand(const QString &inputText, LocalPrefs &prefs);

    // Category paths (" > " joined, entity-decoded names, at most 12 levels) of marketplace records.
    static QStringList categoryPaths(const QList<QJsonObject> &categories);
    // Entity-decoded, non-empty brand names.
    static QStringList brandNames(const QList<QJsonObject> &brands);
    // The four marketplace answers merged in one change.
    void applyMarketplaceCatalogue(const QList<QJsonObject> &categories, const QList<QJsonObject> &brands,
                                   const QStringList &sizes, const QStringList &colours);

Q_SIGNALS:
    void changed();

private:
    OrderedTextSet _categories;
    OrderedTextSet _brands;
    OrderedTextSet _sizes;
    OrderedTextSet _colours;
};

// Fetches categories, brands, sizes and colours in turn and adds them when all arrived and the
// options still exist. Any failure ends it with nothing added; true when the options were given
// the catalogue.
QCoro::Task<bool> refreshMarketplaceCatalogue(QPointer<AttributeOptions> options,
                                              std::shared_ptr<KorvaneConnector> connector);

// The refresh for the chosen store: nothing unless `storeId` names a marketplace connection of
// `connections`. Never fails.
QCoro::Task<bool> refreshMarketplaceCatalogueFor(QPointer<AttributeOptions> options, std::optional<QString> storeId,
                                                 QList<StoreConnection> connections);

// The workstation's remote half of a new brand: created on the chosen store when that is a
// marketplace connection, with the outcome written to the log. Never fails.
QCoro::Task<> addBrandOnStore(std::shared_ptr<Catalogue> database, std::optional<QString> storeId, QString name,
                              L10n l10n, StoreConnector::LogFunction log);

} // namespace qm
