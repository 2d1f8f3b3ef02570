/*
 * Plays a video file in a loop and shows exactly one of three states: an error message, a spinner
 * while loading, or the picture with a play/pause button under it. The constructor builds the
 * widgets and, on the next event-loop turn, starts the static `start` coroutine. `start` opens and
 * initializes a VideoPlayer and stores it in `_player` only on success, so `_player` is either
 * null or an initialized player. `redraw` derives every visibility from `_error` and `_player`.
 * VideoSurface paints the current frame in a box of the video's aspect ratio, draws a progress bar
 * along the box's bottom, and seeks on clicks or drags in that bar.
 */
#include "features/media/inline_video_player.h"

#include "core/async.h"
#include "theme/workstation_theme.h"
#include "theme/ws_icons.h"
#include "theme/ws_spinner.h"

#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

namespace qm {

namespace {
// Used when there is no player or it reports a non-positive aspect ratio.
constexpr double kDefaultAspect = 16.0 / 9.0;
// Pixel height of the drawn bar, which sits inside the bottom rows of the video box.
constexpr int kBarHeight = 4;
// The bar is thin; the area that takes a click is taller.
constexpr int kBarGrip = 16;
} // namespace

InlineVideoPlayer::InlineVideoPlayer(const QString &path, QWidget *parent) : QWidget(parent), _path(path)
{
    setObjectName(QStringLiteral("InlineVideoPlayer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("inlineVideoError"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setFont(wsFont(14));
    _message->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(ws::error).name()));
    // Stretch 1 on the message, spinner and surface lets whichever one `redraw` shows take the
    // free height.
    layout->addWidget(_message, 1);

    _spinner = new WsSpinner(32, this);
    layout->addWidget(_spinner, 1, Qt::AlignCenter);

    _surface = new VideoSurface(this);
    layout->addWidget(_surface, 1);

    _toggle = new QToolButton(this);
    _toggle->setObjectName(QStringLiteral("inlineVideoToggle"));
    _toggle->setCursor(Qt::PointingHandCursor);
    _toggle->setFixedSize(48, 48);
    _toggle->setIconSize(QSize(28, 28));
    _toggle->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 24px; }"
                                          "QToolButton:hover { background: %2; }")
                               .arg(QColor(ws::primary).name(), QColor(ws::primaryDark).name()));
    connect(_toggle, &QToolButton::clicked, this, &InlineVideoPlayer::togglePlaying);
    layout->addWidget(_toggle, 0, Qt::AlignHCenter);

    // With no error and no player yet, this shows only the spinner.
    redraw();
    // Deferred so the constructor returns before loading starts; `start` gets a QPointer so it can
    // tell whether this widget was deleted while it waited.
    QTimer::singleShot(0, this, [this] { runDetached(start(this, _path), QStringLiteral("video player")); });
}

InlineVideoPlayer::~InlineVideoPlayer()
{
    // The player is disposed explicitly before the unique_ptr frees it; `_player` stays null when
    // loading failed or never finished.
    if (_player) _player->dispose();
}

// Static with a QPointer because the widget can be destroyed during `co_await initialize()`; every
// access to `self` after the await checks it first.
QCoro::Task<> InlineVideoPlayer::start(QPointer<InlineVideoPlayer> self, QString path)
{
    // A path that is not a regular file sets the error without opening a player.
    if (!QFileInfo(path).isFile()) {
        if (!self) co_return;
        self->_error = QStringLiteral("file_missing");
        self->redraw();
        co_return;
    }
    std::unique_ptr<VideoPlayer> player = openVideoPlayer(path);
    std::optional<QString> failure;
    try {
        co_await player->initialize();
        player->setLooping(true);
    } catch (const std::exception &error) {
        // The exception's text becomes the error shown in `_message`.
        failure = QString::fromStdString(error.what());
    } catch (...) {
        failure = QStringLiteral("cannot play this video");
    }
    // A player that failed, or whose widget is gone, is disposed here and never stored; the error
    // is shown only while the widget still exists.
    if (failure || !self) {
        player->dispose();
        if (self) {
            self->_error = failure;
            self->redraw();
        }
        co_return;
    }
    // No `co_await` follows, so the widget cannot go away during the rest of this setup.
    InlineVideoPlayer *view = self.data();
    view->_player = std::move(player);
    // Uses the widget as the connection context, so the connection ends with it; each play/pause
    // change redraws the toggle icon.
    connect(view->_player.get(), &VideoPlayer::stateChanged, view, [view] { view->redraw(); });
    view->_surface->setPlayer(view->_player.get());
    view->_player->play();
    view->redraw();
}

// Does nothing while loading is still running or after it failed.
void InlineVideoPlayer::togglePlaying()
{
    if (!_player || !_player->isInitialized()) return;
    if (_player->isPlaying()) _player->pause();
    else _player->play();
    redraw();
}

void InlineVideoPlayer::redraw()
{
    // `ready` needs no error plus a stored, initialized player; it decides whether the surface and
    // the toggle are shown.
    const bool ready = !_error && _player && _player->isInitialized();
    _message->setVisible(_error.has_value());
    _message->setText(_error.value_or(QString()));
    _spinner->setVisible(!_error && !ready);
    _surface->setVisible(ready);
    _toggle->setVisible(ready);
    if (ready) {
        const bool playing = _player->isPlaying();
        // The icon shows the action a click takes: pause while playing, play while paused.
        _toggle->setIcon(wsIcon(playing ? QStringLiteral("pause_filled") : QStringLiteral("play_arrow_filled"), Qt::white));
        _toggle->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
        _toggle->setProperty("playing", playing);
    }
    _surface->update();
}

VideoSurface::VideoSurface(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("inlineVideoSurface"));
    // The minimum size, 160×90, matches the default 16:9 shape.
    setMinimumSize(160, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void VideoSurface::setPlayer(VideoPlayer *player)
{
    _player = player;
    // Each new frame schedules a repaint of the surface.
    if (player) connect(player, &VideoPlayer::frameChanged, this, [this] { update(); });
    update();
}

// Fits the width first and falls back to the height. Example: widget 400×300 at 16/9 gives 400×225
// at y 37. Widget 400×200 gives a height of 225, which is too tall, so the box becomes 356×200 at
// x 22.
QRect VideoSurface::videoBox() const
{
    double aspect = _player ? _player->aspectRatio() : 0.0;
    if (aspect <= 0) aspect = kDefaultAspect;
    QSize box(width(), qRound(width() / aspect));
    if (box.height() > height()) box = QSize(qRound(height() * aspect), height());
    return QRect((width() - box.width()) / 2, (height() - box.height()) / 2, box.width(), box.height());
}

QRect VideoSurface::progressBar() const
{
    const QRect box = videoBox();
    // `bottom()` is top+height−1, so the bar covers the box's last 4 rows. Example: box top 37 and
    // height 225 give bottom 261, so the bar spans rows 258–261.
    return QRect(box.left(), box.bottom() + 1 - kBarHeight, box.width(), kBarHeight);
}

void VideoSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect box = videoBox();
    // Only the box is filled black; the rest of the widget keeps its background.
    painter.fillRect(box, Qt::black);
    if (!_player) return;
    const QImage frame = _player->currentFrame();
    // The frame is stretched into `box`, which already has the video's shape.
    if (!frame.isNull()) painter.drawImage(box, frame);

    const QRect bar = progressBar();
    painter.fillRect(bar, QColor(0, 0, 0, 110));
    const qint64 duration = _player->durationMs();
    // Without a known duration only the empty track is drawn.
    if (duration <= 0) return;
    // Width in pixels for a time, clamped to 0–1 of the bar. Example: a 400 px bar, 10 000 ms
    // duration and 2 500 ms position give 100 px.
    const auto part = [&](qint64 ms) { return int(bar.width() * std::clamp(double(ms) / duration, 0.0, 1.0)); };
    // Buffered is painted first so the position fill is drawn over it.
    painter.fillRect(QRect(bar.left(), bar.top(), part(_player->bufferedMs()), bar.height()), QColor(255, 255, 255, 90));
    painter.fillRect(QRect(bar.left(), bar.top(), part(_player->positionMs()), bar.height()), QColor(ws::primary));
}

void VideoSurface::mousePressEvent(QMouseEvent *event)
{
    const QRect bar = progressBar();
    // The hit area extends kBarGrip − kBarHeight = 12 px above the bar, making it 16 px tall; only
    // a left press there seeks.
    if (event->button() == Qt::LeftButton && bar.adjusted(0, kBarHeight - kBarGrip, 0, 0).contains(event->position().toPoint())) {
        seekAt(event->position().toPoint().x());
        return;
    }
    QWidget::mousePressEvent(event);
}

void VideoSurface::mouseMoveEvent(QMouseEvent *event)
{
    // Seeks on every move while the left button is held, wherever the press began.
    if (event->buttons() & Qt::LeftButton) seekAt(event->position().toPoint().x());
    QWidget::mouseMoveEvent(event);
}

void VideoSurface::seekAt(int x)
{
    // Seeking needs a positive duration.
    if (!_player || _player->durationMs() <= 0) return;
    const QRect bar = progressBar();
    // `max(1, …)` avoids dividing by zero for an empty box. Example: bar left 22, width 356, x 200
    // gives 178/356 = 0.5, which seeks to half the duration.
    const double ratio = std::clamp(double(x - bar.left()) / std::max(1, bar.width()), 0.0, 1.0);
    runDetached(_player->seekTo(qint64(ratio * _player->durationMs())), QStringLiteral("video seek"));
}

} // namespace qm
