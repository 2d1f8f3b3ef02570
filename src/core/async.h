#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>

namespace qm {

// Starts work from a slot without awaiting it. The task keeps running on the event loop; a
// failure that escapes it is logged under `what` instead of being lost.
void runDetached(QCoro::Task<> task, QString what);

// Forwards one sender's signal for a single wait; see nextEmission.
class SignalRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};

// Completes at the next emission of `signal` from `sender`. Awaiting a long-lived sender's signal
// directly is unsafe when it fires twice before the waiter resumes: the second queued call would
// reach a wait that has already ended. Here the relay ends with the wait and takes such calls along.
template <class Sender, class Signal>
QCoro::Task<> nextEmission(Sender *sender, Signal signal)
{
    SignalRelay relay;
    QObject::connect(sender, signal, &relay, &SignalRelay::fired);
    co_await qCoro(&relay, &SignalRelay::fired);
}

// A short technical description of a caught exception, for logs and fallbacks.
QString describeException(std::exception_ptr error);

} // namespace qm
