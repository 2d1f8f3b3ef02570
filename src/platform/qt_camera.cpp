#include "platform/qt_camera.h"

#include "core/private_folder.h"
#include "platform/camera_format_choice.h"
#include "platform/recording_format.h"

#include <QAudioInput>
#include <QCamera>
#include <QCameraDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QImageCapture>
#include <QLoggingCategory>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaRecorder>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <optional>

namespace qm {
namespace {

Q_LOGGING_CATEGORY(lcCamera, "quillmar.camera")

using namespace std::chrono_literals;

// One name per device, as the hub keys its leases by name: repeated names get a number.
QList<std::pair<QString, QCameraDevice>> namedDevices()
{
    QList<std::pair<QString, QCameraDevice>> named;
    QHash<QString, int> seen;
    for (const QCameraDevice &device : QMediaDevices::videoInputs()) {
        QString name = device.description().trimmed();
        if (name.isEmpty()) name = QString::fromUtf8(device.id());
        const int count = ++seen[name];
        if (count > 1) name += QStringLiteral(" #%1").arg(count);
        named.append({name, device});
    }
    return named;
}

// The stream format for a quality level (see chooseCameraFormat), logged with the camera's name.
std::optional<QCameraFormat> formatFor(const QCameraDevice &device, CameraQuality quality)
{
    const QList<QCameraFormat> offered = device.videoFormats();
    QList<CameraFormatOption> options;
    for (const QCameraFormat &format : offered) {
        options << CameraFormatOption{format.resolution(), QVideoFrameFormat::pixelFormatToString(format.pixelFormat()),
                                      format.pixelFormat() == QVideoFrameFormat::Format_Jpeg, format.maxFrameRate()};
    }
    const std::optional<qsizetype> chosen = chooseCameraFormat(options, quality);
    if (!chosen) return std::nullopt;
    qCInfo(lcCamera).noquote() << device.description() << "streams" << describeCameraFormat(options.at(*chosen));
    return offered.at(*chosen);
}

// Photos and clips in progress, in the current user's cache: a shared temporary folder would let
// another user's session take the name or read the pictures.
QString mediaFolder()
{
    const QString dir = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("captures"));
    if (const std::optional<QString> refused = ensurePrivateFolder(dir)) {
        throw CameraError(QStringLiteral("camera_error"), QStringLiteral("capture folder %1: %2").arg(dir, *refused));
    }
    return dir;
}

class QtCamera final : public CameraHandle {
public:
    QtCamera(QCameraDevice device, QString name, CameraQuality quality, bool withAudio)
        : _device(std::move(device)), _name(std::move(name)), _quality(quality), _withAudio(withAudio)
    {
    }

    QCoro::Task<> initialize() override
    {
        _camera = new QCamera(_device, this);
        if (const auto format = formatFor(_device, _quality)) _camera->setCameraFormat(*format);
        else if (_quality != CameraQuality::veryHigh) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("no format for this quality"));
        _session = new QMediaCaptureSession(this);
        _session->setCamera(_camera);
        _capture = new QImageCapture(this);
        _capture->setQuality(QImageCapture::VeryHighQuality);
        _session->setImageCapture(_capture);
        _recorder = new QMediaRecorder(this);
        _session->setRecorder(_recorder);
        if (_withAudio) {
            _audio = new QAudioInput(this);
            _session->setAudioInput(_audio);
        }
        _sink = new QVideoSink(this);
        _session->setVideoSink(_sink);
        connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            // Converting every frame costs more than a preview needs.
            if (_framePacer.isValid() && _framePacer.elapsed() < 60) return;
            _framePacer.start();
            const QImage image = frame.toImage();
            if (image.isNull()) return;
            _previewSize = image.size();
            Q_EMIT previewFrame(image);
        });

        // Every event of interest restarts `wake`, whose time-out resumes the wait.
        QTimer wake;
        wake.setSingleShot(true);
        std::optional<QString> failure;
        connect(_camera, &QCamera::activeChanged, &wake, [&wake] { wake.start(0); });
        connect(_camera, &QCamera::errorOccurred, &wake, [&wake, &failure](QCamera::Error, const QString &text) {
            if (!failure) failure = text.isEmpty() ? QStringLiteral("camera error") : text;
            wake.start(0);
        });
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &wake, [&wake] { wake.start(0); });
        limit.start(8s);
        _camera->start();
        while (!_camera->isActive() && !failure && limit.isActive()) co_await qCoro(&wake, &QTimer::timeout);
        if (failure) throw CameraError(QStringLiteral("CameraError"), *failure);
        if (!_camera->isActive()) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("failed to open ") + _name);
        _initialized = true;
    }

    QCoro::Task<> dispose() override
    {
        if (_camera) _camera->stop();
        _initialized = false;
        co_return;
    }

    bool isInitialized() const override { return _initialized; }

    QCoro::Task<QString> takePicture() override
    {
        if (!_initialized) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("not initialised"));
        const QString path = QDir(mediaFolder()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg"));
        QTimer wake;
        wake.setSingleShot(true);
        std::optional<QString> failure;
        std::optional<QString> saved;
        int id = -1;
        connect(_capture, &QImageCapture::errorOccurred, &wake, [&](int, QImageCapture::Error, const QString &text) {
            failure = text.isEmpty() ? QStringLiteral("capture failed") : text;
            wake.start(0);
        });
        connect(_capture, &QImageCapture::imageSaved, &wake, [&](int savedId, const QString &file) {
            if (savedId == id) saved = file;
            wake.start(0);
        });
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &wake, [&wake] { wake.start(0); });
        limit.start(15s);
        id = _capture->captureToFile(path);
        if (id < 0) throw CameraError(QStringLiteral("camera_error"), _capture->errorString());
        while (!saved && !failure && limit.isActive()) co_await qCoro(&wake, &QTimer::timeout);
        if (failure) throw CameraError(QStringLiteral("camera_error"), *failure);
        if (!saved) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("no picture came"));
        co_return *saved;
    }

    QCoro::Task<> startRecording() override
    {
        if (!_initialized) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("not initialised"));
        // Pinned rather than left to the backend, so that the name says what the file holds.
        const std::optional<RecordingFormat> format = chooseRecordingFormat(systemEncodes);
        if (!format) throw CameraError(QStringLiteral("recording_error"), QStringLiteral("no video encoder on this system"));
        const QString path = QDir(mediaFolder()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                          QLatin1Char('.') + format->suffix);
        _recorder->setMediaFormat(format->mediaFormat());
        _recorder->setOutputLocation(QUrl::fromLocalFile(path));
        _recorder->record();
        if (_recorder->error() != QMediaRecorder::NoError) {
            throw CameraError(QStringLiteral("recording_error"), _recorder->errorString());
        }
        co_return;
    }

    QCoro::Task<QString> stopRecording() override
    {
        if (_recorder->recorderState() == QMediaRecorder::StoppedState) {
            throw CameraError(QStringLiteral("camera_error"), QStringLiteral("not recording"));
        }
        QTimer wake;
        wake.setSingleShot(true);
        connect(_recorder, &QMediaRecorder::recorderStateChanged, &wake, [&wake] { wake.start(0); });
        connect(_recorder, &QMediaRecorder::errorOccurred, &wake, [&wake] { wake.start(0); });
        QTimer limit;
        limit.setSingleShot(true);
        connect(&limit, &QTimer::timeout, &wake, [&wake] { wake.start(0); });
        limit.start(30s);
        _recorder->stop();
        while (_recorder->recorderState() != QMediaRecorder::StoppedState && limit.isActive()) {
            co_await qCoro(&wake, &QTimer::timeout);
        }
        if (_recorder->error() != QMediaRecorder::NoError) {
            throw CameraError(QStringLiteral("recording_error"), _recorder->errorString());
        }
        co_return _recorder->actualLocation().toLocalFile();
    }

    bool isRecording() const override { return _recorder && _recorder->recorderState() == QMediaRecorder::RecordingState; }
    QSize previewSize() const override { return _previewSize; }

private:
    QCameraDevice _device;
    QString _name;
    CameraQuality _quality;
    bool _withAudio;
    QCamera *_camera = nullptr;
    QMediaCaptureSession *_session = nullptr;
    QImageCapture *_capture = nullptr;
    QMediaRecorder *_recorder = nullptr;
    QAudioInput *_audio = nullptr;
    QVideoSink *_sink = nullptr;
    QElapsedTimer _framePacer;
    QSize _previewSize;
    bool _initialized = false;
};

} // namespace

QCoro::Task<QList<CameraEntry>> QtCameraBackend::listCameras()
{
    QList<CameraEntry> cameras;
    for (const auto &[name, device] : namedDevices()) cameras << CameraEntry{name};
    co_return cameras;
}

std::shared_ptr<CameraHandle> QtCameraBackend::create(const CameraEntry &camera, CameraQuality quality, bool withAudio)
{
    for (const auto &[name, device] : namedDevices()) {
        if (name == camera.name) return std::make_shared<QtCamera>(device, name, quality, withAudio);
    }
    throw CameraError(QStringLiteral("camera_error"), QStringLiteral("failed to open ") + camera.name);
}

} // namespace qm
