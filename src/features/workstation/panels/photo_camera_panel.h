#pragma once

#include "features/workstation/panels/camera_panel_base.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

// What the workstation hands the photo panel each time it rebuilds it.
struct PhotoCameraInputs : CameraPanelInputs {
    // Receives each stored photo; the panel waits for it.
    std::function<QCoro::Task<>(QString)> onPhoto;
    int photoLimit = 1;
    int photoCount = 0;
};

// The workstation's photo camera: live preview with a guide frame, quarter-turn rotation and
// photo size; takes or imports photos, turned upright, cropped to the size and stored as JPEG.
class PhotoCameraPanel : public CameraPanelBase {
    Q_OBJECT
public:
    PhotoCameraPanel(PhotoCameraInputs inputs, std::shared_ptr<FileChooser> chooser, QWidget *parent = nullptr);

    // The host's new inputs; compared with the previous ones.
    void setInputs(PhotoCameraInputs inputs);

    QCoro::Task<> capturePhoto();
    QCoro::Task<> importPhoto();

    // The folder photos are stored in.
    static QString photoFolder();

protected:
    const CameraPanelInputs &baseInputs() const override { return _in; }
    std::function<QCoro::Task<>(QString)> receiver() const override { return _in.onPhoto; }
    void camerasListed(int count) override;

private:
    static QCoro::Task<> captureImpl(QPointer<PhotoCameraPanel> self);
    static QCoro::Task<> importImpl(QPointer<PhotoCameraPanel> self);
    static QCoro::Task<QString> storeImported(QPointer<CameraPanelBase> self, QString chosen);
    static QCoro::Task<QString> persistCropped(QPointer<PhotoCameraPanel> self, QByteArray bytes, bool fromCamera);

    bool atLimit() const;

    // Counts a capture or import from its press until its photo reached the host (or failed),
    // so that fast presses cannot overrun the limit.
    class InFlight {
    public:
        explicit InFlight(QPointer<PhotoCameraPanel> panel);
        ~InFlight();
        InFlight(const InFlight &) = delete;
        InFlight &operator=(const InFlight &) = delete;

    private:
        QPointer<PhotoCameraPanel> _panel;
    };

    PhotoCameraInputs _in;
    int _inFlight = 0;
    std::optional<int> _loggedCount;
};

} // namespace qm
