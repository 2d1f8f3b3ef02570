#pragma once

#include "core/l10n.h"
#include "core/thumbnail_loader.h"
#include "features/products/product_list_data.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QSet>

#include <memory>
#include <vector>

namespace qm {

// The rows of one product list page, and the selection that spans every page. Row thumbnails are
// decoded off the interface thread; a row shows a placeholder until its picture arrives.
class ProductListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // What the row shows where the thumbnail goes.
    enum class ThumbnailState { badge, loading, ready };

    enum Role {
        IdRole = Qt::UserRole + 1,
        // Status, price and change time joined with " · ".
        StatusLineRole,
        // SKU, location and weight joined with " · ".
        MetaLineRole,
        StatusColorRole,
        // The first photo's picture (a QImage) once it has arrived.
        ThumbnailRole,
        // ThumbnailState: the status badge when the product has no readable photo.
        ThumbnailStateRole,
        // Per store: "Shop A: published · Shop B: retry"; empty when in no store.
        StoreStatesRole,
    };

    // Side of the square a row thumbnail is painted in, in device-independent pixels.
    static constexpr int thumbnailSide = 48;

    // Without a loader the rows show their status badges.
    explicit ProductListModel(std::shared_ptr<ThumbnailLoader> thumbnails = nullptr, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // A reload's result: the rows change and the selection keeps only matching products, or is
    // emptied when asked.
    void showPage(ProductList::Page page, bool clearSelection);
    void setL10n(const L10n &l10n);
    // The per-store line of one product; repaints its row alone.
    void setStoreStates(const QString &productId, const QString &line);

    const ProductList::Page &page() const { return _page; }
    const QSet<QString> &selection() const { return _selection; }
    void setSelected(const QString &id, bool selected);
    void clearSelection();
    // Needs a page read with the ids.
    void selectAllFiltered();
    ProductList::SelectionState selectionState() const;

    static QColor statusColor(ProductStatus status);
    // Rows of this page still waiting for their thumbnail.
    int pendingThumbnails() const { return _pending; }

Q_SIGNALS:
    void selectionChanged();

private:
    void selectionReplaced();
    void requestThumbnails();
    void thumbnailArrived(int row, const QString &id, const QImage &image);

    std::shared_ptr<ThumbnailLoader> _thumbnailLoader;
    // Pictures of this page's rows by product id; a null image for a row showing its badge.
    QHash<QString, QImage> _thumbnails;
    // Per-store lines by product id; outlive a page so paging back shows them at once.
    QHash<QString, QString> _storeStates;
    // Dropped with the page: a page paged past decodes nothing more.
    std::vector<ThumbnailTicket> _tickets;
    int _pending = 0;
    ProductList::Page _page;
    QSet<QString> _selection;
    L10n _l10n;
};

} // namespace qm
