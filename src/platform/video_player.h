#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>
#include <stdexcept>

namespace qm {

// A video that cannot be opened or decoded; the text is shown to the operator as it is.
class VideoPlayerError : public std::runtime_error {
public:
    explicit VideoPlayerError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// Plays one local video file. Initialise before use and dispose after; the picture arrives
// frame by frame as images, so any widget can draw it.
class VideoPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens the file and waits for its first picture; throws VideoPlayerError.
    virtual QCoro::Task<> initialize() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Moves to the position and waits until its picture is shown (or a short limit passes).
    virtual QCoro::Task<> seekTo(qint64 positionMs) = 0;
    virtual void setLooping(bool looping) = 0;
    // 0 to 1; 0 also keeps the player off the sound device.
    virtual void setVolume(double volume) = 0;
    virtual bool isInitialized() const = 0;
    virtual bool isPlaying() const = 0;
    virtual qint64 durationMs() const = 0;
    virtual qint64 positionMs() const = 0;
    // How far ahead of the start the data is loaded, in milliseconds.
    virtual qint64 bufferedMs() const = 0;
    virtual QSize frameSize() const = 0;
    // Width over height; 0 while unknown.
    double aspectRatio() const
    {
        const QSize size = frameSize();
        return size.isEmpty() ? 0.0 : double(size.width()) / size.height();
    }
    virtual QImage currentFrame() const = 0;
    virtual void dispose() = 0;

Q_SIGNALS:
    void frameChanged();
    // Playing or paused, position, buffering.
    void stateChanged();
};

// A player for the file, on the system's media framework.
std::unique_ptr<VideoPlayer> openVideoPlayer(const QString &path);

} // namespace qm
