#pragma once

#include "platform/camera_capture.h"

#include <memory>

namespace qm {

// Real cameras through the toolkit's multimedia module (V4L2 through GStreamer on Linux).
class QtCameraBackend : public CameraBackend {
public:
    // Make it before the event loop first runs, and before other uses of the multimedia module.
    QtCameraBackend();
    ~QtCameraBackend() override;
    CameraWatch *watch() override;
    QCoro::Task<QList<CameraEntry>> listCameras() override;
    std::shared_ptr<CameraHandle> create(const CameraEntry &camera, CameraQuality quality, bool withAudio) override;

private:
    // Made on first use, on the interface thread.
    std::unique_ptr<CameraWatch> _watch;
};

} // namespace qm
