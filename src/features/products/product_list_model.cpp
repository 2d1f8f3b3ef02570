/*
 * A list model over one ProductList::Page. showPage swaps the page inside a model reset, prunes or
 * clears the selection, and starts thumbnail requests whose callbacks fill _thumbnails row by row.
 * data derives every role from the page's products plus three side tables: thumbnails by id,
 * per-store lines by id (kept across pages) and the selection set. The selection spans pages and
 * changes only through setSelected, clearSelection or selectAllFiltered. Each change emits
 * dataChanged for the rows it affects and selectionChanged so the screen can redraw.
 */
#include "features/products/product_list_model.h"

#include <QDateTime>
#include <QGuiApplication>

#include <cmath>

namespace qm {

ProductListModel::ProductListModel(std::shared_ptr<ThumbnailLoader> thumbnails, QObject *parent)
    : QAbstractListModel(parent), _thumbnailLoader(std::move(thumbnails))
{
}

int ProductListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(_page.items.size());
}

QColor ProductListModel::statusColor(ProductStatus status)
{
    switch (status) {
    case ProductStatus::draft: return QColor(0xFF9E9E9E);
    case ProductStatus::ready: return QColor(0xFF4FC3F7);
    case ProductStatus::published: return QColor(0xFF4CAF50);
    case ProductStatus::failed: return QColor(0xFFF44336);
    }
    // Fallback for a status value outside the enumerators.
    return QColor(0xFF9E9E9E);
}

QVariant ProductListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _page.items.size()) return {};
    const LocalProduct &p = _page.items.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return p.title.isEmpty() ? _l10n.t(QStringLiteral("products.no_title")) : p.title;
    case IdRole: return p.id;
    case Qt::CheckStateRole: return _selection.contains(p.id) ? Qt::Checked : Qt::Unchecked;
    case StoreStatesRole: return _storeStates.value(p.id);
    case StatusLineRole: {
        // The stores' states, when the product has any, say more than the primary store's status.
        const QString stores = _storeStates.value(p.id);
        // With no store line the localized primary status leads. A price shows only when it is
        // positive, with two decimals.
        QStringList parts{stores.isEmpty() ? ProductStatusX::labelOf(p.status, _l10n) : stores};
        if (p.price > 0) parts << QString::number(p.price, 'f', 2);
        parts << QDateTime::fromMSecsSinceEpoch(p.updatedAt).toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
        return parts.join(QStringLiteral(" · "));
    }
    case MetaLineRole: {
        const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("—") : text; };
        return QStringList{_l10n.t(QStringLiteral("products.meta_sku")) + QStringLiteral(": ") + orDash(p.sku),
                           _l10n.t(QStringLiteral("products.meta_location")) + QStringLiteral(": ") + orDash(p.locationCode),
                           _l10n.t(QStringLiteral("products.weight_line"),
                                   {{QStringLiteral("weight"), ProductList::formatWeight(p.weight)},
                                    {QStringLiteral("unit"), p.weightUnit}})}
            .join(QStringLiteral(" · "));
    }
    case StatusColorRole: return statusColor(p.status);
    case ThumbnailRole: return _thumbnails.value(p.id);
    // No entry means a request is still out (loading). A null image means the badge: it is stored
    // for rows without a path or loader, and for a result that arrives empty.
    case ThumbnailStateRole: {
        const auto found = _thumbnails.constFind(p.id);
        if (found == _thumbnails.cend()) return int(ThumbnailState::loading);
        return int(found->isNull() ? ThumbnailState::badge : ThumbnailState::ready);
    }
    default: return {};
    }
}

bool ProductListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= _page.items.size()) return false;
    // Routed through setSelected, so the repaint and selectionChanged happen just as for a tick on
    // the delegate. It returns true even when nothing changed.
    setSelected(_page.items.at(index.row()).id, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags ProductListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // Every valid row is checkable, because the check state is the cross-page selection, not the
    // view's own selection.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void ProductListModel::showPage(ProductList::Page page, bool clearSelection)
{
    // The reset brackets both the swap and the thumbnail pass, so views never read rows of the old
    // page against the tables of the new one.
    beginResetModel();
    _page = std::move(page);
    requestThumbnails();
    // A page read without the ids comes only while nothing is selected, so there is nothing to prune.
    if (clearSelection) {
        _selection.clear();
    } else if (_page.hasIds) {
        _selection = ProductList::pruned(_selection, _page.filteredIds);
    }
    endResetModel();
    // Emitted after the reset ends, so listeners read the new page and selection.
    Q_EMIT selectionChanged();
}

void ProductListModel::requestThumbnails()
{
    // Dropping the old tickets abandons the previous page's decodes, and _pending restarts
    // counting for this page.
    _tickets.clear();
    _thumbnails.clear();
    _pending = 0;
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Size in device pixels, rounded up so a fractional ratio never under-sizes: 48 × 1.3 = 62.4 →
    // 63.
    const int side = int(std::ceil(thumbnailSide * dpr));
    for (int row = 0; row < _page.items.size(); ++row) {
        const QString id = _page.items.at(row).id;
        std::optional<QString> path;
        // A linear scan of the page's pairs; if an id appears twice, the last path wins.
        for (const auto &[owner, photo] : _page.thumbnails) {
            if (owner == id) path = photo;
        }
        // Rows with nothing to decode get a null image at once, so they show the badge instead of
        // loading.
        if (!path || path->isEmpty() || !_thumbnailLoader) {
            _thumbnails.insert(id, QImage());
            continue;
        }
        const ThumbnailTarget target{*path, {side, side}, ThumbnailFit::cover};
        // Paging back to a page seen a moment ago shows its pictures at once.
        if (std::optional<QImage> hit = _thumbnailLoader->cached(target)) {
            _thumbnails.insert(id, *hit);
            continue;
        }
        ++_pending;
        // row and id are captured together, so a late result can be checked against the row that
        // asked for it.
        _tickets.push_back(_thumbnailLoader->request(
            target, this, [this, row, id](Thumbnail thumbnail) { thumbnailArrived(row, id, thumbnail.image); }));
    }
}

void ProductListModel::thumbnailArrived(int row, const QString &id, const QImage &image)
{
    // Tickets go with their page, so a result always belongs to a row of this page.
    if (row >= _page.items.size() || _page.items.at(row).id != id) return;
    _thumbnails.insert(id, image);
    --_pending;
    Q_EMIT dataChanged(index(row), index(row), {ThumbnailRole, ThumbnailStateRole});
}

void ProductListModel::setL10n(const L10n &l10n)
{
    _l10n = l10n;
    // Titles, status labels and meta lines are all localized, so every row is repainted for all
    // roles.
    if (!_page.items.isEmpty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

void ProductListModel::setStoreStates(const QString &productId, const QString &line)
{
    // An unchanged line repaints nothing. An empty one removes the entry, so the row falls back to
    // its status label.
    if (_storeStates.value(productId) == line) return;
    if (line.isEmpty()) {
        _storeStates.remove(productId);
    } else {
        _storeStates.insert(productId, line);
    }
    for (int row = 0; row < _page.items.size(); ++row) {
        if (_page.items.at(row).id == productId) {
            Q_EMIT dataChanged(index(row), index(row), {StoreStatesRole, StatusLineRole, Qt::ToolTipRole});
        }
    }
}

void ProductListModel::setSelected(const QString &id, bool selected)
{
    const bool had = _selection.contains(id);
    // Re-ticking an id that is already selected changes nothing and emits no signals.
    if (had == selected) return;
    if (selected) {
        _selection.insert(id);
    } else {
        _selection.remove(id);
    }
    for (int row = 0; row < _page.items.size(); ++row) {
        if (_page.items.at(row).id == id) Q_EMIT dataChanged(index(row), index(row), {Qt::CheckStateRole});
    }
    Q_EMIT selectionChanged();
}

void ProductListModel::selectionReplaced()
{
    if (!_page.items.isEmpty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
    Q_EMIT selectionChanged();
}

void ProductListModel::clearSelection()
{
    _selection.clear();
    selectionReplaced();
}

void ProductListModel::selectAllFiltered()
{
    // This replaces the selection rather than adding to it. On a page read without ids,
    // filteredIds is empty and this selects nothing.
    _selection = QSet<QString>(_page.filteredIds.cbegin(), _page.filteredIds.cend());
    selectionReplaced();
}

ProductList::SelectionState ProductListModel::selectionState() const
{
    if (_page.hasIds) return ProductList::selectionState(_selection, _page.filteredIds);
    // A page read without the ids came while nothing was selected: every id picked since is a
    // match on this page, so the count alone tells.
    if (_selection.isEmpty()) return ProductList::SelectionState::none;
    // For example, a total of 3 with 3 ticked gives all, and 2 ticked gives some.
    return _selection.size() >= _page.total ? ProductList::SelectionState::all : ProductList::SelectionState::some;
}

} // namespace qm
