#include "features/products/product_edit_screen.h"

#include "core/api_error.h"
#include "core/async.h"
#include "core/file_copy.h"
#include "features/common/dialog_file_chooser.h"
#include "features/products/product_list_data.h"
#include "features/products/product_store_states.h"
#include "features/queue/store_choice_list.h"
#include "features/stores/store_setup_panel.h"
#include "features/workstation/panels/photo_camera_panel.h"
#include "providers/app_providers.h"
#include "services/ai_service.h"
#include "services/app_log.h"
#include "services/publish_queue.h"
#include "theme/form_scroll_area.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"
#include "theme/ws_action_button.h"
#include "theme/ws_panel.h"
#include "theme/ws_snack_bar.h"
#include "theme/ws_spinner.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUuid>
#include <QVBoxLayout>

namespace qm {

namespace {

constexpr int kThumb = 96;

// The picture (decoded covering the square) cropped to fill it with rounded corners; a grey tile
// while it loads or when it cannot be read.
QPixmap coverThumb(QImage image, qreal dpr)
{
    const int side = int(kThumb * dpr);
    QPixmap tile(side, side);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 8 * dpr, 8 * dpr);
    painter.setClipPath(clip);
    if (image.isNull()) {
        painter.fillRect(tile.rect(), QColor(0xE9ECEF));
    } else {
        image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        painter.drawImage(QPoint(0, 0), image, QRect((image.width() - side) / 2, (image.height() - side) / 2, side, side));
    }
    painter.end();
    tile.setDevicePixelRatio(dpr);
    return tile;
}

QLabel *fieldLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(wsFont(13, QFont::DemiBold));
    label->setStyleSheet(QStringLiteral("color:#2C3E50;"));
    return label;
}

WsActionButton *actionButton(const QString &name, const QString &icon, WsActionTone tone, QWidget *parent)
{
    auto *button = new WsActionButton(QString(), tone, parent);
    button->setObjectName(name);
    button->setIconName(icon);
    return button;
}

} // namespace

ProductEditScreen::ProductEditScreen(AppRegistry &registry, std::optional<QString> productId, QWidget *parent)
    : TitledPage(registry, productId ? QStringLiteral("products.edit_title") : QStringLiteral("products.edit_new"),
                 parent),
      _routeId(std::move(productId)), _form(ProductEditForm::fresh())
{
    setObjectName(QStringLiteral("ProductEditScreen"));
    // A product that does not exist yet is saved under the id it was opened with.
    if (_routeId) _form.productId = *_routeId;
    _chooser = registry.read(fileChooserProvider);
    if (!_chooser) _chooser = std::make_shared<DialogFileChooser>(this);

    // The page's own connection, apart from the workstation's scale.
    _scale = std::make_unique<ScaleService>(registry.read(serialBackendProvider));
    AppRegistry *reg = &registry;
    _scale->logger = [reg](const QString &text, bool error) { reg->read(appLogProvider)->write(text, error); };
    _scale->l10nSource = [reg]() -> std::optional<L10n> { return reg->read(l10nProvider); };
    connect(_scale.get(), &ScaleService::reading, this, [this](const WeightReading &reading) {
        _form.applyScaleWeight(reading.net);
        refresh();
    });
    try {
        _ports = _scale->listPorts();
    } catch (...) {
        // No port list: the page says there are no ports.
    }

    build();
    refreshMedia();
    _registry.listen(l10nProvider, this, [this] { refresh(); });
    auto readStores = [this] {
        const AsyncValue<QList<StoreConnection>> stores = _registry.read(storesProvider);
        if (stores.hasValue()) {
            _stores = stores.value();
            refreshStores();
        }
    };
    _registry.listen(storesProvider, this, readStores);
    readStores();

    // The product's listings per store, kept current while its jobs run.
    _queue = _registry.read(publishQueueProvider);
    ProductStoreStates::Sources sources;
    sources.storeLabels = [this] {
        QHash<QString, QString> labels;
        for (const StoreConnection &store : _stores) labels.insert(store.id, store.label.isEmpty() ? store.baseUrl : store.label);
        return labels;
    };
    sources.l10n = [reg] { return reg->read(l10nProvider); };
    _storeStates = new ProductStoreStates(_queue, std::move(sources), this);
    connect(_storeStates, &ProductStoreStates::linesChanged, this, [this] { refresh(); });
    run(_storeStates->watch({_form.productId}), QStringLiteral("product listings"));

    if (_routeId) {
        run(loadImpl(QPointer<ProductEditScreen>(this), *_routeId), QStringLiteral("load product"));
    } else {
        _loaded = true;
    }
    refresh();
}

ProductEditScreen::~ProductEditScreen()
{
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

QLineEdit *ProductEditScreen::addLine(QWidget *parent, Field field, const char *name, const QString &labelKey,
                                      QHBoxLayout *row)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QLabel *label = fieldLabel(box);
    auto *edit = new QLineEdit(box);
    edit->setObjectName(QLatin1String(name));
    edit->setFont(wsFont(14));
    edit->setMinimumHeight(36);
    label->setBuddy(edit);
    layout->addWidget(label);
    layout->addWidget(edit);
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString &text) { editField(field, text); });
    _lines.insert(field, edit);
    _lineLabels.insert(field, label);
    _lineKeys.insert(field, labelKey);
    if (row) {
        row->addWidget(box, 1);
    } else {
        parent->layout()->addWidget(box);
    }
    return edit;
}

void ProductEditScreen::build()
{
    WsPanel *panel = mainPanel();
    _spinner = new WsSpinner(20, panel);
    _spinner->setObjectName(QStringLiteral("editBusy"));
    _spinner->hide();
    panel->addAction(_spinner);

    auto *scroll = new FormScrollArea;
    scroll->setObjectName(QStringLiteral("editScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _content = new QWidget;
    _content->setObjectName(QStringLiteral("editContent"));
    auto *layout = new QVBoxLayout(_content);
    layout->setContentsMargins(4, 4, 12, 12);
    layout->setSpacing(12);

    _busyLabel = new QLabel(_content);
    _busyLabel->setObjectName(QStringLiteral("editBusyText"));
    _busyLabel->setFont(wsFont(14, QFont::DemiBold));
    _busyLabel->setStyleSheet(QStringLiteral("color:%1;").arg(QColor(ws::secondary).name()));
    _busyLabel->hide();
    layout->addWidget(_busyLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    _photoButton = actionButton(QStringLiteral("editPhoto"), QStringLiteral("photo_camera_outlined"), WsActionTone::blue, _content);
    _aiButton = actionButton(QStringLiteral("editAi"), QStringLiteral("auto_awesome_outlined"), WsActionTone::orange, _content);
    _tryOnButton = actionButton(QStringLiteral("editTryOn"), QStringLiteral("checkroom_outlined"), WsActionTone::ghost, _content);
    _photoButton->setAction([this] { run(pickPhoto(), QStringLiteral("pick photo")); });
    _aiButton->setAction([this] { run(runAiRecognize(), QStringLiteral("AI recognition")); });
    _tryOnButton->setAction([this] { run(runTryOn(), QStringLiteral("AI try-on")); });
    buttons->addWidget(_photoButton);
    buttons->addWidget(_aiButton);
    buttons->addWidget(_tryOnButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto *stripScroll = new QScrollArea(_content);
    stripScroll->setObjectName(QStringLiteral("editMediaStrip"));
    stripScroll->setFixedHeight(100 + 14);
    stripScroll->setFrameShape(QFrame::NoFrame);
    stripScroll->setWidgetResizable(true);
    stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    _strip = new QWidget;
    _strip->setObjectName(QStringLiteral("editMediaTiles"));
    _stripLayout = new QHBoxLayout(_strip);
    _stripLayout->setContentsMargins(0, 2, 0, 2);
    _stripLayout->setSpacing(8);
    _stripLayout->addStretch(1);
    stripScroll->setWidget(_strip);
    layout->addWidget(stripScroll);

    _storeLabel = fieldLabel(_content);
    _store = new StoreChoiceList(_content);
    _store->setObjectName(QStringLiteral("editStore"));
    _storeLabel->setBuddy(_store);
    connect(_store, &StoreChoiceList::checkedChanged, this, [this] { chooseStores(_store->checkedIds()); });
    layout->addWidget(_storeLabel);
    layout->addWidget(_store);
    _listings = new QLabel(_content);
    _listings->setObjectName(QStringLiteral("editListings"));
    _listings->setWordWrap(true);
    _listings->setFont(wsFont(13));
    _listings->setStyleSheet(QStringLiteral("color:#6C757D;"));
    layout->addWidget(_listings);

    addLine(_content, Field::sku, "editSku", QStringLiteral("ws.sku"));
    addLine(_content, Field::location, "editLocation", QStringLiteral("ws.location"));
    addLine(_content, Field::title, "editTitle", QStringLiteral("ws.title"));

    auto *descriptionLabel = fieldLabel(_content);
    _lineLabels.insert(Field::description, descriptionLabel);
    _lineKeys.insert(Field::description, QStringLiteral("ws.desc"));
    _description = new QPlainTextEdit(_content);
    _description->setObjectName(QStringLiteral("editDescription"));
    _description->setFont(wsFont(14));
    _description->setTabChangesFocus(true);
    _description->setFixedHeight(_description->fontMetrics().lineSpacing() * 4 + 18);
    descriptionLabel->setBuddy(_description);
    connect(_description, &QPlainTextEdit::textChanged, this, [this] {
        if (_description->toPlainText() != _form.description) _form.description = _description->toPlainText();
    });
    layout->addWidget(descriptionLabel);
    layout->addWidget(_description);

    auto *prices = new QHBoxLayout;
    prices->setSpacing(12);
    addLine(_content, Field::price, "editPrice", QStringLiteral("ws.price"), prices)->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    addLine(_content, Field::msrp, "editMsrp", QStringLiteral("ws.msrp"), prices)->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    layout->addLayout(prices);
    auto *kinds = new QHBoxLayout;
    kinds->setSpacing(12);
    addLine(_content, Field::category, "editCategory", QStringLiteral("ws.category"), kinds);
    addLine(_content, Field::brand, "editBrand", QStringLiteral("ws.brand"), kinds);
    layout->addLayout(kinds);
    auto *looks = new QHBoxLayout;
    looks->setSpacing(12);
    addLine(_content, Field::size, "editSize", QStringLiteral("ws.size"), looks);
    addLine(_content, Field::color, "editColor", QStringLiteral("ws.color"), looks);
    layout->addLayout(looks);
    addLine(_content, Field::stock, "editStock", QStringLiteral("ws.stock"))->setInputMethodHints(Qt::ImhDigitsOnly);

    _weightLine = new QLabel(_content);
    _weightLine->setObjectName(QStringLiteral("editWeight"));
    _weightLine->setFont(wsFont(15, QFont::DemiBold));
    layout->addWidget(_weightLine);

    _scaleArea = new QStackedWidget(_content);
    auto *scaleBox = new QWidget(_scaleArea);
    auto *scaleLayout = new QVBoxLayout(scaleBox);
    scaleLayout->setContentsMargins(0, 0, 0, 0);
    scaleLayout->setSpacing(6);
    _portLabel = fieldLabel(scaleBox);
    _port = new QComboBox(scaleBox);
    _port->setObjectName(QStringLiteral("editPort"));
    _port->setFont(wsFont(14));
    _port->setMinimumHeight(36);
    _port->addItems(_ports);
    _portLabel->setBuddy(_port);
    connect(_port, &QComboBox::activated, this, [this](int index) { choosePort(_port->itemText(index)); });
    auto *scaleRow = new QHBoxLayout;
    scaleRow->setSpacing(10);
    _connect = actionButton(QStringLiteral("editConnect"), QStringLiteral("link_outlined"), WsActionTone::green, scaleBox);
    _disconnect = actionButton(QStringLiteral("editDisconnect"), QStringLiteral("link_off_outlined"), WsActionTone::ghost, scaleBox);
    _connect->setAction([this] { connectScale(); });
    _disconnect->setAction([this] { disconnectScale(); });
    _unit = new QComboBox(scaleBox);
    _unit->setObjectName(QStringLiteral("editUnit"));
    _unit->setFont(wsFont(14));
    _unit->setMinimumHeight(36);
    _unit->addItems({QStringLiteral("lb"), QStringLiteral("kg")});
    connect(_unit, &QComboBox::activated, this, [this](int index) { chooseUnit(_unit->itemText(index)); });
    scaleRow->addWidget(_connect);
    scaleRow->addWidget(_disconnect);
    scaleRow->addWidget(_unit);
    scaleRow->addStretch(1);
    scaleLayout->addWidget(_portLabel);
    scaleLayout->addWidget(_port);
    scaleLayout->addLayout(scaleRow);
    _noPorts = new QLabel(_scaleArea);
    _noPorts->setObjectName(QStringLiteral("editNoPorts"));
    _noPorts->setFont(wsFont(13));
    _noPorts->setWordWrap(true);
    _noPorts->setStyleSheet(QStringLiteral("color:#6C757D;"));
    _scaleArea->addWidget(scaleBox);
    _scaleArea->addWidget(_noPorts);
    _scaleArea->setCurrentWidget(_ports.isEmpty() ? static_cast<QWidget *>(_noPorts) : scaleBox);
    _scaleArea->setFixedHeight(_ports.isEmpty() ? 28 : scaleBox->sizeHint().height());
    layout->addWidget(_scaleArea);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    _save = actionButton(QStringLiteral("editSave"), QStringLiteral("save_outlined"), WsActionTone::green, _content);
    _publish = actionButton(QStringLiteral("editPublish"), QStringLiteral("cloud_upload_outlined"), WsActionTone::blue, _content);
    _save->setAction([this] { run(saveLocal(), QStringLiteral("save product")); });
    _publish->setAction([this] { run(publish(), QStringLiteral("publish product")); });
    actions->addWidget(_save, 1);
    actions->addWidget(_publish, 1);
    layout->addSpacing(4);
    layout->addLayout(actions);
    layout->addStretch(1);

    // A readable column on wide screens.
    _content->setMaximumWidth(980);
    auto *centre = new QWidget;
    auto *centreLayout = new QHBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->addStretch(1);
    centreLayout->addWidget(_content, 100);
    centreLayout->addStretch(1);
    scroll->setWidget(centre);
    panel->setBody(scroll);
}

void ProductEditScreen::refresh()
{
    if (_disposing) return;
    const L10n l10n = _registry.read(l10nProvider);
    _spinner->setVisible(_busy);
    _busyLabel->setText(_busyText);
    _busyLabel->setVisible(!_busyText.isEmpty());
    _content->setEnabled(!_busy && _loaded);
    _photoButton->setText(l10n.t(QStringLiteral("ws.photo")));
    _aiButton->setText(l10n.t(QStringLiteral("ws.ai")));
    _tryOnButton->setText(l10n.t(QStringLiteral("ws.tryon")));
    _storeLabel->setText(l10n.t(QStringLiteral("ws.store")));
    for (auto it = _lineKeys.cbegin(); it != _lineKeys.cend(); ++it) _lineLabels.value(it.key())->setText(l10n.t(it.value()));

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
    if (_chosenPort) _port->setCurrentText(*_chosenPort);
    _connect->setText(l10n.t(QStringLiteral("device.connect")));
    _connect->setEnabled(_chosenPort.has_value());
    _disconnect->setText(l10n.t(QStringLiteral("device.disconnect")));
    _unit->setCurrentText(_form.weightUnit);
    _noPorts->setText(l10n.t(QStringLiteral("scale.no_ports")));
    _save->setText(l10n.t(QStringLiteral("ws.save")));
    _publish->setText(l10n.t(QStringLiteral("products.publish_to_store")));
    _publish->setEnabled(!_publishStores.isEmpty());
    refreshStores();
    const QString listings = _storeStates ? _storeStates->lineFor(_form.productId) : QString();
    _listings->setText(l10n.t(QStringLiteral("products.listings")) + QStringLiteral(": ") +
                       (listings.isEmpty() ? l10n.t(QStringLiteral("products.listings_none")) : listings));
}

void ProductEditScreen::refreshStores()
{
    if (_disposing) return;
    // Until the operator ticks stores, the product's own store is the one ticked.
    if (!_storesChosen) _publishStores = _form.storeId ? QStringList{*_form.storeId} : QStringList{};
    QStringList known;
    for (const StoreConnection &store : _stores) known << store.id;
    bool same = _store->count() == _stores.size() && _store->checkedIds() == _publishStores;
    for (int i = 0; same && i < _stores.size(); ++i) {
        same = _store->item(i)->data(Qt::UserRole).toString() == known.at(i) &&
               _store->item(i)->text() == StoreSetupPanel::choiceLabel(_stores.at(i));
    }
    if (same) return;
    const QSignalBlocker quiet(_store);
    _store->setStores(_stores, _publishStores);
}

void ProductEditScreen::refreshMedia()
{
    if (_disposing) return;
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
    _thumbTickets.clear();
    const std::shared_ptr<ThumbnailLoader> loader = _registry.read(thumbnailLoaderProvider);
    const int side = int(kThumb * dpr);
    for (int i = 0; i < _form.media.size(); ++i) {
        auto *tile = new QLabel(_strip);
        tile->setObjectName(QStringLiteral("editMediaTile"));
        tile->setFixedSize(kThumb, kThumb);
        tile->setToolTip(_form.media.at(i).localPath);
        const ThumbnailTarget target{_form.media.at(i).localPath, {side, side}, ThumbnailFit::cover};
        const std::optional<QImage> hit = loader->cached(target);
        tile->setPixmap(coverThumb(hit.value_or(QImage()), dpr));
        if (!hit) {
            // The tile is the receiver: a strip redrawn meanwhile gets nothing.
            _thumbTickets.push_back(loader->request(target, tile, [tile, dpr](Thumbnail thumbnail) {
                tile->setPixmap(coverThumb(thumbnail.image, dpr));
            }));
        }
        _stripLayout->insertWidget(i, tile);
    }
}

void ProductEditScreen::setBusy(const QString &text)
{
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
    refresh();
}

void ProductEditScreen::chooseStore(const std::optional<QString> &storeId)
{
    chooseStores(storeId ? QStringList{*storeId} : QStringList{});
}

void ProductEditScreen::chooseStores(const QStringList &storeIds)
{
    _storesChosen = true;
    _publishStores = storeIds;
    // The product's own store (its primary listing) stays while ticked; else the first ticked one.
    if (!_form.storeId || !storeIds.contains(*_form.storeId)) {
        _form.storeId = storeIds.isEmpty() ? std::nullopt : std::optional<QString>(storeIds.first());
    }
    refresh();
}

void ProductEditScreen::choosePort(const QString &port)
{
    _chosenPort = port;
    refresh();
}

void ProductEditScreen::chooseUnit(const QString &unit)
{
    _form.weightUnit = unit == QLatin1String("kg") ? unit : QStringLiteral("lb");
    refresh();
}

void ProductEditScreen::connectScale()
{
    if (!_chosenPort) return;
    try {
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
    _scale->close();
    refresh();
}

// ---- load ------------------------------------------------------------------------------------------

QCoro::Task<> ProductEditScreen::loadImpl(QPointer<ProductEditScreen> self, QString id)
{
    if (!self) co_return;
    AppRegistry &registry = self->_registry;
    try {
        const std::shared_ptr<AppDatabase> db = co_await registry.future(databaseProvider);
        const std::optional<LocalProduct> product = co_await db->getProduct(id);
        const QList<LocalMedia> media = co_await db->listMedia(id);
        if (!self) co_return;
        if (product) self->_form.showProduct(*product);
        self->_form.media = media;
    } catch (...) {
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
    if (!self || self->_busy) co_return;
    const std::shared_ptr<FileChooser> chooser = self->_chooser;
    const std::optional<QString> chosen = co_await chooser->chooseImageFile();
    if (!self || !chosen) co_return;
    const QString folder = PhotoCameraPanel::photoFolder();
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
    if (self->_form.media.isEmpty()) {
        showSnackBar(self, l10n.t(QStringLiteral("ws.err_photo_required")));
        co_return;
    }
    self->setBusy(l10n.t(QStringLiteral("ws.busy.ai")));
    const QString path = self->_form.media.first().localPath;
    try {
        const QString image = co_await AiService::fileToBase64(path);
        const std::shared_ptr<AiService> ai = registry.read(aiServiceProvider);
        // No language: the service answers in its default.
        const QJsonObject answer = co_await ai->recognize(image);
        if (self) {
            const QJsonValue title = answer.value(QStringLiteral("title"));
            QJsonValue description = answer.value(QStringLiteral("description"));
            if (description.isUndefined() || description.isNull()) description = answer.value(QStringLiteral("desc"));
            if (!title.isUndefined() && !title.isNull()) self->_form.title = jsonText(title);
            if (!description.isUndefined() && !description.isNull()) self->_form.description = jsonText(description);
        }
    } catch (...) {
        if (self) {
            showSnackBar(self, l10n.t(QStringLiteral("ws.err_ai_fail"),
                                      {{QStringLiteral("error"), formatApiError(std::current_exception(), l10n)}}));
        }
    }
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
        message = l10n.t(QStringLiteral("ws.err_tryon_submitted"));
    } catch (...) {
        message = l10n.t(QStringLiteral("ws.err_tryon_fail"), {{QStringLiteral("error"), formatApiError(std::current_exception(), l10n)}});
    }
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
        co_await persistImpl(self, &registry, self->_form, true);
    } catch (...) {
        if (self) showSnackBar(self, formatApiError(std::current_exception(), registry.read(l10nProvider)));
    }
}

QCoro::Task<> ProductEditScreen::persistLocal(bool showSnack)
{
    return persistImpl(QPointer<ProductEditScreen>(this), &_registry, _form, showSnack);
}

QCoro::Task<> ProductEditScreen::persistImpl(QPointer<ProductEditScreen> self, AppRegistry *registry,
                                             ProductEditForm form, bool showSnack)
{
    const std::shared_ptr<AppDatabase> db = co_await registry->future(databaseProvider);
    const std::optional<LocalProduct> stored = co_await db->getProduct(form.productId);
    const LocalProduct product = form.persisted(stored, QDateTime::currentMSecsSinceEpoch());
    co_await db->saveProductWithMedia(product, form.media);
    registry->invalidate(productsProvider(std::optional<QString>()));
    if (showSnack && self) showSnackBar(self, registry->read(l10nProvider).t(QStringLiteral("ws.saved_local_snack")));
}

QCoro::Task<> ProductEditScreen::publish()
{
    return publishImpl(QPointer<ProductEditScreen>(this));
}

QCoro::Task<> ProductEditScreen::publishImpl(QPointer<ProductEditScreen> self)
{
    if (!self || self->_busy || self->_publishStores.isEmpty()) co_return;
    AppRegistry &registry = self->_registry;
    const L10n l10n = registry.read(l10nProvider);
    const QString productId = self->_form.productId;
    const QStringList storeIds = self->_publishStores;
    const std::shared_ptr<PublishQueue> queue = self->_queue;
    QString message;
    try {
        co_await persistImpl(self, &registry, self->_form, false);
        // Saved: the uploads run in the queue; the page stays free meanwhile.
        const QStringList productIds{productId};
        const EnqueueResult result = co_await queue->enqueue(productIds, storeIds, false);
        if (!result.skipped.isEmpty()) {
            message = l10n.t(QStringLiteral("ws.alert_fail")) + QStringLiteral(": ") +
                      ProductList::skipLabel(result.skipped.first().second, l10n);
        } else {
            message = l10n.t(QStringLiteral("products.publish_queued_stores"), {{QStringLiteral("n"), QString::number(storeIds.size())}});
        }
    } catch (...) {
        message = l10n.t(QStringLiteral("ws.alert_fail")) + QStringLiteral(": ") +
                  formatApiError(std::current_exception(), l10n);
    }
    registry.invalidate(productsProvider(std::optional<QString>()));
    if (!self) co_return;
    showSnackBar(self, message);
}

} // namespace qm
