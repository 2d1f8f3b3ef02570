/*
 * Shows a muted still frame of a video as a tile, cropped to cover it, with a play icon on top.
 * `load` disposes the previous player, opens a new one, initializes it, moves a little in when the
 * video is long enough, pauses, and keeps the player so `paintEvent` can draw its current frame.
 * Each load carries a generation number that the constructor and `setPath` increase. A load whose
 * number is no longer current when its awaits end disposes its player instead of storing it.
 */
#include "features/media/video_poster.h"

#include "core/async.h"
#include "theme/ws_icons.h"

#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QPainter>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace qm {

VideoPoster::VideoPoster(const QString &path, QWidget *parent) : QWidget(parent), _path(path)
{
    setObjectName(QStringLiteral("VideoPoster"));
    // The deferred load captures this number; a later `setPath` raises `_generation`, which makes
    // that load stale.
    const int generation = ++_generation;
    QTimer::singleShot(0, this, [this, generation] { runDetached(load(this, _path, generation), QStringLiteral("video poster")); });
}

VideoPoster::~VideoPoster()
{
    disposePlayer();
}

void VideoPoster::setPath(const QString &path)
{
    // Setting the same path does not reload.
    if (path == _path) return;
    _path = path;
    // Unlike the constructor, this starts the load at once.
    runDetached(load(this, _path, ++_generation), QStringLiteral("video poster"));
}

QImage VideoPoster::frame() const
{
    return _ready && _player ? _player->currentFrame() : QImage();
}

void VideoPoster::disposePlayer()
{
    if (!_player) return;
    _player->dispose();
    _player.reset();
}

QCoro::Task<> VideoPoster::load(QPointer<VideoPoster> self, QString path, int generation)
{
    if (!self) co_return;
    // The old player is dropped and the tile repainted blank before the new one opens.
    self->disposePlayer();
    self->_ready = false;
    self->update();
    // A missing file leaves no player and `_ready` false, and still emits `loaded`.
    if (!QFileInfo(path).isFile()) {
        Q_EMIT self->loaded();
        co_return;
    }

    std::unique_ptr<VideoPlayer> player = openVideoPlayer(path);
    // Silent before opening: a tile never makes a sound.
    player->setVolume(0);
    bool failed = false;
    try {
        co_await player->initialize();
        // The very first frame is often black or a fade; a little in shows the item.
        if (player->durationMs() > 400) {
            co_await player->seekTo(200);
            co_await QCoro::sleepFor(80ms);
        }
        // Pausing keeps the frame reached here on screen.
        player->pause();
    } catch (...) {
        // Any exception counts as a failure; no message is kept.
        failed = true;
    }
    // Current means the widget still exists and no newer load has started since this one.
    const bool current = self && self->_generation == generation;
    // A stale load disposes its player silently; only a current one resets the tile and emits
    // `loaded`.
    if (failed || !current) {
        player->dispose();
        if (current) {
            self->_ready = false;
            self->update();
            Q_EMIT self->loaded();
        }
        co_return;
    }
    self->_player = std::move(player);
    VideoPoster *poster = self.data();
    // Later frames repaint the tile; the poster is the connection context, so the connection ends
    // with it.
    connect(poster->_player.get(), &VideoPlayer::frameChanged, poster, [poster] { poster->update(); });
    self->_ready = true;
    self->update();
    Q_EMIT self->loaded();
}

void VideoPoster::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), QColor(0x12, 0x14, 0x18));
    const QImage image = frame();
    if (!image.isNull()) {
        // Cover the tile: scale to the larger ratio and cut the overflow evenly.
        const QSizeF target = QSizeF(image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        // Example: a 1920×1080 frame in a 100×100 tile scales to about 177.8×100 with x ≈ −38.9,
        // so about 39 px are cut from each side.
        const QRectF box((width() - target.width()) / 2, (height() - target.height()) / 2, target.width(), target.height());
        painter.setClipRect(rect());
        painter.drawImage(box, image);
    }
    // The icon is 2/5 of the shorter side, clamped to 20–56. A 100 px tile gives 40, a 200 px tile
    // gives 56, and a 40 px tile gives 20.
    const int icon = std::clamp(std::min(width(), height()) * 2 / 5, 20, 56);
    painter.drawPixmap((width() - icon) / 2, (height() - icon) / 2,
                       wsIconPixmap(QStringLiteral("play_circle_filled"), icon, QColor(255, 255, 255, 235), devicePixelRatioF()));
}

} // namespace qm
