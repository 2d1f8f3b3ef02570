#pragma once

#include "platform/video_player.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace qm {

class WsSpinner;
class VideoSurface;

// Plays a stored video in a loop: the picture in a box of the video's shape, a progress bar
// along its bottom that seeks, and a play/pause button under it.
class InlineVideoPlayer : public QWidget {
    Q_OBJECT
public:
    explicit InlineVideoPlayer(const QString &path, QWidget *parent = nullptr);
    ~InlineVideoPlayer() override;

    std::optional<QString> errorText() const { return _error; }
    VideoPlayer *player() const { return _player.get(); }
    QToolButton *toggleButton() const { return _toggle; }
    VideoSurface *surface() const { return _surface; }
    void togglePlaying();

private:
    static QCoro::Task<> start(QPointer<InlineVideoPlayer> self, QString path);
    void redraw();

    QString _path;
    std::unique_ptr<VideoPlayer> _player;
    std::optional<QString> _error;
    QLabel *_message;
    WsSpinner *_spinner;
    VideoSurface *_surface;
    QToolButton *_toggle;
};

// The picture of a player inside a box of its aspect ratio, with a seeking progress bar.
class VideoSurface : public QWidget {
    Q_OBJECT
public:
    explicit VideoSurface(QWidget *parent = nullptr);

    void setPlayer(VideoPlayer *player);
    // The box the picture fills, inside this widget.
    QRect videoBox() const;
    QRect progressBar() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void seekAt(int x);

    QPointer<VideoPlayer> _player;
};

} // namespace qm
