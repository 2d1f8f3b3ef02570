#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace qm {

// What changed in a shared catalogue, as the server announces it to every station (its own writes
// included): products saved, published or deleted, and publish jobs queued, taken or finished.
// Announcements are gathered for a moment, so a burst of writes reaches the screens as one change.
// A catalogue in the station's file never announces anything.
class CatalogueEvents : public QObject {
    Q_OBJECT
public:
    explicit CatalogueEvents(QObject *parent = nullptr) : QObject(parent)
    {
        _gather.setSingleShot(true);
        _gather.setInterval(kGatherMs);
        connect(&_gather, &QTimer::timeout, this, &CatalogueEvents::flush);
    }

    // One announcement as the server carried it: "p:<product id>", "j:<product id>", or "r:" for
    // everything.
    void take(const QString &payload)
    {
        if (payload.startsWith(QLatin1String("p:"))) {
            _products.insert(payload.mid(2));
        } else if (payload.startsWith(QLatin1String("j:"))) {
            _jobs = true;
        } else if (payload.startsWith(QLatin1String("r:"))) {
            // Whole tables were written (a catalogue moved in).
            _products.clear();
            _jobs = false;
            _gather.stop();
            Q_EMIT resynced();
            return;
        }
        if (!_gather.isActive()) _gather.start();
    }
    // The announcements of a while were lost (the server was out of reach): anything may have changed.
    void takeGap() { Q_EMIT resynced(); }

    static constexpr int kGatherMs = 100;

Q_SIGNALS:
    void productsChanged(const QStringList &productIds);
    void jobsChanged();
    void resynced();

private:
    void flush()
    {
        if (!_products.isEmpty()) {
            const QStringList ids(_products.cbegin(), _products.cend());
            _products.clear();
            Q_EMIT productsChanged(ids);
        }
        if (_jobs) {
            _jobs = false;
            Q_EMIT jobsChanged();
        }
    }

    QTimer _gather;
    QSet<QString> _products;
    bool _jobs = false;
};

} // namespace qm
