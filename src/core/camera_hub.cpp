/*
 * Keeps a program-wide table of open cameras, each with a holder count, in one function-local
 * state shared by every static method. Each public call wraps its private counterpart in a
 * function and hands it to the camera switch gate, so listing, acquiring and releasing never
 * overlap. Acquiring walks the candidates in preference order. It shares a lease whose name
 * matches, or opens a new handle through the gate's quality fallback. Releasing counts down and
 * closes the handle at zero. A set of disposed handle addresses stops any handle from being
 * disposed twice, and a handle that reports failure loses its lease at once.
 */
#include "core/camera_hub.h"

#include "core/async.h"
#include "core/camera_label.h"
#include "core/camera_switch_gate.h"

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace qm {

namespace {

// All hub state: the backend, leases in creation order, and the addresses of handles already
// disposed, which is checked before every dispose.
struct HubState {
    std::shared_ptr<CameraBackend> backend;
    QList<CameraHub::Lease> leases;
    QSet<const CameraHandle *> disposed;
};

HubState &state()
{
    // Function-local static, created on first use and shared by every CameraHub call.
    static HubState hub;
    return hub;
}

// Builds the camera_error failure the hub throws when no camera can be had; `what` tells which
// case it was.
CameraError noCamera(const QString &what)
{
    return CameraError(QStringLiteral("camera_error"), what);
}

// Takes the backend by shared pointer, so the queued listing keeps it alive even if setBackend
// replaces it while the gate waits.
QCoro::Task<QList<CameraEntry>> listFromBackend(std::shared_ptr<CameraBackend> backend)
{
    QList<CameraEntry> cameras = co_await backend->listCameras();
    co_return cameras;
}

} // namespace

void CameraHub::setBackend(std::shared_ptr<CameraBackend> backend)
{
    state().backend = std::move(backend);
}

std::shared_ptr<CameraBackend> CameraHub::backend()
{
    return state().backend;
}

CameraWatch *CameraHub::watch()
{
    // Copies the pointer first, so the backend stays alive for the watch() call.
    const std::shared_ptr<CameraBackend> backend = state().backend;
    return backend ? backend->watch() : nullptr;
}

const QList<CameraHub::Lease> &CameraHub::leases()
{
    return state().leases;
}

QCoro::Task<QList<CameraEntry>> CameraHub::listCameras()
{
    const std::shared_ptr<CameraBackend> backend = state().backend;
    // Checked before a gate ticket is taken, so a missing backend fails at once.
    if (!backend) throw noCamera(QStringLiteral("no camera facility"));
    const std::function<QCoro::Task<QList<CameraEntry>>()> operation = [backend] { return listFromBackend(backend); };
    QList<CameraEntry> cameras = co_await CameraSwitchGate::run(operation);
    co_return cameras;
}

QCoro::Task<CameraHub::Acquired> CameraHub::acquireBest(QList<CameraEntry> cameras, bool withAudio,
                                                        std::optional<QString> preferredName, AcquireOptions options)
{
    // The lambda copies every argument, so the queued operation owns what it needs whenever its
    // turn comes.
    const std::function<QCoro::Task<Acquired>()> operation = [cameras, withAudio, preferredName, options] {
        return acquireGated(cameras, withAudio, preferredName, options);
    };
    Acquired acquired = co_await CameraSwitchGate::run(operation);
    co_return acquired;
}

QCoro::Task<CameraHub::Acquired> CameraHub::acquireGated(QList<CameraEntry> cameras, bool withAudio,
                                                         std::optional<QString> preferredName, AcquireOptions options)
{
    HubState &hub = state();
    // An empty list fails before exclusions apply; "no cameras left" means the exclusions removed
    // every entry.
    if (cameras.isEmpty()) throw noCamera(QStringLiteral("no cameras"));
    QList<CameraEntry> candidates;
    for (const CameraEntry &camera : cameras) {
        if (!options.excludeNames.contains(camera.name)) candidates << camera;
    }
    if (candidates.isEmpty()) throw noCamera(QStringLiteral("no cameras left"));

    QList<CameraEntry> ordered;
    // A preferred name counts only if it is set, not empty and not excluded; otherwise every
    // candidate goes to others.
    const bool preferred = preferredName && !preferredName->isEmpty() && !options.excludeNames.contains(*preferredName);
    QList<CameraEntry> others;
    for (const CameraEntry &camera : candidates) {
        if (preferred && camera.name == *preferredName) ordered << camera;
        else others << camera;
    }
    if (options.forRecording) {
        // stable_sort keeps the caller's order among equal ranks. For example, Cam1 (10), USB
        // Camera (100) and Ax-3 (0) become Ax-3, Cam1, USB Camera.
        std::stable_sort(others.begin(), others.end(), [](const CameraEntry &a, const CameraEntry &b) {
            return cameraRecordingPreference(a.name) < cameraRecordingPreference(b.name);
        });
    }
    ordered << others;

    const std::shared_ptr<CameraBackend> backend = hub.backend;
    std::optional<CameraError> lastError;
    for (const CameraEntry &camera : ordered) {
        // A camera that is already held is shared rather than reopened. Its count rises and the
        // existing handle comes back, whatever withAudio asks.
        for (Lease &lease : hub.leases) {
            if (lease.camera.name == camera.name) {
                ++lease.refs;
                co_return Acquired{lease.camera, lease.controller};
            }
        }
        // Checked here rather than at entry, so a lease that already exists can still be shared
        // without a backend.
        if (!backend) throw noCamera(QStringLiteral("no camera facility"));
        std::shared_ptr<CameraHandle> controller;
        try {
            // Only a CameraError moves on to the next camera; any other exception leaves
            // acquisition and reaches the caller.
            controller = co_await CameraSwitchGate::openCameraController(backend, camera, withAudio);
        } catch (const CameraError &error) {
            lastError = error;
            continue;
        }
        // A new handle may reuse the address of one disposed earlier, so that address is cleared
        // from the disposed set before leasing.
        hub.disposed.remove(controller.get());
        hub.leases.append(Lease{controller, camera, 1});
        const CameraHandle *raw = controller.get();
        // The raw pointer is captured so the connection does not keep the handle alive, and the
        // handle is the context object, so the connection ends with it.
        QObject::connect(controller.get(), &CameraHandle::failed, controller.get(), [raw] { dropFailed(raw); });
        co_return Acquired{camera, controller};
    }

    // Reached only when no candidate was already leased and every open failed. With no leases at
    // all, the last open error is rethrown if there is one.
    if (hub.leases.isEmpty()) {
        if (lastError) throw *lastError;
        throw noCamera(QStringLiteral("no camera could be opened"));
    }
    // Otherwise a camera that another holder has open is shared, even one listed in excludeNames.
    // With forRecording this is the lease that ranks best for recording, else the oldest lease.
    QList<Lease *> held;
    for (Lease &lease : hub.leases) held << &lease;
    if (options.forRecording) {
        std::stable_sort(held.begin(), held.end(), [](const Lease *a, const Lease *b) {
            return cameraRecordingPreference(a->camera.name) < cameraRecordingPreference(b->camera.name);
        });
    }
    Lease *shared = held.first();
    ++shared->refs;
    co_return Acquired{shared->camera, shared->controller};
}

QCoro::Task<> CameraHub::release(std::shared_ptr<CameraHandle> controller)
{
    // A null handle is ignored without queuing on the gate.
    if (!controller) co_return;
    const std::function<QCoro::Task<>()> operation = [controller] { return releaseGated(controller); };
    co_await CameraSwitchGate::run(operation);
}

QCoro::Task<> CameraHub::releaseGated(std::shared_ptr<CameraHandle> controller)
{
    HubState &hub = state();
    // A handle already disposed, such as one dropped after a failure, has nothing left to release.
    if (hub.disposed.contains(controller.get())) co_return;
    const auto lease = std::find_if(hub.leases.begin(), hub.leases.end(),
                                    [&controller](const Lease &l) { return l.controller == controller; });
    // A handle the hub does not lease is still disposed, once.
    if (lease == hub.leases.end()) {
        co_await _disposeOnce(controller);
        co_return;
    }
    // Other holders remain, so the handle stays open. For example, when two panels share a camera,
    // the first release takes refs from 2 to 1 and returns.
    if (--lease->refs > 0) co_return;
    hub.leases.erase(lease);
    if (controller->isRecording()) {
        try {
            co_await controller->stopRecording();
        } catch (...) {
            // The clip of a camera being closed is not wanted.
        }
    }
    co_await _disposeOnce(controller);
    const std::shared_ptr<CameraBackend> backend = hub.backend;
    // Waits the backend's settle time, or 450 ms without a backend, while still holding the gate,
    // so the next gated open cannot start right after the close.
    co_await QCoro::sleepFor(backend ? backend->settleDelay() : std::chrono::milliseconds(450));
}

// Runs straight from the failed signal, outside the gate. The lease goes at once so no acquire can
// share it. The dispose is queued on the gate and run detached, with its failure only logged.
void CameraHub::dropFailed(const CameraHandle *controller)
{
    HubState &hub = state();
    const auto lease = std::find_if(hub.leases.begin(), hub.leases.end(),
                                    [controller](const Lease &l) { return l.controller.get() == controller; });
    // A handle already released or dropped has no lease, so there is nothing to do.
    if (lease == hub.leases.end()) return;
    const std::shared_ptr<CameraHandle> failed = lease->controller;
    hub.leases.erase(lease);
    const std::function<QCoro::Task<>()> operation = [failed] { return _disposeOnce(failed); };
    runDetached(CameraSwitchGate::run(operation), QStringLiteral("failed camera close"));
}

QCoro::Task<> CameraHub::_disposeOnce(std::shared_ptr<CameraHandle> controller)
{
    HubState &hub = state();
    // The disposed set makes dispose run at most once per address; dispose errors are swallowed so
    // release and drop carry on.
    if (hub.disposed.contains(controller.get())) co_return;
    hub.disposed.insert(controller.get());
    try {
        co_await controller->dispose();
    } catch (...) {
    }
}

} // namespace qm
