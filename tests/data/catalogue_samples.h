/*
 * Builds sample product and media rows for the catalogue tests and reads their ids back out for
 * comparison. addFiveProducts writes its five products out of id order, with update times running
 * from 5000 for p1 down to 1000 for p5. Tests that expect p1 to p5 therefore check the catalogue's
 * own ordering and not the order of insertion.
 */
#pragma once

// Rows the catalogue tests write, on the file and on the server alike.

#include "data/catalogue.h"
#include "support/wait_task.h"

#include <QStringList>

inline qm::LocalProduct product(const QString &id, const QString &sku, const QString &title, qint64 updatedAt)
{
    qm::LocalProduct p;
    p.id = id;
    p.sku = sku;
    p.title = title;
    p.createdAt = 1000;
    p.updatedAt = updatedAt;
    return p;
}

inline qm::LocalMedia media(const QString &id, const QString &productId, const QString &type, qint64 sortOrder,
                            const QString &path = {})
{
    // An empty path becomes "/media/<id>.jpg", so media("a", "p1", "photo", 0) stores
    // "/media/a.jpg"; the field before sortOrder is left empty.
    return qm::LocalMedia{id, productId, type, path.isEmpty() ? QStringLiteral("/media/%1.jpg").arg(id) : path, {},
                          sortOrder};
}

inline QStringList idsOf(const QList<qm::LocalProduct> &products)
{
    QStringList ids;
    for (const qm::LocalProduct &p : products) ids << p.id;
    return ids;
}

inline QStringList idsOf(const QList<qm::LocalMedia> &list)
{
    QStringList ids;
    for (const qm::LocalMedia &m : list) ids << m.id;
    return ids;
}

// Five products with distinct update times, newest first: p1 .. p5.
inline void addFiveProducts(qm::Catalogue &db)
{
    waitTask(db.upsertProduct(product("p3", "TI_300", "100% Silk Tie", 3000)));
    waitTask(db.upsertProduct(product("p1", "SC-100", "Red Wool Scarf", 5000)));
    // p5 has neither SKU nor title, so only blank searches and date filters can ever return it.
    waitTask(db.upsertProduct(product("p5", "", "", 1000)));
    waitTask(db.upsertProduct(product("p2", "sh-200", "blue cotton shirt", 4000)));
    waitTask(db.upsertProduct(product("p4", "BE-400", "Leather belt", 2000)));
}
