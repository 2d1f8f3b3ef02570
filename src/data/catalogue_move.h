#pragma once

#include "data/catalogue.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace qm {

// Something of the station's catalogue already in the shared one, or twice on the station.
struct MoveCollision {
    enum class Kind { sku, product, store, job, account };
    Kind kind;
    // The SKU, or the id.
    QString value;
    // For a SKU: the title of the product that holds it there ("" when it is twice on the station).
    QString holder;

    friend bool operator==(const MoveCollision &, const MoveCollision &) = default;
};

// The move was refused before anything was written: the collisions, in table order.
class MoveRefused : public std::runtime_error {
public:
    explicit MoveRefused(QList<MoveCollision> collisions);
    const QList<MoveCollision> &collisions() const { return _collisions; }

private:
    QList<MoveCollision> _collisions;
};

struct MoveReport {
    int products = 0;
    int media = 0;
    int stores = 0;
    int accounts = 0;
    int listings = 0;
    int jobs = 0;
    int logLines = 0;
    // Accounts whose email the shared catalogue already had: its own account stays and is the one
    // to sign in with.
    QStringList accountsKept;
};

// Copies everything of `from` (a station's file) into `to` (a shared catalogue) in one
// transaction: products with their media, store connections, accounts, listings, publish jobs and
// the publish log. A product id, store id or job id `to` already holds, or a SKU it holds (or that
// the station holds twice), refuses the whole move with MoveRefused listing them all; nothing is
// merged. `from` is left as it was.
QCoro::Task<MoveReport> moveCatalogue(std::shared_ptr<Catalogue> from, std::shared_ptr<Catalogue> to);

} // namespace qm
