#pragma once

#include "data/records.h"

#include <QList>
#include <QListWidget>
#include <QStringList>

namespace qm {

// The stores to publish to, each with a tick (Space or a click toggles it); several may be chosen.
class StoreChoiceList : public QListWidget {
    Q_OBJECT
public:
    explicit StoreChoiceList(QWidget *parent = nullptr);

    // Stores in the given order; `checked` ids are ticked, ids of no listed store are dropped.
    void setStores(const QList<StoreConnection> &stores, const QStringList &checked);
    // Ticked stores in the list's order.
    QStringList checkedIds() const;
    void setChecked(const QString &storeId, bool checked);

    QSize sizeHint() const override;

Q_SIGNALS:
    void checkedChanged();
};

} // namespace qm
