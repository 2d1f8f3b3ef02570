/*
 * Shows the store connections as a checkable list. setStores rebuilds the items with signals
 * blocked and then emits checkedChanged once, while the user's own ticks arrive through
 * itemChanged. Each item keeps its store id under Qt::UserRole, which checkedIds and setChecked
 * read back.
 */
#include "features/queue/store_choice_list.h"

#include "features/stores/store_setup_panel.h"
#include "theme/workstation_theme.h"

#include <QSignalBlocker>

namespace qm {

namespace {

constexpr int kVisibleRows = 5;
constexpr int kRowHeight = 30;

} // namespace

StoreChoiceList::StoreChoiceList(QWidget *parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("storeChoiceList"));
    setFont(wsFont(14));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // itemChanged fires for any item change, not only ticks, so listeners read checkedIds again.
    connect(this, &QListWidget::itemChanged, this, [this] { Q_EMIT checkedChanged(); });
}

void StoreChoiceList::setStores(const QList<StoreConnection> &stores, const QStringList &checked)
{
    {
        // Blocks itemChanged during the rebuild, so one checkedChanged at the end takes the place
        // of one per item.
        const QSignalBlocker quiet(this);
        clear();
        for (const StoreConnection &store : stores) {
            auto *item = new QListWidgetItem(StoreSetupPanel::choiceLabel(store), this);
            item->setData(Qt::UserRole, store.id);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(checked.contains(store.id) ? Qt::Checked : Qt::Unchecked);
            item->setSizeHint(QSize(0, kRowHeight));
        }
        // A current row lets Space tick the first store straight from the keyboard.
        if (count() > 0) setCurrentRow(0);
    }
    // The row count changed, so the layout has to ask for sizeHint again.
    updateGeometry();
    Q_EMIT checkedChanged();
}

QStringList StoreChoiceList::checkedIds() const
{
    QStringList ids;
    for (int row = 0; row < count(); ++row) {
        if (item(row)->checkState() == Qt::Checked) ids << item(row)->data(Qt::UserRole).toString();
    }
    return ids;
}

void StoreChoiceList::setChecked(const QString &storeId, bool checked)
{
    for (int row = 0; row < count(); ++row) {
        // Every item with that id is changed, and an unknown id changes nothing. Each change emits
        // checkedChanged through itemChanged.
        if (item(row)->data(Qt::UserRole).toString() == storeId) item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

QSize StoreChoiceList::sizeHint() const
{
    // The height covers 1 to 5 rows: 3 stores give 90 plus the frame, and 8 stores stay at 150 and
    // scroll.
    const int rows = std::clamp(count(), 1, kVisibleRows);
    return QSize(QListWidget::sizeHint().width(), rows * kRowHeight + 2 * frameWidth() + 2);
}

} // namespace qm
