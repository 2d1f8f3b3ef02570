/*
 * Plays one local video file through Qt's media player, keeping the latest decoded picture as an
 * image and counting pictures, so that a wait can tell when a new one has arrived. The player's
 * errors, playback state, position and status changes are all forwarded as stateChanged, and each
 * new picture as frameChanged. waitFor resumes a coroutine on either signal until a condition
 * holds or a time limit passes. initialize opens the file and pauses to get the first picture.
 * Sound output is attached or removed as the volume and the default audio device allow.
 */
#include "platform/video_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace qm {

namespace {

class QtVideoPlayer final : public VideoPlayer {
public:
    explicit QtVideoPlayer(QString path) : _path(std::move(path))
    {
        _player = new QMediaPlayer(this);
        _sink = new QVideoSink(this);
        _player->setVideoSink(_sink);
        // Invalid frames, and frames that do not convert to an image, are skipped, so _frames
        // counts only pictures that replaced _frame.
        connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            if (!frame.isValid()) return;
            const QImage image = frame.toImage();
            if (image.isNull()) return;
            _frame = image;
            ++_frames;
            Q_EMIT frameChanged();
        });
        connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
            // Only the first error is kept; later ones still emit stateChanged so that waiting
            // coroutines wake and see _failure.
            if (!_failure) _failure = text.isEmpty() ? QStringLiteral("cannot play this video") : text;
            Q_EMIT stateChanged();
        });
        connect(_player, &QMediaPlayer::playbackStateChanged, this, &VideoPlayer::stateChanged);
        connect(_player, &QMediaPlayer::positionChanged, this, &VideoPlayer::stateChanged);
        connect(_player, &QMediaPlayer::mediaStatusChanged, this, &VideoPlayer::stateChanged);
    }

    QCoro::Task<> initialize() override
    {
        if (!QFileInfo(_path).isFile()) throw VideoPlayerError(QStringLiteral("file_missing"));
        applyVolume();
        _player->setSource(QUrl::fromLocalFile(_path));
        // Any of these ends the wait: loaded, failed, or marked invalid. The checks below then
        // tell which, with an error taking precedence over invalid media.
        const auto opened = [this] { return loaded() || _failure || invalid(); };
        // False means this object was destroyed while waiting; nothing of it may be touched then,
        // so it throws at once.
        const bool alive = co_await waitFor(opened, 15s);
        if (!alive) throw VideoPlayerError(QStringLiteral("closed"));
        if (_failure) throw VideoPlayerError(*_failure);
        if (invalid()) throw VideoPlayerError(QStringLiteral("cannot play this video"));
        if (!loaded()) throw VideoPlayerError(QStringLiteral("timed out opening the video"));
        // Pausing prepares the first picture without playing.
        const int before = _frames;
        _player->pause();
        // Captures the count before pausing, so only a later picture counts: with _frames at 3,
        // the wait ends once it reaches 4.
        const auto pictured = [this, before] { return _frames > before || _failure; };
        bool stillAlive = true;
        // A file without video never yields a picture, so the five-second wait is skipped for it.
        if (_player->hasVideo()) stillAlive = co_await waitFor(pictured, 5s);
        if (!stillAlive) throw VideoPlayerError(QStringLiteral("closed"));
        if (_failure) throw VideoPlayerError(*_failure);
        _initialized = true;
    }

    void play() override { _player->play(); }
    void pause() override { _player->pause(); }

    QCoro::Task<> seekTo(qint64 positionMs) override
    {
        // The count is taken before the seek, so the wait ends only on a picture from after
        // setPosition, or on an error; running out of time is not reported.
        const int before = _frames;
        _player->setPosition(positionMs);
        const auto pictured = [this, before] { return _frames > before || _failure; };
        // The player may be gone when this resumes; nothing of it is touched afterwards.
        if (_player->hasVideo()) co_await waitFor(pictured, 2s);
    }

    // Infinite repeats playback until it is stopped; Once plays to the end a single time.
    void setLooping(bool looping) override { _player->setLoops(looping ? QMediaPlayer::Infinite : QMediaPlayer::Once); }

    void setVolume(double volume) override
    {
        // The volume is kept even while no output is attached, so a later applyVolume with a sound
        // device present restores it.
        _volume = volume;
        applyVolume();
    }

    bool isInitialized() const override { return _initialized; }
    bool isPlaying() const override { return _player->playbackState() == QMediaPlayer::PlayingState; }
    qint64 durationMs() const override { return _player->duration(); }
    qint64 positionMs() const override { return _player->position(); }
    qint64 bufferedMs() const override
    {
        // Local files are read as needed; all of it counts as available.
        return _player->duration();
    }

    QSize frameSize() const override
    {
        if (!_frame.isNull()) return _frame.size();
        return _player->metaData().value(QMediaMetaData::Resolution).toSize();
    }

    QImage currentFrame() const override { return _frame; }

    void dispose() override
    {
        _initialized = false;
        _player->stop();
        _player->setSource(QUrl());
    }

private:
    bool loaded() const
    {
        const auto status = _player->mediaStatus();
        // Buffering and end of media also count, since a file that has opened may already be in
        // one of those states when this is checked.
        return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
               status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::EndOfMedia;
    }
    bool invalid() const { return _player->mediaStatus() == QMediaPlayer::InvalidMedia; }

    // Without a sound device the media framework fails the whole stream, so sound is only
    // attached when it will be heard.
    void applyVolume()
    {
        // With a volume of zero or no default output device, no output is attached at all.
        const bool wanted = _volume > 0 && !QMediaDevices::defaultAudioOutput().isNull();
        if (!wanted) {
            if (_audio) {
                _player->setAudioOutput(nullptr);
                // The output is first detached from the player and only then scheduled for
                // deletion.
                _audio->deleteLater();
                _audio = nullptr;
            }
            return;
        }
        if (!_audio) {
            _audio = new QAudioOutput(this);
            _player->setAudioOutput(_audio);
        }
        // The double is narrowed to float unchanged, e.g. 0.5 stays 0.5.
        _audio->setVolume(float(_volume));
    }

    // Resumes on every change of the player until `done` holds or the limit passes; false when
    // the player was destroyed meanwhile.
    template <typename Done>
    QCoro::Task<bool> waitFor(Done done, std::chrono::milliseconds limitAfter)
    {
        // QPointer turns null if this object is destroyed while the coroutine is suspended; every
        // resume checks it before calling done.
        const QPointer<VideoPlayer> alive(this);
        QTimer wake;
        wake.setSingleShot(true);
        QTimer limit;
        limit.setSingleShot(true);
        const auto poke = [&wake] { wake.start(0); };
        // The local wake timer is the context of these connections, so they end when waitFor
        // returns and its timers go.
        connect(this, &VideoPlayer::stateChanged, &wake, poke);
        connect(this, &VideoPlayer::frameChanged, &wake, poke);
        // The limit pokes wake as well, so the loop resumes once more and its limit.isActive test
        // ends it.
        connect(&limit, &QTimer::timeout, &wake, poke);
        limit.start(limitAfter);
        while (limit.isActive()) {
            if (!alive) co_return false;
            if (done()) break;
            co_await qCoro(&wake, &QTimer::timeout);
        }
        // When the limit passes without done, true is still returned; callers test their own
        // condition afterwards.
        const bool survived = !alive.isNull();
        co_return survived;
    }

    QString _path;
    QMediaPlayer *_player;
    QVideoSink *_sink;
    QAudioOutput *_audio = nullptr;
    QImage _frame;
    // Only ever increases; waits compare it with a value taken before the action they wait on.
    int _frames = 0;
    double _volume = 1.0;
    bool _initialized = false;
    std::optional<QString> _failure;
};

} // namespace

// Nothing is opened here; initialize must be awaited before the player is used.
std::unique_ptr<VideoPlayer> openVideoPlayer(const QString &path)
{
    return std::make_unique<QtVideoPlayer>(path);
}

} // namespace qm
