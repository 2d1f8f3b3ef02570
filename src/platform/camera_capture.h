#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace qm {

// One capture device as the system lists it; the name identifies it.
struct CameraEntry {
    QString name;
    friend bool operator==(const CameraEntry &, const CameraEntry &) = default;
};

// A failure of the capture facility: a code ("camera_error" for the program's own) and a text.
class CameraError : public std::runtime_error {
public:
    CameraError(QString code, QString description)
        : std::runtime_error((code + QStringLiteral(": ") + description).toStdString()), _code(std::move(code)),
          _description(std::move(description))
    {
    }
    const QString &code() const { return _code; }
    const QString &description() const { return _description; }

private:
    QString _code;
    QString _description;
};

enum class CameraQuality { high, veryHigh, medium, low };

// An opened camera. Initialise before use, dispose after; every call may throw CameraError.
class CameraHandle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<> dispose() = 0;
    virtual bool isInitialized() const = 0;
    // A still picture written to a file; answers its path.
    virtual QCoro::Task<QString> takePicture() = 0;
    virtual QCoro::Task<> startRecording() = 0;
    // Ends the recording; answers the path of the video file.
    virtual QCoro::Task<QString> stopRecording() = 0;
    virtual bool isRecording() const = 0;
    // Size of the live picture; empty until the first frame.
    virtual QSize previewSize() const = 0;

Q_SIGNALS:
    // The live picture, as it comes.
    void previewFrame(const QImage &frame);
};

// Lists cameras and makes handles for them.
class CameraBackend {
public:
    virtual ~CameraBackend() = default;
    virtual QCoro::Task<QList<CameraEntry>> listCameras() = 0;
    virtual std::shared_ptr<CameraHandle> create(const CameraEntry &camera, CameraQuality quality, bool withAudio) = 0;
    // How long the devices need after a failed open or a close before the next one; 450 ms for
    // real cameras.
    virtual std::chrono::milliseconds settleDelay() const { return std::chrono::milliseconds(450); }
};

} // namespace qm
