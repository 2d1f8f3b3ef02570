#pragma once

#include "platform/camera_capture.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace qm {

namespace detail {

// The queue behind the gate: tickets served in order.
class CameraGateQueue : public QObject {
    Q_OBJECT
public:
    static CameraGateQueue &instance();
    quint64 takeTicket() { return _next++; }
    bool isServing(quint64 ticket) const { return _serving == ticket; }
    void finish()
    {
        ++_serving;
        Q_EMIT advanced();
    }

Q_SIGNALS:
    void advanced();

private:
    quint64 _next = 0;
    quint64 _serving = 0;
};

QCoro::Task<> waitForTurn(quint64 ticket);

// Lets the next operation in when the current one ends, whichever way it ends.
struct GateTurn {
    GateTurn() = default;
    GateTurn(const GateTurn &) = delete;
    GateTurn &operator=(const GateTurn &) = delete;
    ~GateTurn() { CameraGateQueue::instance().finish(); }
};

} // namespace detail

// Runs every camera open, close and listing of the program one after another, first in, first
// out. A failed operation passes its error to its caller and never blocks the ones after it.
class CameraSwitchGate {
public:
    // Build the function in its own statement, not inside a co_await expression.
    template <class T>
    static QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation)
    {
        const quint64 ticket = detail::CameraGateQueue::instance().takeTicket();
        co_await detail::waitForTurn(ticket);
        detail::GateTurn turn;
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
