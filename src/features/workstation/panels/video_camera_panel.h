#pragma once

#include "core/l10n.h"
#include "platform/camera_capture.h"
#include "platform/file_chooser.h"
#include "theme/ws_panel.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QTimer;
class QToolButton;

namespace qm {

class CameraPlaceholder;
class CameraPreviewBox;
class TicketQueue;

// What the workstation hands the video panel each time it rebuilds it.
struct VideoCameraInputs {
    // Receives the finished video; the panel waits for it.
    std::function<QCoro::Task<>(QString)> onVideo;
    std::function<void(const QString &message, bool error)> log;
    L10n l10n;
    std::optional<QString> cameraId;
    std::function<void(const QString &)> onCameraChanged;
    QString resolutionId;
    std::function<void(const QString &)> onResolutionChanged;
    int rotateTurns = 0;
    std::function<void(int)> onRotateChanged;
    int maxSeconds = 10;
    bool recordAudio = false;
    int videoLimit = 1;
    int videoCount = 0;
    // Shown under the preview; the panel takes it over.
    QPointer<QWidget> gallery;
    std::function<void(bool)> onRecordingChanged;
    // Receives the panel's record toggle for the workstation's record button.
    std::function<void(std::function<QCoro::Task<>()>)> registerToggle;
    // Video camera epoch; a change reopens the camera.
    int epoch = 0;
};

// The workstation's video camera: live preview, quarter-turn rotation and output size; records
// one clip of fixed length (or imports a file), turned upright and cropped to the size by ffmpeg.
class VideoCameraPanel : public WsPanel {
    Q_OBJECT
public:
    // `tick` is the length of one counted recording second.
    VideoCameraPanel(VideoCameraInputs inputs, std::shared_ptr<FileChooser> chooser,
                     std::chrono::milliseconds tick = std::chrono::seconds(1), QWidget *parent = nullptr);
    ~VideoCameraPanel() override;

    void setInputs(VideoCameraInputs inputs);

    QCoro::Task<> toggleRecord();
    QCoro::Task<> importVideo();

    // The folder videos are stored in.
    static QString videoFolder();

    QString resolutionId() const { return _resolutionId; }
    int rotateTurns() const { return _rotateTurns; }
    bool isStarting() const { return _starting; }
    bool isRecording() const { return _recording; }
    int elapsedSeconds() const { return _elapsed; }
    int remainingSeconds() const { return _remaining; }
    std::optional<QString> statusText() const { return _status; }
    std::optional<QString> selectedCamera() const { return _selected; }
    std::shared_ptr<CameraHandle> controller() const { return _controller; }
    CameraPreviewBox *previewBox() const { return _preview; }
    // The recording badge's text label, while a preview is shown.
    QLabel *recordingBadgeText() const { return _badgeText; }
    QToolButton *rotateButton() const { return _rotate; }
    QComboBox *sizePicker() const { return _sizes; }
    QLabel *placeholderText() const { return _placeholderText; }

Q_SIGNALS:
    void cameraViewChanged();

private:
    static QCoro::Task<> boot(QPointer<VideoCameraPanel> self);
    static QCoro::Task<> discover(QPointer<VideoCameraPanel> self);
    static QCoro::Task<> start(QPointer<VideoCameraPanel> self, std::optional<int> generation);
    static QCoro::Task<> releaseCamera(QPointer<VideoCameraPanel> self);
    static QCoro::Task<> restartJob(QPointer<VideoCameraPanel> self, int generation);
    static QCoro::Task<> queued(std::shared_ptr<TicketQueue> queue, QPointer<VideoCameraPanel> self, int generation);
    static QCoro::Task<> toggleImpl(QPointer<VideoCameraPanel> self);
    static QCoro::Task<> beginRecording(QPointer<VideoCameraPanel> self, std::shared_ptr<CameraHandle> camera);
    static QCoro::Task<> finishRecording(QPointer<VideoCameraPanel> self);
    static QCoro::Task<std::shared_ptr<CameraHandle>> reopenExcluding(QPointer<VideoCameraPanel> self, QString refused);
    static QCoro::Task<> importImpl(QPointer<VideoCameraPanel> self);

    void restart();
    void rotate();
    void chooseSize(int index);
    void tick();
    void cancelTimer();
    void resetRecording();
    void registerToggle();
    void log(const QString &message, bool error) const;
    bool cameraReady() const;
    void redraw();

    VideoCameraInputs _in;
    std::shared_ptr<FileChooser> _chooser;
    std::chrono::milliseconds _tick;
    QString _resolutionId;
    int _rotateTurns = 0;
    QList<CameraEntry> _cameras;
    std::shared_ptr<CameraHandle> _controller;
    std::optional<QString> _selected;
    bool _starting = false;
    int _generation = 0;
    std::shared_ptr<TicketQueue> _queue;
    std::optional<QString> _status;
    bool _recording = false;
    int _elapsed = 0;
    int _remaining = 0;
    QPointer<QTimer> _recordTimer;

    QToolButton *_rotate;
    QComboBox *_sizes;
    QWidget *_area;
    CameraPreviewBox *_preview = nullptr;
    QPointer<QWidget> _badge;
    QPointer<QLabel> _badgeText;
    QLabel *_placeholderText = nullptr;
    CameraPlaceholder *_placeholder = nullptr;
    QLabel *_placeholderIcon = nullptr;
    QTimer *_spin;
    qreal _spinAngle = 0;
};

} // namespace qm
