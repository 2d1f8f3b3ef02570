/*
 * Builds the product list screen and drives it: selection actions, a search box with a pause
 * timer, a date filter, a tri-state select-all row, a stacked spinner/empty label/list, and a
 * paging footer. Every change of search, filter or page goes through reloadImpl, which calls
 * ProductList::load and hands the Page to ProductListModel. redraw then rebuilds every text and
 * enabled state from the model's page and selection. Coroutines hold the screen as a QPointer and
 * check it after each await, because the screen can be destroyed while one is suspended.
 */
#include "features/products/product_list_screen.h"

#include "app/router.h"
#include "core/api_error.h"
#include "core/async.h"
#include "data/catalogue_events.h"
#include "features/products/batch_publish_dialog.h"
#include "features/products/product_list_model.h"
#include "features/products/product_store_states.h"
#include "providers/app_providers.h"
#include "services/app_log.h"
#include "services/product_export.h"
#include "services/publish_queue.h"
#include "theme/workstation_theme.h"
#include "theme/ws_alert.h"
#include "theme/ws_icons.h"
#include "theme/ws_panel.h"
#include "theme/ws_progress_panel.h"
#include "theme/ws_snack_bar.h"
#include "theme/ws_spinner.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qm {

namespace {

// The pause after the last keystroke before the list follows the search box.
constexpr int kSearchDelayMs = 300;

QToolButton *iconButton(const QString &name, const QString &icon, QWidget *parent)
{
    // Shared styling for the screen's icon buttons: flat until hovered, a tinted icon and a
    // pointing cursor.
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(wsIcon(icon, QColor(ws::primaryDark)));
    button->setIconSize(QSize(22, 22));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// An icon and its text, for the actions on the selection.
QToolButton *textIconButton(const QString &name, const QString &icon, QWidget *parent)
{
    // Starts from iconButton's styling and adds a smaller icon with its text beside it.
    QToolButton *button = iconButton(name, icon, parent);
    button->setIconSize(QSize(18, 18));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFont(wsFont(13, QFont::DemiBold));
    button->setStyleSheet(QStringLiteral("QToolButton{color:#1976D2;padding:4px 10px;border-radius:6px;}"
                                         "QToolButton:hover{background:#E3F2FD;}"));
    return button;
}

} // namespace

// ---- ProductListScreen --------------------------------------------------------------------------

ProductListScreen::ProductListScreen(AppRegistry &registry, QWidget *parent)
    : TitledPage(registry, QStringLiteral("products.title"), parent),
      _model(new ProductListModel(registry.read(thumbnailLoaderProvider), this))
{
    setObjectName(QStringLiteral("ProductListScreen"));
    WsPanel *panel = mainPanel();
    _selectedCount = new QToolButton(panel);
    _selectedCount->setObjectName(QStringLiteral("productsSelectedCount"));
    _selectedCount->setAutoRaise(true);
    _selectedCount->setFont(wsFont(13, QFont::DemiBold));
    // The count button also works as a clear-selection control.
    connect(_selectedCount, &QToolButton::clicked, this, [this] { _model->clearSelection(); });
    _publishSelected = iconButton(QStringLiteral("productsPublishSelected"), QStringLiteral("cloud_upload_outlined"), panel);
    _exportSelected = iconButton(QStringLiteral("productsExportSelected"), QStringLiteral("checklist_outlined"), panel);
    _exportAll = iconButton(QStringLiteral("productsExportAll"), QStringLiteral("download_outlined"), panel);
    _newProduct = iconButton(QStringLiteral("productsNew"), QStringLiteral("add_outlined"), panel);
    // Both this button and the row's publish button run batchPublish, and its _publishing flag
    // drops a second start while one is running.
    connect(_publishSelected, &QToolButton::clicked, this, [this] { runDetached(batchPublish(), QStringLiteral("batch publish")); });
    connect(_exportSelected, &QToolButton::clicked, this, [this] { runDetached(exportSelected(), QStringLiteral("export selected")); });
    connect(_exportAll, &QToolButton::clicked, this, [this] { runDetached(exportAllFiltered(), QStringLiteral("export all")); });
    // Unlike rowClicked's "/?id=" route, this plain route names no product.
    connect(_newProduct, &QToolButton::clicked, this, [this] { _registry.read(routerProvider)->go(QStringLiteral("/")); });
    for (QWidget *action : {static_cast<QWidget *>(_selectedCount), static_cast<QWidget *>(_publishSelected),
                            static_cast<QWidget *>(_exportSelected),
                            static_cast<QWidget *>(_exportAll), static_cast<QWidget *>(_newProduct)}) {
        panel->addAction(action);
    }

    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);

    auto *filters = new QHBoxLayout;
    filters->setSpacing(10);
    _search = new QLineEdit(body);
    _search->setObjectName(QStringLiteral("productsSearch"));
    _search->setFont(wsFont(14));
    _search->setClearButtonEnabled(true);
    _search->addAction(wsIcon(QStringLiteral("search_outlined"), QColor(ws::textSecondary)), QLineEdit::LeadingPosition);
    _searchDelay = new QTimer(this);
    // Single-shot and restarted on every keystroke, so it fires once, kSearchDelayMs after the
    // last keystroke.
    _searchDelay->setSingleShot(true);
    _searchDelay->setInterval(kSearchDelayMs);
    // Text typed and taken back to the applied search keeps the list and its selection.
    connect(_searchDelay, &QTimer::timeout, this, [this] {
        // For example, with "shoe" applied, typing "shoe " trims to the same query, so the list
        // neither reloads nor clears its selection.
        if (ProductList::appliedQuery(_search->text()) != _query) applySearch();
    });
    // Enter applies the search at once, even an unchanged query, and like any applied search it
    // empties the selection.
    connect(_search, &QLineEdit::returnPressed, this, [this] { applySearch(); });
    connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The clear button empties the box: that is a search for nothing, at once.
        if (text.isEmpty()) {
            _searchDelay->stop();
            // A reload is needed only when a search was applied; otherwise the shown list has no
            // search to drop.
            if (_query) applySearch();
            return;
        }
        _searchDelay->start();
    });
    _dateFilter = new QComboBox(body);
    _dateFilter->setObjectName(QStringLiteral("productsDateFilter"));
    _dateFilter->setFixedWidth(140);
    _dateFilter->setFont(wsFont(14));
    // activated fires only on a user's choice, not on redraw's setCurrentIndex, so redraw cannot
    // start a reload. The index maps straight to DateFilter because redraw adds the items in enum
    // order, and -1 is raised to all.
    connect(_dateFilter, &QComboBox::activated, this,
            [this](int index) { chooseFilter(static_cast<ProductList::DateFilter>(std::max(index, 0))); });
    filters->addWidget(_search, 1);
    filters->addWidget(_dateFilter);
    layout->addLayout(filters);

    _selectionRow = new QWidget(body);
    auto *selection = new QHBoxLayout(_selectionRow);
    selection->setContentsMargins(12, 0, 0, 0);
    _selectAll = new QCheckBox(_selectionRow);
    _selectAll->setObjectName(QStringLiteral("productsSelectAll"));
    _selectAll->setTristate(true);
    _selectAll->setFont(wsFont(13));
    connect(_selectAll, &QCheckBox::clicked, this, [this] {
        // The direction comes from the model's selection, not from the box's own toggled state.
        // Selecting all runs asynchronously because every matching id may have to be read first.
        if (_model->selectionState() == ProductList::SelectionState::none) {
            runDetached(selectAllFiltered(), QStringLiteral("select all"));
        } else {
            _model->clearSelection();
        }
    });
    selection->addWidget(_selectAll);
    selection->addStretch(1);
    _rowPublish = textIconButton(QStringLiteral("productsRowPublish"), QStringLiteral("cloud_upload_outlined"), _selectionRow);
    _rowExport = textIconButton(QStringLiteral("productsRowExport"), QStringLiteral("download_outlined"), _selectionRow);
    connect(_rowPublish, &QToolButton::clicked, this, [this] { runDetached(batchPublish(), QStringLiteral("batch publish")); });
    connect(_rowExport, &QToolButton::clicked, this, [this] { runDetached(exportSelected(), QStringLiteral("export selected")); });
    selection->addWidget(_rowPublish);
    selection->addWidget(_rowExport);
    layout->addWidget(_selectionRow);

    _area = new QStackedWidget(body);
    _spinner = new WsSpinner(32, _area);
    auto *spinnerBox = new QWidget(_area);
    auto *spinnerLayout = new QVBoxLayout(spinnerBox);
    spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    _empty = new QLabel(_area);
    _empty->setObjectName(QStringLiteral("productsEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFont(wsFont(15));
    _empty->setStyleSheet(QStringLiteral("color:#6C757D;"));
    _list = new QListView(_area);
    _list->setObjectName(QStringLiteral("productsList"));
    _list->setModel(_model);
    _list->setFrameShape(QFrame::NoFrame);
    // Ticks come from the model's check state, and the view's own selection is turned off so the
    // two cannot disagree.
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setMouseTracking(true);
    // All rows share one size, so the view need not measure each row.
    _list->setUniformItemSizes(true);
    auto *delegate = new ProductRowDelegate(_list);
    _list->setItemDelegate(delegate);
    connect(delegate, &ProductRowDelegate::clicked, this, &ProductListScreen::rowClicked);
    // The order fixes the indices that redraw uses: 0 spinner, 1 empty label, 2 list.
    _area->addWidget(spinnerBox);
    _area->addWidget(_empty);
    _area->addWidget(_list);
    layout->addWidget(_area, 1);

    _footer = new QWidget(body);
    auto *footer = new QHBoxLayout(_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    _pageInfo = new QLabel(_footer);
    _pageInfo->setObjectName(QStringLiteral("productsPageInfo"));
    _pageInfo->setFont(wsFont(13));
    _previous = iconButton(QStringLiteral("productsPrevious"), QStringLiteral("chevron_left_outlined"), _footer);
    _next = iconButton(QStringLiteral("productsNext"), QStringLiteral("chevron_right_outlined"), _footer);
    // Out-of-range targets are fine: load clamps the page, and reloadImpl copies the clamped value
    // back.
    connect(_previous, &QToolButton::clicked, this, [this] { goToPage(_pageIndex - 1); });
    connect(_next, &QToolButton::clicked, this, [this] { goToPage(_pageIndex + 1); });
    footer->addWidget(_pageInfo);
    footer->addStretch(1);
    footer->addWidget(_previous);
    footer->addWidget(_next);
    layout->addWidget(_footer);
    panel->setBody(body);

    // Any selection change, whether from a tick, select-all or a reload's pruning, refreshes the
    // counts and buttons.
    connect(_model, &ProductListModel::selectionChanged, this, [this] { redraw(); });
    _registry.listen(l10nProvider, this, [this] { redraw(); });
    // The first paint shows an empty page, before showEvent starts the first load.
    redraw();
    followStoreStates();
}

void ProductListScreen::followStoreStates()
{
    AppRegistry *registry = &_registry;
    ProductStoreStates::Sources sources;
    // ProductStoreStates calls these sources later, so they capture the registry by pointer and
    // read the current stores and language on each call.
    sources.storeLabels = [registry] {
        QHash<QString, QString> labels;
        const AsyncValue<QList<StoreConnection>> stores = registry->read(storesProvider);
        if (!stores.hasValue()) return labels;
        // A store without a label is named by its base URL.
        for (const StoreConnection &store : stores.value()) labels.insert(store.id, store.label.isEmpty() ? store.baseUrl : store.label);
        return labels;
    };
    sources.l10n = [registry] { return registry->read(l10nProvider); };
    _storeStates = new ProductStoreStates(_registry.read(publishQueueProvider), std::move(sources), this);
    connect(_storeStates, &ProductStoreStates::linesChanged, this, [this](const QStringList &ids) {
        // Only the changed ids are pushed, and setStoreStates repaints just their rows.
        for (const QString &id : ids) _model->setStoreStates(id, _storeStates->lineFor(id));
    });
    // A new page (or search) reads its products' listings; a job's progress touches only its row.
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        QStringList ids;
        for (const LocalProduct &product : _model->page().items) ids << product.id;
        runDetached(_storeStates->watch(ids), QStringLiteral("product listings"));
    });
    // Store names and language both feed the lines, so a change to either recomputes them.
    _registry.listen(storesProvider, this, [this] { _storeStates->recompute(); });
    _registry.listen(l10nProvider, this, [this] { _storeStates->recompute(); });
}

void ProductListScreen::showEvent(QShowEvent *event)
{
    TitledPage::showEvent(event);
    // Only the first show loads. Later shows keep the current page, which catalogue events
    // refresh.
    if (_shownOnce) return;
    _shownOnce = true;
    runDetached(reload(), QStringLiteral("product list"));
}

void ProductListScreen::redraw()
{
    const L10n l10n = _registry.read(l10nProvider);
    // setL10n repaints every row, so a language change reaches the list as well.
    _model->setL10n(l10n);
    const qsizetype n = _model->selection().size();
    const QString count = QString::number(n);
    _selectedCount->setVisible(n > 0);
    _selectedCount->setText(l10n.t(QStringLiteral("products.selected_n"), {{QStringLiteral("n"), count}}));
    _publishSelected->setToolTip(n > 0 ? l10n.t(QStringLiteral("products.publish_selected_n"), {{QStringLiteral("n"), count}})
                                       : l10n.t(QStringLiteral("products.publish_selected")));
    _rowPublish->setVisible(n > 0);
    _rowExport->setVisible(n > 0);
    _rowPublish->setText(l10n.t(QStringLiteral("products.publish_selected_n"), {{QStringLiteral("n"), count}}));
    _rowExport->setText(l10n.t(QStringLiteral("products.export_selected_n"), {{QStringLiteral("n"), count}}));
    _exportSelected->setToolTip(n > 0 ? l10n.t(QStringLiteral("products.export_selected_n"), {{QStringLiteral("n"), count}})
                                      : l10n.t(QStringLiteral("products.export_selected")));
    _exportAll->setToolTip(l10n.t(QStringLiteral("products.export")));
    // Export-all needs at least one match, and the total counts the whole filter, not just this
    // page.
    _exportAll->setEnabled(_model->page().total > 0);
    _newProduct->setToolTip(l10n.t(QStringLiteral("products.new")));
    _search->setPlaceholderText(l10n.t(QStringLiteral("products.search")));
    const QStringList filters{l10n.t(QStringLiteral("products.date_all")), l10n.t(QStringLiteral("products.date_today")),
                              l10n.t(QStringLiteral("products.date_7d")), l10n.t(QStringLiteral("products.date_30d"))};
    // The first call fills the empty combo. Later calls only retitle the items, so the current
    // index survives.
    if (_dateFilter->count() != filters.size()) {
        _dateFilter->clear();
        _dateFilter->addItems(filters);
    } else {
        for (int i = 0; i < filters.size(); ++i) _dateFilter->setItemText(i, filters.at(i));
    }
    _dateFilter->setCurrentIndex(int(_filter));
    _dateFilter->setToolTip(l10n.t(QStringLiteral("products.date_filter")));

    const ProductList::Page &page = _model->page();
    _selectionRow->setVisible(page.total > 0);
    const ProductList::SelectionState state = n == 0 ? ProductList::SelectionState::none : _model->selectionState();
    _selectAll->setCheckState(state == ProductList::SelectionState::all    ? Qt::Checked
                              : state == ProductList::SelectionState::none ? Qt::Unchecked
                                                                           : Qt::PartiallyChecked);
    // Once every match is ticked, the label offers clearing; otherwise it offers selecting all.
    _selectAll->setText(l10n.t(state == ProductList::SelectionState::all ? QStringLiteral("products.clear_selection")
                                                                        : QStringLiteral("products.select_all")));
    // A failed load's reason replaces the generic empty text until a load succeeds.
    _empty->setText(_loadProblem ? *_loadProblem : l10n.t(QStringLiteral("products.empty")));
    // Loading takes precedence, so a non-quiet reload hides the old rows behind the spinner.
    _area->setCurrentIndex(_loading ? 0 : page.items.isEmpty() ? 1 : 2);
    _footer->setVisible(page.total > 0);
    // The model's page is 0-based and is shown 1-based, so page index 1 of 3 reads as page 2.
    _pageInfo->setText(l10n.t(QStringLiteral("products.page_info"),
                              {{QStringLiteral("page"), QString::number(page.page + 1)},
                               {QStringLiteral("pages"), QString::number(page.pages)},
                               {QStringLiteral("total"), QString::number(page.total)}}));
    _previous->setEnabled(page.page > 0);
    _next->setEnabled(page.page < page.pages - 1);
    _list->viewport()->update();
}

QCoro::Task<> ProductListScreen::reload(bool clearSelection)
{
    // Wraps the screen in a QPointer so the coroutine can tell when the screen is destroyed during
    // an await.
    return reloadImpl(QPointer<ProductListScreen>(this), clearSelection);
}

void ProductListScreen::followCatalogue(const std::shared_ptr<Catalogue> &catalogue)
{
    CatalogueEvents *events = catalogue->events();
    // These events are already connected, and connecting them again would reload twice per change.
    if (_followed == events) return;
    // Only the old events object's connections to this screen are dropped.
    if (_followed) disconnect(_followed, nullptr, this, nullptr);
    _followed = events;
    // A product saved, published or deleted on any station: this page is read again (the count,
    // twenty rows and their thumbnails), never the whole list.
    const auto again = [this] { runDetached(reloadImpl(this, false, true), QStringLiteral("product list")); };
    connect(events, &CatalogueEvents::productsChanged, this, again);
    connect(events, &CatalogueEvents::resynced, this, again);
}

QCoro::Task<> ProductListScreen::reloadImpl(QPointer<ProductListScreen> self, bool clearSelection, bool quiet)
{
    if (!self) co_return;
    if (!quiet) {
        // A quiet reload leaves the current rows up instead of flashing the spinner.
        self->_loading = true;
        self->redraw();
    }
    // Each reload, quiet or not, takes a new number, and after the awaits only the latest may
    // touch the screen. For example, with reloads 3 and 4 in flight, reload 3 is dropped if it
    // finishes last.
    const int reloadNumber = ++self->_reloads;
    AppRegistry &registry = self->_registry;
    try {
        const std::shared_ptr<Catalogue> db = co_await registry.future(databaseProvider);
        if (!self) co_return;
        // Follows whichever catalogue the provider gives now, so events from a replaced database
        // stop reloading this screen.
        self->followCatalogue(db);
        // The bound is taken at reload time, so "today" and the sliding spans move with each
        // reload.
        const std::optional<qint64> bound = ProductList::updatedAfterMs(self->_filter, QDateTime::currentDateTime());
        // The ids of every match are read only when a selection has to be kept.
        const bool withIds = !clearSelection && !self->_model->selection().isEmpty();
        ProductList::Page page = co_await ProductList::load(db, self->_query, bound, self->_pageIndex, withIds);
        if (!self || reloadNumber != self->_reloads) co_return;
        // Stores the clamped page, so the next goToPage steps from the page actually shown.
        self->_pageIndex = page.page;
        self->_loading = false;
        self->_loadProblem.reset();
        // showPage resets the model, and the reset also points the store-state watch at the new
        // rows.
        self->_model->showPage(std::move(page), clearSelection);
        self->redraw();
    } catch (...) {
        if (!self || reloadNumber != self->_reloads) co_return;
        // Rows of an earlier search would read as this one's matches: the list says why it is empty.
        const L10n l10n = registry.read(l10nProvider);
        try {
            // Rethrown so the catch-all can branch on the exception's type.
            throw;
        } catch (const SearchTooLongError &error) {
            self->_loadProblem = l10n.t(QStringLiteral("products.search_too_long"),
                                        {{QStringLiteral("max"), QString::number(error.limitBytes())}});
        } catch (...) {
            self->_loadProblem = formatApiError(std::current_exception(), l10n);
        }
        self->_loading = false;
        // An empty page with the selection cleared, so nothing from the failed load stays ticked
        // or counted.
        self->_model->showPage(ProductList::Page{}, true);
        self->redraw();
    }
}

void ProductListScreen::applySearch()
{
    // Stops any pending timeout, so the same text is not applied a second time.
    _searchDelay->stop();
    _query = ProductList::appliedQuery(_search->text());
    // A new search starts at the first page and drops the selection, because the matches have
    // changed.
    _pageIndex = 0;
    runDetached(reload(true), QStringLiteral("product search"));
}

void ProductListScreen::chooseFilter(ProductList::DateFilter filter)
{
    _filter = filter;
    // Handled like applySearch: back to the first page, with the selection cleared.
    _pageIndex = 0;
    runDetached(reload(true), QStringLiteral("product filter"));
}

void ProductListScreen::goToPage(int page)
{
    _pageIndex = page;
    // Paging keeps the selection. When something is selected, load reads every matching id to
    // prune it.
    runDetached(reload(false), QStringLiteral("product page"));
}

QCoro::Task<> ProductListScreen::selectAllFiltered()
{
    return selectAllImpl(QPointer<ProductListScreen>(this));
}

QCoro::Task<> ProductListScreen::selectAllImpl(QPointer<ProductListScreen> self)
{
    if (!self) co_return;
    AppRegistry &registry = self->_registry;
    try {
        const std::shared_ptr<Catalogue> db = co_await registry.future(databaseProvider);
        if (!self) co_return;
        const std::optional<qint64> bound = ProductList::updatedAfterMs(self->_filter, QDateTime::currentDateTime());
        // The ids are always read here, because selecting all needs every match, not just this
        // page.
        ProductList::Page page = co_await ProductList::load(db, self->_query, bound, self->_pageIndex, true);
        if (!self) co_return;
        self->_pageIndex = page.page;
        self->_loading = false;
        // The page is shown before selecting, so selectAllFiltered sees the fresh filteredIds.
        self->_model->showPage(std::move(page), false);
        self->_model->selectAllFiltered();
    } catch (...) {
        // Nothing is selected when the matches cannot be read.
    }
}

void ProductListScreen::rowClicked(const QModelIndex &index, ProductRowDelegate::Part part)
{
    const QString id = index.data(ProductListModel::IdRole).toString();
    switch (part) {
    case ProductRowDelegate::Part::tick:
        // Toggles from the row's current check state.
        _model->setSelected(id, index.data(Qt::CheckStateRole).toInt() != Qt::Checked);
        break;
    case ProductRowDelegate::Part::remove: {
        const LocalProduct &product = _model->page().items.at(index.row());
        // Title and SKU are copied into the coroutine's by-value parameters, because a reload can
        // replace the page row while the confirm dialog is open.
        runDetached(deleteProduct(id, product.title, product.sku), QStringLiteral("delete product"));
        break;
    }
    case ProductRowDelegate::Part::open:
    case ProductRowDelegate::Part::row: {
        // The page goes away with the route; let the click finish first.
        AppRegistry *registry = &_registry;
        // Captures the registry, not the screen, because the screen may be gone by the time the
        // timer fires.
        QTimer::singleShot(0, [registry, id] { registry->read(routerProvider)->go(QStringLiteral("/?id=") + id); });
        break;
    }
    }
}

QCoro::Task<> ProductListScreen::deleteProduct(QString id, QString title, QString sku)
{
    return deleteImpl(QPointer<ProductListScreen>(this), std::move(id), std::move(title), std::move(sku));
}

QCoro::Task<> ProductListScreen::deleteImpl(QPointer<ProductListScreen> self, QString id, QString productTitle,
                                            QString sku)
{
    if (!self) co_return;
    AppRegistry &registry = self->_registry;
    const L10n l10n = registry.read(l10nProvider);
    // An untitled product is named by its id, and an empty SKU shows a dash.
    const QString name = productTitle.isEmpty() ? id : productTitle;
    const QString title = l10n.t(QStringLiteral("products.delete_title"));
    const QString body = l10n.t(QStringLiteral("products.delete_body"),
                                {{QStringLiteral("name"), name},
                                 {QStringLiteral("sku"), sku.isEmpty() ? QStringLiteral("—") : sku}});
    const QString cancel = l10n.t(QStringLiteral("ws.warn_cancel"));
    const QString confirm = l10n.t(QStringLiteral("products.delete"));
    const bool confirmed =
        co_await showWsConfirm(self, title, body, cancel, confirm, QStringLiteral("delete_outlined"), QColor(ws::error));
    // Nothing is deleted when the dialog was cancelled or the screen closed during it.
    if (!confirmed || !self) co_return;
    try {
        const std::shared_ptr<Catalogue> db = co_await registry.future(databaseProvider);
        co_await db->deleteProduct(id);
    } catch (...) {
        // A failed delete leaves the list as it was.
        co_return;
    }
    // Cached product lists are invalidated for the unfiltered key here and for the current search
    // below.
    registry.invalidate(productsProvider(std::optional<QString>()));
    if (!self) co_return;
    if (self->_query) registry.invalidate(productsProvider(self->_query));
    // Deselected before the reload, so the selection and its count drop the deleted product at
    // once.
    self->_model->setSelected(id, false);
    // Awaited rather than detached, so the snack bar appears only after the list no longer shows
    // the product.
    co_await reloadImpl(self, false);
    if (self) showSnackBar(self, l10n.t(QStringLiteral("products.deleted")));
}

QCoro::Task<> ProductListScreen::exportSelected()
{
    return exportImpl(QPointer<ProductListScreen>(this), true);
}

QCoro::Task<> ProductListScreen::exportAllFiltered()
{
    return exportImpl(QPointer<ProductListScreen>(this), false);
}

QCoro::Task<> ProductListScreen::exportImpl(QPointer<ProductListScreen> self, bool selectedOnly)
{
    // One export at a time: a second click while one is running does nothing.
    if (!self || self->_exporting) co_return;
    AppRegistry &registry = self->_registry;
    const L10n l10n = registry.read(l10nProvider);
    if (selectedOnly && self->_model->selection().isEmpty()) {
        showSnackBar(self, l10n.t(QStringLiteral("products.export_none")));
        co_return;
    }
    self->_exporting = true;
    const QPointer<WsProgressPanel> progress =
        WsProgressPanel::open(self, l10n.t(QStringLiteral("products.export")), QStringLiteral("download_outlined"));
    // Holds the panel through a QPointer, so a closed panel just stops updating. The fraction is 0
    // until a total is known; for example, 3 of 12 gives 0.25.
    const auto show = [progress, l10n](int done, int total) {
        if (!progress) return;
        const QString text = l10n.t(QStringLiteral("products.exporting"),
                                    {{QStringLiteral("done"), QString::number(done)}, {QStringLiteral("total"), QString::number(total)}});
        progress->setProgress(text, QString(), total > 0 ? double(done) / total : 0.0);
    };
    show(0, 0);
    // What to export is fixed now; the page may go while the archive is written.
    const std::optional<QString> query = self->_query;
    const std::optional<qint64> bound = ProductList::updatedAfterMs(self->_filter, QDateTime::currentDateTime());
    const QSet<QString> selection = self->_model->selection();
    QString message;
    try {
        const std::shared_ptr<Catalogue> db = co_await registry.future(databaseProvider);
        // The whole filtered list, in its order; the export takes the selected ones from it.
        const QList<LocalProduct> all = co_await db->listProducts(query, std::nullopt, std::nullopt, bound);
        QList<LocalProduct> chosen;
        for (const LocalProduct &product : all) {
            // Selected ids that no longer match the search or filter are left out, and with
            // selectedOnly false every match is taken.
            if (!selectedOnly || selection.contains(product.id)) chosen << product;
        }
        ProductExporter exporter(db);
        // The lambda is stored as the exporter's progress callback type.
        const ExportProgress onProgress = show;
        const ProductExportResult result = co_await exporter.exportProducts(chosen, onProgress);
        message = l10n.t(QStringLiteral("products.exported_n"), {{QStringLiteral("n"), QString::number(result.productCount)}}) +
                  QStringLiteral(": ") + result.path;
    } catch (...) {
        message = formatApiError(std::current_exception(), l10n);
    }
    // The panel closes on success and failure alike before the result is shown.
    if (progress) progress->close();
    if (!self) co_return;
    self->_exporting = false;
    showSnackBar(self, message);
}

QCoro::Task<> ProductListScreen::batchPublish()
{
    return batchPublishImpl(QPointer<ProductListScreen>(this));
}

QCoro::Task<> ProductListScreen::batchPublishImpl(QPointer<ProductListScreen> self)
{
    // One publish at a time, whichever of the two buttons started it.
    if (!self || self->_publishing) co_return;
    AppRegistry &registry = self->_registry;
    const L10n l10n = registry.read(l10nProvider);
    const int selected = int(self->_model->selection().size());
    if (selected == 0) {
        showSnackBar(self, l10n.t(QStringLiteral("products.publish_none")));
        co_return;
    }
    QList<StoreConnection> stores;
    try {
        // Waits for the store list; a failure is shown, and no dialog opens.
        stores = co_await registry.future(storesProvider);
    } catch (...) {
        if (self) showSnackBar(self, formatApiError(std::current_exception(), l10n));
        co_return;
    }
    if (!self) co_return;
    if (stores.isEmpty()) {
        showSnackBar(self, l10n.t(QStringLiteral("products.publish_no_store")));
        co_return;
    }
    // The dialog opens with the first store ticked and video left out.
    const BatchPublishChoice preset{{stores.first().id}, false};
    const std::optional<BatchPublishChoice> choice = co_await askBatchPublish(self, l10n, stores, selected, preset);
    if (!choice || !self) co_return;

    // Queuing only records jobs: the uploads run in the queue while the list stays in use.
    self->_publishing = true;
    AppRegistry *reg = &registry;
    // The queue gets the database as a source to await, and the source captures the registry
    // pointer rather than the screen.
    const PublishQueue::DatabaseSource database = [reg] { return reg->future(databaseProvider); };
    const std::shared_ptr<PublishQueue> queue = registry.read(publishQueueProvider);
    // Search, filter and selection are fixed here, and queueSelection rereads the matching ids
    // itself.
    const std::optional<QString> query = self->_query;
    const std::optional<qint64> bound = ProductList::updatedAfterMs(self->_filter, QDateTime::currentDateTime());
    const QSet<QString> selection = self->_model->selection();
    const ProductList::QueuedSelection done = co_await ProductList::queueSelection(
        database, queue, query, bound, selection, choice->storeIds, choice->includeVideo, l10n);
    if (!self) co_return;
    // queueSelection catches failures in its body and reports them in the summary, so this flag is
    // cleared whenever the screen survives.
    self->_publishing = false;
    const QString ok = l10n.t(QStringLiteral("ws.validation_ok"));
    // A queued job gets the success alert. Nothing queued, including a failure, gets the plain
    // alert with the same summary.
    if (done.queued) {
        co_await showWsAlert(self, l10n.t(QStringLiteral("products.publish_queued_title")), done.summary, ok,
                             QStringLiteral("done_all_outlined"), QColor(ws::success));
    } else {
        co_await showWsAlert(self, l10n.t(QStringLiteral("products.publish_title")), done.summary, ok);
    }
}

} // namespace qm
