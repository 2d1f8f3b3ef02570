/*
 * Holds the state of the workstation's item form, without its widgets, through the listing of one
 * item: a fresh start or a loaded product, recognition fill, scale weight, SKU-conflict handling,
 * validation and the product built for storage. A conflict is recorded by applyLocalConflict or
 * applyRemoteConflict, and chooseSkuAction then switches the shown identity between copy and
 * update. Just before buildProduct, the caller runs applyUpdateBeforePersist or
 * applyCopyBeforePersist to settle that identity. The shared conflict fields are reset by
 * clearSkuConflict, which load, clearForItem and the copy step all run.
 */
#include "features/workstation/workstation_form.h"

#include "core/api_error.h"
#include "features/workstation/sku_conflict.h"
#include "services/scale_service.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qm {

QString newWorkstationId()
{
    // Ids are UUID text without the surrounding braces, and are used for both products and media
    // entries.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void WorkstationForm::applyRecognition(const QJsonObject &result)
{
    // Yields a key's text, or none when the key is missing or JSON null; an empty string still
    // counts as present.
    const auto held = [&result](const char *key) -> std::optional<QString> {
        const QJsonValue value = result.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) return std::nullopt;
        return jsonText(value);
    };
    // A present title wins even when it is empty; the judgement fills in only when there is no
    // title at all.
    if (const auto name = held("title")) {
        title = *name;
    } else if (const auto judgement = held("judgement"); judgement && !judgement->isEmpty()) {
        // Field 0 of a split on CR or LF is the text before the first line break, so "Blue
        // mug\nCeramic" gives "Blue mug", and a text without a break is taken whole.
        title = judgement->section(QRegularExpression(QStringLiteral("[\\r\\n]")), 0, 0);
    }
    // The first of these keys that is present supplies the description, even if it is empty; later
    // keys are then not read.
    for (const char *key : {"description", "desc", "short_description"}) {
        if (const auto text = held(key)) {
            description = *text;
            break;
        }
    }
    // Unlike title and description, category and brand are only overwritten by non-empty values.
    if (const auto path = held("category"); path && !path->isEmpty()) category = *path;
    if (const auto name = held("brand"); name && !name->isEmpty()) brand = *name;
}

qint64 workstationNowMs()
{
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Integer division truncates toward zero, so negative counts are shifted by 999 first to round
    // down: -1 µs gives -1 ms, 1500 µs gives 1 ms.
    return micros >= 0 ? micros / 1000 : (micros - 999) / 1000;
}

WorkstationForm WorkstationForm::fresh()
{
    WorkstationForm form;
    // Every other field keeps the constructor defaults, such as price and MSRP "1.00" and unit
    // "lb".
    form.productId = newWorkstationId();
    return form;
}

std::optional<QString> WorkstationForm::primaryStore() const
{
    // An empty first entry counts as no store, so the built product then has no store connection.
    if (storeIds.isEmpty() || storeIds.first().isEmpty()) return std::nullopt;
    return storeIds.first();
}

LocalProduct WorkstationForm::buildProduct(qint64 nowMs) const
{
    LocalProduct product;
    product.id = productId;
    product.storeConnectionId = primaryStore();
    writeTo(product);
    product.weight = weight;
    product.weightUnit = weightUnit;
    // Each build marks the product ready and wipes any earlier error; createdAt keeps the held
    // creation time and falls back to nowMs only when none is held.
    product.status = ProductStatus::ready;
    product.remoteId = remoteId;
    product.lastError = QString();
    product.createdAt = createdAt.value_or(nowMs);
    product.updatedAt = nowMs;
    return product;
}

void WorkstationForm::clearForItem(bool keepStore)
{
    sku.clear();
    copyOf.reset();
    location.clear();
    title.clear();
    description.clear();
    brand.clear();
    color.clear();
    // Stock returns to one and a new product id is drawn, so the next save creates a separate
    // product rather than overwriting the last one.
    stock = QStringLiteral("1");
    productId = newWorkstationId();
    remoteId.clear();
    createdAt.reset();
    loadedProductId.reset();
    weight = 0;
    media.clear();
    // Also resets the SKU action to copy.
    clearSkuConflict();
    if (!keepStore) storeIds.clear();
}

bool WorkstationForm::applyScaleWeight(double pounds)
{
    const double value = ScaleService::weightIn(pounds, weightUnit);
    // Readings within 1e-9 of the held weight count as unchanged, so a repeated frame reports
    // false.
    if (std::abs(value - weight) < 1e-9) return false;
    weight = value;
    return true;
}

void WorkstationForm::showProductTexts(const LocalProduct &product, const QString &priceText, const QString &msrpText)
{
    location = product.locationCode;
    title = product.title;
    description = product.description;
    price = priceText;
    msrp = msrpText;
    category = product.category;
    brand = product.brand;
    size = product.size;
    color = product.color;
}

void WorkstationForm::load(const LocalProduct &product, const QList<LocalMedia> &productMedia)
{
    // Loading makes the form edit the stored product in place: its id becomes both productId and
    // loadedProductId, and any copy origin is dropped.
    copyOf.reset();
    loadedProductId = product.id;
    productId = product.id;
    remoteId = product.remoteId;
    createdAt = product.createdAt;
    storeIds.clear();
    // Only the product's own store is kept; an absent or empty one leaves the list empty.
    if (product.storeConnectionId && !product.storeConnectionId->isEmpty()) storeIds << *product.storeConnectionId;
    sku = product.sku;
    showProductTexts(product, SkuConflict::decimalText(product.price), SkuConflict::decimalText(product.msrp));
    stock = QString::number(product.stock);
    weight = product.weight;
    weightUnit = product.weightUnit;
    media = productMedia;
    // Runs last, so a conflict held for the previous item is gone; applyLocalConflict sets its
    // conflict only after this call for that reason.
    clearSkuConflict();
}

void WorkstationForm::clearSkuConflict()
{
    skuConflict.reset();
    skuConflictSku.reset();
    skuAction = SkuExistAction::copy;
}

void WorkstationForm::applyLocalConflict(const LocalProduct &product, const QString &typedSku,
                                         const QList<LocalMedia> &productMedia)
{
    // Saved before load, which clears storeIds; the operator's choice comes back only when the
    // product has no store of its own.
    const QStringList chosenStores = storeIds;
    load(product, productMedia);
    if (storeIds.isEmpty()) storeIds = chosenStores;
    if (sku.isEmpty()) sku = typedSku;
    // A copy is a new item: one in stock until the operator says "update".
    stock = QStringLiteral("1");
    // Set after load, since load's clearSkuConflict would otherwise erase it; that same call
    // already put the action back to copy.
    skuConflict = product;
    skuConflictSku = typedSku;
}

void WorkstationForm::applyRemoteConflict(const LocalProduct &product, const QString &typedSku,
                                          const QList<LocalMedia> &remoteMedia)
{
    // Unlike the local case the form is not loaded, so productId, createdAt, loadedProductId and
    // storeIds stay as they were.
    skuConflict = product;
    skuConflictSku = typedSku;
    skuAction = SkuExistAction::copy;
    remoteId = product.remoteId;
    sku = product.sku;
    showProductTexts(product, QString::number(product.price, 'f', 2), QString::number(product.msrp, 'f', 2));
    stock = QStringLiteral("1");
    weight = product.weight;
    media.clear();
    // Each remote medium is taken by value and re-pointed at the form's own product id; its id,
    // type and addresses are kept.
    for (LocalMedia item : remoteMedia) {
        item.productId = productId;
        media << item;
    }
}

void WorkstationForm::chooseSkuAction(SkuExistAction action)
{
    skuAction = action;
    // Copy only resets stock to one; the identity fields are left as they are.
    if (action == SkuExistAction::copy) {
        stock = QStringLiteral("1");
        return;
    }
    // Update takes the existing product's stock, id, remote id and creation time, so saving writes
    // over that product; without a held conflict only the action changes.
    if (!skuConflict) return;
    stock = QString::number(skuConflict->stock);
    productId = skuConflict->id;
    remoteId = skuConflict->remoteId;
    createdAt = skuConflict->createdAt;
}

bool WorkstationForm::hasConflictToResolve() const
{
    // Needs both the conflicting product and a non-empty typed SKU.
    return skuConflict.has_value() && skuConflictSku && !skuConflictSku->isEmpty();
}

void WorkstationForm::applyUpdateBeforePersist()
{
    if (!hasConflictToResolve()) return;
    productId = skuConflict->id;
    remoteId = skuConflict->remoteId;
    createdAt = skuConflict->createdAt;
    // The SKU goes back to the one the operator typed, replacing what the form showed from the
    // conflicting product.
    sku = *skuConflictSku;
}

void WorkstationForm::applyCopyBeforePersist(const QString &newSku, const QString &base)
{
    // Everything that tied the form to an existing product is cleared below, so buildProduct
    // creates a new one; copyOf records the base SKU.
    sku = newSku;
    copyOf = base;
    productId = newWorkstationId();
    remoteId.clear();
    createdAt.reset();
    loadedProductId.reset();
    QList<LocalMedia> copies;
    for (const LocalMedia &item : std::as_const(media)) {
        // Each medium gets a fresh id and the new product id, and the last value passed is the
        // number of copies made so far: 0, 1, 2 in the form's order.
        copies << LocalMedia{newWorkstationId(), productId, item.type, item.localPath, item.remoteUrl, qint64(copies.size())};
    }
    media = copies;
    clearSkuConflict();
}

std::optional<QString> WorkstationForm::validationProblem() const
{
    // Photos and try-on pictures both satisfy the picture rule, which is checked before the text
    // fields.
    const bool hasPicture = std::any_of(media.begin(), media.end(), [](const LocalMedia &item) {
        return item.type == QLatin1String("photo") || item.type == QLatin1String("tryon");
    });
    if (!hasPicture) return QStringLiteral("ws.err_photo_required");
    // Prices are only checked for presence; a text that is no number is stored as 0.
    if (title.trimmed().size() < 3 || price.trimmed().isEmpty() || msrp.trimmed().isEmpty() || category.trimmed().isEmpty()) {
        return QStringLiteral("ws.validation_required_fields");
    }
    return std::nullopt;
}

std::optional<QString> WorkstationForm::publishWarning() const
{
    const bool noLocation = location.trimmed().isEmpty();
    const bool noWeight = std::abs(weight) < 1e-9;
    // The combined key is checked first, so both problems appear in one message.
    if (noLocation && noWeight) return QStringLiteral("ws.warn_weight_location");
    if (noWeight) return QStringLiteral("ws.warn_weight_zero");
    if (noLocation) return QStringLiteral("ws.warn_location_empty");
    return std::nullopt;
}

QString WorkstationForm::publishSummary(const L10n &l10n, const QString &currency) const
{
    const auto orDash = [](const QString &text) {
        const QString trimmed = text.trimmed();
        return trimmed.isEmpty() ? QStringLiteral("—") : trimmed;
    };
    QString key = QStringLiteral("ws.confirm_create");
    // Without a conflict the create text is used; with one, the key follows the chosen action.
    if (skuConflict) key = skuAction == SkuExistAction::update ? QStringLiteral("ws.confirm_update") : QStringLiteral("ws.confirm_copy");
    // Blank fields show as an em dash, and a missing currency as USD.
    return l10n.t(key, {{QStringLiteral("name"), orDash(title)},
                        {QStringLiteral("sku"), orDash(sku)},
                        {QStringLiteral("location"), orDash(location)},
                        {QStringLiteral("price"), orDash(price)},
                        {QStringLiteral("currency"), currency.isEmpty() ? QStringLiteral("USD") : currency}});
}

void WorkstationForm::takePublishedMedia(const QList<LocalMedia> &returned)
{
    // Entries are matched by id; media missing from the returned list keep their old values, and
    // extra returned entries are ignored.
    for (LocalMedia &item : media) {
        for (const LocalMedia &back : returned) {
            if (back.id == item.id) {
                item = back;
                break;
            }
        }
    }
}

bool WorkstationForm::conflictShown() const
{
    // Compares with the trimmed SKU, so the box hides as soon as a different SKU is typed; a
    // missing typed SKU never matches.
    return skuConflict.has_value() && skuConflictSku == sku.trimmed();
}

} // namespace qm
