#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include <algorithm>

namespace qm {

// Jobs served in the order they took their tickets, at most `width` at a time (one unless told).
class TicketQueue : public QObject {
    Q_OBJECT
public:
    explicit TicketQueue(QObject *parent = nullptr) : TicketQueue(1, parent) {}
    TicketQueue(int width, QObject *parent) : QObject(parent), _width(std::max(1, width)) {}

    quint64 takeTicket() { return _next++; }
    // Every ticket taken is served once and finishes once, so the tickets below the finished
    // count plus the width are the ones in (or done).
    bool isServing(quint64 ticket) const { return ticket < _finished + quint64(_width); }
    // Lets the next ticket in.
    void finish()
    {
        ++_finished;
        Q_EMIT advanced();
    }
    // A narrower queue lets no one in until fewer than `width` are served.
    void setWidth(int width)
    {
        _width = std::max(1, width);
        Q_EMIT advanced();
    }

Q_SIGNALS:
    void advanced();

private:
    quint64 _next = 0;
    quint64 _finished = 0;
    int _width = 1;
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
