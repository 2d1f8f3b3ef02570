#pragma once

#include "core/l10n.h"
#include "data/records.h"
#include "features/common/product_texts.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

enum class SkuExistAction { update, copy };

// The form's text fields, as the card reports edits.
enum class FormField { sku, location, title, description, price, msrp, stock, category, brand, size, color };

// Everything the workstation holds about the item being listed, without its widgets: the form's
// texts, the product's identity, the weight, the media and the SKU-exists state.
struct WorkstationForm : ProductTexts {
    WorkstationForm()
    {
        price = QStringLiteral("1.00");
        msrp = QStringLiteral("1.00");
    }

    QString productId;
    QString remoteId;
    std::optional<qint64> createdAt;
    std::optional<QString> loadedProductId;
    // The stores the item goes to, the product's own (primary) store first; none stores it locally.
    QStringList storeIds;
    double weight = 0;
    QString weightUnit = QStringLiteral("lb");
    QList<LocalMedia> media;

    std::optional<LocalProduct> skuConflict;
    std::optional<QString> skuConflictSku;
    SkuExistAction skuAction = SkuExistAction::copy;
    // The SKU the item copies, once it is stored as a copy under a suffix of it: the catalogue
    // moves it to the next free suffix should another station take that one first.
    std::optional<QString> copyOf;

    // The first chosen store, which the product names as its own.
    std::optional<QString> primaryStore() const;

    // A fresh form for a new item (a new product id).
    static WorkstationForm fresh();

    // The product the form describes, stamped with `nowMs`.
    LocalProduct buildProduct(qint64 nowMs) const;

    // Between items: the per-item fields go, price, MSRP, category, size, the unit and (unless
    // asked) the store stay, so a run of similar items needs no retyping.
    void clearForItem(bool keepStore = true);

    // A scale reading in pounds, in the form's unit; false when it changes nothing.
    bool applyScaleWeight(double pounds);

    // Fills the form from a stored product and its media.
    void load(const LocalProduct &product, const QList<LocalMedia> &productMedia);

    void clearSkuConflict();

    // A local product with the typed SKU: the form shows it, as a copy until told otherwise.
    void applyLocalConflict(const LocalProduct &product, const QString &typedSku, const QList<LocalMedia> &productMedia);
    // A marketplace product with the typed SKU: shown as a copy, prices with two decimals; the
    // form keeps its own product id, creation time and weight unit.
    void applyRemoteConflict(const LocalProduct &product, const QString &typedSku, const QList<LocalMedia> &remoteMedia);
    // The operator's choice in the SKU-exists box.
    void chooseSkuAction(SkuExistAction action);
    // Just before storing with "update": the form takes over the existing product's identity.
    void applyUpdateBeforePersist();
    // Just before storing with "copy": a new product under `newSku` (a suffix of `base`), with
    // copies of the media.
    void applyCopyBeforePersist(const QString &newSku, const QString &base);
    // Whether a store must first resolve the SKU-exists choice.
    bool hasConflictToResolve() const;
    // Why the form cannot be submitted (a catalogue key), or none.
    std::optional<QString> validationProblem() const;
    // The weight and location warning before a submit (a catalogue key), or none.
    std::optional<QString> publishWarning() const;
    // The confirmation text before a submit, by the SKU-exists choice.
    QString publishSummary(const L10n &l10n, const QString &currency) const;
    // After a publish: the returned entries (with their uploaded addresses) replace theirs, the
    // rest stay, in the form's order.
    void takePublishedMedia(const QList<LocalMedia> &returned);

    // A recognition result: name (or the first line of the judgement), description, category and
    // brand, written as received; absent or empty values keep what the operator had.
    void applyRecognition(const QJsonObject &result);

    // Whether the SKU-exists box shows: a conflict held for the SKU now typed.
    bool conflictShown() const;

private:
    void showProductTexts(const LocalProduct &product, const QString &priceText, const QString &msrpText);
};

// Milliseconds since the epoch from the local clock's microseconds, floor-divided.
qint64 workstationNowMs();
// A fresh id for an item or a medium of the form.
QString newWorkstationId();

} // namespace qm
