/*
 * Shows one tick box per store connection, or a "none" label when there are no stores. present
 * rebuilds the boxes only when the store list changes, and it always updates their labels and
 * ticks from `chosen`. Ticking a box does not change the stored choice. It emits chosenChanged
 * with the new list for the owner to pass back through present. New boxes are placed in the tab
 * order after the focusable widget that comes before this one.
 */
#include "features/common/store_choice.h"

#include "features/common/tick_box.h"
#include "features/stores/store_setup_panel.h"
#include "theme/flow_layout.h"
#include "theme/workstation_theme.h"

#include <QLabel>
#include <QPointer>

namespace qm {

StoreChoice::StoreChoice(QWidget *parent) : QWidget(parent)
{
    _layout = new FlowLayout(this, 12);
    _layout->setContentsMargins(0, 4, 0, 4);
    _none = new QLabel(this);
    _none->setObjectName(QStringLiteral("wsStoreNone"));
    _none->setFont(wsFont(13));
    _layout->addWidget(_none);
}

void StoreChoice::present(const QList<StoreConnection> &stores, const QStringList &chosen, const QString &none)
{
    _chosen = chosen;
    _none->setText(none);
    _none->setVisible(stores.isEmpty());
    // Boxes are recreated only when the stores differ, so repeated calls keep the existing widgets
    // and their focus.
    if (stores != _stores) {
        for (TickBox *check : std::as_const(_checks)) delete check;
        _checks.clear();
        _stores = stores;
        for (const StoreConnection &store : stores) {
            auto *check = new TickBox(this);
            check->setObjectName(QStringLiteral("wsStore_") + store.id);
            check->setFocusPolicy(Qt::StrongFocus);
            _layout->addWidget(check);
            _checks << check;
        }
        placeInTabOrder();
    }
    for (qsizetype i = 0; i < _stores.size(); ++i) {
        const QString id = _stores.at(i).id;
        // The callback holds a QPointer, so a box that fires after this widget is gone does
        // nothing.
        QPointer<StoreChoice> self(this);
        _checks.at(i)->present(StoreSetupPanel::choiceLabel(_stores.at(i)), _chosen.contains(id), false, [self, id](bool on) {
            if (self) self->toggle(id, on);
        });
    }
}

void StoreChoice::placeInTabOrder()
{
    // Tick boxes made after the page was built would come last on Tab: they follow the control
    // before the choice instead.
    QWidget *before = previousInFocusChain();
    // The walk goes back through the focus chain, skipping widgets without tab focus and this
    // widget's own children, until it finds the control before the choice.
    while (before != this && (!(before->focusPolicy() & Qt::TabFocus) || isAncestorOf(before))) {
        before = before->previousInFocusChain();
    }
    // If there is no such control before this widget, the tab order is left unchanged.
    if (before == this) return;
    for (TickBox *check : std::as_const(_checks)) {
        QWidget::setTabOrder(before, check);
        before = check;
    }
}

TickBox *StoreChoice::checkFor(const QString &storeId) const
{
    for (qsizetype i = 0; i < _stores.size(); ++i) {
        if (_stores.at(i).id == storeId) return _checks.at(i);
    }
    return nullptr;
}

void StoreChoice::toggle(const QString &storeId, bool on)
{
    QStringList next = _chosen;
    // removeAll drops duplicates as well, so turning a store on appends it once at the end.
    next.removeAll(storeId);
    if (on) next << storeId;
    Q_EMIT chosenChanged(next);
}

} // namespace qm
