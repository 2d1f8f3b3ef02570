#pragma once

#include "core/async.h"
#include "platform/camera_capture.h"

#include <QObject>
#include <QString>

#include <exception>
#include <memory>

namespace qm {

// A camera panel's own restarts, one after another; outlives the panel while jobs wait.
class PanelSwitchQueue : public QObject {
    Q_OBJECT
public:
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

// Holds the queue's turn until the job ends, however it ends.
struct QueueTurn {
    explicit QueueTurn(std::shared_ptr<PanelSwitchQueue> q) : queue(std::move(q)) {}
    QueueTurn(const QueueTurn &) = delete;
    std::shared_ptr<PanelSwitchQueue> queue;
    ~QueueTurn() { queue->finish(); }
};

// The operator-facing text of a camera failure.
inline QString cameraFailureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CameraError &e) {
        return e.description();
    } catch (...) {
        return describeException(std::current_exception());
    }
}

} // namespace qm
