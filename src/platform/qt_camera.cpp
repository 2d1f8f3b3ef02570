#include "platform/qt_camera.h"

#include "core/private_folder.h"
#include "platform/camera_format_choice.h"
#include "platform/preview_shaper.h"
#include "platform/recording_format.h"

#include <QAudioInput>
#include <QCamera>
#include <QCameraDevice>
#include <QDir>
#include <QFile>
#include <QImageCapture>
#include <QLoggingCategory>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaRecorder>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <QCoro/QCoroSignal>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace qm {
namespace {

Q_LOGGING_CATEGORY(lcCamera, "quillmar.camera")

using namespace std::chrono_literals;

// The cameras the system has. Qt before 6.7 lists each camera that is present when it starts
// watching twice: once in its first listing, and again from the watcher's own "added" notices
// that follow at once. The second entry carries the id `first listing's size` after the first
// and stays after the camera is unplugged, so it is left out for good.
QList<QCameraDevice> systemCameras()
{
    QList<QCameraDevice> all = QMediaDevices::videoInputs();
#if QT_VERSION < QT_VERSION_CHECK(6, 7, 0)
    static std::optional<QHash<qint64, QString>> first;
    static QSet<QByteArray> echoes;
    if (!first) {
        first.emplace();
        for (const QCameraDevice &device : all) first->insert(device.id().toLongLong(), device.description());
    } else {
        const qint64 count = first->size();
        for (const QCameraDevice &device : all) {
            bool number = false;
            const qint64 id = device.id().toLongLong(&number);
            if (number && id >= count && id < 2 * count && first->value(id - count) == device.description()) {
                echoes.insert(device.id());
            }
        }
    }
    all.removeIf([](const QCameraDevice &device) { return echoes.contains(device.id()); });
#endif
    return all;
}

// One name per device, as the hub keys its leases by name: repeated names get a number.
QList<std::pair<QString, QCameraDevice>> namedDevices()
{
    QList<std::pair<QString, QCameraDevice>> named;
    QHash<QString, int> seen;
    for (const QCameraDevice &device : systemCameras()) {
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

// Wakes a coroutine waiting on several signals: each event of interest calls wake(); the wait
// ends on the next turn of the event loop, or when the limit runs out.
class Waiter {
public:
    explicit Waiter(std::chrono::milliseconds limit)
    {
        _wake.setSingleShot(true);
        _limit.setSingleShot(true);
        QObject::connect(&_limit, &QTimer::timeout, &_wake, [this] { _wake.start(0); });
        _limit.start(limit);
    }
    void wake() { _wake.start(0); }
    bool inTime() const { return _limit.isActive(); }
    QCoro::Task<> next() { co_await qCoro(&_wake, &QTimer::timeout); }
    QObject *context() { return &_wake; }

private:
    QTimer _wake;
    QTimer _limit;
};

class QtCamera final : public CameraHandle {
public:
    QtCamera(QCameraDevice device, QString name, CameraQuality quality, bool withAudio)
        : _device(std::move(device)), _name(std::move(name)), _quality(quality), _withAudio(withAudio)
    {
        // Frames are converted for the preview on a thread of their own.
        _shaper.moveToThread(&_shaperThread);
        _shaperThread.setObjectName(QStringLiteral("camera preview"));
        _shaperThread.start();
        _classify.setSingleShot(true);
        connect(&_classify, &QTimer::timeout, this, [this] { classifyStreamError(); });
    }

    ~QtCamera() override
    {
        // Results still queued for this object are dropped with it; none can come after the wait.
        _shaperThread.quit();
        _shaperThread.wait();
    }

    QCoro::Task<> initialize() override
    {
        const std::optional<QCameraFormat> format = formatFor(_device, _quality);
        if (!format && _quality != CameraQuality::veryHigh) {
            throw CameraError(QStringLiteral("camera_error"), QStringLiteral("no format for this quality"));
        }
        // Opening a device the system no longer lists crashes the multimedia module.
        if (!deviceListed()) throw CameraError(QStringLiteral("camera_disconnected"), QStringLiteral("%1 was disconnected").arg(_name));
        _session = new QMediaCaptureSession(this);
        // The sink first: a camera streams as soon as it joins the session, and a sink added
        // after that sometimes never leaves its paused state.
        _sink = new QVideoSink(this);
        _session->setVideoSink(_sink);
        connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) { takeFrame(frame); });
        _capture = new QImageCapture(this);
        _capture->setQuality(QImageCapture::VeryHighQuality);
        _session->setImageCapture(_capture);
        _recorder = new QMediaRecorder(this);
        _session->setRecorder(_recorder);
        if (_withAudio) {
            _audio = new QAudioInput(this);
            _session->setAudioInput(_audio);
        }
        // The multimedia module reports every error of the camera's stream through the recorder.
        connect(_recorder, &QMediaRecorder::errorOccurred, this,
                [this](QMediaRecorder::Error, const QString &text) { streamError(text); });
        _camera = new QCamera(_device, this);
        if (format) _camera->setCameraFormat(*format);
        connect(_camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString &text) { streamError(text); });
        _session->setCamera(_camera);
        _devices = new QMediaDevices(this);
        connect(_devices, &QMediaDevices::videoInputsChanged, this, [this] {
            if (!deviceListed()) disconnected();
        });

        // Open once a picture came: the camera reports active at once, and a device that is busy
        // or broken says so only through its stream.
        Waiter waiter(8s);
        connect(_sink, &QVideoSink::videoFrameChanged, waiter.context(), [&waiter] { waiter.wake(); });
        connect(_recorder, &QMediaRecorder::errorOccurred, waiter.context(), [&waiter] { waiter.wake(); });
        connect(this, &CameraHandle::failed, waiter.context(), [&waiter] { waiter.wake(); });
        _camera->start();
        while (!_framed && !failure() && !_streamError && waiter.inTime()) co_await waiter.next();
        if (failure()) throw *failure();
        if (_streamError) throw CameraError(QStringLiteral("CameraError"), *_streamError);
        if (!_framed) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("no picture from ") + _name);
        _initialized = true;
    }

    QCoro::Task<> dispose() override
    {
        if (_recording) {
            // A clip nobody stopped is not wanted; nor is the file of a failed one.
            _recording = false;
            _recorder->stop();
            QFile::remove(_recorder->actualLocation().toLocalFile());
        }
        if (_camera) {
            // Stopping only marks the camera; it streams until it leaves the session. The sink
            // goes first: a stream left to end while its last frame waits for this thread holds
            // this thread for a third of a second.
            _camera->stop();
            _session->setVideoSink(nullptr);
            _session->setCamera(nullptr);
            delete std::exchange(_camera, nullptr);
        }
        _initialized = false;
        co_return;
    }

    bool isInitialized() const override { return _initialized && !failure(); }

    QCoro::Task<QString> takePicture() override
    {
        usable();
        const QString path = QDir(mediaFolder()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg"));
        Waiter waiter(15s);
        std::optional<QString> refused;
        std::optional<QString> saved;
        int id = -1;
        connect(_capture, &QImageCapture::errorOccurred, waiter.context(), [&](int, QImageCapture::Error, const QString &text) {
            refused = text.isEmpty() ? QStringLiteral("capture failed") : text;
            waiter.wake();
        });
        connect(_capture, &QImageCapture::imageSaved, waiter.context(), [&](int savedId, const QString &file) {
            if (savedId == id) saved = file;
            waiter.wake();
        });
        connect(this, &CameraHandle::failed, waiter.context(), [&waiter] { waiter.wake(); });
        id = _capture->captureToFile(path);
        if (id < 0) throw CameraError(QStringLiteral("camera_error"), _capture->errorString());
        while (!saved && !refused && !failure() && waiter.inTime()) co_await waiter.next();
        if (saved) co_return *saved;
        QFile::remove(path);
        if (failure()) throw *failure();
        if (refused) throw CameraError(QStringLiteral("camera_error"), *refused);
        throw CameraError(QStringLiteral("camera_error"), QStringLiteral("no picture came"));
    }

    QCoro::Task<> startRecording() override
    {
        usable();
        // Pinned rather than left to the backend, so that the name says what the file holds.
        const std::optional<RecordingFormat> format = chooseRecordingFormat(systemEncodes);
        if (!format) throw CameraError(QStringLiteral("recording_error"), QStringLiteral("no video encoder on this system"));
        const QString path = QDir(mediaFolder()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                          QLatin1Char('.') + format->suffix);
        _recorder->setMediaFormat(format->mediaFormat());
        _recorder->setOutputLocation(QUrl::fromLocalFile(path));
        _recordingError.reset();
        _streamError.reset();
        // A recording counts as started once the encoder took its first frames: errors of the
        // encoder or the file come before that and are the caller's to handle. A slow encoder
        // that has shown no error within the limit is taken as started.
        Waiter waiter(3s);
        connect(_recorder, &QMediaRecorder::durationChanged, waiter.context(), [&waiter] { waiter.wake(); });
        connect(_recorder, &QMediaRecorder::recorderStateChanged, waiter.context(), [&waiter] { waiter.wake(); });
        connect(_recorder, &QMediaRecorder::errorOccurred, waiter.context(), [&waiter] { waiter.wake(); });
        connect(this, &CameraHandle::failed, waiter.context(), [&waiter] { waiter.wake(); });
        _recording = true;
        _recorder->record();
        const auto refused = [this] { return _recorder->error() != QMediaRecorder::NoError || _streamError || failure(); };
        while (!refused() && _recorder->recorderState() == QMediaRecorder::RecordingState && _recorder->duration() <= 0 &&
               waiter.inTime()) {
            co_await waiter.next();
        }
        if (!refused() && _recorder->recorderState() == QMediaRecorder::RecordingState) co_return;
        _recording = false;
        const QString text = failure() ? failure()->description()
                             : _recorder->error() != QMediaRecorder::NoError ? _recorder->errorString()
                             : _streamError ? *_streamError
                                            : QStringLiteral("the recording stopped at its start");
        _recorder->stop();
        QFile::remove(path);
        // A stream error also breaks the preview: it is still told as the camera's failure.
        if (failure()) throw *failure();
        throw CameraError(QStringLiteral("recording_error"), text);
    }

    QCoro::Task<QString> stopRecording() override
    {
        if (!_recording) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("not recording"));
        _recording = false;
        if (!_recordingError && _recorder->recorderState() != QMediaRecorder::StoppedState) {
            Waiter waiter(30s);
            connect(_recorder, &QMediaRecorder::recorderStateChanged, waiter.context(), [&waiter] { waiter.wake(); });
            connect(_recorder, &QMediaRecorder::errorOccurred, waiter.context(), [&waiter] { waiter.wake(); });
            _recorder->stop();
            while (_recorder->recorderState() != QMediaRecorder::StoppedState && !_recordingError && waiter.inTime()) {
                co_await waiter.next();
            }
            if (_recorder->recorderState() != QMediaRecorder::StoppedState && !_recordingError) {
                _recordingError = QStringLiteral("the recording did not finish");
            }
        }
        const QString file = _recorder->actualLocation().toLocalFile();
        // A recording stopped before the encoder took a frame leaves a file without pictures.
        if (!_recordingError && _recorder->duration() <= 0) _recordingError = QStringLiteral("no picture was recorded");
        // Only an error of this recording spoils the clip.
        if (_recordingError) {
            QFile::remove(file);
            throw CameraError(QStringLiteral("recording_error"), *_recordingError);
        }
        co_return file;
    }

    bool isRecording() const override { return _recording; }
    QSize previewSize() const override { return _previewSize; }

private:
    void usable() const
    {
        if (failure()) throw *failure();
        if (!_initialized) throw CameraError(QStringLiteral("camera_error"), QStringLiteral("not initialised"));
    }

    bool deviceListed() const
    {
        const QList<QCameraDevice> inputs = systemCameras();
        return std::any_of(inputs.cbegin(), inputs.cend(), [this](const QCameraDevice &d) { return d.id() == _device.id(); });
    }

    void disconnected()
    {
        _classify.stop();
        if (_recording) _recordingError = QStringLiteral("%1 was disconnected").arg(_name);
        qCWarning(lcCamera).noquote() << _name << "was disconnected";
        reportFailure(QStringLiteral("camera_disconnected"), QStringLiteral("%1 was disconnected").arg(_name));
    }

    // An unplugged camera's stream breaks a moment before the system lists it as gone: the
    // error is told once the list had time to say which it is.
    void streamError(const QString &text)
    {
        const QString said = text.isEmpty() ? QStringLiteral("camera error") : text;
        qCWarning(lcCamera).noquote() << _name << "stream error:" << said;
        if (_recording && !_recordingError) _recordingError = said;
        if (!_streamError) _streamError = said;
        if (!deviceListed()) {
            disconnected();
            return;
        }
        if (_initialized && !_classify.isActive()) _classify.start(kRemovalGrace);
    }

    void classifyStreamError()
    {
        if (!_streamError || failure()) return;
        if (!deviceListed()) {
            disconnected();
            return;
        }
        reportFailure(_recordingError ? QStringLiteral("recording_error") : QStringLiteral("camera_error"), *_streamError);
    }

    // Keeps at most one frame waiting while the shaper works: late frames are dropped, not queued.
    void takeFrame(const QVideoFrame &frame)
    {
        if (!frame.isValid()) return;
        _framed = true;
        if (_shaping) {
            _pending = frame;
            return;
        }
        shape(frame);
    }

    void shape(const QVideoFrame &frame)
    {
        _shaping = true;
        const PreviewTarget target = previewTarget();
        QMetaObject::invokeMethod(&_shaper, [this, frame, target] {
            QImage image = shapePreview(frame, target);
            const QSize source = frame.size();
            QMetaObject::invokeMethod(this, [this, image = std::move(image), source] { shaped(image, source); },
                                      Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }

    void shaped(const QImage &image, QSize source)
    {
        _shaping = false;
        if (!image.isNull()) {
            _previewSize = source;
            Q_EMIT previewFrame(image);
        }
        if (_pending) shape(*std::exchange(_pending, std::nullopt));
    }

    static constexpr auto kRemovalGrace = 600ms;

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
    QMediaDevices *_devices = nullptr;
    QThread _shaperThread;
    QObject _shaper;
    bool _shaping = false;
    std::optional<QVideoFrame> _pending;
    QTimer _classify;
    QSize _previewSize;
    bool _initialized = false;
    bool _framed = false;
    bool _recording = false;
    std::optional<QString> _streamError;
    std::optional<QString> _recordingError;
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

QtCameraBackend::QtCameraBackend()
{
    // Recordings are encoded by the best-ranked encoder the system has. gst-libav's OMX H.264
    // encoder outranks openh264 yet works only on boards with OMX hardware: elsewhere it refuses
    // every picture, and that error stops the camera's stream too. Read when the multimedia
    // module starts, which the listing below does.
    QByteArray ranks = qgetenv("GST_PLUGIN_FEATURE_RANK");
    if (!ranks.contains("avenc_h264_omx")) {
        if (!ranks.isEmpty()) ranks += ',';
        qputenv("GST_PLUGIN_FEATURE_RANK", ranks + "avenc_h264_omx:NONE");
    }
    // The first listing tells which later entries are echoes (see systemCameras); taken now,
    // before the event loop has delivered them.
    (void)systemCameras();
}

QtCameraBackend::~QtCameraBackend() = default;

CameraWatch *QtCameraBackend::watch()
{
    if (!_watch) {
        _watch = std::make_unique<CameraWatch>();
        auto *devices = new QMediaDevices(_watch.get());
        QObject::connect(devices, &QMediaDevices::videoInputsChanged, _watch.get(), &CameraWatch::camerasChanged);
        // The system starts watching for cameras when they are first listed.
        (void)systemCameras();
    }
    return _watch.get();
}

} // namespace qm
