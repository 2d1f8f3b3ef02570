#pragma once

// Catalogue contents for the publish queue's tests and bench: a KORVANE store at a local
// marketplace and products ready to publish, with real media files.
#include "data/catalogue.h"
#include "data/records.h"

#include "support/local_marketplace.h"
#include "support/wait_task.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

struct QueuedProduct {
    qm::LocalProduct product;
    QList<qm::LocalMedia> media;
};

// A KORVANE store at `market`, signed in already.
inline qm::StoreConnection marketplaceStore(const QString &id, const LocalMarketplace &market)
{
    qm::StoreConnection store;
    store.id = id;
    store.platform = qm::StorePlatform::korvane;
    store.label = QStringLiteral("Local market");
    store.baseUrl = market.url().toString();
    store.credentialsJson = QStringLiteral("{\"token\":\"%1\"}").arg(QLatin1String(LocalMarketplace::kToken));
    store.createdAt = 1;
    return store;
}

// Writes `bytes` bytes of a pattern that differs per file; false when the file cannot be written.
inline bool writeMediaFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    const uint seed = qHash(path);
    for (qsizetype i = 0; i < block.size(); ++i) block[i] = char((i * 31 + seed) & 0xff);
    for (qint64 written = 0; written < bytes;) {
        const qint64 n = std::min<qint64>(block.size(), bytes - written);
        if (file.write(block.constData(), n) != n) return false;
        written += n;
    }
    return true;
}

// Product number `n` with `photos` photos and, when videoBytes > 0, a video, written into
// `folder`. File names carry the product's number: the storage counts uploads by file name. With
// `videoSource`, the video is a hard link to that file instead of a file of its own.
inline QueuedProduct readyProduct(const QString &folder, int n, int photos, qint64 photoBytes, qint64 videoBytes,
                                  const QString &videoSource = {})
{
    QueuedProduct made;
    const QString tag = QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0'));
    made.product.id = QStringLiteral("product-") + tag;
    made.product.sku = QStringLiteral("QUEUE-") + tag;
    made.product.title = QStringLiteral("Queued item ") + tag;
    made.product.category = QStringLiteral("Clothing & Apparel > Bags");
    made.product.brand = QStringLiteral("North");
    made.product.price = 12.5;
    made.product.weight = 1.2;
    made.product.status = qm::ProductStatus::ready;
    made.product.createdAt = made.product.updatedAt = 1000 + n;
    const auto add = [&](const QString &type, const QString &name, qint64 bytes) {
        const QString path = QDir(folder).filePath(name);
        const bool linked = type == QLatin1String("video") && !videoSource.isEmpty();
        if (linked ? ::link(QFile::encodeName(videoSource).constData(), QFile::encodeName(path).constData()) != 0
                   : !writeMediaFile(path, bytes)) {
            qFatal("cannot write %s", qPrintable(path));
        }
        made.media << qm::LocalMedia{made.product.id + QLatin1Char('-') + name, made.product.id, type, path, QString(),
                                     qint64(made.media.size())};
    };
    for (int i = 1; i <= photos; ++i) add(QStringLiteral("photo"), QStringLiteral("p%1_photo%2.jpg").arg(tag).arg(i), photoBytes);
    if (videoBytes > 0) add(QStringLiteral("video"), QStringLiteral("p%1_video.mp4").arg(tag), videoBytes);
    return made;
}

inline std::string fileNameOf(const qm::LocalMedia &medium)
{
    return QFileInfo(medium.localPath).fileName().toStdString();
}
