#pragma once

#include "core/l10n.h"
#include "platform/camera_capture.h"
#include "platform/file_chooser.h"
#include "theme/ws_panel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QTimer;
class QToolButton;

namespace qm {

class CameraPlaceholder;
class CameraPreviewBox;
class TicketQueue;

// What the workstation hands the photo panel each time it rebuilds it.
struct PhotoCameraInputs {
    // Receives each stored photo; the panel waits for it.
    std::function<QCoro::Task<>(QString)> onPhoto;
    std::function<void(const QString &message, bool error)> log;
    L10n l10n;
    std::optional<QString> cameraId;
    std::function<void(const QString &)> onCameraChanged;
    QString resolutionId;
    std::function<void(const QString &)> onResolutionChanged;
    int rotateTurns = 0;
    std::function<void(int)> onRotateChanged;
    int photoLimit = 1;
    int photoCount = 0;
    // Photo camera epoch; a change reopens the camera.
    int epoch = 0;
    // Shown under the preview; the panel takes it over.
    QPointer<QWidget> gallery;
    bool recordAudio = false;
};

// The workstation's photo camera: live preview with a guide frame, quarter-turn rotation and
// photo size; takes or imports photos, turned upright, cropped to the size and stored as JPEG.
class PhotoCameraPanel : public WsPanel {
    Q_OBJECT
public:
    PhotoCameraPanel(PhotoCameraInputs inputs, std::shared_ptr<FileChooser> chooser, QWidget *parent = nullptr);
    ~PhotoCameraPanel() override;

    // The host's new inputs; compared with the previous ones.
    void setInputs(PhotoCameraInputs inputs);

    QCoro::Task<> capturePhoto();
    QCoro::Task<> importPhoto();

    // The folder photos are stored in.
    static QString photoFolder();

    QString resolutionId() const { return _resolutionId; }
    int rotateTurns() const { return _rotateTurns; }
    bool isStarting() const { return _starting; }
    std::optional<QString> statusText() const { return _status; }
    std::optional<QString> selectedCamera() const { return _selected; }
    std::shared_ptr<CameraHandle> controller() const { return _controller; }
    CameraPreviewBox *previewBox() const { return _preview; }
    QToolButton *rotateButton() const { return _rotate; }
    QComboBox *sizePicker() const { return _sizes; }
    QLabel *placeholderText() const { return _placeholderText; }
    QLabel *placeholderIcon() const { return _placeholderIcon; }

Q_SIGNALS:
    // After every redraw of the camera area.
    void cameraViewChanged();

private:
    static QCoro::Task<> boot(QPointer<PhotoCameraPanel> self);
    static QCoro::Task<> discover(QPointer<PhotoCameraPanel> self);
    static QCoro::Task<> start(QPointer<PhotoCameraPanel> self, std::optional<int> generation);
    static QCoro::Task<> releaseCamera(QPointer<PhotoCameraPanel> self);
    static QCoro::Task<> restartJob(QPointer<PhotoCameraPanel> self, int generation);
    static QCoro::Task<> queued(std::shared_ptr<TicketQueue> queue, QPointer<PhotoCameraPanel> self, int generation);
    static QCoro::Task<> captureImpl(QPointer<PhotoCameraPanel> self);
    static QCoro::Task<> importImpl(QPointer<PhotoCameraPanel> self);
    static QCoro::Task<QString> persistCropped(QPointer<PhotoCameraPanel> self, QByteArray bytes, bool fromCamera);

    void restart();
    void rotate();
    void chooseSize(int index);
    void log(const QString &message, bool error) const;
    bool cameraReady() const;
    void redraw();

    PhotoCameraInputs _in;
    std::shared_ptr<FileChooser> _chooser;
    QString _resolutionId;
    int _rotateTurns = 0;
    QList<CameraEntry> _cameras;
    std::shared_ptr<CameraHandle> _controller;
    std::optional<QString> _selected;
    bool _starting = false;
    int _generation = 0;
    std::shared_ptr<TicketQueue> _queue;
    std::optional<QString> _status;
    std::optional<int> _loggedCount;

    QToolButton *_rotate;
    QComboBox *_sizes;
    QWidget *_area;
    CameraPreviewBox *_preview = nullptr;
    QLabel *_placeholderText = nullptr;
    CameraPlaceholder *_placeholder = nullptr;
    QLabel *_placeholderIcon = nullptr;
    QTimer *_spin;
    qreal _spinAngle = 0;
};

} // namespace qm
