#pragma once

#include <QStyledItemDelegate>

namespace qm {

// Paints one product row: tick box, thumbnail (a plain square while it loads) or status badge,
// title, two detail lines, and the open and delete marks; reports clicks on them.
class ProductRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    enum class Part { row, tick, open, remove };
    static QRect partRect(const QRect &row, Part part);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

Q_SIGNALS:
    void clicked(const QModelIndex &index, qm::ProductRowDelegate::Part part);
};

} // namespace qm
