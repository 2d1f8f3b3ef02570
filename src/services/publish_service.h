#pragma once

#include "connectors/store_connector.h"
#include "core/l10n.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class AppDatabase;

struct BatchPublishItemResult {
    // The product's title, or its id when the title is blank.
    QString label;
    bool success = false;
    // Not sent to the store.
    bool skipped = false;
    // A skip code, or the store's failure.
    std::optional<QString> reason;
};

struct BatchPublishResult {
    QList<BatchPublishItemResult> items;

    int successCount() const;
    int failedCount() const;
    int skippedCount() const;
};

struct PublishOptions {
    // Videos are left out unless asked for.
    bool includeVideo = false;
    std::function<void(double fraction, const QString &text)> onProgress;
    // The target store; absent means the product's own.
    std::optional<QString> storeId;
};

using ConnectorFactory = std::function<std::unique_ptr<StoreConnector>(const StoreConnection &)>;

// Publishes catalogue products through the connector of their store and writes the outcome back
// to the product, its media and the publish log. Keeps no state besides the database; it must
// outlive the tasks it starts.
class PublishService {
public:
    explicit PublishService(std::shared_ptr<AppDatabase> database, StoreConnector::LogFunction log = {},
                            ConnectorFactory connectors = buildConnector);

    // Store failures come back in the result; database failures and unreadable credentials throw.
    QCoro::Task<PublishResult> publish(QString productId, L10n l10n, PublishOptions options = {});

    // A skip code, or nothing when the product may be published.
    static std::optional<QString> validateForPublish(const LocalProduct &product, const QList<LocalMedia> &media);

    // One product after another; progress gets (handled so far, total, label).
    QCoro::Task<BatchPublishResult> publishMany(QStringList productIds, QString storeId, bool includeVideo, L10n l10n,
                                                std::function<void(int done, int total, const QString &label)> onProgress = {});

private:
    std::shared_ptr<AppDatabase> _database;
    StoreConnector::LogFunction _log;
    ConnectorFactory _connectors;
};

} // namespace qm
