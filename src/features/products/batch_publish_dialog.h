#pragma once

#include "core/l10n.h"
#include "data/records.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace qm {

struct BatchPublishChoice {
    // One job per product and store; never empty in an answer.
    QStringList storeIds;
    bool includeVideo = false;
};

// Asks for the target stores and whether videos go along; nothing when the operator cancels or
// closes the dialog. `stores` must not be empty.
QCoro::Task<std::optional<BatchPublishChoice>> askBatchPublish(QWidget *anchor, L10n l10n, QList<StoreConnection> stores,
                                                               int count, BatchPublishChoice preset);

} // namespace qm
