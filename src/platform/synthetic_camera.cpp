/*
 * Supplies a camera facility without hardware. SyntheticCameraBackend holds one Config and fills
 * in a temporary output folder when none is given. It lists the configured names and creates
 * SyntheticCamera handles that share the backend, so each handle reads its failure texts and
 * output folder from that one config. A handle must be initialized before it takes pictures or
 * records. Initializing starts a clock and a timer that draws and emits preview pictures. Pictures
 * are drawn and saved on a worker thread. Stopping a recording runs ffmpeg to write a clip as long
 * as the recording lasted.
 */
#include "platform/synthetic_camera.h"

#include "platform/qt_camera.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroProcess>

#include <optional>

namespace qm {
namespace {

// Parses "name=text;name=text" from the variable. Pairs with no "=", or with nothing before it,
// are skipped, and both sides are trimmed. A later duplicate name replaces an earlier one, so
// "A=denied;B" gives only A → "denied". An unset variable gives an empty map.
QHash<QString, QString> namedTexts(const QByteArray &variable)
{
    QHash<QString, QString> texts;
    for (const QString &pair : qEnvironmentVariable(variable.constData()).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0) texts.insert(pair.left(eq).trimmed(), pair.mid(eq + 1).trimmed());
    }
    return texts;
}

// A test picture that changes with time, so a frozen preview shows.
QImage testPicture(QSize size, const QString &label, qint64 ms)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    static const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    // Seven vertical bars. The +1 makes them cover the whole width despite integer division: width
    // 640 gives bars 92 pixels wide reaching 644, with the last one clipped.
    const int barWidth = size.width() / 7 + 1;
    for (int i = 0; i < 7; ++i) painter.fillRect(i * barWidth, 0, barWidth, size.height(), bars[i]);
    // A dark stripe moves one pixel every 8 ms and wraps at the width. At 8000 ms on a 640-wide
    // picture it sits at 1000 % 640 = 360. The max(1, …) avoids a modulo by zero for a zero width.
    const int sweep = int((ms / 8) % std::max(1, size.width()));
    painter.fillRect(sweep, 0, std::max(2, size.width() / 80), size.height(), QColor(20, 20, 20));
    painter.fillRect(QRect(0, size.height() * 3 / 4, size.width(), size.height() / 4), QColor(30, 30, 40));
    QFont font = painter.font();
    // The caption is height/14 pixels high but at least 10; a height of 360 gives 25. The
    // wall-clock time with milliseconds makes every frame differ.
    font.setPixelSize(std::max(10, size.height() / 14));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, size.height() * 3 / 4, size.width(), size.height() / 4), Qt::AlignCenter,
                     label + QStringLiteral("  ") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")));
    return image;
}

class SyntheticCamera final : public CameraHandle {
public:
    SyntheticCamera(std::shared_ptr<SyntheticCameraBackend> backend, QString name)
        : _backend(std::move(backend)), _name(std::move(name))
    {
        // 66 ms gives about 15 preview frames a second.
        _frames.setInterval(66);
        connect(&_frames, &QTimer::timeout, this, [this] {
            // Previews are always 640×360. The time comes from _clock, which initialize starts
            // before it starts this timer.
            const QImage frame = testPicture(QSize(640, 360), _name, _clock.elapsed());
            // Lets previewSize() report the size of the last emitted frame; it stays empty until
            // the first tick.
            _previewSize = frame.size();
            Q_EMIT previewFrame(shapePreview(frame, previewTarget()));
        });
    }

    QCoro::Task<> initialize() override
    {
        // A configured open failure for this name throws before the clock and timer start, so the
        // handle stays uninitialized.
        const QString failure = _backend->config().openFailures.value(_name);
        if (!failure.isEmpty()) throw CameraError(QStringLiteral("CameraAccessDenied"), failure);
        _clock.start();
        _frames.start();
        _initialized = true;
        co_return;
    }

    QCoro::Task<> dispose() override
    {
        _frames.stop();
        _initialized = false;
        co_return;
    }

    bool isInitialized() const override { return _initialized; }

    QCoro::Task<QString> takePicture() override
    {
        if (!_initialized) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("not initialised"));
        const QString path = outputPath(QStringLiteral("jpg"));
        // The path, name and time are copied into the lambda, so the worker thread touches no
        // member of the handle. Drawing and JPEG encoding at quality 90 happen off the event loop.
        const QString label = _name;
        const qint64 at = _clock.elapsed();
        QFuture<bool> saving = QtConcurrent::run([path, label, at] {
            return testPicture(QSize(1920, 1080), label, at).save(path, "JPEG", 90);
        });
        const bool saved = co_await saving;
        // save returns false when the file cannot be written, and that becomes a camera_error
        // naming the path.
        if (!saved) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("cannot write ") + path);
        co_return path;
    }

    QCoro::Task<> startRecording() override
    {
        if (!_initialized) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("not initialised"));
        // Recording failures are checked only after the initialization check has passed.
        const QString failure = _backend->config().recordFailures.value(_name);
        if (!failure.isEmpty()) throw CameraError(QStringLiteral("recording_error"), failure);
        _recordingSince.start();
        _recording = true;
        co_return;
    }

    QCoro::Task<QString> stopRecording() override
    {
        if (!_recording) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("not recording"));
        // The flag clears before any failure below, so even a failed stop leaves the handle not
        // recording.
        _recording = false;
        // The clip lasts as long as the recording, with at least 0.2 s. A recording of 3456 ms
        // gives "3.46" as ffmpeg's -t value.
        const double seconds = std::max(0.2, _recordingSince.elapsed() / 1000.0);
        const QString path = outputPath(QStringLiteral("mp4"));
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty()) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("ffmpeg is not installed"));
        QProcess process;
        process.setProgram(ffmpeg);
        // -y overwrites the file, and lavfi testsrc generates 1280×720 at 30 fps, encoded as H.264
        // in yuv420p.
        process.setArguments({QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("testsrc=size=1280x720:rate=30"), QStringLiteral("-t"),
                              QString::number(seconds, 'f', 2), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                              QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
        auto running = qCoro(process);
        const bool started = co_await running.start();
        bool finished = false;
        // Waits up to 120 s without blocking the event loop. Failing to start, timing out,
        // crashing and a non-zero exit all raise the same error.
        if (started) finished = co_await running.waitForFinished(std::chrono::seconds(120));
        if (!started || !finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            throw CameraError(QStringLiteral("camera_error"), QStringLiteral("recording could not be written"));
        }
        co_return path;
    }

    bool isRecording() const override { return _recording; }
    QSize previewSize() const override { return _previewSize; }

private:
    // Creates the folder on demand and names each file with a fresh UUID, so pictures and clips do
    // not collide.
    QString outputPath(const QString &extension) const
    {
        const QString dir = _backend->config().outputDir;
        QDir().mkpath(dir);
        return QDir(dir).filePath(QStringLiteral("synthetic_%1.%2")
                                      .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), extension));
    }

    std::shared_ptr<SyntheticCameraBackend> _backend;
    QString _name;
    QTimer _frames;
    QElapsedTimer _clock;
    QElapsedTimer _recordingSince;
    QSize _previewSize;
    bool _initialized = false;
    bool _recording = false;
};

} // namespace

SyntheticCameraBackend::SyntheticCameraBackend(Config config) : _config(std::move(config))
{
    // An empty outputDir becomes a fixed subfolder of the system's temporary folder.
    if (_config.outputDir.isEmpty()) {
        _config.outputDir = QDir(QDir::tempPath()).filePath(QStringLiteral("quillmar_synthetic_camera"));
    }
}

SyntheticCameraBackend::Config SyntheticCameraBackend::configFromEnvironment()
{
    Config config;
    const QStringList names =
        qEnvironmentVariable("QUILLMAR_CAMERA_NAMES").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // The names replace the two defaults only when the variable lists at least one name.
    if (!names.isEmpty()) config.names = names;
    config.openFailures = namedTexts("QUILLMAR_CAMERA_FAIL_OPEN");
    config.recordFailures = namedTexts("QUILLMAR_CAMERA_FAIL_RECORD");
    return config;
}

QCoro::Task<QList<CameraEntry>> SyntheticCameraBackend::listCameras()
{
    QList<CameraEntry> cameras;
    for (const QString &name : _config.names) cameras << CameraEntry{name};
    co_return cameras;
}

std::shared_ptr<CameraHandle> SyntheticCameraBackend::create(const CameraEntry &camera, CameraQuality, bool)
{
    // The handle keeps the backend alive through shared_from_this, which requires the backend to
    // be owned by a shared_ptr, as it is in cameraBackendFromEnvironment. The quality and audio
    // arguments are not used.
    return std::make_shared<SyntheticCamera>(shared_from_this(), camera.name);
}

std::shared_ptr<CameraBackend> cameraBackendFromEnvironment()
{
    // Only the exact value "synthetic" selects this backend. Any other value, or an unset
    // variable, gives the Qt camera backend.
    if (qEnvironmentVariable("QUILLMAR_CAMERA") == QLatin1String("synthetic")) {
        return std::make_shared<SyntheticCameraBackend>(SyntheticCameraBackend::configFromEnvironment());
    }
    return std::make_shared<QtCameraBackend>();
}

} // namespace qm
