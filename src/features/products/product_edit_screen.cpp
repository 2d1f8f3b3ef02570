/*
 * Edits one product held in `_form`. Widget edits and choices write into the form through
 * `editField` and the `choose*` methods, then `refresh` copies the form and page state back into
 * the widgets. Loading, photo import, AI recognition, try-on, save and publish run as coroutines
 * in static `*Impl` functions. These hold a `QPointer` to the page and check it after each await,
 * because the page can be destroyed while they wait. Most actions return at once while `_busy` is
 * set, and `setBusy` disables the content through `refresh`. The page's own scale feeds net
 * weights into the form, and `ProductStoreStates` triggers `refresh` whenever the product's store
 * listings change.
 */
#include "features/products/product_edit_screen.h"

#include "core/api_error.h"
#include "core/async.h"
#include "core/file_copy.h"
#include "features/common/dialog_file_chooser.h"
#include "features/common/store_choice.h"
#include "features/products/product_store_states.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "providers/app_providers.h"
#include "services/ai_service.h"
#include "services/app_log.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"
#include "theme/ws_action_button.h"
#include "theme/ws_snack_bar.h"
#include "theme/ws_spinner.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QUuid>

namespace qm {

namespace {

// Logical side of a photo tile; pixmaps are drawn at `kThumb * dpr` device pixels, e.g. 192 px at
// a ratio of 2.
constexpr int kThumb = 96;

// The picture (decoded covering the square) cropped to fill it with rounded corners; a grey tile
// while it loads or when it cannot be read.
QPixmap coverThumb(QImage image, qreal dpr)
{
    // Side in device pixels, truncated: a ratio of 1.5 gives 144.
    const int side = int(kThumb * dpr);
    QPixmap tile(side, side);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The 8-pixel corner radius is scaled by the ratio so it looks the same at every scale.
    clip.addRoundedRect(QRectF(0, 0, side, side), 8 * dpr, 8 * dpr);
    painter.setClipPath(clip);
    if (image.isNull()) {
        painter.fillRect(tile.rect(), QColor(0xE9ECEF));
    } else {
        // Covering scale: the shorter side becomes `side` and the longer overflows. A 400x200
        // image at side 96 becomes 192x96.
        image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        // Crops the centre: for that 192x96 image the source rect starts at x = 48, y = 0.
        painter.drawImage(QPoint(0, 0), image, QRect((image.width() - side) / 2, (image.height() - side) / 2, side, side));
    }
    // The painter works in raw device pixels; the ratio is set only after painting so the tile
    // displays at `kThumb` logical size without scaling the drawing.
    painter.end();
    tile.setDevicePixelRatio(dpr);
    return tile;
}

} // namespace

// The title key depends only on whether an id was given.
ProductEditScreen::ProductEditScreen(AppRegistry &registry, std::optional<QString> productId, QWidget *parent)
    : TitledPage(registry, productId ? QStringLiteral("products.edit_title") : QStringLiteral("products.edit_new"),
                 parent),
      _routeId(std::move(productId)), _form(ProductEditForm::fresh())
{
    setObjectName(QStringLiteral("ProductEditScreen"));
    // A product that does not exist yet is saved under the id it was opened with.
    if (_routeId) _form.productId = *_routeId;
    // A chooser from the registry wins; otherwise a dialog-based one owned by this page is used.
    _chooser = registry.read(fileChooserProvider);
    if (!_chooser) _chooser = std::make_shared<DialogFileChooser>(this);

    // The page's own connection, apart from the workstation's scale.
    _scale = std::make_unique<ScaleService>(registry.read(serialBackendProvider));
    // Both lambdas read their provider at each call, so a later language change reaches the
    // scale's messages.
    AppRegistry *reg = &registry;
    _scale->logger = [reg](const QString &text, bool error) { reg->read(appLogProvider)->write(text, error); };
    _scale->l10nSource = [reg]() -> std::optional<L10n> { return reg->read(l10nProvider); };
    // Every reading overwrites the form's weight with the net value and repaints.
    connect(_scale.get(), &ScaleService::reading, this, [this](const WeightReading &reading) {
        _form.applyScaleWeight(reading.net);
        refresh();
    });
    // If listing throws, `_ports` stays empty.
    try {
        _ports = _scale->listPorts();
    } catch (...) {
        // No port list: the page says there are no ports.
    }

    // `refresh` and `refreshMedia` dereference widget pointers that start null, so `build` must
    // run before them.
    build();
    refreshMedia();
    _registry.listen(l10nProvider, this, [this] { refresh(); });
    // Takes the store list only once the async value has one; while it loads or fails, `_stores`
    // keeps its last contents.
    auto readStores = [this] {
        const AsyncValue<QList<StoreConnection>> stores = _registry.read(storesProvider);
        if (stores.hasValue()) {
            _stores = stores.value();
            refreshStores();
        }
    };
    _registry.listen(storesProvider, this, readStores);
    // Also run now, so a list that is already available shows without waiting for a change.
    readStores();

    // The product's listings per store, kept current while its jobs run.
    _queue = _registry.read(publishQueueProvider);
    ProductStoreStates::Sources sources;
    // Labels are built from `_stores` at call time, falling back to the base URL when a store has
    // no label.
    sources.storeLabels = [this] {
        QHash<QString, QString> labels;
        for (const StoreConnection &store : _stores) labels.insert(store.id, store.label.isEmpty() ? store.baseUrl : store.label);
        return labels;
    };
    sources.l10n = [reg] { return reg->read(l10nProvider); };
    _storeStates = new ProductStoreStates(_queue, std::move(sources), this);
    connect(_storeStates, &ProductStoreStates::linesChanged, this, [this] { refresh(); });
    // Watches the listings under the form's id, which is already final here because a route id was
    // copied in above.
    run(_storeStates->watch({_form.productId}), QStringLiteral("product listings"));

    // A new product has nothing to load and is editable at once. An existing one stays disabled
    // until `loadImpl` sets `_loaded`.
    if (_routeId) {
        run(loadImpl(QPointer<ProductEditScreen>(this), *_routeId), QStringLiteral("load product"));
    } else {
        _loaded = true;
    }
    refresh();
}

ProductEditScreen::~ProductEditScreen()
{
    // Set first so any refresh reached during teardown returns before touching widgets.
    _disposing = true;
    if (_scale) _scale->dispose();
}

QString ProductEditScreen::t(const QString &key) const
{
    return _registry.read(l10nProvider).t(key);
}

void ProductEditScreen::run(QCoro::Task<> task, const QString &what)
{
    runDetached(std::move(task), what);
}

void ProductEditScreen::refresh()
{
    if (_disposing) return;
    const L10n l10n = _registry.read(l10nProvider);
    _spinner->setVisible(_busy);
    _busyLabel->setText(_busyText);
    _busyLabel->setVisible(!_busyText.isEmpty());
    // Content is disabled while an action runs or before the product has loaded.
    _content->setEnabled(!_busy && _loaded);
    _photoButton->setText(l10n.t(QStringLiteral("ws.photo")));
    _aiButton->setText(l10n.t(QStringLiteral("ws.ai")));
    _tryOnButton->setText(l10n.t(QStringLiteral("ws.tryon")));
    _storeLabel->setText(l10n.t(QStringLiteral("ws.store")));
    // Relabels each line from its stored translation key, so a language change updates every
    // caption.
    for (auto it = _lineKeys.cbegin(); it != _lineKeys.cend(); ++it) _lineLabels.value(it.key())->setText(l10n.t(it.value()));

    // Pairs each single-line field with its form string. The description is handled separately
    // because it uses a plain-text edit.
    const std::pair<Field, const QString *> texts[] = {
        {Field::sku, &_form.sku},           {Field::location, &_form.location}, {Field::title, &_form.title},
        {Field::price, &_form.price},       {Field::msrp, &_form.msrp},         {Field::category, &_form.category},
        {Field::brand, &_form.brand},       {Field::size, &_form.size},         {Field::color, &_form.color},
        {Field::stock, &_form.stock}};
    for (const auto &[field, text] : texts) {
        QLineEdit *edit = _lines.value(field);
        // Leave the caret alone while the operator types.
        if (edit->text() != *text) edit->setText(*text);
    }
    if (_description->toPlainText() != _form.description) _description->setPlainText(_form.description);

    _weightLine->setText(l10n.t(QStringLiteral("products.weight_line"),
                                {{QStringLiteral("weight"), ProductEditForm::weightText(_form.weight)},
                                 {QStringLiteral("unit"), _form.weightUnit}}));
    _portLabel->setText(l10n.t(QStringLiteral("device.port")));
    // `setCurrentText` only changes the selection when the port is among the combo's items.
    if (_chosenPort) _port->setCurrentText(*_chosenPort);
    _connect->setText(l10n.t(QStringLiteral("device.connect")));
    // Connecting needs a chosen port; `connectScale` also returns early without one.
    _connect->setEnabled(_chosenPort.has_value());
    _disconnect->setText(l10n.t(QStringLiteral("device.disconnect")));
    _unit->setCurrentText(_form.weightUnit);
    _noPorts->setText(l10n.t(QStringLiteral("scale.no_ports")));
    _save->setText(l10n.t(QStringLiteral("ws.save")));
    _publish->setText(l10n.t(QStringLiteral("products.publish_to_store")));
    // Publish is enabled only when `publishStores` yields at least one store.
    _publish->setEnabled(!publishStores().isEmpty());
    refreshStores();
    // Guarded because `_storeStates` is null until the constructor creates it.
    const QString listings = _storeStates ? _storeStates->lineFor(_form.productId) : QString();
    _listings->setText(l10n.t(QStringLiteral("products.listings")) + QStringLiteral(": ") +
                       (listings.isEmpty() ? l10n.t(QStringLiteral("products.listings_none")) : listings));
}

void ProductEditScreen::refreshStores()
{
    if (_disposing) return;
    _store->present(_stores, publishStores(), t(QStringLiteral("ws.store_none")));
}

void ProductEditScreen::refreshMedia()
{
    if (_disposing) return;
    // Removes every item but the last, which stays in place at the end. Tiles are inserted before
    // it at their index, and their widgets are deleted with the items.
    while (_stripLayout->count() > 1) {
        QLayoutItem *item = _stripLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    const qreal dpr = devicePixelRatioF();
    if (_form.media.isEmpty()) {
        // An empty frame where the photos will go.
        auto *empty = new QLabel(_strip);
        empty->setObjectName(QStringLiteral("editMediaEmpty"));
        empty->setFixedSize(kThumb, kThumb);
        empty->setAlignment(Qt::AlignCenter);
        empty->setPixmap(wsIconPixmap(QStringLiteral("image_outlined"), 32, QColor(0xFFADB5BD), dpr));
        empty->setStyleSheet(QStringLiteral("QLabel{border:2px dashed #CED4DA;border-radius:8px;background:#F8F9FA;}"));
        _stripLayout->insertWidget(0, empty);
    }
    // Runs after the old tiles are deleted, so pending requests for them are dropped too.
    _thumbTickets.clear();
    const std::shared_ptr<ThumbnailLoader> loader = _registry.read(thumbnailLoaderProvider);
    const int side = int(kThumb * dpr);
    for (int i = 0; i < _form.media.size(); ++i) {
        auto *tile = new QLabel(_strip);
        tile->setObjectName(QStringLiteral("editMediaTile"));
        tile->setFixedSize(kThumb, kThumb);
        tile->setToolTip(_form.media.at(i).localPath);
        const ThumbnailTarget target{_form.media.at(i).localPath, {side, side}, ThumbnailFit::cover};
        // A cache hit is drawn at once; a miss shows the grey tile until the loader delivers.
        const std::optional<QImage> hit = loader->cached(target);
        tile->setPixmap(coverThumb(hit.value_or(QImage()), dpr));
        if (!hit) {
            // The tile is the receiver: a strip redrawn meanwhile gets nothing.
            _thumbTickets.push_back(loader->request(target, tile, [tile, dpr](Thumbnail thumbnail) {
                tile->setPixmap(coverThumb(thumbnail.image, dpr));
            }));
        }
        // Inserting at `i` keeps tiles in media order, ahead of the trailing item.
        _stripLayout->insertWidget(i, tile);
    }
}

void ProductEditScreen::setBusy(const QString &text)
{
    // An empty text means not busy, so `setBusy(QString())` ends the busy state.
    _busy = !text.isEmpty();
    _busyText = text;
    refresh();
}

void ProductEditScreen::editField(Field field, const QString &text)
{
    switch (field) {
    case Field::sku: _form.sku = text; break;
    case Field::location: _form.location = text; break;
    case Field::title: _form.title = text; break;
    case Field::description: _form.description = text; break;
    case Field::price: _form.price = text; break;
    case Field::msrp: _form.msrp = text; break;
    case Field::category: _form.category = text; break;
    case Field::brand: _form.brand = text; break;
    case Field::size: _form.size = text; break;
    case Field::color: _form.color = text; break;
    case Field::stock: _form.stock = text; break;
    }
    // Refreshing after each keystroke leaves the edited widget untouched, since its text already
    // equals the form.
    refresh();
}

void ProductEditScreen::chooseStore(const std::optional<QString> &storeId)
{
    // No id becomes an empty list, unticking every store.
    chooseStores(storeId ? QStringList{*storeId} : QStringList{});
}

QStringList ProductEditScreen::publishStores() const
{
    // `_ticked` is empty until the operator ticks a store; the flow decides what that means.
    return ProductEdit::publishStores(_ticked, _form.storeId, _stores);
}

void ProductEditScreen::chooseStores(const QStringList &storeIds)
{
    _ticked = storeIds;
    // The product's own store is recomputed from the new ticks each time.
    _form.storeId = ProductEdit::ownStoreAfter(_form.storeId, storeIds);
    refresh();
}

void ProductEditScreen::choosePort(const QString &port)
{
    _chosenPort = port;
    refresh();
}

void ProductEditScreen::chooseUnit(const QString &unit)
{
    // Any value other than `"kg"` becomes `"lb"`, so the unit is always one of the two.
    _form.weightUnit = unit == QLatin1String("kg") ? unit : QStringLiteral("lb");
    refresh();
}

void ProductEditScreen::connectScale()
{
    if (!_chosenPort) return;
    try {
        // On failure the error is shown and the page is repainted anyway; `_chosenPort` keeps its
        // value.
        _scale->open(*_chosenPort);
    } catch (...) {
        const L10n l10n = _registry.read(l10nProvider);
        showSnackBar(this, l10n.t(QStringLiteral("device.connect_fail")) + QStringLiteral(": ") +
                               formatApiError(std::current_exception(), l10n));
    }
    refresh();
}

void ProductEditScreen::disconnectScale()
{
    // Closing needs no chosen port and reports nothing.
    _scale->close();
    refresh();
}

// ---- load ------------------------------------------------------------------------------------------

QCoro::Task<> ProductEditScreen::loadImpl(QPointer<ProductEditScreen> self, QString id)
{
    // Static with a `QPointer` because the page can close during the awaits; `self` is checked
    // again after them.
    if (!self) co_return;
    AppRegistry &registry = self->_registry;
    try {
        const std::shared_ptr<Catalogue> db = co_await registry.future(databaseProvider);
        const std::optional<LocalProduct> product = co_await db->getProduct(id);
        const QList<LocalMedia> media = co_await db->listMedia(id);
        if (!self) co_return;
        // A missing product leaves the fresh form with the route id, so a save creates it under
        // that id.
        if (product) self->_form.showProduct(*product);
        self->_form.media = media;
    } catch (...) {
        // A failed load still marks the page loaded below, so the operator can edit and save.
        if (self) showSnackBar(self, formatApiError(std::current_exception(), registry.read(l10nProvider)));
    }
    if (!self) co_return;
    self->_loaded = true;
    self->refreshMedia();
    self->refresh();
}

// ---- photo -----------------------------------------------------------------------------------------

QCoro::Task<> ProductEditScreen::pickPhoto()
{
    return pickPhotoImpl(QPointer<ProductEditScreen>(this));
}

QCoro::Task<> ProductEditScreen::pickPhotoImpl(QPointer<ProductEditScreen> self)
{
    // Does not set busy itself, so other actions stay possible while the dialog is open.
    if (!self || self->_busy) co_return;
    // The chooser is held by a shared pointer for the dialog's lifetime, even if the page closes
    // meanwhile.
    const std::shared_ptr<FileChooser> chooser = self->_chooser;
    const std::optional<QString> chosen = co_await chooser->chooseImageFile();
    if (!self || !chosen) co_return;
    const QString folder = PhotoCameraPanel::photoFolder();
    // A fresh UUID name in the photo folder avoids collisions. The extension is `.jpg` whatever
    // the source file is.
    const QString copy = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg");
    // A copy that fails is said, not added: a medium without its file would be lost on save.
    bool copied = QDir().mkpath(folder);
    if (copied) {
        try {
            co_await copyFileAside(*chosen, copy);
        } catch (...) {
            copied = false;
        }
    }
    if (!self) co_return;
    if (!copied) {
        const L10n l10n = self->_registry.read(l10nProvider);
        showSnackBar(self, l10n.t(QStringLiteral("products.photo_copy_fail"), {{QStringLiteral("file"), *chosen}}));
        co_return;
    }
    // Only a successful copy is added, and the form refers to the copy, not the chosen file.
    self->_form.appendPhoto(copy);
    self->refreshMedia();
    self->refresh();
}

// ---- AI --------------------------------------------------------------------------------------------

QCoro::Task<> ProductEditScreen::runAiRecognize()
{
    return recognizeImpl(QPointer<ProductEditScreen>(this));
}

QCoro::Task<> ProductEditScreen::recognizeImpl(QPointer<ProductEditScreen> self)
{
    if (!self || self->_busy) co_return;
    AppRegistry &registry = self->_registry;
    const L10n l10n = registry.read(l10nProvider);
    // Recognition needs a photo and uses only the first one.
    if (self->_form.media.isEmpty()) {
        showSnackBar(self, l10n.t(QStringLiteral("ws.err_photo_required")));
        co_return;
    }
    self->setBusy(l10n.t(QStringLiteral("ws.busy.ai")));
    // The path is copied before any await, so later media edits do not change which file is sent.
    const QString path = self->_form.media.first().localPath;
    try {
        const QString image = co_await AiService::fileToBase64(path);
        const std::shared_ptr<AiService> ai = registry.read(aiServiceProvider);
        // No language: the service answers in its default.
        const QJsonObject answer = co_await ai->recognize(image);
        if (self) {
            const QJsonValue title = answer.value(QStringLiteral("title"));
            QJsonValue description = answer.value(QStringLiteral("description"));
            // Falls back to a `desc` key when `description` is absent or null.
            if (description.isUndefined() || description.isNull()) description = answer.value(QStringLiteral("desc"));
            // Only keys present with a non-null value overwrite the form; others keep what the
            // operator typed.
            if (!title.isUndefined() && !title.isNull()) self->_form.title = jsonText(title);
            if (!description.isUndefined() && !description.isNull()) self->_form.description = jsonText(description);
        }
    } catch (...) {
        if (self) {
            showSnackBar(self, l10n.t(QStringLiteral("ws.err_ai_fail"),
                                      {{QStringLiteral("error"), formatApiError(std::current_exception(), l10n)}}));
        }
    }
    // Runs after success and failure alike; its `refresh` shows the new title and description.
    if (self) self->setBusy(QString());
}

QCoro::Task<> ProductEditScreen::runTryOn()
{
    return tryOnImpl(QPointer<ProductEditScreen>(this));
}

QCoro::Task<> ProductEditScreen::tryOnImpl(QPointer<ProductEditScreen> self)
{
    if (!self || self->_busy) co_return;
    AppRegistry &registry = self->_registry;
    const L10n l10n = registry.read(l10nProvider);
    // Try-on needs two photos: the first is sent as the garment, the second as the model.
    if (self->_form.media.size() < 2) {
        showSnackBar(self, l10n.t(QStringLiteral("ws.err_tryon_need_photos")));
        co_return;
    }
    self->setBusy(l10n.t(QStringLiteral("ws.busy.tryon")));
    const QString garmentPath = self->_form.media.at(0).localPath;
    const QString modelPath = self->_form.media.at(1).localPath;
    QString message;
    try {
        const QString garment = co_await AiService::fileToBase64(garmentPath);
        const QString model = co_await AiService::fileToBase64(modelPath);
        const std::shared_ptr<AiService> ai = registry.read(aiServiceProvider);
        co_await ai->tryOn(garment, model);
        // Only confirms submission; nothing from the service is written into the form.
        message = l10n.t(QStringLiteral("ws.err_tryon_submitted"));
    } catch (...) {
        message = l10n.t(QStringLiteral("ws.err_tryon_fail"), {{QStringLiteral("error"), formatApiError(std::current_exception(), l10n)}});
    }
    // If the page is gone, the message is dropped and busy is not cleared.
    if (!self) co_return;
    showSnackBar(self, message);
    self->setBusy(QString());
}

// ---- save and publish ------------------------------------------------------------------------------

QCoro::Task<> ProductEditScreen::saveLocal()
{
    return saveImpl(QPointer<ProductEditScreen>(this));
}

QCoro::Task<> ProductEditScreen::saveImpl(QPointer<ProductEditScreen> self)
{
    if (!self || self->_busy) co_return;
    AppRegistry &registry = self->_registry;
    try {
        // `persistImpl` takes the form by value, so edits made while saving do not change what is
        // saved.
        co_await persistImpl(self, &registry, self->_form, true);
    } catch (...) {
        if (self) showSnackBar(self, formatApiError(std::current_exception(), registry.read(l10nProvider)));
    }
}

QCoro::Task<> ProductEditScreen::persistLocal(bool showSnack)
{
    // Neither checks busy nor catches, so failures propagate to whoever awaits it.
    return persistImpl(QPointer<ProductEditScreen>(this), &_registry, _form, showSnack);
}

ProductEdit::Services ProductEditScreen::services(AppRegistry *registry, std::shared_ptr<PublishQueue> queue)
{
    // The database is requested lazily through a future. A null queue means this service set only
    // saves.
    return {[registry] { return registry->future(databaseProvider); }, std::move(queue)};
}

QCoro::Task<> ProductEditScreen::persistImpl(QPointer<ProductEditScreen> self, AppRegistry *registry,
                                             ProductEditForm form, bool showSnack)
{
    const ProductEdit::Services flow = services(registry, nullptr);
    // Stamped with the current time in milliseconds.
    co_await ProductEdit::save(flow, form, QDateTime::currentMSecsSinceEpoch());
    // The product list keyed with no argument is invalidated so it reloads with this save. This
    // runs even if the page has closed.
    registry->invalidate(productsProvider(std::optional<QString>()));
    // The snack needs both the flag and a live page.
    if (showSnack && self) showSnackBar(self, registry->read(l10nProvider).t(QStringLiteral("ws.saved_local_snack")));
}

QCoro::Task<> ProductEditScreen::publish()
{
    return publishImpl(QPointer<ProductEditScreen>(this));
}

QCoro::Task<> ProductEditScreen::publishImpl(QPointer<ProductEditScreen> self)
{
    if (!self || self->_busy) co_return;
    const QStringList storeIds = self->publishStores();
    // Nothing ticked or no matching store returns silently; the button is disabled in that case
    // anyway.
    if (storeIds.isEmpty()) co_return;
    AppRegistry &registry = self->_registry;
    const ProductEdit::Services flow = services(&registry, self->_queue);
    // A snapshot of the form is published, so edits made during the await do not affect it.
    const ProductEditForm form = self->_form;
    const L10n l10n = registry.read(l10nProvider);
    // Saved, then queued: the uploads run in the queue and the page stays free meanwhile.
    const QString message = co_await ProductEdit::publish(flow, form, storeIds, l10n, QDateTime::currentMSecsSinceEpoch());
    // Invalidates before checking `self`, so the product list refreshes even if the page has
    // closed.
    registry.invalidate(productsProvider(std::optional<QString>()));
    if (!self) co_return;
    showSnackBar(self, message);
}

} // namespace qm
