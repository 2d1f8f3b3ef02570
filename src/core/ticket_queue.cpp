#include "core/ticket_queue.h"

#include <QCoro/QCoroSignal>

namespace qm {

QCoro::Task<> waitForTurn(TicketQueue &queue, quint64 ticket)
{
    while (!queue.isServing(ticket)) co_await qCoro(&queue, &TicketQueue::advanced);
}

} // namespace qm
