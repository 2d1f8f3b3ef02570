#pragma once

#include "platform/camera_capture.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace qm {

struct CameraAcquireOptions {
    // Cameras not to open (another panel's, or one that failed to record).
    QSet<QString> excludeNames;
    // Try the cameras most likely to record first.
    bool forRecording = false;
};

// Shared, counted use of open cameras for the whole program: panels that want the same device
// share one handle, and a camera closes when its last holder lets go. Every open, close and
// listing goes through the camera switch gate.
class CameraHub {
public:
    struct Lease {
        std::shared_ptr<CameraHandle> controller;
        CameraEntry camera;
        int refs = 1;
    };
    struct Acquired {
        CameraEntry camera;
        std::shared_ptr<CameraHandle> controller;
    };
    using AcquireOptions = CameraAcquireOptions;

    // The capture facility the hub opens cameras with; set once at start-up.
    static void setBackend(std::shared_ptr<CameraBackend> backend);
    static std::shared_ptr<CameraBackend> backend();
    // Where plugs and unplugs are told; none when the facility has a fixed set of cameras.
    static CameraWatch *watch();

    static QCoro::Task<QList<CameraEntry>> listCameras();
    // The preferred camera first, then the others (best for recording first when asked); an
    // open camera is shared; when none opens, a camera another holder has is shared instead.
    static QCoro::Task<Acquired> acquireBest(QList<CameraEntry> cameras, bool withAudio,
                                             std::optional<QString> preferredName, AcquireOptions options = {});
    static QCoro::Task<> release(std::shared_ptr<CameraHandle> controller);

    // Open leases in the order they were made; for the screens and tests.
    static const QList<Lease> &leases();

private:
    static QCoro::Task<Acquired> acquireGated(QList<CameraEntry> cameras, bool withAudio,
                                              std::optional<QString> preferredName, AcquireOptions options);
    static QCoro::Task<> releaseGated(std::shared_ptr<CameraHandle> controller);
    static QCoro::Task<> _disposeOnce(std::shared_ptr<CameraHandle> controller);
    // A camera that stopped working is nobody's to share: its lease ends at once.
    static void dropFailed(const CameraHandle *controller);
};

} // namespace qm
