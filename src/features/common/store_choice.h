#pragma once

#include "data/records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace qm {

class FlowLayout;
class TickBox;

// The stores to publish to: one tick box per saved store, in the order given, each taking the
// focus (Tab) and toggled by Space or a click. The order of ticking is kept, so the first ticked is
// the product's own store. The caller owns the choice: a toggle only asks for it through
// `chosenChanged`, and the next `present` shows it. No tick keeps the item local.
class StoreChoice : public QWidget {
    Q_OBJECT
public:
    explicit StoreChoice(QWidget *parent = nullptr);
    // `none` is shown when there is no store to choose.
    void present(const QList<StoreConnection> &stores, const QStringList &chosen, const QString &none);
    const QStringList &chosen() const { return _chosen; }
    // The tick box of a store, for tests and the screen grabs.
    TickBox *checkFor(const QString &storeId) const;

Q_SIGNALS:
    void chosenChanged(const QStringList &storeIds);

private:
    void toggle(const QString &storeId, bool on);
    void placeInTabOrder();

    FlowLayout *_layout;
    QLabel *_none;
    QList<StoreConnection> _stores;
    QStringList _chosen;
    QList<TickBox *> _checks;
};

} // namespace qm
