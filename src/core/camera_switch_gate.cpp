/*
 * Holds the single ticket queue behind the gate, and opens a camera by trying quality levels in
 * turn.
 */
#include "core/camera_switch_gate.h"

#include <QCoro/QCoroTimer>

#include <optional>

namespace qm {

namespace detail {

TicketQueue &cameraGateQueue()
{
    // Function-local static: one queue for the whole program, created on first use.
    static TicketQueue queue;
    return queue;
}

} // namespace detail

namespace {

QCoro::Task<> disposeQuietly(std::shared_ptr<CameraHandle> handle)
{
    try {
        co_await handle->dispose();
    } catch (...) {
    }
}

} // namespace

QCoro::Task<std::shared_ptr<CameraHandle>> CameraSwitchGate::openCameraController(std::shared_ptr<CameraBackend> backend,
                                                                                 CameraEntry camera, bool withAudio)
{
    std::optional<CameraError> lastError;
    // Each failed level disposes its handle and sleeps the settle time before the next level. A
    // CameraError moves on to the next level; any other exception is rethrown only after that
    // cleanup.
    for (const CameraQuality quality :
         {CameraQuality::high, CameraQuality::veryHigh, CameraQuality::medium, CameraQuality::low}) {
        const std::shared_ptr<CameraHandle> handle = backend->create(camera, quality, withAudio);
        std::exception_ptr other;
        try {
            co_await handle->initialize();
            co_return handle;
        } catch (const CameraError &error) {
            lastError = error;
        } catch (...) {
            other = std::current_exception();
        }
        co_await disposeQuietly(handle);
        co_await QCoro::sleepFor(backend->settleDelay());
        if (other) std::rethrow_exception(other);
    }
    // After all four levels fail, the last CameraError is thrown; the fallback message names the
    // camera.
    if (lastError) throw *lastError;
    throw CameraError(QStringLiteral("camera_error"), QStringLiteral("failed to open ") + camera.name);
}

} // namespace qm
