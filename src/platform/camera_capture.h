#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

#include "platform/preview_shaper.h"

#include <chrono>
#include <memory>
#include <optional>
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

    // How the preview is shown; frames come turned and sized for it (see shapePreview).
    void setPreviewTarget(PreviewTarget target) { _previewTarget = target; }
    PreviewTarget previewTarget() const { return _previewTarget; }
    // Set once the camera stopped working after it opened; every later call fails with it.
    const std::optional<CameraError> &failure() const { return _failure; }

Q_SIGNALS:
    // The live picture, shaped for the preview target, as it comes.
    void previewFrame(const QImage &frame);
    // The camera stopped working after it opened: unplugged ("camera_disconnected"), its stream
    // broke ("camera_error") or a recording failed ("recording_error"). Close it; it does not recover.
    void failed(const QString &code, const QString &description);

protected:
    // Notes the failure once and tells the holders.
    void reportFailure(const QString &code, const QString &description)
    {
        if (_failure) return;
        _failure.emplace(code, description);
        Q_EMIT failed(code, description);
    }

private:
    PreviewTarget _previewTarget;
    std::optional<CameraError> _failure;
};

// Tells when cameras come or go.
class CameraWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void camerasChanged();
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
    // Where changes of the camera list are told; none for a fixed set of cameras.
    virtual CameraWatch *watch() { return nullptr; }
};

} // namespace qm
