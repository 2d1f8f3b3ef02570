#include "core/thumbnail_loader.h"

#include <QBuffer>
#include <QCache>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

namespace qm {

struct ThumbnailLoader::Shared {
    explicit Shared(qsizetype cacheBytes) : cache(int(std::max<qsizetype>(1, cacheBytes / 1024))) {}

    std::optional<QImage> find(const QString &key)
    {
        std::lock_guard lock(mutex);
        if (const QImage *hit = cache.object(key)) return *hit;
        return std::nullopt;
    }
    void keep(const QString &key, const QImage &image)
    {
        const auto cost = qsizetype(std::max<qsizetype>(1, image.sizeInBytes() / 1024));
        std::lock_guard lock(mutex);
        // One preview-sized picture must not push out the tiles and rows on screen.
        if (cost > cache.maxCost() / 4) return;
        cache.insert(key, new QImage(image), cost);
    }

    std::mutex mutex;
    // Cost in KiB.
    QCache<QString, QImage> cache;
    std::atomic_int decodes{0};
};

namespace {

// The file as it is now: a replaced or rewritten file has another key.
QString cacheKey(const ThumbnailTarget &target, const QFileInfo &file)
{
    return QStringLiteral("%1|%2x%3|%4|%5|%6")
        .arg(target.path)
        .arg(target.box.width())
        .arg(target.box.height())
        .arg(int(target.fit))
        .arg(file.lastModified().toMSecsSinceEpoch())
        .arg(file.size());
}

// Reads the picture upright, asking the decoder for the shown size (a JPEG is then decoded at a
// fraction of its size) instead of decoding it whole and scaling afterwards.
QImage readAtSize(QImageReader &reader, QSize box, ThumbnailFit fit)
{
    reader.setAutoTransform(true);
    // Above 50 the scaling that finishes the decoder's coarse steps is smooth.
    reader.setQuality(90);
    const QSize stored = reader.size();
    if (stored.isValid() && !stored.isEmpty() && box.isValid() && !box.isEmpty()) {
        // The scaled size is of the picture as stored, before it is turned upright.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize upright = turned ? stored.transposed() : stored;
        const QSize shown =
            upright.scaled(box, fit == ThumbnailFit::cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        if (!shown.isEmpty() && shown.width() < upright.width()) reader.setScaledSize(turned ? shown.transposed() : shown);
    }
    return reader.read();
}

// Decoding yields to the interface thread: on a machine with few cores, decoders at its own
// priority take the core the window needs to repaint and read the scanner.
void yieldToTheInterface()
{
#ifdef Q_OS_LINUX
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    // On Linux this applies to the calling thread alone.
    setpriority(PRIO_PROCESS, 0, 10);
#endif
}

Thumbnail decodeFile(const std::shared_ptr<ThumbnailLoader::Shared> &shared, const ThumbnailTarget &target,
                     const std::shared_ptr<std::atomic_bool> &wanted)
{
    yieldToTheInterface();
    Thumbnail result;
    // Nobody waits for it any more: a page paged past, a closed preview.
    if (!*wanted) return result;
    const QFileInfo file(target.path);
    if (!file.isFile()) {
        result.problem = QStringLiteral("no picture file at %1").arg(target.path);
        return result;
    }
    const QString key = cacheKey(target, file);
    if (std::optional<QImage> hit = shared->find(key)) {
        result.image = std::move(*hit);
        result.status = Thumbnail::Status::ready;
        return result;
    }
    QImageReader reader(target.path);
    result.image = readAtSize(reader, target.box, target.fit);
    ++shared->decodes;
    if (result.image.isNull()) {
        result.status = Thumbnail::Status::unreadable;
        result.problem = QStringLiteral("cannot read the picture %1: %2").arg(target.path, reader.errorString());
        return result;
    }
    result.status = Thumbnail::Status::ready;
    shared->keep(key, result.image);
    return result;
}

} // namespace

ThumbnailTicket &ThumbnailTicket::operator=(ThumbnailTicket &&other) noexcept
{
    if (this != &other) {
        cancel();
        _wanted = std::move(other._wanted);
    }
    return *this;
}

void ThumbnailTicket::cancel()
{
    if (_wanted) *_wanted = false;
    _wanted.reset();
}

ThumbnailLoader::ThumbnailLoader(qsizetype cacheBytes, int threads)
    : _shared(std::make_shared<Shared>(cacheBytes)), _pool(std::make_unique<QThreadPool>())
{
    _pool->setMaxThreadCount(std::max(1, threads));
}

ThumbnailLoader::~ThumbnailLoader()
{
    // Every request finishes (an unwanted one at once), so no task awaiting one is left hanging.
    _pool->waitForDone();
}

std::optional<QImage> ThumbnailLoader::cached(const ThumbnailTarget &target) const
{
    const QFileInfo file(target.path);
    if (!file.isFile()) return std::nullopt;
    return _shared->find(cacheKey(target, file));
}

ThumbnailTicket ThumbnailLoader::request(ThumbnailTarget target, QObject *receiver, std::function<void(Thumbnail)> done)
{
    auto wanted = std::make_shared<std::atomic_bool>(true);
    // The watcher lives and dies with the receiver: nothing is delivered to a receiver that is gone.
    auto *watcher = new QFutureWatcher<Thumbnail>(receiver);
    QObject::connect(watcher, &QObject::destroyed, [wanted] { *wanted = false; });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, wanted, done = std::move(done)] {
        Thumbnail result = watcher->future().resultCount() > 0 ? watcher->result() : Thumbnail{};
        const bool deliver = *wanted;
        watcher->deleteLater();
        if (deliver && done) done(std::move(result));
    });
    watcher->setFuture(QtConcurrent::run(_pool.get(), decodeFile, _shared, std::move(target), wanted));
    return ThumbnailTicket(wanted);
}

QCoro::Task<Thumbnail> ThumbnailLoader::load(ThumbnailTarget target)
{
    const auto wanted = std::make_shared<std::atomic_bool>(true);
    QFuture<Thumbnail> work = QtConcurrent::run(_pool.get(), decodeFile, _shared, std::move(target), wanted);
    Thumbnail result = co_await work;
    co_return result;
}

QCoro::Task<QImage> ThumbnailLoader::decode(QByteArray bytes, QSize box, ThumbnailFit fit)
{
    QFuture<QImage> work = QtConcurrent::run(_pool.get(), [](QByteArray data, QSize size, ThumbnailFit how) {
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        return readAtSize(reader, size, how);
    }, std::move(bytes), box, fit);
    QImage image = co_await work;
    co_return image;
}

int ThumbnailLoader::decodeCount() const
{
    return _shared->decodes;
}

bool ThumbnailLoader::waitForIdle(int ms)
{
    return _pool->waitForDone(ms);
}

} // namespace qm
