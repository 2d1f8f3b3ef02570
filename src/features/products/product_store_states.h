#pragma once

#include "core/l10n.h"
#include "data/publish_job.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace qm {

class PublishQueue;

// Where each product of a list page stands per store ("Shop A: published · Shop B: retry"), from
// its listings and the queue's open jobs. The listings are read when the page changes and again
// only for a product whose job finished; the queue's other changes cost no catalogue read.
class ProductStoreStates : public QObject {
    Q_OBJECT
public:
    struct Sources {
        std::function<QHash<QString, QString>()> storeLabels;
        std::function<L10n()> l10n;
    };

    ProductStoreStates(std::shared_ptr<PublishQueue> queue, Sources sources, QObject *parent = nullptr);

    // The products shown now; their listings are read afresh.
    QCoro::Task<> watch(QStringList productIds);
    // The line for a watched product; empty when it is in no store and no job.
    QString lineFor(const QString &productId) const { return _lines.value(productId); }
    // Texts again (a language or store label change).
    void recompute();

Q_SIGNALS:
    // The lines of these products changed.
    void linesChanged(const QStringList &productIds);

private:
    static QCoro::Task<> readListings(QPointer<ProductStoreStates> self, QStringList productIds, quint64 generation);

    std::shared_ptr<PublishQueue> _queue;
    Sources _sources;
    QStringList _watched;
    std::map<QString, QList<ProductListing>> _listings;
    QHash<QString, QString> _lines;
    // A page change makes older reads worthless.
    quint64 _generation = 0;
};

} // namespace qm
