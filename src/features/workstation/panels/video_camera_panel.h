#pragma once

#include "core/media_presets.h"
#include "features/workstation/panels/camera_panel_base.h"
#include "services/video_processing.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace qm {

// What the workstation hands the video panel each time it rebuilds it.
struct VideoCameraInputs : CameraPanelInputs {
    // Receives the finished video; the panel waits for it.
    std::function<QCoro::Task<>(QString)> onVideo;
    int maxSeconds = 10;
    int videoLimit = 1;
    int videoCount = 0;
    std::function<void(bool)> onRecordingChanged;
    // True from the end of a clip until it has been turned, cropped and handed over.
    std::function<void(bool)> onProcessingChanged;
    // Receives the panel's record toggle for the workstation's record button.
    std::function<void(std::function<QCoro::Task<>()>)> registerToggle;
};

// Turns (when asked) and crops a video to the preset; the path of the file to keep.
using VideoProcessor =
    std::function<QCoro::Task<QString>(QString input, MediaPreset preset, bool orient, VideoLog log, int turns)>;

// The workstation's video camera: live preview, quarter-turn rotation and output size; records
// one clip of fixed length (or imports a file), turned upright and cropped to the size by ffmpeg.
class VideoCameraPanel : public CameraPanelBase {
    Q_OBJECT
public:
    // `tick` is the length of one counted recording second; `processor` does the ffmpeg step
    // (cropVideoToPreset unless given).
    VideoCameraPanel(VideoCameraInputs inputs, std::shared_ptr<FileChooser> chooser,
                     std::chrono::milliseconds tick = std::chrono::seconds(1), QWidget *parent = nullptr,
                     VideoProcessor processor = {});
    ~VideoCameraPanel() override;

    void setInputs(VideoCameraInputs inputs);

    QCoro::Task<> toggleRecord();
    QCoro::Task<> importVideo();

    // The folder videos are stored in.
    static QString videoFolder();

    bool isRecording() const { return _recording; }
    // A finished clip is being turned, cropped and handed over; record and import wait for it.
    bool isProcessing() const { return _processing; }
    int elapsedSeconds() const { return _elapsed; }
    int remainingSeconds() const { return _remaining; }
    // The recording badge's text label, while a preview is shown.
    QLabel *recordingBadgeText() const { return _badgeText; }

protected:
    const CameraPanelInputs &baseInputs() const override { return _in; }
    std::function<QCoro::Task<>(QString)> receiver() const override { return _in.onVideo; }
    bool recordingClip() const override { return _recording || _processing; }
    void startBegins() override { resetRecording(); }
    void releasing() override { cancelTimer(); }
    QWidget *makePreviewOverlay() override;
    void previewShown() override;
    void cameraFailing(const QString &description) override;

private:
    static QCoro::Task<> toggleImpl(QPointer<VideoCameraPanel> self);
    static QCoro::Task<> beginRecording(QPointer<VideoCameraPanel> self, std::shared_ptr<CameraHandle> camera);
    static QCoro::Task<> finishRecording(QPointer<VideoCameraPanel> self);
    static QCoro::Task<std::shared_ptr<CameraHandle>> reopenExcluding(QPointer<VideoCameraPanel> self, QString refused);
    static QCoro::Task<> importImpl(QPointer<VideoCameraPanel> self);
    static QCoro::Task<QString> storeImported(QPointer<CameraPanelBase> self, QString chosen);
    // The copy of `source` in the video folder, cropped to the preset (and turned when asked).
    static QCoro::Task<QString> storeVideo(QPointer<VideoCameraPanel> self, QString source, bool orient);

    void tick();
    void cancelTimer();
    void resetRecording();
    void registerToggle();
    bool atLimit() const;
    void setProcessing(bool processing);

    VideoCameraInputs _in;
    std::chrono::milliseconds _tick;
    VideoProcessor _processor;
    bool _recording = false;
    bool _processing = false;
    int _elapsed = 0;
    int _remaining = 0;
    QPointer<QTimer> _recordTimer;
    QPointer<QWidget> _badge;
    QPointer<QLabel> _badgeText;
};

} // namespace qm
