#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

namespace qm {

// Jobs served one at a time, in the order they took their tickets.
class TicketQueue : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    quint64 takeTicket() { return _next++; }
    bool isServing(quint64 ticket) const { return _serving == ticket; }
    // Lets the next ticket in.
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

// Completes when `ticket` is served.
QCoro::Task<> waitForTurn(TicketQueue &queue, quint64 ticket);

// Holds the queue's turn until the job ends, whichever way it ends.
class TicketTurn {
public:
    explicit TicketTurn(TicketQueue &queue) : _queue(queue) {}
    TicketTurn(const TicketTurn &) = delete;
    TicketTurn &operator=(const TicketTurn &) = delete;
    ~TicketTurn() { _queue.finish(); }

private:
    TicketQueue &_queue;
};

} // namespace qm
