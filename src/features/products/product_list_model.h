#pragma once

#include "core/l10n.h"
#include "features/products/product_list_data.h"

#include <QAbstractListModel>
#include <QColor>
#include <QSet>

namespace qm {

// The rows of one product list page, and the selection that spans every page.
class ProductListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        // Status, price and change time joined with " · ".
        StatusLineRole,
        // SKU, location and weight joined with " · ".
        MetaLineRole,
        StatusColorRole,
        // The first photo when its file exists; empty otherwise (the row shows a badge).
        ThumbnailRole,
    };

    explicit ProductListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // A reload's result: the rows change and the selection keeps only matching products, or is
    // emptied when asked.
    void showPage(ProductList::Page page, bool clearSelection);
    void setL10n(const L10n &l10n);

    const ProductList::Page &page() const { return _page; }
    const QSet<QString> &selection() const { return _selection; }
    void setSelected(const QString &id, bool selected);
    void clearSelection();
    // Needs a page read with the ids.
    void selectAllFiltered();
    ProductList::SelectionState selectionState() const;

    static QColor statusColor(ProductStatus status);

Q_SIGNALS:
    void selectionChanged();

private:
    void selectionReplaced();

    ProductList::Page _page;
    QSet<QString> _selection;
    L10n _l10n;
};

} // namespace qm
