#pragma once

#include "core/camera_hub.h"
#include "core/l10n.h"
#include "platform/camera_capture.h"
#include "platform/file_chooser.h"
#include "theme/ws_panel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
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

// The inputs both camera panels get from the workstation on every rebuild.
struct CameraPanelInputs {
    std::function<void(const QString &message, bool error)> log;
    L10n l10n;
    // The operator's stored choice. The panel may use another camera for a while when this one
    // is missing or fails, but never changes the choice itself.
    std::optional<QString> cameraId;
    QString resolutionId;
    std::function<void(const QString &)> onResolutionChanged;
    int rotateTurns = 0;
    std::function<void(int)> onRotateChanged;
    bool recordAudio = false;
    // Camera epoch; a change reopens the camera.
    int epoch = 0;
    // Shown under the preview; the panel takes it over.
    QPointer<QWidget> gallery;
};

// What tells the two camera panels apart in the steps they share.
struct CameraPanelLook {
    // Prefix of the child widgets' object names and of the background tasks' names.
    QString name;
    QString titleKey;
    // Status text when no camera is listed.
    QString offKey;
    QString iconName;
    // Log line of the opened camera ("{name} {res}").
    QString openedKey;
    QString enumFailedLog;
    // Prefix of the fallback and start failure lines.
    QString camLog;
    std::chrono::milliseconds bootPause{0};
    // Open cameras likely to record first.
    bool forRecording = false;
};

// A workstation camera area: finds the cameras, opens one through the camera hub, shows its
// live preview with rotation and output size, and reopens it when the inputs ask for it.
class CameraPanelBase : public WsPanel {
    Q_OBJECT
public:
    ~CameraPanelBase() override;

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
    // Says when another camera stands in for the chosen one; hidden otherwise.
    QLabel *choiceNotice() const { return _choiceNotice; }

Q_SIGNALS:
    // After every redraw of the camera area.
    void cameraViewChanged();

protected:
    CameraPanelBase(CameraPanelLook look, const CameraPanelInputs &inputs, std::shared_ptr<FileChooser> chooser,
                    QWidget *parent);

    // The subclass's current inputs.
    virtual const CameraPanelInputs &baseInputs() const = 0;
    // The host's receiver of stored files.
    virtual std::function<QCoro::Task<>(QString)> receiver() const = 0;
    // While true, starts, restarts and rotation are held off.
    virtual bool recordingClip() const { return false; }
    virtual void startBegins() {}
    virtual void releasing() {}
    virtual void camerasListed(int count) { Q_UNUSED(count); }
    // Drawn over the live preview; made with each new preview.
    virtual QWidget *makePreviewOverlay() { return nullptr; }
    virtual void previewShown() {}
    // The open camera stopped working (see CameraHandle::failed); called before it is let go.
    virtual void cameraFailing(const QString &description) { Q_UNUSED(description); }

    // Draws the panel and starts the cameras; the subclass calls it once it is built.
    void begin();
    // Takes the new inputs after `old`; restarts the camera when they ask for it.
    void adoptInputs(const CameraPanelInputs &old);
    void restart();
    void log(const QString &message, bool error) const;
    bool cameraReady() const;
    // The camera was unplugged while open and the panel waits for it to come back.
    bool awaitingReplug() const { return _lost.has_value(); }
    void redraw();

    static QCoro::Task<> start(QPointer<CameraPanelBase> self, std::optional<int> generation);
    static QCoro::Task<> releaseCamera(QPointer<CameraPanelBase> self);
    // Opens the best camera and keeps it when generation `g` is still current; false otherwise.
    static QCoro::Task<bool> acquireInto(QPointer<CameraPanelBase> self, int g, std::optional<QString> preferred,
                                         QSet<QString> excluded);
    // Gives a stored file to the host and waits for it; logs `line` when the panel is still there.
    static QCoro::Task<> deliver(QPointer<CameraPanelBase> self, QString path, QString line);
    // Stores a file the operator picked; answers the stored path.
    using StoreStep = QCoro::Task<QString> (*)(QPointer<CameraPanelBase> self, QString chosen);
    // Asks for a file, stores and delivers it, logging `doneLog` + its name or `failedLog` + the error.
    static QCoro::Task<> importFile(QPointer<CameraPanelBase> self, bool video, StoreStep store, QString doneLog,
                                    QString failedLog);

    std::shared_ptr<FileChooser> _chooser;
    QString _resolutionId;
    int _rotateTurns = 0;
    QList<CameraEntry> _cameras;
    std::shared_ptr<CameraHandle> _controller;
    std::optional<QString> _selected;
    bool _starting = false;
    int _generation = 0;
    std::optional<QString> _status;

private:
    static QCoro::Task<> boot(QPointer<CameraPanelBase> self);
    static QCoro::Task<> discover(QPointer<CameraPanelBase> self);
    static QCoro::Task<> restartJob(QPointer<CameraPanelBase> self, int generation);
    // Reopens after a plug when the unplugged camera, the chosen one or any camera is back.
    static QCoro::Task<> followPlugs(QPointer<CameraPanelBase> self);
    static QCoro::Task<> queued(std::shared_ptr<TicketQueue> queue, QPointer<CameraPanelBase> self, int generation);
    // The file the operator picks, or none (no chooser, cancelled, or the panel went away).
    static QCoro::Task<std::optional<QString>> chooseFile(QPointer<CameraPanelBase> self, bool video);

    void rotate();
    void chooseSize(int index);
    void cameraFailed(const CameraHandle *handle, const QString &code, const QString &description);
    void camerasChanged();
    void showPlaceholder(double aspect);
    // Notes which camera opened in place of the operator's choice, if any.
    void noteStandIn(const QString &opened);

    // Another camera in use while the chosen one is missing (not listed) or failed.
    struct StandIn {
        QString chosen;
        QString current;
        bool missing = false;
    };

    CameraPanelLook _look;
    std::shared_ptr<TicketQueue> _queue;
    QToolButton *_rotate;
    QComboBox *_sizes;
    QWidget *_area;
    CameraPreviewBox *_preview = nullptr;
    QLabel *_placeholderText = nullptr;
    CameraPlaceholder *_placeholder = nullptr;
    QLabel *_placeholderIcon = nullptr;
    QLabel *_choiceNotice;
    std::optional<StandIn> _standIn;
    // The camera that was unplugged while open; it reopens when it is back.
    std::optional<QString> _lost;
    QTimer *_spin;
    qreal _spinAngle = 0;
};

} // namespace qm
