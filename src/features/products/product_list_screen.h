#pragma once

#include "features/products/product_list_data.h"
#include "features/products/product_row_delegate.h"
#include "features/shell/titled_page.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace qm {

class ProductListModel;
class ProductStoreStates;
class WsSpinner;

// Stored products ("/products"): twenty at a time, newest change first, with a search, a date
// filter, thumbnails and a selection that spans pages.
class ProductListScreen : public TitledPage {
    Q_OBJECT
public:
    explicit ProductListScreen(AppRegistry &registry, QWidget *parent = nullptr);

    ProductListModel *model() const { return _model; }
    QListView *list() const { return _list; }
    QLineEdit *searchField() const { return _search; }
    QComboBox *dateFilterBox() const { return _dateFilter; }
    // Runs the search a pause after the last keystroke.
    QTimer *searchTimer() const { return _searchDelay; }
    QCheckBox *selectAllBox() const { return _selectAll; }
    QLabel *pageInfo() const { return _pageInfo; }
    QLabel *emptyText() const { return _empty; }
    bool isLoading() const { return _loading; }
    int currentPage() const { return _pageIndex; }

    // Reloads for the current search, filter and page.
    QCoro::Task<> reload(bool clearSelection = false);
    void applySearch();
    void chooseFilter(ProductList::DateFilter filter);
    void goToPage(int page);
    QCoro::Task<> selectAllFiltered();
    // Asks, naming the product and its SKU, then deletes the product and its media rows (the
    // files stay on disk).
    QCoro::Task<> deleteProduct(QString id, QString title, QString sku);
    QCoro::Task<> exportSelected();
    QCoro::Task<> exportAllFiltered();
    // Asks for the stores, queues the selected matches for them and says what was queued and skipped.
    QCoro::Task<> batchPublish();
    bool isPublishing() const { return _publishing; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // `quiet`: the page stays as it is while the new one is read (a change made on another station).
    static QCoro::Task<> reloadImpl(QPointer<ProductListScreen> self, bool clearSelection, bool quiet = false);
    // Reads the page again when the shared catalogue announces a change of any product.
    void followCatalogue(const std::shared_ptr<Catalogue> &catalogue);
    static QCoro::Task<> selectAllImpl(QPointer<ProductListScreen> self);
    static QCoro::Task<> deleteImpl(QPointer<ProductListScreen> self, QString id, QString title, QString sku);
    static QCoro::Task<> exportImpl(QPointer<ProductListScreen> self, bool selectedOnly);
    static QCoro::Task<> batchPublishImpl(QPointer<ProductListScreen> self);

    void redraw();
    void followStoreStates();
    void rowClicked(const QModelIndex &index, ProductRowDelegate::Part part);

    std::optional<QString> _query;
    ProductList::DateFilter _filter = ProductList::DateFilter::all;
    int _pageIndex = 0;
    bool _loading = true;
    // Why the last reload read nothing (a search too long for the catalogue, a failed read);
    // shown in place of the rows.
    std::optional<QString> _loadProblem;
    bool _shownOnce = false;
    int _reloads = 0;
    QPointer<QObject> _followed;
    bool _publishing = false;
    bool _exporting = false;

    ProductListModel *_model;
    ProductStoreStates *_storeStates = nullptr;
    QToolButton *_selectedCount;
    QToolButton *_publishSelected;
    QToolButton *_exportSelected;
    QToolButton *_exportAll;
    QToolButton *_newProduct;
    QLineEdit *_search;
    QTimer *_searchDelay;
    QComboBox *_dateFilter;
    QWidget *_selectionRow;
    QCheckBox *_selectAll;
    QToolButton *_rowPublish;
    QToolButton *_rowExport;
    QStackedWidget *_area;
    WsSpinner *_spinner;
    QLabel *_empty;
    QListView *_list;
    QWidget *_footer;
    QLabel *_pageInfo;
    QToolButton *_previous;
    QToolButton *_next;
};

} // namespace qm
