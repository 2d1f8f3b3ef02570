#pragma once

#include "core/ticket_queue.h"
#include "platform/camera_capture.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace qm {

namespace detail {
// The one queue behind the gate.
TicketQueue &cameraGateQueue();
} // namespace detail

// Runs every camera open, close and listing of the program one after another, first in, first
// out. A failed operation passes its error to its caller and never blocks the ones after it.
class CameraSwitchGate {
public:
    // Build the function in its own statement, not inside a co_await expression.
    template <class T>
    static QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation)
    {
        TicketQueue &queue = detail::cameraGateQueue();
        const quint64 ticket = queue.takeTicket();
        co_await waitForTurn(queue, ticket);
        TicketTurn turn(queue);
        if constexpr (std::is_void_v<T>) {
            co_await operation();
        } else {
            T value = co_await operation();
            co_return value;
        }
    }

    // An initialised handle, trying the quality levels high, very high, medium, low; pauses for
    // the backend's settle time after each failure. Call it from inside a gated operation.
    static QCoro::Task<std::shared_ptr<CameraHandle>> openCameraController(std::shared_ptr<CameraBackend> backend,
                                                                           CameraEntry camera, bool withAudio);
};

} // namespace qm
