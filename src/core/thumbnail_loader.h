#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace qm {

// How a picture meets its box: `cover` fills it (the painter crops the overflow), `fit` stays
// inside it. Pictures are never enlarged.
enum class ThumbnailFit { cover, fit };

// A picture file shown in a box of `box` device pixels.
struct ThumbnailTarget {
    QString path;
    QSize box;
    ThumbnailFit fit = ThumbnailFit::cover;
};

struct Thumbnail {
    enum class Status { ready, missing, unreadable };
    QImage image;
    Status status = Status::missing;
    // Why there is no picture: the path and the reader's reason; empty when ready.
    QString problem;
};

// Keeps one request wanted. Dropping or cancelling it saves a decode that has not started and
// withholds the result.
class ThumbnailTicket {
public:
    ThumbnailTicket() = default;
    explicit ThumbnailTicket(std::shared_ptr<std::atomic_bool> wanted) : _wanted(std::move(wanted)) {}
    ThumbnailTicket(ThumbnailTicket &&other) noexcept = default;
    ThumbnailTicket &operator=(ThumbnailTicket &&other) noexcept;
    ThumbnailTicket(const ThumbnailTicket &) = delete;
    ThumbnailTicket &operator=(const ThumbnailTicket &) = delete;
    ~ThumbnailTicket() { cancel(); }

    void cancel();

private:
    std::shared_ptr<std::atomic_bool> _wanted;
};

// Decodes pictures at the size they are shown, on threads of its own, and keeps the results in a
// small least-recently-used cache keyed by path, box, fit and the file's modification time and
// size (a replaced file is read again); a picture larger than a quarter of the cache is not kept.
// A 12-megapixel JPEG is decoded at tile size by the JPEG decoder itself, never whole.
class ThumbnailLoader {
public:
    explicit ThumbnailLoader(qsizetype cacheBytes = 48 << 20, int threads = 2);
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader &) = delete;
    ThumbnailLoader &operator=(const ThumbnailLoader &) = delete;

    // The picture when the cache holds it for the file as it is now; reads the file's time only.
    std::optional<QImage> cached(const ThumbnailTarget &target) const;

    // Decodes `target` on the loader's threads and hands the result to `done` on the calling thread,
    // unless `receiver` (of the calling thread) is gone by then or the ticket was dropped.
    [[nodiscard]] ThumbnailTicket request(ThumbnailTarget target, QObject *receiver, std::function<void(Thumbnail)> done);
    // The same as a task, for a caller that checks its own lifetime after awaiting it.
    QCoro::Task<Thumbnail> load(ThumbnailTarget target);
    // Decodes `bytes` (a fetched picture) at size on the loader's threads; not cached.
    QCoro::Task<QImage> decode(QByteArray bytes, QSize box, ThumbnailFit fit);

    // Files decoded so far (cache hits are not decodes).
    int decodeCount() const;
    // Waits for decodes that were started; for tests and benchmarks.
    bool waitForIdle(int ms);

    struct Shared;

private:
    std::shared_ptr<Shared> _shared;
    std::unique_ptr<QThreadPool> _pool;
};

} // namespace qm
